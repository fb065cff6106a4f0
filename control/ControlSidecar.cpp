/*
 * Writes a control point set and its transform settings as tab-separated text lines, reads that
 * text back with a check on each line, and merges what was read into a project's set. On writing,
 * the header comes first, then the transform and reject lines, a column comment, and one line per
 * point. Points with an A, B or C role keep only their enabled flag and reason, with empty
 * coordinate fields; every other point carries its name, kind, picture and grid coordinates.
 * ApplySidecar puts the A, B and C flags onto the set's role points and appends the rest. The file
 * wrappers add the file name to format errors and write through WriteFileAtomically.
 */
#include "control/ControlSidecar.h"

#include <vector>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "control/RoundTripNumber.h"

namespace mapotvar {

namespace {

// Must be the exact first line, after an optional byte order mark and a trailing CR are removed;
// ReadSidecarBytes rejects anything else.
constexpr std::string_view Header = "MAPOTVAR BODY 1";
// A, B and C carry this kind: their coordinates live in the project file.
constexpr std::string_view ProjectKind = "project";

// Splits at every tab and keeps empty fields, so n tabs always give n+1 fields: "a\t\tb" gives
// "a", "", "b", and a line with no tab gives one field, so fields[0] always exists for the reader.
std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// Refuses text that would break the framing: a tab in a reason would add a field and change the
// 8-or-9 count the reader checks, and a line break would split the point over two lines.
void CheckField(const std::string& text, const char* what)
{
    if (text.find_first_of("\t\r\n") != std::string::npos)
        throw EFormatError(std::string(what) + " bodu nesmí obsahovat tabulátor ani konec řádku: \"" + text + "\"");
}

[[noreturn]] void LineError(std::size_t line, const std::string& what)
{
    throw EFormatError("Soubor bodů, řádek " + std::to_string(line) + ": " + what);
}

// Parses with ReadRoundTrip and reports a failure with the line number and the field's label, so
// callers can use the result directly.
double Number(std::string_view field, std::size_t line, const char* what)
{
    const auto value = ReadRoundTrip(field);
    if (!value)
        LineError(line, std::string(what) + " \"" + std::string(field) + "\" není číslo");
    return *value;
}

} // namespace

const char* TransformText(TTransformKind kind)
{
    switch (kind) {
    case TTransformKind::Three: return "three";
    case TTransformKind::Affine: return "affine";
    case TTransformKind::Piecewise: return "piecewise";
    }
    // Reached only for a value outside the three enumerators.
    return "three";
}

std::optional<TTransformKind> TransformFromText(std::string_view text)
{
    // Matching against TransformText keeps a single spelling for writing and reading; the
    // comparison is exact and case-sensitive.
    for (TTransformKind kind : {TTransformKind::Three, TTransformKind::Affine, TTransformKind::Piecewise})
        if (text == TransformText(kind))
            return kind;
    return std::nullopt;
}

std::string WriteSidecarBytes(const TControlSettings& settings, const TControlPointSet& set)
{
    std::string out(Header);
    out += "\ntransform\t";
    out += TransformText(settings.Transform);
    out += "\nreject\t";
    // An absent RejectK is written as "off", which the reader turns back into nullopt.
    out += settings.RejectK ? RoundTripText(*settings.RejectK) : "off";
    out += "\n# name\tkind\tenabled\tx\ty\tX\tY\treason\tscore\n";
    for (const TControlPoint& point : set.Points) {
        CheckField(point.Name, "Jméno");
        CheckField(point.Reason, "Důvod vyřazení");
        // A role point writes RoleText in place of its name, then "project" and its flag, then
        // five tabs: four empty coordinate fields and the separator before the reason, so the line
        // has the same 8 fields as any other point.
        if (point.Role != TAbcRole::None) {
            out += RoleText(point.Role);
            out += '\t';
            out += ProjectKind;
            out += point.Enabled ? "\t1\t\t\t\t\t" : "\t0\t\t\t\t\t";
        } else {
            out += point.Name + '\t' + KindText(point.Kind) + (point.Enabled ? "\t1\t" : "\t0\t");
            out += RoundTripText(point.Picture.X) + '\t' + RoundTripText(point.Picture.Y) + '\t';
            out += RoundTripText(point.Grid.X) + '\t' + RoundTripText(point.Grid.Y) + '\t';
        }
        out += point.Reason;
        // The score becomes a ninth field only when present, which matches the reader's 8-or-9
        // field check.
        if (point.Score)
            out += '\t' + RoundTripText(*point.Score);
        out += '\n';
    }
    return out;
}

// Reads the text line by line; setting lines may come anywhere after the header, and a repeated
// one overwrites the earlier value.
TControlSidecar ReadSidecarBytes(std::string_view bytes)
{
    TControlSidecar result;
    bool haveTransform = false, haveReject = false;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // Because the loop stops at the end of the bytes, a final newline does not produce an extra
    // empty line, and a last line without a newline is still read.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Accepts CRLF line ends as well as LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (lineNumber == 1) {
            if (line.substr(0, 3) == "\xEF\xBB\xBF") // a byte order mark from an editor
                line.remove_prefix(3);
            if (line != Header)
                LineError(1, "chybí záhlaví \"" + std::string(Header) + "\", toto není soubor bodů Mapotvaru");
            continue;
        }
        // Skips blank lines and # lines, including the column comment that the writer emits.
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string_view> fields = SplitTabs(line);
        if (fields[0] == "transform" || fields[0] == "reject") {
            if (fields.size() != 2)
                LineError(lineNumber, "očekávám \"" + std::string(fields[0]) + "\", tabulátor a hodnotu");
            if (fields[0] == "transform") {
                const auto kind = TransformFromText(fields[1]);
                if (!kind)
                    LineError(lineNumber, "neznámá transformace \"" + std::string(fields[1]) + "\" (three, affine nebo piecewise)");
                result.Settings.Transform = *kind;
                haveTransform = true;
            } else {
                // Only "off" or a number above zero is accepted; "0", "-1" or text is an error.
                if (fields[1] == "off")
                    result.Settings.RejectK.reset();
                else if (const auto k = ReadRoundTrip(fields[1]); k && *k > 0)
                    result.Settings.RejectK = *k;
                else
                    LineError(lineNumber, "vyřazování \"" + std::string(fields[1]) + "\" musí být off nebo kladné číslo");
                haveReject = true;
            }
            continue;
        }
        if (fields.size() != 8 && fields.size() != 9)
            LineError(lineNumber, "bod má " + std::to_string(fields.size()) + " polí oddělených tabulátorem, čekám 8 nebo 9");
        bool enabled = false;
        if (fields[2] == "1")
            enabled = true;
        else if (fields[2] != "0")
            LineError(lineNumber, "pole enabled musí být 1 nebo 0, je \"" + std::string(fields[2]) + "\"");
        std::optional<double> score;
        // An empty ninth field means no score. The score is parsed before the kind is checked, so
        // on a project line it must still be numeric, but it is not stored there.
        if (fields.size() == 9 && !fields[8].empty())
            score = Number(fields[8], lineNumber, "skóre");

        if (fields[1] == ProjectKind) {
            // The index 0, 1 or 2 matches the A, B, C order of result.Abc; kind "project" on any
            // other name is an error.
            const int role = fields[0] == "A" ? 0 : fields[0] == "B" ? 1 : fields[0] == "C" ? 2 : -1;
            if (role < 0)
                LineError(lineNumber, "druh project mají jen body A, B a C, ne \"" + std::string(fields[0]) + "\"");
            // Fields 3 to 6 are x, y, X and Y, which must be empty for A, B and C.
            for (int i = 3; i < 7; ++i)
                if (!fields[i].empty())
                    LineError(lineNumber, "souřadnice bodu " + std::string(fields[0]) + " jsou v projektu, zde mají být prázdné");
            if (result.Abc[role])
                LineError(lineNumber, "bod " + std::string(fields[0]) + " je uveden podruhé");
            result.Abc[role] = TAbcFlags{enabled, std::string(fields[7])};
            continue;
        }
        TControlPoint point;
        point.Name = std::string(fields[0]);
        if (point.Name.empty())
            LineError(lineNumber, "bod nemá jméno");
        // "project" has already been handled above, so only the other kinds reach this point.
        const auto kind = KindFromText(std::string(fields[1]));
        if (!kind)
            LineError(lineNumber, "neznámý druh bodu \"" + std::string(fields[1]) + "\" (clicked, typed, found nebo project)");
        point.Kind = *kind;
        point.Enabled = enabled;
        point.Picture = {Number(fields[3], lineNumber, "x"), Number(fields[4], lineNumber, "y")};
        point.Grid = {Number(fields[5], lineNumber, "X"), Number(fields[6], lineNumber, "Y")};
        point.Reason = std::string(fields[7]);
        point.Score = score;
        // A linear search over the points read so far, so reading n points costs on the order of n
        // squared comparisons.
        for (const TControlPoint& other : result.Points)
            if (other.Name == point.Name)
                LineError(lineNumber, "jméno bodu \"" + point.Name + "\" je už použito");
        result.Points.push_back(std::move(point));
    }
    // The line counter stays at zero only when the bytes are empty.
    if (lineNumber == 0)
        LineError(1, "soubor je prázdný");
    // When both setting lines are missing, the message names "transform".
    if (!haveTransform || !haveReject)
        throw EFormatError(std::string("Soubor bodů: chybí řádek \"") + (haveTransform ? "reject" : "transform") + "\"");
    return result;
}

void ApplySidecar(const TControlSidecar& sidecar, TControlPointSet& set)
{
    // The same A, B, C order as TControlSidecar::Abc.
    static constexpr TAbcRole roles[3] = {TAbcRole::A, TAbcRole::B, TAbcRole::C};
    for (int i = 0; i < 3; ++i) {
        const int index = set.IndexOf(roles[i]);
        // A flag entry with no role point in the set is ignored, and a role point with no line in
        // the file keeps its current flags.
        if (sidecar.Abc[i] && index >= 0) {
            set.Points[index].Enabled = sidecar.Abc[i]->Enabled;
            set.Points[index].Reason = sidecar.Abc[i]->Reason;
        }
    }
    for (const TControlPoint& point : sidecar.Points) {
        // Both the flags set above and any points already appended stay in the set when this
        // throws.
        if (set.IndexOf(point.Name) >= 0)
            throw EFormatError("Soubor bodů: jméno bodu \"" + point.Name + "\" už má bod projektu");
        set.Points.push_back(point);
    }
}

// Replaces the extension only when its dot comes after the last '/' and is not the first character
// of the name: "dir/sheet.mvp" gives "dir/sheet.mvb", "dir.v2/sheet" gives "dir.v2/sheet.mvb", and
// "dir/.hidden" gives "dir/.hidden.mvb".
std::string SidecarFileName(const std::string& projectFileName)
{
    const std::size_t slash = projectFileName.find_last_of('/');
    const std::size_t dot = projectFileName.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? projectFileName.substr(0, dot) : projectFileName) + ".mvb";
}

TControlSidecar ReadSidecarFile(const std::string& fileName)
{
    // Errors from ReadWholeFile occur outside the try block and propagate unchanged; only format
    // errors get the file name added in front.
    const std::string bytes = ReadWholeFile(fileName);
    try {
        return ReadSidecarBytes(bytes);
    } catch (const EFormatError& error) {
        throw EFormatError(fileName + ": " + error.what());
    }
}

void WriteSidecarFile(const std::string& fileName, const TControlSettings& settings, const TControlPointSet& set)
{
    // All bytes are built before anything is written, so a CheckField error leaves the existing
    // file untouched.
    WriteFileAtomically(fileName, WriteSidecarBytes(settings, set));
}

} // namespace mapotvar

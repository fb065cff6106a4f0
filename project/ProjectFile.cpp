/*
 * Reads and writes the 13-line project file. ProjectFileBytes builds every line in a fixed order,
 * ending each with CR LF. ReadProjectBytes walks a TProjectReader cursor through the same fields
 * in the same order and calls NextLine after each line. A number that does not convert is thrown
 * as EReadFailure and comes back as false with a reason. ReadProjectFileBytes checks the size
 * against MaxProjectFileBytes before reading. File names pass through Cp1250 conversion and
 * through WindowsPath, which maps between stored relative Windows names and full host names.
 */
#include "project/ProjectFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/Errors.h"
#include "geometry/FixedText.h"
#include "geometry/NumberReading.h"
#include "base/AtomicFile.h"
#include "base/Cp1250.h"
#include "project/WindowsPath.h"

namespace mapotvar {

namespace {

// Reading treats this byte as the end of the data; it and anything after it are ignored.
constexpr char EndOfFile = 26;
// Caps each file-name line and the names line when read, and is the longest text ReadText takes
// from them.
constexpr std::size_t MaxFileNameLength = 255;

// A line ends at CR (one LF right after it belongs to the line end) or at an
// LF alone, as a project file written by hand on Linux has them.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Where the line holding position ends, past its line end (CR, CR LF or LF).
std::size_t AfterLineEnd(std::string_view text, std::size_t position)
{
    // Both CR and LF stop the scan, so a position already on a line end does not move here.
    while (position < text.size() && !IsLineEnd(text[position]))
        ++position;
    // The post-increment steps past the end character found. Only a CR can take one following LF,
    // so "ab\r\ncd" from 0 returns 4. A lone LF returns the position just after it. In "\n\r" the
    // CR starts the next line. At the end of the text the size is returned.
    if (position < text.size() && text[position++] == '\r' && position < text.size() && text[position] == '\n')
        ++position;
    return position;
}

// The read position of the reading rules; code 26 ends the file.
class TProjectReader {
public:
    // Cutting at the first code 26 here means neither method below ever sees it; npos keeps the
    // whole view.
    explicit TProjectReader(std::string_view bytes) : Text(bytes.substr(0, bytes.find(EndOfFile))) {}

    // Stops before a line end or after maxLength characters, whichever comes first. It never
    // consumes the line end itself, so callers follow it with NextLine, which also drops whatever
    // lies past maxLength.
    std::string ReadText(std::size_t maxLength)
    {
        std::size_t end = Position;
        while (end < Text.size() && !IsLineEnd(Text[end]) && end - Position < maxLength)
            ++end;
        std::string result(Text.substr(Position, end - Position));
        Position = end;
        return result;
    }

    // The next run of characters above code 32, at most maxLength of them.
    std::string ReadWord(std::size_t maxLength)
    {
        // Bytes up to 32 include CR and LF, so this skip can cross line ends. A word can then come
        // from a following line when the current one holds too few.
        while (Position < Text.size() && static_cast<unsigned char>(Text[Position]) <= 32)
            ++Position;
        std::size_t end = Position;
        while (end < Text.size() && static_cast<unsigned char>(Text[end]) > 32 && end - Position < maxLength)
            ++end;
        std::string result(Text.substr(Position, end - Position));
        Position = end;
        return result;
    }

    // Moves to the start of the next line, discarding the rest of the current one.
    void NextLine() { Position = AfterLineEnd(Text, Position); }

private:
    std::string_view Text;
    std::size_t Position = 0;
};

class EReadFailure {
public:
    std::string Reason;
};

// An empty word (end of data) is also handed to ReadRealText; whether it converts is up to that
// function. A failure carries the word in UTF-8 in its reason.
double ReadReal(TProjectReader& reader)
{
    const std::string word = reader.ReadWord(64);
    const std::optional<double> value = ReadRealText(word);
    if (!value)
        throw EReadFailure{"\"" + Cp1250ToUtf8(word) + "\" není platné číslo"};
    return *value;
}

std::int32_t ReadInteger(TProjectReader& reader)
{
    const std::string word = reader.ReadWord(32);
    const std::optional<std::int32_t> value = ReadInt32Text(word);
    if (!value)
        throw EReadFailure{"\"" + Cp1250ToUtf8(word) + "\" není platné celé číslo"};
    return *value;
}

// Anything after the two numbers on the line is discarded by NextLine.
void ReadPoint(TProjectReader& reader, TRealPoint& point)
{
    point.X = ReadReal(reader);
    point.Y = ReadReal(reader);
    reader.NextLine();
}

// The stored text is converted to UTF-8 before resolving, because host names in the state are
// UTF-8.
std::string ReadFileName(TProjectReader& reader, const std::string& projectFileName)
{
    const std::string stored = Cp1250ToUtf8(reader.ReadText(MaxFileNameLength));
    reader.NextLine();
    return ResolveWindowsName(projectFileName, stored);
}

// Names are joined by single blanks, as files in the wild hold them; when a
// name itself holds a blank, by commas instead (a point name never holds a
// comma: the polygon file splits its fields there).
std::string NamesLine(const TProjectState& state)
{
    // A blank in any one of the three names switches the whole line to commas. For example, "Bod
    // 1", "B", "C" give "Bod 1,B,C", while "A", "B", "C" give "A B C".
    const auto holdsBlank = [](const TShortText& name) { return name.Text().find(' ') != std::string::npos; };
    const char separator = holdsBlank(state.NameA) || holdsBlank(state.NameB) || holdsBlank(state.NameC) ? ',' : ' ';
    return state.NameA.Text() + separator + state.NameB.Text() + separator + state.NameC.Text();
}

void ReadNames(TProjectReader& reader, TProjectState& state)
{
    const std::string line = reader.ReadText(MaxFileNameLength);
    // One comma anywhere on the line makes commas the separator, matching how NamesLine writes
    // names that hold blanks.
    const char separator = line.find(',') != std::string::npos ? ',' : ' ';
    std::string_view rest = line;
    TShortText* names[] = {&state.NameA, &state.NameB, &state.NameC};
    for (int k = 0; k < 3; ++k) {
        // The last of blank-joined names takes the rest of the line.
        const std::size_t cut = (k == 2 && separator == ' ') ? std::string_view::npos : rest.find(separator);
        *names[k] = TShortText(rest.substr(0, cut));
        // With no separator left, the later names get empty text. "A,B" gives A, B and an empty C,
        // while "A B C D" gives A, B and "C D". TShortText keeps only the first 16 bytes of each.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    reader.NextLine();
}

// The relative name is built in UTF-8 and only then encoded. The error message names the target as
// given, and the exception propagates out of ProjectFileBytes.
std::string EncodedName(const std::string& projectFileName, const std::string& target)
{
    const std::string relative = RelativeWindowsName(projectFileName, target);
    const std::optional<std::string> encoded = Utf8ToCp1250(relative);
    if (!encoded)
        throw EFormatError("Název souboru " + target + " nelze zapsat v kódování windows-1250");
    return *encoded;
}

} // namespace

// The line order here must stay the same as the read order in ReadProjectBytes, because the reader
// knows fields only by their position.
std::string ProjectFileBytes(const TProjectState& state)
{
    const auto line = [](const std::string& text) { return text + "\r\n"; };
    const auto pair = [&](double first, double second) { return line(FixedText(first) + " " + FixedText(second)); };
    const std::string& base = state.ProjectFileName;

    std::string bytes;
    bytes += line(EncodedName(base, state.PictureFileName));
    bytes += line(EncodedName(base, state.OutputFileName));
    for (const TRealPoint* point : {&state.ImgA, &state.ImgB, &state.ImgC, &state.JtskA, &state.JtskB, &state.JtskC})
        bytes += pair(point->X, point->Y);
    bytes += pair(state.XOd, state.XDo);
    bytes += pair(state.YOd, state.YDo);
    bytes += line(IntegerText(state.PixelsPerMetre));
    bytes += line(EncodedName(base, state.PolygonFileName));
    bytes += line(NamesLine(state));
    return bytes;
}

// All bytes are built before the write begins, so an EFormatError from a name is thrown before the
// file is touched.
void WriteProjectFile(const TProjectState& state) { WriteFileAtomically(state.ProjectFileName, ProjectFileBytes(state)); }

bool ReadProjectBytes(std::string_view bytes, TProjectState& state, std::string* reason)
{
    TProjectReader reader(bytes);
    const std::string& base = state.ProjectFileName;
    // Only EReadFailure is caught. Fields read before the failing one are already stored in the
    // state, and later fields keep their earlier values.
    try {
        state.PictureFileName = ReadFileName(reader, base);
        state.OutputFileName = ReadFileName(reader, base);
        for (TRealPoint* point : {&state.ImgA, &state.ImgB, &state.ImgC, &state.JtskA, &state.JtskB, &state.JtskC})
            ReadPoint(reader, *point);
        state.XOd = ReadReal(reader);
        state.XDo = ReadReal(reader);
        reader.NextLine();
        state.YOd = ReadReal(reader);
        state.YDo = ReadReal(reader);
        reader.NextLine();
        state.PixelsPerMetre = ReadInteger(reader);
        reader.NextLine();
        state.PolygonFileName = ReadFileName(reader, base);
        ReadNames(reader, state);
    } catch (const EReadFailure& failure) {
        if (reason)
            *reason = failure.Reason;
        return false;
    }
    return true;
}

std::size_t ProjectLineCount(std::string_view bytes)
{
    // Truncated at code 26 exactly as TProjectReader does, so the count matches what the reader
    // sees.
    bytes = bytes.substr(0, bytes.find(EndOfFile));
    std::size_t lines = 0;
    // Each call to AfterLineEnd moves past one line, so a trailing line end adds no line.
    // "a\r\nb\nc" counts 3, "a\r\n" counts 1, and empty bytes count 0.
    for (std::size_t at = 0; at < bytes.size(); at = AfterLineEnd(bytes, at))
        ++lines;
    return lines;
}

// A regular file within the cap, a folder, a missing file, and a failed status query all end in
// ReadWholeFile. Only the size check and the non-regular branch can throw tooLong.
std::string ReadProjectFileBytes(const std::string& name)
{
    const std::string tooLong = "Soubor " + name + " není projekt: je delší než " + std::to_string(MaxProjectFileBytes) +
                                " bajtů, projekt o 13 řádcích je mnohem kratší; nečte se";
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    if (!error && std::filesystem::is_regular_file(status)) {
        // When file_size fails it sets error, and the !error test then keeps that failure from
        // being taken as too long.
        if (std::filesystem::file_size(name, error) > MaxProjectFileBytes && !error)
            throw EFileError(tooLong);
    } else if (!error && !std::filesystem::is_directory(status)) {
        // A pipe or a device tells no size: read one byte past the cap at most.
        std::ifstream file(name, std::ios::binary);
        // Asking for one byte more than the cap is what lets gcount show that the source holds
        // more than allowed.
        std::string bytes(MaxProjectFileBytes + 1, '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (file.gcount() > static_cast<std::streamsize>(MaxProjectFileBytes))
            throw EFileError(tooLong);
        // A stream that did not open or went bad falls through to ReadWholeFile, which gives the
        // reason in its own message.
        if (file.is_open() && !file.bad()) {
            bytes.resize(static_cast<std::size_t>(file.gcount()));
            return bytes;
        }
    }
    return ReadWholeFile(name); // a folder or a missing file: its own message
}

// Only EFileError from reading is turned into false here. Number failures come from
// ReadProjectBytes with its own reason.
bool ReadProjectFile(TProjectState& state, std::string* reason)
{
    std::string bytes;
    try {
        bytes = ReadProjectFileBytes(state.ProjectFileName);
    } catch (const EFileError& error) {
        if (reason)
            *reason = error.what();
        return false;
    }
    return ReadProjectBytes(bytes, state, reason);
}

} // namespace mapotvar

/*
 * Converts control point sets to and from QGIS Georeferencer .points text and GDAL -gcp lines,
 * flipping axes and moving pixel origins between our conventions and theirs. The reader walks the
 * bytes line by line: a #CRS: line is checked to be S-JTSK, the first other non-comment line is
 * the column header, and every later line becomes one point. Writers format numbers with
 * RoundTripText and the reader parses with ReadRoundTrip, so a written file reads back to the same
 * doubles.
 */
#include "control/QgisPoints.h"

#include <cmath>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "control/RoundTripNumber.h"

namespace mapotvar {

namespace {

// EPSG:5514 as GDAL's WKT2 writes it on one line; QGIS reads it back as the same CRS.
constexpr std::string_view Wkt5514 =
    R"wkt(PROJCRS["S-JTSK / Krovak East North",BASEGEOGCRS["S-JTSK",DATUM["System of the Unified Trigonometrical Cadastral Network",)wkt"
    R"wkt(ELLIPSOID["Bessel 1841",6377397.155,299.1528128,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],)wkt"
    R"wkt(ID["EPSG",4156]],CONVERSION["Krovak East North (Greenwich)",METHOD["Krovak (North Orientated)",ID["EPSG",1041]],)wkt"
    R"wkt(PARAMETER["Latitude of projection centre",49.5,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8811]],)wkt"
    R"wkt(PARAMETER["Longitude of origin",24.8333333333333,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8833]],)wkt"
    R"wkt(PARAMETER["Co-latitude of cone axis",30.2881397527778,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",1036]],)wkt"
    R"wkt(PARAMETER["Latitude of pseudo standard parallel",78.5,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8818]],)wkt"
    R"wkt(PARAMETER["Scale factor on pseudo standard parallel",0.9999,SCALEUNIT["unity",1],ID["EPSG",8819]],)wkt"
    R"wkt(PARAMETER["False easting",0,LENGTHUNIT["metre",1],ID["EPSG",8806]],)wkt"
    R"wkt(PARAMETER["False northing",0,LENGTHUNIT["metre",1],ID["EPSG",8807]]],CS[Cartesian,2],)wkt"
    R"wkt(AXIS["easting (X)",east,ORDER[1],LENGTHUNIT["metre",1]],AXIS["northing (Y)",north,ORDER[2],LENGTHUNIT["metre",1]],)wkt"
    R"wkt(USAGE[SCOPE["GIS."],AREA["Czechia; Slovakia."],BBOX[47.73,12.09,51.06,22.56]],ID["EPSG",5514]])wkt";

// Every parse error goes through here, so each message names the line by its one-based number.
[[noreturn]] void LineError(std::size_t line, const std::string& what)
{
    throw EFormatError("Soubor .points, řádek " + std::to_string(line) + ": " + what);
}

// Strips spaces and tabs at both ends and a carriage return at the end, so files with CRLF line
// ends read the same.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits on every comma with no quoting rule, trimming each field; an empty line gives one empty
// field and a trailing comma gives an empty last field.
std::vector<std::string_view> SplitCommas(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(Trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

// The CRS's own authority code: the ID (WKT2) or AUTHORITY (WKT1) at the
// outermost level, not one of a parameter inside it. Empty when none.
std::string OuterEpsgCode(std::string_view wkt)
{
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < wkt.size(); ++i) {
        const char c = wkt[i];
        // Quotes toggle a flag and quoted text is skipped, so brackets inside names do not change
        // the depth.
        if (c == '"')
            quoted = !quoted;
        if (quoted)
            continue;
        if (c == '[' || c == '(')
            ++depth;
        else if (c == ']' || c == ')')
            --depth;
        else if (depth == 1 && (wkt.substr(i, 3) == "ID[" || wkt.substr(i, 10) == "AUTHORITY[")) {
            const std::size_t open = wkt.find('[', i);
            const std::size_t close = wkt.find(']', open);
            std::vector<std::string_view> parts = SplitCommas(wkt.substr(open + 1, close - open - 1));
            if (parts.size() >= 2 && parts[0] == "\"EPSG\"") {
                std::string_view code = parts[1];
                // WKT1 quotes the code (AUTHORITY["EPSG","5514"]) and WKT2 does not; stripping the
                // quotes gives 5514 from both.
                if (code.size() >= 2 && code.front() == '"')
                    code = code.substr(1, code.size() - 2);
                return std::string(code);
            }
        }
    }
    return {};
}

void CheckCrs(std::string_view crs, std::size_t line)
{
    crs = Trim(crs);
    if (crs.empty())
        LineError(line, "řádek #CRS neudává souřadnicový systém; body musí být v S-JTSK (EPSG:5514)");
    std::string code, name;
    // A bare "EPSG:nnnn" gives its code directly; otherwise the text is taken as WKT and named by
    // its first quoted string, or by its first 40 characters when it has no closed quote.
    if (crs.substr(0, 5) == "EPSG:") {
        code = std::string(crs.substr(5));
        name = std::string(crs);
    } else {
        code = OuterEpsgCode(crs);
        const std::size_t q1 = crs.find('"');
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : crs.find('"', q1 + 1);
        name = q2 == std::string_view::npos ? std::string(crs.substr(0, 40)) : std::string(crs.substr(q1 + 1, q2 - q1 - 1));
        if (!code.empty())
            name += " (EPSG:" + code + ")";
    }
    // Any code other than 5514, including none found, rejects the file.
    if (code != "5514")
        LineError(line, "body jsou v souřadnicovém systému " + name + ", ne v S-JTSK (EPSG:5514)");
}

} // namespace

std::string WriteQgisPointsBytes(const TControlPointSet& set, std::span<const TRealPoint> residualsPx)
{
    // The CRS line is written first, since the reader refuses a header that comes before it.
    std::string out = "#CRS: " + std::string(Wkt5514) + "\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n";
    for (std::size_t i = 0; i < set.Points.size(); ++i) {
        const TControlPoint& point = set.Points[i];
        const TRealPoint v = i < residualsPx.size() ? residualsPx[i] : TRealPoint{};
        // Worked example: grid (740000, 1045000) and picture (10, 20) are written as mapX -740000,
        // mapY -1045000, sourceX 10.5, sourceY -20.5.
        out += RoundTripText(-point.Grid.X) + ',' + RoundTripText(-point.Grid.Y) + ',';
        out += RoundTripText(point.Picture.X + 0.5) + ',' + RoundTripText(-(point.Picture.Y + 0.5)) + ',';
        out += point.Enabled ? "1," : "0,";
        // Adding 0.0 turns a negative zero into positive zero, so a zero vy is written as 0 rather
        // than -0.
        out += RoundTripText(v.X) + ',' + RoundTripText(-v.Y + 0.0) + ',' + RoundTripText(std::hypot(v.X, v.Y)) + '\n';
    }
    return out;
}

std::vector<TControlPoint> ReadQgisPointsBytes(std::string_view bytes)
{
    std::vector<TControlPoint> points;
    bool haveCrs = false;
    int columns[5] = {-1, -1, -1, -1, -1}; // mapX, mapY, sourceX, sourceY, enable
    bool haveHeader = false;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = Trim(bytes.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        // A UTF-8 byte order mark is dropped only from the first line.
        if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        if (line.empty())
            continue;
        if (line.substr(0, 5) == "#CRS:") {
            CheckCrs(line.substr(5), lineNumber);
            haveCrs = true;
            continue;
        }
        if (line.front() == '#')
            continue;
        const std::vector<std::string_view> fields = SplitCommas(line);
        if (!haveHeader) {
            // The first non-comment line is the header. pixelX and pixelY are accepted in place of
            // sourceX and sourceY, and if a name appears twice the later column wins.
            static constexpr std::string_view names[5][2] = {
                {"mapX", "mapX"}, {"mapY", "mapY"}, {"sourceX", "pixelX"}, {"sourceY", "pixelY"}, {"enable", "enable"}};
            for (std::size_t f = 0; f < fields.size(); ++f)
                for (int c = 0; c < 5; ++c)
                    if (fields[f] == names[c][0] || fields[f] == names[c][1])
                        columns[c] = static_cast<int>(f);
            // Only the four coordinate columns are required; enable may be missing.
            for (int c = 0; c < 4; ++c)
                if (columns[c] < 0)
                    LineError(lineNumber, "záhlaví sloupců nemá sloupec " + std::string(names[c][0]));
            haveHeader = true;
            // The #CRS: line has to come before the header; a file without one fails here.
            if (!haveCrs)
                LineError(lineNumber, "chybí řádek #CRS: se souřadnicovým systémem (S-JTSK, EPSG:5514)");
            continue;
        }
        double values[4];
        for (int c = 0; c < 4; ++c) {
            // A row too short for a required column fails rather than reading a default.
            if (static_cast<std::size_t>(columns[c]) >= fields.size())
                LineError(lineNumber, "řádek má jen " + std::to_string(fields.size()) + " sloupců");
            const auto value = ReadRoundTrip(fields[columns[c]]);
            if (!value)
                LineError(lineNumber, "\"" + std::string(fields[columns[c]]) + "\" není číslo");
            values[c] = *value;
        }
        TControlPoint point;
        point.Name = "Q" + std::to_string(points.size() + 1);
        // Undoes the writer's sign flip; adding 0.0 keeps a mapX of 0 from giving a grid X of -0.
        point.Grid = {-values[0] + 0.0, -values[1] + 0.0};
        // sourceY -20.5 gives picture row 20, undoing the writer's -(r + 0.5).
        point.Picture = {values[2] - 0.5, -values[3] - 0.5};
        // A row too short to reach the enable column leaves the point's Enabled as constructed.
        // Any value other than 0 or 1 fails.
        if (columns[4] >= 0 && static_cast<std::size_t>(columns[4]) < fields.size()) {
            if (fields[columns[4]] == "0")
                point.Enabled = false, point.Reason = "vypnut v souboru .points";
            else if (fields[columns[4]] != "1")
                LineError(lineNumber, "enable musí být 1 nebo 0, je \"" + std::string(fields[columns[4]]) + "\"");
        }
        points.push_back(std::move(point));
    }
    // A file holding only comments, a CRS line or nothing gives this error instead of an empty
    // list.
    if (!haveHeader)
        throw EFormatError("Soubor .points nemá řádek se záhlavím sloupců (mapX,mapY,sourceX,sourceY,...)");
    return points;
}

std::string WriteGdalGcpBytes(const TControlPointSet& set)
{
    std::string out;
    for (const TControlPoint& point : set.Points)
        if (point.Enabled)
            out += "-gcp " + RoundTripText(point.Picture.X + 0.5) + ' ' + RoundTripText(point.Picture.Y + 0.5) + ' ' +
                   RoundTripText(-point.Grid.X + 0.0) + ' ' + RoundTripText(-point.Grid.Y + 0.0) + '\n';
    return out;
}

std::vector<TControlPoint> ReadQgisPointsFile(const std::string& fileName)
{
    const std::string bytes = ReadWholeFile(fileName);
    // Anything ReadWholeFile throws is outside the try and passes unchanged; only format errors
    // from parsing get the file name prefixed.
    try {
        return ReadQgisPointsBytes(bytes);
    } catch (const EFormatError& error) {
        throw EFormatError(fileName + ": " + error.what());
    }
}

void WriteQgisPointsFile(const std::string& fileName, const TControlPointSet& set, std::span<const TRealPoint> residualsPx)
{
    WriteFileAtomically(fileName, WriteQgisPointsBytes(set, residualsPx));
}

void WriteGdalGcpFile(const std::string& fileName, const TControlPointSet& set)
{
    WriteFileAtomically(fileName, WriteGdalGcpBytes(set));
}

} // namespace mapotvar

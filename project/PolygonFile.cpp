#include "project/PolygonFile.h"

#include <optional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "geometry/NumberReading.h"
#include "base/AtomicFile.h"

namespace mapotvar {

namespace {

constexpr char EndOfFile = 26;
constexpr std::size_t MaxLineLength = 255;

// Lines end at CR (an LF right after it belongs to the line end); a last
// line without a line end counts; each line is taken to 255 characters.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    text = text.substr(0, text.find(EndOfFile));
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\r', at), text.size());
        lines.push_back(text.substr(at, std::min(end - at, MaxLineLength)));
        at = end + 1;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    return lines;
}

// A coordinate: blanks around the number are allowed, anything else drops the point.
std::optional<double> Coordinate(std::string_view field)
{
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    return ReadRealText(field);
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

std::int32_t RowNamed(const TProjectState& state, std::string_view name)
{
    // Compared whole, so a name longer than a point name can be matches none; the last point of that name wins.
    for (std::size_t k = state.Points.size(); k > 0; --k)
        if (state.Points[k - 1].Name.Text() == name)
            return static_cast<std::int32_t>(k);
    return TPolygonLine::NoPoint;
}

} // namespace

TPolygonStatus ReadPolygonBytes(std::string_view bytes, TProjectState& state)
{
    state.Points.clear();
    state.Lines.clear();
    const std::vector<std::string_view> lines = SplitLines(bytes);
    if (lines.empty() || lines[0] != "# SOURADNICE")
        return !lines.empty() && lines[0].starts_with("# SOURADNICE\n") ? TPolygonStatus::LineFeedsOnly
                                                                         : TPolygonStatus::NotAPolygonFile;

    std::size_t k = 2;
    for (; k < lines.size() && !lines[k].starts_with('#'); ++k) {
        // NAME,X,Y, with a field whose closing comma is missing read as empty.
        const std::string_view line = lines[k];
        const std::size_t first = line.find(',');
        const std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
        const std::size_t third = second == std::string_view::npos ? second : line.find(',', second + 1);
        TPolygonPoint point;
        point.Name = TShortText(first == std::string_view::npos ? std::string_view() : line.substr(0, first));
        const std::string_view x = second == std::string_view::npos ? std::string_view() : line.substr(first + 1, second - first - 1);
        const std::string_view y = third == std::string_view::npos ? std::string_view() : line.substr(second + 1, third - second - 1);
        const std::optional<double> xValue = Coordinate(x), yValue = Coordinate(y);
        if (!xValue || !yValue)
            continue;
        point.X = *xValue;
        point.Y = *yValue;
        state.Points.push_back(point);
    }
    for (++k; k < lines.size(); ++k) {
        const std::string_view line = lines[k];
        const std::size_t blank = line.find(' ');
        const std::string_view from = blank == std::string_view::npos ? std::string_view() : line.substr(0, blank);
        const std::string_view to = blank == std::string_view::npos ? line : line.substr(blank + 1);
        state.Lines.push_back({RowNamed(state, Trimmed(from)), RowNamed(state, Trimmed(to))});
    }
    return TPolygonStatus::Loaded;
}

TPolygonStatus LoadPolygon(TProjectState& state)
{
    state.Points.clear();
    state.Lines.clear();
    if (state.PolygonFileName.empty())
        return TPolygonStatus::NoFileNamed;
    std::string bytes;
    try {
        bytes = ReadWholeFile(state.PolygonFileName);
    } catch (const EFileError&) {
        return TPolygonStatus::CannotOpen;
    }
    return ReadPolygonBytes(bytes, state);
}

} // namespace mapotvar

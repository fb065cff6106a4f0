#include "render/WriteOutput.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "geometry/FixedText.h"
#include "geometry/Rounding.h"
#include "base/AtomicFile.h"
#include "render/BitmapFont.h"
#include "render/WriteGeoTiff.h"

namespace mapotvar {

namespace {

using E = Extended;

// A rounded drawing position, or nothing for one too far out to represent:
// such an element is skipped instead of costing the user the whole run.
std::optional<std::int64_t> Rounded(double value)
{
    constexpr double Limit = 4.0e18;
    if (!(std::fabs(value) < Limit))
        return std::nullopt;
    return RoundHalfEven(value);
}

void PutU16(std::string& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}

std::string BmpHeader(const TOutputBitmap& bitmap)
{
    const std::uint32_t imageSize = static_cast<std::uint32_t>(bitmap.Stride * static_cast<std::size_t>(bitmap.Height));
    std::string header(62, '\0');
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header, 2, 62 + imageSize);
    PutU32(header, 10, 62);
    PutU32(header, 14, 40);
    PutU32(header, 18, static_cast<std::uint32_t>(bitmap.Width));
    PutU32(header, 22, static_cast<std::uint32_t>(bitmap.Height));
    PutU16(header, 26, 1);
    PutU16(header, 28, 1);
    PutU32(header, 34, imageSize);
    PutU32(header, 46, 2);
    header[58] = header[59] = header[60] = static_cast<char>(0xFF); // colour 1 white; colour 0 black stays zero
    return header;
}

// Rows bottom first, a 0 bit black; bits past the width and the padding are 0.
template <typename TSink> void EncodeBmp(const TOutputBitmap& bitmap, TSink&& sink)
{
    if (bitmap.Height == 0 || bitmap.Width == 0)
        return;
    sink(BmpHeader(bitmap));
    const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width) + 7) / 8;
    const int tail = bitmap.Width % 8;
    const auto lastMask = static_cast<std::uint8_t>(tail == 0 ? 0xFF : 0xFF00 >> tail);
    // Rows are handed on a few hundred kilobytes at a time; the padding stays 0.
    const std::size_t rowsAtOnce = std::max<std::size_t>(1, (std::size_t(1) << 18) / bitmap.Stride);
    std::string chunk;
    for (std::int32_t y = bitmap.Height - 1; y >= 0;) {
        const std::size_t rows = std::min<std::size_t>(rowsAtOnce, static_cast<std::size_t>(y) + 1);
        chunk.assign(rows * bitmap.Stride, '\0');
        auto* out = reinterpret_cast<std::uint8_t*>(chunk.data());
        for (std::size_t r = 0; r < rows; ++r, --y, out += bitmap.Stride) {
            const std::uint8_t* source = bitmap.Bits.data() + static_cast<std::size_t>(y) * bitmap.Stride;
            std::transform(source, source + rowBytes, out, [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
            out[rowBytes - 1] &= lastMask;
        }
        sink(chunk);
    }
}

} // namespace

TRealPoint OutputPosition(TRealPoint gridPoint, const TRunSettings& settings, std::int32_t W)
{
    const double x = static_cast<double>(W - (E(gridPoint.X) - settings.XOd) * settings.PixelsPerMetre);
    const double y = static_cast<double>((E(gridPoint.Y) - settings.YOd) * settings.PixelsPerMetre);
    return {x, y};
}

void DrawAnnotations(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon)
{
    const std::int32_t W = bitmap.Width, H = bitmap.Height;
    const E perMetre = settings.PixelsPerMetre;

    // Crosses every 500 output pixels, the first in the top-right corner.
    const std::int64_t columns = RoundHalfEven(E(W) / 500), rows = RoundHalfEven(E(H) / 500);
    for (std::int64_t i = 0; i <= columns; ++i)
        for (std::int64_t j = 0; j <= rows; ++j) {
            std::int64_t gx = 500 * i;
            const std::int64_t gy = 500 * j;
            const double gridX = static_cast<double>(E(gx) / perMetre + settings.XOd);
            const double gridY = static_cast<double>(E(gy) / perMetre + settings.YOd);
            gx = W - gx; // grid X grows to the left
            bitmap.Line(gx - 5, gy - 1, gx + 5, gy - 1);
            bitmap.Line(gx - 5, gy, gx + 5, gy);
            bitmap.Line(gx, gy - 5, gx, gy + 5);
            bitmap.Line(gx - 1, gy - 5, gx - 1, gy + 5);
            const auto labelX = Rounded(gridX), labelY = Rounded(gridY);
            if (labelX && labelY)
                DrawText(bitmap, gx, gy, "[" + IntegerText(*labelX) + "," + IntegerText(*labelY) + "]", false);
        }

    for (const TPolygonLine& line : polygon.Lines) {
        const TPolygonPoint* from = polygon.PointAt(line.FromIndex);
        const TPolygonPoint* to = polygon.PointAt(line.ToIndex);
        if (!from || !to)
            continue; // names a point the polygon file does not define
        const TRealPoint a = OutputPosition({from->X, from->Y}, settings, W);
        const TRealPoint b = OutputPosition({to->X, to->Y}, settings, W);
        const auto ax = Rounded(a.X), ay = Rounded(a.Y), bx = Rounded(b.X), by = Rounded(b.Y);
        if (ax && ay && bx && by)
            bitmap.Line(*ax, *ay, *bx, *by);
    }

    for (const TPolygonPoint& point : polygon.Points) {
        const TRealPoint at = OutputPosition({point.X, point.Y}, settings, W);
        if (!(0 <= at.X && at.X <= W && 0 <= at.Y && at.Y <= H))
            continue;
        const std::int64_t rx = RoundHalfEven(at.X), ry = RoundHalfEven(at.Y);
        bitmap.Line(rx - 5, ry, rx + 5, ry);
        bitmap.Line(rx, ry - 5, rx, ry + 5);
        DrawText(bitmap, rx + 5, ry - 15, point.Name.Text(), true);
    }
}

std::string BmpFileBytes(const TOutputBitmap& bitmap)
{
    std::string bytes;
    EncodeBmp(bitmap, [&](const std::string& chunk) { bytes += chunk; });
    return bytes;
}

void WriteBmp(const TOutputBitmap& bitmap, TAtomicFile& file)
{
    EncodeBmp(bitmap, [&](const std::string& chunk) { file.Write(chunk); });
}

void WriteOutput(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon, const std::string& fileName)
{
    DrawAnnotations(bitmap, settings, polygon);
    TAtomicFile file(fileName);
    WriteOutputFile(bitmap, settings, file);
    file.Commit();
}

namespace {

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

std::string WorldFileText(double XOd, double YOd, int PixelsPerMetre, int W)
{
    const TOutputPlacement at = OutputPlacement(XOd, YOd, PixelsPerMetre, W);
    return Number(at.PixelSize) + "\n0\n0\n" + Number(-at.PixelSize) + "\n" + Number(at.CentreEast) + "\n" +
           Number(at.CentreNorth) + "\n";
}

void WriteOutputFile(const TOutputBitmap& bitmap, const TRunSettings& settings, TAtomicFile& file, const TOutputOptions& options)
{
    if (OutputFormatOf(file.TargetName()) == TOutputFormat::GeoTiff)
        WriteGeoTiff(bitmap, OutputPlacement(settings.XOd, settings.YOd, settings.PixelsPerMetre, bitmap.Width), file, options);
    else
        WriteBmp(bitmap, file);
}

std::string WorldFileName(const std::string& outputName)
{
    std::filesystem::path world(outputName);
    world.replace_extension(OutputFormatOf(outputName) == TOutputFormat::GeoTiff ? ".tfw" : ".bpw");
    return world.string();
}

} // namespace mapotvar

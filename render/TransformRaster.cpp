/*
 * Sizes and runs the three-point rendering. OutputSize turns the settings' extent and density into
 * a checked pixel size. CheckedRunSize adds the picture-size and GeoTIFF memory checks that every
 * run makes before allocating. TransformRasterWith allocates the bitmap and sample tables and
 * hands them to the chosen pass. SampleByDefinition is the one-Map-per-sample reference for that
 * pass, and ProgressDue throttles reports with a per-thread clock reading.
 */
#include "render/TransformRaster.h"

#include <chrono>
#include <cmath>
#include <new>
#include <string>

#include "geometry/Rounding.h"
#include "raster/RunErrors.h"
#include "render/pass/PassDispatch.h"
#include "render/pass/PassDriver.h"
#include "render/pass/SampleModel.h"
#include "output/WriteGeoTiff.h"

namespace mapotvar {

namespace {

using TClock = std::chrono::system_clock;

// One a thread: sheets run side by side each report at their own pace, and no
// two threads touch the same clock reading.
thread_local TClock::time_point LastProgressTime{};

// Rounds halves to even into 64 bits before the range check, so an extent beyond 32 bits is
// reported with its value rather than wrapping; 1000.25 m at 2 px/m is 2000.5 and gives 2000.
std::int32_t CheckedSize(E extent, const char* axis)
{
    const std::int64_t size = RoundHalfEven(extent);
    if (size > INT32_MAX || size < INT32_MIN)
        throw ERunError(std::string("Výstupní obrázek je příliš veliký: ") + axis + " " + std::to_string(size) + " bodů");
    return static_cast<std::int32_t>(size);
}

} // namespace

TRunSettings TRunSettings::From(const TProjectState& state)
{
    TRunSettings settings;
    settings.JtskA = state.JtskA, settings.JtskB = state.JtskB, settings.JtskC = state.JtskC;
    settings.ImgA = state.ImgA, settings.ImgB = state.ImgB, settings.ImgC = state.ImgC;
    settings.XOd = state.XOd, settings.XDo = state.XDo, settings.YOd = state.YOd, settings.YDo = state.YDo;
    settings.PixelsPerMetre = state.PixelsPerMetre;
    settings.PicWidth = state.PicWidth, settings.PicHeight = state.PicHeight;
    // The format is taken from the output file's name, so the BMP file-size limit in OutputSize
    // applies only to BMP output.
    settings.Format = OutputFormatOf(state.OutputFileName);
    return settings;
}

std::pair<std::int32_t, std::int32_t> OutputSize(const TRunSettings& settings)
{
    // Density is checked first, since a zero density would make every size zero.
    if (settings.PixelsPerMetre == 0)
        throw ERunError("Počet pixelů na metr je 0: výstupní obrázek nelze spočítat");
    if (settings.PixelsPerMetre < 0)
        throw ERunError("Počet pixelů na metr musí být kladný, je " + std::to_string(settings.PixelsPerMetre));
    const std::int32_t W = CheckedSize((E(settings.XDo) - settings.XOd) * settings.PixelsPerMetre, "šířka");
    const std::int32_t H = CheckedSize((E(settings.YDo) - settings.YOd) * settings.PixelsPerMetre, "výška");
    // Only a zero width is refused; a zero height passes this function.
    if (W == 0)
        throw ERunError("Výstupní obrázek má nulovou šířku: zvětšete rozsah X nebo počet pixelů na metr");
    if (W < 0 || H < 0)
        throw ERunError("Výstupní obrázek má záporný rozměr " + std::to_string(W) + " × " + std::to_string(H) +
                        " bodů: hodnota \"od\" musí být menší než \"do\"");
    // A BMP file states its size in 32 bits (a GeoTIFF turns BigTIFF); the
    // pass counts sides in 32 bits.
    const std::uint64_t fileBytes = 62 + (std::uint64_t(W) + 31) / 32 * 4 * std::uint64_t(H);
    // The side limit is tested before the BMP file size, so an oversized side gets the side
    // message whatever the format.
    if (W > MaxOutputSide || H > MaxOutputSide)
        throw ERunError("Výstupní obrázek " + std::to_string(W) + " × " + std::to_string(H) +
                        " bodů je příliš veliký: strana smí mít nejvýše " + std::to_string(MaxOutputSide) +
                        " bodů. Zmenšete výslednou plochu nebo počet pixelů na metr.");
    if (settings.Format == TOutputFormat::Bmp && fileBytes > 0xFFFFFFFFu)
        throw ERunError("Výstupní obrázek " + std::to_string(W) + " × " + std::to_string(H) +
                        " bodů je příliš veliký: soubor BMP smí mít nejvýše 4 GiB a strana nejvýše " +
                        std::to_string(MaxOutputSide) +
                        " bodů. Zmenšete výslednou plochu nebo počet pixelů na metr, nebo zvolte výstup GeoTIFF (.tif).");
    return {W, H};
}

void SampleByDefinition(const TRunSettings& settings, const TPicture& picture, TOutputBitmap& bitmap, std::int32_t firstRow,
                        std::int32_t lastRow)
{
    TMapotvar T;
    T.Define(settings.JtskA, settings.JtskB, settings.JtskC, settings.ImgA, settings.ImgB, settings.ImgC);
    const std::int32_t W = bitmap.Width;
    for (std::int32_t p = firstRow; p < lastRow; ++p)
        for (std::int32_t s = 1; s <= W; ++s) {
            const double X = static_cast<double>(E(s) / settings.PixelsPerMetre + settings.XOd);
            const double Y = static_cast<double>(E(p) / settings.PixelsPerMetre + settings.YOd);
            const TRealPoint uv = T.Map({X, Y});
            // Only black samples are written and points outside the picture are skipped, so these
            // rows are expected to start white.
            if (0 <= uv.X && uv.X <= settings.PicWidth && 0 <= uv.Y && uv.Y <= settings.PicHeight &&
                picture.IsBlack(std::llrint(uv.X), std::llrint(uv.Y)))
                bitmap.Set(W - s, p, true);
        }
}

bool ProgressDue()
{
    const auto now = TClock::now();
    // The gap is measured in either direction, so after the clock is set back by more than 500 ms
    // a report is due at once; a thread's first call compares against the epoch.
    const auto elapsed = now > LastProgressTime ? now - LastProgressTime : LastProgressTime - now;
    if (elapsed <= std::chrono::milliseconds(500))
        return false;
    LastProgressTime = TClock::now();
    return true;
}

std::pair<std::int32_t, std::int32_t> CheckedRunSize(const TRunSettings& settings, const TPicture& picture)
{
    // The bounds of the pass are the settings'; they must be the picture's.
    if (settings.PicWidth != picture.Width || settings.PicHeight != picture.Height)
        throw ERunError("Velikost obrázku v projektu (" + std::to_string(settings.PicWidth) + " × " +
                        std::to_string(settings.PicHeight) + ") neodpovídá načtenému obrázku (" + std::to_string(picture.Width) +
                        " × " + std::to_string(picture.Height) + "); načtěte obrázek znovu");
    const auto [W, H] = OutputSize(settings);

    // A GeoTIFF's overviews take a third more after the pass: refused now, not after it.
    if (settings.Format == TOutputFormat::GeoTiff) {
        // Bitmap bytes with rows padded to 32 bits, plus the bytes of every overview level; W =
        // 10, H = 5 gives 4 × 5 = 20 bytes before the overviews.
        const std::uint64_t bytes = (std::uint64_t(W) + 31) / 32 * 4 * std::uint64_t(H) + GeoTiffOverviewBytes(W, H);
        if (bytes > MemoryAllowance())
            throw ERunError("Výstupní obrázek GeoTIFF " + std::to_string(W) + " × " + std::to_string(H) +
                            " bodů by i s náhledy potřeboval " + std::to_string(bytes >> 20) +
                            " MiB paměti, více než je k dispozici. Zmenšete výslednou plochu.");
    }
    return {W, H};
}

std::optional<TRunResult> TransformRaster(const TRunSettings& settings, const TPicture& picture, const TRunReports& reports,
                                          const TPassOptions& options)
{
    TMapotvar T;
    T.Define(settings.JtskA, settings.JtskB, settings.JtskC, settings.ImgA, settings.ImgB, settings.ImgC);
    return TransformRasterWith(T, settings, picture, reports, options);
}

std::optional<TRunResult> TransformRasterWith(const TMapotvar& T, const TRunSettings& settings, const TPicture& picture,
                                              const TRunReports& reports, const TPassOptions& options)
{
    // An invalid transform returns nullopt before any size check, so it raises no error.
    if (!T.Valid)
        return std::nullopt;
    const auto [W, H] = CheckedRunSize(settings, picture);
    TRunResult result;
    result.Bitmap = TOutputBitmap(W, H);
    // Start is reported before the memory checks below, so a caller can see Start for a run that
    // then throws.
    if (reports.Start)
        reports.Start(W);
    // The tables take about 80 bytes per column and row: a very wide, very flat output may not get them.
    if ((std::uint64_t(W) + std::uint64_t(H) + 2) * 80 > MemoryAllowance())
        throw ERunError("Pro výpočet obrázku " + std::to_string(W) + " × " + std::to_string(H) + " bodů není dost paměti");
    std::optional<TSampleTables> tables;
    std::optional<TFixedAxis> axisU, axisV;
    // Only the building of the tables and axes is under this handler; the pass below runs outside
    // it.
    try {
        tables.emplace(T, settings, W, H);
        axisU.emplace(tables->ColumnU, tables->RowU, tables->X0, settings.PicWidth);
        axisV.emplace(tables->ColumnV, tables->RowV, tables->Y0, settings.PicHeight);
    } catch (const std::bad_alloc&) {
        throw ERunError("Pro výpočet obrázku " + std::to_string(W) + " × " + std::to_string(H) + " bodů není dost paměti");
    }
    const TPassFamily family = ChoosePassFamily(options.Path);
    result.PassName = family.Name;
    // The pass writes into result.Bitmap, which was created at full size before any table.
    const TPassTile pass(*tables, *axisU, *axisV, settings, picture, result.Bitmap, W, H);
    result.Stopped = RunPass(pass, family.SampleRows, reports, options);
    return result;
}

} // namespace mapotvar

// An A0 sheet scanned at 1200 dpi (39732 x 56173, 2.23 gigapixels) as a
// Group 4 TIFF, a plain 1-bit BMP and a 1-bit PNG: the time and peak memory
// of loading each, the TIFF against libtiff decoding the same strips into a
// buffer (the codec is the floor), and the whole batch run on the TIFF to a
// 100-megapixel output. Each measurement runs in a child process of its own;
// ours and libtiff's take turns, and the medians are compared.
//
//   mapotvar-bench-sheet [RUNS]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <png.h>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "bench/MeasuredChild.h"
#include "ScanSheet.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"

using namespace mapotvar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Strip height of the written TIFF. LibtiffAlone's buffer holds one strip: 128 rows of 4967 bytes,
// 635,776 bytes.
constexpr int RowsPerStrip = 128;
const std::size_t RowBytes = (SheetWidth + 7) / 8;
// The size of the 1-bit sheet with each row padded to whole 32-bit words: 1242 words, or 4968
// bytes, times 56173 rows is 279,067,464 bytes, about 266.1 MiB.
const double MaskMiB = double((SheetWidth + 31) / 32 * 4) * SheetHeight / 1048576.0;

// Rows are produced and written one at a time, top to bottom, so only one row of the
// 2.23-gigapixel sheet is ever in memory.
void WriteTiff(const std::string& name)
{
    TIFF* tiff = TIFFOpen(name.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, SheetWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, SheetHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // With min-is-white a set bit is black, which matches SheetRow's bits, so rows go in
    // unchanged.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    std::vector<std::uint8_t> row(RowBytes);
    for (int y = 0; y < SheetHeight; ++y) {
        SheetRow(y, row.data());
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
}

// The 62-byte header is the 14-byte file header, the 40-byte info header and a two-entry palette.
// Each row is padded to 4 bytes, so 4968 bytes against SheetRow's 4967.
void WriteBmp(const std::string& name)
{
    const std::size_t stride = (SheetWidth + 31) / 32 * 4;
    std::string header(62, '\0');
    const auto put32 = [&](std::size_t at, std::uint64_t v) {
        for (int k = 0; k < 4; ++k)
            header[at + k] = static_cast<char>(v >> (8 * k));
    };
    header[0] = 'B', header[1] = 'M';
    // Field offsets: file size at 2, pixel data offset at 10, info header size at 14, width at 18,
    // height at 22. A positive height makes the rows run bottom-up.
    put32(2, 62 + stride * SheetHeight), put32(10, 62), put32(14, 40), put32(18, SheetWidth), put32(22, SheetHeight);
    // One plane and one bit a pixel.
    header[26] = 1, header[28] = 1;
    // Image data size at 34 and two palette colours used at 46.
    put32(34, stride * SheetHeight), put32(46, 2);
    // Palette entry 0 at offset 54 becomes white. Entry 1 stays zero, black, so set bits are
    // black, as SheetRow writes them.
    header[54] = header[55] = header[56] = static_cast<char>(255); // index 0 white, 1 black
    TAtomicFile file(name);
    file.Write(header);
    std::vector<std::uint8_t> row(stride);
    // A positive height means bottom-up storage, so the sheet is written from its last row to its
    // first. The padding byte keeps the zero it was constructed with, because SheetRow writes only
    // within the width.
    for (int y = SheetHeight - 1; y >= 0; --y) {
        SheetRow(y, row.data());
        file.Write(row.data(), row.size());
    }
    file.Commit();
}

void WritePng(const std::string& name)
{
    FILE* file = std::fopen(name.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // The lowest deflate level keeps writing the large PNG fast.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, SheetWidth, SheetHeight, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // SheetRow's bits use 1 for black, so each row is flipped as it is written.
    png_set_invert_mono(png); // grey 0 is black
    std::vector<std::uint8_t> row(RowBytes);
    for (int y = 0; y < SheetHeight; ++y) {
        SheetRow(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

using mapotvar::bench::TFigure;

// Runs work in a child; its seconds, peak resident memory and processor time.
TFigure Measure(const std::function<void()>& work)
{
    // A failed run ends the whole benchmark with status 1, so no bad figure enters a median.
    const TFigure figure = mapotvar::bench::MeasureInChild(work);
    if (!figure.Succeeded) {
        std::printf("  (a measured run FAILED)\n");
        std::exit(1);
    }
    return figure;
}

// Seconds and processor time are taken as separate medians, the upper middle for even counts (size
// / 2). Peak memory is the largest of all runs. For example, seconds 1.5, 1.0 and 1.2 sort to 1.0,
// 1.2, 1.5 and give 1.2. Needs at least one figure.
TFigure Median(std::vector<TFigure> figures)
{
    std::sort(figures.begin(), figures.end(), [](const TFigure& a, const TFigure& b) { return a.Seconds < b.Seconds; });
    double peak = 0;
    std::vector<double> processor;
    for (const TFigure& f : figures)
        peak = std::max(peak, f.PeakMiB), processor.push_back(f.Processor);
    std::sort(processor.begin(), processor.end());
    return {figures[figures.size() / 2].Seconds, peak, processor[processor.size() / 2], true};
}

// The floor for decoding: every strip is decoded into one reused strip-sized buffer and no image
// is built. A failed strip ends the child at once with status 1.
void LibtiffAlone(const std::string& name)
{
    TIFF* tiff = TIFFOpen(name.c_str(), "r");
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tiff)));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tiff); ++s)
        if (TIFFReadEncodedStrip(tiff, s, strip.data(), -1) < 0)
            std::_Exit(1);
    TIFFClose(tiff);
}

// The size and format check turns a wrong load into a failed run instead of a fast one.
void LoadSheet(const std::string& name)
{
    const TPicture picture = LoadPicture(name);
    if (picture.Width != SheetWidth || picture.Height != SheetHeight || picture.Image.format() != QImage::Format_Mono)
        std::_Exit(1);
}

// The sheet at 1:1000, turned by 2 degrees as a scan lies, cut to 10000 x
// 10000 output pixels at 12 per metre (833 m square, most of the sheet).
void WriteProject(const fs::path& folder, const std::string& picture)
{
    // At 1:1000 a ground metre is a paper millimetre, 1200 / 25.4 ≈ 47.24 pixels. (X0, Y0) sits at
    // the sheet's centre. Picture x grows as X falls and picture y grows with Y, and both are
    // turned about the centre. For example, X = X0 − 100 and Y = Y0 give a = 4724, b = 0, and so
    // about (24587.1, 28251.4).
    const double perMetre = 1200 / 25.4, turn = 2 * M_PI / 180, X0 = 740000, Y0 = 1045000;
    const auto toPicture = [&](double X, double Y) {
        const double a = (X0 - X) * perMetre, b = (Y - Y0) * perMetre;
        return TRealPoint{SheetWidth / 2.0 + std::cos(turn) * a - std::sin(turn) * b, SheetHeight / 2.0 + std::sin(turn) * a + std::cos(turn) * b};
    };
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = (folder / "sheet.mvp").string();
    state.PictureFileName = picture;
    state.OutputFileName = (folder / "out.bmp").string();
    // Three grid points a few hundred metres from the centre, with picture positions taken exactly
    // from toPicture. All three lie inside the sheet, which spans about 841 m by 1189 m.
    state.JtskA = {X0 - 300, Y0 - 400}, state.JtskB = {X0 + 350, Y0 - 380}, state.JtskC = {X0 - 280, Y0 + 420};
    state.ImgA = toPicture(state.JtskA.X, state.JtskA.Y);
    state.ImgB = toPicture(state.JtskB.X, state.JtskB.Y);
    state.ImgC = toPicture(state.JtskC.X, state.JtskC.Y);
    // 10000 / 24 ≈ 416.7 m on each side of the centre: 833.3 m, which at 12 pixels a metre is
    // 10000 pixels.
    state.XOd = X0 - 10000.0 / 24, state.XDo = X0 + 10000.0 / 24;
    state.YOd = Y0 - 10000.0 / 24, state.YDo = Y0 + 10000.0 / 24;
    state.PixelsPerMetre = 12;
    WriteProjectFile(state);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    // The process id in the folder name keeps benchmarks running side by side apart.
    const fs::path folder = fs::temp_directory_path() / ("mapotvar-bench-sheet-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string tiff = (folder / "sheet.tif").string(), bmp = (folder / "sheet.bmp").string(), png = (folder / "sheet.png").string();
    std::printf("Sheet benchmark: A0 at 1200 dpi, %d x %d (%.2f Gpx), mask %.1f MiB; writing it ...\n", SheetWidth, SheetHeight,
                double(SheetWidth) * SheetHeight / 1e9, MaskMiB);
    WriteTiff(tiff);
    WriteBmp(bmp);
    WritePng(png);
    std::printf("  Group 4 TIFF %.1f MiB (%d rows a strip), BMP %.1f MiB, PNG %.1f MiB\n", fs::file_size(tiff) / 1048576.0, RowsPerStrip,
                fs::file_size(bmp) / 1048576.0, fs::file_size(png) / 1048576.0);

    // This run's figure is discarded, so no timed run pays for reading the file from disk.
    Measure([&] { LoadSheet(tiff); }); // the files in the page cache
    std::vector<TFigure> alone, ours;
    // Interleaving libtiff's runs with ours spreads any drift in machine load over both series.
    for (int k = 0; k < runs; ++k) {
        alone.push_back(Measure([&] { LibtiffAlone(tiff); }));
        ours.push_back(Measure([&] { LoadSheet(tiff); }));
    }
    const TFigure a = Median(alone), o = Median(ours);
    std::printf("  libtiff alone, strips into a buffer %7.3f s %8.1f MiB peak, processor %.3f s (medians of %d, alternating)\n", a.Seconds,
                a.PeakMiB, a.Processor, runs);
    std::printf("  TIFF into the mask                  %7.3f s %8.1f MiB peak, processor %.3f s\n", o.Seconds, o.PeakMiB, o.Processor);
    // Both ratios are of medians. The goals are only printed, not checked.
    std::printf("  ratio %.2f in time, %.2f in processor time (goal 1.2); memory goal %.1f MiB (the mask + 64)\n", o.Seconds / a.Seconds,
                o.Processor / a.Processor, MaskMiB + 64);
    // The BMP and PNG each get a warm-up run and are timed alone, with no libtiff counterpart.
    for (const auto& [label, sheet] : {std::pair{"BMP into the mask", bmp}, {"PNG into the mask", png}}) {
        const auto name = sheet; // clang 14 cannot capture a structured binding
        Measure([&] { LoadSheet(name); });
        std::vector<TFigure> figures;
        for (int k = 0; k < runs; ++k)
            figures.push_back(Measure([&] { LoadSheet(name); }));
        const TFigure f = Median(figures);
        std::printf("  %-35s %7.3f s %8.1f MiB peak\n", label, f.Seconds, f.PeakMiB);
    }

    // The project points at the TIFF, so the batch run decodes the same Group 4 file.
    WriteProject(folder, tiff);
    // The batch program is looked up beside this executable through Linux's /proc/self/exe.
    const std::string batch = (fs::read_symlink("/proc/self/exe").parent_path() / "mapotvar-batch").string();
    std::vector<TFigure> figures;
    for (int k = 0; k < runs; ++k)
        figures.push_back(Measure([&] {
            // Inside the measured child, stdout goes to /dev/null so the batch's output does not
            // mix with the report. execl then replaces the child, so the figure covers the batch
            // program itself.
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            execl(batch.c_str(), batch.c_str(), "-q", (folder / "sheet.mvp").c_str(), static_cast<char*>(nullptr));
            // Reached only when execl could not start the batch.
            std::_Exit(127);
        }));
    const TFigure f = Median(figures);
    std::printf("  batch run on the TIFF, 10000 x 10000 output (100 Mpx): %.3f s, %.1f MiB peak\n", f.Seconds, f.PeakMiB);
    // Removes the sheets, the project and the output together.
    fs::remove_all(folder);
}

// Loads a large 1-bit BMP and a large greyscale JPEG, each in a child process
// of its own, and reports the seconds taken and the child's peak memory next
// to the cost of merely reading the file.
//
//   mapotvar-bench-load [WIDTH HEIGHT]     (default 10000 x 10000: 100 megapixels)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "bench/MeasuredChild.h"
#include "LineDrawingBmp.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes the same line pattern as the BMP as greyscale at quality 90, with ink 0 and paper 250. It
// sends one scanline at a time, so only one row is ever held in memory.
void WriteGreyJpeg(const std::string& name, int width, int height)
{
    FILE* file = std::fopen(name.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
    // libjpeg advances next_scanline with each row written, which ends the loop once the last row
    // is done.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x)
            row[x] = mapotvar::IsInk(x, y) ? 0 : 250;
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Runs work in a child and prints its seconds and peak resident memory in MiB.
void Measure(const char* what, const std::function<void()>& work)
{
    // Prints the label, the seconds and the peak in MiB, and marks a child that did not succeed.
    const mapotvar::bench::TFigure figure = mapotvar::bench::MeasureInChild(work);
    std::printf("%-34s %8.3f s %9.1f MiB peak%s\n", what, figure.Seconds, figure.PeakMiB, figure.Succeeded ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv)
{
    // Width and height are read only when both are given; a single argument falls back to 10,000 x
    // 10,000.
    const int width = argc > 2 ? std::atoi(argv[1]) : 10000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 10000;
    // The folder is named after the process id so that runs at the same time do not share files.
    const fs::path folder = fs::temp_directory_path() / ("mapotvar-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string bmp = (folder / "sheet.bmp").string(), jpeg = (folder / "sheet.jpg").string();
    std::printf("Writing %d x %d test pictures in %s ...\n", width, height, folder.c_str());
    mapotvar::WriteLineDrawingBmp(bmp, width, height);
    WriteGreyJpeg(jpeg, width, height);
    std::printf("1-bit BMP %.1f MiB, greyscale JPEG %.1f MiB\n", fs::file_size(bmp) / 1048576.0,
                fs::file_size(jpeg) / 1048576.0);

    // Each file is measured twice: a bare read, then a full load. The difference between the two
    // is the cost of decoding.
    for (const std::string& name : {bmp, jpeg}) {
        const std::string label = fs::path(name).extension() == ".bmp" ? "BMP" : "JPEG";
        Measure(("read the " + label + " file only").c_str(), [&] { (void)mapotvar::ReadWholeFile(name); });
        Measure(("load the " + label + " picture").c_str(), [&] {
            const mapotvar::TPicture picture = mapotvar::LoadPicture(name);
            // A picture of the wrong width ends the child at once with status 1, running no
            // destructors or exit handlers.
            if (picture.Width != width)
                std::_Exit(1);
        });
    }
    // The test pictures are removed once both files have been measured.
    fs::remove_all(folder);
}

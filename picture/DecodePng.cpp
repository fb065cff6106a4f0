#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "picture/StreamDecoders.h"

namespace mapotvar {

namespace {

// libpng reports failures by a long jump: the jumps land in the two small
// functions below, whose frames hold nothing with a destructor, and the
// library's message is kept here to be thrown after they return.
struct TPngJob {
    TByteSource* Source = nullptr;
    std::uint64_t Position = 0;
    std::string Message;
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColourType = 0, Interlace = 0;
};

void PngError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<TPngJob*>(png_get_error_ptr(png));
    if (job->Message.empty())
        job->Message = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep target, size_t count)
{
    auto* job = static_cast<TPngJob*>(png_get_io_ptr(png));
    std::size_t got = 0;
    bool failed = false;
    try {
        got = job->Source->ReadAt(target, count, job->Position);
    } catch (const EPictureError& error) {
        job->Message = error.what();
        failed = true;
    }
    job->Position += got;
    if (failed || got < count)
        png_error(png, "soubor PNG je zkrácený");
}

bool ReadPngHeader(TPngJob& job)
{
    if (setjmp(png_jmpbuf(job.Png)))
        return false;
    png_set_read_fn(job.Png, &job, PngRead);
    // Sizes are judged by our own rules once the header is read; libpng's
    // default of a million a side would refuse a long strip that memory holds.
    png_set_user_limits(job.Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(job.Png, PngMaxChunkBytes);
    png_read_info(job.Png, job.Info);
    png_get_IHDR(job.Png, job.Info, &job.Width, &job.Height, &job.Depth, &job.ColourType, &job.Interlace, nullptr, nullptr);
    return true;
}

// The rows as they are (1-bit, packed as in the mask), or as Qt's A R G B words.
bool ReadPngRows(TPngJob& job, bool colours, png_bytep* rows, png_size_t rowBytes)
{
    if (setjmp(png_jmpbuf(job.Png)))
        return false;
    if (colours) {
        png_set_expand(job.Png); // palette, grey below 8 bits and transparency chunks to full samples
        png_set_scale_16(job.Png);
        png_set_gray_to_rgb(job.Png);
        png_set_bgr(job.Png);
        png_set_add_alpha(job.Png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(job.Png);
    png_read_update_info(job.Png, job.Info);
    if (png_get_rowbytes(job.Png, job.Info) != rowBytes)
        png_error(job.Png, "nečekaná délka řádku");
    png_read_image(job.Png, rows);
    png_read_end(job.Png, nullptr);
    return true;
}

struct TPngDestroy {
    TPngJob& Job;
    ~TPngDestroy() { png_destroy_read_struct(&Job.Png, &Job.Info, nullptr); }
};

[[noreturn]] void Fail(const TPngJob& job, const std::string& what)
{
    throw EPictureError(what + (job.Message.empty() ? "" : " (" + job.Message + ")"));
}

} // namespace

TPicture DecodePng(TByteSource& source, bool allowMask)
{
    TPngJob job;
    job.Source = &source;
    job.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning);
    if (job.Png != nullptr)
        job.Info = png_create_info_struct(job.Png);
    const TPngDestroy destroy{job};
    if (job.Png == nullptr || job.Info == nullptr)
        throw EPictureError("pro obrázek není dost paměti");
    if (!ReadPngHeader(job))
        Fail(job, "soubor není obrázek PNG nebo je poškozený");
    CheckMaskSize(job.Width, job.Height);
    const int width = static_cast<int>(job.Width), height = static_cast<int>(job.Height);

    const bool mono = job.Depth == 1 && (job.ColourType == PNG_COLOR_TYPE_GRAY || job.ColourType == PNG_COLOR_TYPE_PALETTE);
    if (mono && allowMask) {
        // Which index is pure opaque black: grey 0 unless the transparency
        // chunk names it; a palette entry of 0, 0, 0 with full alpha.
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        png_color_16p transparentGrey = nullptr;
        const bool transparency = png_get_tRNS(job.Png, job.Info, &alphas, &alphaCount, &transparentGrey) != 0;
        bool black[2] = {};
        if (job.ColourType == PNG_COLOR_TYPE_GRAY) {
            black[0] = !(transparency && transparentGrey != nullptr && transparentGrey->gray == 0);
        } else {
            png_colorp palette = nullptr;
            int colours = 0;
            png_get_PLTE(job.Png, job.Info, &palette, &colours);
            for (int k = 0; k < 2 && k < colours; ++k)
                black[k] = palette[k].red == 0 && palette[k].green == 0 && palette[k].blue == 0 &&
                           !(transparency && alphas != nullptr && k < alphaCount && alphas[k] != 255);
        }
        QImage mask = AllocateImage(width, height, QImage::Format_Mono);
        mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            rows[static_cast<std::size_t>(y)] = mask.scanLine(y);
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        if (!ReadPngRows(job, false, rows.data(), rowBytes))
            Fail(job, "obrazová data PNG jsou poškozená");
        for (int y = 0; y < height; ++y) {
            uchar* const row = mask.scanLine(y);
            if (black[0] && black[1])
                std::fill(row, row + rowBytes, uchar(0xFF));
            else if (black[0])
                std::transform(row, row + rowBytes, row, [](uchar byte) { return static_cast<uchar>(~byte); });
            else if (!black[1])
                std::fill(row, row + rowBytes, uchar(0));
        }
        return TPicture(std::move(mask));
    }

    QImage image = AllocateImage(width, height, QImage::Format_ARGB32);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = image.scanLine(y);
    if (!ReadPngRows(job, true, rows.data(), static_cast<png_size_t>(width) * 4))
        Fail(job, "obrazová data PNG jsou poškozená");
    return TPicture(std::move(image));
}

} // namespace mapotvar

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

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
    png_size_t FileRowBytes = 0; // a row as the file codes it, before any transformation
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
    png_set_chunk_cache_max(job.Png, PngMaxAncillaryChunks);
    // Every ancillary chunk but the transparency one is skipped unread,
    // whatever length it claims: libpng's text and palette-suggestion readers
    // take a chunk's claimed length at its word, beyond the limit above. We
    // read nothing of them (no gamma, profile or text changes a colour here).
    png_set_keep_unknown_chunks(job.Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(job.Png, job.Info);
    png_get_IHDR(job.Png, job.Info, &job.Width, &job.Height, &job.Depth, &job.ColourType, &job.Interlace, nullptr, nullptr);
    job.FileRowBytes = png_get_rowbytes(job.Png, job.Info);
    return true;
}

// The rows as they are (1-bit, packed as in the mask), or as Qt's A R G B
// words, a row at a time straight into the picture (stride bytes apart): no
// table of rows is built, and a file whose data end early fails at once.
// An interlaced picture is read pass by pass over the same rows.
bool ReadPngRows(TPngJob& job, bool colours, uchar* bits, std::size_t stride, png_size_t rowBytes)
{
    if (setjmp(png_jmpbuf(job.Png)))
        return false;
    if (colours) {
        png_set_expand(job.Png); // palette, grey below 8 bits and transparency chunks to full samples
        png_set_scale_16(job.Png); // v * 255 / 65535 rounded, the rule for every 16-bit sample
        png_set_gray_to_rgb(job.Png);
        png_set_bgr(job.Png);
        png_set_add_alpha(job.Png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(job.Png);
    png_read_update_info(job.Png, job.Info);
    if (png_get_rowbytes(job.Png, job.Info) != rowBytes)
        png_error(job.Png, "nečekaná délka řádku");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < job.Height; ++y)
            png_read_row(job.Png, bits + y * stride, nullptr);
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

// Throws unless so many bytes of rows as the file codes them (at its own bits
// a pixel, a filter byte each) can come from the file: deflate gives at most
// MaxPngFileExpansion bytes a byte.
void CheckCodedBytes(const TPngJob& job, std::uint64_t codedBytes, const std::string& what)
{
    const std::uint64_t fileBytes = job.Source->Size();
    if (codedBytes > static_cast<std::uint64_t>(SmallPictureBytes) && codedBytes / MaxPngFileExpansion > fileBytes)
        throw EPictureError(what + " " + std::to_string(job.Width) + " × " + std::to_string(job.Height) + " bodů nemůže vzniknout z " +
                            std::to_string(fileBytes) + " bajtů souboru PNG; soubor je poškozený");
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
    // libpng holds two rows as the file codes them (the row and the one before
    // it, for the filters), also for a picture held as the mask: a row the
    // file cannot hold is refused before they are taken.
    CheckCodedBytes(job, static_cast<std::uint64_t>(job.FileRowBytes) + 1, "řádek obrázku");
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
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        if (!ReadPngRows(job, false, mask.bits(), static_cast<std::size_t>(mask.bytesPerLine()), rowBytes))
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

    // Held in colour, the whole picture must come from the file's bytes.
    CheckPictureSize(width, height);
    CheckCodedBytes(job, (static_cast<std::uint64_t>(job.FileRowBytes) + 1) * job.Height, "obrázek");
    QImage image = AllocateImage(width, height, QImage::Format_ARGB32);
    if (!ReadPngRows(job, true, image.bits(), static_cast<std::size_t>(image.bytesPerLine()), static_cast<png_size_t>(width) * 4))
        Fail(job, "obrazová data PNG jsou poškozená");
    return TPicture(std::move(image));
}

} // namespace mapotvar

#include <algorithm>
#include <csetjmp>
#include <limits>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

// libjpeg reports errors by longjmp. Everything that the jump may cross is
// plain C data; the C++ side (allocation, exceptions) runs only between calls.
struct TJpegErrors {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    bool Truncated;
    bool TooManyScans;
};

struct TJpegState {
    jpeg_decompress_struct Info;
    TJpegErrors Errors;
    jpeg_progress_mgr Progress;
};

extern "C" void JpegErrorExit(j_common_ptr info)
{
    auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->Message);
    std::longjmp(errors->Jump, 1);
}

// Entropy-coded data that ends before the picture does (the file ends, or a
// marker comes) is an error at once: libjpeg would fill the rest of the
// picture grey, and a tiny file would so buy the work of a huge one.
extern "C" void JpegEmitMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
        errors->Truncated = true;
        (*info->err->format_message)(info, errors->Message);
        std::longjmp(errors->Jump, 1);
    }
}

// Called as the input is consumed; each scan of a progressive file costs a
// pass over the whole picture, so their number is bounded.
extern "C" void JpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > MaxJpegScans) {
        auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
        errors->TooManyScans = true;
        std::longjmp(errors->Jump, 1);
    }
}

bool JpegReadHeader(TJpegState* state, const unsigned char* data, unsigned long size)
{
    state->Info.err = jpeg_std_error(&state->Errors.Manager);
    state->Errors.Manager.error_exit = JpegErrorExit;
    state->Errors.Manager.emit_message = JpegEmitMessage;
    state->Errors.Message[0] = 0;
    state->Errors.Truncated = false;
    state->Errors.TooManyScans = false;
    if (setjmp(state->Errors.Jump))
        return false;
    jpeg_create_decompress(&state->Info);
    state->Progress = {};
    state->Progress.progress_monitor = JpegProgress;
    state->Info.progress = &state->Progress;
    jpeg_mem_src(&state->Info, data, size);
    jpeg_read_header(&state->Info, TRUE);
    switch (state->Info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        state->Info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        state->Info.out_color_space = JCS_CMYK;
        break;
    default:
        state->Info.out_color_space = JCS_RGB;
    }
    // The size is known now; nothing large has been allocated yet (a
    // progressive file takes its whole coefficient buffer at the start).
    jpeg_calc_output_dimensions(&state->Info);
    return true;
}

// Decodes every row into rows[y]; CMYK rows go through cmykRow first.
bool JpegDecodeRows(TJpegState* state, unsigned char* base, std::size_t stride, unsigned char* cmykRow)
{
    if (setjmp(state->Errors.Jump))
        return false;
    jpeg_decompress_struct* info = &state->Info;
    jpeg_start_decompress(info);
    const bool inverted = info->saw_Adobe_marker; // Adobe writes CMYK with 255 meaning no ink
    while (info->output_scanline < info->output_height) {
        unsigned char* target = base + stride * info->output_scanline;
        JSAMPROW row = cmykRow ? cmykRow : target;
        jpeg_read_scanlines(info, &row, 1);
        if (!cmykRow)
            continue;
        for (JDIMENSION x = 0; x < info->output_width; ++x) {
            unsigned c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
            if (!inverted)
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            // Full black ink (k = 0 here) gives 0 exactly: pure black stays pure black.
            target[3 * x] = static_cast<unsigned char>((c * k + 127) / 255);
            target[3 * x + 1] = static_cast<unsigned char>((m * k + 127) / 255);
            target[3 * x + 2] = static_cast<unsigned char>((y * k + 127) / 255);
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

std::string JpegFailure(const TJpegErrors& errors)
{
    if (errors.Truncated)
        return std::string("soubor JPEG je zkrácený, jeho data končí před koncem obrázku (") + errors.Message + ")";
    if (errors.TooManyScans)
        return "soubor JPEG má více než " + std::to_string(MaxJpegScans) + " průchodů (scan); tolik jich žádný kodér nezapisuje";
    return std::string("poškozený soubor JPEG: ") + errors.Message;
}

class TJpegDecoder {
public:
    TJpegDecoder() { State.Info.err = nullptr; }
    ~TJpegDecoder()
    {
        if (State.Info.err)
            jpeg_destroy_decompress(&State.Info);
    }
    TJpegState State{};
};

} // namespace

QImage DecodeJpeg(std::string_view bytes)
{
    if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        throw EPictureError("soubor nezačíná značkou JPEG");
    TJpegDecoder decoder;
    TJpegState* state = &decoder.State;
    if (!JpegReadHeader(state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        throw EPictureError(JpegFailure(state->Errors));
    const bool grey = state->Info.out_color_space == JCS_GRAYSCALE;
    CheckPlausibleSize(state->Info.output_width, state->Info.output_height, grey ? 8 : 24, bytes.size(),
                       state->Info.arith_code ? MaxJpegArithmeticExpansion : MaxJpegHuffmanExpansion);
    // libjpeg's own buffers (a progressive file keeps every coefficient) stay
    // within a few times what the picture itself needs.
    state->Info.mem->max_memory_to_use =
        static_cast<long>(std::min<std::int64_t>(std::int64_t(state->Info.output_width) * state->Info.output_height * 8 + (64 << 20),
                                                 std::numeric_limits<long>::max()));
    const bool cmyk = state->Info.out_color_space == JCS_CMYK;
    QImage image = AllocateImage(static_cast<int>(state->Info.output_width), static_cast<int>(state->Info.output_height),
                                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    std::vector<unsigned char> cmykRow(cmyk ? 4 * static_cast<std::size_t>(state->Info.output_width) : 0);
    if (!JpegDecodeRows(state, image.bits(), static_cast<std::size_t>(image.bytesPerLine()), cmyk ? cmykRow.data() : nullptr))
        throw EPictureError(JpegFailure(state->Errors));
    return image;
}

} // namespace mapotvar

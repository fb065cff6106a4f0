/*
 * Checks a picture file against memory from its size and first bytes, before it is read whole.
 * JudgeHeader first refuses a file larger than the available memory. It then hands the head, by
 * extension, to the BMP, GIF or JPEG reader. Each reader takes the width and height from its
 * format's header and passes them to the size checks. A head that is too short or does not match
 * its format is left for the decoder.
 */
#include <string>

#include "base/HugePageMemory.h"
#include "picture/StreamDecoders.h"

namespace mapotvar {

namespace {

unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }
std::uint32_t Little16(std::string_view bytes, std::size_t at) { return Byte(bytes, at) | Byte(bytes, at + 1) << 8; }
std::uint32_t Little32(std::string_view bytes, std::size_t at) { return Little16(bytes, at) | Little16(bytes, at + 2) << 16; }
std::uint32_t Big16(std::string_view bytes, std::size_t at) { return Byte(bytes, at) << 8 | Byte(bytes, at + 1); }

void JudgeBmp(std::string_view head)
{
    if (head.size() < 30 || head[0] != 'B' || head[1] != 'M')
        return;
    const std::uint32_t headerSize = Little32(head, 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    // A 12-byte header holds 16-bit sides with the bit count at 24. Longer ones hold signed 32-bit
    // sides, bits at 28 and, from 20 bytes on, compression at 30.
    if (headerSize == 12) {
        width = Little16(head, 18), height = Little16(head, 20), bits = Little16(head, 24);
    } else if (headerSize >= 16 && head.size() >= 34) {
        width = static_cast<std::int32_t>(Little32(head, 18));
        height = static_cast<std::int32_t>(Little32(head, 22));
        bits = Little16(head, 28);
        if (headerSize >= 20)
            compression = Little32(head, 30);
    } else {
        return;
    }
    // A negative height marks top-down rows, so only its size counts.
    height = height < 0 ? -height : height;
    if (width <= 0 || height == 0)
        return;
    if (bits == 1 && compression == 0) {
        // Held as the mask alone: as much as memory allows.
        CheckMaskSize(width, height);
        // Rows are padded to 32 bits: width 100 gives (131/32)*4 = 16 bytes a row, so 1000 rows
        // need 16000 bytes.
        CheckMemoryFor(width, height, static_cast<std::uint64_t>((width + 31) / 32 * 4) * static_cast<std::uint64_t>(height));
    } else {
        CheckPictureSize(width, height);
    }
}

void JudgeGif(std::string_view head)
{
    if (head.size() >= 10 && head.substr(0, 3) == "GIF")
        CheckPictureSize(Little16(head, 6), Little16(head, 8));
}

// The first frame header (SOFn) found walking the segments within the head.
void JudgeJpeg(std::string_view head)
{
    if (head.size() < 4 || Byte(head, 0) != 0xFF || Byte(head, 1) != 0xD8)
        return;
    for (std::size_t at = 2; at + 4 <= head.size();) {
        if (Byte(head, at) != 0xFF)
            return;
        const unsigned marker = Byte(head, at + 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Markers C4, C8 and CC lie in the frame range but are not frame headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 <= head.size() && Big16(head, at + 5) != 0) // a height of 0 is given later (DNL): left to the decoder
                CheckPictureSize(Big16(head, at + 7), Big16(head, at + 5));
            return;
        }
        // The length counts its own two bytes but not the marker, hence 2 + length; running past
        // the head ends the walk unjudged.
        at += 2 + Big16(head, at + 2);
    }
}

} // namespace

void JudgeHeader(std::string_view extension, std::string_view head, std::uint64_t fileSize)
{
    // Every whole-file decoder holds the file's bytes while it decodes.
    const std::uint64_t available = AvailableMemory();
    if (fileSize > available)
        throw EPictureError("soubor má " + std::to_string((fileSize + 999999) / 1000000) + " MB, více než je k dispozici paměti (" +
                            std::to_string(available / 1000000) + " MB)");
    if (extension == "bmp")
        JudgeBmp(head);
    else if (extension == "gif")
        JudgeGif(head);
    else if (extension == "jpg" || extension == "jpeg")
        JudgeJpeg(head);
}

} // namespace mapotvar

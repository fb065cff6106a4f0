/*
 * Checks picture sizes and memory, and allocates the pixel memory of large QImages. A thread-local
 * flag, set and restored by TMaskHeldSizes, switches CheckPictureSize from the pixel-count limit
 * to the mask limits. AllocateImage checks size, row width and available memory, then gives Qt a
 * buffer from AllocateLarge together with a cleanup function that frees it when the image data is
 * released.
 */
#include "picture/MaskHeldSizes.h"

#include <QImage>
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "base/HugePageMemory.h"
#include "picture/DecodeLimits.h"
#include "picture/PictureDecoders.h"
#include "picture/StreamDecoders.h"

namespace mapotvar {

namespace {

// Set while the loader reads the header of a 1-bit picture that goes straight
// into the mask: such a picture may be as large as memory allows.
thread_local bool MaskHeldSizes = false;

std::string SizeText(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " × " + std::to_string(height) + " bodů";
}

// Rounds up to whole decimal megabytes: 1 byte gives 1 MB, 1,000,001 bytes give 2 MB.
std::string Megabytes(std::uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

} // namespace

// Before keeps the earlier value so that nested guards unwind correctly: an inner guard restores
// true, the outer one false.
TMaskHeldSizes::TMaskHeldSizes() : Before(MaskHeldSizes) { MaskHeldSizes = true; }

TMaskHeldSizes::~TMaskHeldSizes() { MaskHeldSizes = Before; }

// No pixel-count limit here, only positive sides, width up to MaxMaskWidth and height up to
// INT_MAX.
void CheckMaskSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        throw EPictureError("neplatné rozměry obrázku " + std::to_string(width) + " × " + std::to_string(height));
    // Qt's own bound on a row of bits, and picture positions are 32-bit.
    if (width > MaxMaskWidth || height > INT_MAX)
        throw EPictureError("obrázek " + SizeText(width, height) + " je příliš velký (nejvýše " + std::to_string(MaxMaskWidth) +
                            " bodů na šířku a " + std::to_string(INT_MAX) + " na výšku)");
}

void CheckPictureSize(std::int64_t width, std::int64_t height)
{
    if (MaskHeldSizes) {
        CheckMaskSize(width, height);
        return;
    }
    if (width <= 0 || height <= 0)
        throw EPictureError("neplatné rozměry obrázku " + std::to_string(width) + " × " + std::to_string(height));
    // Each side is checked alone first, so the product is only formed from sides within the limit.
    if (width > MaxPicturePixels || height > MaxPicturePixels || width * height > MaxPicturePixels)
        throw EPictureError("obrázek " + std::to_string(width) + " × " + std::to_string(height) +
                            " bodů je příliš velký (nejvýše " + std::to_string(MaxPicturePixels) + " bodů)");
}

// bytes is compared with what AvailableMemory reports at the time of the call.
void CheckMemoryFor(std::int64_t width, std::int64_t height, std::uint64_t bytes)
{
    const std::uint64_t available = AvailableMemory();
    if (bytes > available)
        throw EPictureError("obrázek " + SizeText(width, height) + " potřebuje " + Megabytes(bytes) +
                            " paměti, k dispozici je jen " + Megabytes(available));
}

namespace {

struct TLargeImageBuffer {
    void* Memory;
    std::size_t Bytes;
};

// Frees both the large block and the TLargeImageBuffer record that Qt was handed as cleanup info.
void FreeImageBuffer(void* info)
{
    auto* buffer = static_cast<TLargeImageBuffer*>(info);
    FreeLarge(buffer->Memory, buffer->Bytes);
    delete buffer;
}

} // namespace

QImage AllocateImage(int width, int height, QImage::Format format)
{
    // Mono images always follow the mask rules; other formats follow CheckPictureSize, which
    // honours the thread's flag.
    if (format == QImage::Format_Mono)
        CheckMaskSize(width, height);
    else
        CheckPictureSize(width, height);
    // Bits per pixel for the format, taken from a 1 by 1 image.
    const int depth = QImage(1, 1, format).depth();
    // Qt holds no image whose row has more than INT_MAX bits.
    if (width > (INT_MAX - 31) / depth)
        throw EPictureError("obrázek " + SizeText(width, height) + " je příliš široký (při " + std::to_string(depth) +
                            " bitech na bod nejvýše " + std::to_string((INT_MAX - 31) / depth) + " bodů na řádek)");
    // Rows are padded to 32 bits: a Mono width of 13 gives (13 + 31) / 32 × 4 = 4 bytes.
    const std::size_t bytesPerLine = (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(height);
    CheckMemoryFor(width, height, bytes);
    QImage image;
    TLargeImageBuffer* buffer = nullptr;
    try {
        // Either allocation may throw bad_alloc. When it does, the image stays null and the code
        // below reports out of memory.
        buffer = new TLargeImageBuffer{AllocateLarge(bytes), bytes};
        image = QImage(static_cast<uchar*>(buffer->Memory), width, height, static_cast<qsizetype>(bytesPerLine), format,
                       FreeImageBuffer, buffer);
    } catch (const std::bad_alloc&) {
    }
    if (image.isNull()) {
        if (buffer != nullptr)
            FreeImageBuffer(buffer); // Qt takes the buffer only with a valid image
        throw EPictureError("pro obrázek " + SizeText(width, height) + " není dost paměti");
    }
    return image;
}

} // namespace mapotvar

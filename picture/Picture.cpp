#include "picture/Picture.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <tuple>
#include <utility>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "base/AtomicFile.h"
#include "base/HugePageMemory.h"
#include "picture/ByteSource.h"
#include "picture/PictureDecoders.h"
#include "picture/StreamDecoders.h"

namespace mapotvar {

namespace {

// Set while the loader reads the header of a 1-bit picture that goes straight
// into the mask: such a picture may be as large as memory allows.
thread_local bool MaskHeldSizes = false;

struct TMaskHeldSizes {
    bool Before = MaskHeldSizes;
    TMaskHeldSizes() { MaskHeldSizes = true; }
    ~TMaskHeldSizes() { MaskHeldSizes = Before; }
};

std::string SizeText(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " × " + std::to_string(height) + " bodů";
}

std::string Megabytes(std::uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

} // namespace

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
    if (width > MaxPicturePixels || height > MaxPicturePixels || width * height > MaxPicturePixels)
        throw EPictureError("obrázek " + std::to_string(width) + " × " + std::to_string(height) +
                            " bodů je příliš velký (nejvýše " + std::to_string(MaxPicturePixels) + " bodů)");
}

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

void FreeImageBuffer(void* info)
{
    auto* buffer = static_cast<TLargeImageBuffer*>(info);
    FreeLarge(buffer->Memory, buffer->Bytes);
    delete buffer;
}

} // namespace

QImage AllocateImage(int width, int height, QImage::Format format)
{
    if (format == QImage::Format_Mono)
        CheckMaskSize(width, height);
    else
        CheckPictureSize(width, height);
    const int depth = QImage(1, 1, format).depth();
    // Qt holds no image whose row has more than INT_MAX bits.
    if (width > (INT_MAX - 31) / depth)
        throw EPictureError("obrázek " + SizeText(width, height) + " je příliš široký (při " + std::to_string(depth) +
                            " bitech na bod nejvýše " + std::to_string((INT_MAX - 31) / depth) + " bodů na řádek)");
    const std::size_t bytesPerLine = (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(height);
    CheckMemoryFor(width, height, bytes);
    QImage image;
    TLargeImageBuffer* buffer = nullptr;
    try {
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

namespace {

bool IsPureBlack(QRgb colour) { return (colour & 0xFFFFFFFFu) == 0xFF000000u; }

using TMaskRow = uchar*;

// Indexed pictures: a table of which indexes are black, then one lookup per pixel.
void MaskFromIndexed(const QImage& image, QImage& mask)
{
    const QList<QRgb> table = image.colorTable();
    bool black[256] = {};
    for (qsizetype k = 0; k < table.size() && k < 256; ++k)
        black[k] = IsPureBlack(table[k]);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* source = image.constScanLine(y);
        TMaskRow target = mask.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (black[source[x]])
                target[x >> 3] |= 0x80 >> (x & 7);
    }
}

void MaskFromColours(const QImage& image, QImage& mask)
{
    for (int y = 0; y < image.height(); ++y) {
        TMaskRow target = mask.scanLine(y);
        const uchar* line = image.constScanLine(y);
        switch (image.format()) {
        case QImage::Format_Grayscale8:
            for (int x = 0; x < image.width(); ++x)
                if (line[x] == 0)
                    target[x >> 3] |= 0x80 >> (x & 7);
            break;
        case QImage::Format_RGB888:
            for (int x = 0; x < image.width(); ++x)
                if ((line[3 * x] | line[3 * x + 1] | line[3 * x + 2]) == 0)
                    target[x >> 3] |= 0x80 >> (x & 7);
            break;
        default: { // RGB32 and ARGB32
            const QRgb* pixels = reinterpret_cast<const QRgb*>(line);
            const bool opaque = image.format() == QImage::Format_RGB32;
            for (int x = 0; x < image.width(); ++x)
                if (IsPureBlack(opaque ? (pixels[x] | 0xFF000000u) : pixels[x]))
                    target[x >> 3] |= 0x80 >> (x & 7);
        }
        }
    }
}

// A 1-bit picture becomes its own mask: bits flipped in place where index 0
// is the black one, padding bits cleared.
void MonoToMask(QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    const bool black0 = !table.isEmpty() && IsPureBlack(table[0]);
    const bool black1 = table.size() > 1 && IsPureBlack(table[1]);
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width()) + 7) / 8;
    const std::size_t lineBytes = static_cast<std::size_t>(image.bytesPerLine());
    const int tail = image.width() % 8;
    const uchar lastMask = tail == 0 ? 0xFF : static_cast<uchar>(0xFF00 >> tail);
    uchar* const bits = image.bits();
    for (int y = 0; y < image.height(); ++y) {
        uchar* const row = bits + static_cast<std::size_t>(y) * lineBytes;
        if (black0 && black1)
            std::fill(row, row + rowBytes, uchar(0xFF));
        else if (black0)
            std::transform(row, row + rowBytes, row, [](uchar byte) { return static_cast<uchar>(~byte); });
        else if (!black1)
            std::fill(row, row + rowBytes, uchar(0));
        row[rowBytes - 1] &= lastMask;
        std::fill(row + rowBytes, row + lineBytes, 0);
    }
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
}

QImage::Format NativeFormat(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return format;
    case QImage::Format_MonoLSB:
        return QImage::Format_Mono;
    default:
        return QImage::Format_ARGB32;
    }
}

} // namespace

TPicture::TPicture(QImage decoded)
{
    if (decoded.isNull())
        throw EPictureError("obrázek je prázdný");
    const QImage::Format format = NativeFormat(decoded.format());
    if (format != decoded.format()) {
        decoded = decoded.convertToFormat(format);
        if (decoded.isNull())
            throw EPictureError("pro obrázek není dost paměti");
    }
    Width = decoded.width();
    Height = decoded.height();

    const QList<QRgb> table = decoded.colorTable();
    const QRgb white = qRgb(255, 255, 255);
    const bool blackAndWhite = format == QImage::Format_Mono && table.size() == 2 &&
                               ((IsPureBlack(table[0]) && table[1] == white) || (IsPureBlack(table[1]) && table[0] == white));
    if (blackAndWhite) {
        // A black-and-white scan is its own mask; the preview draws the same image.
        MonoToMask(decoded);
        BlackMask = decoded;
        Image = std::move(decoded);
    } else if (format == QImage::Format_Mono) {
        // Coloured two-entry palette: the preview keeps its colours, the mask is a flipped copy.
        BlackMask = decoded.copy();
        if (BlackMask.isNull())
            throw EPictureError("pro obrázek není dost paměti");
        MonoToMask(BlackMask);
        Image = std::move(decoded);
    } else {
        BlackMask = AllocateImage(Width, Height, QImage::Format_Mono);
        BlackMask.setColorTable({white, qRgb(0, 0, 0)});
        std::memset(BlackMask.bits(), 0, static_cast<std::size_t>(BlackMask.sizeInBytes())); // padding too
        if (format == QImage::Format_Indexed8)
            MaskFromIndexed(decoded, BlackMask);
        else
            MaskFromColours(decoded, BlackMask);
        Image = std::move(decoded);
    }
    PointAtMask();
}

void TPicture::PointAtMask()
{
    MaskBits = BlackMask.isNull() ? nullptr : BlackMask.constBits();
    MaskStride = BlackMask.isNull() ? 0 : static_cast<std::size_t>(BlackMask.bytesPerLine());
}

TPicture::TPicture(const TPicture& other)
    : Width(other.Width), Height(other.Height), Image(other.Image), BlackMask(other.BlackMask)
{
    PointAtMask();
}

TPicture::TPicture(TPicture&& other) noexcept
    : Width(std::exchange(other.Width, 0)), Height(std::exchange(other.Height, 0)), Image(std::move(other.Image)),
      BlackMask(std::move(other.BlackMask))
{
    PointAtMask();
    other.PointAtMask();
}

TPicture& TPicture::operator=(const TPicture& other)
{
    if (this != &other) {
        Width = other.Width, Height = other.Height;
        Image = other.Image, BlackMask = other.BlackMask;
        PointAtMask();
    }
    return *this;
}

TPicture& TPicture::operator=(TPicture&& other) noexcept
{
    if (this != &other) {
        Width = std::exchange(other.Width, 0), Height = std::exchange(other.Height, 0);
        Image = std::move(other.Image), BlackMask = std::move(other.BlackMask);
        PointAtMask();
        other.PointAtMask();
    }
    return *this;
}

QRgb TPicture::PixelColour(std::int64_t column, std::int64_t row) const
{
    if (column < 0 || row < 0 || column >= Width || row >= Height)
        return qRgb(255, 255, 255);
    const QRgb colour = Image.pixel(static_cast<int>(column), static_cast<int>(row));
    // Transparent pixels show the white page under them.
    return qAlpha(colour) == 255 ? colour : qRgb(255, 255, 255);
}

std::int64_t TPicture::BlackCount() const
{
    std::int64_t count = 0;
    const std::size_t size = MaskStride * static_cast<std::size_t>(Height);
    for (std::size_t k = 0; k < size; ++k)
        count += std::popcount(MaskBits[k]);
    return count;
}

std::string PictureExtension(const std::string& fileName)
{
    const std::string name = std::filesystem::path(fileName).filename().string();
    const auto point = name.rfind('.');
    if (point == std::string::npos)
        return {};
    std::string extension = name.substr(point + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

namespace {

// A plain 1-bit BMP, the usual scan of a line drawing, with its rows read
// from the file straight into the picture: no copy of the whole file is held,
// whose fresh memory costs as much again as the reading. nullopt for any
// other file, or where the reading fails: the whole file is then read and
// decoded as usual, which also says what is wrong.
std::optional<QImage> ReadPlainMonoBmp(const std::string& fileName)
{
    const int descriptor = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO is refused below, not waited on
    if (descriptor < 0)
        return std::nullopt;
    struct TClose {
        int Descriptor;
        ~TClose() { close(Descriptor); }
    } closing{descriptor};
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 1 << 16)), '\0');
    if (pread(descriptor, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return std::nullopt;
    const std::optional<TPlainMonoBmp> layout = [&] {
        const TMaskHeldSizes maskHeld;
        return PlainMonoBmpLayout(head, fileSize);
    }();
    if (!layout)
        return std::nullopt;
    QImage image = AllocateImage(layout->Width, layout->Height, QImage::Format_Mono);
    image.setColorTable(layout->Colours);
    // The stored rows in order, each into its picture row (from the bottom
    // unless top-down), their padding into a scrap: many rows a call.
    std::vector<char> padding(layout->Stride - layout->RowBytes + 1);
    std::uint64_t at = layout->PixelOffset;
    constexpr int RowsAtOnce = 256; // two pieces a row, within IOV_MAX
    std::vector<iovec> pieces;
    for (int stored = 0; stored < layout->Height;) {
        pieces.clear();
        std::size_t bytes = 0;
        for (int k = 0; k < RowsAtOnce && stored < layout->Height; ++k, ++stored) {
            const int y = layout->TopDown ? stored : layout->Height - 1 - stored;
            pieces.push_back({image.scanLine(y), layout->RowBytes});
            bytes += layout->RowBytes;
            if (stored + 1 < layout->Height && layout->Stride > layout->RowBytes) { // the last row's padding may be missing
                pieces.push_back({padding.data(), layout->Stride - layout->RowBytes});
                bytes += layout->Stride - layout->RowBytes;
            }
        }
        ssize_t got;
        do
            got = preadv(descriptor, pieces.data(), static_cast<int>(pieces.size()), static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(bytes))
            return std::nullopt; // cut short meanwhile, or unreadable
        at += bytes;
    }
    return image;
}

TPicture TiffFile(TByteSource& source) { return DecodeTiff(source); }
TPicture PngFile(TByteSource& source) { return DecodePng(source); }

} // namespace

TPicture LoadPicture(const std::string& fileName)
{
    using TDecoder = QImage (*)(std::string_view);
    using TStreamDecoder = TPicture (*)(TByteSource&);
    static const std::tuple<const char*, TDecoder, TStreamDecoder> decoders[] = {
        {"bmp", DecodeBmp, nullptr},  {"ico", DecodeIco, nullptr},   {"wmf", DecodeWmf, nullptr},
        {"emf", DecodeEmf, nullptr},  {"jpg", DecodeJpeg, nullptr},  {"jpeg", DecodeJpeg, nullptr},
        {"gif", DecodeGif, nullptr},  {"tif", nullptr, TiffFile},    {"tiff", nullptr, TiffFile},
        {"png", nullptr, PngFile},
    };
    const std::string extension = PictureExtension(fileName);
    const auto found = std::find_if(std::begin(decoders), std::end(decoders),
                                    [&](const auto& entry) { return extension == std::get<0>(entry); });
    if (found == std::end(decoders))
        throw EPictureError("Obrázek " + fileName + " nelze načíst: neznámý typ souboru \"" + extension +
                            "\" (známé: bmp, ico, wmf, emf, jpg, jpeg, gif, tif, tiff, png)");
    try {
        // Read, not mapped: a file that another program cuts short while we
        // decode it must give an error message, not a bus error.
        if (const TStreamDecoder streamed = std::get<2>(*found)) {
            TFileSource source(fileName);
            return streamed(source);
        }
        if (extension == "bmp")
            if (std::optional<QImage> image = ReadPlainMonoBmp(fileName))
                return TPicture(std::move(*image));
        {
            TFileSource source(fileName);
            std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), 1 << 16)), '\0');
            head.resize(source.ReadAt(head.data(), head.size(), 0));
            JudgeHeader(extension, head, source.Size());
        }
        const TLargeBytes bytes = ReadLargeFile(fileName);
        if (bytes.empty())
            throw EPictureError("soubor je prázdný");
        return TPicture(std::get<1>(*found)(std::string_view(bytes.data(), bytes.size())));
    } catch (const EPictureError& error) {
        throw EPictureError("Obrázek " + fileName + " nelze načíst: " + error.what());
    } catch (const EFileError& error) {
        throw EPictureError(error.what());
    }
}

} // namespace mapotvar

#include <QBuffer>
#include <QImageReader>
#include <QtGlobal>
#include <cstdio>
#include <string>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }
std::uint32_t U16(std::string_view b, std::size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }
std::uint32_t U32(std::string_view b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }
std::uint32_t BigU32(std::string_view b, std::size_t at)
{
    return Byte(b, at) << 24 | Byte(b, at + 1) << 16 | Byte(b, at + 2) << 8 | Byte(b, at + 3);
}

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

struct TIconEntry {
    std::int64_t Width = 0, Height = 0;
    int BitCount = 0;
    std::string_view Data;
};

bool IsPng(std::string_view data) { return data.size() >= 8 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

// The bytes a PNG entry's rows take before deflate (a filter byte a row),
// over the seven passes of an interlaced one.
std::uint64_t PngRawBytes(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel, bool interlaced)
{
    const auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
    if (!interlaced)
        return rows(width, height);
    static constexpr unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr unsigned y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
        total += rows((width + dx[pass] - 1 - x0[pass]) / dx[pass], (height + dy[pass] - 1 - y0[pass]) / dy[pass]);
    return total;
}

// Judges a PNG entry by the bytes it holds before anything is decoded: its
// chunks lie within the entry, and its image data can give its rows (deflate
// gives at most DeflateCeiling bytes a byte) and its picture.
void CheckPngEntry(std::string_view data)
{
    if (data.size() < 33 || BigU32(data, 8) != 13 || data.substr(12, 4) != "IHDR")
        Fail("obrázek PNG v ikoně nemá platnou hlavičku");
    const std::uint32_t width = BigU32(data, 16), height = BigU32(data, 20);
    const unsigned depth = Byte(data, 24), colourType = Byte(data, 25);
    const bool interlaced = Byte(data, 28) != 0;
    static constexpr unsigned channels[] = {1, 0, 3, 1, 2, 0, 4};
    if (colourType > 6 || channels[colourType] == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        Fail("obrázek PNG v ikoně má neznámý druh barev");
    CheckPictureSize(width, height);
    std::uint64_t imageData = 0;
    for (std::size_t at = 8;;) {
        if (at == data.size())
            break; // no end chunk: the decoder says whether the data suffice
        if (data.size() - at < 12 || BigU32(data, at) > data.size() - at - 12)
            Fail("obrázek PNG v ikoně je zkrácený");
        const std::uint32_t length = BigU32(data, at);
        const std::string_view type = data.substr(at + 4, 4);
        if (type == "IDAT")
            imageData += length;
        if (type == "IEND")
            break;
        at += 12 + std::size_t(length);
    }
    const unsigned bits = depth * channels[colourType];
    if (PngRawBytes(width, height, bits, interlaced) > imageData * DeflateCeiling)
        Fail("obrazová data PNG v ikoně jsou zkrácená: " + std::to_string(imageData) + " bajtů nestačí na obrázek " +
             std::to_string(width) + " × " + std::to_string(height) + " bodů");
    // Grey and palette pictures are held a byte a pixel (two at 16 bits), colour ones four (eight).
    const bool oneChannel = colourType == 0 || colourType == 3;
    CheckPlausibleSize(width, height, (oneChannel ? 8 : 32) * (depth == 16 ? 2 : 1), imageData, MaxPngExpansion);
}

// libpng's own warnings and errors reach Qt's message log; the reader's
// verdict carries what the user needs, so they stay off the terminal.
class TQuietPngMessages {
public:
    TQuietPngMessages() { Previous = qInstallMessageHandler(Filter); }
    ~TQuietPngMessages() { qInstallMessageHandler(Previous); }
    TQuietPngMessages(const TQuietPngMessages&) = delete;
    TQuietPngMessages& operator=(const TQuietPngMessages&) = delete;

private:
    static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.startsWith(QStringLiteral("libpng")))
            return;
        if (Previous)
            Previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    static inline QtMessageHandler Previous = nullptr;
};

QImage DecodePngEntry(std::string_view data)
{
    CheckPngEntry(data);
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(0); // the size was checked above
    QImage image;
    {
        const TQuietPngMessages quiet;
        image = reader.read();
    }
    if (image.isNull())
        Fail("obrázek PNG v ikoně je poškozený: " + reader.errorString().toStdString());
    return image;
}

} // namespace

QImage DecodeIco(std::string_view bytes)
{
    if (bytes.size() < 6)
        Fail("soubor je příliš krátký pro ikonu");
    if (U16(bytes, 0) != 0 || (U16(bytes, 2) != 1 && U16(bytes, 2) != 2))
        Fail("soubor není ikona ICO");
    if (U16(bytes, 2) == 2)
        Fail("soubor je kurzor, ne ikona");
    const std::size_t count = U16(bytes, 4);
    if (count == 0)
        Fail("ikona neobsahuje žádný obrázek");
    if (bytes.size() < 6 + 16 * count)
        Fail("adresář ikony je zkrácený");

    // The largest image, then the deepest: the one that shows most of the drawing.
    TIconEntry best;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 6 + 16 * k;
        TIconEntry entry;
        entry.Width = Byte(bytes, at) == 0 ? 256 : Byte(bytes, at);
        entry.Height = Byte(bytes, at + 1) == 0 ? 256 : Byte(bytes, at + 1);
        entry.BitCount = static_cast<int>(U16(bytes, at + 6));
        const std::uint64_t size = U32(bytes, at + 8), offset = U32(bytes, at + 12);
        if (offset + size > bytes.size() || size == 0)
            Fail("obrázek č. " + std::to_string(k + 1) + " ikony leží mimo soubor");
        entry.Data = bytes.substr(offset, size);
        if (!IsPng(entry.Data) && entry.Data.size() >= 16)
            entry.BitCount = static_cast<int>(U16(entry.Data, 14));
        const bool larger = entry.Width * entry.Height > best.Width * best.Height;
        const bool deeper = entry.Width * entry.Height == best.Width * best.Height && entry.BitCount > best.BitCount;
        if (best.Data.empty() || larger || deeper)
            best = entry;
    }
    if (IsPng(best.Data))
        return DecodePngEntry(best.Data);
    TDibOptions options;
    options.Icon = true;
    return DecodeDib(best.Data, options);
}

} // namespace mapotvar

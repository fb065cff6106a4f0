/*
 * Decodes the PNG picture held in an icon entry with Qt, after checking it from its own bytes.
 * CheckPngEntry reads the header, walks the chunks checking their bounds and CRCs, and joins the
 * image data. TPngRows then counts the bytes the rows need, qUncompress inflates the data, and
 * each row's filter byte is checked. Only after that does Qt's reader decode the entry, while
 * TQuietPngMessages keeps libpng and qUncompress messages off the terminal.
 */
#include "picture/IconPngEntry.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QtGlobal>
#include <array>
#include <bit>
#include <cstdio>
#include <string>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }
std::uint32_t BigU32(std::string_view b, std::size_t at)
{
    return Byte(b, at) << 24 | Byte(b, at + 1) << 16 | Byte(b, at + 2) << 8 | Byte(b, at + 3);
}

// The table is built once, on the first call.
std::uint32_t Crc32(std::string_view bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> result{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            result[n] = c;
        }
        return result;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// libpng's own limit on a side (PNG_USER_WIDTH_MAX); it refuses more on the terminal.
constexpr std::uint32_t LibpngMaxSide = 1000000;

struct TPngRows {
    std::uint64_t Width, Height;
    unsigned Bits; // a pixel
    bool Interlaced;

    // Calls row(bytes with the filter byte) for every stored row, pass by pass.
    template <typename TRow> void ForEachRow(TRow row) const
    {
        static constexpr unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
        static constexpr unsigned y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int pass = 0; pass < (Interlaced ? 7 : 1); ++pass) {
            // An interlaced picture is stored in seven passes, and columns in a pass are rounded
            // up. Width 10 in the second pass (start 4, step 8) gives (10+8-1-4)/8 = 1 column. A
            // pass with no columns stores no rows.
            const std::uint64_t w = Interlaced ? (Width + dx[pass] - 1 - x0[pass]) / dx[pass] : Width;
            const std::uint64_t h = Interlaced ? (Height + dy[pass] - 1 - y0[pass]) / dy[pass] : Height;
            if (w == 0)
                continue;
            for (std::uint64_t y = 0; y < h; ++y)
                if (!row(1 + (w * Bits + 7) / 8))
                    return;
        }
    }
    std::uint64_t Bytes() const
    {
        std::uint64_t total = 0;
        ForEachRow([&](std::uint64_t bytes) { return total += bytes, true; });
        return total;
    }
};

// Qt's reader and qUncompress report through Qt's message log: off the terminal.
class TQuietPngMessages {
public:
    // Restores the handler it replaced when destroyed. Previous is static, so Filter can reach it
    // without an object.
    TQuietPngMessages() { Previous = qInstallMessageHandler(Filter); }
    ~TQuietPngMessages() { qInstallMessageHandler(Previous); }
    TQuietPngMessages(const TQuietPngMessages&) = delete;
    TQuietPngMessages& operator=(const TQuietPngMessages&) = delete;

private:
    static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Other messages go on to the earlier handler, or to stderr when there was none.
        if (message.startsWith(QStringLiteral("libpng")) || message.startsWith(QStringLiteral("qUncompress")))
            return;
        if (Previous)
            Previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    static inline QtMessageHandler Previous = nullptr;
};

void CheckPngEntry(std::string_view data)
{
    // 33 bytes hold the 8-byte signature plus a whole IHDR chunk: length, type, 13 data bytes and
    // CRC. The signature itself is not compared.
    if (data.size() < 33 || BigU32(data, 8) != 13 || data.substr(12, 4) != "IHDR")
        Fail("obrázek PNG v ikoně nemá platnou hlavičku");
    const std::uint32_t width = BigU32(data, 16), height = BigU32(data, 20);
    const unsigned depth = Byte(data, 24), colourType = Byte(data, 25);
    // The depths each colour type allows: grey, -, RGB, palette, grey and alpha, -, RGBA.
    static constexpr unsigned depths[] = {0x1F, 0, 0x18, 0x0F, 0x18, 0, 0x18}; // bit k: depth 2^k
    static constexpr unsigned channels[] = {1, 0, 3, 1, 2, 0, 4};
    const bool depthKnown = depth != 0 && (depth & (depth - 1)) == 0 && depth <= 16;
    // For depth 8, countr_zero gives 3, and bit 3 of 0x18 is set, so RGB accepts it; depth 4 (bit
    // 2) is refused. Bytes 26 to 28 are the compression, filter and interlace methods.
    if (colourType > 6 || !depthKnown || !(depths[colourType] >> std::countr_zero(depth) & 1) || Byte(data, 26) != 0 ||
        Byte(data, 27) != 0 || Byte(data, 28) > 1)
        Fail("obrázek PNG v ikoně má neplatnou hlavičku");
    if (width > LibpngMaxSide || height > LibpngMaxSide)
        Fail("obrázek PNG v ikoně je příliš velký (" + std::to_string(width) + " × " + std::to_string(height) + " bodů)");
    CheckPictureSize(width, height);

    QByteArray imageData;
    bool palette = false;
    for (std::size_t at = 8;;) {
        if (at == data.size())
            break; // no end chunk: libpng warns, the rows tell
        // Each chunk needs 12 bytes of length, type and CRC around its data, which must lie within
        // the entry.
        if (data.size() - at < 12 || BigU32(data, at) > data.size() - at - 12)
            Fail("obrázek PNG v ikoně je zkrácený");
        const std::uint32_t length = BigU32(data, at);
        const std::string_view type = data.substr(at + 4, 4);
        // A lowercase first letter (bit 0x20) marks an ancillary chunk, and only critical chunks
        // have their CRC checked.
        const bool critical = !(Byte(type, 0) & 0x20);
        if (critical && Crc32(data.substr(at + 4, 4 + std::size_t(length))) != BigU32(data, at + 8 + length))
            Fail("obrázek PNG v ikoně je poškozený (kontrolní součet části " + std::string(type) + ")");
        if (type == "PLTE")
            palette = true;
        if (type == "IDAT") {
            if (colourType == 3 && !palette)
                Fail("obrázek PNG v ikoně nemá paletu");
            // Several IDAT chunks are joined in order into one zlib stream.
            imageData.append(data.data() + at + 8, static_cast<qsizetype>(length));
        }
        if (type == "IEND")
            break;
        at += 12 + std::size_t(length);
    }

    const TPngRows rows{width, height, depth * channels[colourType], Byte(data, 28) == 1};
    const std::uint64_t rawBytes = rows.Bytes();
    const auto compressed = static_cast<std::uint64_t>(imageData.size());
    // Data that could not inflate to the rows' bytes within DeflateCeiling times its size is
    // refused before anything is inflated.
    if (rawBytes > compressed * DeflateCeiling)
        Fail("obrazová data PNG v ikoně jsou zkrácená: " + std::to_string(compressed) + " bajtů nestačí na obrázek " +
             std::to_string(width) + " × " + std::to_string(height) + " bodů");
    // Grey and palette pictures are held a byte a pixel (two at 16 bits), colour ones four (eight).
    const bool oneChannel = colourType == 0 || colourType == 3;
    CheckPlausibleSize(width, height, (oneChannel ? 8 : 32) * (depth == 16 ? 2 : 1), compressed, MaxPngExpansion);

    // The rows themselves: exactly as many bytes as the picture needs, each
    // row led by a known filter.
    if (rawBytes > 0x7FFFFFFF)
        Fail("obrázek PNG v ikoně je příliš velký");
    // qUncompress takes the expected size as 4 big-endian bytes before the zlib stream, hence the
    // 0x7FFFFFFF limit.
    QByteArray sized(4, '\0');
    for (int k = 0; k < 4; ++k)
        sized[k] = static_cast<char>(rawBytes >> (24 - 8 * k));
    const QByteArray raw = qUncompress(sized + imageData);
    if (static_cast<std::uint64_t>(raw.size()) < rawBytes)
        Fail("obrazová data PNG v ikoně jsou poškozená nebo zkrácená");
    std::uint64_t at = 0;
    bool filtersKnown = true;
    rows.ForEachRow([&](std::uint64_t bytes) {
        // Filter types run from 0 to 4, and the walk stops at the first row with any other.
        filtersKnown = static_cast<unsigned char>(raw[static_cast<qsizetype>(at)]) <= 4;
        at += bytes;
        return filtersKnown;
    });
    if (!filtersKnown)
        Fail("obrazová data PNG v ikoně jsou poškozená (neznámý filtr řádku)");
}

} // namespace

QImage DecodeIconPngEntry(std::string_view data)
{
    const TQuietPngMessages quiet;
    CheckPngEntry(data);
    // fromRawData wraps the bytes without copying them, so data must outlive the reader.
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    // Zero lifts Qt's allocation limit.
    reader.setAllocationLimit(0); // the size was checked above
    QImage image = reader.read();
    if (image.isNull())
        Fail("obrázek PNG v ikoně je poškozený: " + reader.errorString().toStdString());
    return image;
}

} // namespace mapotvar

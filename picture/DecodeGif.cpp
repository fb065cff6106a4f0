/*
 * Decodes the first frame of a GIF into a QImage on a canvas holding both the logical screen and
 * the frame. DecodeGif drives giflib over the in-memory bytes through ReadFromMemory, taking the
 * transparent index from graphics control extensions up to the first image descriptor; when giflib
 * rejects that descriptor, TWideCodeGif parses the file again itself for LZW code sizes 9 to 11.
 * Both paths run CheckGifSize before allocating and check colour indexes; giflib's path yields
 * Format_Indexed8, the fallback ARGB32.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

// One size rule for both ways of reading a GIF: the frame's indexes (a byte
// each) come from the LZW data that is left; the canvas, held at its own bits
// a pixel, is paid for by the whole file. A tiny frame on a huge screen costs
// the memory of the screen, and real files fill their screen.
void CheckGifSize(std::int64_t frameWidth, std::int64_t frameHeight, std::size_t lzwBytes, std::int64_t canvasWidth,
                  std::int64_t canvasHeight, int canvasBits, std::size_t fileBytes)
{
    // The frame is counted at 8 bits a pixel because each index takes a byte; the canvas at
    // canvasBits, 8 for the Indexed8 canvas and 32 for the ARGB32 one of the wide path.
    CheckPlausibleSize(frameWidth, frameHeight, 8, lzwBytes, MaxGifExpansion);
    CheckPlausibleSize(canvasWidth, canvasHeight, canvasBits, fileBytes, MaxGifExpansion);
}

struct TMemorySource {
    std::string_view Bytes;
    std::size_t Position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* target, int length)
{
    // Hands out at most length bytes, fewer at the end of the data, and moves Position on; a
    // negative length reads nothing.
    auto* source = static_cast<TMemorySource*>(gif->UserData);
    const std::size_t available = source->Bytes.size() - source->Position;
    const std::size_t count = std::min<std::size_t>(available, static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(target, source->Bytes.data() + source->Position, count);
    source->Position += count;
    return static_cast<int>(count);
}

struct TGifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string GifError(int code)
{
    const char* text = GifErrorString(code);
    return text ? text : "neznámá chyba";
}

// giflib refuses an LZW minimum code size above 8, which some writers use
// with 8-bit pictures (codes are still at most 12 bits). This reads the first
// frame of such a file; the canvas rules are those of DecodeGif.
class TWideCodeGif {
public:
    explicit TWideCodeGif(std::string_view bytes) : Bytes(bytes) {}

    // nullopt when the first image does not use a code size above 8 (giflib's verdict then stands).
    std::optional<QImage> Decode()
    {
        if (Bytes.size() < 13)
            return std::nullopt;
        const int screenWidth = Word(6), screenHeight = Word(8);
        const unsigned flags = Byte(10);
        At = 13;
        std::vector<QRgb> table;
        if (flags & 0x80)
            table = ColourTable(flags & 7);
        int transparent = -1;
        // Extensions are skipped until the first image descriptor; any other block, the trailer
        // included, leaves the verdict to giflib.
        for (;;) {
            const unsigned kind = Byte(At++);
            if (kind == 0x21) {
                const unsigned label = Byte(At++);
                // A graphics control block of at least 4 bytes: bit 0 of its packed byte turns
                // transparency on and its fourth data byte is the index; a later block replaces an
                // earlier one.
                if (label == 0xF9 && Byte(At) >= 4)
                    transparent = (Byte(At + 1) & 1) ? static_cast<int>(Byte(At + 4)) : -1;
                SkipBlocks();
            } else if (kind == 0x2C) {
                break;
            } else {
                return std::nullopt;
            }
        }
        const int left = Word(At), top = Word(At + 2), width = Word(At + 4), height = Word(At + 6);
        const unsigned imageFlags = Byte(At + 8);
        At += 9;
        if (imageFlags & 0x80)
            table = ColourTable(imageFlags & 7);
        const unsigned codeSize = Byte(At++);
        // Codes stay within 12 bits: a code size of 11 already starts at 12-bit codes, so larger
        // sizes are left to giflib's verdict.
        if (codeSize <= 8 || codeSize > 11)
            return std::nullopt;
        if (width <= 0 || height <= 0)
            Fail("obrázek GIF má nulové rozměry");
        const std::int64_t canvasWidth = std::max<std::int64_t>(screenWidth, std::int64_t(left) + width);
        const std::int64_t canvasHeight = std::max<std::int64_t>(screenHeight, std::int64_t(top) + height);
        CheckGifSize(width, height, Bytes.size() - std::min(At, Bytes.size()), canvasWidth, canvasHeight, 32, Bytes.size());
        const std::vector<std::uint8_t> pixels = Lzw(codeSize, static_cast<std::size_t>(width) * height);

        QImage image = AllocateImage(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        std::size_t k = 0;
        const auto put = [&](int row) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(top + row)) + left;
            for (int x = 0; x < width; ++x, ++k) {
                const unsigned index = pixels[k];
                if (index >= table.size())
                    Fail("index barvy mimo tabulku barev");
                line[x] = static_cast<int>(index) == transparent ? qRgba(0, 0, 0, 0) : table[index];
            }
        };
        if (imageFlags & 0x40) {
            // Interlaced rows are stored as 0, 8, 16… then 4, 12…, then 2, 6…, then the odd rows;
            // height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, and k follows that stored order so
            // each row lands in place.
            static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = start[pass]; row < height; row += step[pass])
                    put(row);
        } else {
            for (int row = 0; row < height; ++row)
                put(row);
        }
        return image;
    }

private:
    unsigned Byte(std::size_t at) const
    {
        // Every read is bounds-checked, so a truncated file fails here rather than reading past
        // the end.
        if (at >= Bytes.size())
            Fail("soubor GIF je zkrácený");
        return static_cast<unsigned char>(Bytes[at]);
    }
    int Word(std::size_t at) const { return static_cast<int>(Byte(at) | Byte(at + 1) << 8); }

    std::vector<QRgb> ColourTable(unsigned sizeBits)
    {
        // 2 << n entries of three bytes each: n = 7 gives 256 colours.
        std::vector<QRgb> table(std::size_t(2) << sizeBits);
        for (QRgb& colour : table) {
            colour = qRgb(static_cast<int>(Byte(At)), static_cast<int>(Byte(At + 1)), static_cast<int>(Byte(At + 2)));
            At += 3;
        }
        return table;
    }

    void SkipBlocks()
    {
        // Sub-blocks are length-prefixed and end with a zero length; a length that jumps past the
        // end fails on the next Byte.
        for (unsigned length = Byte(At++); length != 0; length = Byte(At++))
            At += length;
    }

    // The image's codes, least significant bit first across the data sub-blocks.
    std::vector<std::uint8_t> Lzw(unsigned codeSize, std::size_t count)
    {
        std::vector<std::uint8_t> data;
        for (unsigned length = Byte(At++); length != 0; length = Byte(At++)) {
            for (unsigned k = 0; k < length; ++k)
                data.push_back(static_cast<std::uint8_t>(Byte(At + k)));
            At += length;
        }
        // Codes below clear are single indexes; clear and end follow, and new strings start at
        // clear + 2.
        const int clear = 1 << codeSize, end = clear + 1;
        std::vector<std::uint16_t> prefix(4096);
        std::vector<std::uint8_t> suffix(4096), stack;
        for (int k = 0; k < clear && k < 4096; ++k)
            suffix[k] = static_cast<std::uint8_t>(k);
        std::vector<std::uint8_t> out;
        out.reserve(count);
        // Codes start one bit wider than the code size and grow by one each time next reaches 1 <<
        // width, up to 12 bits; at 4096 entries the table stops growing until the next clear.
        int width = static_cast<int>(codeSize) + 1, next = clear + 2, previous = -1;
        std::uint8_t first = 0;
        std::size_t bit = 0;
        while (out.size() < count) {
            if (bit + width > data.size() * 8)
                Fail("obrazová data GIF jsou zkrácená");
            int code = 0;
            for (int k = 0; k < width; ++k, ++bit)
                code |= ((data[bit >> 3] >> (bit & 7)) & 1) << k;
            if (code == clear) {
                width = static_cast<int>(codeSize) + 1;
                next = clear + 2;
                previous = -1;
                continue;
            }
            if (code == end)
                break;
            // A code may name only a defined entry or the one about to be defined, and the latter
            // only after a previous code.
            if (code > next || (code == next && previous < 0) || (code >= clear && code < clear + 2))
                Fail("obrazová data GIF jsou poškozená");
            int walk = code;
            stack.clear();
            // The code being defined is the previous string plus that string's first index: after
            // ab, such a code gives aba.
            if (code == next) {
                stack.push_back(first);
                walk = previous;
            }
            // The chain is walked from the last index back to the literal, so the stack holds the
            // string reversed and is emitted from its end; output past count is dropped.
            while (walk >= clear) {
                stack.push_back(suffix[walk]);
                walk = prefix[walk];
            }
            stack.push_back(static_cast<std::uint8_t>(walk));
            first = static_cast<std::uint8_t>(walk);
            for (auto k = stack.rbegin(); k != stack.rend() && out.size() < count; ++k)
                out.push_back(*k);
            if (previous >= 0 && next < 4096) {
                prefix[next] = static_cast<std::uint16_t>(previous);
                suffix[next] = first;
                ++next;
                if (next == (1 << width) && width < 12)
                    ++width;
            }
            previous = code;
        }
        if (out.size() < count)
            Fail("obrazová data GIF jsou zkrácená");
        return out;
    }

    std::string_view Bytes;
    std::size_t At = 0;
};

} // namespace

// The first frame, on a canvas as large as the logical screen and the frame
// together; whatever the frame does not cover is transparent.
QImage DecodeGif(std::string_view bytes)
{
    if (bytes.size() < 6 || bytes.substr(0, 3) != "GIF")
        Fail("soubor nezačíná značkou GIF");
    TMemorySource source{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&source, ReadFromMemory, &error));
    if (!gif)
        Fail("poškozená hlavička GIF: " + GifError(error));

    int transparentIndex = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            Fail("poškozený soubor GIF: " + GifError(gif->Error));
        if (record == TERMINATE_RECORD_TYPE)
            Fail("soubor GIF neobsahuje žádný obrázek");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                Fail("poškozený soubor GIF: " + GifError(gif->Error));
            // As in the wide path, the last graphics control block before the image sets or clears
            // the transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparentIndex = (block[1] & 1) ? block[4] : -1;
            // The extension's sub-blocks must be drained before the next record can be read;
            // giflib marks the last with a null block.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    Fail("poškozený soubor GIF: " + GifError(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            // The wide decoder reads from the file's start and returns nothing unless the code
            // size is 9 to 11, leaving giflib's message to stand.
            if (std::optional<QImage> wide = TWideCodeGif(bytes).Decode())
                return *wide;
            Fail("poškozený popis obrázku GIF: " + GifError(gif->Error));
        }
        break;
    }

    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0)
        Fail("obrázek GIF má nulové rozměry");
    const std::int64_t canvasWidth = std::max<std::int64_t>(gif->SWidth, std::int64_t(frame.Left) + frame.Width);
    const std::int64_t canvasHeight = std::max<std::int64_t>(gif->SHeight, std::int64_t(frame.Top) + frame.Height);
    // source.Position is how far giflib has read, so everything after it counts as LZW data.
    CheckGifSize(frame.Width, frame.Height, bytes.size() - source.Position, canvasWidth, canvasHeight, 8, bytes.size());

    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    QList<QRgb> table;
    if (map) {
        for (int k = 0; k < map->ColorCount; ++k)
            table.push_back(qRgb(map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue));
    } else { // no colour table at all: a grey ramp, as other readers do
        for (int k = 0; k < 256; ++k)
            table.push_back(qRgb(k, k, k));
    }
    if (transparentIndex >= 0 && transparentIndex < table.size())
        table[transparentIndex] = qRgba(0, 0, 0, 0);
    // A frame that covers the canvas needs no background; otherwise the transparent index, when it
    // lies in the table, fills the rest.
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == canvasWidth && frame.Height == canvasHeight;
    int background = transparentIndex >= 0 && transparentIndex < table.size() ? transparentIndex : -1;
    if (!covers && background < 0) {
        // Indexed8 holds at most 256 colours, so a full table without a transparent index leaves
        // no slot for a background: a 256-colour frame smaller than its screen fails.
        if (table.size() >= 256)
            Fail("obrázek GIF nepokrývá celou plochu a nemá volnou barvu pro pozadí");
        background = static_cast<int>(table.size());
        table.push_back(qRgba(0, 0, 0, 0));
    }

    QImage image = AllocateImage(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight), QImage::Format_Indexed8);
    image.setColorTable(table);
    if (!covers)
        image.fill(static_cast<uint>(background));

    // Indexes are checked against the file's own colour count, so the appended background entry,
    // whose index equals that count, is never drawn by frame pixels.
    const int colourCount = map ? map->ColorCount : 256;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    const auto readRow = [&](int row) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            Fail("obrazová data GIF jsou poškozená nebo zkrácená: " + GifError(gif->Error));
        // DGifGetLine returns rows in stored order; row is their place in the frame, shifted by
        // the frame's offset on the canvas.
        uchar* target = image.scanLine(frame.Top + row) + frame.Left;
        for (int x = 0; x < frame.Width; ++x) {
            if (line[x] >= colourCount)
                Fail("index barvy mimo tabulku barev");
            target[x] = line[x];
        }
    };
    if (frame.Interlace) {
        static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = start[pass]; row < frame.Height; row += step[pass])
                readRow(row);
    } else {
        for (int row = 0; row < frame.Height; ++row)
            readRow(row);
    }
    return image;
}

} // namespace mapotvar

/*
 * Decodes the first image of a GIF held in memory into an 8-bit indexed QImage, using giflib with
 * a read callback over the byte buffer. DecodeGif opens the data through ReadFromMemory and walks
 * records up to the first image descriptor, remembering the transparent index from the graphics
 * control extensions read on the way. It then builds the colour table and copies the frame's rows
 * into a canvas. The unique_ptr with TGifCloser closes the giflib handle on every path, including
 * the exceptions thrown by Fail. Size checks and allocation go through CheckPictureSize and
 * AllocateImage.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "project/PictureDecoders.h"

namespace mapotvar {

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

// Read cursor over the caller's bytes; only a view is held, so the bytes must stay alive as long
// as the giflib handle that reads them.
struct TMemorySource {
    std::string_view Bytes;
    std::size_t Position = 0;
};

// Copies at most what remains, so near the end it returns fewer bytes than giflib asked for, and 0
// once the buffer is used up; a negative length is treated as 0.
int ReadFromMemory(GifFileType* gif, GifByteType* target, int length)
{
    auto* source = static_cast<TMemorySource*>(gif->UserData);
    const std::size_t available = source->Bytes.size() - source->Position;
    const std::size_t count = std::min<std::size_t>(available, static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(target, source->Bytes.data() + source->Position, count);
    source->Position += count;
    return static_cast<int>(count);
}

// The error code from closing is not looked at, because this deleter also runs while an exception
// from Fail is unwinding.
struct TGifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string GifError(int code)
{
    // GifErrorString can return null, so a fixed fallback text is used instead.
    const char* text = GifErrorString(code);
    return text ? text : "neznámá chyba";
}

} // namespace

// The first frame, on a canvas as large as the logical screen and the frame
// together; whatever the frame does not cover is transparent.
QImage DecodeGif(std::string_view bytes)
{
    // Requires the three-byte signature and at least six bytes in all, the length of the signature
    // plus version.
    if (bytes.size() < 6 || bytes.substr(0, 3) != "GIF")
        Fail("soubor nezačíná značkou GIF");
    TMemorySource source{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&source, ReadFromMemory, &error));
    if (!gif)
        Fail("poškozená hlavička GIF: " + GifError(error));

    // Each graphics control extension before the image overwrites this value, and one without the
    // transparency flag resets it to -1.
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
            // block[0] is the sub-block length; bit 0 of the flags in block[1] marks transparency,
            // and block[4] holds the transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparentIndex = (block[1] & 1) ? block[4] : -1;
            // The remaining sub-blocks must be consumed so that the reader stops at the start of
            // the next record.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    Fail("poškozený soubor GIF: " + GifError(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            Fail("poškozený popis obrázku GIF: " + GifError(gif->Error));
        break;
    }

    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0)
        Fail("obrázek GIF má nulové rozměry");
    // The canvas grows to fit a frame that sticks out of the logical screen. For example, a 100 ×
    // 50 screen with a frame at Left 90 and Width 20 gives a canvas width of 110.
    const std::int64_t canvasWidth = std::max<std::int64_t>(gif->SWidth, std::int64_t(frame.Left) + frame.Width);
    const std::int64_t canvasHeight = std::max<std::int64_t>(gif->SHeight, std::int64_t(frame.Top) + frame.Height);
    CheckPictureSize(canvasWidth, canvasHeight);

    // The frame's local colour table takes precedence over the global one.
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
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == canvasWidth && frame.Height == canvasHeight;
    int background = transparentIndex >= 0 && transparentIndex < table.size() ? transparentIndex : -1;
    // A canvas the frame does not fill needs a transparent background entry. If there is none, one
    // is appended; for example, a 16-colour table gets index 16. Indexed8 holds at most 256
    // entries, so a full table cannot take one.
    if (!covers && background < 0) {
        if (table.size() >= 256)
            Fail("obrázek GIF nepokrývá celou plochu a nemá volnou barvu pro pozadí");
        background = static_cast<int>(table.size());
        table.push_back(qRgba(0, 0, 0, 0));
    }

    QImage image = AllocateImage(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight), QImage::Format_Indexed8);
    image.setColorTable(table);
    if (!covers)
        image.fill(static_cast<uint>(background));

    // Pixel indexes are checked against the file's own colour count, so the appended background
    // entry can never come from pixel data. Without a colour table, any byte is allowed on the
    // 256-step grey ramp.
    const int colourCount = map ? map->ColorCount : 256;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    const auto readRow = [&](int row) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            Fail("obrazová data GIF jsou poškozená nebo zkrácená: " + GifError(gif->Error));
        uchar* target = image.scanLine(frame.Top + row) + frame.Left;
        for (int x = 0; x < frame.Width; ++x) {
            if (line[x] >= colourCount)
                Fail("index barvy mimo tabulku barev");
            target[x] = line[x];
        }
    };
    if (frame.Interlace) {
        // Interlaced rows come in four passes: every 8th row from 0, every 8th from 4, every 4th
        // from 2, then every 2nd from 1. For example, a height of 5 reads rows 0, 4, 2, 1, 3.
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

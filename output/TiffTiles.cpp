/*
 * Turns output bitmaps into the compressed tiles of a tiled TIFF. ExtractTile copies a tile out
 * with its bits flipped and the margins padded white. EncodeTile codes Group 4 with the project's
 * own coder and every other method through a one-tile libtiff file in memory. CompressTile skips
 * the copy for Group 4 tiles lying wholly inside. CompressTilesInOrder numbers every tile of every
 * level into one sequence; helper threads compress tiles into a bounded ring of slots, and the
 * calling thread hands them to write in sequence order.
 */
#include "output/TiffTiles.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/Errors.h"
#include "output/Group4Encoder.h"
#include "output/TiffStream.h"

namespace mapotvar {

bool ExtractTile(const TOutputBitmap& bitmap, std::int64_t column, std::int64_t row, std::uint8_t* tile)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width) + 7) / 8;
    const std::size_t firstByte = static_cast<std::size_t>(column) * TileRowBytes;
    // Only the last tile column is narrower. With Width 1000, rowBytes is 125 and column 1 starts
    // at byte 64, which leaves 61 bytes.
    const std::size_t bytes = std::min(TileRowBytes, rowBytes - firstByte);
    // The bitmap's last byte may hold pixels past its width; they go white.
    const bool lastByteHere = firstByte + bytes == rowBytes && bitmap.Width % 8 != 0;
    // With width 1003, 3 pixels fall in the last byte, so the mask 0xFF >> 3 = 0x1F whitens its 5
    // low bits.
    const auto pastWidth = static_cast<std::uint8_t>(0xFF >> (bitmap.Width % 8));
    std::uint64_t black = 0; // any 0 bit of the tile, as a 1
    for (std::int32_t r = 0; r < TileSide; ++r) {
        std::uint8_t* out = tile + static_cast<std::size_t>(r) * TileRowBytes;
        const std::int64_t y = row * TileSide + r;
        // Rows below the bitmap are all white, which is all 1 bits after the flip.
        if (y >= bitmap.Height) {
            std::memset(out, 0xFF, TileRowBytes);
            continue;
        }
        // The bitmap keeps black as 1; the file keeps the BMP's values, black 0.
        const std::uint8_t* source = bitmap.Bits.data() + static_cast<std::size_t>(y) * bitmap.Stride + firstByte;
        // The bits are collected before the flip, so black becomes nonzero as soon as any source
        // bit is 1.
        if (bytes == TileRowBytes && !lastByteHere) { // the usual row, a machine word at a time
            for (std::size_t i = 0; i < TileRowBytes; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, source + i, 8);
                black |= word;
                word = ~word;
                std::memcpy(out + i, &word, 8);
            }
            continue;
        }
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<std::uint8_t>(~source[i]);
        if (lastByteHere)
            out[bytes - 1] |= pastWidth;
        std::memset(out + bytes, 0xFF, TileRowBytes - bytes);
        // Here black is gathered after the flip and the padding, so pixels past the width, already
        // forced white, don't count.
        for (std::size_t i = 0; i < bytes; ++i)
            black |= static_cast<std::uint8_t>(~out[i]);
    }
    // True lets the caller reuse the shared white tile instead of coding this one.
    return black == 0;
}

std::uint16_t TiffCompressionTag(TTiffCompression compression)
{
    switch (compression) {
    case TTiffCompression::Group4: return COMPRESSION_CCITTFAX4;
    case TTiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    // None, like any value not listed, falls out of the switch to the uncompressed tag.
    case TTiffCompression::None: break;
    }
    return COMPRESSION_NONE;
}

std::string EncodeTile(std::uint8_t* tile, TTiffCompression compression, const std::string& fileName)
{
    if (compression == TTiffCompression::Group4)
        return EncodeGroup4(tile, TileRowBytes, TileSide);
    return EncodeTileWithLibtiff(tile, compression, fileName);
}

std::string EncodeTileWithLibtiff(std::uint8_t* tile, TTiffCompression compression, const std::string& fileName)
{
    if (compression == TTiffCompression::None)
        return std::string(reinterpret_cast<const char*>(tile), TileBytes);
    TMemoryTiffStream stream;
    // "wl" opens for writing with little-endian byte order.
    const TTiffHandle tif = OpenTiff(stream, "wl");
    const auto fail = [&] {
        return EFileError("Soubor " + fileName + " nelze zapsat: dlaždici nelze zkomprimovat (" + stream.Error + ")");
    };
    if (!tif)
        throw fail();
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, TiffCompressionTag(compression));
    // The whole buffer goes in as tile 0 of a one-tile image, and the codec may change it, so tile
    // is not const.
    if (TIFFWriteEncodedTile(tif.get(), 0, tile, static_cast<tmsize_t>(TileBytes)) < 0)
        throw fail();
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // The compressed bytes are located by the offset and byte count libtiff recorded. Both are
    // checked to lie inside the buffer before the bytes are cut out.
    if (!TIFFGetField(tif.get(), TIFFTAG_TILEOFFSETS, &offsets) || !TIFFGetField(tif.get(), TIFFTAG_TILEBYTECOUNTS, &counts) ||
        offsets[0] + counts[0] > stream.Bytes.size())
        throw fail();
    return stream.Bytes.substr(static_cast<std::size_t>(offsets[0]), static_cast<std::size_t>(counts[0]));
}

std::string CompressTile(const TOutputBitmap& bitmap, std::int64_t column, std::int64_t row, TTiffCompression compression,
                         const std::string& fileName, std::vector<std::uint8_t>& scratch, const std::string& whiteTile)
{
    const std::size_t firstByte = static_cast<std::size_t>(column) * TileRowBytes;
    // Inside means the tile's 64 bytes fit within the bitmap's width and its 512 rows fit within
    // its height. With Width 1000, column 0 (bits 0 to 511) is inside, but column 1 (up to bit
    // 1023) is not.
    const bool inside = static_cast<std::int64_t>(firstByte + TileRowBytes) * 8 <= bitmap.Width &&
                        (row + 1) * TileSide <= bitmap.Height;
    if (compression == TTiffCompression::Group4 && inside) {
        // Coded where it lies, the bitmap's black 1 bits being the file's 0.
        const std::uint8_t* first = bitmap.Bits.data() + static_cast<std::size_t>(row * TileSide) * bitmap.Stride + firstByte;
        std::uint64_t black = 0;
        for (std::int32_t r = 0; r < TileSide; ++r)
            for (std::size_t i = 0; i < TileRowBytes; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, first + static_cast<std::size_t>(r) * bitmap.Stride + i, 8);
                black |= word;
            }
        // A tile with no black bit returns the shared white bytes without being coded.
        return black == 0 ? whiteTile : EncodeGroup4(first, bitmap.Stride, TileRowBytes, TileSide, true);
    }
    // Edge tiles and every method other than Group 4 are copied into the caller's scratch buffer,
    // which is reused from tile to tile.
    scratch.resize(TileBytes);
    return ExtractTile(bitmap, column, row, scratch.data()) ? whiteTile : EncodeTile(scratch.data(), compression, fileName);
}

void CompressTilesInOrder(const std::vector<const TOutputBitmap*>& levels, TTiffCompression compression, const std::string& fileName,
                          const std::function<void(std::size_t level, std::uint32_t tile, std::string& bytes)>& write,
                          std::size_t ahead)
{
    // firstOfLevel holds each level's first sequence number, then the total. Levels of 3x2 and 2x1
    // tiles give 0, 6, 8.
    std::vector<std::int64_t> across, firstOfLevel{0};
    for (const TOutputBitmap* level : levels) {
        across.push_back(TilesAcross(level->Width));
        firstOfLevel.push_back(firstOfLevel.back() + across.back() * TilesAcross(level->Height));
    }
    const std::int64_t total = firstOfLevel.back();
    const auto levelOf = [&](std::int64_t n) {
        // upper_bound finds the first start above n, and the entry before it is n's level. With
        // starts 0, 6, 8, n = 6 yields index 2, so level 1. A level with no tiles repeats a start
        // and is skipped.
        return static_cast<std::size_t>(std::upper_bound(firstOfLevel.begin(), firstOfLevel.end(), n) - firstOfLevel.begin() - 1);
    };
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // Tiles compressed ahead of the writer, at most: enough to keep every
    // core busy while it writes, few enough to bound the memory they hold.
    const std::int64_t window = ahead > 0 ? static_cast<std::int64_t>(ahead) : 64 * static_cast<std::int64_t>(threads);

    // Margins and the parts outside the picture are white tiles, all alike:
    // compressed once.
    std::vector<std::uint8_t> white(TileBytes, 0xFF);
    // The white tile is coded once on this thread before any helper starts, so a failure here
    // throws straight out.
    const std::string whiteTile = EncodeTile(white.data(), compression, fileName);

    struct TSlot {
        std::string Bytes;
        bool Ready = false;
    };
    // A ring: tile n is never taken before tile n - window is written.
    std::vector<TSlot> slots(static_cast<std::size_t>(window));
    // n % window maps the sequence onto the ring. The mayClaim bound keeps two unwritten tiles
    // from ever sharing a slot.
    const auto slotOf = [&](std::int64_t n) -> TSlot& { return slots[static_cast<std::size_t>(n % window)]; };
    std::mutex lock;
    std::condition_variable changed;
    std::int64_t next = 0, written = 0; // guarded by lock
    bool stop = false;
    std::exception_ptr failure;

    // Compresses tile n into its slot; called with the lock held, returns with it held.
    const auto compress = [&](std::int64_t n, std::unique_lock<std::mutex>& hold, std::vector<std::uint8_t>& tile) {
        // The lock is dropped while compressing, so other threads can claim tiles and the writer
        // can carry on.
        hold.unlock();
        std::string bytes;
        try {
            const std::size_t level = levelOf(n);
            const std::int64_t index = n - firstOfLevel[level];
            bytes = CompressTile(*levels[level], index % across[level], index / across[level], compression, fileName, tile, whiteTile);
        } catch (...) {
            hold.lock();
            // Only the first failure is kept. Setting stop and notifying wakes every waiting
            // thread, so helpers return and the writer rethrows.
            if (!failure)
                failure = std::current_exception();
            stop = true;
            changed.notify_all();
            return;
        }
        hold.lock();
        slotOf(n).Bytes = std::move(bytes);
        slotOf(n).Ready = true;
        changed.notify_all();
    };
    // A tile may be claimed only within window of the last one written. With window 64 and 10
    // tiles written, tiles 0 to 73 may be claimed.
    const auto mayClaim = [&] { return next < total && next < written + window; };
    const auto helper = [&] {
        std::vector<std::uint8_t> tile(TileBytes);
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return stop || next >= total || mayClaim(); });
            if (stop || next >= total)
                return;
            compress(next++, hold, tile);
        }
    };

    std::vector<std::thread> helpers;
    // Helpers stop and are joined however this ends, a failed write included.
    struct TJoin {
        std::vector<std::thread>& Helpers;
        std::mutex& Lock;
        std::condition_variable& Changed;
        bool& Stop;
        // Runs on a normal return and on any exception, including one thrown by write or the
        // rethrow, so no joinable thread is ever destroyed.
        ~TJoin()
        {
            {
                const std::lock_guard<std::mutex> hold(Lock);
                Stop = true;
            }
            Changed.notify_all();
            for (std::thread& thread : Helpers)
                thread.join();
        }
    } join{helpers, lock, changed, stop};
    // At most threads - 1 helpers are started, since this thread compresses too, and never more
    // helpers than there are tiles.
    for (unsigned t = 1; t < threads && static_cast<std::int64_t>(t) < total; ++t) {
        try {
            helpers.emplace_back(helper);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the others do it
        }
    }

    // This thread writes the tiles in order, compressing one itself whenever
    // the next to write is not ready and there is one to take.
    std::vector<std::uint8_t> tile(TileBytes);
    std::unique_lock<std::mutex> hold(lock);
    for (std::int64_t n = 0; n < total; ++n) {
        TSlot& slot = slotOf(n);
        // When it would otherwise wait, the writer compresses a tile itself, so work still gets
        // done when no helper could be started.
        while (!slot.Ready && !stop) {
            if (mayClaim())
                compress(next++, hold, tile);
            else
                changed.wait(hold);
        }
        // A failure is thrown even if slot n is ready, so nothing is written once any compression
        // has failed.
        if (failure)
            std::rethrow_exception(failure);
        std::string bytes = std::move(slot.Bytes);
        // The slot is reset and its Ready flag cleared so that tile n + window can reuse it.
        slot.Bytes = std::string();
        slot.Ready = false;
        // write runs without the lock, so compression continues while it works.
        hold.unlock();
        const std::size_t level = levelOf(n);
        write(level, static_cast<std::uint32_t>(n - firstOfLevel[level]), bytes);
        hold.lock();
        // Advancing written frees a ring slot, and the notify wakes helpers blocked on mayClaim.
        written = n + 1;
        changed.notify_all();
    }
}

} // namespace mapotvar

// Pictures built byte by byte, for faults that no file of the corpus shows.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "picture/Picture.h"
#include "picture/PictureDecoders.h"

using namespace mapotvar;

namespace {

void Put16(std::string& bytes, std::uint32_t value)
{
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& bytes, std::uint32_t value)
{
    Put16(bytes, value & 0xFFFF);
    Put16(bytes, value >> 16);
}

// A 10 x 10 EMF (96 dpi, one device pixel an output pixel) holding one
// record, then the end record.
std::string EmfWith(const std::string& record)
{
    std::string header;
    Put32(header, 1), Put32(header, 88);
    for (int k = 0; k < 4; ++k)
        Put32(header, k < 2 ? 0 : 9); // bounds
    for (int k = 0; k < 4; ++k)
        Put32(header, k < 2 ? 0 : 264); // frame, 0.01 mm: 10 pixels at 96 dpi
    Put32(header, 0x464D4520), Put32(header, 0x10000);
    Put32(header, 0), Put32(header, 3), Put16(header, 1), Put16(header, 0); // bytes (set below), records, handles
    Put32(header, 0), Put32(header, 0), Put32(header, 0);
    Put32(header, 1000), Put32(header, 1000), Put32(header, 264), Put32(header, 264); // device 1000 px = 264 mm
    std::string end;
    Put32(end, 14), Put32(end, 20), Put32(end, 0), Put32(end, 16), Put32(end, 20);
    std::string bytes = header + record + end;
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    for (int k = 0; k < 4; ++k)
        bytes[48 + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    return bytes;
}

// STRETCHDIBITS of a 10 x 10 8-bit bitmap whose info area holds `stored`
// colours (black, then white) while its header declares `declared` (0: 256).
// Pixels: the top row black (index 0), the rest white.
std::string StretchDibits(std::uint32_t declared, std::uint32_t stored, std::uint32_t compression = 0)
{
    std::string dib;
    Put32(dib, 40), Put32(dib, 10), Put32(dib, 10), Put16(dib, 1), Put16(dib, 8);
    Put32(dib, compression), Put32(dib, 0), Put32(dib, 0), Put32(dib, 0), Put32(dib, declared), Put32(dib, 0);
    for (std::uint32_t k = 0; k < stored; ++k)
        Put32(dib, k == 0 ? 0x000000 : 0xFFFFFF);
    const std::uint32_t cbBmi = static_cast<std::uint32_t>(dib.size());
    std::string pixels;
    for (int y = 0; y < 10; ++y) // bottom row first
        pixels += std::string(10, y == 9 ? '\0' : '\1') + std::string(2, '\0');
    std::string record;
    Put32(record, 81), Put32(record, 80 + cbBmi + static_cast<std::uint32_t>(pixels.size()));
    for (int k = 0; k < 4; ++k)
        Put32(record, k < 2 ? 0 : 9);
    Put32(record, 0), Put32(record, 0), Put32(record, 0), Put32(record, 0), Put32(record, 10), Put32(record, 10);
    Put32(record, 80), Put32(record, cbBmi), Put32(record, 80 + cbBmi), Put32(record, static_cast<std::uint32_t>(pixels.size()));
    Put32(record, 0), Put32(record, 0x00CC0020), Put32(record, 10), Put32(record, 10);
    return record + dib + pixels;
}

TEST(BuiltPictures, MetafileBitmapsThatCannotBeDrawnAreSkippedNotFatal)
{
    const struct {
        const char* what;
        std::string record;
        int black; // pixels of the decoded drawing
    } cases[] = {
        {"all 256 colours stored", StretchDibits(0, 256), 10},
        {"\"0 colours\" but 100 stored: the table is what the info area holds", StretchDibits(0, 100), 10},
        {"JPEG inside: skipped, the rest drawn", StretchDibits(0, 256, 4), 0},
        {"unknown depth: skipped", [] {
             std::string r = StretchDibits(0, 2);
             r[80 + 14] = 7; // 7 bits a pixel
             return r;
         }(), 0},
    };
    for (const auto& c : cases) {
        QImage image;
        try {
            image = DecodeEmf(EmfWith(c.record));
        } catch (const EPictureError& error) {
            ADD_FAILURE() << c.what << ": " << error.what();
            continue;
        }
        EXPECT_EQ(TPicture(image).BlackCount(), c.black) << c.what;
    }
    // The file itself keeps its strict checks: no end record, no picture.
    const std::string whole = EmfWith(StretchDibits(0, 100));
    EXPECT_THROW(DecodeEmf(whole.substr(0, whole.size() - 20)), EPictureError);
}

TEST(BuiltPictures, RecordsTheMetafileLibraryDoesNotKnowLeaveTheTerminalQuiet)
{
    std::string escape; // NAMEDESCAPE: no drawing, and unknown to libuemf's checks
    Put32(escape, 110), Put32(escape, 16), Put32(escape, 0), Put32(escape, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const QImage image = DecodeEmf(EmfWith(escape));
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(image.size(), QSize(10, 10));
    EXPECT_EQ(out + err, "");
}

TEST(BuiltPictures, BitfieldMasksAfterAShortHeaderAreRead)
{
    // 52-byte header (red, green, blue masks inside), alpha bit fields: the
    // alpha mask follows the header. One opaque black and one white pixel.
    std::string dib;
    Put32(dib, 52), Put32(dib, 2), Put32(dib, 1), Put16(dib, 1), Put16(dib, 32);
    Put32(dib, 6), Put32(dib, 8), Put32(dib, 0), Put32(dib, 0), Put32(dib, 0), Put32(dib, 0);
    Put32(dib, 0x00FF0000), Put32(dib, 0x0000FF00), Put32(dib, 0x000000FF); // in the header
    Put32(dib, 0xFF000000);                                                // after it
    Put32(dib, 0xFF000000), Put32(dib, 0xFFFFFFFF);
    std::string file = "BM";
    Put32(file, static_cast<std::uint32_t>(14 + dib.size())), Put32(file, 0), Put32(file, 14 + 56);
    const TPicture picture(DecodeBmp(file + dib));
    EXPECT_EQ(picture.Width, 2);
    EXPECT_TRUE(picture.IsBlack(0, 0));
    EXPECT_FALSE(picture.IsBlack(1, 0));
    // Cut before the alpha mask: refused, never read past the end.
    EXPECT_THROW(DecodeBmp(file + dib.substr(0, 54)), EPictureError);
}

TEST(BuiltPictures, AGifScreenFarLargerThanItsDataIsRefusedAtOnce)
{
    // 3841 x 65281 logical screen around a 1 x 1 frame, in a few dozen bytes.
    std::string gif = "GIF89a";
    Put16(gif, 3841), Put16(gif, 65281);
    gif += std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif += ",";
    Put16(gif, 0), Put16(gif, 0), Put16(gif, 1), Put16(gif, 1);
    gif += std::string("\x00\x02\x02\x44\x01\x00;", 7);
    gif += std::string(5500 - gif.size(), '\0');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(DecodeGif(gif), EPictureError);
    // Refused before the 250-megapixel canvas is taken; not a timing test, a
    // sanity bound far above the few microseconds a refusal takes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace

// libFuzzer entry points, one executable per reader of outside bytes; the
// FUZZ_TARGET definition picks which (see tests/fuzz/CMakeLists.txt).

#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Errors.h"
#include "geometry/NumberReading.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"
#include "project/PolygonFile.h"
#include "project/ProjectFile.h"

using namespace mapotvar;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Text in metafiles needs the font system.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int qtArgc = 1;
    static QGuiApplication application(qtArgc, *argv);
    (void)argc;
    return 0;
}

namespace {

[[maybe_unused]] void Picture(QImage (*decode)(std::string_view), std::string_view bytes)
{
    try {
        const TPicture picture(decode(bytes));
        (void)picture.BlackCount();
    } catch (const EMapotvarError&) {
    }
}

// The file-level loader (it reads plain 1-bit BMPs row by row from the file,
// which the byte-level targets never reach): the input is written to a file
// whose extension its first bytes suggest, so that the seeds keep their
// format; anything else goes to a decoder chosen by its length.
[[maybe_unused]] void PictureFile(std::string_view bytes)
{
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz-picture-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    static const char* const extensions[] = {"bmp", "ico", "gif", "jpg", "wmf", "emf"};
    std::string extension = extensions[bytes.size() % std::size(extensions)];
    if (starts("BM"))
        extension = "bmp";
    else if (starts("GIF"))
        extension = "gif";
    else if (starts("\xFF\xD8"))
        extension = "jpg";
    else if (starts(std::string_view("\0\0\1\0", 4)))
        extension = "ico";
    else if (starts(" EMF", 40))
        extension = "emf";
    else if (starts("\xD7\xCD\xC6\x9A") || starts(std::string_view("\1\0\x09\0", 4)) || starts(std::string_view("\2\0\x09\0", 4)))
        extension = "wmf";
    const std::string file = folder + "/input." + extension;
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    try {
        const TPicture picture = LoadPicture(file);
        (void)picture.BlackCount();
    } catch (const EMapotvarError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#if FUZZ_TARGET == 1
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = "/fuzz/p.mvp";
    if (ReadProjectBytes(bytes, state)) {
        try {
            (void)ProjectFileBytes(state);
        } catch (const EMapotvarError&) {
        }
    }
#elif FUZZ_TARGET == 2
    TProjectState state;
    (void)ReadPolygonBytes(bytes, state);
    for (const TPolygonLine& line : state.Lines)
        (void)state.PointAt(line.FromIndex), (void)state.PointAt(line.ToIndex);
#elif FUZZ_TARGET == 3
    (void)ReadRealText(bytes);
    (void)ReadInt32Text(bytes);
#elif FUZZ_TARGET == 4
    Picture(DecodeBmp, bytes);
#elif FUZZ_TARGET == 5
    Picture(DecodeIco, bytes);
#elif FUZZ_TARGET == 6
    Picture(DecodeGif, bytes);
#elif FUZZ_TARGET == 7
    Picture(DecodeJpeg, bytes);
#elif FUZZ_TARGET == 8
    Picture(DecodeWmf, bytes);
#elif FUZZ_TARGET == 9
    Picture(DecodeEmf, bytes);
#elif FUZZ_TARGET == 10
    PictureFile(bytes);
#endif
    return 0;
}

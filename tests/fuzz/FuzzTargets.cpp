// libFuzzer entry points, one executable per reader of outside bytes; the
// FUZZ_TARGET definition picks which (see tests/fuzz/CMakeLists.txt).

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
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
#endif
    return 0;
}

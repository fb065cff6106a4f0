/*
 * Replays every kept input under tests/fuzz/regressions through the reader its folder names, then
 * checks that the shared corpus's picture bombs are refused by the file-level loader. Folder names
 * choose the reader: the six picture decoders, the file-level loader, TIFF, project, polygon and
 * number text. Picture errors of type EMapotvarError are caught and accepted. The project, polygon
 * and number readers run outside any try, so a throw from them fails the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "geometry/NumberReading.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"
#include "picture/StreamDecoders.h"
#include "project/PolygonFile.h"
#include "project/ProjectFile.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

// Every kept input goes through its reader again: an error is fine, a crash,
// a hang or a runaway allocation is not (the sanitizer build checks that too).
TEST(FuzzRegressions, KeptInputsAreReadSafely)
{
    // Each of these decoders takes the whole file as bytes. A folder with no entry here and no
    // branch below fails through ADD_FAILURE.
    const std::map<std::string, QImage (*)(std::string_view)> decoders = {
        {"bmp", DecodeBmp}, {"ico", DecodeIco}, {"gif", DecodeGif}, {"jpeg", DecodeJpeg}, {"wmf", DecodeWmf}, {"emf", DecodeEmf}};
    const fs::path root = fs::path(MAPOTVAR_SOURCE_DIR) / "tests" / "fuzz" / "regressions";
    int inputs = 0;
    // Only subfolders name a target; loose files at the root are skipped.
    for (const auto& folder : fs::directory_iterator(root)) {
        if (!folder.is_directory())
            continue;
        const std::string target = folder.path().filename().string();
        for (const auto& file : fs::directory_iterator(folder.path())) {
            // Puts the input's path on any failure in this iteration, so the offending file can be
            // found.
            SCOPED_TRACE(file.path().string());
            const std::string bytes = ReadWholeFile(file.path().string());
            ++inputs;
            // count, not at, so an unknown folder falls through to the other branches instead of
            // throwing.
            if (decoders.count(target)) {
                try {
                    // Uses the decoded picture, not only the decoder's return, so building the
                    // TPicture is replayed as well.
                    const TPicture picture(decoders.at(target)(bytes));
                    (void)picture.BlackCount();
                } catch (const EMapotvarError&) {
                }
            } else if (target == "picture") { // the file-level loader, by extension
                // The loader gets the path, not the bytes, so the file's own extension picks the
                // decoder.
                try {
                    (void)LoadPicture(file.path().string()).BlackCount();
                } catch (const EMapotvarError&) {
                }
            } else if (target == "tiff") {
                try {
                    // The TIFF decoder reads from a source object wrapping the bytes, not from a
                    // string view.
                    TMemorySource source(bytes);
                    (void)DecodeTiff(source).BlackCount();
                } catch (const EMapotvarError&) {
                }
            } else if (target == "project") {
                // The project reader gets a fresh project with a file name set. No try here: any
                // exception fails the test.
                TProjectState state;
                NewProject(state);
                state.ProjectFileName = "/p.mvp";
                (void)ReadProjectBytes(bytes, state);
            } else if (target == "polygon") {
                // The polygon reader gets a default state, without NewProject.
                TProjectState state;
                (void)ReadPolygonBytes(bytes, state);
            } else if (target == "numbers") {
                (void)ReadRealText(bytes);
                (void)ReadInt32Text(bytes);
            } else {
                // Non-fatal, so the other folders still run.
                ADD_FAILURE() << "no reader for " << target;
            }
        }
    }
    // The number of inputs replayed goes into the test report as a property.
    RecordProperty("inputs", inputs);
}

// The shared corpus's small files that ask for large pictures, through the
// file-level loader: each is refused (bench/bombs.py shows how fast).
TEST(FuzzRegressions, CorpusBombsAreRefused)
{
    // One level above the source tree, in the shared test data.
    const fs::path bombs = fs::path(MAPOTVAR_SOURCE_DIR) / ".." / "shared" / "testdata" / "bombs";
    int files = 0;
    for (const auto& file : fs::directory_iterator(bombs)) {
        // Markdown notes are neither loaded nor counted.
        if (file.path().extension() == ".md")
            continue;
        ++files;
        EXPECT_THROW((void)LoadPicture(file.path().string()), EPictureError) << file.path();
    }
    // At least 8 files, so an empty or misplaced folder cannot pass without checking anything.
    EXPECT_GE(files, 8);
}

} // namespace

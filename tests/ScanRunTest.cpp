// The batch run on the example sheet saved as a Group 4 TIFF and as a PNG
// gives the very bytes it gives on the sheet as BMP.

#include <gtest/gtest.h>

#include <sstream>
#include <tiffio.h>

#include "TempFolder.h"
#include "app/BatchCommand.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

// Root of the source tree, taken from the MAPOTVAR_SOURCE_DIR macro, so the example files are
// found whatever the working directory is.
const fs::path Source = MAPOTVAR_SOURCE_DIR;

// The fixture gives each test a fresh Folder and removes it afterwards.
class ScanRun : public TTempFolderTest {};

TEST_F(ScanRun, TiffAndPngPicturesGiveTheOutputOfTheSameBmp)
{
    const std::string bmp = (Source / "examples" / "sheet.bmp").string();
    const TPicture sheet = LoadPicture(bmp);
    // The sheet must have real ink, or three identical outputs could just be three blank results.
    ASSERT_GT(sheet.BlackCount(), 1000);

    // Group 4, min-is-white: a set bit is black, as in the mask.
    const std::string tiff = (Folder / "sheet.TIF").string();
    TIFF* out = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, sheet.Width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, sheet.Height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 64);
    for (int y = 0; y < sheet.Height; ++y)
        ASSERT_EQ(TIFFWriteScanline(out, const_cast<std::uint8_t*>(sheet.MaskBits + y * sheet.MaskStride), y, 0), 1);
    // Closing writes the directory, so the file is complete before the batch run reads it.
    TIFFClose(out);
    const std::string png = (Folder / "sheet.png").string();
    ASSERT_TRUE(sheet.Image.save(QString::fromStdString(png), "PNG"));

    std::string expected;
    // The BMP comes first, so its output becomes the reference the other two are compared with.
    for (const std::string& picture : {bmp, tiff, png}) {
        TProjectState state;
        NewProject(state);
        // The example project is read in full, then only its picture is swapped. It is then saved
        // under a new name in Folder, so the example itself is never overwritten.
        state.ProjectFileName = (Source / "examples" / "sheet.mvp").string();
        ASSERT_TRUE(ReadProjectFile(state));
        state.PictureFileName = picture;
        state.ProjectFileName = (Folder / "p.mvp").string();
        WriteProjectFile(state);
        const std::string output = (Folder / "out.bmp").string();
        std::ostringstream log, errors;
        ASSERT_EQ(RunBatch({"-q", "-o", output, state.ProjectFileName}, log, errors), 0) << picture << ": " << errors.str();
        const std::string bytes = ReadWholeFile(output);
        if (expected.empty())
            expected = bytes;
        else
            EXPECT_TRUE(bytes == expected) << picture;
    }
}

} // namespace

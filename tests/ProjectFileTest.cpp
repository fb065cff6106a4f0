/*
 * Checks the project file: what NewProject resets, the exact bytes written for a new project, a
 * round trip through the disk, how lines, names and numbers are read, which inputs fail, and that
 * a failed save leaves the earlier file in place. The ProjectFile fixture places each state's
 * project file in the temporary Folder, and relative names read from the bytes resolve against
 * that folder. The file holds thirteen lines: the picture and output names, eight lines of number
 * pairs, the integer pixels per metre, the polygon name and a line of three point names. The last
 * test reads the example project and then loads its picture.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <fstream>

#include "base/Errors.h"
#include "base/AtomicFile.h"
#include "base/Cp1250.h"
#include "picture/PictureDecoders.h"
#include "project/ProjectFile.h"
#include "load/ProjectLoad.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

class ProjectFile : public TTempFolderTest {
protected:
    // NewProject runs first because it sets ProjectFileName to UntitledProjectName; the name is
    // set afterwards so that relative names resolve in Folder.
    TProjectState NewState(const std::string& projectName = "p.mvp")
    {
        TProjectState state;
        NewProject(state);
        state.ProjectFileName = (Folder / projectName).string();
        return state;
    }

    // Reads bytes as the file of a fresh state in Folder.
    TProjectState ReadBytes(const std::string& bytes, bool expectSuccess = true)
    {
        TProjectState state = NewState();
        std::string reason;
        EXPECT_EQ(ReadProjectBytes(bytes, state, &reason), expectSuccess) << reason;
        return state;
    }
};

// Fills pair lines so the next line lands on a chosen field, e.g. two name lines plus eight of
// these put the next value on the pixels per metre line.
std::string ZeroLines(int count)
{
    std::string lines;
    for (int k = 0; k < count; ++k)
        lines += "0 0\r\n";
    return lines;
}

// Two empty names, eight zero pairs with three decimals, 100, an empty polygon name, then three
// empty point names joined by single blanks, which gives two blanks.
const std::string NewProjectBytes = "\r\n\r\n"
                                    "0.000 0.000\r\n0.000 0.000\r\n0.000 0.000\r\n"
                                    "0.000 0.000\r\n0.000 0.000\r\n0.000 0.000\r\n"
                                    "0.000 0.000\r\n0.000 0.000\r\n"
                                    "100\r\n\r\n  \r\n";

TEST_F(ProjectFile, NewProjectIsWrittenByteForByteAndReadsBack)
{
    TProjectState state = NewState();
    // PicWidth is set beforehand to show that the reset leaves working state alone.
    state.PicWidth = 77; // working state, untouched by the reset
    state.Modified = true;
    NewProject(state);
    EXPECT_EQ(state.ProjectFileName, UntitledProjectName);
    EXPECT_EQ(state.PixelsPerMetre, 100);
    EXPECT_EQ(state.Zoom, 1);
    EXPECT_FALSE(state.Modified);
    EXPECT_EQ(state.PicWidth, 77);

    state.ProjectFileName = (Folder / "p.mvp").string();
    EXPECT_EQ(ProjectFileBytes(state), NewProjectBytes);
    const TProjectState back = ReadBytes(NewProjectBytes);
    EXPECT_EQ(back.PictureFileName, "");
    EXPECT_EQ(back.OutputFileName, "");
    EXPECT_EQ(back.PolygonFileName, "");
    EXPECT_EQ(back.PixelsPerMetre, 100);
    EXPECT_EQ(back.JtskC, (TRealPoint{0, 0}));
    EXPECT_TRUE(back.NameA.Empty() && back.NameB.Empty() && back.NameC.Empty());
}

TEST_F(ProjectFile, FullProjectRoundTripsThroughTheDisk)
{
    // With the project in a subfolder, the picture name is written bare, while the output and
    // polygon names climb one folder with a backslash separator.
    TProjectState state = NewState("maps/lhota.mvp");
    fs::create_directories(Folder / "maps");
    state.PictureFileName = (Folder / "maps" / "sheet.bmp").string();
    // The output folder is never created and the name holds ý, which is written as its single code
    // page 1250 byte.
    state.OutputFileName = (Folder / "out" / "výstup.bmp").string();
    state.PolygonFileName = (Folder / "survey.pol").string();
    state.ImgA = {98, 63};
    state.ImgB = {595, 141};
    state.ImgC = {613, 782};
    state.JtskA = {740549.931, 1045029.771};
    state.JtskB = {-0.0, -2.5};
    // A value this large is written in exponent form with one decimal, so only 1.3e36 comes back,
    // and -1e-9 prints as -0.000.
    state.JtskC = {1329227995784915872903807060280344576.0, -1e-9};
    state.XOd = 740100;
    state.XDo = 740580.25;
    state.YOd = -1045000.5;
    state.YDo = 1045450;
    state.PixelsPerMetre = -7;
    // This name holds blanks, so it must be written in the comma form the reader accepts.
    state.NameA = TShortText(*Utf8ToCp1250("Kostel sv. Jiří")); // holds blanks
    state.NameB = "";
    // Sixteen characters, the longest name that NamesLine shows being kept whole.
    state.NameC = "P-16-characters!";
    WriteProjectFile(state);

    const std::string bytes = ReadWholeFile(state.ProjectFileName);
    EXPECT_NE(bytes.find("sheet.bmp\r\n..\\out\\v\xFDstup.bmp\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\r\n..\\survey.pol\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n-0.000 -2.500\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n 1.3E+0036 -0.000\r\n"), std::string::npos);

    TProjectState back = NewState("maps/lhota.mvp");
    std::string reason;
    ASSERT_TRUE(ReadProjectFile(back, &reason)) << reason;
    EXPECT_EQ(back.PictureFileName, state.PictureFileName);
    EXPECT_EQ(back.OutputFileName, state.OutputFileName);
    EXPECT_EQ(back.PolygonFileName, state.PolygonFileName);
    EXPECT_EQ(back.ImgC, state.ImgC);
    EXPECT_EQ(back.JtskA, state.JtskA);
    // EXPECT_EQ cannot tell -0.0 from 0, so the sign is checked on its own.
    EXPECT_TRUE(std::signbit(back.JtskB.X));
    EXPECT_EQ(back.JtskC.X, 1.3e36); // the exponent form keeps two digits
    EXPECT_EQ(back.XDo, 740580.25);
    EXPECT_EQ(back.YOd, -1045000.5);
    EXPECT_EQ(back.PixelsPerMetre, -7);
    EXPECT_EQ(back.NameA, state.NameA);
    EXPECT_EQ(back.NameB, state.NameB);
    EXPECT_EQ(back.NameC, state.NameC);
}

TEST_F(ProjectFile, NamesLine)
{
    const struct {
        const char* line;
        const char *a, *b, *c;
    } cases[] = {
        {"P1 P2 P3", "P1", "P2", "P3"},         // as files in the wild hold them
        {"P1  ", "P1", "", ""},
        {"  ", "", "", ""},
        {"", "", "", ""},
        {"P1 P2", "P1", "P2", ""},
        {"A B C D", "A", "B", "C D"},
        {"Kostel 1,,P 3", "Kostel 1", "", "P 3"}, // the form used when a name holds a blank
        {"abcdefghijklmnopqrstuvwxyz x y", "abcdefghijklmnop", "x", "y"},
    };
    for (const auto& c : cases) {
        // The last four bytes of NewProjectBytes are its names line, two blanks and CR LF, so
        // c.line takes its place as the thirteenth line.
        const TProjectState state = ReadBytes(NewProjectBytes.substr(0, NewProjectBytes.size() - 4) + c.line + "\r\n");
        EXPECT_EQ(state.NameA.Text(), c.a) << c.line;
        EXPECT_EQ(state.NameB.Text(), c.b) << c.line;
        EXPECT_EQ(state.NameC.Text(), c.c) << c.line;
    }
}

TEST_F(ProjectFile, ReadingRules)
{
    // Extra words after the values are skipped; blanks and tabs separate alike.
    TProjectState state = ReadBytes("a.bmp\r\nb.bmp\r\n1 2 junk\r\n3\t\t4\r\n5   6\r\n" + ZeroLines(5) +
                                    "$10 rest\r\n");
    // Names are read as relative to the project's folder.
    EXPECT_EQ(state.PictureFileName, (Folder / "a.bmp").string());
    EXPECT_EQ(state.ImgA, (TRealPoint{1, 2}));
    EXPECT_EQ(state.ImgB, (TRealPoint{3, 4}));
    EXPECT_EQ(state.ImgC, (TRealPoint{5, 6}));
    // A leading $ marks a hexadecimal integer, so $10 reads as 16.
    EXPECT_EQ(state.PixelsPerMetre, 16);

    // A single real takes its partner from the next line, so later values come one line late.
    state = ReadBytes("\r\n\r\n7\r\n8 9\r\n10 11\r\n");
    EXPECT_EQ(state.ImgA, (TRealPoint{7, 8}));
    EXPECT_EQ(state.ImgB, (TRealPoint{10, 11}));

    // Lines ended by LF alone (written by hand on Linux), by CR alone, or mixed, read as with CR LF.
    for (const char* bytes : {"pic.bmp\nout.bmp\n1 2\n3 4\n", "pic.bmp\rout.bmp\r1 2\r3 4", "pic.bmp\nout.bmp\r\n1 2\r3 4\n"}) {
        state = ReadBytes(bytes);
        EXPECT_EQ(state.PictureFileName, (Folder / "pic.bmp").string()) << bytes;
        EXPECT_EQ(state.OutputFileName, (Folder / "out.bmp").string());
        EXPECT_EQ(state.ImgA, (TRealPoint{1, 2}));
        EXPECT_EQ(state.ImgB, (TRealPoint{3, 4}));
    }
    std::string withLineFeeds = NewProjectBytes;
    std::erase(withLineFeeds, '\r');
    // LF-only endings count as lines just as CR LF does, so both forms give 13.
    EXPECT_EQ(ProjectLineCount(withLineFeeds), 13u); // no "only n lines of 13" warning
    EXPECT_EQ(ProjectLineCount(NewProjectBytes), 13u);

    // Code 26 ends the file; a short file reads as success.
    state = ReadBytes("a.bmp\r\nb.bmp\r\n1 2\r\n\x1a" "3 4\r\n");
    EXPECT_EQ(state.ImgA, (TRealPoint{1, 2}));
    EXPECT_EQ(state.ImgB, (TRealPoint{0, 0}));

    // A name line is cut after 255 characters.
    state = ReadBytes(std::string(300, 'n') + "\r\n");
    EXPECT_EQ(fs::path(state.PictureFileName).filename().string(), std::string(255, 'n'));
}

TEST_F(ProjectFile, ReadingFailures)
{
    const char* cases[] = {
        "\r\n\r\n12,5 1\r\n",                                        // decimal comma
        "\r\n\r\nabc 1\r\n",                                         // not a number
        "\r\n\r\n1e400 1\r\n",                                       // too large for a double
    };
    for (const char* bytes : cases)
        ReadBytes(bytes, false);
    // The integer line refuses 2147483648, which is one past the largest 32-bit int, and also
    // refuses decimal and exponent forms that would name a whole number.
    for (const char* integer : {"2147483648", "100.0", "1e2"})
        ReadBytes("\r\n\r\n" + ZeroLines(8) + integer + "\r\n", false);

    TProjectState state = NewState("missing.mvp");
    std::string reason;
    EXPECT_FALSE(ReadProjectFile(state, &reason));
    // The reason names the file that could not be read.
    EXPECT_NE(reason.find("missing.mvp"), std::string::npos) << reason;
}

TEST_F(ProjectFile, FailedSaveReportsAndKeepsThePreviousFile)
{
    TProjectState state = NewState();
    WriteProjectFile(state);
    const std::string previous = ReadWholeFile(state.ProjectFileName);

    // A name with no form in code page 1250.
    TProjectState bad = state;
    bad.PictureFileName = (Folder / "mapa-日本.bmp").string();
    bad.XOd = 5;
    EXPECT_THROW(WriteProjectFile(bad), EFormatError);
    EXPECT_EQ(ReadWholeFile(state.ProjectFileName), previous);
    // Files() lists nothing besides p.mvp, so the failed write leaves no temporary file behind.
    EXPECT_EQ(Files(), std::vector<std::string>{"p.mvp"});

    // A folder that does not exist, a folder under a plain file, and a name that is a folder.
    for (const fs::path& target : {Folder / "no-such-folder" / "p.mvp", Folder / "p.mvp" / "x.mvp", Folder}) {
        TProjectState elsewhere = state;
        elsewhere.ProjectFileName = target.string();
        EXPECT_THROW(WriteProjectFile(elsewhere), EFileError) << target;
    }
    EXPECT_EQ(ReadWholeFile(state.ProjectFileName), previous);
    EXPECT_EQ(Files(), std::vector<std::string>{"p.mvp"});
}

TEST(Cp1250, RoundTripAndRefusal)
{
    const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy";
    const auto encoded = Utf8ToCp1250(czech);
    ASSERT_TRUE(encoded);
    // Each of the 38 characters becomes one byte.
    EXPECT_EQ(encoded->size(), 38u);
    EXPECT_EQ(Cp1250ToUtf8(*encoded), czech);
    std::string everyByte;
    // Byte 0 is left out; every other byte is expected to survive a trip through UTF-8 and back.
    for (int b = 1; b < 256; ++b)
        everyByte += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(everyByte)), everyByte);
    EXPECT_FALSE(Utf8ToCp1250("日本"));
    // A lone lead byte is incomplete UTF-8, and it is refused just like characters with no code
    // page 1250 form.
    EXPECT_FALSE(Utf8ToCp1250("\xC3"));
}

} // namespace

namespace {

TEST_F(ProjectFile, LoadingThePictureAfterTheFile)
{
    TProjectState state = NewState();
    state.ProjectFileName = std::string(MAPOTVAR_SOURCE_DIR) + "/examples/sheet.mvp";
    ASSERT_TRUE(ReadProjectFile(state));
    state.Modified = true;
    TPicture picture;
    // LoadProjectPicture loads the picture and then the polygon the project names, which gives
    // nine points, and it clears Modified.
    EXPECT_EQ(LoadProjectPicture(state, picture), TPolygonStatus::Loaded);
    EXPECT_EQ(state.PicWidth, 1200);
    EXPECT_EQ(state.PicHeight, 900);
    EXPECT_EQ(state.PointCount(), 9);
    EXPECT_FALSE(state.Modified);

    // A picture that fails: the earlier picture, its size, the polygon tables and Modified stay.
    state.PictureFileName = (Folder / "missing.bmp").string();
    // The polygon name is cleared so that only the picture can fail.
    state.PolygonFileName.clear();
    state.Modified = true;
    EXPECT_THROW(LoadProjectPicture(state, picture), EPictureError);
    EXPECT_EQ(picture.Width, 1200);
    EXPECT_EQ(state.PicWidth, 1200);
    EXPECT_EQ(state.PointCount(), 9);
    EXPECT_TRUE(state.Modified);
    state.PictureFileName.clear();
    // An empty picture name is refused with the same error as a missing file.
    EXPECT_THROW(LoadProjectPicture(state, picture), EPictureError);
}

} // namespace

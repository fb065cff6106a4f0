/*
 * Tests the batch command end to end. Batch runs it with the given arguments and returns the exit
 * status and the captured standard output and error. RunBatch is called directly where an option
 * hook such as StartFonts must be observed. Most tests save a copy of the example project changed
 * by a lambda into the temporary folder. They then check the status (0 success, 1 a failed sheet,
 * 2 a usage error, 128 + N after signal N), a substring of the Czech message, and through Files()
 * that no partial, temporary or stray output stays behind.
 */
#include <gtest/gtest.h>

#include "BatchRun.h"
#include "TempFolder.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/AtomicFile.h"
#include "project/ProjectFile.h"
#include "app/BatchCommand.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

using namespace mapotvar::test;

// Adds to the temporary-folder fixture a helper for changed copies of the example project.
class BatchCommand : public TTempFolderTest {
protected:
    // The example project with changes, saved in Folder.
    std::string ProjectWith(const std::function<void(TProjectState&)>& change)
    {
        return SaveExampleAs(Folder / "p.mvp", change);
    }
};

TEST_F(BatchCommand, RunsTheExampleIntoTheChosenFile)
{
    const std::string output = (Folder / "out.bmp").string();
    // The example renders at 1920 × 1800 in one bit a pixel: 1920 / 8 = 240 bytes a row, already a
    // multiple of 4, and 62 bytes of BMP headers and two-colour palette give 62 + 240 × 1800.
    const TBatchResult result = Batch({"-q", "-o", output, Example});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("1920 × 1800"), std::string::npos) << result.out;
    const std::string bytes = ReadWholeFile(output);
    EXPECT_EQ(bytes.size(), 62u + 240u * 1800u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.bmp"});
}

TEST_F(BatchCommand, InfoPrintsSettingsAndBothTransforms)
{
    const TBatchResult result = Batch({"--info", Example});
    EXPECT_EQ(result.status, 0) << result.err;
    // The info output is checked by substrings only, so its layout around them may change.
    EXPECT_NE(result.out.find("Pixely na metr:  4"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("S-JTSK -> obrázek"), std::string::npos);
    EXPECT_NE(result.out.find("obrázek -> S-JTSK"), std::string::npos);
}

TEST_F(BatchCommand, FailuresSayWhyAndWriteNothing)
{
    const std::string output = (Folder / "out.bmp").string();
    // Each case changes one setting; the run must end with status 1, an error containing the
    // message, and no output file.
    const struct {
        const char* what;
        std::function<void(TProjectState&)> change;
        const char* message;
    } cases[] = {
        {"invalid transform", [](TProjectState& s) { s.JtskC = s.JtskB; }, "nic nebylo zapsáno"},
        {"missing picture", [](TProjectState& s) { s.PictureFileName = "/nonexistent/sheet.bmp"; }, "/nonexistent/sheet.bmp"},
        {"no picture", [](TProjectState& s) { s.PictureFileName.clear(); }, "nemá vstupní obrázek"},
        // Whatever the picture line names, no drawing means no output.
        {"picture is a folder", [](TProjectState& s) { s.PictureFileName = "/tmp"; }, "/tmp"},
        {"picture is empty", [](TProjectState& s) { s.PictureFileName = "/dev/null"; }, "/dev/null"},
        {"density 0", [](TProjectState& s) { s.PixelsPerMetre = 0; }, "pixelů na metr je 0"},
        {"empty crop", [](TProjectState& s) { s.XDo = s.XOd; }, "nulovou šířku"},
        // The settings are judged before the picture is read: a missing picture is not what is reported.
        {"invalid transform, no picture",
         [](TProjectState& s) { s.JtskC = s.JtskB, s.PictureFileName = "/nonexistent/sheet.bmp"; }, "nic nebylo zapsáno"},
        {"negative density, no picture",
         [](TProjectState& s) { s.PixelsPerMetre = -4, s.PictureFileName = "/nonexistent/sheet.bmp"; }, "musí být kladný"},
        {"too large, no picture",
         [](TProjectState& s) { s.PixelsPerMetre = 1000000, s.PictureFileName = "/nonexistent/sheet.bmp"; }, "příliš veliký"},
    };
    for (const auto& c : cases) {
        const TBatchResult result = Batch({"-q", "-o", output, ProjectWith(c.change)});
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        // Exactly one newline means the whole error is a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(output)) << c.what;
    }
    // No arguments and an unknown option are usage errors, status 2, apart from the status 1 of a
    // sheet that fails.
    EXPECT_EQ(Batch({}).status, 2);
    EXPECT_EQ(Batch({"--no-such-option", Example}).status, 2);
    const TBatchResult missing = Batch({"/nonexistent/x.mvp"});
    EXPECT_EQ(missing.status, 1);
    // One sentence naming the file once.
    EXPECT_EQ(missing.err.find("x.mvp"), missing.err.rfind("x.mvp")) << missing.err;
}

TEST_F(BatchCommand, AnOutputNeverReplacesItsOwnInputs)
{
    // Copies of the example's picture and polygon, reached by the output
    // under their own names, through links, or as a companion's name.
    fs::copy_file(Source / "examples" / "sheet.bmp", Folder / "pic.bmp");
    fs::copy_file(Source / "examples" / "sheet.pol", Folder / "poly.bpw");
    // A symbolic and a hard link reach the same picture under other names, so the check must
    // compare the files themselves, not their paths.
    fs::create_symlink(Folder / "pic.bmp", Folder / "soft.bmp");
    fs::create_hard_link(Folder / "pic.bmp", Folder / "hard.bmp");
    const auto change = [&](TProjectState& s) {
        s.PictureFileName = (Folder / "pic.bmp").string();
        s.PolygonFileName = (Folder / "poly.bpw").string();
    };
    const std::string project = SaveExampleAs(Folder / "p.mvp", change);
    const std::string jsonProject = SaveExampleAs(Folder / "q.json", change);
    const std::vector<std::string> before = Files();
    // The original bytes are kept to prove afterwards that no refused run touched the inputs.
    const std::string picture = ReadWholeFile((Folder / "pic.bmp").string()), projectBytes = ReadWholeFile(project);
    const auto in = [&](const char* name) { return (Folder / name).string(); };
    // The last two cases clash through a companion: with --world-file the output poly.bmp would
    // write poly.bpw, the polygon, and with --report the output q.bmp would write q.json, the
    // project.
    const struct {
        std::vector<std::string> arguments;
        const char* what;
    } cases[] = {
        {{"-o", in("pic.bmp"), project}, "vstupní obrázek"},
        {{"-o", in("soft.bmp"), project}, "vstupní obrázek"},
        {{"-o", in("hard.bmp"), project}, "vstupní obrázek"},
        {{"-o", in("sub/../pic.bmp"), project}, "vstupní obrázek"},
        {{"-o", project, project}, "soubor projektu"},
        {{"-o", in("poly.bmp"), "--world-file", project}, "soubor polygonu"},
        {{"-o", in("q.bmp"), "--report", jsonProject}, "soubor projektu"},
    };
    // The folder must exist for sub/../pic.bmp to resolve; it is removed before Files() is
    // compared with the listing taken before it existed.
    fs::create_directory(Folder / "sub");
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const TBatchResult result = Batch(arguments);
        EXPECT_EQ(result.status, 1) << c.arguments[1];
        // The message names which input would be overwritten.
        EXPECT_NE(result.err.find(std::string("by přepsal ") + c.what), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nic nebylo zapsáno"), std::string::npos) << result.err;
    }
    fs::remove(Folder / "sub");
    EXPECT_EQ(Files(), before);
    // The link itself must still be a link, not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(Folder / "soft.bmp"));
    EXPECT_EQ(ReadWholeFile((Folder / "pic.bmp").string()), picture);
    EXPECT_EQ(ReadWholeFile(project), projectBytes);
}

TEST_F(BatchCommand, QtStartsOnlyForMetafiles)
{
    int started = 0;
    TBatchOptions options;
    options.StartFonts = [&] { ++started; };
    // Both streams are shared by every call, so later finds search the accumulated text.
    std::ostringstream out, err;
    EXPECT_EQ(RunBatch({"--help"}, out, err, options), 0);
    EXPECT_NE(out.str().find("128 + N"), std::string::npos) << out.str();
    EXPECT_EQ(RunBatch({"--version"}, out, err, options), 0);
    EXPECT_NE(out.str().find(std::string("mapotvar-batch ") + MAPOTVAR_VERSION), std::string::npos);
    EXPECT_EQ(RunBatch({"--info", Example}, out, err, options), 0);
    EXPECT_EQ(RunBatch({"-q", "-o", (Folder / "a.bmp").string(), Example}, out, err, options), 0);
    EXPECT_EQ(started, 0); // a BMP picture needs no fonts
    // An EMF picture is the case that needs fonts started.
    const std::string metafile = (Source / ".." / "shared" / "testdata" / "metafile" / "generated" / "libreoffice_from_svg.emf").string();
    const std::string project = ProjectWith([&](TProjectState& s) {
        s.PictureFileName = metafile;
        s.OutputFileName = (Folder / "b.bmp").string();
    });
    // Once a call, on the calling thread, before the sheets' threads start.
    std::thread::id where;
    options.StartFonts = [&] { ++started, where = std::this_thread::get_id(); };
    const std::string other = SaveExampleAs(Folder / "q.mvp", [&](TProjectState& s) {
        s.PictureFileName = metafile;
        s.OutputFileName = (Folder / "c.bmp").string();
    });
    EXPECT_EQ(RunBatch({"-q", "-j", "2", "-o", (Folder / "b.bmp").string(), project}, out, err, options), 0);
    EXPECT_EQ(RunBatch({"-q", "-j", "2", project, other}, out, err, options), 0) << err.str();
    // Each of the two metafile calls starts fonts exactly once, including the second with two
    // metafile sheets on two jobs: 0 becomes 2.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(BatchCommand, WarningsForShortProjectsAndLinuxPolygonFiles)
{
    const std::string shortProject = (Folder / "short.mvp").string();
    // A project of only 2 CRLF lines; --info still succeeds and warns on standard error that 2 of
    // 13 lines are present.
    WriteFileAtomically(shortProject, "a.bmp\r\nout.bmp\r\n");
    const TBatchResult info = Batch({"--info", shortProject});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.err.find("short.mvp má jen 2 řádků ze 13"), std::string::npos) << info.err;

    const std::string polygon = (Folder / "lf.pol").string();
    // A polygon whose lines end in LF alone is still read; the run succeeds with a warning.
    WriteFileAtomically(polygon, "# SOURADNICE\nx\nA,740200,1045100,\n");
    const std::string project = ProjectWith([&](TProjectState& s) { s.PolygonFileName = polygon; });
    const TBatchResult run = Batch({"-q", "-o", (Folder / "out.bmp").string(), project});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("jen znakem LF"), std::string::npos) << run.err;
}

TEST_F(BatchCommand, WorldFileTellsAGisWhereTheOutputLies)
{
    const std::string output = (Folder / "sheet.bmp").string();
    ASSERT_EQ(Batch({"-q", "--world-file", "-o", output, Example}).status, 0);
    // The world file and the .aux.xml companion are written beside the picture under its name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"sheet.bmp", "sheet.bmp.aux.xml", "sheet.bpw"}));
    // XOd 740100, YOd 1045000, 4 pixels per metre, W = 1920: E = -(740100 + 480), N = -1045000.
    EXPECT_EQ(ReadWholeFile((Folder / "sheet.bpw").string()), "0.25\n0\n0\n-0.25\n-740580\n-1045000\n");

    // The external check is optional and skipped where gdalinfo is not on the path.
    if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdalinfo is not installed";
    const std::string report = (Folder / "gdalinfo.txt").string();
    ASSERT_EQ(std::system(("gdalinfo " + output + " > " + report + " 2>&1").c_str()), 0);
    const std::string text = ReadWholeFile(report);
    // gdalinfo gives the corner of the top-left pixel: half a pixel up and left of its centre.
    EXPECT_NE(text.find("Origin = (-740580.125000000000000,-1044999.875000000000000)"), std::string::npos) << text;
    EXPECT_NE(text.find("Pixel Size = (0.250000000000000,-0.250000000000000)"), std::string::npos) << text;
    // The coordinate system read from the companions must carry EPSG code 5514.
    EXPECT_NE(text.find("ID[\"EPSG\",5514]]"), std::string::npos) << text;
}

TEST_F(BatchCommand, OutputSetIsReplacedAllOrNone)
{
    const std::string output = (Folder / "out.bmp").string();
    ASSERT_EQ(Batch({"-q", "--world-file", "-o", output, Example}).status, 0);
    const std::string oldPicture = ReadWholeFile(output), oldAux = ReadWholeFile(output + ".aux.xml");
    // A world file that cannot be replaced (a folder in its place): the new
    // picture must not stay beside the old georeference.
    fs::remove(Folder / "out.bpw");
    // A folder where the world file goes makes its replacement fail after the picture could
    // already be prepared.
    fs::create_directory(Folder / "out.bpw");
    // A different density makes the new picture differ, so an accidental replacement would show.
    const std::string denser = ProjectWith([](TProjectState& s) { s.PixelsPerMetre = 5; });
    const TBatchResult result = Batch({"-q", "--world-file", "-o", output, denser});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("out.bpw"), std::string::npos) << result.err;
    EXPECT_EQ(ReadWholeFile(output), oldPicture);
    EXPECT_EQ(ReadWholeFile(output + ".aux.xml"), oldAux);
    // The listing includes the folder out.bpw and p.mvp, and no temporary of any of the three
    // outputs.
    EXPECT_EQ(Files(), (std::vector<std::string>{"out.bmp", "out.bmp.aux.xml", "out.bpw", "p.mvp"}));

    // Where nothing stood before, nothing stays.
    const std::string fresh = (Folder / "new.bmp").string();
    fs::create_directory(Folder / "new.bpw");
    EXPECT_EQ(Batch({"-q", "--world-file", "-o", fresh, denser}).status, 1);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(fresh + ".aux.xml"));
}

TEST_F(BatchCommand, OutputNamedLikeItsCompanionIsRefused)
{
    // Given on the command line, such a name is a usage error (status 2), refused before anything
    // is written.
    for (const auto& [name, option] : {std::pair{"x.bpw", "--world-file"}, std::pair{"x.json", "--report"}}) {
        const std::string output = (Folder / name).string();
        const TBatchResult result = Batch({"-q", option, "-o", output, Example});
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_NE(result.err.find(output), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(output)) << name;
    }
    // The same name from a project fails that sheet only.
    const std::string project = ProjectWith([&](TProjectState& s) { s.OutputFileName = (Folder / "y.bpw").string(); });
    // The same clash from a project's output line fails only that sheet, status 1, and writes
    // nothing.
    EXPECT_EQ(Batch({"-q", "--world-file", project}).status, 1);
    EXPECT_EQ(Files(), std::vector<std::string>{"p.mvp"});
}

TEST_F(BatchCommand, InterruptLeavesNothingBehind)
{
    const std::string output = (Folder / "out.bmp").string();
    WriteFileAtomically(output, "previous output");
    // A long job: the example at 40 pixels per metre is about 19200 x 18000.
    const std::string project = ProjectWith([](TProjectState& s) { s.PixelsPerMetre = 40; });
    const std::string program = (fs::path(MAPOTVAR_BINARY_DIR) / "bin" / "mapotvar-batch").string();
    // Each signal is tested in its own child run against the same earlier output.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = fork();
        if (child == 0) {
            execl(program.c_str(), program.c_str(), "-q", "-o", output.c_str(), project.c_str(), static_cast<char*>(nullptr));
            // _exit keeps the forked copy from running the test process's exit handlers should
            // exec fail.
            _exit(127);
        }
        // Signal once the temporary exists, so that its removal is what is tested.
        const auto temporaryExists = [&] {
            for (const auto& entry : fs::directory_iterator(Folder))
                if (entry.path().filename().string().starts_with(".out.bmp."))
                    return true;
            return false;
        };
        int status = 0;
        // Polls every 200 µs; waitpid with WNOHANG returns 0 while the child still runs.
        while (!temporaryExists() && waitpid(child, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the run ended before its temporary was seen";
        kill(child, signal);
        waitpid(child, &status, 0);
        // The program must catch the signal, clean up and exit with 128 + signal, not die by the
        // signal itself.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(ReadWholeFile(output), "previous output");
        // The earlier output is intact and the temporary is gone.
        EXPECT_EQ(Files(), (std::vector<std::string>{"out.bmp", "p.mvp"}));
    }
}

} // namespace

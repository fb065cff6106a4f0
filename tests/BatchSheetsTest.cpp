// mapotvar-batch over many projects: -j, --list, one failing sheet among
// others, sheets that would meet in one file, Ctrl-C, a closed output.
#include <gtest/gtest.h>

#include "BatchSheets.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/BatchCommand.h"
#include "base/AtomicFile.h"
#include "project/ProjectFile.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

using namespace mapotvar::test;

// Crops and densities that differ in size, odd widths included.
const std::function<void(TProjectState&)> Changes[] = {
    [](TProjectState&) {},
    [](TProjectState& s) { s.PixelsPerMetre = 3; },
    [](TProjectState& s) { s.XOd += 17.3, s.YDo -= 40; },
    [](TProjectState& s) { s.PixelsPerMetre = 7, s.XDo -= 200.1; },
};

// Builds four good sheets and one bad sheet. The bad one has JtskC set equal to JtskB, so its
// three points cannot give a transformation. Each good sheet is first rendered alone as the
// reference. Then all five run in one call with -j 1 and with -j 3. Every good output must match
// its solo bytes, the bad one must write nothing, and the call must exit with status 1.
TEST_F(BatchSheets, OneFailingSheetStopsNoOtherAndEveryOutputIsTheSingleRunsBytes)
{
    std::vector<std::string> projects;
    for (std::size_t k = 0; k < std::size(Changes); ++k)
        projects.push_back(Project("s" + std::to_string(k), Changes[k]));
    // Inserting the bad project at index 2 moves s2 and s3 to indices 3 and 4.
    projects.insert(projects.begin() + 2, Project("bad", [](TProjectState& s) { s.JtskC = s.JtskB; }));

    // Each alone, the reference.
    std::vector<std::string> single;
    for (std::size_t k = 0; k < std::size(Changes); ++k) {
        // The index skips the bad project. For example, k = 2 takes projects[3], which is s2. -o
        // sends every solo run to the same ref.bmp, so its bytes are read before the next run
        // overwrites them.
        ASSERT_EQ(Batch({"-q", "-o", (Folder / "ref.bmp").string(), projects[k < 2 ? k : k + 1]}).status, 0);
        single.push_back(Bytes("ref.bmp"));
    }
    // One job runs the sheets one after another; three jobs run them concurrently. Both must give
    // the same files.
    for (const char* jobs : {"1", "3"}) {
        const TBatchResult result = Batch({"-q", "-j", jobs, projects[0], projects[1], projects[2], projects[3], projects[4]});
        EXPECT_EQ(result.status, 1) << jobs;
        // One line a sheet: four outputs on stdout, the failure on stderr naming its project, then the summary.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
        EXPECT_NE(result.err.find("bad.mvp: body A, B, C nedávají platnou transformaci"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("zapsáno 4 z 5 listů, 1 selhalo"), std::string::npos) << result.err;
        for (std::size_t k = 0; k < std::size(Changes); ++k) {
            EXPECT_EQ(Bytes("s" + std::to_string(k) + ".bmp"), single[k]) << "sheet " << k << " with -j " << jobs;
            // Removing each output makes the -j 3 pass write its files again, instead of passing
            // on files left by the -j 1 pass.
            fs::remove(Folder / ("s" + std::to_string(k) + ".bmp"));
        }
        EXPECT_FALSE(fs::exists(Folder / "bad.bmp"));
    }
    // With only good sheets the status is 0, so the status 1 above comes from the bad sheet alone.
    const TBatchResult allGood = Batch({"-q", "-j", "2", projects[0], projects[1]});
    EXPECT_EQ(allGood.status, 0) << allGood.err;
}

TEST_F(BatchSheets, ListFromStandardInputOrFile)
{
    const std::string a = Project("a"), b = Project("b", Changes[1]);
    // Empty lines and lines of blanks are skipped, and a list written on Windows reads the same.
    const TBatchResult fromInput = Batch({"-q", "--list", "-"}, a + "\r\n\n \t\r\n  \n" + b + "\n");
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_TRUE(fs::exists(Folder / "a.bmp") && fs::exists(Folder / "b.bmp"));

    WriteFileAtomically((Folder / "list.txt").string(), b + "\n");
    // b.bmp is removed first, so its existence afterwards shows that the run from list.txt wrote
    // it.
    fs::remove(Folder / "b.bmp");
    EXPECT_EQ(Batch({"-q", "--list", (Folder / "list.txt").string()}).status, 0);
    EXPECT_TRUE(fs::exists(Folder / "b.bmp"));

    // Each refusal is a usage error with status 2 and a message in stderr. The cases are a missing
    // list file, a folder given as the list, an empty list on the default empty input, -o with two
    // projects, and -j 0.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } refusals[] = {
        {{"--list", (Folder / "none.txt").string()}, "none.txt"},
        {{"--list", Folder.string()}, "je složka"},
        {{"--list", "-"}, "zadejte soubor projektu"}, // an empty list
        {{"-o", (Folder / "x.bmp").string(), a, b}, "jen s jedním projektem"},
        {{"-j", "0", a}, "-j"},
    };
    for (const auto& refusal : refusals) {
        const TBatchResult result = Batch(refusal.arguments);
        EXPECT_EQ(result.status, 2) << refusal.message;
        EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    }
    // The refused -o call must not have created its output.
    EXPECT_FALSE(fs::exists(Folder / "x.bmp"));
}
// The command itself, as a user starts it; its exit status, or 128 + N for signal N.
int RunCommand(const std::vector<std::string>& arguments)
{
    const std::string program = (fs::path(MAPOTVAR_BINARY_DIR) / "bin" / "mapotvar-batch").string();
    // execv takes non-const char pointers. The strings are only borrowed and stay alive until exec
    // replaces the child.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv needs a null pointer to end the argument array.
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(program.c_str(), argv.data());
        // If exec fails, the child leaves at once with 127 through _exit, so it never runs the
        // test process's exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal N is reported as 128 + N, the way shells report it, so it cannot be
    // confused with an ordinary exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the built program rather than Batch: an EMF sheet, a WMF sheet and a BMP sheet, each alone
// and then together with -j 2. Each joint output must equal its solo bytes.
TEST_F(BatchSheets, MetafileSheetsBesideABmpSheetInOneCall)
{
    const fs::path metafiles = Source / ".." / "shared" / "testdata" / "metafile" / "generated";
    const std::vector<std::string> projects{
        Project("emf", [&](TProjectState& s) { s.PictureFileName = (metafiles / "libreoffice_from_svg.emf").string(); }),
        Project("wmf", [&](TProjectState& s) { s.PictureFileName = (metafiles / "inkscape_from_svg.wmf").string(); }),
        Project("bmp", Changes[2]),
    };
    // Project makes each sheet write Folder/NAME.bmp, so these are the joint run's outputs in the
    // order of projects.
    const char* outputs[] = {"emf.bmp", "wmf.bmp", "bmp.bmp"};
    std::vector<std::string> single;
    for (const std::string& project : projects) {
        ASSERT_EQ(RunCommand({"-q", "-o", (Folder / "ref.bmp").string(), project}), 0) << project;
        single.push_back(Bytes("ref.bmp"));
    }
    ASSERT_EQ(RunCommand({"-q", "-j", "2", projects[0], projects[1], projects[2]}), 0);
    for (std::size_t k = 0; k < projects.size(); ++k)
        EXPECT_EQ(Bytes(outputs[k]), single[k]) << outputs[k];
}

TEST_F(BatchSheets, SheetsThatWouldMeetInOneFileAreRefusedBeforeAnyRuns)
{
    // The symlink makes alias/a.bmp a second path to a.bmp. The hard link makes old.bmp and
    // other.bmp one file under two names. The check must treat both as the same file.
    fs::create_directory_symlink(Folder, Folder / "alias");
    WriteFileAtomically((Folder / "old.bmp").string(), "previous output");
    fs::create_hard_link(Folder / "old.bmp", Folder / "other.bmp");
    // The inner lambda copies output, so the change handed to Project does not refer to the
    // parameter of writing after writing has returned.
    const auto writing = [&](const std::string& output) {
        return [output](TProjectState& s) { s.OutputFileName = output; };
    };
    const std::string a = Project("a");
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{a, Project("same", writing((Folder / "a.bmp").string()))}, "týž soubor"},
        {{a, Project("linked", writing((Folder / "alias" / "a.bmp").string()))}, "týž soubor"},
        {{Project("h1", writing((Folder / "old.bmp").string())), Project("h2", writing((Folder / "other.bmp").string()))}, "týž soubor"},
        // a.json, the report of a.bmp and of a.tif.
        {{"--report", a, Project("tif", writing((Folder / "a.tif").string()))}, "týž soubor"},
        {{a, a}, "týž soubor"},
        // One sheet's output is the other's input, in either order.
        {{a, Project("reads", [&](TProjectState& s) { s.PictureFileName = (Folder / "a.bmp").string(); })}, "je vstupní obrázek"},
        {{Project("draws", [&](TProjectState& s) { s.PolygonFileName = (Folder / "a.bmp").string(); }), a}, "je soubor polygonu"},
    };
    // The snapshot is taken after the cases array has saved every project, so it already holds all
    // .mvp files. Any file a refused call creates or removes would then differ.
    const std::vector<std::string> before = Files();
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"-q", "-j", "2"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const TBatchResult result = Batch(arguments);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Every project named in the arguments must appear in the message, while --report is
        // passed over by the .mvp filter.
        for (const std::string& project : c.arguments) // names the projects
            if (project.ends_with(".mvp")) {
                EXPECT_NE(result.err.find(project), std::string::npos) << project << ": " << result.err;
            }
        // Each refusal must also say that no sheet was started, which shows the check runs over
        // all sheets before any rendering.
        EXPECT_NE(result.err.find("žádný list nebyl spuštěn"), std::string::npos) << result.err;
        EXPECT_EQ(Files(), before) << c.message;
    }
    // Through the hard link, the shared file must still hold its first content after every case.
    EXPECT_EQ(Bytes("old.bmp"), "previous output");
}

TEST_F(BatchSheets, AProjectFromAPipeIsReadOnlyByItsRun)
{
    // The example with absolute names (a pipe has no folder to resolve against).
    std::string project = ReadWholeFile(Example);
    std::vector<std::string> lines;
    // The loop splits on CRLF. On the last line find returns npos, so substr takes the rest. A
    // file that ends in CRLF sets at to size and adds no empty line.
    for (std::size_t at = 0; at < project.size();) {
        const std::size_t end = project.find("\r\n", at);
        lines.push_back(project.substr(at, end - at));
        at = end == std::string::npos ? project.size() : end + 2;
    }
    lines[0] = (Source / "examples" / "sheet.bmp").string();
    lines[1] = (Folder / "piped.bmp").string();
    lines[11].clear();
    project.clear();
    for (const std::string& line : lines)
        project += line + "\r\n";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The whole project is written into the pipe before the run, and the write end is closed so
    // the reader sees end of file after it.
    ASSERT_EQ(write(ends[1], project.data(), project.size()), ssize_t(project.size()));
    close(ends[1]);
    // /dev/fd/N names the pipe's read end, which can be read through only once. The piped sheet
    // can succeed only if just its own run reads the project.
    const TBatchResult result = Batch({"-q", "-j", "2", Project("a"), "/dev/fd/" + std::to_string(ends[0])});
    close(ends[0]);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(Folder / "piped.bmp") && fs::exists(Folder / "a.bmp"));
}

TEST_F(BatchSheets, AHugeFileGivenAsAProjectFailsAloneUnread)
{
    const std::string a = Project("a"), b = Project("b", Changes[1]);
    const std::string huge = (Folder / "huge.mvp").string();
    { std::ofstream create(huge); }
    // A 100 << 30 byte size is 107374182400 bytes, 100 GiB.
    fs::resize_file(huge, std::uintmax_t(100) << 30); // sparse: no disk taken
    for (const char* jobs : {"1", "2"}) {
        // With one job and with two, the huge file fails on its own while a and b are still
        // written. The summary counts 2 of 3 sheets.
        const TBatchResult result = Batch({"-q", "-j", jobs, a, huge, b});
        EXPECT_EQ(result.status, 1) << jobs;
        EXPECT_NE(result.err.find("huge.mvp není projekt"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("zapsáno 2 z 3 listů, 1 selhalo"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::exists(Folder / "a.bmp") && fs::exists(Folder / "b.bmp"));
        fs::remove(Folder / "a.bmp"), fs::remove(Folder / "b.bmp");
    }
    // --info refuses the same file with status 1.
    const TBatchResult info = Batch({"--info", huge});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("není projekt"), std::string::npos) << info.err;
}

TEST_F(BatchSheets, InterruptDuringSeveralSheetsKeepsTheFinishedAndLeavesNoTemporary)
{
    // A small sheet first, then two long ones (about 19200 x 18000 each) running together.
    const std::string small = Project("small");
    // At 40 pixels a metre the two big sheets take long enough for the test to catch them in
    // progress.
    const std::string big1 = Project("big1", [](TProjectState& s) { s.PixelsPerMetre = 40; });
    const std::string big2 = Project("big2", [](TProjectState& s) { s.PixelsPerMetre = 40; });
    const std::string program = (fs::path(MAPOTVAR_BINARY_DIR) / "bin" / "mapotvar-batch").string();
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "-q", "-j", "2", small.c_str(), big1.c_str(), big2.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // A temporary of either big sheet shows up in Folder as a name beginning with ".big".
    const auto temporaryExists = [&] {
        for (const auto& entry : fs::directory_iterator(Folder))
            if (entry.path().filename().string().starts_with(".big"))
                return true;
        return false;
    };
    int status = 0;
    // Polls every 200 µs until small.bmp exists and a big sheet's temporary is present, or until
    // the child has exited.
    while (!(fs::exists(Folder / "small.bmp") && temporaryExists()) && waitpid(child, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // waitpid returns 0 only while the child still runs. Any other value means the run ended
    // before the interrupt could be tested.
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the run ended before a temporary was seen";
    kill(child, SIGINT);
    waitpid(child, &status, 0);
    // The program must end through a normal exit with code 128 + SIGINT, not by dying from the
    // signal. No hidden file may remain, and the finished small.bmp must stay.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    for (const std::string& name : Files())
        EXPECT_FALSE(name.starts_with(".")) << name;
    EXPECT_TRUE(fs::exists(Folder / "small.bmp"));
}

// A reader that went away before the first line: no signal ends the call,
// the sheet already written stays, no further sheet starts, nothing hidden
// is left, and the call fails.
TEST_F(BatchSheets, ClosedStandardOutputFailsTheCallAndLeavesNoTemporary)
{
    const std::string a = Project("a"), b = Project("b", Changes[1]);
    const std::string program = (fs::path(MAPOTVAR_BINARY_DIR) / "bin" / "mapotvar-batch").string();
    // The error file sits beside Folder rather than in it, so the listing check for hidden names
    // never sees it.
    const std::string errors = Folder.string() + ".err";
    // The call is made once plain and once with --report sent to standard output.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--report", "-"}}) {
        fs::remove(Folder / "a.bmp");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // With the read end closed in the parent before the fork, the pipe has no reader, so the
        // child's first write to stdout fails.
        close(ends[0]); // nobody reads
        std::vector<std::string> arguments{program, "-q", "-j", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {a, b});
        const pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], STDOUT_FILENO);
            if (!freopen(errors.c_str(), "w", stderr))
                _exit(126);
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            // Resets SIGPIPE to its default before exec, since an ignored signal would stay
            // ignored in the exec'd program. The program then has to keep itself from being
            // killed.
            signal(SIGPIPE, SIG_DFL); // as a shell starts it
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // The parent closes its copy of the write end, so the child holds the only one.
        close(ends[1]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string message = ReadWholeFile(errors);
        EXPECT_NE(message.find("standardní výstup nelze zapsat"), std::string::npos) << message;
        // With -j 1, sheet a is written and the failed write of its line stops the call. b is
        // never started, as the summary says.
        EXPECT_NE(message.find("zapsáno 1 z 2 listů, 1 nespuštěno"), std::string::npos) << message;
        EXPECT_TRUE(fs::exists(Folder / "a.bmp"));
        EXPECT_FALSE(fs::exists(Folder / "b.bmp"));
        for (const std::string& name : Files())
            EXPECT_FALSE(name.starts_with(".")) << name;
    }
    // The error file lies outside Folder, so it is removed here by hand.
    fs::remove(errors);
}

} // namespace

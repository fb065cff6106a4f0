/*
 * Checks that saving a project, writing an output bitmap and running the batch command under
 * injected faults leave the previous file untouched and report an error, and that each picture
 * decoder, the project reader and the polygon reader name what is wrong with damaged bytes. Fault
 * conditions such as a file size limit, a read-only folder or a dropped user id are set up inside
 * forked children through InChild, so they never reach the test runner itself. The parent then
 * inspects what the child left in the fixture's folder.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"

#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Errors.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"
#include "project/PolygonFile.h"
#include "project/ProjectFile.h"
#include "app/BatchCommand.h"
#include "output/WriteBmp.h"
#include "render/WriteOutput.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

using Faults = TTempFolderTest;

// Runs work in a child process; returns its exit status (or 128 + signal).
int InChild(const std::function<int()>& work)
{
    // The child leaves through _exit with work's result, so no destructors, atexit handlers or
    // test framework teardown run a second time in the copy.
    const pid_t child = fork();
    if (child == 0)
        _exit(work());
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal maps above 128, e.g. SIGKILL (9) gives 137, so it can never be
    // mistaken for Reported.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Distinct from 0, which means the save returned normally, and from 1, which the locked-folder
// child returns when it cannot give up root.
constexpr int Reported = 3; // the child's status when the failure came back as an error

// Only an EMapotvarError counts as a reported failure; a save that returns normally yields 0 and
// fails the comparison with Reported.
int ReportsFailure(const std::function<void()>& save)
{
    try {
        save();
    } catch (const EMapotvarError&) {
        return Reported;
    }
    return 0;
}

// The path chosen for the picture sits beside the project file, and the X range is set so the
// written project differs from the "previous project" text.
TProjectState SomeProject(const fs::path& file)
{
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = file.string();
    state.XOd = 740100, state.XDo = 740580.25;
    state.PictureFileName = (file.parent_path() / "sheet.bmp").string();
    return state;
}

TEST_F(Faults, ProjectSaveUnderFailureKeepsThePreviousFile)
{
    const fs::path file = Folder / "p.mvp";
    WriteFileAtomically(file.string(), "previous project");
    const TProjectState state = SomeProject(file);

    // No space left: the file may not grow past 40 bytes.
    EXPECT_EQ(InChild([&] {
                  // With SIGXFSZ ignored, a write past the size limit fails with an error instead
                  // of killing the child, so the failure reaches the saving code.
                  signal(SIGXFSZ, SIG_IGN);
                  // The 40-byte cap holds only in the child, set after the fork.
                  const rlimit limit{40, 40};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  return ReportsFailure([&] { WriteProjectFile(state); });
              }),
              Reported);
    EXPECT_EQ(ReadWholeFile(file.string()), "previous project");

    // A folder the user may not write into (root may write anywhere, so the child gives that up).
    const fs::path locked = Folder / "locked";
    fs::create_directories(locked);
    // Read and execute but no write bits: the folder can be listed but nothing can be created in
    // it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(InChild([&] {
                  // Root ignores permission bits, so a root child switches to an unprivileged
                  // group and user first; group before user, because after setuid it could no
                  // longer change its group.
                  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                      return 1;
                  return ReportsFailure([&] { WriteProjectFile(SomeProject(locked / "p.mvp")); });
              }),
              Reported);
    // An empty folder also proves no temporary file was left behind.
    EXPECT_TRUE(fs::is_empty(locked));

    // A name that is a folder.
    const fs::path folderName = Folder / "folder.mvp";
    fs::create_directories(folderName);
    EXPECT_THROW(WriteProjectFile(SomeProject(folderName)), EFileError);
    EXPECT_TRUE(fs::is_directory(folderName));
    // The listing must be exactly these three names: a leftover temporary file from any of the
    // three attempts would show up here.
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder.mvp", "locked", "p.mvp"}));
}

TEST_F(Faults, KilledWhileWritingLeavesOldOrNewNeverHalf)
{
    const std::string target = (Folder / "out.bmp").string();
    TOutputBitmap big(6000, 6000);
    // The byte count of a complete 6000 × 6000 BMP, used to tell a finished write from a partial
    // one.
    const std::string complete = BmpFileBytes(big);
    // A fixed seed makes the kill times the same on every run.
    std::mt19937 random(42);
    for (int round = 0; round < 6; ++round) {
        WriteFileAtomically(target, "previous output");
        const pid_t child = fork();
        if (child == 0) {
            TOutputBitmap bitmap(6000, 6000);
            TProjectState none;
            WriteOutput(bitmap, TRunSettings{}, none, target);
            _exit(0);
        }
        // A delay of 0 to 60 ms, so the kill lands at varying points: before, during or after the
        // write.
        usleep(std::uniform_int_distribution<useconds_t>(0, 60000)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = ReadWholeFile(target);
        // A killed writer may leave either the old text or a file of the complete size, never
        // anything in between.
        EXPECT_TRUE(now == "previous output" || now.size() == complete.size()) << now.size();
        // The temporary file of a killed writer is hidden (a dot name) and never the target itself.
        for (const std::string& name : Files())
            EXPECT_TRUE(name == "out.bmp" || name.starts_with(".out.bmp.")) << name;
    }
}

TEST_F(Faults, BatchOnAFullDiskSaysSoAndKeepsThePreviousOutput)
{
    const std::string output = (Folder / "out.bmp").string();
    WriteFileAtomically(output, "previous output");
    const std::string errors = (Folder / "errors.txt").string();
    const std::string example = std::string(MAPOTVAR_SOURCE_DIR) + "/examples/sheet.mvp";
    const int status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        std::ostringstream out, err;
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = RunBatch({"-q", "-o", output, example}, out, err);
        // The limit is lifted before the error text is saved, else that write could fail too.
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        WriteFileAtomically(errors, err.str());
        return result;
    });
    // RunBatch returns 1 when it cannot write its output.
    EXPECT_EQ(status, 1);
    EXPECT_NE(ReadWholeFile(errors).find("nelze zapsat"), std::string::npos) << ReadWholeFile(errors);
    EXPECT_EQ(ReadWholeFile(output), "previous output");
    EXPECT_EQ(Files(), (std::vector<std::string>{"errors.txt", "out.bmp"}));
}

TEST(DamagedInputs, EachReaderSaysWhatIsWrong)
{
    const struct {
        const char* reader;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"bmp", "", "příliš krátký"},
        {"bmp", std::string("GIF89a") + std::string(40, '\0'), "nezačíná značkou BM"},
        {"bmp", "BM" + std::string(8, '\0') + std::string("\x36\x00\x00\x00\x28\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x01\x00\x18\x00", 20) +
                    std::string(24, '\0'), "příliš velký"},
        {"bmp", "BM" + std::string(8, '\0') + std::string("\x36\x00\x00\x00\x28\x00\x00\x00\x10\x00\x00\x00\x10\x00\x00\x00\x01\x00\x18\x00", 20) +
                    std::string(24, '\0'), "zkrácená"},
        {"bmp", "BM" + std::string(8, '\0') + std::string("\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x07\x00", 20) +
                    std::string(28, '\0'), "barevná hloubka 7"},
        {"ico", std::string("\0\0\1\0\0\0", 6), "žádný obrázek"},
        {"ico", std::string("\0\0\2\0\1\0", 6) + std::string(16, '\0'), "kurzor"},
        {"ico", std::string("\0\0\1\0\1\0", 6) + std::string("\x20\x20\0\0\1\0\x20\0\xff\xff\xff\x7f\x16\0\0\0", 16), "mimo soubor"},
        {"gif", "GIF89a", "hlavička"},
        {"gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3b", 14), "žádný obrázek"},
        {"gif", std::string("\x89PNG\r\n\x1a\n", 8), "značkou GIF"},
        {"jpeg", std::string("\xff\xd8\xff\xd9", 4), "JPEG"},
        {"jpeg", "not a jpeg", "značkou JPEG"},
        {"wmf", std::string(30, '\0'), "není metasoubor"},
        {"emf", std::string("\x01\0\0\0\x58\0\0\0", 8) + std::string(80, '\0'), "není metasoubor"},
        {"emf", std::string("\x01\0\0\0\x58\0\0\0", 8) + std::string(32, '\0') + " EMF" + std::string(44, '\0'), "rámec"},
    };
    // at() throws for an unknown reader name, so a mistyped case fails loudly instead of being
    // skipped.
    const std::map<std::string, QImage (*)(std::string_view)> decoders = {
        {"bmp", DecodeBmp}, {"ico", DecodeIco}, {"gif", DecodeGif}, {"jpeg", DecodeJpeg}, {"wmf", DecodeWmf}, {"emf", DecodeEmf}};
    for (const auto& c : cases) {
        // A decoder that accepts the bytes leaves this text, which then fails the check and shows
        // in the message.
        std::string message = "(no error)";
        try {
            (void)decoders.at(c.reader)(c.bytes);
        } catch (const EPictureError& error) {
            message = error.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << c.reader << ": " << message;
    }

    const struct {
        std::string bytes;
        const char* reason;
    } projects[] = {
        {"\r\n\r\n12,5 1\r\n", "\"12,5\" není platné číslo"},
        {"\r\n\r\n1 2\r\n3 x\r\n", "\"x\" není platné číslo"},
        {"\r\n\r\n" + std::string(8 * 5, ' ').replace(0, 0, "0 0\r\n0 0\r\n0 0\r\n0 0\r\n0 0\r\n0 0\r\n0 0\r\n0 0\r\n") + "2147483648\r\n",
         "\"2147483648\" není platné celé číslo"},
    };
    for (const auto& c : projects) {
        TProjectState state;
        NewProject(state);
        state.ProjectFileName = "/p.mvp";
        std::string reason;
        // The reader reports failure by returning false and fills reason with the text compared
        // below.
        EXPECT_FALSE(ReadProjectBytes(c.bytes, state, &reason));
        EXPECT_EQ(reason, c.reason);
    }

    TProjectState state;
    // Lines ending in a bare line feed are told apart from bytes that are not a polygon file at
    // all, such as an empty input.
    EXPECT_EQ(ReadPolygonBytes("# SOURADNICE\n\nA,1,2,\n", state), TPolygonStatus::LineFeedsOnly);
    EXPECT_EQ(ReadPolygonBytes("", state), TPolygonStatus::NotAPolygonFile);
}

} // namespace

/*
 * Tests atomic file writing and the Czech error texts. Each fixture test works in a temporary
 * folder. It writes either through WriteFileAtomically or through a TAtomicFile that is written
 * and then committed, and checks the target's content. It also checks that Files() lists no
 * leftover temporary or kept previous file. The name tests walk byte lengths near the 255-byte
 * limit, where the temporary's extra bytes could overflow it. The error tests compare
 * SystemErrorText's phrases and the messages EFileError carries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "base/SystemErrorText.h"

namespace {

using namespace mapotvar;

using AtomicFile = TTempFolderTest;

// Reads in binary mode, so the bytes come back unchanged for comparison with what was written.
std::string Content(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every name length the folder takes, up to its limit: the temporary adds
// 8 bytes and the kept previous file 12, which must not make it too long.
TEST_F(AtomicFile, NamesUpToTheLimitAreWrittenAndRewritten)
{
    // Lengths are in bytes; from 240 to 255 the 8 or 12 added bytes cross the limit, for example
    // 250 + 8 = 258, so the shortening path is exercised.
    for (std::size_t length = 240; length <= 255; ++length) {
        // Padding with 'n' makes the whole name, ".bmp" included, exactly length bytes long.
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        const std::string target = (Folder / name).string();
        WriteFileAtomically(target, "first");
        {
            TAtomicFile file(target);
            EXPECT_LE(std::filesystem::path(file.TemporaryName()).filename().string().size(), 255u);
            file.Write("second");
            CommitTogether({&file}); // keeps the previous file aside until the rename is done
        }
        // A further write over a target just replaced through TAtomicFile; Files() afterwards
        // showing only the name proves no temporary or kept copy outlived either commit.
        WriteFileAtomically(target, "third");
        EXPECT_EQ(Content(target), "third") << length;
        EXPECT_EQ(Files(), std::vector<std::string>{name}) << length;
        std::filesystem::remove(target);
    }
}

// A name cut for the temporary is cut where a character starts, so the
// hidden file's name stays readable.
TEST_F(AtomicFile, ShortenedTemporaryKeepsWholeCharacters)
{
    std::string name;
    // "č" is two bytes in UTF-8, so the name ends at 250 bytes, 125 whole characters.
    while (name.size() < 250)
        name += "č";
    const std::string target = (Folder / name).string();
    TAtomicFile file(target);
    const std::string hidden = std::filesystem::path(file.TemporaryName()).filename().string();
    ASSERT_EQ(hidden.front(), '.');
    // Drops the leading dot and the last 7 bytes, the 8 bytes the temporary adds, leaving the kept
    // part of the name; an even size means no two-byte character was split.
    const std::string kept = hidden.substr(1, hidden.size() - 8);
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
    file.Write("x");
    file.Commit();
    EXPECT_EQ(Content(target), "x");
}

// 256 bytes is one past the limit; the name must be refused with the ENAMETOOLONG phrase, and no
// temporary may be left in the folder.
TEST_F(AtomicFile, NameBeyondTheLimitIsRefusedInCzechAndNothingIsLeft)
{
    const std::string target = (Folder / std::string(256, 'n')).string();
    try {
        WriteFileAtomically(target, "x");
        FAIL() << "a 256-byte name was taken";
    } catch (const EFileError& error) {
        EXPECT_NE(std::string(error.what()).find("název je příliš dlouhý"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(Files().empty());
}

// Several errors share a phrase (EACCES with EPERM, ENOSPC with EDQUOT); errors outside the table
// fall back to the system's own strerror text.
TEST(SystemErrorText, CommonReasonsInCzechOthersAsTheSystemSaysThem)
{
    const std::pair<int, const char*> table[] = {
        {ENOENT, "soubor nebo složka neexistuje"},
        {EACCES, "přístup odepřen"},
        {EPERM, "přístup odepřen"},
        {ENOSPC, "na disku není místo"},
        {EDQUOT, "na disku není místo"},
        {EROFS, "disk je jen pro čtení"},
        {ENOTDIR, "část cesty není složka"},
        {ENAMETOOLONG, "název je příliš dlouhý"},
        {EISDIR, "je to složka"},
        {EIO, std::strerror(EIO)},
        {EMFILE, std::strerror(EMFILE)},
    };
    for (const auto& [error, text] : table)
        EXPECT_EQ(SystemErrorText(error), text) << error;
}

TEST_F(AtomicFile, ReadingAMissingFileSaysSoInCzech)
{
    try {
        ReadWholeFile((Folder / "missing.mvp").string());
        FAIL();
    } catch (const EFileError& error) {
        // The whole message is the file name framed in Czech, then the ENOENT phrase from
        // SystemErrorText.
        EXPECT_EQ(std::string(error.what()), "Soubor " + (Folder / "missing.mvp").string() + " nelze otevřít: soubor nebo složka neexistuje");
    }
}

} // namespace

#include "base/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Errors.h"
#include "base/SystemErrorText.h"

namespace mapotvar {

namespace {

// The process's umask, read without setting it: umask() would change it for
// every thread for a moment. The usual 022 where /proc does not tell.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

mode_t NewFileMode() { return 0666 & ~CurrentUmask(); }

// After a rename the folder's entry must reach the disk too, or a power cut
// can bring back the old file. Some file systems cannot sync a folder; the
// rename itself has then succeeded and that is what we report.
void SyncFolderOf(const std::string& fileName)
{
    const std::filesystem::path path(fileName);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    fsync(descriptor);
    close(descriptor);
}

// A hidden name beside finalName for mkostemp: "." + the file's name +
// suffix (ending in XXXXXX). The folder takes names of at most NAME_MAX
// bytes, so a long name is cut to leave room (at a character's start, so the
// name stays readable); the random letters keep it unique, and the final name
// alone decides where the file ends up.
std::string HiddenPattern(const std::string& finalName, const std::string& suffix)
{
    const std::filesystem::path path(finalName);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    std::string name = path.filename().string();
    const std::size_t room = nameMax > suffix.size() + 1 ? nameMax - suffix.size() - 1 : 0;
    if (name.size() > room && name.size() <= nameMax) { // a name the folder refuses anyway fails on its own
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) // a UTF-8 continuation byte
            --cut;
        name.resize(cut);
    }
    return (folder / ("." + name + suffix)).string();
}

} // namespace

TAtomicFile::TAtomicFile(std::string finalName) : FinalName(std::move(finalName))
{
    if (FinalName.empty())
        throw EFileError("Není zadán název souboru");
    std::string pattern = HiddenPattern(FinalName, ".XXXXXX");
    Descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (Descriptor < 0)
        Fail("vytvořit", errno);
    TempName = pattern;

    // Keep the permissions of the file being replaced; a new file gets the
    // usual ones. Best effort: some file systems keep no permissions at all.
    struct stat previous {};
    const mode_t mode = stat(FinalName.c_str(), &previous) == 0 ? (previous.st_mode & 07777) : NewFileMode();
    (void)fchmod(Descriptor, mode);
}

TAtomicFile::~TAtomicFile()
{
    if (Descriptor >= 0)
        close(Descriptor);
    if (!Committed && !TempName.empty())
        unlink(TempName.c_str());
}

void TAtomicFile::Fail(const std::string& what, int error)
{
    throw EFileError("Soubor " + FinalName + " nelze " + what + ": " + SystemErrorText(error));
}

void TAtomicFile::Write(const void* data, std::size_t size)
{
    constexpr std::size_t Chunk = std::size_t(1) << 20;
    if (Buffer.size() + size > Chunk)
        Flush();
    if (size <= Chunk)
        Buffer.append(static_cast<const char*>(data), size);
    else
        WriteThrough(static_cast<const char*>(data), size);
}

void TAtomicFile::WriteThrough(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(Descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("zapsat", errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void TAtomicFile::Flush()
{
    WriteThrough(Buffer.data(), Buffer.size());
    Buffer.clear();
}

int TAtomicFile::OpenDescriptor()
{
    if (Descriptor < 0)
        throw EFileError("Soubor " + FinalName + " nelze zapsat: už je uzavřen");
    Flush();
    return Descriptor;
}

void TAtomicFile::Finish()
{
    if (Descriptor < 0)
        return;
    Flush();
    if (fsync(Descriptor) != 0)
        Fail("zapsat", errno);
    const int descriptor = Descriptor;
    Descriptor = -1;
    if (close(descriptor) != 0)
        Fail("zapsat", errno);
}

void TAtomicFile::Commit()
{
    Finish();
    if (std::rename(TempName.c_str(), FinalName.c_str()) != 0)
        Fail("uložit", errno);
    Committed = true;
    SyncFolderOf(FinalName);
}

namespace {

// A hard link to the file being replaced, under a fresh hidden name beside it:
// the final name never goes missing, and a rename back restores it. Where the
// file system has no hard links the file is moved aside instead. "" when
// there is nothing to keep (no file, or a folder, which the rename refuses).
std::string KeepPrevious(const std::string& finalName, int& error)
{
    struct stat info {};
    if (lstat(finalName.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = HiddenPattern(finalName, ".old.XXXXXX");
        const int descriptor = mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0) {
            error = errno;
            return {};
        }
        close(descriptor);
        unlink(name.c_str());
        if (link(finalName.c_str(), name.c_str()) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (rename(finalName.c_str(), name.c_str()) == 0)
            return name;
        error = errno;
        return {};
    }
    error = EEXIST;
    return {};
}

} // namespace

void CommitTogether(const std::vector<TAtomicFile*>& files)
{
    for (TAtomicFile* file : files)
        file->Finish();
    struct TDone {
        TAtomicFile* File;
        std::string Previous;
    };
    std::vector<TDone> done;
    const auto undo = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->Previous.empty())
                unlink(it->File->FinalName.c_str());
            else
                std::rename(it->Previous.c_str(), it->File->FinalName.c_str());
        }
    };
    for (TAtomicFile* file : files) {
        int error = 0;
        const std::string previous = KeepPrevious(file->FinalName, error);
        if (error != 0) {
            undo();
            file->Fail("uložit", error);
        }
        if (std::rename(file->TempName.c_str(), file->FinalName.c_str()) != 0) {
            error = errno;
            if (!previous.empty())
                std::rename(previous.c_str(), file->FinalName.c_str());
            undo();
            file->Fail("uložit", error);
        }
        file->Committed = true; // the temporary's name is gone either way now
        done.push_back({file, previous});
    }
    for (const TDone& entry : done) {
        if (!entry.Previous.empty())
            unlink(entry.Previous.c_str());
        SyncFolderOf(entry.File->FinalName);
    }
}

void WriteFileAtomically(const std::string& finalName, std::string_view bytes)
{
    TAtomicFile file(finalName);
    file.Write(bytes);
    file.Commit();
}

void ReadFileInPieces(const std::string& name, const std::function<void(const char*, std::size_t)>& take)
{
    const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw EFileError("Soubor " + name + " nelze otevřít: " + SystemErrorText(errno));
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(descriptor);
        throw EFileError("Soubor " + name + " nelze otevřít: " + SystemErrorText(EISDIR));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            close(descriptor);
            throw EFileError("Soubor " + name + " nelze přečíst: " + SystemErrorText(error));
        }
        try {
            take(buffer, static_cast<std::size_t>(got));
        } catch (...) {
            close(descriptor);
            throw;
        }
    }
    close(descriptor);
}

namespace {

template <typename TBytes> TBytes ReadAll(const std::string& name)
{
    TBytes bytes;
    std::error_code error;
    if (const auto size = std::filesystem::file_size(name, error); !error && size > 0)
        bytes.reserve(static_cast<std::size_t>(size));
    ReadFileInPieces(name, [&](const char* piece, std::size_t size) { bytes.insert(bytes.end(), piece, piece + size); });
    return bytes;
}

} // namespace

std::string ReadWholeFile(const std::string& name) { return ReadAll<std::string>(name); }

TLargeBytes ReadLargeFile(const std::string& name) { return ReadAll<TLargeBytes>(name); }

} // namespace mapotvar

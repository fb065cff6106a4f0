#include "picture/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/SystemErrorText.h"
#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

// What a file that is not a regular one is, for the message.
const char* FileKind(mode_t mode)
{
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "zařízení";
    if (S_ISFIFO(mode))
        return "roura";
    if (S_ISSOCK(mode))
        return "soket";
    return "zvláštní soubor";
}

} // namespace

TFileSource::TFileSource(const std::string& fileName)
{
    // Without blocking, so that a FIFO is refused rather than waited on; the
    // file itself, after its links, is judged by fstat.
    Descriptor = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    const int error = Descriptor < 0 ? errno : fstat(Descriptor, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error != 0) {
        if (Descriptor >= 0)
            close(Descriptor);
        throw EFileError("Soubor " + fileName + " nelze otevřít: " + SystemErrorText(error));
    }
    // A device or a pipe has no size to judge the picture by and may never end.
    if (!S_ISREG(info.st_mode)) {
        close(Descriptor);
        throw EFileError("Soubor " + fileName + " nelze načíst: není to obyčejný soubor (" + FileKind(info.st_mode) + ")");
    }
    Bytes = static_cast<std::uint64_t>(info.st_size);
}

TFileSource::~TFileSource() { close(Descriptor); }

std::size_t TFileSource::ReadAt(void* target, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(Descriptor, static_cast<char*>(target) + done, count - done, static_cast<off_t>(offset + done));
        if (got == 0)
            break; // the end, also of a file cut short meanwhile
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EPictureError(std::string("soubor nelze přečíst: ") + SystemErrorText(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t TMemorySource::ReadAt(void* target, std::size_t count, std::uint64_t offset)
{
    if (offset >= Bytes.size())
        return 0;
    const std::size_t size = std::min<std::uint64_t>(count, Bytes.size() - offset);
    std::memcpy(target, Bytes.data() + offset, size);
    return size;
}

} // namespace mapotvar

/*
 * Gives a file's bytes as one read-only view. A non-empty regular file is mapped, with its pages
 * loaded up front. Anything else, or a mapping that fails, is read whole into Copy, and the view
 * points at that.
 */
#include "base/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Errors.h"
#include "base/AtomicFile.h"

namespace mapotvar {

TMappedFile::TMappedFile(const std::string& name)
{
    const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw EFileError("Soubor " + name + " nelze otevřít: " + std::strerror(errno));
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(descriptor);
        throw EFileError("Soubor " + name + " nelze otevřít: " + std::strerror(error));
    }
    // Empty and non-regular files skip mmap, which cannot map zero bytes or a pipe.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        Size = static_cast<std::size_t>(info.st_size);
        Memory = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
        close(descriptor);
        if (Memory == MAP_FAILED) {
            Memory = nullptr;
            Size = 0;
            Copy = ReadWholeFile(name);
            Memory = Copy.data();
            Size = Copy.size();
        }
        return;
    }
    close(descriptor);
    Copy = ReadWholeFile(name);
    Memory = Copy.data();
    Size = Copy.size();
}

TMappedFile::~TMappedFile()
{
    // Only a mapping is unmapped; a non-empty Copy means Memory points into the string.
    if (Memory && Copy.empty() && Size > 0)
        munmap(Memory, Size);
}

} // namespace mapotvar

/*
 * Adapts two byte stores, a growing memory buffer and an open file descriptor, to the client
 * callbacks libtiff takes through TIFFClientOpenExt. OpenTiff passes the TTiffStream itself as
 * libtiff's handle, so each callback casts it back and calls the virtual Read, Write, Seek or
 * Size. Errors go into the stream's Error field and warnings are dropped. Close and map do
 * nothing, so the descriptor stays open and libtiff never maps the file.
 */
#include "output/TiffStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "output/GeoTiffTags.h"

namespace mapotvar {

std::int64_t TMemoryTiffStream::Read(void* data, std::int64_t size)
{
    // After a seek, Position may lie beyond the buffer, so the count clamps at 0, and reading at
    // or past the end yields 0 bytes.
    const std::int64_t available = std::max<std::int64_t>(0, static_cast<std::int64_t>(Bytes.size()) - Position);
    const std::int64_t got = std::min(size, available);
    if (got > 0)
        std::memcpy(data, Bytes.data() + Position, static_cast<std::size_t>(got));
    Position += got;
    return got;
}

std::int64_t TMemoryTiffStream::Write(const void* data, std::int64_t size)
{
    // Writing past the end, including after a seek beyond it, grows the buffer, and resize
    // zero-fills any gap.
    const auto end = static_cast<std::size_t>(Position + size);
    if (end > Bytes.size())
        Bytes.resize(end);
    std::memcpy(Bytes.data() + Position, data, static_cast<std::size_t>(size));
    Position += size;
    return size;
}

std::int64_t TMemoryTiffStream::Seek(std::int64_t offset, int whence)
{
    // Any whence other than SEEK_SET or SEEK_CUR is taken as SEEK_END. Seeking beyond the end is
    // allowed, and only a negative result fails.
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? Position : static_cast<std::int64_t>(Bytes.size());
    if (base + offset < 0)
        return -1;
    Position = base + offset;
    return Position;
}

std::int64_t TDescriptorTiffStream::Read(void* data, std::int64_t size)
{
    auto* bytes = static_cast<char*>(data);
    std::int64_t done = 0;
    // Loops because read may return fewer bytes than asked for. EINTR retries, and end of file
    // stops early with the short count.
    while (done < size) {
        const ssize_t got = ::read(Descriptor, bytes + done, static_cast<std::size_t>(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            SystemError = errno;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t TDescriptorTiffStream::Write(const void* data, std::int64_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(Descriptor, bytes + done, static_cast<std::size_t>(size - done));
        if (written < 0 && errno == EINTR)
            continue;
        // A write returning 0 makes no progress, so it is reported as ENOSPC instead of looping
        // forever.
        if (written <= 0) {
            SystemError = written < 0 ? errno : ENOSPC;
            return -1;
        }
        done += written;
    }
    return done;
}

std::int64_t TDescriptorTiffStream::Seek(std::int64_t offset, int whence)
{
    return ::lseek(Descriptor, static_cast<off_t>(offset), whence);
}

std::int64_t TDescriptorTiffStream::Size()
{
    struct stat info {};
    // A failing fstat reports a size of 0, not an error.
    return fstat(Descriptor, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

namespace {

TTiffStream& StreamOf(thandle_t handle) { return *static_cast<TTiffStream*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) { return StreamOf(handle).Read(data, size); }
tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) { return StreamOf(handle).Write(data, size); }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    // Seek's -1 failure value survives the unsigned cast as all one bits.
    return static_cast<toff_t>(StreamOf(handle).Seek(static_cast<std::int64_t>(offset), whence));
}
toff_t SizeProc(thandle_t handle) { return static_cast<toff_t>(StreamOf(handle).Size()); }
int CloseProc(thandle_t) { return 0; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* stream, const char* module, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // Messages longer than 511 characters are cut short, and only the latest message is kept.
    static_cast<TTiffStream*>(stream)->Error = std::string(module ? module : "libtiff") + ": " + text;
    return 1; // handled: nothing on stderr
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

TTiffHandle OpenTiff(TTiffStream& stream, const char* mode)
{
    RegisterGeoTiffTags();

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    TIFF* tif = TIFFClientOpenExt("mapotvar", mode, &stream, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, options);
    // The options matter only during the open call, so they are freed straight away, whether or
    // not the open succeeded.
    TIFFOpenOptionsFree(options);
    return TTiffHandle(tif);
}

} // namespace mapotvar

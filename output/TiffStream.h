#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tiffio.h>

namespace mapotvar {

// Where libtiff reads and writes: an open file or a growing buffer. It keeps
// libtiff's last error text for the message the user reads, instead of the
// library printing it on stderr.
class TTiffStream {
public:
    virtual ~TTiffStream() = default;
    virtual std::int64_t Read(void* data, std::int64_t size) = 0;
    virtual std::int64_t Write(const void* data, std::int64_t size) = 0;
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0; // -1 on failure
    virtual std::int64_t Size() = 0;

    std::string Error;   // libtiff's last message
    int SystemError = 0; // errno of the last failed read or write
};

// The bytes of a tile compressed apart from any file.
class TMemoryTiffStream : public TTiffStream {
public:
    std::int64_t Read(void* data, std::int64_t size) override;
    std::int64_t Write(const void* data, std::int64_t size) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }

    std::string Bytes;
    std::int64_t Position = 0;
};

// An open descriptor, used at its own file position; never closed here.
class TDescriptorTiffStream : public TTiffStream {
public:
    explicit TDescriptorTiffStream(int descriptor) : Descriptor(descriptor) {}
    std::int64_t Read(void* data, std::int64_t size) override;
    std::int64_t Write(const void* data, std::int64_t size) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    std::int64_t Size() override;

private:
    int Descriptor;
};

struct TTiffCloser {
    void operator()(TIFF* tif) const { TIFFCleanup(tif); }
};
// Dropped without a final flush: a failed write leaves nothing to finish.
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

// libtiff on the stream, the GeoTIFF tags known; mode as TIFFOpen takes it.
// Null when libtiff refuses, its reason in stream.Error.
TTiffHandle OpenTiff(TTiffStream& stream, const char* mode);

} // namespace mapotvar

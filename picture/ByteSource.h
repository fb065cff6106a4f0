#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mapotvar {

// Where a streamed decoder (TIFF, PNG) takes its bytes from: a file read piece
// by piece where the decoder asks, so that a header is judged before anything
// of the body is read, or bytes already in memory (fuzzing, tests).
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to count bytes from offset on; fewer only at the end. Throws EPictureError
    // when the file cannot be read.
    virtual std::size_t ReadAt(void* target, std::size_t count, std::uint64_t offset) = 0;
};

class TFileSource : public TByteSource {
public:
    explicit TFileSource(const std::string& fileName); // throws EFileError naming the file
    ~TFileSource() override;
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    std::uint64_t Size() const override { return Bytes; }
    std::size_t ReadAt(void* target, std::size_t count, std::uint64_t offset) override;

private:
    int Descriptor = -1;
    std::uint64_t Bytes = 0;
};

class TMemorySource : public TByteSource {
public:
    explicit TMemorySource(std::string_view bytes) : Bytes(bytes) {}
    std::uint64_t Size() const override { return Bytes.size(); }
    std::size_t ReadAt(void* target, std::size_t count, std::uint64_t offset) override;

private:
    std::string_view Bytes;
};

} // namespace mapotvar

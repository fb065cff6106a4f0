#pragma once

#include <functional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/HugePageMemory.h"

namespace mapotvar {

using TLargeBytes = std::vector<char, THugePageAllocator<char>>;

// Writes a file under a temporary name in the same folder and renames it over
// the final name only on Commit, so a failure part-way (full disk, killed
// process) never destroys the previous file and leaves no partial one.
class TAtomicFile {
public:
    explicit TAtomicFile(std::string finalName); // throws EFileError
    ~TAtomicFile();                               // drops the temporary file unless committed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(const void* data, std::size_t size); // throws EFileError
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // Puts every byte on the disk and closes the temporary; Commit then only
    // renames, so several files can be completed first and renamed together.
    void Finish();                                  // throws EFileError
    void Commit();                                  // throws EFileError

    const std::string& TemporaryName() const { return TempName; }
    const std::string& TargetName() const { return FinalName; }

    // For a writer that must seek and read back (a TIFF library): the open
    // temporary, every buffered byte written. Write must not be called after
    // it; Finish and the destructor still close it.
    int OpenDescriptor(); // throws EFileError

    friend void CommitTogether(const std::vector<TAtomicFile*>& files);

private:
    [[noreturn]] void Fail(const std::string& what, int error);
    void Flush();
    void WriteThrough(const char* bytes, std::size_t size);

    std::string FinalName;
    std::string TempName;
    int Descriptor = -1;
    bool Committed = false;
    std::string Buffer; // gathers small writes (a bitmap row at a time) into large ones
};

// Renames finished files over their final names all or none: when one
// rename fails, those already done are undone (the previous files come back,
// new names go away) and the error is thrown. A picture and its world files
// then never mix two runs.
void CommitTogether(const std::vector<TAtomicFile*>& files); // throws EFileError

// The whole content in one call.
void WriteFileAtomically(const std::string& finalName, std::string_view bytes);

// All bytes of a file; throws EFileError naming the file and the reason.
std::string ReadWholeFile(const std::string& name);
// The file's bytes handed to take a piece at a time, for reading that keeps
// no copy (hashing); the same errors as ReadWholeFile.
void ReadFileInPieces(const std::string& name, const std::function<void(const char*, std::size_t)>& take);
// The same for a file of many megabytes (a picture): held on huge pages.
TLargeBytes ReadLargeFile(const std::string& name);

} // namespace mapotvar

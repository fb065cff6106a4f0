#pragma once

#include <string>
#include <string_view>

namespace mapotvar {

// A whole file as read-only memory, mapped rather than copied: a large scan
// is then read straight from the page cache.
class TMappedFile {
public:
    explicit TMappedFile(const std::string& name); // throws EFileError naming the file
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    std::string_view View() const { return {static_cast<const char*>(Memory), Size}; }

private:
    void* Memory = nullptr;
    std::size_t Size = 0;
    std::string Copy; // files that cannot be mapped (pipes, special files) are read instead
};

} // namespace mapotvar

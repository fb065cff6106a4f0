#pragma once

#include <string>

namespace mapotvar {

// The SHA-256 of a file's bytes in lower-case hex; throws EFileError.
std::string FileSha256(const std::string& fileName);

} // namespace mapotvar

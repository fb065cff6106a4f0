#pragma once

#include <string>

namespace mapotvar {

// The reason for a failed system call as the user reads it, inside a Czech
// message: the common ones (a missing file, refused access, a full disk, ...)
// in Czech, any other errno value in the C library's own words.
std::string SystemErrorText(int error);

} // namespace mapotvar

#include "base/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace mapotvar {

std::string SystemErrorText(int error)
{
    switch (error) {
    case ENOENT: return "soubor nebo složka neexistuje";
    case EACCES:
    case EPERM: return "přístup odepřen";
    case ENOSPC:
    case EDQUOT: return "na disku není místo";
    case EROFS: return "disk je jen pro čtení";
    case ENOTDIR: return "část cesty není složka";
    case ENAMETOOLONG: return "název je příliš dlouhý";
    case EISDIR: return "je to složka";
    default: {
        // strerror's buffer may be shared between threads; the GNU strerror_r is not.
        char buffer[256];
        return strerror_r(error, buffer, sizeof buffer);
    }
    }
}

} // namespace mapotvar

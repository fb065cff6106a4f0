#include "app/FileHash.h"

#include <QCryptographicHash>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/Errors.h"
#include "base/SystemErrorText.h"

namespace mapotvar {

// Read by its bytes' name, not through QFile: a name that is not UTF-8 (a
// copy from Windows in code page 1250) would not survive a QString.
std::string FileSha256(const std::string& fileName)
{
    const int descriptor = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw EFileError("Soubor " + fileName + " nelze přečíst: " + SystemErrorText(errno));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            close(descriptor);
            throw EFileError("Soubor " + fileName + " nelze přečíst: " + SystemErrorText(error));
        }
        hash.addData(QByteArrayView(buffer, got));
    }
    close(descriptor);
    return hash.result().toHex().toStdString();
}

} // namespace mapotvar

#include "app/FileHash.h"

#include <QCryptographicHash>

#include "base/AtomicFile.h"

namespace mapotvar {

// Read by its bytes' name, not through QFile: a name that is not UTF-8 (a
// copy from Windows in code page 1250) would not survive a QString.
std::string FileSha256(const std::string& fileName)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ReadFileInPieces(fileName, [&](const char* piece, std::size_t size) {
        hash.addData(QByteArrayView(piece, static_cast<qsizetype>(size)));
    });
    return hash.result().toHex().toStdString();
}

} // namespace mapotvar

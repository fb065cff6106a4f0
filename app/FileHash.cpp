#include "app/FileHash.h"

#include <QCryptographicHash>
#include <QFile>

#include "base/Errors.h"

namespace mapotvar {

std::string FileSha256(const std::string& fileName)
{
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError("Soubor " + fileName + " nelze přečíst: " + file.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw EFileError("Soubor " + fileName + " nelze přečíst: " + file.errorString().toStdString());
    return hash.result().toHex().toStdString();
}

} // namespace mapotvar

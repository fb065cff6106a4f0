/*
 * Sets Czech as the default locale and installs Qt's Czech catalogue from the system's
 * translations folder.
 */
#include "ui/CzechTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace mapotvar {

bool InstallCzechTranslations(QCoreApplication& application)
{
    const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
    // Qt's file-type names follow the default locale: "obrázek Windows BMP".
    QLocale::setDefault(czech);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The translator is parented to the application, so once installed it lives as long as the
    // application; on failure it is deleted at once.
    auto* translator = new QTranslator(&application);
    // With the Czech locale and the prefix "_", load looks for qtbase_cs.qm in folder.
    if (!translator->load(czech, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
        || !QCoreApplication::installTranslator(translator)) {
        qWarning("mapotvar: Qt's Czech texts (qtbase_cs.qm) are not in %s; Qt's dialogs stay in English",
            qPrintable(folder));
        delete translator;
        return false;
    }
    return true;
}

} // namespace mapotvar

/*
 * Starts the Qt window program: installs Czech translations, gives the main window the dialog
 * helpers and the command-line arguments, sets its pass options, then runs the event loop.
 */
#include <QApplication>

#include "app/PassChoice.h"
#include "ui/CzechTranslations.h"
#include "ui/MapotvarDlg.h"
#include "ui/QtDialogs.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mapotvar"));
    QApplication::setDesktopFileName(QStringLiteral("mapotvar"));
    mapotvar::InstallCzechTranslations(application);
    mapotvar::TQtDialogs dialogs;
    QStringList arguments = QApplication::arguments();
    // Drops the program's own path, leaving only the user's arguments.
    arguments.removeFirst();
    mapotvar::TMapotvarDlg window(dialogs, arguments);
    window.PassOptions = mapotvar::PassOptionsFromEnvironment();
    window.show();
    return QApplication::exec();
}

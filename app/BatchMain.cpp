#include <QGuiApplication>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/BatchCommand.h"
#include "app/PassChoice.h"

namespace {

// Qt's note about a missing runtime folder is no concern of a batch user.
void FilterQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || message.startsWith(QStringLiteral("QStandardPaths:")))
        return;
    std::cerr << "mapotvar-batch: " << message.toStdString() << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    int qtArgc = 1;
    std::optional<QGuiApplication> application;
    mapotvar::TBatchOptions options;
    options.HandleSignals = true;
    options.ErrIsTerminal = isatty(STDERR_FILENO);
    options.Pass = mapotvar::PassOptionsFromEnvironment();
    // Text in metafile pictures needs the font system; no window is ever shown.
    options.StartFonts = [&] {
        qInstallMessageHandler(FilterQtMessages);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application.emplace(qtArgc, argv);
    };
    return mapotvar::RunBatch(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, options);
}

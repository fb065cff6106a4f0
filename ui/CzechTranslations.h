#pragma once

class QCoreApplication;

namespace mapotvar {

// Qt's own texts (the file dialogs, their overwrite question, the standard
// buttons) in Czech, with Czech number and date forms in them, as the rest of
// the program speaks. Qt's catalogue comes with the system (Debian's
// qt6-translations-l10n); false, with a warning, when it is missing.
bool InstallCzechTranslations(QCoreApplication& application);

} // namespace mapotvar

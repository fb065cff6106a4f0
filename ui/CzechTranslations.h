#pragma once

class QCoreApplication;

namespace mapotvar {

// Qt's own texts (the file dialogs, their overwrite question, the standard
// buttons, the file types) in Czech, as the rest of the program speaks,
// whatever the user's locale; dates and sizes keep the user's own forms. Qt's
// catalogue comes with the system (Debian's qt6-translations-l10n); false,
// with a warning, when it is missing.
bool InstallCzechTranslations(QCoreApplication& application);

} // namespace mapotvar

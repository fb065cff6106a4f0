#pragma once

#include <QStringList>

#include "ui/Dialogs.h"

namespace mapotvar {

// The dialogs as a person sees them, on Qt's own widgets.
class TQtDialogs : public TDialogs {
public:
    std::optional<std::string> ChooseFile(QWidget* parent, const TFileDialog& dialog) override;
    void ErrorBox(QWidget* parent, const QString& caption, const QString& text) override;
    TAnswer QuestionBox(QWidget* parent, const QString& caption, const QString& text) override;
    QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& defaultText) override;
    void ShowModal(QDialog& dialog) override;
    void Beep() override;
};

// "All (*.gif;*.jpg)|*.gif;*.jpg|Projekt|*.mvp" as Qt's name filters:
// "All (*.gif *.jpg)", "Projekt (*.mvp)". Qt reads the patterns from the last
// parentheses; a description that ends with its own is not given a second.
QStringList QtNameFilters(const QString& filter);

// The suffix a default extension of the form "*.mvp" or ".mvp" gives: "mvp".
QString DefaultSuffix(const QString& defaultExt);

} // namespace mapotvar

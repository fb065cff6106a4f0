#pragma once

#include <QString>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace mapotvar {

// A file dialog of the window: its filter in the form "description|pattern|..."
// (patterns of one choice separated by ";"), the default extension ("*.mvp",
// or empty), and whether it saves (asks before overwriting) or opens
// (existing files only).
struct TFileDialog {
    QString Filter;
    QString DefaultExt;
    bool Save = false;
    std::string FileName; // the name last chosen, offered when the dialog opens
};

// Every modal dialog the window shows goes through here, so that tests answer
// them without a person. TQtDialogs shows the real ones.
class TDialogs {
public:
    enum class TAnswer { Yes, No, Cancel };

    virtual ~TDialogs() = default;

    // The chosen file name, or nullopt when the dialog was cancelled.
    virtual std::optional<std::string> ChooseFile(QWidget* parent, const TFileDialog& dialog) = 0;
    // An error box: the caption, the error symbol and "OK"; "\n" breaks the line.
    virtual void ErrorBox(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A question box: the question symbol and "&Ano", "&Ne", "&Zrušit"; closing it is Cancel.
    virtual TAnswer QuestionBox(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The input box: the edited text after "OK", the default text after "Návrat".
    virtual QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& defaultText) = 0;
    // A dialog of the window's own (the about box), shown modally.
    virtual void ShowModal(QDialog& dialog) = 0;
    // The system's ordinary alert sound, at the end of a run.
    virtual void Beep() = 0;
};

} // namespace mapotvar

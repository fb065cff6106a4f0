/*
 * Turns the window's dialog requests into modal Qt dialogs: file choosers, error and question
 * boxes, a one-line input box and a beep. Filter strings in the form "description|patterns|…" are
 * turned into Qt name filters by QtNameFilters, and DefaultSuffix strips the leading "*" and "."
 * of a default extension. Each dialog is built on the stack, run with exec, and its answer is read
 * back before it goes out of scope.
 */
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace mapotvar {

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are read in pairs, so a trailing description without patterns is dropped:
    // "Projekt|*.mvp|Rest" gives only "Projekt (*.mvp)".
    for (qsizetype k = 0; k + 1 < parts.size(); k += 2) {
        QString patterns = parts[k + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A description that shows its patterns already gets them once, in
        // the form Qt reads them (blanks between, not ";").
        QString description = parts[k];
        const qsizetype open = description.lastIndexOf(QStringLiteral(" ("));
        // Only a description that ends with ")" loses its last " (…)": "All (*.gif;*.jpg)" becomes
        // "All", then "All (*.gif *.jpg)".
        if (description.endsWith(QLatin1Char(')')) && open >= 0)
            description.truncate(open);
        filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

QString DefaultSuffix(const QString& defaultExt)
{
    QString suffix = defaultExt;
    // Any run of leading "*" and "." goes, so "*.mvp" and ".mvp" both give "mvp"; an empty
    // extension stays empty.
    while (suffix.startsWith(QLatin1Char('*')) || suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    return suffix;
}

namespace {

// The extension of a name filter's first pattern: "GeoTIFF (*.tif *.tiff)" gives "tif".
QString FilterSuffix(const QString& nameFilter)
{
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    if (open < 0)
        return {};
    QString pattern = nameFilter.mid(open + 1).section(QLatin1Char(' '), 0, 0);
    pattern.remove(QLatin1Char(')'));
    // A pattern such as "*" or "*.*" gives no suffix, so nothing is appended to a typed name.
    if (!pattern.startsWith(QStringLiteral("*.")))
        return {};
    const QString suffix = pattern.mid(2);
    return suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) ? QString() : suffix;
}

} // namespace

std::optional<std::string> TQtDialogs::ChooseFile(QWidget* parent, const TFileDialog& dialog)
{
    QFileDialog box(parent);
    box.setAcceptMode(dialog.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(dialog.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    box.setNameFilters(QtNameFilters(dialog.Filter));
    box.setDefaultSuffix(DefaultSuffix(dialog.DefaultExt));
    // A name typed without extension under a kind chosen from the list gets
    // that kind's extension, since the extension decides what is written;
    // under the first kind it stays as typed, as it always has.
    if (dialog.Save && dialog.DefaultExt.isEmpty()) {
        const QString first = box.nameFilters().value(0);
        // The lambda holds the box by reference; it can only fire while exec runs, and the
        // connection ends with the box.
        QObject::connect(&box, &QFileDialog::filterSelected, &box, [&box, first](const QString& filter) {
            box.setDefaultSuffix(filter == first ? QString() : FilterSuffix(filter));
        });
    }
    if (!dialog.FileName.empty()) {
        const QFileInfo current(QString::fromStdString(dialog.FileName));
        // A missing directory is skipped, but the file name is still put in the name field.
        if (current.dir().exists())
            box.setDirectory(current.absolutePath());
        box.selectFile(current.fileName());
    }
    // Large enough for the name, size, type and date columns to be read whole.
    box.resize(820, 500);
    // Column 0, the name, keeps its own sizing; with no tree view in the dialog, this step is
    // skipped.
    if (auto* view = box.findChild<QTreeView*>())
        for (int column = 1; column < view->header()->count(); ++column)
            view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Only the first selected file is returned; a closed dialog or an empty selection gives
    // nullopt.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return std::nullopt;
    return box.selectedFiles().constFirst().toStdString();
}

void TQtDialogs::ErrorBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

TDialogs::TAnswer TQtDialogs::QuestionBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Ano"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Ne"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("&Zrušit"), QMessageBox::RejectRole);
    // Escape, or closing the box, counts as "Zrušit", so anything but Ano or Ne becomes Cancel.
    box.setEscapeButton(cancel);
    box.setDefaultButton(yes);
    box.exec();
    if (box.clickedButton() == yes)
        return TAnswer::Yes;
    if (box.clickedButton() == no)
        return TAnswer::No;
    return TAnswer::Cancel;
}

QString TQtDialogs::InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& defaultText)
{
    QDialog box(parent);
    box.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(prompt, &box));
    auto* edit = new QLineEdit(defaultText, &box);
    // Typed text is limited to 255 characters.
    edit->setMaxLength(255);
    edit->selectAll();
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(&box);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Návrat"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    box.setMinimumWidth(360);
    // Cancelling returns defaultText, so a caller cannot tell a cancel from accepting the text
    // unchanged.
    return box.exec() == QDialog::Accepted ? edit->text() : defaultText;
}

void TQtDialogs::ShowModal(QDialog& dialog) { dialog.exec(); }

void TQtDialogs::Beep() { QApplication::beep(); }

} // namespace mapotvar

/*
 * Runs the real main window in tests, with every dialog it opens answered from queues that the
 * test fills before it acts. Each TScriptedDialogs override takes the front of its queue in
 * first-in, first-out order. It also records what was shown: errors, question texts, file dialog
 * specs, and counts of modal dialogs and beeps. TWindow declares Dialogs before Dlg, so the
 * dialogs exist before the window that holds a reference to them and outlive it. PictureFile
 * writes a small one-pixel test picture for the window to open.
 */
#pragma once

// The window on Qt's offscreen platform, with every dialog answered by script.
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <optional>
#include <string>

#include "ui/Dialogs.h"
#include "ui/MapotvarDlg.h"
#include "ui/PreviewImage.h"

namespace mapotvar {

inline const QString Source = QStringLiteral(MAPOTVAR_SOURCE_DIR);
inline const QString Example = Source + QStringLiteral("/examples/sheet.mvp");
inline const QString Untitled = QString::fromStdString(UntitledProjectName);

// Answers in the order the window asks; a question nobody scripted fails the test.
class TScriptedDialogs : public TDialogs {
public:
    // Each entry is what the next file dialog returns; nullopt acts as a cancelled dialog.
    std::deque<std::optional<std::string>> Files;
    // When this runs out, a question gets Cancel rather than failing the test.
    std::deque<TAnswer> Answers;
    // When this runs out, the input box's default text is accepted.
    std::deque<QString> Inputs;
    QStringList Errors; // "caption: text" of every error box shown
    QList<TFileDialog> FileDialogs;
    // Modal dialogs are counted, never executed, so no event loop blocks the test.
    int ModalDialogs = 0;

    std::optional<std::string> ChooseFile(QWidget*, const TFileDialog& dialog) override
    {
        FileDialogs << dialog;
        if (Files.empty()) {
            // The failure is recorded, and nullopt lets the window go on as if the dialog were
            // cancelled.
            QTest::qFail("an unexpected file dialog", __FILE__, __LINE__);
            return std::nullopt;
        }
        auto file = Files.front();
        Files.pop_front();
        return file;
    }
    void ErrorBox(QWidget*, const QString& caption, const QString& text) override { Errors << caption + QStringLiteral(": ") + text; }
    TAnswer QuestionBox(QWidget*, const QString&, const QString& text) override
    {
        Questions << text;
        if (Answers.empty())
            return TAnswer::Cancel;
        const TAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    QString InputBox(QWidget*, const QString&, const QString&, const QString& defaultText) override
    {
        if (Inputs.empty())
            return defaultText;
        const QString text = Inputs.front();
        Inputs.pop_front();
        return text;
    }
    void ShowModal(QDialog&) override { ++ModalDialogs; }
    void Beep() override { ++Beeps; }
    int Beeps = 0;

    QStringList Questions;
};

// A black-and-white BMP of that size with one black pixel, in folder.
inline QString PictureFile(const QTemporaryDir& folder, int width, int height, const QString& name = QStringLiteral("p.bmp"))
{
    QImage image(width, height, QImage::Format_Mono);
    // Index 0 is black and index 1 is white. Filling with 1 blanks the picture, and setting pixel
    // (0, 0) to 0 makes the one black pixel.
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1);
    image.setPixel(0, 0, 0);
    const QString path = folder.filePath(name);
    image.save(path, "BMP");
    return path;
}

struct TWindow {
    // Must stay declared before Dlg: members are built in declaration order, and Dlg's constructor
    // takes this by reference.
    TScriptedDialogs Dialogs;
    TMapotvarDlg Dlg;

    explicit TWindow(QStringList arguments = {}) : Dlg(Dialogs, std::move(arguments))
    {
        Dlg.show();
        // On the offscreen platform exposure can fail, so this only warns instead of failing.
        if (!QTest::qWaitForWindowExposed(&Dlg))
            qWarning("the window was not exposed");
    }

    // "Vstupní obrázek" answered with that file.
    void ChoosePicture(const QString& path)
    {
        // The menu handler asks for the file during the click, so the answer has to be queued
        // first.
        Dialogs.Files.push_back(path.toStdString());
        Dlg.VstupniObrazekMnuClick();
    }
    QSize PreviewSize() const { return Dlg.Image->size(); }
    QScrollBar* Horizontal() const { return Dlg.ScrollBox1->horizontalScrollBar(); }
};

} // namespace mapotvar

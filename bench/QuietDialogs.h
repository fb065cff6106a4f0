/*
 * Lets a benchmark drive the window's dialogs without a user. File choices come in turn from a
 * queue the caller fills beforehand, and errors are printed to stderr. Every question is answered
 * No, input boxes return their preset text, and modal dialogs and beeps do nothing.
 */
#pragma once

// The window's dialogs in a benchmark: files answered from a list, errors on stderr.

#include <QString>
#include <cstdio>
#include <deque>

#include "ui/Dialogs.h"

namespace mapotvar {

class TQuietDialogs : public TDialogs {
public:
    std::deque<std::string> Files;

    std::optional<std::string> ChooseFile(QWidget*, const TFileDialog&) override
    {
        // An emptied queue answers as a cancelled file dialog would, with no file.
        if (Files.empty())
            return std::nullopt;
        std::string file = Files.front();
        Files.pop_front();
        return file;
    }
    void ErrorBox(QWidget*, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "error box: %s\n", text.toUtf8().constData());
    }
    TAnswer QuestionBox(QWidget*, const QString&, const QString&) override { return TAnswer::No; }
    QString InputBox(QWidget*, const QString&, const QString&, const QString& text) override { return text; }
    void ShowModal(QDialog&) override {}
    void Beep() override {}
};

} // namespace mapotvar

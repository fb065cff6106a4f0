#pragma once

// The editor's window, shared by the overlay's suite and the editor's.
#include <QColor>
#include <QTemporaryDir>
#include <vector>

#include "ScriptedWindow.h"
#include "ui/OverlayCanvas.h"

namespace mapotvar {

// A window holding a 300 x 300 picture and a set-up whose transform is grid
// + (10, 10): grid metres land on picture pixels one to one.
struct TEditor : TWindow {
    QTemporaryDir Folder;
    std::vector<TOverlayCanvas::TTracedLine> Lines;
    std::vector<TOverlayCanvas::TTracedText> Texts;

    TEditor()
    {
        ChoosePicture(PictureFile(Folder, 300, 300));
        State().JtskA = {0, 0}, State().ImgA = {10, 10};
        State().JtskB = {200, 0}, State().ImgB = {210, 10};
        State().JtskC = {0, 200}, State().ImgC = {10, 210};
        Dlg.Canvas.TracedLines = &Lines;
        Dlg.Canvas.TracedTexts = &Texts;
    }
    TProjectState& State() { return Dlg.State; }

    // One painting, traced from its start.
    void Paint()
    {
        Lines.clear();
        Texts.clear();
        Dlg.UpdateView();
    }
    std::vector<TOverlayCanvas::TTracedLine> LinesOf(const QColor& colour, int width = 0) const
    {
        std::vector<TOverlayCanvas::TTracedLine> chosen;
        for (const auto& line : Lines)
            if (line.Colour == colour && (width == 0 || line.Width == width))
                chosen.push_back(line);
        return chosen;
    }
};

inline const QColor Red(255, 0, 0), Blue(0, 0, 255);

} // namespace mapotvar

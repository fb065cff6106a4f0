#include "ui/MapotvarDlg.h"

#include <QFileInfo>
#include <new>

#include "base/Errors.h"
#include "load/ProjectLoad.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"
#include "ui/BusyCursor.h"
#include "ui/PaintBox.h"
#include "ui/PlausibilityPnl.h"
#include "ui/PreviewImage.h"
#include "ui/StripLabel.h"

namespace mapotvar {

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

const QString ErrorCaption = QStringLiteral("Chyba");
const QString QuestionCaption = QStringLiteral("Dotaz");

} // namespace

// ---------------------------------------------------------------- project commands

void TMapotvarDlg::FormShow()
{
    ResetProject();
    if (!Arguments.isEmpty() && !Arguments.constFirst().isEmpty()) {
        State.ProjectFileName = Arguments.constFirst().toStdString();
        LoadProject();
    }
}

void TMapotvarDlg::NewMnuClick()
{
    if (Running || !MayDiscardChanges())
        return;
    ResetProject();
}

void TMapotvarDlg::ResetProject()
{
    // A run samples the picture and draws the project's polygon: neither is
    // replaced under it (the menus are locked; this holds for every caller).
    if (Running)
        return;
    NewProject(State);
    Control = {};
    ControlOnDisk = false;
    ShowPreview(false);
    // The preview is hidden, so no painting comes to judge the new set-up:
    // judged here, with the transform of no points, which is never valid.
    EnableStart(TMapotvar());
    SaveDlg.FileName.clear();
    SetCaption();
    ZoomClick(Zoom0);
}

void TMapotvarDlg::LoadMnuClick()
{
    if (Running || !MayDiscardChanges())
        return;
    const std::optional<std::string> chosen = Choose(OpenDlg, State.ProjectFileName);
    if (!chosen)
        return;
    State.ProjectFileName = *chosen;
    LoadProject();
}

void TMapotvarDlg::LoadProject()
{
    if (Running)
        return;
    std::string reason;
    if (!ReadProjectFile(State, &reason)) {
        Dialogs.ErrorBox(this, ErrorCaption,
                         QStringLiteral("Nepodařilo se načíst soubor\n") + Text(State.ProjectFileName) + QLatin1Char('\n') +
                             Text(reason));
        ResetProject();
        return;
    }
    // The caption names the file "Uložit" will write, also when the picture
    // below fails and leaves the values read in the state.
    SetCaption();
    try {
        LoadControl();
    } catch (const EMapotvarError& error) {
        // The project still opens; its points file stays as it is until the points change.
        Control = {};
        ControlOnDisk = false;
        Dialogs.ErrorBox(this, ErrorCaption, QStringLiteral("Body projektu nelze načíst\n") + QString::fromUtf8(error.what()));
    }
    Image->hide();
    TPicture picture;
    {
        const TBusyCursor busy;
        // A picture that fails leaves the values read in the state, the
        // previous picture and its size; the general handler reports it.
        LoadProjectPicture(State, picture);
        LayOutPolygonNames();
    }
    Image->SetPicture(std::move(picture));
    ShowPreview(true);
    State.Modified = false;
    UpdateView();
}

bool TMapotvarDlg::SaveProject()
{
    if (State.ProjectFileName == UntitledProjectName)
        return SaveProjectAs();
    try {
        WriteProjectFile(State);
    } catch (const EMapotvarError& error) {
        // The changes are not on the disk: say so, and keep them marked unsaved.
        Dialogs.ErrorBox(this, ErrorCaption, QStringLiteral("Projekt nelze uložit\n") + QString::fromUtf8(error.what()));
        return false;
    }
    if (!SaveControl())
        return false;
    State.Modified = false;
    UpdateView();
    return true;
}

bool TMapotvarDlg::SaveProjectAs()
{
    const std::optional<std::string> chosen = Choose(SaveDlg, SaveDlg.FileName);
    if (!chosen)
        return false;
    State.ProjectFileName = *chosen;
    SetCaption();
    return SaveProject();
}

void TMapotvarDlg::SaveMnuClick() { SaveProject(); }

void TMapotvarDlg::SaveAsMnuClick() { SaveProjectAs(); }

bool TMapotvarDlg::FormCloseQuery() { return MayDiscardChanges(); }

bool TMapotvarDlg::MayDiscardChanges()
{
    if (!State.Modified)
        return true;
    switch (Dialogs.QuestionBox(this, QuestionCaption, Text(State.ProjectFileName) + QStringLiteral(" byl změněn.\nUložit?"))) {
    case TDialogs::TAnswer::Yes:
        // Only once the changes are saved: a cancelled or failed save keeps the window open.
        return SaveProject();
    case TDialogs::TAnswer::No:
        return true;
    case TDialogs::TAnswer::Cancel:
        break;
    }
    return false;
}

void TMapotvarDlg::ExiMnuClick() { close(); }

} // namespace mapotvar

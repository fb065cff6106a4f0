#pragma once

#include <QMainWindow>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>

#include "control/ControlSidecar.h"
#include "load/FittedControl.h"
#include "project/ProjectState.h"
#include "render/TransformRaster.h"
#include "ui/Dialogs.h"
#include "ui/OverlayCanvas.h"

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QProgressBar;
class QScrollArea;

namespace mapotvar {

class TPaintBox;
class TPointsPnl;
class TPreviewImage;

// The main window. It holds the project state for its whole life; its menu
// commands are the handlers below, each run through one guard that shows
// what escapes it in an error box. Qt's events are one-line adapters that
// call the named handlers, which tests call directly.
class TMapotvarDlg : public QMainWindow {
public:
    // arguments: the command line after the program's name; the first names a project.
    TMapotvarDlg(TDialogs& dialogs, QStringList arguments);
    ~TMapotvarDlg() override;

    TProjectState State;
    // How a run samples (path, threads): the program's own switch, set at start.
    TPassOptions PassOptions;

    // The caption by its rule: "Mapotvar bitmapy " and the project's file name.
    QString Caption;
    // The application title: the program's own name until the first run,
    // "Mapotvar 37%" during a run, "Mapotvar" after it. The desktop shows a
    // program by its window's title, so during a run the title carries it
    // after the caption; outside a run the title is the caption alone.
    QString ApplicationTitle;

    // Menu "Projekt"
    QMenu* ProjektMnu;
    QAction *NewMnu, *LoadMnu, *SaveMnu, *SaveAsMnu, *ExiMnu;
    // Menu "Pohled": the seven zoom levels, largest first
    QMenu* PohledMnu;
    QAction *Zoom_2, *Zoom_1, *Zoom0, *Zoom1, *Zoom2, *Zoom3, *Zoom4;
    QAction *ZoomInMnu, *ZoomOutMnu; // one zoom larger or smaller (Ctrl++, Ctrl+-)
    // Menu "Paramerty" (sic: the menu's own spelling)
    QMenu *SetupMnu, *SesouhlaseniMnu, *JtskMnu, *OzrezMnu;
    QAction *VstupniObrazekMnu, *PolygonMnu, *AMnu, *BMnu, *CMnu, *VystupniObrazekMnu;
    QAction* KrizeMnu; // "Najít kříže": the grid's crosses found on the sheet
    QAction *AXMnu, *BXMnu, *CXMnu, *AJmMnu, *BJmMnu, *CJmMnu;
    QAction *XOdMnu, *XDoMnu, *YOdMnu, *YDoMnu, *Vymazat1, *Rozitmy1, *PixelyMnu;
    QAction* BodyMnu; // shows and hides the control points panel
    // In the menu bar itself
    QAction *StartMnu, *StopMnu, *AboutMnu;

    QScrollArea* ScrollBox1;
    TPreviewImage* Image;
    TPaintBox* PaintBox;
    QWidget* Panel1;
    QProgressBar* Progress;
    class TStripLabel* PickPnl; // what the next click on the preview will do, while a pick is armed
    class TStripLabel* InfoPnl;
    class TPlausibilityPnl* PlausibilityPnl; // the control points' plausibility, beside InfoPnl
    class TStripLabel* FitPnl;               // the sheet's figures (mxy, mp, largest |v|, points), beside it
    QDockWidget* PointsDock;
    TPointsPnl* PointsPnl;

    // The control points beyond A, B and C, the flags of A, B and C and the
    // transform: what the file beside the project (BASENAME.mvb) holds. A, B
    // and C themselves stay in State.
    TControlSidecar Control;
    bool ControlOnDisk = false; // the project has that file (read or saved)
    // The points made ready for a run after every change, as the batch
    // command prepares them; none when they give no transform of the kind
    // chosen, and FitProblem says why.
    std::optional<TFittedControl> Fitted;
    QString FitProblem;
    // A, B and C from State with their flags, then Control's points.
    TControlPointSet ControlSet() const;
    // Whether the points beyond the three take part: further points, or a
    // transform other than the three points.
    bool ControlInUse() const;

    TFileDialog OpenDlg, SaveDlg, PolygonDlg, StoreDlg, LoadDlg;
    TFileDialog PointsOpenDlg, PointsSaveDlg, GcpDlg;

    // Project commands and start-up
    void FormShow();
    void NewMnuClick();
    void LoadMnuClick();
    void LoadProject();
    void SaveMnuClick();
    void SaveAsMnuClick();
    bool FormCloseQuery();
    // The close question, also before "Nový" and "Nahrát" drop a changed
    // project: true when the work may be dropped (saved, or "Ne").
    bool MayDiscardChanges();
    void ExiMnuClick();

    // Picture and zoom
    void VstupniObrazekMnuClick();
    void UpdateView();
    void ZoomClick(QAction* sender);
    // steps zooms larger (negative: smaller), the picture point at viewPoint
    // (a point of the scroll box's viewport) staying under it.
    void ZoomStep(int steps, QPoint viewPoint);
    QPoint ZoomAnchor() const; // the pointer over the preview, or the view's centre
    void ZoomInMnuClick();
    void ZoomOutMnuClick();
    // A wheel turn over the preview: with Ctrl, one zoom step a notch.
    void PaintBoxMouseWheel(int angleDelta, Qt::KeyboardModifiers modifiers, QPoint previewPoint);

    // The overlay. Canvas is the paint box's canvas, whose settings last from
    // one painting to the next.
    TOverlayCanvas Canvas;
    void PaintBoxPaint();
    void Krizek(TOverlayCanvas& canvas, const QString& letter, TRealPoint picturePoint, TRealPoint gridPoint);
    // Whether "Start" may run: a valid grid-to-picture transform and a crop
    // rectangle that is not empty. Sets the item's enabled state and answers it.
    bool EnableStart(const TMapotvar& gridToPicture);
    // Lays out the polygon's names once it is read, so that repaints need not.
    void LayOutPolygonNames();
    // The overlay's steps, drawing what can show in area (preview pixels).
    void PaintOverlay(const QRect& area);
    // The control points: crosses by status, residual arrows, the mesh.
    void PaintControlPoints(const QRect& area);

    // The control points panel
    void BodyMnuClick();
    void FitControl(); // Fitted, FitProblem, the table and the figures, after any change
    void ControlChanged(); // a change of the points: Modified, and the view
    void PointsTableItemChanged(int row, int column);
    void PointsNewClick();    // arms a pick: the next click places a new point
    void PointsDeleteClick(); // the selected rows; A, B and C stay
    void PointsImportClick();
    void PointsExportClick();
    void PointsGcpClick();
    void TransformChange(int index);
    // Asks for the grid step and finds the crosses in the background; while
    // it works, the same command (and "Stop", and Escape) stops it.
    void FindCrossesClick();
    void RejectChange();

    // Picking, the readout, the parameter menu and the run.
    void ImageMouseDown(Qt::MouseButton button, QPoint previewPoint);
    void PaintBoxMouseMove(QPoint previewPoint);
    void EscapeKeyPress(); // disarms an armed pick; nothing else changes
    void SetupMnuClick();
    void PolygonMnuClick();
    void AMnuClick();
    void BMnuClick();
    void CMnuClick();
    void VystupniObrazekMnuClick();
    void AXMnuClick();
    void BXMnuClick();
    void CXMnuClick();
    void AJmMnuClick();
    void BJmMnuClick();
    void CJmMnuClick();
    void XOdMnuClick();
    void XDoMnuClick();
    void YOdMnuClick();
    void YDoMnuClick();
    void Vymazat1Click();
    void Rozitmy1Click();
    void PixelyMnuClick();
    void StartMnuClick();
    void StopMnuClick();

    void AboutMnuClick();

    // Runs a handler; whatever escapes it is shown in an error box captioned
    // with the application title, and the program goes on.
    void Guarded(const std::function<void()>& handler);

    // The function-key shortcut of an item acts only while the item and every
    // menu above it are enabled.
    bool ShortcutActs(QAction* item) const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::optional<double> TypedReal(const QString& text);
    void TypeGridPoint(const char* prompt, TRealPoint& gridPoint, TShortText& name);
    void TakeNamedPoint(TRealPoint& gridPoint, TShortText& name);
    void TypeCropBound(const char* prompt, double& bound);
    void LockMenus(bool running);
    // What the window shows of a run: its phase, and the pass's figures.
    struct TRunView {
        enum { Preparing, Sampling, Writing } Phase = Preparing;
        std::int64_t Percent = 0;
        std::int32_t Column = 0;
        std::chrono::steady_clock::time_point Since{}; // the start of a phase counted in seconds
    };
    void ShowRun(TRunView& view);
    void CreateActions();
    void CreateLayout();
    void CreatePointsPanel();
    void LoadControl();       // the file beside the project, when there is one
    bool SaveControl();       // writes it when it holds anything or was there; false after an error box
    void AddClickedPoint(TRealPoint picturePoint);
    // Shows a file dialog offering current; the chosen name, kept by the dialog.
    std::optional<std::string> Choose(TFileDialog& dialog, const std::string& current);
    void ResetProject(); // "Nový" without its question: start-up and a failed load
    void SetCaption();
    void ShowTitle();
    void ShowPickMode(); // the cursor and the status strip follow PickMode
    bool SaveProject();   // "Uložit": true once the file is written
    bool SaveProjectAs(); // "Uložit jako ...": true once the file is written
    void ShowPreview(bool visible);
    void SizeScrollContent();

    TDialogs& Dialogs;
    QStringList Arguments;
    QWidget* ScrollContent;
    bool Shown = false;
    bool Running = false;          // inside StartMnuClick or FindCrossesClick
    bool Finding = false;          // inside FindCrossesClick
    bool CloseWhenRunEnds = false; // the close question allowed closing during the run
    bool CloseAllowed = false;     // asked and answered: close without asking again
    bool TitleShowsRun = false;    // a progress report has put the percentage in the title
};

// The text of the general error box: the failure's text, with a full stop
// added when its last character sorts after ".".
QString WithFullStop(const QString& text);

// The application title before the first run: the program file's name
// without folder and extension (cut at the first "."), every letter after
// the first in lower case.
QString ApplicationTitleOf(const QString& programPath);

} // namespace mapotvar

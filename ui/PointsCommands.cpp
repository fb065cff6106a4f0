// The control points panel: the table's edits, new points, import and
// export, the transform, and the file beside the project that keeps them.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>

#include "base/Cp1250.h"
#include "base/Errors.h"
#include "control/ControlErrors.h"
#include "control/QgisPoints.h"
#include "geometry/FixedText.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"
#include "ui/PointsPnl.h"
#include "ui/StripLabel.h"

namespace mapotvar {

namespace {

const QString ErrorCaption = QStringLiteral("Chyba");

QString Fx(double value) { return QString::fromStdString(FixedText(value)); }

// Why a disabled point is off, in the file beside the project.
const char* const DisabledInTable = "vypnut v tabulce";

} // namespace

// Builds the whole set in a fixed order: indices 0 to 2 are A, B and C from State, with their
// names converted from CP1250, and index 3 onward is Control.Points[index - 3]. The table, delete
// and import handlers all rely on this mapping. The enabled flag and reason of A, B or C come from
// Control.Abc only where that entry exists.
TControlPointSet TMapotvarDlg::ControlSet() const
{
    TProjectAbc abc;
    abc.Img = {State.ImgA, State.ImgB, State.ImgC};
    abc.Jtsk = {State.JtskA, State.JtskB, State.JtskC};
    abc.Names = {Cp1250ToUtf8(State.NameA.Text()), Cp1250ToUtf8(State.NameB.Text()), Cp1250ToUtf8(State.NameC.Text())};
    TControlPointSet set = ControlPointSetFromProject(abc);
    for (std::size_t i = 0; i < 3; ++i)
        if (Control.Abc[i])
            set.Points[i].Enabled = Control.Abc[i]->Enabled, set.Points[i].Reason = Control.Abc[i]->Reason;
    // Appended as they are: a name A, B or C took later is told when the file is read.
    set.Points.insert(set.Points.end(), Control.Points.begin(), Control.Points.end());
    return set;
}

// Control is in use when there is at least one further point or a transform other than the
// three-point one. Disabled A, B or C alone do not count here; SaveControl checks them separately.
bool TMapotvarDlg::ControlInUse() const
{
    return !Control.Points.empty() || Control.Settings.Transform != TTransformKind::Three;
}

// Creates the points dock hidden and wires every panel control to its handler. The menu's check
// mark follows the dock's visibility, however the dock gets shown or hidden.
void TMapotvarDlg::CreatePointsPanel()
{
    PointsDock = new QDockWidget(QStringLiteral("Sesouhlasovací body"), this);
    PointsDock->setObjectName(QStringLiteral("PointsDock"));
    PointsPnl = new TPointsPnl(PointsDock);
    PointsDock->setWidget(PointsPnl);
    addDockWidget(Qt::BottomDockWidgetArea, PointsDock);
    PointsDock->hide();
    connect(PointsDock, &QDockWidget::visibilityChanged, this, [this] { BodyMnu->setChecked(PointsDock->isVisible()); });

    // Turns a member handler into a slot that runs it through Guarded, so each button uses the
    // same wrapper.
    const auto guard = [this](void (TMapotvarDlg::*handler)()) {
        return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(PointsPnl->NewBtn, &QPushButton::clicked, this, guard(&TMapotvarDlg::PointsNewClick));
    connect(PointsPnl->DeleteBtn, &QPushButton::clicked, this, guard(&TMapotvarDlg::PointsDeleteClick));
    connect(PointsPnl->ImportBtn, &QPushButton::clicked, this, guard(&TMapotvarDlg::PointsImportClick));
    connect(PointsPnl->ExportBtn, &QPushButton::clicked, this, guard(&TMapotvarDlg::PointsExportClick));
    connect(PointsPnl->GcpBtn, &QPushButton::clicked, this, guard(&TMapotvarDlg::PointsGcpClick));
    connect(PointsPnl->FindBtn, &QPushButton::clicked, this, guard(&TMapotvarDlg::FindCrossesClick));
    connect(PointsPnl->TransformBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { Guarded([this, index] { TransformChange(index); }); });
    connect(PointsPnl->RejectBox, &QCheckBox::toggled, this, guard(&TMapotvarDlg::RejectChange));
    connect(PointsPnl->RejectK, &QDoubleSpinBox::valueChanged, this, guard(&TMapotvarDlg::RejectChange));
    // How the preview draws the points changes no setting of the project.
    connect(PointsPnl->ArrowBox, &QComboBox::currentIndexChanged, PaintBox, qOverload<>(&QWidget::update));
    connect(PointsPnl->MeshBox, &QCheckBox::toggled, this, [this] { Guarded([this] { UpdateView(); }); });
    // Queued: the handler refills the table, which must not delete the cell
    // whose change is still being announced.
    connect(
        PointsPnl->Table, &QTableWidget::cellChanged, this,
        [this](int row, int column) { Guarded([this, row, column] { PointsTableItemChanged(row, column); }); }, Qt::QueuedConnection);

    PointsOpenDlg = {QStringLiteral("Body QGIS (*.points)|*.points"), QStringLiteral("*.points"), false, {}};
    PointsSaveDlg = {QStringLiteral("Body QGIS (*.points)|*.points"), QStringLiteral("*.points"), true, {}};
    GcpDlg = {QStringLiteral("Parametry GDAL -gcp (*.txt)|*.txt"), QStringLiteral("*.txt"), true, {}};
}

void TMapotvarDlg::BodyMnuClick()
{
    PointsDock->setVisible(!PointsDock->isVisible());
    BodyMnu->setChecked(PointsDock->isVisible());
}

// Refits from scratch on each call. The previous fit and problem text are cleared first, so a fit
// that throws leaves Fitted empty and its message in FitProblem. The table is refilled from the
// result, and then the strip shows nothing, a red warning or the fit figures.
void TMapotvarDlg::FitControl()
{
    const TControlPointSet set = ControlSet();
    Fitted.reset();
    FitProblem.clear();
    try {
        Fitted = FitSheetControl(set, Control.Settings, State);
    } catch (const EMapotvarError& problem) {
        FitProblem = QString::fromUtf8(problem.what());
    }
    // The mesh is shown on request also where another transform runs; a
    // set that gives none then just shows none.
    if (Fitted && !Fitted->Mesh && PointsPnl->MeshBox->isChecked()) {
        // This second fit, with the last argument true, is only asked for its mesh. If it fails,
        // the failure is swallowed and the preview simply has no mesh.
        try {
            Fitted->Mesh = FitSheetControl(set, Control.Settings, State, true).Mesh;
        } catch (const EMapotvarError&) {
        }
    }
    PointsPnl->ShowSettings(Control.Settings, Running, Finding);
    PointsPnl->Fill(set, Fitted ? &*Fitted : nullptr, FitProblem);

    if (!ControlInUse()) {
        FitPnl->SetFullText(QString());
        FitPnl->hide();
        return;
    }
    FitPnl->show();
    // A missing fit shows the thrown message, or a generic text when nothing was thrown.
    if (!Fitted || !Fitted->Fit) {
        FitPnl->setStyleSheet(QStringLiteral("color: #b00000;"));
        FitPnl->SetFullText(QStringLiteral("⚠ ") + (FitProblem.isEmpty() ? QStringLiteral("body nedávají vyrovnání") : FitProblem));
        return;
    }
    FitPnl->setStyleSheet(QString());
    const TSheetFigures& f = Fitted->Fit->Sheet;
    const auto figure = [](const std::optional<double>& value) {
        return value ? QString::fromStdString(FixedText(*value, 3)) : QStringLiteral("-");
    };
    QString worst;
    // A MaxIndex below 0 names no worst point. Otherwise it indexes Fitted->Set, the set the fit
    // actually used.
    if (f.MaxIndex >= 0)
        worst = QStringLiteral(" (") + QString::fromStdString(PointLabel(Fitted->Set.Points[static_cast<std::size_t>(f.MaxIndex)])) +
                QLatin1Char(')');
    // The first arg call fills %1 to %4 and the next two fill %5 and %6. The strip gives mxy in
    // pixels and mp in metres, while the second text gives the opposite units.
    FitPnl->SetFullText(QStringLiteral("mxy %1 px mp %2 m max |v| %3 px%4 bodů %5, vyřazeno %6")
                            .arg(figure(f.MxyPx), figure(f.MpM), QString::fromStdString(FixedText(f.MaxAbsPx, 3)), worst)
                            .arg(f.PointsUsed)
                            .arg(Fitted->Rejected.size()),
                        QStringLiteral("Vyrovnání afinní transformací přes zapnuté body: mxy %1 m, mp %2 px, největší |v| %3 m.")
                            .arg(figure(f.MxyM), figure(f.MpPx), QString::fromStdString(FixedText(f.MaxAbsM, 3))));
}

// Every points edit ends here. UpdateView calls FitControl, so the refit and the table refill
// follow each change.
void TMapotvarDlg::ControlChanged()
{
    State.Modified = true;
    UpdateView();
}

// Filling is checked so that the panel's own refill is not taken as a user edit. The Name cell
// holds the set index in UserRole: 0 to 2 for A, B, C and 3 onward for Control.Points.
void TMapotvarDlg::PointsTableItemChanged(int row, int column)
{
    if (PointsPnl->Filling)
        return;
    const QTableWidgetItem* name = PointsPnl->Table->item(row, TPointsPnl::Name);
    const QTableWidgetItem* item = PointsPnl->Table->item(row, column);
    if (!name || !item)
        return;
    const int index = name->data(Qt::UserRole).toInt();
    if (column == TPointsPnl::Enabled) {
        const bool enabled = item->checkState() == Qt::Checked;
        // Disabling stores the table's reason; enabling clears any reason.
        const TAbcFlags flags{enabled, enabled ? std::string() : DisabledInTable};
        // For A, B or C the flags go into Control.Abc, creating the entry if there was none.
        if (index < 3)
            Control.Abc[static_cast<std::size_t>(index)] = flags;
        else
            Control.Points[static_cast<std::size_t>(index - 3)].Enabled = flags.Enabled,
                Control.Points[static_cast<std::size_t>(index - 3)].Reason = flags.Reason;
        ControlChanged();
        return;
    }
    if (column != TPointsPnl::GridX && column != TPointsPnl::GridY)
        return;
    // The parameter menu's rules: a refused text says why and changes nothing.
    const std::optional<double> value = TypedReal(item->text().left(255));
    if (!value) {
        FitControl(); // the cell shows the value kept again
        return;
    }
    const bool isX = column == TPointsPnl::GridX;
    if (index < 3) {
        TRealPoint* grid[] = {&State.JtskA, &State.JtskB, &State.JtskC};
        TShortText* names[] = {&State.NameA, &State.NameB, &State.NameC};
        (isX ? grid[index]->X : grid[index]->Y) = *value;
        *names[index] = TShortText(); // a typed position is no longer the named polygon point's
    } else {
        // Only the grid position is editable; the picture position of a further point stays as it
        // was clicked or imported.
        TControlPoint& point = Control.Points[static_cast<std::size_t>(index - 3)];
        (isX ? point.Grid.X : point.Grid.Y) = *value;
    }
    ControlChanged();
}

// Arms pick mode 5. The next click on the preview reaches AddClickedPoint through ImageMouseDown.
void TMapotvarDlg::PointsNewClick()
{
    State.PickMode = 5;
    ShowPickMode();
}

// Takes the first number not yet used anywhere in the set. For example, with P1 and P3 present the
// new point is P2.
void TMapotvarDlg::AddClickedPoint(TRealPoint picturePoint)
{
    const TControlPointSet set = ControlSet();
    int next = 1;
    while (set.IndexOf("P" + std::to_string(next)) >= 0)
        ++next;
    const std::string name = "P" + std::to_string(next);
    // Offered: where the three points put the click, for the user to correct.
    TMapotvar pictureToGrid;
    pictureToGrid.Define(State.ImgA, State.ImgB, State.ImgC, State.JtskA, State.JtskB, State.JtskC);
    // Without a valid transform the position offered is 0, 0.
    const TRealPoint guess = pictureToGrid.Valid ? pictureToGrid.Map(picturePoint) : TRealPoint{0, 0};
    const QString answer = Dialogs.InputBox(this, QStringLiteral("Sesouhlasování do JTSK"),
                                            QStringLiteral("Bod %1 - X, Y:").arg(QString::fromStdString(name)),
                                            Fx(guess.X) + QStringLiteral(", ") + Fx(guess.Y)).left(255);
    // Read as "Bod A - X" reads its answer: X before the comma, Y after it.
    const qsizetype comma = answer.indexOf(QLatin1Char(','));
    // Each part is cut to 20 characters before it is parsed. With no comma, X is read from an
    // empty text. If either part is refused, the dialog adds nothing.
    const std::optional<double> x = TypedReal(comma < 0 ? QString() : answer.left(comma).left(20));
    if (!x)
        return;
    const std::optional<double> y = TypedReal((comma < 0 ? answer : answer.mid(comma + 1)).left(20));
    if (!y)
        return;
    TControlPoint point;
    point.Name = name;
    point.Picture = picturePoint;
    point.Grid = {*x, *y};
    point.Kind = TPointKind::Clicked;
    Control.Points.push_back(point);
    ControlChanged();
}

void TMapotvarDlg::PointsDeleteClick()
{
    // The selection is walked from the back so that, with indices in ascending order, each erase
    // leaves the lower indices still to come valid.
    const std::vector<int> selected = PointsPnl->SelectedPoints();
    if (selected.empty())
        return;
    bool abc = false;
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        if (*it < 3)
            abc = true;
        else
            Control.Points.erase(Control.Points.begin() + (*it - 3));
    }
    // A, B and C are never erased; selecting them only brings up the message.
    if (abc)
        Dialogs.ErrorBox(this, ErrorCaption, QStringLiteral("Body A, B a C patří projektu: nelze je smazat, jen vypnout"));
    // Refits only when the largest selected index is a further point, which is the case when
    // something was erased.
    if (selected.back() >= 3)
        ControlChanged();
}

void TMapotvarDlg::PointsImportClick()
{
    const std::optional<std::string> chosen = Choose(PointsOpenDlg, PointsOpenDlg.FileName);
    if (!chosen)
        return;
    // The import runs on the whole set so it sees the names already in use. Only the entries after
    // the first three are kept, so anything AddQgisPoints changes in A, B or C is dropped.
    TControlPointSet set = ControlSet();
    AddQgisPoints(ReadQgisPointsFile(*chosen), set);
    Control.Points.assign(set.Points.begin() + 3, set.Points.end());
    ControlChanged();
}

// Exports take the set as the run would: rejected points disabled.
void TMapotvarDlg::PointsExportClick()
{
    const std::optional<std::string> chosen = Choose(PointsSaveDlg, PointsSaveDlg.FileName);
    if (!chosen)
        return;
    if (Fitted)
        WriteQgisPointsFile(*chosen, Fitted->Set, ResidualsPx(*Fitted));
    else
        WriteQgisPointsFile(*chosen, ControlSet());
}

void TMapotvarDlg::PointsGcpClick()
{
    const std::optional<std::string> chosen = Choose(GcpDlg, GcpDlg.FileName);
    if (!chosen)
        return;
    // Uses the fitted set where there is a fit, otherwise the set as it stands.
    WriteGdalGcpFile(*chosen, Fitted ? Fitted->Set : ControlSet());
}

void TMapotvarDlg::TransformChange(int index)
{
    // The box's indices match TTransformKind values 0 to 2. An out-of-range index, or the kind
    // already set, changes nothing and does not mark the project modified.
    if (index < 0 || index > 2 || static_cast<int>(Control.Settings.Transform) == index)
        return;
    Control.Settings.Transform = static_cast<TTransformKind>(index);
    ControlChanged();
}

void TMapotvarDlg::RejectChange()
{
    // An unchecked box stores no k. Comparing the optionals keeps the project unmodified when
    // nothing changed, for example when the spin box moves while the box is unchecked.
    const std::optional<double> k = PointsPnl->RejectBox->isChecked() ? std::optional(PointsPnl->RejectK->value()) : std::nullopt;
    if (k == Control.Settings.RejectK)
        return;
    Control.Settings.RejectK = k;
    ControlChanged();
}

// Resets to defaults first, so a project with no file beside it starts empty. ControlOnDisk
// records that the file existed, and SaveControl uses it to keep writing that file. The error_code
// overload stops is_regular_file from throwing; errors from ReadSidecarFile still reach the
// caller.
void TMapotvarDlg::LoadControl()
{
    Control = {};
    ControlOnDisk = false;
    const std::string file = SidecarFileName(State.ProjectFileName);
    std::error_code error;
    if (State.ProjectFileName.empty() || !std::filesystem::is_regular_file(file, error))
        return;
    ControlOnDisk = true;
    Control = ReadSidecarFile(file);
}

bool TMapotvarDlg::SaveControl()
{
    // A project that never had further points stays one file, as it always was.
    const bool flagged = std::any_of(Control.Abc.begin(), Control.Abc.end(), [](const auto& flags) { return flags && !flags->Enabled; });
    // Once the file has existed it is always rewritten, even when none of its contents are in use
    // any more.
    if (!ControlOnDisk && !ControlInUse() && !flagged && !Control.Settings.RejectK)
        return true;
    try {
        WriteSidecarFile(SidecarFileName(State.ProjectFileName), Control.Settings, ControlSet());
    } catch (const EMapotvarError& error) {
        Dialogs.ErrorBox(this, ErrorCaption, QStringLiteral("Body projektu nelze uložit\n") + QString::fromUtf8(error.what()));
        // False tells the caller that the points were not written.
        return false;
    }
    ControlOnDisk = true;
    return true;
}

} // namespace mapotvar

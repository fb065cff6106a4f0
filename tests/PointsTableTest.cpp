// The control points panel driven through its handlers on Qt's offscreen
// platform: the table's edits, the transform, saving, the run and the zoom.
#include <QComboBox>
#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <sstream>

#include "ScriptedWindow.h"
#include "app/BatchCommand.h"
#include "base/AtomicFile.h"
#include "control/ControlSidecar.h"
#include "geometry/FixedText.h"
#include "project/ProjectFile.h"
#include "ui/PaintBox.h"
#include "ui/PointsPnl.h"
#include "ui/StripLabel.h"

using namespace mapotvar;

namespace {

// A sheet 100 × 75 m at 4 picture pixels a metre, mirrored as placed sheets
// are: picture x = (740100 - X) · 4, y = (Y - 1045000) · 4.
TRealPoint PictureOf(TRealPoint grid) { return {(740100 - grid.X) * 4, (grid.Y - 1045000) * 4}; }

// The planted wrong point: 6 px off on the picture, far beyond the others' 0.3 px.
const std::string Planted = "P6";

// A project with its picture, A, B, C and a lattice of twelve further points
// (small, unequal errors, one planted wrong) in the file beside it.
QString SheetProject(const QTemporaryDir& folder)
{
    // The picture is 400 × 300, the sheet's 100 × 75 m at the 4 pixels a metre that PictureOf
    // uses. Colour index 0 is black and 1 white, so fill(1) starts the picture white.
    QImage image(400, 300, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1);
    // The diagonal's x, k * 4 / 3, is at most 398 at k = 299, so every pixel set lies inside the
    // 400-pixel width.
    for (int k = 0; k < 300; ++k) // an asymmetric drawing: a diagonal and an "F"-like pair of bars
        image.setPixel(k * 4 / 3, k, 0), image.setPixel(60, k, 0), image.setPixel(60 + k / 3, 40, 0);
    image.save(folder.filePath(QStringLiteral("sheet.bmp")), "BMP");

    // The project starts from NewProject's defaults; the picture, project and output files all lie
    // in the temporary folder, which the caller keeps alive for as long as the window uses them.
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = folder.filePath(QStringLiteral("sheet.mvp")).toStdString();
    state.PictureFileName = folder.filePath(QStringLiteral("sheet.bmp")).toStdString();
    state.OutputFileName = folder.filePath(QStringLiteral("out.bmp")).toStdString();
    state.JtskA = {740090, 1045010}, state.JtskB = {740010, 1045010}, state.JtskC = {740010, 1045065};
    // A, B and C are placed exactly by the mirrored mapping; for example, A at (740090, 1045010)
    // lands on picture (40, 40).
    state.ImgA = PictureOf(state.JtskA), state.ImgB = PictureOf(state.JtskB), state.ImgC = PictureOf(state.JtskC);
    // The crop is the whole sheet, so at 2 pixels a metre the run writes 200 × 150 samples.
    state.XOd = 740000, state.XDo = 740100, state.YOd = 1045000, state.YDo = 1045075;
    state.PixelsPerMetre = 2;
    WriteProjectFile(state);

    // Twelve further points P1 to P12 lie on a 4 × 3 lattice. Their names follow the loop order,
    // rows of Y outer and X inner, so P6 is grid (740040, 1045035).
    TControlPointSet set;
    int n = 1;
    for (const double y : {1045015.0, 1045035.0, 1045055.0})
        for (const double x : {740020.0, 740040.0, 740060.0, 740080.0}) {
            TControlPoint point;
            point.Name = "P" + std::to_string(n);
            point.Grid = {x, y};
            point.Picture = PictureOf(point.Grid);
            // The offsets are 0.1 times a value from -2 to 2, so each is between -0.2 and 0.2 px.
            // For example, n = 1 gives (7 % 5 - 2) = 0 in X and (3 % 5 - 2) = 1 in Y, an offset of
            // (0, +0.1).
            point.Picture.X += 0.1 * ((n * 7) % 5 - 2), point.Picture.Y += 0.1 * ((n * 3) % 5 - 2);
            if (point.Name == Planted)
                point.Picture.X += 6;
            set.Points.push_back(point);
            ++n;
        }
    // The points go to the sidecar named after the project file with default control settings, so
    // each test sets the transform and rejection itself.
    WriteSidecarFile(SidecarFileName(state.ProjectFileName), TControlSettings{}, set);
    return QString::fromStdString(state.ProjectFileName);
}

// Table rows need not follow the set's order once the table is sorted, so the row is found through
// the panel's RowOf. The result is null when the name is not in the set.
QTableWidgetItem* Cell(TWindow& w, const std::string& name, int column)
{
    const int row = w.Dlg.PointsPnl->RowOf(w.Dlg.ControlSet().IndexOf(name));
    return row < 0 ? nullptr : w.Dlg.PointsPnl->Table->item(row, column);
}

// An edit in place as the user makes it; the window takes it once the cell has announced it.
void Edit(TWindow& w, const std::string& name, int column, const QString& text)
{
    // Setting the text is the same change a user's edit makes. processEvents runs whatever the
    // change set off before the caller reads the window's state.
    Cell(w, name, column)->setText(text);
    QCoreApplication::processEvents();
}
void Check(TWindow& w, const std::string& name, bool on)
{
    // Ticking the Enabled cell's check box is how the user switches a point on or off.
    Cell(w, name, TPointsPnl::Enabled)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    QCoreApplication::processEvents();
}

} // namespace

// Each slot builds its own temporary folder and window, so no state carries from one test to the
// next.
class PointsTableTest : public QObject {
    Q_OBJECT

private slots:
    void everyPointIsARowAndTheMenuShowsThePanel()
    {
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        // The 15 rows are A, B and C plus the twelve further points.
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 15);
        QCOMPARE(Cell(w, "A", TPointsPnl::Kind)->text(), QStringLiteral("projekt"));
        QCOMPARE(Cell(w, "P1", TPointsPnl::GridX)->text(), QStringLiteral("740020.000"));
        // The panel's dock starts hidden, and BodyMnu toggles both its visibility and its own
        // check mark.
        QVERIFY(!w.Dlg.PointsDock->isVisible());
        QVERIFY(w.Dlg.SetupMnu->actions().contains(w.Dlg.BodyMnu));
        QCOMPARE(w.Dlg.SetupMnu->actions().indexOf(w.Dlg.PixelyMnu), w.Dlg.SetupMnu->actions().size() - 3); // kept in its place
        w.Dlg.BodyMnu->trigger();
        QVERIFY(w.Dlg.PointsDock->isVisible() && w.Dlg.BodyMnu->isChecked());
        w.Dlg.BodyMnu->trigger();
        QVERIFY(!w.Dlg.PointsDock->isVisible() && !w.Dlg.BodyMnu->isChecked());
        QVERIFY(w.Dlg.PointsPnl->FindBtn->isEnabled());
        // Loading the project and toggling the panel leave the project unmodified.
        QVERIFY(!w.Dlg.State.Modified);
    }

    void gridEdits_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        // An empty refusal means the edit must be taken; otherwise it is the one error text
        // expected.
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::newRow("further point X") << "P1" << int(TPointsPnl::GridX) << "740020.5" << "";
        QTest::newRow("A's Y, as exponent") << "A" << int(TPointsPnl::GridY) << "1.04501e6" << "";
        QTest::newRow("decimal comma") << "P1" << int(TPointsPnl::GridX) << "740020,5"
                                       << "Chyba: \"740020,5\" není číslo: desetinná místa se oddělují tečkou (740020.5); hodnota zůstává beze změny";
        QTest::newRow("not a number") << "B" << int(TPointsPnl::GridY) << "abc" << "Chyba: \"abc\" není číslo; hodnota zůstává beze změny";
    }
    void gridEdits()
    {
        QFETCH(QString, point);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        const std::string name = point.toStdString();
        // The point is looked up by name both before and after the edit, as its index is not
        // assumed to hold.
        const TRealPoint before = w.Dlg.ControlSet().Points[static_cast<std::size_t>(w.Dlg.ControlSet().IndexOf(name))].Grid;
        Edit(w, name, column, text);
        const TRealPoint after = w.Dlg.ControlSet().Points[static_cast<std::size_t>(w.Dlg.ControlSet().IndexOf(name))].Grid;
        if (refusal.isEmpty()) {
            QVERIFY(w.Dialogs.Errors.isEmpty());
            // Only two texts are taken: the exponent form reads as 1045010, and the other as
            // 740020.5.
            const double expected = text == QStringLiteral("1.04501e6") ? 1045010 : 740020.5;
            QCOMPARE(column == TPointsPnl::GridX ? after.X : after.Y, expected);
            QVERIFY(w.Dlg.State.Modified);
        } else {
            QCOMPARE(w.Dialogs.Errors, QStringList{refusal});
            QCOMPARE(after, before);
            // After a refusal the cell shows the old value again, formatted by FixedText.
            QCOMPARE(Cell(w, name, column)->text(), QString::fromStdString(FixedText(column == TPointsPnl::GridX ? before.X : before.Y)));
            QVERIFY(!w.Dlg.State.Modified);
        }
    }

    // The planted point is the worst; switching it off lowers mxy, rejection drops it alone.
    void enableRejectionAndTheWorstOnTop()
    {
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        // Index 1 of the transform box is Affine, as the next check confirms.
        w.Dlg.PointsPnl->TransformBox->setCurrentIndex(1);
        QCOMPARE(w.Dlg.Control.Settings.Transform, TTransformKind::Affine);
        QVERIFY(w.Dlg.Fitted && w.Dlg.Fitted->Fit);
        const TSheetFigures all = w.Dlg.Fitted->Fit->Sheet;
        QCOMPARE(all.PointsUsed, 15);
        // MaxIndex names the point with the largest residual, which must be the planted one.
        QCOMPARE(w.Dlg.Fitted->Set.Points[static_cast<std::size_t>(all.MaxIndex)].Name, Planted);
        QVERIFY2(w.Dlg.FitPnl->FullText.contains(QStringLiteral("(P6) bodů 15, vyřazeno 0")), qPrintable(w.Dlg.FitPnl->FullText));

        // Sorting by |v| puts the worst first at the first click.
        w.Dlg.PointsPnl->Table->horizontalHeader()->setSortIndicator(TPointsPnl::AbsPx, Qt::AscendingOrder);
        QCOMPARE(w.Dlg.PointsPnl->Table->item(0, TPointsPnl::Name)->text(), QString::fromStdString(Planted));

        Check(w, Planted, false);
        QCOMPARE(w.Dlg.Fitted->Fit->Sheet.PointsUsed, 14);
        // Without P6 the fit's mxy falls below a fifth of its value with all 15 points.
        QVERIFY(*w.Dlg.Fitted->Fit->Sheet.MxyPx < *all.MxyPx / 5);
        QCOMPARE(Cell(w, Planted, TPointsPnl::Status)->text(), QStringLiteral("vypnut"));
        QVERIFY(w.Dlg.State.Modified);
        Check(w, Planted, true);
        QCOMPARE(w.Dlg.Fitted->Fit->Sheet.PointsUsed, 15);

        // Checking the box sets RejectK to 3. Exactly one point, P6, is then rejected, its Enabled
        // switch is left on and its status shows it as an outlier.
        w.Dlg.PointsPnl->RejectBox->setChecked(true);
        QCOMPARE(w.Dlg.Control.Settings.RejectK, std::optional(3.0));
        QCOMPARE(w.Dlg.Fitted->Rejected.size(), std::size_t(1));
        QCOMPARE(Cell(w, Planted, TPointsPnl::Status)->text(), QStringLiteral("odlehlý"));
        QCOMPARE(Cell(w, Planted, TPointsPnl::Enabled)->checkState(), Qt::Checked); // the user's switch stays on
        QCOMPARE(w.Dlg.PointsPnl->Table->item(0, TPointsPnl::Name)->text(), QString::fromStdString(Planted));
        QVERIFY(w.Dlg.FitPnl->FullText.endsWith(QStringLiteral("bodů 14, vyřazeno 1")));
    }

    void deleteAndANewPointByAClick()
    {
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        // The selection is cleared first so the Delete button acts on that one row alone.
        const auto select = [&](const std::string& name) {
            w.Dlg.PointsPnl->Table->clearSelection();
            w.Dlg.PointsPnl->Table->selectRow(w.Dlg.PointsPnl->RowOf(w.Dlg.ControlSet().IndexOf(name)));
        };
        select("P3");
        w.Dlg.PointsPnl->DeleteBtn->click();
        QCOMPARE(w.Dlg.ControlSet().IndexOf("P3"), -1);
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 14);
        QVERIFY(w.Dlg.State.Modified);
        // A, B and C belong to the project: deleting one is refused with an error, and the row
        // count stays 14.
        select("A");
        w.Dlg.PointsPnl->DeleteBtn->click();
        QCOMPARE(w.Dialogs.Errors, QStringList{QStringLiteral("Chyba: Body A, B a C patří projektu: nelze je smazat, jen vypnout")});
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 14);

        // Armed like A, B and C; the name is the first free one, the grid typed.
        w.Dlg.PointsPnl->NewBtn->click();
        QCOMPARE(w.Dlg.PaintBox->cursor().shape(), Qt::CrossCursor);
        QCOMPARE(w.Dlg.PickPnl->FullText, QStringLiteral("Kliknutím do obrázku umístíte nový sesouhlasovací bod"));
        // The queued input answers the grid question the click asks, as X and Y separated by a
        // comma.
        w.Dialogs.Inputs.push_back(QStringLiteral("740050, 1045040"));
        // Zoom_1 is the zoom of 2.0, so the click at (401, 321) maps to picture (200.5, 160.5).
        // The new point takes the name P3, freed by the deletion above.
        w.Dlg.ZoomClick(w.Dlg.Zoom_1);
        w.Dlg.ImageMouseDown(Qt::LeftButton, QPoint(401, 321));
        const int index = w.Dlg.ControlSet().IndexOf("P3");
        QVERIFY(index >= 0);
        const TControlPoint added = w.Dlg.ControlSet().Points[static_cast<std::size_t>(index)];
        QCOMPARE(added.Picture, (TRealPoint{200.5, 160.5}));
        QCOMPARE(added.Grid, (TRealPoint{740050, 1045040}));
        // Once placed, pick mode returns to 0 and the pick panel hides.
        QCOMPARE(w.Dlg.State.PickMode, std::uint8_t(0));
        QVERIFY(!w.Dlg.PickPnl->isVisible());

        // A refused grid position adds nothing.
        w.Dlg.PointsNewClick();
        // "x, 1" is refused. The table keeps its 15 rows (14 plus the added one), and the errors
        // are now two: A's deletion and this one.
        w.Dialogs.Inputs.push_back(QStringLiteral("x, 1"));
        w.Dlg.ImageMouseDown(Qt::LeftButton, QPoint(10, 10));
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 15);
        QCOMPARE(w.Dialogs.Errors.size(), 2);
    }

    void savedPointsAndTransformReadBack()
    {
        QTemporaryDir folder;
        const QString project = SheetProject(folder);
        const std::string sidecar = SidecarFileName(project.toStdString());
        {
            TWindow w({project});
            // Index 2 is the piecewise transform, as read back from the saved settings.
            w.Dlg.PointsPnl->TransformBox->setCurrentIndex(2);
            w.Dlg.PointsPnl->RejectBox->setChecked(true);
            Check(w, "B", false);
            Edit(w, "P2", TPointsPnl::GridY, QStringLiteral("1045016.25"));
            QVERIFY(w.Dlg.State.Modified);
            // The close question covers the points.
            w.Dialogs.Answers.push_back(TDialogs::TAnswer::Cancel);
            QVERIFY(!w.Dlg.FormCloseQuery());
            w.Dlg.SaveMnuClick();
            QVERIFY(!w.Dlg.State.Modified);
        }
        const TControlSidecar saved = ReadSidecarFile(sidecar);
        QCOMPARE(saved.Settings.Transform, TTransformKind::Piecewise);
        QCOMPARE(saved.Settings.RejectK, std::optional(3.0));
        // Abc[1] is B's entry in the sidecar, kept as switched off.
        QVERIFY(saved.Abc[1] && !saved.Abc[1]->Enabled);
        TWindow again({project});
        QCOMPARE(again.Dlg.Control.Settings, saved.Settings);
        QCOMPARE(again.Dlg.PointsPnl->TransformBox->currentIndex(), 2);
        // Index 4 is P2, since A, B and C come before P1.
        QCOMPARE(again.Dlg.ControlSet().Points[4].Grid.Y, 1045016.25);
        QCOMPARE(Cell(again, "B", TPointsPnl::Enabled)->checkState(), Qt::Unchecked);
        QVERIFY(!again.Dlg.State.Modified);

        // A project that never had further points stays one file.
        QTemporaryDir plain;
        // The Example project is saved under a new name with no further points, and no copy.mvb
        // must appear beside it.
        TWindow w({Example});
        w.Dialogs.Files.push_back(plain.filePath(QStringLiteral("copy.mvp")).toStdString());
        w.Dlg.SaveAsMnuClick();
        QVERIFY(QFileInfo::exists(plain.filePath(QStringLiteral("copy.mvp"))));
        QVERIFY(!QFileInfo::exists(plain.filePath(QStringLiteral("copy.mvb"))));
    }

    void exportAndImportQgisPoints()
    {
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        const std::string points = folder.filePath(QStringLiteral("sheet.points")).toStdString();
        const std::string gcp = folder.filePath(QStringLiteral("sheet.txt")).toStdString();
        w.Dialogs.Files.push_back(points);
        w.Dlg.PointsPnl->ExportBtn->click();
        w.Dialogs.Files.push_back(gcp);
        w.Dlg.PointsPnl->GcpBtn->click();
        // The GCP text must hold one "-gcp " entry for each of the 15 points.
        QCOMPARE(QString::fromStdString(ReadWholeFile(gcp)).count(QStringLiteral("-gcp ")), 15);
        // Read into the same set, nothing is new; into a set without them, all are.
        w.Dialogs.Files.push_back(points);
        // Importing the set's own points adds nothing. After the points are cleared, the import
        // brings them all back under new names, the first Q1.
        w.Dlg.PointsPnl->ImportBtn->click();
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 15);
        w.Dlg.Control.Points.clear();
        w.Dialogs.Files.push_back(points);
        w.Dlg.PointsPnl->ImportBtn->click();
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 15);
        QCOMPARE(w.Dlg.Control.Points.front().Name, std::string("Q1"));
        QVERIFY(w.Dialogs.Errors.isEmpty());
    }

    // The window's run takes the points as the batch command does, to the byte.
    void runBytesEqualTheBatchCommand_data()
    {
        QTest::addColumn<int>("transform");
        QTest::addColumn<bool>("reject");
        // bent tells whether the run's bytes must differ from the three-point run's.
        QTest::addColumn<bool>("bent"); // the planted point bends the result away from the three points'
        QTest::newRow("affine") << int(TTransformKind::Affine) << false << true;
        QTest::newRow("piecewise") << int(TTransformKind::Piecewise) << false << true;
        QTest::newRow("piecewise, the planted point rejected") << int(TTransformKind::Piecewise) << true << false;
    }
    void runBytesEqualTheBatchCommand()
    {
        QFETCH(int, transform);
        QFETCH(bool, reject);
        QFETCH(bool, bent);
        QTemporaryDir folder;
        const QString project = SheetProject(folder);
        TWindow w({project});
        w.Dlg.PointsPnl->TransformBox->setCurrentIndex(transform);
        w.Dlg.PointsPnl->RejectBox->setChecked(reject);
        // Saving first lets the batch command read the same transform and rejection settings from
        // the files.
        w.Dlg.SaveMnuClick();
        const std::string fromWindow = folder.filePath(QStringLiteral("window.bmp")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.bmp")).toStdString();
        const std::string threePoint = folder.filePath(QStringLiteral("three.bmp")).toStdString();
        w.Dlg.State.OutputFileName = fromWindow;
        QVERIFY(w.Dlg.StartMnu->isEnabled());
        w.Dlg.StartMnuClick();
        QVERIFY2(w.Dialogs.Errors.isEmpty(), qPrintable(w.Dialogs.Errors.join(QLatin1Char('\n'))));
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, project.toStdString()}, out, err), 0);
        // The batch run must write the very same bytes as the window's run.
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
        // The transform made a difference: the three points alone give other bytes.
        QCOMPARE(RunBatch({"-q", "--transform", "three", "-o", threePoint, project.toStdString()}, out, err), 0);
        // With P6 rejected, the piecewise result must equal the three-point one byte for byte; in
        // the other two cases it must differ.
        QCOMPARE(ReadWholeFile(fromWindow) != ReadWholeFile(threePoint), bent);
    }

    // Crosses by status and the residual arrows, magnified, at the zoom; none outside the painted area.
    void arrowsOnThePreview()
    {
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        w.Dlg.PointsPnl->TransformBox->setCurrentIndex(1);
        const int planted = w.Dlg.ControlSet().IndexOf(Planted);
        const TControlPoint point = w.Dlg.ControlSet().Points[static_cast<std::size_t>(planted)];
        const TRealPoint v = w.Dlg.Fitted->Fit->Points[static_cast<std::size_t>(planted)].VPx;
        // Each zoom repaints with TracedLines collecting every line drawn, so lines can be checked
        // without looking at pixels.
        for (QAction* zoom : {w.Dlg.Zoom_2, w.Dlg.Zoom0, w.Dlg.Zoom3}) {
            w.Dlg.ZoomClick(zoom);
            const double z = w.Dlg.State.Zoom;
            std::vector<TOverlayCanvas::TTracedLine> lines;
            w.Dlg.Canvas.TracedLines = &lines;
            w.Dlg.Canvas.BeginPaint(nullptr, w.Dlg.PaintBox->font(), Qt::white);
            w.Dlg.PaintControlPoints(QRect(0, 0, w.Dlg.PaintBox->width(), w.Dlg.PaintBox->height()));
            const QPoint centre(qRound(point.Picture.X * z), qRound(point.Picture.Y * z));
            // The arrow's tip is the residual magnified 100 times, added to the picture position,
            // scaled by the zoom and rounded.
            const QPoint tip(qRound((point.Picture.X + v.X * 100) * z), qRound((point.Picture.Y + v.Y * 100) * z));
            const auto drawn = [&](QPoint from, QPoint to, QColor colour) {
                return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.From == from && l.To == to && l.Colour == colour; });
            };
            QVERIFY2(drawn(centre, tip, QColor(200, 0, 200)), qPrintable(QString::number(z)));
            // The cross's horizontal arm runs 5 px either side of the centre at every zoom; green
            // is the colour expected for P6 here.
            QVERIFY(drawn(centre - QPoint(5, 0), centre + QPoint(5, 0), QColor(0, 150, 0)));
            lines.clear();
            // A clip rectangle far off the picture must draw nothing at all.
            w.Dlg.PaintControlPoints(QRect(-5000, -5000, 10, 10));
            QVERIFY(lines.empty());
            w.Dlg.Canvas.EndPaint();
            // TracedLines is reset before the vector goes out of scope, so later paints do not
            // write to it.
            w.Dlg.Canvas.TracedLines = nullptr;
        }
    }

    // Ctrl + wheel steps through the zooms with the picture point under the pointer staying there.
    void ctrlWheelKeepsThePointStill()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        // A window smaller than the preview makes both scroll bars live.
        w.Dlg.resize(500, 400);
        QCoreApplication::processEvents();
        // Far enough right and down that the larger zoom's place lies beyond the present scroll range.
        w.Horizontal()->setValue(500);
        w.Dlg.ScrollBox1->verticalScrollBar()->setValue(300);
        const QPoint previewPoint(600, 450);
        // The picture point under a viewport position is the scroll offset plus that position,
        // divided by the zoom.
        const auto pictureUnder = [&](QPoint viewPoint) {
            return QPointF((w.Horizontal()->value() + viewPoint.x()) / w.Dlg.State.Zoom,
                           (w.Dlg.ScrollBox1->verticalScrollBar()->value() + viewPoint.y()) / w.Dlg.State.Zoom);
        };
        const QPoint viewPoint = w.Dlg.PaintBox->mapTo(w.Dlg.ScrollBox1->viewport(), previewPoint);
        const QPointF before = pictureUnder(viewPoint);
        QCOMPARE(before, QPointF(600, 450));
        const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers, QPoint at) {
            // A delta of 120 is one wheel notch, given as the vertical angle delta.
            QWheelEvent event(at, w.Dlg.PaintBox->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w.Dlg.PaintBox, &event);
        };
        // One notch up with Ctrl doubles the zoom from 1 to 2, and the picture point under the
        // pointer stays at (600, 450).
        wheel(120, Qt::ControlModifier, previewPoint);
        QCOMPARE(w.Dlg.State.Zoom, 2.0);
        QVERIFY(w.Dlg.Zoom_1->isChecked());
        QCOMPARE(pictureUnder(viewPoint), before);
        // The pointer is mapped again into PaintBox coordinates, since the box moved when the view
        // scrolled.
        wheel(-120, Qt::ControlModifier, w.Dlg.PaintBox->mapFrom(w.Dlg.ScrollBox1->viewport(), viewPoint));
        QCOMPARE(w.Dlg.State.Zoom, 1.0);
        QCOMPARE(pictureUnder(viewPoint), before);
        // Two notches at once are two steps; the scroll range may then hold the point back.
        wheel(-240, Qt::ControlModifier, w.Dlg.PaintBox->mapFrom(w.Dlg.ScrollBox1->viewport(), viewPoint));
        QCOMPARE(w.Dlg.State.Zoom, 0.25);
        wheel(120, Qt::NoModifier, w.Dlg.PaintBox->mapFrom(w.Dlg.ScrollBox1->viewport(), viewPoint));
        QCOMPARE(w.Dlg.State.Zoom, 0.25); // without Ctrl the wheel scrolls
        // The menu's steps, around the view's centre, stop at the ends.
        for (int k = 0; k < 8; ++k)
            w.Dlg.ZoomInMnu->trigger();
        QVERIFY(w.Dlg.Zoom_2->isChecked());
        QCOMPARE(w.Dlg.ZoomInMnu->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus));
        QCOMPARE(w.Dlg.ZoomOutMnu->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
        w.Dlg.ZoomOutMnu->trigger();
        QCOMPARE(w.Dlg.State.Zoom, 2.0);
    }
};

// QTEST_MAIN builds the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(PointsTableTest)
#include "PointsTableTest.moc"

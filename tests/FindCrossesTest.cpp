// "Najít kříže" in the window on a small synthetic sheet: the crosses found
// in the background fill the table, a planted wrong point comes out on top
// and rejected, a piecewise run gives the batch command's bytes, the points
// are saved and read back, a stop and the failures change nothing.
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <sstream>

#include "CrossSheet.h"
#include "ScriptedWindow.h"
#include "app/BatchCommand.h"
#include "base/AtomicFile.h"
#include "control/ControlSidecar.h"
#include "crosses/CrossMerge.h"
#include "project/ProjectFile.h"
#include "ui/PointsPnl.h"

using namespace mapotvar;
using mapotvar::testing::TCanvas;
using mapotvar::testing::TCrossSheet;

namespace {

// Typed by the user, its picture position 14 px off on the picture: far beyond the crosses' fraction of a pixel.
const std::string Planted = "P1";

struct TSheet {
    bool Crosses = true; // false: a blank sheet
    bool Clicked = true; // false: A, B and C all 0, as "Nový" leaves them
};

// The sheet as a 1-bit PNG, a project whose A, B and C are three nodes
// clicked a few pixels off, and the planted point in the file beside it.
QString SheetProject(const QTemporaryDir& folder, const TSheet& sheet = {})
{
    TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
    if (sheet.Crosses)
        TCrossSheet::Draw(canvas);
    QImage picture(int(TCrossSheet::Width), int(TCrossSheet::Height), QImage::Format_Mono);
    picture.setColor(0, qRgb(255, 255, 255));
    picture.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(picture.scanLine(y), canvas.Bits.data() + std::size_t(y) * canvas.Stride, std::size_t((picture.width() + 7) / 8));
    picture.save(folder.filePath(QStringLiteral("sheet.png")));

    TProjectState state;
    NewProject(state);
    state.ProjectFileName = folder.filePath(QStringLiteral("sheet.mvp")).toStdString();
    state.PictureFileName = folder.filePath(QStringLiteral("sheet.png")).toStdString();
    state.OutputFileName = folder.filePath(QStringLiteral("out.bmp")).toStdString();
    if (sheet.Clicked) {
        const TMapotvar start = TCrossSheet::RoughStart();
        state.JtskA = {740100, 1045100}, state.JtskB = {740700, 1045100}, state.JtskC = {740100, 1045500};
        state.ImgA = start.Map(state.JtskA), state.ImgB = start.Map(state.JtskB), state.ImgC = start.Map(state.JtskC);
    }
    state.XOd = TCrossSheet::XOd, state.XDo = TCrossSheet::XDo, state.YOd = TCrossSheet::YOd, state.YDo = TCrossSheet::YDo;
    state.PixelsPerMetre = 1;
    WriteProjectFile(state);

    TControlPoint point;
    point.Name = Planted;
    point.Kind = TPointKind::Typed;
    point.Grid = {740250, 1045250}; // between nodes, so no cross takes it over
    point.Picture = TCrossSheet::TruePicture(point.Grid);
    point.Picture.X += 14, point.Picture.Y -= 10;
    TControlPointSet set;
    set.Points.push_back(point);
    WriteSidecarFile(SidecarFileName(state.ProjectFileName), TControlSettings{}, set);
    return QString::fromStdString(state.ProjectFileName);
}

int CountKind(const TControlPointSet& set, TPointKind kind, bool enabled)
{
    return int(std::count_if(set.Points.begin(), set.Points.end(), [&](const TControlPoint& p) { return p.Kind == kind && p.Enabled == enabled; }));
}

QString TopRow(TWindow& w) { return w.Dlg.PointsPnl->Table->item(0, TPointsPnl::Name)->text(); }

QTableWidgetItem* Cell(TWindow& w, const std::string& name, int column)
{
    return w.Dlg.PointsPnl->Table->item(w.Dlg.PointsPnl->RowOf(w.Dlg.ControlSet().IndexOf(name)), column);
}

} // namespace

class FindCrossesTest : public QObject {
    Q_OBJECT

private slots:
    // The offered step (100 m: 5 nodes across the 500 m side) taken as it is.
    void foundCrossesFillTheTableAndThePlantedPointIsRejected()
    {
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 4);
        QVERIFY(w.Dlg.SesouhlaseniMnu->actions().contains(w.Dlg.KrizeMnu));
        w.Dlg.PointsPnl->FindBtn->click();
        QVERIFY2(w.Dialogs.Errors.isEmpty(), qPrintable(w.Dialogs.Errors.join(QLatin1Char('\n'))));

        const TControlPointSet set = w.Dlg.ControlSet();
        QCOMPARE(CountKind(set, TPointKind::Found, true), 35); // 7 × 5 nodes
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), int(set.Points.size()));
        for (const TControlPoint& point : set.Points)
            if (point.Kind == TPointKind::Found)
                QVERIFY(std::fmod(point.Grid.X, 100) == 0 && std::fmod(point.Grid.Y, 100) == 0);
        // A, B and C were clicked on nodes: the crosses found there take over.
        for (int abc = 0; abc < 3; ++abc)
            QVERIFY(!set.Points[std::size_t(abc)].Enabled && set.Points[std::size_t(abc)].Reason == ReplacedByCrossReason);
        QVERIFY(w.Dlg.State.Modified);
        QVERIFY(w.Dlg.PointsPnl->FindBtn->isEnabled());
        QCOMPARE(w.Dlg.PointsPnl->FindBtn->text(), QStringLiteral("Najít kříže"));
        QVERIFY(w.Dlg.StartMnu->isVisible());

        w.Dlg.PointsPnl->TransformBox->setCurrentIndex(int(TTransformKind::Affine));
        w.Dlg.PointsPnl->Table->horizontalHeader()->setSortIndicator(TPointsPnl::AbsPx, Qt::AscendingOrder);
        QCOMPARE(TopRow(w), QString::fromStdString(Planted));
        QVERIFY(w.Dlg.Fitted->Fit->Sheet.MaxAbsPx > 10);
        w.Dlg.PointsPnl->RejectBox->setChecked(true);
        QCOMPARE(Cell(w, Planted, TPointsPnl::Status)->text(), QStringLiteral("odlehlý"));
        QCOMPARE(w.Dlg.Fitted->Rejected.size(), std::size_t(1));
        QCOMPARE(TopRow(w), QString::fromStdString(Planted));
        // What is left fits the paper's gentle warp, a few pixels at most.
        QVERIFY(*w.Dlg.Fitted->Fit->Sheet.MxyPx < 3);

        // A second find replaces the first: no node twice.
        w.Dlg.PointsPnl->FindBtn->click();
        QCOMPARE(CountKind(w.Dlg.ControlSet(), TPointKind::Found, true), 35);
        QCOMPARE(int(w.Dlg.ControlSet().Points.size()), int(set.Points.size()));
    }

    // Found crosses saved beside the project and run by the batch command
    // without --crosses, and the batch command finding them itself: the
    // window's bytes both times.
    void piecewiseRunEqualsTheBatchCommandAndThePointsReadBack()
    {
        QTemporaryDir folder;
        const QString project = SheetProject(folder);
        const QString before = folder.filePath(QStringLiteral("before.mvp"));
        QVERIFY(QFile::copy(project, before));
        QVERIFY(QFile::copy(QString::fromStdString(SidecarFileName(project.toStdString())),
                            QString::fromStdString(SidecarFileName(before.toStdString()))));
        const std::string fromWindow = folder.filePath(QStringLiteral("window.bmp")).toStdString();
        const std::string saved = folder.filePath(QStringLiteral("saved.bmp")).toStdString();
        const std::string found = folder.filePath(QStringLiteral("found.bmp")).toStdString();
        const std::string three = folder.filePath(QStringLiteral("three.bmp")).toStdString();
        TControlPointSet set;
        {
            TWindow w({project});
            w.Dlg.PointsPnl->TransformBox->setCurrentIndex(int(TTransformKind::Piecewise));
            w.Dlg.PointsPnl->FindBtn->click();
            w.Dlg.SaveMnuClick();
            QVERIFY(!w.Dlg.State.Modified);
            set = w.Dlg.ControlSet();
            w.Dlg.State.OutputFileName = fromWindow;
            w.Dlg.StartMnuClick();
            QVERIFY2(w.Dialogs.Errors.isEmpty(), qPrintable(w.Dialogs.Errors.join(QLatin1Char('\n'))));
        }
        TWindow again({project});
        QCOMPARE(again.Dlg.Control.Settings.Transform, TTransformKind::Piecewise);
        const TControlPointSet read = again.Dlg.ControlSet();
        QCOMPARE(read.Points.size(), set.Points.size());
        for (std::size_t k = 0; k < set.Points.size(); ++k) {
            QCOMPARE(read.Points[k].Name, set.Points[k].Name);
            QCOMPARE(read.Points[k].Kind, set.Points[k].Kind);
            QCOMPARE(read.Points[k].Picture, set.Points[k].Picture);
            QCOMPARE(read.Points[k].Grid, set.Points[k].Grid);
            QCOMPARE(read.Points[k].Enabled, set.Points[k].Enabled);
        }
        QVERIFY(!again.Dlg.State.Modified);

        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", saved, project.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(saved));
        QCOMPARE(RunBatch({"-q", "--crosses", "100", "--transform", "piecewise", "-o", found, before.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(found));
        // The crosses made a difference: the three points alone give other bytes.
        QCOMPARE(RunBatch({"-q", "--transform", "three", "-o", three, project.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) != ReadWholeFile(three));
    }

    // Stopped while it works, with the progress shown: the points stay as they were.
    void aStopLeavesTheSetUnchanged_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("the same button") << 0;
        QTest::newRow("Stop") << 1;
        QTest::newRow("Escape") << 2;
    }
    void aStopLeavesTheSetUnchanged()
    {
        QFETCH(int, how);
        QTemporaryDir folder;
        TWindow w({SheetProject(folder)});
        QString button, strip, title;
        bool stopShown = false;
        QTimer::singleShot(0, &w.Dlg, [&] {
            button = w.Dlg.PointsPnl->FindBtn->text();
            strip = w.Dlg.Progress->format();
            title = w.Dlg.windowTitle();
            stopShown = w.Dlg.StopMnu->isVisible();
            if (how == 0)
                w.Dlg.PointsPnl->FindBtn->click();
            else if (how == 1)
                w.Dlg.StopMnu->trigger();
            else
                w.Dlg.EscapeKeyPress();
        });
        w.Dlg.PointsPnl->FindBtn->click();
        QCOMPARE(button, QStringLiteral("Zastavit"));
        QVERIFY2(strip.startsWith(QStringLiteral("kříže ")) && strip.endsWith(QStringLiteral(" %")), qPrintable(strip));
        QVERIFY2(title.contains(QStringLiteral("Mapotvar ")) && title.endsWith(QStringLiteral("% kříže")), qPrintable(title));
        QVERIFY(stopShown);
        QVERIFY(w.Dialogs.Errors.isEmpty());
        QCOMPARE(w.Dlg.ControlSet().Points.size(), std::size_t(4));
        QCOMPARE(w.Dlg.PointsPnl->Table->rowCount(), 4);
        QVERIFY(!w.Dlg.State.Modified);
        QCOMPARE(w.Dlg.PointsPnl->FindBtn->text(), QStringLiteral("Najít kříže"));
        QVERIFY(!w.Dlg.StopMnu->isVisible());
    }

    void failuresChangeNothing_data()
    {
        QTest::addColumn<bool>("crosses");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("error"); // the start of the box's text
        QTest::newRow("no node in the crop") << true << true << "100000" << "Krok sítě 100000.000 m nedává v ořezu žádný uzel sítě";
        QTest::newRow("thousands of times too many nodes") << true << true << "0.1" << "Krok sítě 0.100 m dává v ořezu 35000000 uzlů";
        QTest::newRow("a step not positive") << true << true << "-5" << "Krok sítě křížů musí být kladné číslo metrů";
        QTest::newRow("no crosses on the sheet") << false << true << "100" << "Použitelných křížů nalezeno 0";
        QTest::newRow("nothing clicked and no frame") << true << false << "100" << "body A, B, C nedávají transformaci a na obrázku se nenašel rám listu";
    }
    void failuresChangeNothing()
    {
        QFETCH(bool, crosses);
        QFETCH(bool, clicked);
        QFETCH(QString, step);
        QFETCH(QString, error);
        QTemporaryDir folder;
        TWindow w({SheetProject(folder, {crosses, clicked})});
        w.Dialogs.Inputs.push_back(step);
        w.Dlg.KrizeMnu->trigger();
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY2(w.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: ") + error), qPrintable(w.Dialogs.Errors[0]));
        QCOMPARE(w.Dlg.ControlSet().Points.size(), std::size_t(4));
        QVERIFY(!w.Dlg.State.Modified);
    }
};

QTEST_MAIN(FindCrossesTest)
#include "FindCrossesTest.moc"

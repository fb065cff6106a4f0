// The editor: picking and the readout, the strip's texts, the parameter
// menu and the files chosen from it, on Qt's offscreen platform.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QtTest>
#include <map>

#include "EditorWindow.h"
#include "ui/PaintBox.h"
#include "ui/PlausibilityPnl.h"
#include "ui/StripLabel.h"

using namespace mapotvar;

// The QtTest fixture for the editor: each slot builds its own TEditor, sets fields of its project
// state directly, calls the dialog's handlers as a menu or mouse would, then compares state,
// widgets and the error texts collected in e.Dialogs. Each slot ending in _data fills a table that
// QtTest runs, row by row, through the slot of the same name without the suffix.
class EditorTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls it once before the first test; nothing is shared between tests, as each makes
    // its own TEditor.
    void initTestCase() {}

    // Collinear control points or an empty crop (XDo equal to XOd, both 100) disable the start
    // command. A density of zero or below only drops the grid and must not raise an error box.
    void startIsEnabledByAValidSetUp_data()
    {
        QTest::addColumn<bool>("validTransform");
        QTest::addColumn<double>("xDo");
        QTest::addColumn<int>("perMetre");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("valid") << true << 120.0 << 100 << true;
        QTest::newRow("control points on one line") << false << 120.0 << 100 << false;
        QTest::newRow("empty crop rectangle") << true << 100.0 << 100 << false;
        QTest::newRow("density 0: no grid, no failure") << true << 120.0 << 0 << true;
        QTest::newRow("negative density: no grid") << true << 120.0 << -100 << true;
    }
    void startIsEnabledByAValidSetUp()
    {
        QFETCH(bool, validTransform);
        QFETCH(double, xDo);
        QFETCH(int, perMetre);
        QFETCH(bool, enabled);
        TEditor e;
        if (!validTransform)
            e.State().JtskC = {400, 0}; // the grid points decide: on one line with A and B
        e.State().XOd = 100, e.State().XDo = xDo, e.State().YOd = 100, e.State().YDo = 120;
        e.State().PixelsPerMetre = perMetre;
        // The second paint checks that a repaint of the same state adds no error either.
        e.Paint();
        e.Paint(); // no error at a repaint either
        QCOMPARE(e.Dlg.StartMnu->isEnabled(), enabled);
        QVERIFY(e.Dialogs.Errors.isEmpty());
        // Six red lines of width 3 are expected in every row. Where start is disabled or the
        // density is not positive, every red line must be one of those six, so no grid line was
        // drawn.
        QCOMPARE(e.LinesOf(Red, 3).size(), std::size_t(6)); // the crosses, drawn whatever the rest
        if (!enabled || perMetre <= 0)
            QCOMPARE(e.LinesOf(Red, 3).size(), e.LinesOf(Red).size());
    }


    // Zoom_2 maps a press at (10, 6) to (2, 2): 10/4 = 2.5 and 6/4 = 1.5 both round half to even,
    // to 2. Zoom1 maps (10, 7) to (20, 14), twice the press.
    void pickingRoundsHalvesToEven_data()
    {
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPointF>("picturePoint");
        QTest::newRow("zoom 4: 2.5 and 1.5 go to 2") << "Zoom_2" << QPoint(10, 6) << QPointF(2, 2);
        QTest::newRow("zoom 0.5") << "Zoom1" << QPoint(10, 7) << QPointF(20, 14);
    }
    void pickingRoundsHalvesToEven()
    {
        QFETCH(QString, zoom);
        QFETCH(QPoint, press);
        QFETCH(QPointF, picturePoint);
        TEditor e;
        e.Dlg.ZoomClick(zoom == QLatin1String("Zoom_2") ? e.Dlg.Zoom_2 : e.Dlg.Zoom1);
        e.State().Modified = false;
        e.Dlg.ImageMouseDown(Qt::LeftButton, press); // nothing armed: nothing happens
        QVERIFY(!e.State().Modified);
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::ArrowCursor);
        // Arming the pick of B changes no state; only the next press sets ImgB and Modified.
        e.Dlg.BMnuClick();
        QVERIFY(!e.State().Modified);
        // An armed pick shows: a cross over the preview, and what the click will do.
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::CrossCursor);
        QVERIFY(e.Dlg.PickPnl->isVisible());
        QCOMPARE(e.Dlg.PickPnl->FullText, QStringLiteral("Kliknutím do obrázku umístíte bod B"));
        // Even a right-button press places B. The pick then disarms itself: PickMode back to 0,
        // the arrow cursor, the hint hidden and the progress bar shown again.
        e.Dlg.ImageMouseDown(Qt::RightButton, press);
        QCOMPARE(QPointF(e.State().ImgB.X, e.State().ImgB.Y), picturePoint);
        QVERIFY(e.State().Modified);
        QCOMPARE(e.State().PickMode, std::uint8_t(0));
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!e.Dlg.PickPnl->isVisible());
        QVERIFY(e.Dlg.Progress->isVisible());
        // Arming the crop widening swaps the hint in for the progress bar. Panel1's minimum width
        // must stay within 516 - 185 = 331 px, so the hint never widens the window.
        e.Dlg.Rozitmy1Click();
        QVERIFY(e.Dlg.PickPnl->FullText.contains(QStringLiteral("rozšíříte ořezovou plochu")));
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::CrossCursor);
        QVERIFY(!e.Dlg.Progress->isVisible()); // the hint in its place, the window no wider
        QVERIFY(e.Dlg.Panel1->minimumSizeHint().width() <= 516 - 185);
    }

    void everyStripTextIsWholeSomewhere()
    {
        TEditor e;
        // With JtskB at (200, 3), the plausibility label gets its long text.
        e.State().JtskB = {200, 3}; // a skew beyond the limits: the longer, red line
        e.Dlg.UpdateView();
        e.Dlg.AMnuClick();
        // A pointer this far out gives the readout label a long text as well.
        e.Dlg.PaintBoxMouseMove(QPoint(123456, 654321));
        // The window keeps 516 px by 380 px plus the menu bar's height, so long labels must be cut
        // rather than make the window grow.
        QCOMPARE(e.Dlg.size(), QSize(516, 380 + e.Dlg.menuBar()->sizeHint().height()));
        QCoreApplication::processEvents(); // the strip laid out at the window's size
        int cut = 0;
        // Each strip label keeps its whole text in FullText and at the start of its tooltip. When
        // the shown text differs from FullText, it must end in an ellipsis (U+2026), fit the
        // label's contents rect, and be a prefix of FullText.
        for (TStripLabel* label : {e.Dlg.PickPnl, static_cast<TStripLabel*>(e.Dlg.PlausibilityPnl), e.Dlg.InfoPnl}) {
            QVERIFY(!label->FullText.isEmpty());
            QVERIFY2(label->toolTip().startsWith(label->FullText), qPrintable(label->toolTip()));
            if (label->text() != label->FullText) {
                // Cut visibly, and only as far as the place requires.
                ++cut;
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
                QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
                QVERIFY(label->FullText.startsWith(label->text().chopped(1)));
            }
        }
        QVERIFY(cut > 0); // the hint at least does not fit at this size
        // Wide enough, the texts are shown whole.
        e.Dlg.resize(1600, e.Dlg.height());
        QCoreApplication::processEvents();
        QCOMPARE(e.Dlg.PickPnl->text(), e.Dlg.PickPnl->FullText);
        QCOMPARE(e.Dlg.PlausibilityPnl->text(), e.Dlg.PlausibilityPnl->FullText);
    }

    void escapeDisarmsAPick()
    {
        // Both picks, of point A and of the crop widening, must be disarmed by the Escape key. The
        // window is made active first, before the key is sent.
        TEditor e;
        QVERIFY(QTest::qWaitForWindowActive(&e.Dlg));
        e.State().Modified = false;
        // A copy of the state, so that the later press can be shown to have moved neither A nor
        // the crop's X bounds.
        const TProjectState before = e.State();
        for (void (TMapotvarDlg::*arm)() : {&TMapotvarDlg::AMnuClick, &TMapotvarDlg::Rozitmy1Click}) {
            (e.Dlg.*arm)();
            QVERIFY(e.Dlg.PickPnl->isVisible());
            QTest::keyClick(&e.Dlg, Qt::Key_Escape);
            QCOMPARE(e.State().PickMode, std::uint8_t(0));
            QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::ArrowCursor);
            QVERIFY(!e.Dlg.PickPnl->isVisible());
            QVERIFY(e.Dlg.Progress->isVisible());
            // A click now places nothing.
            e.Dlg.ImageMouseDown(Qt::LeftButton, QPoint(50, 60));
            QVERIFY(!e.State().Modified);
            QVERIFY(e.State().ImgA == before.ImgA && e.State().XOd == before.XOd && e.State().XDo == before.XDo);
        }
    }

    // The tests show the grid step as 500 / PixelsPerMetre metres, so 5 m at density 100. A
    // widening takes the cell that starts at the grid line nearest the pointer. So (12.4, 27.6)
    // takes X 10 to 15 and Y 30 to 35, and that cell alone becomes the crop, since every bound
    // starts at 0.
    void wideningTakesTheCellAtTheNearestGridLine()
    {
        TEditor e;
        e.State().XOd = e.State().XDo = e.State().YOd = e.State().YDo = 0;
        e.State().PixelsPerMetre = 100;
        const auto widen = [&](TRealPoint pointer) {
            e.State().MouseJtsk = pointer;
            e.Dlg.Rozitmy1Click();
            e.Dlg.ImageMouseDown(Qt::LeftButton, {1, 1});
            return std::vector<double>{e.State().XOd, e.State().XDo, e.State().YOd, e.State().YDo};
        };
        QCOMPARE(widen({12.4, 27.6}), (std::vector<double>{10, 15, 30, 35}));
        // At (31, 2) the new cell is X 30 to 35 and Y 0 to 5. Joined with the crop, it gives X 10
        // to 35 and Y 0 to 35.
        QCOMPARE(widen({31, 2}), (std::vector<double>{10, 35, 0, 35}));
        QCOMPARE(widen({11, 12}), (std::vector<double>{10, 35, 10, 35})); // a lower bound of 0 counts as unset
        e.State().PixelsPerMetre = 300; // step 5/3 m: the bounds are cut to whole metres
        e.State().XOd = e.State().XDo = e.State().YOd = e.State().YDo = 0;
        // With a step of 5/3 m, the pointer (10, 3) gives X 10 to 11.67, cut to 10 to 11. It gives
        // Y 3.33 to 5, cut to 3 to 5.
        QCOMPARE(widen({10, 3}), (std::vector<double>{10, 11, 3, 5}));
        e.State().PixelsPerMetre = 0; // no step: nothing changes, nothing fails
        QCOMPARE(widen({10, 3}), (std::vector<double>{10, 11, 3, 5}));
        QVERIFY(e.Dialogs.Errors.isEmpty());
    }

    void readoutShowsTheGridPointUnderThePointer()
    {
        TEditor e;
        // A, B and C map image to grid one to one. The Zoom_1 press at (25, -6) reads as (12.5,
        // -3), so the press is halved; the readout shows two decimals.
        e.State().ImgA = {0, 0}, e.State().ImgB = {1, 0}, e.State().ImgC = {0, 1};
        e.State().JtskA = {0, 0}, e.State().JtskB = {1, 0}, e.State().JtskC = {0, 1};
        e.Dlg.ZoomClick(e.Dlg.Zoom_1);
        e.Dlg.PaintBoxMouseMove({25, -6});
        QCOMPARE(e.Dlg.InfoPnl->text(), QStringLiteral("[12.50,-3.00]"));
        QCOMPARE(e.State().MouseJtsk, (TRealPoint{12.5, -3}));
        e.State().ImgC = {2, 0}; // on one line: no readout, the last position kept
        e.Dlg.PaintBoxMouseMove({40, 40});
        QCOMPARE(e.Dlg.InfoPnl->text(), QString());
        QCOMPARE(e.State().MouseJtsk, (TRealPoint{12.5, -3}));
    }

    // Each row names a command, the answers queued for its input dialogs, and the state expected
    // after it. The row also gives whether Modified is set, how many error boxes appear, and how
    // the error starts.
    void parameterCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("answers"); // "<cancel>" answers with the default text
        QTest::addColumn<QString>("expected");    // the state after, as Describe writes it
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("why"); // what the error box says of the text
        // A cancelled edit re-reads the default text, which holds three decimals: 12.3456 comes
        // back as 12.346, and the state is marked modified.
        QTest::newRow("A: cancelled, the default re-read") << "AX" << QStringList{"<cancel>"} << "A 12.346 7 ''" << true << 0 << QString();
        QTest::newRow("A: 100.5,200") << "AX" << QStringList{"100.5,200"} << "A 100.5 200 ''" << true << 0 << QString();
        QTest::newRow("A: 100.5, 200") << "AX" << QStringList{"100.5, 200"} << "A 100.5 200 ''" << true << 0 << QString();
        QTest::newRow("A: no comma, all is Y") << "AX" << QStringList{"100.5"} << "A 0 100.5 ''" << true << 0 << QString();
        // The text is split at its first comma, and "2,3" is refused as a number. The error points
        // to the decimal point, and A keeps its old value.
        QTest::newRow("A: 1,2,3 refused whole") << "AX" << QStringList{"1,2,3"} << "A 12.3456 7 'P1'" << false << 1 << QStringLiteral("\"2,3\" není číslo: desetinná místa se oddělují tečkou (2.3)");
        QTest::newRow("A: 12,5x refused whole") << "AX" << QStringList{"12,5x"} << "A 12.3456 7 'P1'" << false << 1 << QStringLiteral("\"5x\" není číslo;");
        // The name matches case-sensitively: "p1" finds the point at (3, 4), the first of the two
        // named p1, rather than "P1".
        QTest::newRow("name p1 takes the second point") << "AJm" << QStringList{"p1"} << "A 3 4 'p1'" << true << 0 << QString();
        QTest::newRow("name with a trailing blank: nothing") << "AJm" << QStringList{"P1 "} << "A 12.3456 7 'P1'" << false << 0 << QString();
        // Cancelling re-applies the current name "P1" and so takes that point's coordinates, (1,
        // 2).
        QTest::newRow("name cancelled: applied again") << "AJm" << QStringList{"<cancel>"} << "A 1 2 'P1'" << true << 0 << QString();
        QTest::newRow("X od cancelled: three decimals") << "XOd" << QStringList{"<cancel>"} << "X 1.235" << true << 0 << QString();
        QTest::newRow("X od 740500,5: use a point") << "XOd" << QStringList{"740500,5"} << "X 1.23456" << false << 1
                                                     << QStringLiteral("\"740500,5\" není číslo: desetinná místa se oddělují tečkou (740500.5);");
        // "$64" is read as hexadecimal: 0x64 is 100.
        QTest::newRow("density $64") << "Pixely" << QStringList{"$64"} << "D 100" << true << 0 << QString();
        QTest::newRow("density 12.5 refused") << "Pixely" << QStringList{"12.5"} << "D 40" << false << 1 << QStringLiteral("\"12.5\" není celé číslo;");
        QTest::newRow("density cancelled") << "Pixely" << QStringList{"<cancel>"} << "D 40" << true << 0 << QString();
        QTest::newRow("Vymazat: zeros, not modified") << "Vymazat" << QStringList{} << "X 0" << false << 0 << QString();
        QTest::newRow("X od 1e999: out of range") << "XOd" << QStringList{"1e999"} << "X 1.23456" << false << 1
                                                   << QStringLiteral("\"1e999\" je mimo rozsah čísel;");
        QTest::newRow("A: Y -1e400 out of range") << "AX" << QStringList{"1, -1e400"} << "A 12.3456 7 'P1'" << false << 1
                                                   << QStringLiteral("\" -1e400\" je mimo rozsah čísel;");
        // The text is too large for an int, so it is refused as out of range rather than taken as
        // a non-integer.
        QTest::newRow("density 99999999999: out of range") << "Pixely" << QStringList{"99999999999"} << "D 40" << false << 1
                                                            << QStringLiteral("\"99999999999\" je mimo rozsah celých čísel");
        QTest::newRow("density 1,5e3: not an integer") << "Pixely" << QStringList{"1,5e3"} << "D 40" << false << 1
                                                        << QStringLiteral("\"1,5e3\" není celé číslo;");
    }
    void parameterCommands()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);
        QFETCH(bool, modified);
        QFETCH(int, errors);
        QFETCH(QString, why);
        TEditor e;
        e.State().JtskA = {12.3456, 7};
        e.State().NameA = "P1";
        e.State().XOd = 1.23456;
        e.State().PixelsPerMetre = 40;
        e.State().Points = {{1, 2, "P1"}, {3, 4, "p1"}, {5, 6, "p1"}};
        e.State().Modified = false;
        for (const QString& answer : answers)
            if (answer != QLatin1String("<cancel>"))
                e.Dialogs.Inputs.push_back(answer);
        // Maps each row's command name to the dialog slot, which is then called through a member
        // pointer.
        const std::map<QString, void (TMapotvarDlg::*)()> commands = {
            {"AX", &TMapotvarDlg::AXMnuClick},         {"AJm", &TMapotvarDlg::AJmMnuClick},
            {"XOd", &TMapotvarDlg::XOdMnuClick},       {"Pixely", &TMapotvarDlg::PixelyMnuClick},
            {"Vymazat", &TMapotvarDlg::Vymazat1Click},
        };
        (e.Dlg.*commands.at(command))();
        const TProjectState& s = e.State();
        // Ten significant digits show 12.3456 and 1.23456 exactly as stored, so any rounding by
        // the command shows up in the comparison.
        const auto number = [](double v) { return QString::number(v, 'g', 10); };
        QString state;
        if (expected.startsWith(QLatin1Char('A')))
            state = QStringLiteral("A %1 %2 '%3'").arg(number(s.JtskA.X), number(s.JtskA.Y), QString::fromStdString(s.NameA.Text()));
        else if (expected.startsWith(QLatin1Char('X')))
            state = QStringLiteral("X %1").arg(number(s.XOd));
        else
            state = QStringLiteral("D %1").arg(s.PixelsPerMetre);
        QCOMPARE(state, expected);
        QCOMPARE(s.Modified, modified);
        QCOMPARE(e.Dialogs.Errors.size(), errors);
        // The error must start with "Chyba: " followed by the row's reason, and end by saying the
        // value stays unchanged.
        if (errors) // the text refused, quoted, and why; the value kept
            QVERIFY2(e.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: ") + why) &&
                         e.Dialogs.Errors[0].endsWith(QStringLiteral("hodnota zůstává beze změny")),
                     qPrintable(e.Dialogs.Errors[0]));
    }

    // The captions show A at three decimals. C's image point (2.5, 3.5) appears as [2,4], halves
    // rounded to even. The density of 100 is TEditor's own, not set here.
    void menuCaptionsShowTheValues()
    {
        TEditor e;
        e.State().JtskA = {12.5, -3};
        e.State().NameB = "Kostel";
        e.State().ImgC = {2.5, 3.5};
        e.State().XOd = 740100;
        e.State().Points.clear();
        e.Dlg.SetupMnuClick();
        QCOMPARE(e.Dlg.AXMnu->text(), QStringLiteral("Bod A - [12.500, -3.000]"));
        QCOMPARE(e.Dlg.BJmMnu->text(), QStringLiteral("Bod B   Kostel"));
        // With Points cleared, the command for naming B has no point to choose from and is
        // disabled.
        QVERIFY(!e.Dlg.BJmMnu->isEnabled()); // no polygon point loaded
        QCOMPARE(e.Dlg.CMnu->text(), QStringLiteral("Bod C   [2,4]"));
        QCOMPARE(e.Dlg.XOdMnu->text(), QStringLiteral("X od [740100.000]"));
        QCOMPARE(e.Dlg.PixelyMnu->text(), QStringLiteral("Pixely na metr - 100"));
    }

    void outputAndPolygonFiles()
    {
        TEditor e;
        e.State().Modified = false;
        // With no file chosen in the first dialog, the output name is left as it was and the state
        // stays unmodified.
        e.Dialogs.Files.push_back(std::nullopt);
        e.Dlg.VystupniObrazekMnuClick();
        QVERIFY(!e.State().Modified);
        e.Dialogs.Files.push_back("/tmp/out.bmp");
        e.Dlg.VystupniObrazekMnuClick();
        QCOMPARE(e.State().OutputFileName, std::string("/tmp/out.bmp"));
        QVERIFY(e.Dialogs.FileDialogs.last().Save);
        e.Dialogs.Files.push_back((Source + QStringLiteral("/examples/sheet.pol")).toStdString());
        e.Dlg.PolygonMnuClick();
        // The example polygon file loads nine points, through a dialog whose filter names .Pol
        // files.
        QCOMPARE(e.State().PointCount(), 9);
        QCOMPARE(e.Dialogs.FileDialogs.last().Filter, QStringLiteral("Soubor s polygonem|*.Pol"));
    }

};

// QTEST_MAIN supplies main(), which creates the QApplication and runs every private slot. The
// included moc file is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(EditorTest)
#include "EditorTest.moc"

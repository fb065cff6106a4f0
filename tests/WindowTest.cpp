// The window driven through its handlers on Qt's offscreen platform: the
// start-up, the menus and keys, the zoom and the preview; every dialog is
// answered by TScriptedDialogs.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "base/AtomicFile.h"
#include "ui/CzechTranslations.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"
#include "ui/PreviewImage.h"
#include "ui/StripLabel.h"
#include "ScriptedWindow.h"

using namespace mapotvar;

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test; all captions, menu texts and error messages compared below are
    // the Czech ones, so the translations must install.
    void initTestCase() { QVERIFY(InstallCzechTranslations(*qApp)); }

    // Each row gives the command-line arguments, the expected caption suffix, whether the picture
    // and paint box are shown, and how many error boxes the scripted dialogs collected. The third
    // row shows that a nonexistent second argument raises no error.
    void startUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("pictureShown");
        QTest::addColumn<int>("errorBoxes");
        QTest::newRow("no argument") << QStringList{} << Untitled << false << 0;
        QTest::newRow("empty argument") << QStringList{QString()} << Untitled << false << 0;
        QTest::newRow("the example, a second argument ignored")
            << QStringList{Example, QStringLiteral("/nonexistent/second.mvp")} << Example << true << 0;
        QTest::newRow("unreadable project") << QStringList{QStringLiteral("/nonexistent/x.mvp")} << Untitled << false << 1;
    }
    void startUp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, caption);
        QFETCH(bool, pictureShown);
        QFETCH(int, errorBoxes);
        TWindow w(arguments);
        // The caption is a fixed prefix followed by the project name, or Untitled when nothing was
        // loaded.
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + caption);
        QCOMPARE(w.Dlg.Image->isVisible(), pictureShown);
        QCOMPARE(w.Dlg.PaintBox->isVisible(), pictureShown);
        QCOMPARE(w.Dialogs.Errors.size(), errorBoxes);
        // Only the start of the message is compared, since more text may follow the file name.
        if (errorBoxes)
            QVERIFY(w.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: Nepodařilo se načíst soubor\n/nonexistent/x.mvp")));
        QCOMPARE(w.Dlg.StartMnu->isEnabled(), pictureShown); // the example's set-up is valid
        QVERIFY(!w.Dlg.State.Modified);
        QCOMPARE(w.Dlg.State.Zoom, 1.0);
        // With the example loaded, its 1200-pixel-wide picture previews at 1:1 as 1200×900 with
        // nine points. Without a project, PixelsPerMetre keeps the 100 that a new project sets
        // (see the F4 test).
        if (pictureShown) {
            QCOMPARE(w.Dlg.State.PicWidth, 1200);
            QCOMPARE(w.PreviewSize(), QSize(1200, 900));
            QCOMPARE(w.Dlg.State.PointCount(), 9);
        } else {
            QCOMPARE(w.Dlg.State.PixelsPerMetre, 100);
        }
    }

    // One text comparison per menu. Separators are written as "-" in the project menu, and the
    // checked zoom item gets " *", so the view menu comparison also proves that Normal is the only
    // checked zoom at start.
    void menuTreeAndInitialStates()
    {
        TWindow w;
        QStringList bar;
        for (QAction* item : w.Dlg.menuBar()->actions())
            bar << item->text();
        QCOMPARE(bar, (QStringList{"Projekt", "Pohled", "Paramerty", "Start", "Stop", "O Aplikaci"}));
        QStringList project;
        for (QAction* item : w.Dlg.ProjektMnu->actions())
            project << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(project, (QStringList{"Nový\tF4", "Nahrát\tF3", "Uložit\tF2", "Uložit jako ...", "-", "Konec\tF10"}));
        QStringList zooms;
        for (QAction* item : w.Dlg.PohledMnu->actions())
            zooms << item->text() + (item->isChecked() ? QStringLiteral(" *") : QString());
        // The empty entry is the separator between the fixed zoom levels and the stepping items.
        QCOMPARE(zooms, (QStringList{"Zvětšený 4 x", "Zvětšený 2 x", "Normální *", "Zmenšený 2 x", "Zmenšený 4 x",
                                     "Zmenšený 8 x", "Zmenšený 16 x", "", "Zvětšit", "Zmenšit"}));
        QCOMPARE(w.Dlg.OzrezMnu->title(), QStringLiteral("Ořezová plohca"));
        QCOMPARE(w.Dlg.JtskMnu->title(), QStringLiteral("Jtsk souřadniíce bodů"));
        QVERIFY(!w.Dlg.StartMnu->isEnabled());
        QVERIFY(!w.Dlg.StopMnu->isVisible());
        QVERIFY(w.Dlg.AboutMnu->isEnabled());
        QCOMPARE(w.Dlg.Panel1->height(), 18);
        QCOMPARE(w.Dlg.InfoPnl->width(), 185);
        QCOMPARE(w.Dlg.Progress->maximum(), 100);
        // Entries are joined by '|' as description and pattern pairs, so nine entries give 9 × 2 −
        // 1 = 17 bars.
        QCOMPARE(w.Dlg.LoadDlg.Filter.count(QLatin1Char('|')), 17); // nine entries: the seven, TIFF, PNG
        QVERIFY(!w.Dlg.OpenDlg.Save);
        QVERIFY(w.Dlg.SaveDlg.Save);
        QCOMPARE(w.Dlg.OpenDlg.DefaultExt, QStringLiteral("*.mvp"));
    }

    // The sentinel value 7 shows whether F4 ran, because a new project resets PixelsPerMetre to
    // 100. The key must do nothing when either the Projekt menu or the item itself is disabled.
    void functionKeysActOnlyWhileTheirMenuIsEnabled()
    {
        TWindow w;
        // Key clicks reach the window's shortcuts only once it is active.
        QVERIFY(QTest::qWaitForWindowActive(&w.Dlg));
        w.Dlg.State.PixelsPerMetre = 7;
        w.Dlg.ProjektMnu->menuAction()->setEnabled(false); // as during a run
        QVERIFY(!w.Dlg.ShortcutActs(w.Dlg.NewMnu));
        QTest::keyClick(&w.Dlg, Qt::Key_F4);
        QCOMPARE(w.Dlg.State.PixelsPerMetre, 7);
        w.Dlg.ProjektMnu->menuAction()->setEnabled(true);
        QTest::keyClick(&w.Dlg, Qt::Key_F4); // "Nový"
        QCOMPARE(w.Dlg.State.PixelsPerMetre, 100);
        w.Dlg.State.PixelsPerMetre = 7;
        w.Dlg.NewMnu->setEnabled(false);
        QTest::keyClick(&w.Dlg, Qt::Key_F4);
        QCOMPARE(w.Dlg.State.PixelsPerMetre, 7);
    }

    // Zoom4 divides by 16, Zoom1 halves and Zoom_2 multiplies by 4. The row names show halves
    // rounding to the even neighbour: 1000/16 = 62.5 gives 62, 1016/16 = 63.5 gives 64, and 999/2
    // = 499.5 gives 500. Zoom_2 turns 999×5 into 3996×20.
    void zoomSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<QSize>("preview");
        QTest::newRow("62.5 -> 62, 46.875 -> 47") << 1000 << 750 << "Zoom4" << QSize(62, 47);
        QTest::newRow("63.5 -> 64") << 1016 << 750 << "Zoom4" << QSize(64, 47);
        QTest::newRow("499.5 -> 500") << 999 << 999 << "Zoom1" << QSize(500, 500);
        QTest::newRow("four times") << 999 << 5 << "Zoom_2" << QSize(3996, 20);
    }
    void zoomSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, zoom);
        QFETCH(QSize, preview);
        QTemporaryDir folder;
        TWindow w;
        // The chosen picture marks the project modified. The zoom click then must size the preview
        // image and the paint box identically.
        w.ChoosePicture(PictureFile(folder, width, height));
        QVERIFY(w.Dialogs.Errors.isEmpty());
        QCOMPARE(w.Dlg.State.PicWidth, width);
        QVERIFY(w.Dlg.State.Modified);
        w.Dlg.ZoomClick(ZoomItem(w.Dlg, zoom));
        QCOMPARE(w.PreviewSize(), preview);
        QCOMPARE(w.Dlg.PaintBox->size(), preview);
    }

    // The scroll value is rescaled by new zoom over old zoom, rounding halves to even: 101 × 0.5 =
    // 50.5 gives 50, 103 × 0.5 = 51.5 gives 52, and 100 / 2 × 0.0625 = 3.125 gives 3. A position
    // of −1 stands for the maximum before the switch.
    void zoomKeepsTheCornerWithinTheOldRange_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("position"); // horizontal, before
        QTest::addColumn<int>("expected");
        QTest::newRow("101 / 1 x 0.5 = 50.5 -> 50") << "Zoom0" << "Zoom1" << 101 << 50;
        QTest::newRow("103 / 1 x 0.5 = 51.5 -> 52") << "Zoom0" << "Zoom1" << 103 << 52;
        QTest::newRow("100 / 2 x 0.0625 = 3.125 -> 3") << "Zoom_1" << "Zoom4" << 100 << 3;
        QTest::newRow("the same item: unchanged") << "Zoom0" << "Zoom0" << 77 << 77;
        // Going from 1:1 to four times from the right end would leave the old range; the row
        // expects the value held at the old maximum.
        QTest::newRow("fully right, four times: the old range's end") << "Zoom0" << "Zoom_2" << -1 << -1;
    }
    void zoomKeepsTheCornerWithinTheOldRange()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, position);
        QFETCH(int, expected);
        QTemporaryDir folder;
        TWindow w;
        w.ChoosePicture(PictureFile(folder, 16000, 100)); // wider than the view at every zoom
        w.Dlg.ZoomClick(ZoomItem(w.Dlg, from));
        // The maximum must be read before the switch, so that the −1 rows can be compared against
        // the old range.
        const int oldEnd = w.Horizontal()->maximum();
        w.Horizontal()->setValue(position < 0 ? oldEnd : position);
        w.Dlg.ZoomClick(ZoomItem(w.Dlg, to));
        QCOMPARE(w.Horizontal()->value(), expected < 0 ? oldEnd : expected);
        QVERIFY(ZoomItem(w.Dlg, to)->isChecked());
        // Exactly one zoom item stays checked, including when the same item is chosen again.
        int checked = 0;
        for (QAction* item : w.Dlg.PohledMnu->actions())
            checked += item->isChecked();
        QCOMPARE(checked, 1);
    }

    // Every view-menu action is clicked with no picture loaded, including the separator and the
    // stepping items. Each must leave a 0×0 preview and the scroll bar at 0.
    void noPictureMeansAnEmptyPreviewAtEveryZoom()
    {
        TWindow w;
        for (QAction* item : w.Dlg.PohledMnu->actions()) {
            w.Dlg.ZoomClick(item);
            QCOMPARE(w.PreviewSize(), QSize(0, 0));
            QCOMPARE(w.Horizontal()->value(), 0);
        }
    }

    // A valid 300×200 picture is loaded first, then a file that starts like a bitmap but is not
    // one. Clearing Modified in between shows that the failed load still marks the project
    // modified and keeps the new name. The picture widget is hidden and the held picture drops to
    // zero width.
    void failedPictureLoad()
    {
        QTemporaryDir folder;
        TWindow w;
        w.ChoosePicture(PictureFile(folder, 300, 200));
        const QString damaged = folder.filePath(QStringLiteral("damaged.bmp"));
        WriteFileAtomically(damaged.toStdString(), "BM not a bitmap");
        w.Dlg.State.Modified = false;
        w.ChoosePicture(damaged);
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY(w.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: Chyba při čtení obrázku\n") + damaged + QLatin1Char('\n')));
        QVERIFY(!w.Dlg.Image->isVisible());
        QVERIFY(w.Dlg.PaintBox->isVisible());
        QVERIFY(w.Dlg.State.Modified);
        QCOMPARE(QString::fromStdString(w.Dlg.State.PictureFileName), damaged);
        // The size a run would use is that of the picture held: none.
        QCOMPARE(w.Dlg.State.PicWidth, 0);
        QCOMPARE(w.Dlg.Image->Picture->Width, 0);

        // A null entry scripts the next file dialog as cancelled; the menu handler then must not
        // touch Modified.
        w.Dialogs.Files.push_back(std::nullopt); // cancelled: nothing changes
        w.Dlg.State.Modified = false;
        w.Dlg.VstupniObrazekMnuClick();
        QVERIFY(!w.Dlg.State.Modified);
    }

    // Each halving keeps a pixel dark when the source block under it holds a dark pixel, so both
    // lines are expected at 501 >> k and 777 >> k at every level.
    void reducedViewsKeepThinLines()
    {
        // A one-pixel line in each direction must survive every halving.
        QImage image(1001, 999, QImage::Format_Mono);
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Index 0 is white in the colour table, so the sheet starts white and index 1 draws black.
        image.fill(0);
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, 501, 1);
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(777, y, 1);
        QImage level = image;
        for (int k = 1; k <= 4; ++k) {
            level = HalvedDarkest(level);
            const int row = 501 >> k, column = 777 >> k;
            // Sampling every seventh pixel keeps the test quick. The off-line pixel checked below
            // must stay white, so a halving that darkens everything would fail.
            for (int x = 0; x < level.width(); x += 7)
                QCOMPARE(level.pixelIndex(x, row), 1);
            for (int y = 0; y < level.height(); y += 7)
                QCOMPARE(level.pixelIndex(column, y), 1);
            QCOMPARE(level.pixelIndex(column + 2, row + 2), 0);
        }
        // Odd sizes round up, so 5×3 halves to 3×2, and the lone black corner at (4,2) ends up at
        // (2,1).
        QImage colour(5, 3, QImage::Format_RGB32);
        colour.fill(qRgb(250, 250, 250));
        colour.setPixel(4, 2, qRgb(0, 0, 0)); // the odd corner
        const QImage halved = HalvedDarkest(colour);
        QCOMPARE(halved.size(), QSize(3, 2));
        QCOMPARE(halved.pixel(2, 1), qRgb(0, 0, 0));
        QCOMPARE(halved.pixel(0, 0), qRgb(250, 250, 250));
    }

private:
    // Maps the names used in the data rows to the dialog's zoom actions in menu order, from four
    // times larger (Zoom_2) to sixteen times smaller (Zoom4). An unknown name yields nullptr.
    static QAction* ZoomItem(TMapotvarDlg& dlg, const QString& name)
    {
        const std::pair<const char*, QAction*> items[] = {{"Zoom_2", dlg.Zoom_2}, {"Zoom_1", dlg.Zoom_1}, {"Zoom0", dlg.Zoom0},
                                                          {"Zoom1", dlg.Zoom1},   {"Zoom2", dlg.Zoom2},   {"Zoom3", dlg.Zoom3},
                                                          {"Zoom4", dlg.Zoom4}};
        for (const auto& [itemName, item] : items)
            if (name == QLatin1String(itemName))
                return item;
        return nullptr;
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"

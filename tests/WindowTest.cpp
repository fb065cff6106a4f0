// The window driven through its handlers on Qt's offscreen platform; every
// dialog is answered by TScriptedDialogs.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <deque>
#include <map>

#include "base/AtomicFile.h"
#include "project/ProjectFile.h"
#include "ui/AboutDlg.h"
#include "ui/CzechTranslations.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"
#include "ui/PreviewImage.h"
#include "ui/QtDialogs.h"
#include "ui/StripLabel.h"
#include "ScriptedWindow.h"

using namespace mapotvar;


class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(InstallCzechTranslations(*qApp)); }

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
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + caption);
        QCOMPARE(w.Dlg.Image->isVisible(), pictureShown);
        QCOMPARE(w.Dlg.PaintBox->isVisible(), pictureShown);
        QCOMPARE(w.Dialogs.Errors.size(), errorBoxes);
        if (errorBoxes)
            QVERIFY(w.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: Nepodařilo se načíst soubor\n/nonexistent/x.mvp")));
        QCOMPARE(w.Dlg.StartMnu->isEnabled(), pictureShown); // the example's set-up is valid
        QVERIFY(!w.Dlg.State.Modified);
        QCOMPARE(w.Dlg.State.Zoom, 1.0);
        if (pictureShown) {
            QCOMPARE(w.Dlg.State.PicWidth, 1200);
            QCOMPARE(w.PreviewSize(), QSize(1200, 900));
            QCOMPARE(w.Dlg.State.PointCount(), 9);
        } else {
            QCOMPARE(w.Dlg.State.PixelsPerMetre, 100);
        }
    }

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
        QCOMPARE(w.Dlg.LoadDlg.Filter.count(QLatin1Char('|')), 17); // nine entries: the seven, TIFF, PNG
        QVERIFY(!w.Dlg.OpenDlg.Save);
        QVERIFY(w.Dlg.SaveDlg.Save);
        QCOMPARE(w.Dlg.OpenDlg.DefaultExt, QStringLiteral("*.mvp"));
    }

    void functionKeysActOnlyWhileTheirMenuIsEnabled()
    {
        TWindow w;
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
        w.ChoosePicture(PictureFile(folder, width, height));
        QVERIFY(w.Dialogs.Errors.isEmpty());
        QCOMPARE(w.Dlg.State.PicWidth, width);
        QVERIFY(w.Dlg.State.Modified);
        w.Dlg.ZoomClick(ZoomItem(w.Dlg, zoom));
        QCOMPARE(w.PreviewSize(), preview);
        QCOMPARE(w.Dlg.PaintBox->size(), preview);
    }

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
        const int oldEnd = w.Horizontal()->maximum();
        w.Horizontal()->setValue(position < 0 ? oldEnd : position);
        w.Dlg.ZoomClick(ZoomItem(w.Dlg, to));
        QCOMPARE(w.Horizontal()->value(), expected < 0 ? oldEnd : expected);
        QVERIFY(ZoomItem(w.Dlg, to)->isChecked());
        int checked = 0;
        for (QAction* item : w.Dlg.PohledMnu->actions())
            checked += item->isChecked();
        QCOMPARE(checked, 1);
    }

    void noPictureMeansAnEmptyPreviewAtEveryZoom()
    {
        TWindow w;
        for (QAction* item : w.Dlg.PohledMnu->actions()) {
            w.Dlg.ZoomClick(item);
            QCOMPARE(w.PreviewSize(), QSize(0, 0));
            QCOMPARE(w.Horizontal()->value(), 0);
        }
    }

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

        w.Dialogs.Files.push_back(std::nullopt); // cancelled: nothing changes
        w.Dlg.State.Modified = false;
        w.Dlg.VstupniObrazekMnuClick();
        QVERIFY(!w.Dlg.State.Modified);
    }

    void projectWithAFailingPictureGoesToTheGeneralHandler()
    {
        QTemporaryDir folder;
        TWindow w;
        const std::string project = folder.filePath(QStringLiteral("new.mvp")).toStdString();
        TProjectState saved;
        NewProject(saved);
        saved.ProjectFileName = project;
        saved.PixelsPerMetre = 33;
        WriteProjectFile(saved); // saved right after "Nový": no picture named
        w.Dialogs.Files.push_back(project);
        w.Dlg.Guarded([&] { w.Dlg.LoadMnuClick(); });
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY(w.Dialogs.Errors[0].startsWith(w.Dlg.ApplicationTitle + QStringLiteral(": ")));
        QCOMPARE(w.Dlg.ApplicationTitle, ApplicationTitleOf(QCoreApplication::arguments().value(0)));
        QVERIFY(w.Dialogs.Errors[0].endsWith(QLatin1Char('.')));
        QCOMPARE(w.Dlg.State.PixelsPerMetre, 33); // the values read stay
        QVERIFY(!w.Dlg.Image->isVisible());
        // The caption names the file "Uložit" will now write.
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + QString::fromStdString(project));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void saveAndSaveAs()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string copy = folder.filePath(QStringLiteral("copy.mvp")).toStdString();
        w.Dlg.State.Modified = true;
        w.Dialogs.Files.push_back(copy);
        w.Dlg.SaveAsMnuClick();
        QVERIFY(!w.Dlg.State.Modified);
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + QString::fromStdString(copy));
        TProjectState read;
        NewProject(read);
        read.ProjectFileName = copy;
        QVERIFY(ReadProjectFile(read));
        QCOMPARE(read.PixelsPerMetre, 4);
        QCOMPARE(read.PictureFileName, w.Dlg.State.PictureFileName);

        w.Dlg.State.PixelsPerMetre = 9;
        w.Dlg.State.Modified = true;
        w.Dlg.SaveMnuClick(); // a named project is saved in place, no dialog
        QVERIFY(ReadProjectFile(read));
        QCOMPARE(read.PixelsPerMetre, 9);

        w.Dlg.NewMnuClick(); // untitled: "Uložit" asks for a name
        w.Dialogs.Files.push_back(std::nullopt);
        w.Dlg.State.Modified = true;
        w.Dlg.SaveMnuClick();
        QCOMPARE(w.Dialogs.FileDialogs.size(), 2);
        QVERIFY(w.Dialogs.FileDialogs.last().Save);
        QVERIFY(w.Dlg.State.Modified);
    }

    void aSaveThatFailsSaysSoAndKeepsTheChanges()
    {
        QTemporaryDir folder;
        TWindow w;
        w.Dlg.State.ProjectFileName = folder.filePath(QStringLiteral("no/such/folder/p.mvp")).toStdString();
        w.Dlg.State.Modified = true;
        w.Dlg.SaveMnuClick();
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY(w.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: Projekt nelze uložit\n")));
        QVERIFY(w.Dlg.State.Modified);
    }

    void closeQuestion_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("untitled");
        QTest::addColumn<int>("answer"); // TDialogs::TAnswer
        QTest::addColumn<bool>("saveAsChosen");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("unchanged: no question") << false << false << -1 << false << true << false;
        QTest::newRow("Zrušit") << true << false << int(TDialogs::TAnswer::Cancel) << false << false << false;
        QTest::newRow("Ne") << true << false << int(TDialogs::TAnswer::No) << false << true << false;
        QTest::newRow("Ano") << true << false << int(TDialogs::TAnswer::Yes) << false << true << true;
        QTest::newRow("Ano, untitled, saved as") << true << true << int(TDialogs::TAnswer::Yes) << true << true << true;
        QTest::newRow("Ano, untitled, save as cancelled: stays open")
            << true << true << int(TDialogs::TAnswer::Yes) << false << false << false;
    }
    void closeQuestion()
    {
        QFETCH(bool, modified);
        QFETCH(bool, untitled);
        QFETCH(int, answer);
        QFETCH(bool, saveAsChosen);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        QTemporaryDir folder;
        TWindow w;
        const std::string name = folder.filePath(QStringLiteral("p.mvp")).toStdString();
        if (!untitled)
            w.Dlg.State.ProjectFileName = name;
        else
            w.Dialogs.Files.push_back(saveAsChosen ? std::optional<std::string>(name) : std::nullopt);
        w.Dlg.State.Modified = modified;
        if (answer >= 0)
            w.Dialogs.Answers.push_back(TDialogs::TAnswer(answer));
        w.Dlg.ExiMnuClick();
        QCOMPARE(w.Dlg.isVisible(), !closes);
        QCOMPARE(QFile::exists(QString::fromStdString(name)), saved);
        QCOMPARE(w.Dialogs.Questions.size(), modified ? 1 : 0);
        if (modified)
            QCOMPARE(w.Dialogs.Questions[0],
                     QString::fromStdString(untitled ? UntitledProjectName : name) + QStringLiteral(" byl změněn.\nUložit?"));
    }

    // "Nový" and "Nahrát" ask the close question before they drop a changed project.
    void newAndLoadAskFirst_data()
    {
        QTest::addColumn<bool>("load"); // "Nahrát", else "Nový"
        QTest::addColumn<int>("name");  // 0 a project in a folder, 1 untitled, 2 a folder that does not exist
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer"); // TDialogs::TAnswer, or -1 when nothing is asked
        QTest::addColumn<bool>("saveAsChosen");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<bool>("saved");
        const int yes = int(TDialogs::TAnswer::Yes), no = int(TDialogs::TAnswer::No), cancel = int(TDialogs::TAnswer::Cancel);
        for (const bool load : {false, true}) {
            const QByteArray command = load ? "Nahrát" : "Nový";
            QTest::newRow(command + ", unchanged: no question") << load << 0 << false << -1 << false << true << false;
            QTest::newRow(command + ", Zrušit: all stays") << load << 0 << true << cancel << false << false << false;
            QTest::newRow(command + ", Ne: dropped") << load << 0 << true << no << false << true << false;
            QTest::newRow(command + ", Ano: saved, then on") << load << 0 << true << yes << false << true << true;
            QTest::newRow(command + ", Ano, untitled, saved as") << load << 1 << true << yes << true << true << true;
            QTest::newRow(command + ", Ano, untitled, save as cancelled: all stays")
                << load << 1 << true << yes << false << false << false;
            QTest::newRow(command + ", Ano, the save fails: all stays") << load << 2 << true << yes << false << false << false;
        }
    }
    void newAndLoadAskFirst()
    {
        QFETCH(bool, load);
        QFETCH(int, name);
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(bool, saveAsChosen);
        QFETCH(bool, goesOn);
        QFETCH(bool, saved);
        QTemporaryDir folder;
        TWindow w;
        const std::string file = folder.filePath(QStringLiteral("p.mvp")).toStdString();
        const std::string project = name == 1 ? UntitledProjectName : name == 2 ? folder.filePath(QStringLiteral("no/p.mvp")).toStdString() : file;
        w.Dlg.State.ProjectFileName = project;
        w.Dlg.State.PixelsPerMetre = 9;
        w.Dlg.State.Modified = modified;
        if (answer >= 0)
            w.Dialogs.Answers.push_back(TDialogs::TAnswer(answer));
        if (name == 1)
            w.Dialogs.Files.push_back(saveAsChosen ? std::optional<std::string>(file) : std::nullopt);
        if (load && goesOn)
            w.Dialogs.Files.push_back(Example.toStdString());
        if (load)
            w.Dlg.LoadMnuClick();
        else
            w.Dlg.NewMnuClick();
        QVERIFY(w.Dialogs.Files.empty()); // no open dialog after a "Zrušit" or a save that did not happen
        QCOMPARE(w.Dialogs.Questions, modified ? QStringList{QString::fromStdString(project) + QStringLiteral(" byl změněn.\nUložit?")}
                                               : QStringList());
        QCOMPARE(w.Dialogs.Errors.size(), name == 2 ? 1 : 0);
        if (goesOn)
            QCOMPARE(w.Dlg.State.PixelsPerMetre, load ? 4 : 100);
        else {
            QCOMPARE(w.Dlg.State.PixelsPerMetre, 9);
            QVERIFY(w.Dlg.State.Modified);
        }
        QCOMPARE(QFile::exists(QString::fromStdString(file)), saved);
        if (saved) {
            TProjectState read;
            NewProject(read);
            read.ProjectFileName = file;
            QVERIFY(ReadProjectFile(read));
            QCOMPARE(read.PixelsPerMetre, 9);
        }
    }

    void closeQuestionKeepsTheWindowWhenTheSaveFails()
    {
        TWindow w;
        w.Dlg.State.ProjectFileName = "/nonexistent/folder/p.mvp";
        w.Dlg.State.Modified = true;
        w.Dialogs.Answers.push_back(TDialogs::TAnswer::Yes);
        w.Dlg.ExiMnuClick();
        QVERIFY(w.Dlg.isVisible());
        QCOMPARE(w.Dialogs.Errors.size(), 1);
    }

    void titleRules()
    {
        QCOMPARE(ApplicationTitleOf(QStringLiteral("/usr/bin/mapotvar")), QStringLiteral("mapotvar"));
        QCOMPARE(ApplicationTitleOf(QStringLiteral("build/bin/MAPOTVAR.real.exe")), QStringLiteral("Mapotvar"));
        QCOMPARE(WithFullStop(QStringLiteral("Soubor nelze otevřít")), QStringLiteral("Soubor nelze otevřít."));
        QCOMPARE(WithFullStop(QStringLiteral("hotovo.")), QStringLiteral("hotovo."));
        QCOMPARE(WithFullStop(QStringLiteral("(1 + 2)")), QStringLiteral("(1 + 2)")); // ")" sorts before "."
        QCOMPARE(WithFullStop(QString()), QString());
    }

    void aboutBox()
    {
        TWindow w;
        w.Dlg.AboutMnuClick();
        QCOMPARE(w.Dialogs.ModalDialogs, 1);
        TAboutDlg about(&w.Dlg);
        QCOMPARE(about.windowTitle(), QStringLiteral("O Aplikaci ..."));
        QCOMPARE(about.size(), QSize(401, 125));
        QCOMPARE(about.Label2->text(), QStringLiteral("Mapotvar 1.2"));
        QCOMPARE(about.Label1->pos() - about.Label2->pos(), QPoint(4, -4));
        QCOMPARE(about.Image1->pixmap().size(), QSize(118, 100));
        // The title reads: its darkest ink against the box's face at least
        // the 4.5 : 1 contrast asked of body text.
        const QImage shot = about.grab().toImage();
        const auto luminance = [](QRgb c) { return (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) / 255; };
        double darkest = 1;
        for (int y = about.Label2->y(); y < about.Label2->y() + about.Label2->height(); ++y)
            for (int x = about.Label2->x(); x < about.Label2->x() + 200; ++x)
                darkest = std::min(darkest, luminance(shot.pixel(x, y)));
        const double face = luminance(about.palette().color(QPalette::Window).rgb());
        QVERIFY2((face + 0.05) / (darkest + 0.05) >= 4.5, qPrintable(QString::number((face + 0.05) / (darkest + 0.05))));
        // A button closes it, and Escape does.
        about.show();
        QTest::mouseClick(about.OkBtn, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
    }

    void fileDialogsSpeakCzechAndShowEachPatternOnce_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("filters");
        QTest::newRow("input picture") << "LoadDlg"
                                       << QStringList{"All (*.gif *.jpg *.jpeg *.bmp *.ico *.emf *.wmf *.tif *.tiff *.png)",
                                                      "CompuServe GIF obrázek (*.gif)",
                                                      "JPEG Image File (*.jpg)",
                                                      "Bitmaps (*.bmp)",
                                                      "Icons (*.ico)",
                                                      "Enhanced Metafiles (*.emf)",
                                                      "Windows Metafile (*.wmf)",
                                                      "TIFF obrázek (*.tif *.tiff)",
                                                      "PNG obrázek (*.png)"};
        QTest::newRow("output picture") << "StoreDlg" << QStringList{"Bitmaps (*.bmp)", "GeoTIFF (*.tif *.tiff)"};
        QTest::newRow("project") << "SaveDlg" << QStringList{"Projekt mapotvar (*.mvp)"};
        QTest::newRow("polygon") << "PolygonDlg" << QStringList{"Soubor s polygonem (*.Pol)"};
    }
    void fileDialogsSpeakCzechAndShowEachPatternOnce()
    {
        QFETCH(QString, dialog);
        QFETCH(QStringList, filters);
        TWindow w;
        const std::map<QString, TFileDialog*> dialogs = {
            {"LoadDlg", &w.Dlg.LoadDlg}, {"StoreDlg", &w.Dlg.StoreDlg}, {"SaveDlg", &w.Dlg.SaveDlg}, {"PolygonDlg", &w.Dlg.PolygonDlg}};
        // The real dialog, looked at while it is open, then cancelled.
        QStringList shown;
        QString lookIn, accept;
        QSize size;
        int cutColumns = -1;
        QTimer::singleShot(0, &w.Dlg, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown = box->nameFilters();
            lookIn = box->labelText(QFileDialog::LookIn);
            accept = box->labelText(QFileDialog::Accept);
            size = box->size();
            if (const auto* view = box->findChild<QTreeView*>()) {
                cutColumns = 0;
                for (int column = 1; column < view->header()->count(); ++column)
                    cutColumns += view->header()->sectionResizeMode(column) != QHeaderView::ResizeToContents;
            }
            box->reject();
        });
        TQtDialogs qtDialogs;
        QCOMPARE(qtDialogs.ChooseFile(&w.Dlg, *dialogs.at(dialog)), std::nullopt);
        QCOMPARE(shown, filters);
        QCOMPARE(lookIn, QStringLiteral("Hledat v:"));
        QVERIFY2(accept == QStringLiteral("&Otevřít") || accept == QStringLiteral("&Uložit"), qPrintable(accept));
        QVERIFY(size.width() >= 800 && size.height() >= 480);
        QCOMPARE(cutColumns, 0); // size, type and date take the width their texts need
        // The overwrite question and the standard buttons are Qt's, in Czech too.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
                 QStringLiteral("Soubor %1 již existuje.\nChcete jej nahradit?"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ano"));
    }

    void outputNameWithoutExtensionTakesTheChosenKind_data()
    {
        QTest::addColumn<int>("kindsDown");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("BMP, the first kind: as typed") << 0 << "sheet";
        QTest::newRow("GeoTIFF") << 1 << "sheet.tif";
        QTest::newRow("back to BMP") << 2 << "sheet";
    }
    void outputNameWithoutExtensionTakesTheChosenKind()
    {
        QFETCH(int, kindsDown);
        QFETCH(QString, chosen);
        TWindow w;
        QTemporaryDir folder;
        w.Dlg.StoreDlg.FileName = (folder.path() + QStringLiteral("/old.bmp")).toStdString();
        // The kind picked as a person does, with the keyboard on the list
        // of kinds (down, and up again for the third row).
        QTimer::singleShot(0, &w.Dlg, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* kinds = box ? box->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")) : nullptr;
            auto* name = box ? box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!kinds || !name) {
                if (box)
                    box->reject();
                return;
            }
            auto* view = box->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            if (!QTest::qWaitFor([&] { return view->rootIndex().data(QFileSystemModel::FilePathRole).toString() == folder.path(); })) {
                box->reject();
                return;
            }
            for (int k = 0; k < kindsDown; ++k)
                QTest::keyClick(kinds, k == 0 ? Qt::Key_Down : Qt::Key_Up);
            // The name as the dialog takes a typed one; typing itself leaves
            // Qt's view holding a stale selection on the offscreen platform.
            box->selectFile(folder.path() + QStringLiteral("/sheet"));
            static_cast<QDialog*>(box)->accept(); // the Save button
        });
        TQtDialogs qtDialogs;
        const std::optional<std::string> file = qtDialogs.ChooseFile(&w.Dlg, w.Dlg.StoreDlg);
        QVERIFY(file.has_value());
        QCOMPARE(QFileInfo(QString::fromStdString(*file)).fileName(), chosen);
    }

    void reducedViewsKeepThinLines()
    {
        // A one-pixel line in each direction must survive every halving.
        QImage image(1001, 999, QImage::Format_Mono);
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        image.fill(0);
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, 501, 1);
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(777, y, 1);
        QImage level = image;
        for (int k = 1; k <= 4; ++k) {
            level = HalvedDarkest(level);
            const int row = 501 >> k, column = 777 >> k;
            for (int x = 0; x < level.width(); x += 7)
                QCOMPARE(level.pixelIndex(x, row), 1);
            for (int y = 0; y < level.height(); y += 7)
                QCOMPARE(level.pixelIndex(column, y), 1);
            QCOMPARE(level.pixelIndex(column + 2, row + 2), 0);
        }
        QImage colour(5, 3, QImage::Format_RGB32);
        colour.fill(qRgb(250, 250, 250));
        colour.setPixel(4, 2, qRgb(0, 0, 0)); // the odd corner
        const QImage halved = HalvedDarkest(colour);
        QCOMPARE(halved.size(), QSize(3, 2));
        QCOMPARE(halved.pixel(2, 1), qRgb(0, 0, 0));
        QCOMPARE(halved.pixel(0, 0), qRgb(250, 250, 250));
    }

private:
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

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"

// A run started from the window: what it writes against the batch command,
// a stop, a failure, its own inputs, and what stays locked while it works,
// on Qt's offscreen platform.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "ScriptedWindow.h"
#include "app/BatchCommand.h"
#include "base/AtomicFile.h"

using namespace mapotvar;

namespace {

// Lets the 500 ms between progress reports pass, so that a run's first report comes at once.
void LetAReportFallDue() { std::this_thread::sleep_for(std::chrono::milliseconds(510)); }

} // namespace

class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {}

    void aRunFromTheWindowWritesWhatTheBatchCommandWrites()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string fromWindow = folder.filePath(QStringLiteral("window.bmp")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.bmp")).toStdString();
        w.Dlg.State.OutputFileName = fromWindow;
        w.Dlg.ZoomClick(w.Dlg.Zoom2);
        QVERIFY(w.Dlg.StartMnu->isEnabled());
        // Every phase shows in the title at once, the strip beside it.
        QStringList titles, strips;
        connect(&w.Dlg, &QWidget::windowTitleChanged, &w.Dlg, [&](const QString& title) {
            const qsizetype dash = title.indexOf(QStringLiteral(" — "));
            titles << (dash < 0 ? title : title.mid(dash + 3));
            strips << w.Dlg.Progress->text();
        });
        LetAReportFallDue();
        w.Dlg.StartMnuClick();
        QCOMPARE(titles, (QStringList{QStringLiteral("Mapotvar 0% příprava"), QStringLiteral("Mapotvar 0%"),
                                      QStringLiteral("Mapotvar 100% zápis"), QStringLiteral("Mapotvar bitmapy ") + Example}));
        QVERIFY2(strips[0].startsWith(QStringLiteral("příprava ")) && strips[2].startsWith(QStringLiteral("zápis ")),
                 qPrintable(strips.join(QLatin1Char('|'))));
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, Example.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
        QCOMPARE(w.Dialogs.Beeps, 1);
        QCOMPARE(w.Dlg.ApplicationTitle, QStringLiteral("Mapotvar"));
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + Example); // the caption alone again
        QCOMPARE(w.Dlg.Progress->value(), 0);
        QVERIFY(w.Dlg.StartMnu->isVisible() && !w.Dlg.StopMnu->isVisible());
        QVERIFY(w.Dlg.ProjektMnu->menuAction()->isEnabled());
        QVERIFY(w.Dlg.Zoom0->isChecked());
        QVERIFY(w.Dialogs.Errors.isEmpty());
    }

    void aGeoTiffChosenForTheOutputIsWhatTheBatchCommandWrites()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string fromWindow = folder.filePath(QStringLiteral("window.tif")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.tif")).toStdString();
        w.Dialogs.Files.push_back(fromWindow);
        w.Dlg.VystupniObrazekMnuClick();
        QVERIFY(w.Dialogs.FileDialogs.last().Filter.startsWith(QStringLiteral("Bitmaps (*.bmp)|*.bmp|GeoTIFF (*.tif;*.tiff)|")));
        w.Dlg.StartMnuClick();
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, Example.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
        QVERIFY(w.Dialogs.Errors.isEmpty());

        // A stopped run keeps its whole size and annotations, in the chosen format.
        const std::string stopped = folder.filePath(QStringLiteral("stopped.tif")).toStdString();
        w.Dlg.State.OutputFileName = stopped;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] { w.Dlg.StopMnu->trigger(); });
        w.Dlg.StartMnuClick();
        QVERIFY(w.Dlg.State.Stopped);
        const std::string bytes = ReadWholeFile(stopped);
        QCOMPARE(bytes.substr(0, 4), std::string("II*\0", 4));
        QVERIFY(bytes != ReadWholeFile(fromBatch));
    }

    void aStoppedRunWritesWhatItHasWithoutTheBeep()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string output = folder.filePath(QStringLiteral("stopped.bmp")).toStdString();
        w.Dlg.State.OutputFileName = output;
        bool lockedDuringRun = false;
        QString titleDuringRun;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] {
            titleDuringRun = w.Dlg.windowTitle();
            lockedDuringRun = !w.Dlg.ProjektMnu->menuAction()->isEnabled() && w.Dlg.StopMnu->isVisible();
            w.Dlg.AboutMnu->trigger(); // the about box works during a run
            w.Dlg.StopMnu->trigger();
        });
        w.Dlg.StartMnuClick();
        QVERIFY(lockedDuringRun);
        QCOMPARE(w.Dialogs.ModalDialogs, 1);
        QCOMPARE(w.Dialogs.Beeps, 0);
        QVERIFY(w.Dlg.State.Stopped);
        const std::string bytes = ReadWholeFile(output);
        QCOMPARE(bytes.size(), std::size_t(62 + 240 * 1800)); // the whole size, annotations over an unfinished raster
        // The desktop shows a program by its window's title: the percentage
        // is there during the run, and gone after it.
        QCOMPARE(titleDuringRun, QStringLiteral("Mapotvar bitmapy ") + Example + QStringLiteral(" — Mapotvar 0% příprava"));
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + Example);
        // Qt on X11 adds a display name to every title; the program sets none.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    }

    void aFailedRunShowsItsReasonAndDoesNotBeep()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string output = folder.filePath(QStringLiteral("failed.bmp")).toStdString();
        w.Dlg.State.OutputFileName = output;
        // A failure that is not a lack of memory is told by its reason alone.
        const auto run = [&](const std::function<void()>& change) {
            w.Dialogs.Errors.clear();
            change();
            w.Dlg.StartMnuClick();
            return w.Dialogs.Errors.join(QLatin1Char('|'));
        };
        const auto failedCleanly = [&] {
            return w.Dialogs.Beeps == 0 && !QFile::exists(QString::fromStdString(output)) && w.Dlg.StartMnu->isVisible();
        };
        QCOMPARE(run([&] { w.Dlg.State.PixelsPerMetre = 0; }),
                 QStringLiteral("Chyba: Počet pixelů na metr je 0: výstupní obrázek nelze spočítat"));
        QVERIFY(failedCleanly());
        // "Vymazat", then Start (still enabled: nothing has repainted).
        const QString empty = run([&] {
            w.Dlg.State.PixelsPerMetre = 4;
            w.Dlg.Vymazat1Click();
        });
        QVERIFY2(empty.startsWith(QStringLiteral("Chyba: Výstupní obrázek má nulovou šířku")) && !empty.contains(QStringLiteral("paměti")),
                 qPrintable(empty));
        QVERIFY(failedCleanly());
    }

    void noPictureNoRun()
    {
        // A picture that fails to load leaves none; Start keeps its rule (a
        // valid set-up), but the run refuses, and nothing is written.
        QTemporaryDir folder;
        TWindow w({Example});
        const QString output = folder.filePath(QStringLiteral("out.bmp"));
        w.Dlg.State.OutputFileName = output.toStdString();
        const QString damaged = folder.filePath(QStringLiteral("wrong.bmp"));
        WriteFileAtomically(damaged.toStdString(), "BM not a bitmap");
        w.ChoosePicture(damaged);
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY(w.Dlg.StartMnu->isEnabled());
        w.Dlg.StartMnuClick();
        QCOMPARE(w.Dialogs.Errors.size(), 2);
        QVERIFY2(w.Dialogs.Errors[1].startsWith(QStringLiteral("Chyba: Není načten žádný vstupní obrázek")),
                 qPrintable(w.Dialogs.Errors[1]));
        QVERIFY(!QFile::exists(output));
        QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() == 1); // no temporary left either
        QCOMPARE(w.Dialogs.Beeps, 0);
        QVERIFY(w.Dlg.StartMnu->isVisible() && w.Dlg.ProjektMnu->menuAction()->isEnabled());
    }

    void aRunNeverWritesOverItsOwnInputs()
    {
        // Links to the example's picture and project: the output reaches them
        // by another name, and the run must know them by the file itself.
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string picture = w.Dlg.State.PictureFileName;
        const std::string pictureBytes = ReadWholeFile(picture), projectBytes = ReadWholeFile(Example.toStdString());
        const struct {
            const char* link;
            std::string target;
            const char* what;
        } cases[] = {
            {"picture.bmp", picture, "vstupní obrázek"},
            {"project.bmp", Example.toStdString(), "soubor projektu"},
        };
        for (const auto& c : cases) {
            const std::string link = folder.filePath(QString::fromUtf8(c.link)).toStdString();
            std::filesystem::create_symlink(std::filesystem::absolute(c.target), link);
            w.Dialogs.Errors.clear();
            w.Dlg.State.OutputFileName = link;
            w.Dlg.StartMnuClick();
            QCOMPARE(w.Dialogs.Errors.size(), qsizetype(1));
            QVERIFY2(w.Dialogs.Errors[0].contains(QString::fromUtf8(c.what)) && w.Dialogs.Errors[0].contains(QStringLiteral("nic nebylo zapsáno")),
                     qPrintable(w.Dialogs.Errors[0]));
            QVERIFY(std::filesystem::is_symlink(link));
        }
        QVERIFY(ReadWholeFile(picture) == pictureBytes && ReadWholeFile(Example.toStdString()) == projectBytes);
        QCOMPARE(w.Dialogs.Beeps, 0);
        QVERIFY(w.Dlg.StartMnu->isVisible() && w.Dlg.ProjektMnu->menuAction()->isEnabled());
    }

    void nothingReplacesThePictureOrTheProjectUnderARun()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string fromWindow = folder.filePath(QStringLiteral("window.bmp")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.bmp")).toStdString();
        w.Dlg.State.OutputFileName = fromWindow;
        const std::shared_ptr<const TPicture> before = w.Dlg.Image->Picture;
        bool unchanged = false;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] {
            // The commands themselves do nothing (no dialog is asked: the
            // scripted dialogs fail on one), whoever calls them.
            w.Dlg.NewMnuClick();
            w.Dlg.LoadMnuClick();
            w.Dlg.LoadProject();
            w.Dlg.VstupniObrazekMnuClick();
            w.Dlg.PolygonMnuClick();
            unchanged = w.Dlg.Image->Picture == before && w.Dlg.windowTitle().startsWith(QStringLiteral("Mapotvar bitmapy ") + Example) &&
                        w.Dlg.State.PointCount() == 9 && w.Dlg.Image->isVisible();
            // And a picture replaced all the same leaves the run its own.
            w.Dlg.Image->SetPicture({});
        });
        w.Dlg.StartMnuClick();
        QVERIFY(unchanged);
        QVERIFY(w.Dialogs.Errors.isEmpty());
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, Example.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
    }

    void closingDuringARunLetsItFinishFirst()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string output = folder.filePath(QStringLiteral("closed.bmp")).toStdString();
        w.Dlg.State.OutputFileName = output;
        w.Dlg.State.Modified = true;
        w.Dialogs.Answers.push_back(TDialogs::TAnswer::No);
        bool openWhileRunning = false;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] {
            w.Dlg.close();
            openWhileRunning = w.Dlg.isVisible();
        });
        w.Dlg.StartMnuClick();
        QVERIFY(openWhileRunning);
        QCOMPARE(w.Dialogs.Questions.size(), 1); // asked once, not again at the end
        QVERIFY(!w.Dlg.isVisible());
        QCOMPARE(ReadWholeFile(output).size(), std::size_t(62 + 240 * 1800));
        QCOMPARE(w.Dialogs.Beeps, 1);
    }
};

QTEST_MAIN(WindowRunTest)
#include "WindowRunTest.moc"

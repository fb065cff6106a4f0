// The window's project commands on Qt's offscreen platform: loading, saving,
// the question before a changed project is dropped, and the titles of the
// error boxes; every dialog is answered by TScriptedDialogs.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "project/ProjectFile.h"
#include "ui/CzechTranslations.h"
#include "ui/MapotvarDlg.h"
#include "ui/PreviewImage.h"
#include "ScriptedWindow.h"

using namespace mapotvar;

class WindowProjectTest : public QObject {
    Q_OBJECT

private slots:
    // Installs the Czech catalogues, which the Czech texts compared below depend on.
    void initTestCase() { QVERIFY(InstallCzechTranslations(*qApp)); }

    void projectWithAFailingPictureGoesToTheGeneralHandler()
    {
        QTemporaryDir folder;
        TWindow w;
        const std::string project = folder.filePath(QStringLiteral("new.mvp")).toStdString();
        TProjectState saved;
        NewProject(saved);
        saved.ProjectFileName = project;
        saved.PixelsPerMetre = 33;
        // A project saved straight after NewProject names no picture, so loading it reads its
        // values and then fails on the picture.
        WriteProjectFile(saved); // saved right after "Nový": no picture named
        // The scripted dialogs answer the next file dialog with this path.
        w.Dialogs.Files.push_back(project);
        // Guarded runs the command so that a failure escaping it reaches the window's general
        // handler. The handler records exactly one error, prefixed by the application title and
        // ending in a full stop.
        w.Dlg.Guarded([&] { w.Dlg.LoadMnuClick(); });
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY(w.Dialogs.Errors[0].startsWith(w.Dlg.ApplicationTitle + QStringLiteral(": ")));
        // The title comes from argv[0] by the rules checked in titleRules.
        QCOMPARE(w.Dlg.ApplicationTitle, ApplicationTitleOf(QCoreApplication::arguments().value(0)));
        QVERIFY(w.Dialogs.Errors[0].endsWith(QLatin1Char('.')));
        QCOMPARE(w.Dlg.State.PixelsPerMetre, 33); // the values read stay
        QVERIFY(!w.Dlg.Image->isVisible());
        // The caption names the file "Uložit" will now write.
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + QString::fromStdString(project));
        // No override cursor is left set after the failure.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void saveAndSaveAs()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string copy = folder.filePath(QStringLiteral("copy.mvp")).toStdString();
        w.Dlg.State.Modified = true;
        // This path answers the Save As dialog.
        w.Dialogs.Files.push_back(copy);
        w.Dlg.SaveAsMnuClick();
        QVERIFY(!w.Dlg.State.Modified);
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + QString::fromStdString(copy));
        TProjectState read;
        NewProject(read);
        read.ProjectFileName = copy;
        // The copy is read into a fresh state, so only what was written can match.
        QVERIFY(ReadProjectFile(read));
        // Example stores 4 pixels per metre.
        QCOMPARE(read.PixelsPerMetre, 4);
        QCOMPARE(read.PictureFileName, w.Dlg.State.PictureFileName);

        w.Dlg.State.PixelsPerMetre = 9;
        w.Dlg.State.Modified = true;
        w.Dlg.SaveMnuClick(); // a named project is saved in place, no dialog
        QVERIFY(ReadProjectFile(read));
        QCOMPARE(read.PixelsPerMetre, 9);

        // The project was just saved, so "Nový" asks nothing and opens no dialog.
        w.Dlg.NewMnuClick(); // untitled: "Uložit" asks for a name
        // An empty answer stands for a cancelled dialog, which leaves the project unsaved and
        // still modified.
        w.Dialogs.Files.push_back(std::nullopt);
        w.Dlg.State.Modified = true;
        w.Dlg.SaveMnuClick();
        // Two file dialogs have been opened so far: the Save As dialog and this one.
        QCOMPARE(w.Dialogs.FileDialogs.size(), 2);
        QVERIFY(w.Dialogs.FileDialogs.last().Save);
        QVERIFY(w.Dlg.State.Modified);
    }

    void aSaveThatFailsSaysSoAndKeepsTheChanges()
    {
        QTemporaryDir folder;
        TWindow w;
        // The folder does not exist, so writing fails.
        w.Dlg.State.ProjectFileName = folder.filePath(QStringLiteral("no/such/folder/p.mvp")).toStdString();
        w.Dlg.State.Modified = true;
        w.Dlg.SaveMnuClick();
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        // The error is the fixed heading, a line break and then the reason.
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
        // A missing answer (-1) queues nothing, because an unchanged project must not ask.
        QTest::newRow("unchanged: no question") << false << false << -1 << false << true << false;
        QTest::newRow("Zrušit") << true << false << int(TDialogs::TAnswer::Cancel) << false << false << false;
        QTest::newRow("Ne") << true << false << int(TDialogs::TAnswer::No) << false << true << false;
        QTest::newRow("Ano") << true << false << int(TDialogs::TAnswer::Yes) << false << true << true;
        QTest::newRow("Ano, untitled, saved as") << true << true << int(TDialogs::TAnswer::Yes) << true << true << true;
        // Choosing Yes on an untitled project leads to Save As, and cancelling it keeps the window
        // open.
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
        // An untitled window keeps its default name, which the question quotes; the Save As dialog
        // gets the name or a cancel.
        if (!untitled)
            w.Dlg.State.ProjectFileName = name;
        else
            w.Dialogs.Files.push_back(saveAsChosen ? std::optional<std::string>(name) : std::nullopt);
        w.Dlg.State.Modified = modified;
        if (answer >= 0)
            w.Dialogs.Answers.push_back(TDialogs::TAnswer(answer));
        w.Dlg.ExiMnuClick();
        QCOMPARE(w.Dlg.isVisible(), !closes);
        // p.mvp exists only if the close saved it.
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
        // The three answers as the ints the rows carry.
        const int yes = int(TDialogs::TAnswer::Yes), no = int(TDialogs::TAnswer::No), cancel = int(TDialogs::TAnswer::Cancel);
        // Every case runs once for "Nový" and once for "Nahrát".
        for (const bool load : {false, true}) {
            const QByteArray command = load ? "Nahrát" : "Nový";
            QTest::newRow(command + ", unchanged: no question") << load << 0 << false << -1 << false << true << false;
            QTest::newRow(command + ", Zrušit: all stays") << load << 0 << true << cancel << false << false << false;
            QTest::newRow(command + ", Ne: dropped") << load << 0 << true << no << false << true << false;
            QTest::newRow(command + ", Ano: saved, then on") << load << 0 << true << yes << false << true << true;
            QTest::newRow(command + ", Ano, untitled, saved as") << load << 1 << true << yes << true << true << true;
            QTest::newRow(command + ", Ano, untitled, save as cancelled: all stays")
                << load << 1 << true << yes << false << false << false;
            // Name 2 points into a folder that does not exist, so the Yes save fails, shows one
            // error and stops the command.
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
        // This picks the project name by the row's kind: untitled, missing folder, or the real
        // file.
        const std::string project = name == 1 ? UntitledProjectName : name == 2 ? folder.filePath(QStringLiteral("no/p.mvp")).toStdString() : file;
        w.Dlg.State.ProjectFileName = project;
        // 9 differs from Example's 4 and from a new project's 100, so the checks below show which
        // state won.
        w.Dlg.State.PixelsPerMetre = 9;
        w.Dlg.State.Modified = modified;
        if (answer >= 0)
            w.Dialogs.Answers.push_back(TDialogs::TAnswer(answer));
        // The Save As answer is queued first, because the save comes before any load dialog.
        if (name == 1)
            w.Dialogs.Files.push_back(saveAsChosen ? std::optional<std::string>(file) : std::nullopt);
        // "Nahrát" opens its own file dialog only when the command goes on.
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
            // The saved file keeps the 9 set before the command.
            QCOMPARE(read.PixelsPerMetre, 9);
        }
    }

    void closeQuestionKeepsTheWindowWhenTheSaveFails()
    {
        TWindow w;
        // The absolute path has no existing folder, so the Yes save fails and the window stays
        // open.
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
        // The directory and everything from the first dot are dropped. A plain lowercase name
        // stays as it is, while this all-capital one comes out as "Mapotvar".
        QCOMPARE(ApplicationTitleOf(QStringLiteral("build/bin/MAPOTVAR.real.exe")), QStringLiteral("Mapotvar"));
        QCOMPARE(WithFullStop(QStringLiteral("Soubor nelze otevřít")), QStringLiteral("Soubor nelze otevřít."));
        // A text that already ends with a full stop gets no second one.
        QCOMPARE(WithFullStop(QStringLiteral("hotovo.")), QStringLiteral("hotovo."));
        QCOMPARE(WithFullStop(QStringLiteral("(1 + 2)")), QStringLiteral("(1 + 2)")); // ")" sorts before "."
        // An empty text stays empty, with no full stop added.
        QCOMPARE(WithFullStop(QString()), QString());
    }
};

QTEST_MAIN(WindowProjectTest)
#include "WindowProjectTest.moc"

// The real dialogs on Qt's offscreen platform: the about box, and the file
// dialogs in Czech with their kinds of file.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <map>

#include "ui/AboutDlg.h"
#include "ui/CzechTranslations.h"
#include "ui/MapotvarDlg.h"
#include "ui/QtDialogs.h"
#include "ScriptedWindow.h"

using namespace mapotvar;

class WindowDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // The Czech catalogues must be in place before any dialog is built, because every text
    // compared below is the translated one; if installing fails, the whole test case fails here.
    void initTestCase() { QVERIFY(InstallCzechTranslations(*qApp)); }

    void aboutBox()
    {
        TWindow w;
        // The about command asks the scripted dialogs for exactly one modal dialog.
        w.Dlg.AboutMnuClick();
        QCOMPARE(w.Dialogs.ModalDialogs, 1);
        // A separate box, parented to the window, so that its labels and button can be read and
        // clicked directly.
        TAboutDlg about(&w.Dlg);
        QCOMPARE(about.windowTitle(), QStringLiteral("O Aplikaci ..."));
        QCOMPARE(about.size(), QSize(401, 125));
        QCOMPARE(about.Label2->text(), QStringLiteral("Mapotvar 1.2"));
        // Label1 sits 4 px to the right of Label2 and 4 px above it.
        QCOMPARE(about.Label1->pos() - about.Label2->pos(), QPoint(4, -4));
        QCOMPARE(about.Image1->pixmap().size(), QSize(118, 100));
        // The title reads: its darkest ink against the box's face at least
        // the 4.5 : 1 contrast asked of body text.
        const QImage shot = about.grab().toImage();
        // The three weights add up to 1, so white gives 1 and black gives 0.
        const auto luminance = [](QRgb c) { return (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) / 255; };
        // The scan starts at white's luminance, so any pixel the title paints can only lower it.
        double darkest = 1;
        // grab() covers the whole dialog, so the dialog's own coordinates index the shot; the scan
        // covers the title label's rows and its first 200 px.
        for (int y = about.Label2->y(); y < about.Label2->y() + about.Label2->height(); ++y)
            for (int x = about.Label2->x(); x < about.Label2->x() + 200; ++x)
                darkest = std::min(darkest, luminance(shot.pixel(x, y)));
        const double face = luminance(about.palette().color(QPalette::Window).rgb());
        // This is the WCAG contrast ratio. For example, a face of 0.9 against ink of 0.1 gives
        // 0.95 / 0.15 ≈ 6.3, which passes. On failure the message shows the ratio.
        QVERIFY2((face + 0.05) / (darkest + 0.05) >= 4.5, qPrintable(QString::number((face + 0.05) / (darkest + 0.05))));
        // A button closes it, and Escape does.
        about.show();
        // OK accepts the box, which hides it.
        QTest::mouseClick(about.OkBtn, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
        about.show();
        // The box is shown again and the test waits until it is exposed, so the key event reaches
        // a live window; Escape on a QDialog rejects it.
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
    }

    // Each row pairs a file dialog of the window with the exact filter list Qt must show, in
    // order.
    void fileDialogsSpeakCzechAndShowEachPatternOnce_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("filters");
        // The "All" entry comes first and gathers every pattern of the kinds below it, once each.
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
        // at() throws for a dialog name that is not in the map, so a misspelt row fails instead of
        // testing nothing.
        const std::map<QString, TFileDialog*> dialogs = {
            {"LoadDlg", &w.Dlg.LoadDlg}, {"StoreDlg", &w.Dlg.StoreDlg}, {"SaveDlg", &w.Dlg.SaveDlg}, {"PolygonDlg", &w.Dlg.PolygonDlg}};
        // The real dialog, looked at while it is open, then cancelled.
        QStringList shown;
        QString lookIn, accept;
        QSize size;
        // -1 stays when the dialog has no tree view.
        int cutColumns = -1;
        // A zero-delay timer fires only once an event loop runs, here the one inside the modal
        // file dialog opened by ChooseFile. If no QFileDialog is modal, nothing is recorded and
        // the comparisons below fail.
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
                // Column 0, the name, is skipped; every other column not sized to its contents
                // adds one.
                for (int column = 1; column < view->header()->count(); ++column)
                    cutColumns += view->header()->sectionResizeMode(column) != QHeaderView::ResizeToContents;
            }
            // Rejecting ends the dialog's loop, so ChooseFile returns.
            box->reject();
        });
        TQtDialogs qtDialogs;
        // A cancelled dialog comes back as std::nullopt.
        QCOMPARE(qtDialogs.ChooseFile(&w.Dlg, *dialogs.at(dialog)), std::nullopt);
        QCOMPARE(shown, filters);
        QCOMPARE(lookIn, QStringLiteral("Hledat v:"));
        // Opening dialogs show "&Otevřít", saving ones "&Uložit".
        QVERIFY2(accept == QStringLiteral("&Otevřít") || accept == QStringLiteral("&Uložit"), qPrintable(accept));
        QVERIFY(size.width() >= 800 && size.height() >= 480);
        QCOMPARE(cutColumns, 0); // size, type and date take the width their texts need
        // The overwrite question and the standard buttons are Qt's, in Czech too.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
                 QStringLiteral("Soubor %1 již existuje.\nChcete jej nahradit?"));
        // Qt's own contexts are used here, so this passes only if InstallCzechTranslations also
        // loaded Qt's catalogue.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ano"));
    }

    // kindsDown counts keystrokes on the kind list: the first is Down, any later one is Up. So 0
    // stays on BMP, 1 goes to GeoTIFF, and 2 goes to GeoTIFF and back to BMP.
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
        // The old name puts the dialog in the temporary folder, which the callback below waits to
        // see listed.
        w.Dlg.StoreDlg.FileName = (folder.path() + QStringLiteral("/old.bmp")).toStdString();
        // The kind picked as a person does, with the keyboard on the list
        // of kinds (down, and up again for the third row).
        QTimer::singleShot(0, &w.Dlg, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // These object names belong to the children of Qt's widget-based dialog. If they are
            // missing, the box is rejected, so the test fails on has_value instead of hanging.
            auto* kinds = box ? box->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")) : nullptr;
            auto* name = box ? box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!kinds || !name) {
                if (box)
                    box->reject();
                return;
            }
            auto* view = box->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            // QFileSystemModel loads folders asynchronously, so the test waits for the view's root
            // to be the folder; qWaitFor gives up after its default timeout and the box is
            // rejected.
            if (!QTest::qWaitFor([&] { return view->rootIndex().data(QFileSystemModel::FilePathRole).toString() == folder.path(); })) {
                box->reject();
                return;
            }
            for (int k = 0; k < kindsDown; ++k)
                QTest::keyClick(kinds, k == 0 ? Qt::Key_Down : Qt::Key_Up);
            // The name as the dialog takes a typed one; typing itself leaves
            // Qt's view holding a stale selection on the offscreen platform.
            box->selectFile(folder.path() + QStringLiteral("/sheet"));
            // accept() is virtual, so QFileDialog's own accept runs on the selected name.
            static_cast<QDialog*>(box)->accept(); // the Save button
        });
        TQtDialogs qtDialogs;
        const std::optional<std::string> file = qtDialogs.ChooseFile(&w.Dlg, w.Dlg.StoreDlg);
        QVERIFY(file.has_value());
        // Only the file name is compared, because the folder differs on every run.
        QCOMPARE(QFileInfo(QString::fromStdString(*file)).fileName(), chosen);
    }
};

QTEST_MAIN(WindowDialogsTest)
#include "WindowDialogsTest.moc"

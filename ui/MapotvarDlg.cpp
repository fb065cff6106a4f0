/*
 * Builds the main window: the menus, whose items each run their handler through Guarded; the
 * scroll box with the paint box laid over the preview; and the status strip under it. The file
 * dialogs get their filters from the tables of file kinds below, and Choose keeps the name last
 * chosen in each dialog. The title is Caption alone, or Caption followed by ApplicationTitle while
 * TitleShowsRun is set. closeEvent asks through FormCloseQuery. When a run is going, it leaves the
 * close to the run's end through CloseWhenRunEnds.
 */
#include "ui/MapotvarDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <new>

#include "base/Errors.h"
#include "geometry/Rounding.h"
#include "load/ProjectLoad.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"
#include "ui/AboutDlg.h"
#include "ui/PaintBox.h"
#include "ui/PlausibilityPnl.h"
#include "ui/PreviewImage.h"
#include "ui/StripLabel.h"

namespace mapotvar {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

const QString ErrorCaption = QStringLiteral("Chyba");
// A file dialog's choices, one a line, in the dialog's order: the text the
// user reads and the patterns (";" between two); the first is preselected.
struct TFileKind {
    const char* Description;
    const char* Patterns;
};

// There is one kind each for projects and polygons; the output dialog offers BMP first, then
// GeoTIFF.
const TFileKind ProjectKinds[] = {{"Projekt mapotvar", "*.mvp"}};
const TFileKind PolygonKinds[] = {{"Soubor s polygonem", "*.Pol"}};
const TFileKind OutputKinds[] = {{"Bitmaps (*.bmp)", "*.bmp"}, {"GeoTIFF (*.tif;*.tiff)", "*.tif;*.tiff"}};
// A new kind is a line here, and its patterns in the first line too.
const TFileKind PictureKinds[] = {
    {"All (*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff;*.png)", "*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff;*.png"},
    {"CompuServe GIF obrázek (*.gif)", "*.gif"},
    {"JPEG Image File (*.jpg)", "*.jpg"},
    {"Bitmaps (*.bmp)", "*.bmp"},
    {"Icons (*.ico)", "*.ico"},
    {"Enhanced Metafiles (*.emf)", "*.emf"},
    {"Windows Metafile (*.wmf)", "*.wmf"},
    {"TIFF obrázek (*.tif;*.tiff)", "*.tif;*.tiff"},
    {"PNG obrázek (*.png)", "*.png"},
};

// The kinds as one filter text, "description|patterns|description|patterns".
template <std::size_t N> QString FilterOf(const TFileKind (&kinds)[N])
{
    QStringList parts;
    for (const TFileKind& kind : kinds)
        parts << QString::fromUtf8(kind.Description) << QString::fromUtf8(kind.Patterns);
    return parts.join(QLatin1Char('|'));
}

} // namespace

QString WithFullStop(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The test is on the last UTF-8 byte, not the last character. "Chyba" gives "Chyba.", and
    // "chyba 3" gives "chyba 3." because '3' sorts after '.'. A text ending in ".", "!", ")" or a
    // space stays as it is. A non-ASCII last character ends in a byte of 0x80 or more, so it gets
    // the stop. Empty text stays empty.
    return !bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.' ? text + QLatin1Char('.') : text;
}

QString ApplicationTitleOf(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    // The name is cut at the first dot, so "/opt/bin/MAPOTVAR.exe" gives "MAPOTVAR"; with no dot
    // the whole name stays. The first letter keeps its case: "MAPOTVAR" becomes "Mapotvar", and
    // "mapotvar" stays "mapotvar".
    name = name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    return name.left(1) + name.mid(1).toLower();
}

// The title comes from the application's own first argument, the program path, not from arguments,
// which starts after it.
TMapotvarDlg::TMapotvarDlg(TDialogs& dialogs, QStringList arguments)
    : ApplicationTitle(ApplicationTitleOf(QCoreApplication::arguments().value(0))), Dialogs(dialogs),
      Arguments(std::move(arguments))
{
    Caption = QStringLiteral("Mapotvar bitmapy");
    ShowTitle();
    setWindowIcon(QIcon(DrawEmblem(64, 64)));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    // Each dialog is filter, default extension, whether it saves, and the last name. The project's
    // open and save dialogs share one filter. SaveDlg and StoreDlg save, so they ask before
    // overwriting. The output and picture dialogs add no extension.
    OpenDlg = {FilterOf(ProjectKinds), QStringLiteral("*.mvp"), false, {}};
    SaveDlg = {FilterOf(ProjectKinds), QStringLiteral("*.mvp"), true, {}};
    PolygonDlg = {FilterOf(PolygonKinds), QStringLiteral("*.pol"), false, {}};
    StoreDlg = {FilterOf(OutputKinds), {}, true, {}};
    LoadDlg = {FilterOf(PictureKinds), {}, false, {}};
    CreateActions();
    CreateLayout();
    CreatePointsPanel();
    // The resize comes after the menus exist, so the menu bar's height is known; 380 pixels go to
    // the content below it.
    resize(516, 380 + menuBar()->sizeHint().height());
}

TMapotvarDlg::~TMapotvarDlg() = default;

void TMapotvarDlg::CreateActions()
{
    // An item of a menu, or of the menu bar itself.
    const auto item = [this](auto* menu, const QString& caption, void (TMapotvarDlg::*handler)()) {
        QAction* action = menu->addAction(caption);
        connect(action, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    // Function keys are shown in the menu and act through ShortcutActs, so
    // that a disabled menu disables its keys too.
    const auto functionKey = [this](QAction* action, Qt::Key key, const QString& name) {
        // The tab puts the key's name in the menu's shortcut column without making it the action's
        // shortcut; the key itself belongs to the window-level QShortcut.
        action->setText(action->text() + QLatin1Char('\t') + name);
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            // This is checked on every press, so a disabled item, or one in a disabled menu,
            // ignores its key.
            if (ShortcutActs(action))
                action->trigger();
        });
    };

    ProjektMnu = menuBar()->addMenu(QStringLiteral("Projekt"));
    NewMnu = item(ProjektMnu, QStringLiteral("Nový"), &TMapotvarDlg::NewMnuClick);
    LoadMnu = item(ProjektMnu, QStringLiteral("Nahrát"), &TMapotvarDlg::LoadMnuClick);
    SaveMnu = item(ProjektMnu, QStringLiteral("Uložit"), &TMapotvarDlg::SaveMnuClick);
    SaveAsMnu = item(ProjektMnu, QStringLiteral("Uložit jako ..."), &TMapotvarDlg::SaveAsMnuClick);
    ProjektMnu->addSeparator();
    ExiMnu = item(ProjektMnu, QStringLiteral("Konec"), &TMapotvarDlg::ExiMnuClick);
    functionKey(NewMnu, Qt::Key_F4, QStringLiteral("F4"));
    functionKey(LoadMnu, Qt::Key_F3, QStringLiteral("F3"));
    functionKey(SaveMnu, Qt::Key_F2, QStringLiteral("F2"));
    functionKey(ExiMnu, Qt::Key_F10, QStringLiteral("F10"));
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { Guarded([this] { EscapeKeyPress(); }); });

    PohledMnu = menuBar()->addMenu(QStringLiteral("Pohled"));
    const auto zoom = [this](const QString& caption, double factor) {
        QAction* action = PohledMnu->addAction(caption);
        action->setCheckable(true);
        // The factor rides in the action's data, and ZoomClick receives the action itself.
        action->setData(factor);
        connect(action, &QAction::triggered, this, [this, action] { Guarded([this, action] { ZoomClick(action); }); });
        return action;
    };
    // Zoom_2 is the largest level and Zoom4, a sixteenth, the smallest; Zoom0 is the 1 : 1 view,
    // checked at start.
    Zoom_2 = zoom(QStringLiteral("Zvětšený 4 x"), 4);
    Zoom_1 = zoom(QStringLiteral("Zvětšený 2 x"), 2);
    Zoom0 = zoom(QStringLiteral("Normální"), 1);
    Zoom1 = zoom(QStringLiteral("Zmenšený 2 x"), 0.5);
    Zoom2 = zoom(QStringLiteral("Zmenšený 4 x"), 0.25);
    Zoom3 = zoom(QStringLiteral("Zmenšený 8 x"), 0.125);
    Zoom4 = zoom(QStringLiteral("Zmenšený 16 x"), 0.0625);
    Zoom0->setChecked(true);
    PohledMnu->addSeparator();
    ZoomInMnu = item(PohledMnu, QStringLiteral("Zvětšit"), &TMapotvarDlg::ZoomInMnuClick);
    ZoomOutMnu = item(PohledMnu, QStringLiteral("Zmenšit"), &TMapotvarDlg::ZoomOutMnuClick);
    // Ctrl+= works as well, for keyboards where + is the shifted = key.
    ZoomInMnu->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOutMnu->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    // A hidden menu's shortcuts act only through a visible widget holding the item.
    addAction(ZoomInMnu);
    addAction(ZoomOutMnu);

    SetupMnu = menuBar()->addMenu(QStringLiteral("Paramerty"));
    // SetupMnuClick runs each time the menu is about to open, before its items show, not when an
    // item is chosen.
    connect(SetupMnu, &QMenu::aboutToShow, this, [this] { Guarded([this] { SetupMnuClick(); }); });
    VstupniObrazekMnu = item(SetupMnu, QStringLiteral("Vstupní obrázek"), &TMapotvarDlg::VstupniObrazekMnuClick);
    PolygonMnu = item(SetupMnu, QStringLiteral("Polygon"), &TMapotvarDlg::PolygonMnuClick);
    SesouhlaseniMnu = SetupMnu->addMenu(QStringLiteral("Sesouhlasovací body"));
    AMnu = item(SesouhlaseniMnu, QStringLiteral("Bod A"), &TMapotvarDlg::AMnuClick);
    BMnu = item(SesouhlaseniMnu, QStringLiteral("Bod B"), &TMapotvarDlg::BMnuClick);
    CMnu = item(SesouhlaseniMnu, QStringLiteral("Bod C"), &TMapotvarDlg::CMnuClick);
    SesouhlaseniMnu->addSeparator();
    KrizeMnu = item(SesouhlaseniMnu, QStringLiteral("Najít kříže"), &TMapotvarDlg::FindCrossesClick);
    SetupMnu->addSeparator();
    VystupniObrazekMnu = item(SetupMnu, QStringLiteral("Výstupní obrázek"), &TMapotvarDlg::VystupniObrazekMnuClick);
    JtskMnu = SetupMnu->addMenu(QStringLiteral("Jtsk souřadniíce bodů"));
    AXMnu = item(JtskMnu, QStringLiteral("Bod A - "), &TMapotvarDlg::AXMnuClick);
    BXMnu = item(JtskMnu, QStringLiteral("Bod B - "), &TMapotvarDlg::BXMnuClick);
    CXMnu = item(JtskMnu, QStringLiteral("Bod C - "), &TMapotvarDlg::CXMnuClick);
    JtskMnu->addSeparator();
    AJmMnu = item(JtskMnu, QStringLiteral("Bod A -"), &TMapotvarDlg::AJmMnuClick);
    BJmMnu = item(JtskMnu, QStringLiteral("Bod B -"), &TMapotvarDlg::BJmMnuClick);
    CJmMnu = item(JtskMnu, QStringLiteral("Bod C -"), &TMapotvarDlg::CJmMnuClick);
    OzrezMnu = SetupMnu->addMenu(QStringLiteral("Ořezová plohca"));
    XOdMnu = item(OzrezMnu, QStringLiteral("X od -"), &TMapotvarDlg::XOdMnuClick);
    XDoMnu = item(OzrezMnu, QStringLiteral("X do"), &TMapotvarDlg::XDoMnuClick);
    YOdMnu = item(OzrezMnu, QStringLiteral("Y od"), &TMapotvarDlg::YOdMnuClick);
    YDoMnu = item(OzrezMnu, QStringLiteral("Y do"), &TMapotvarDlg::YDoMnuClick);
    OzrezMnu->addSeparator();
    Vymazat1 = item(OzrezMnu, QStringLiteral("Vymazat"), &TMapotvarDlg::Vymazat1Click);
    Rozitmy1 = item(OzrezMnu, QStringLiteral("Rozšířit myší"), &TMapotvarDlg::Rozitmy1Click);
    PixelyMnu = item(SetupMnu, QStringLiteral("Pixely na metr"), &TMapotvarDlg::PixelyMnuClick);
    SetupMnu->addSeparator();
    BodyMnu = item(SetupMnu, QStringLiteral("Tabulka sesouhlasovacích bodů"), &TMapotvarDlg::BodyMnuClick);
    BodyMnu->setCheckable(true);

    // Actions on the menu bar itself act on a click, with no menu to open.
    StartMnu = item(menuBar(), QStringLiteral("Start"), &TMapotvarDlg::StartMnuClick);
    StopMnu = item(menuBar(), QStringLiteral("Stop"), &TMapotvarDlg::StopMnuClick);
    AboutMnu = item(menuBar(), QStringLiteral("O Aplikaci"), &TMapotvarDlg::AboutMnuClick);
    // Disabled until a painting of the overlay finds a valid set-up.
    StartMnu->setEnabled(false);
    StopMnu->setVisible(false);
}

void TMapotvarDlg::CreateLayout()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ScrollBox1 = new QScrollArea(central);
    // The content is not resizable: it keeps the size SizeScrollContent gives it, so the scroll
    // bars follow the preview, not the viewport.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The content has no parent until setWidget below takes it into the scroll area.
    ScrollContent = new QWidget;
    ScrollContent->resize(0, 0);
    Image = new TPreviewImage(ScrollContent);
    Image->setGeometry(0, 0, 105, 105);
    PaintBox = new TPaintBox(ScrollContent);
    PaintBox->setGeometry(0, 0, 89, 75);
    // Both widgets sit at the content's origin. Raised, the paint box lies over the preview, takes
    // the mouse and draws the overlay on top of the picture.
    PaintBox->raise();
    Image->OnPaint = [this](const QRect& area) { Guarded([&] { Image->Paint(area); }); };
    PaintBox->OnPaint = [this] { Guarded([this] { PaintBoxPaint(); }); };
    PaintBox->OnMouseDown = [this](Qt::MouseButton button, QPoint at) { Guarded([&] { ImageMouseDown(button, at); }); };
    PaintBox->OnMouseMove = [this](QPoint at) { Guarded([&] { PaintBoxMouseMove(at); }); };
    PaintBox->OnWheel = [this](int delta, Qt::KeyboardModifiers modifiers, QPoint at) {
        // taken is set before the handler runs, so the answer stays true with Ctrl held even when
        // the handler throws; without Ctrl it is false.
        bool taken = false;
        Guarded([&] { taken = (modifiers & Qt::ControlModifier) != 0; PaintBoxMouseWheel(delta, modifiers, at); });
        return taken;
    };
    ScrollBox1->setWidget(ScrollContent);
    column->addWidget(ScrollBox1, 1);

    Panel1 = new QWidget(central);
    // The strip is 18 pixels high whatever its labels hold.
    Panel1->setFixedHeight(18);
    auto* strip = new QHBoxLayout(Panel1);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    Progress = new QProgressBar(Panel1);
    // The range is 0 to 100 at rest; the cross find sets the maximum to its node count while it
    // works.
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setTextVisible(false);
    strip->addWidget(Progress, 1);
    // Shown in the progress bar's place while a pick is armed (beside it
    // during a run); it never widens the window.
    PickPnl = new TStripLabel(Panel1);
    PickPnl->setContentsMargins(4, 0, 4, 0);
    PickPnl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    PickPnl->hide();
    strip->addWidget(PickPnl, 1);
    // Shares the strip with the progress bar rather than widening the window.
    PlausibilityPnl = new TPlausibilityPnl(Panel1);
    PlausibilityPnl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    strip->addWidget(PlausibilityPnl, 2);
    FitPnl = new TStripLabel(Panel1);
    FitPnl->setContentsMargins(4, 0, 4, 0);
    FitPnl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FitPnl->hide();
    // Stretches 1, 2 and 3 share the width left beside InfoPnl's fixed 185 pixels among the
    // widgets shown; a hidden one takes no share.
    strip->addWidget(FitPnl, 3);
    InfoPnl = new TStripLabel(Panel1);
    InfoPnl->setFixedWidth(185);
    InfoPnl->setAlignment(Qt::AlignCenter);
    strip->addWidget(InfoPnl);
    column->addWidget(Panel1);

    setCentralWidget(central);
}

void TMapotvarDlg::Guarded(const std::function<void()>& handler)
{
    QString failure;
    try {
        handler();
        return;
    } catch (const std::bad_alloc&) {
        failure = QStringLiteral("Nedostatek paměti");
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Neznámá chyba");
    }
    try {
        // The box is captioned with ApplicationTitle, so during a find the caption carries the
        // percentage too.
        Dialogs.ErrorBox(this, ApplicationTitle, WithFullStop(failure));
    } catch (...) {
        // A box that cannot be shown must still not take the event loop down.
    }
}

bool TMapotvarDlg::ShortcutActs(QAction* item) const
{
    // The check climbs through every menu holding the item: NewMnu's F4 does nothing while
    // ProjektMnu's own action is disabled, even if NewMnu itself is enabled. The window and the
    // menu bar are not QMenu, so the climb ends there.
    if (!item->isEnabled() || !item->isVisible())
        return false;
    for (QObject* owner : item->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(owner))
            if (!ShortcutActs(menu->menuAction()))
                return false;
    return true;
}

void TMapotvarDlg::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show centres the window and runs FormShow; later show events pass only to the
    // base class.
    if (Shown)
        return;
    Shown = true;
    // The window is centred on the screen's available area using the frame's size, so the title
    // bar counts too.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    Guarded([this] { FormShow(); });
}

void TMapotvarDlg::closeEvent(QCloseEvent* event)
{
    // CloseAllowed is set when a find ends after the question already allowed closing, so the user
    // is not asked twice.
    if (CloseAllowed) {
        event->accept();
        return;
    }
    bool mayClose = false;
    // If FormCloseQuery throws, mayClose stays false: the error box shows and the window stays
    // open.
    Guarded([&] { mayClose = FormCloseQuery(); });
    if (mayClose && Running) {
        // A run goes on to its end, its output saved; then the window closes.
        CloseWhenRunEnds = true;
        mayClose = false;
    }
    event->setAccepted(mayClose);
}

std::optional<std::string> TMapotvarDlg::Choose(TFileDialog& dialog, const std::string& current)
{
    // The current name is offered; after a cancel the dialog keeps current, not the name chosen
    // before it.
    dialog.FileName = current;
    const std::optional<std::string> chosen = Dialogs.ChooseFile(this, dialog);
    if (chosen)
        dialog.FileName = *chosen;
    return chosen;
}

void TMapotvarDlg::SetCaption()
{
    // For the project x.mvp the caption is "Mapotvar bitmapy x.mvp".
    Caption = QStringLiteral("Mapotvar bitmapy ") + Text(State.ProjectFileName);
    ShowTitle();
}

// Qt on X11 would add the application display name to every title: the
// program never sets one, and adds its title itself while a run shows its
// percentage.
void TMapotvarDlg::ShowTitle()
{
    // During a find the title reads, for example, "Mapotvar bitmapy x.mvp — Mapotvar 37% kříže".
    setWindowTitle(TitleShowsRun ? Caption + QStringLiteral(" — ") + ApplicationTitle : Caption);
}

void TMapotvarDlg::ShowPreview(bool visible)
{
    // The preview and the paint box are shown and hidden together, and SizeScrollContent counts
    // only the shown ones.
    Image->setVisible(visible);
    PaintBox->setVisible(visible);
}

// The scroll range follows the visible children, as the old scroll box did.
void TMapotvarDlg::SizeScrollContent()
{
    QSize size(0, 0);
    for (QWidget* child : {static_cast<QWidget*>(Image), static_cast<QWidget*>(PaintBox)})
        if (!child->isHidden())
            size = size.expandedTo(child->size());
    ScrollContent->resize(size);
}

void TMapotvarDlg::AboutMnuClick()
{
    // The box lives on the stack, so it is gone when Dialogs.ShowModal returns. Going through
    // Dialogs lets tests answer it.
    TAboutDlg about(this);
    Dialogs.ShowModal(about);
}

} // namespace mapotvar

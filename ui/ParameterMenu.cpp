// The menu "Paramerty": captions that show the current values, and the
// commands that set them by typing or by choice.
#include <QAction>
#include <QMenu>

#include "base/Cp1250.h"
#include "geometry/FixedText.h"
#include "geometry/NumberReading.h"
#include "geometry/Rounding.h"
#include "project/PolygonFile.h"
#include "ui/MapotvarDlg.h"

namespace mapotvar {

namespace {

// These captions are shared by the input boxes of the grid points and of the crop bounds.
const QString GridCaption = QStringLiteral("Sesouhlasování do JTSK");
const QString CropCaption = QStringLiteral("Ořezová plocha");

// fx(): three decimals, cut to 20 characters.
QString Fx(double value) { return QString::fromStdString(FixedText(value).substr(0, 20)); }

QString Dec(std::int64_t value) { return QString::fromStdString(IntegerText(value)); }

QString PointCaption(const char* prefix, TRealPoint picturePoint)
{
    // Rounds half to even, so 12.5 shows as 12 and 13.5 as 14. A NaN, an infinity or a value
    // beyond 9e18, which no 64-bit integer holds, shows as "?".
    const auto rounded = [](double v) { return std::isfinite(v) && std::fabs(v) < 9e18 ? Dec(RoundHalfEven(v)) : QStringLiteral("?"); };
    return QString::fromUtf8(prefix) + rounded(picturePoint.X) + QLatin1Char(',') + rounded(picturePoint.Y) + QLatin1Char(']');
}


} // namespace

// Rebuilds every caption of the menu from State, so each item shows its current value when the
// menu is opened.
void TMapotvarDlg::SetupMnuClick()
{
    AXMnu->setText(QStringLiteral("Bod A - [") + Fx(State.JtskA.X) + QStringLiteral(", ") + Fx(State.JtskA.Y) + QLatin1Char(']'));
    BXMnu->setText(QStringLiteral("Bod B - [") + Fx(State.JtskB.X) + QStringLiteral(", ") + Fx(State.JtskB.Y) + QLatin1Char(']'));
    CXMnu->setText(QStringLiteral("Bod C - [") + Fx(State.JtskC.X) + QStringLiteral(", ") + Fx(State.JtskC.Y) + QLatin1Char(']'));
    AJmMnu->setText(QStringLiteral("Bod A   ") + QString::fromStdString(Cp1250ToUtf8(State.NameA.Text())));
    BJmMnu->setText(QStringLiteral("Bod B   ") + QString::fromStdString(Cp1250ToUtf8(State.NameB.Text())));
    CJmMnu->setText(QStringLiteral("Bod C   ") + QString::fromStdString(Cp1250ToUtf8(State.NameC.Text())));
    // TakeNamedPoint looks names up among State.Points, so with no point loaded the name items are
    // disabled.
    for (QAction* item : {AJmMnu, BJmMnu, CJmMnu})
        item->setEnabled(State.PointCount() > 0);
    AMnu->setText(PointCaption("Bod A   [", State.ImgA));
    BMnu->setText(PointCaption("Bod B   [", State.ImgB));
    CMnu->setText(PointCaption("Bod C   [", State.ImgC));
    XOdMnu->setText(QStringLiteral("X od [") + Fx(State.XOd) + QLatin1Char(']'));
    XDoMnu->setText(QStringLiteral("X do [") + Fx(State.XDo) + QLatin1Char(']'));
    YOdMnu->setText(QStringLiteral("Y od [") + Fx(State.YOd) + QLatin1Char(']'));
    YDoMnu->setText(QStringLiteral("Y do [") + Fx(State.YDo) + QLatin1Char(']'));
    PixelyMnu->setText(QStringLiteral("Pixely na metr - ") + Dec(State.PixelsPerMetre));
}

// A typed text that is not a number is refused with a message that says why;
// a number is never taken from part of a text (12,5 is not 12).
std::optional<double> TMapotvarDlg::TypedReal(const QString& text)
{
    // The plain "není číslo" is the fallback message, and only a value out of range or a comma
    // that a point would cure gets its own.
    TNumberFault fault = TNumberFault::NotANumber;
    if (const std::optional<double> value = ReadRealText(text.toStdString(), &fault))
        return value;
    QString why = QStringLiteral("není číslo");
    QString withPoint = text;
    // The comma check traces like this: "12,5" fails, "12.5" reads, so the message suggests
    // (12.5). "abc,d" still fails with points and gets the plain message.
    withPoint.replace(QLatin1Char(','), QLatin1Char('.'));
    if (fault == TNumberFault::OutOfRange)
        why = QStringLiteral("je mimo rozsah čísel");
    else if (text.contains(QLatin1Char(',')) && ReadRealText(withPoint.toStdString()))
        why = QStringLiteral("není číslo: desetinná místa se oddělují tečkou (") + withPoint + QLatin1Char(')');
    Dialogs.ErrorBox(this, QStringLiteral("Chyba"), QLatin1Char('"') + text + QStringLiteral("\" ") + why +
                                                         QStringLiteral("; hodnota zůstává beze změny"));
    return std::nullopt;
}

void TMapotvarDlg::TypeGridPoint(const char* prompt, TRealPoint& gridPoint, TShortText& name)
{
    const QString answer = Dialogs.InputBox(this, GridCaption, QString::fromUtf8(prompt),
                                            Fx(gridPoint.X) + QStringLiteral(", ") + Fx(gridPoint.Y)).left(255);
    // The answer is split at its first comma: "100.5, 200" gives "100.5" and " 200". With no
    // comma, x is empty and y is the whole answer, and each half is cut to 20 characters.
    const qsizetype comma = answer.indexOf(QLatin1Char(','));
    const QString xText = comma < 0 ? QString() : answer.left(comma).left(20);
    const QString yText = (comma < 0 ? answer : answer.mid(comma + 1)).left(20);
    // Both halves are read before either is stored: one bad half changes nothing.
    const std::optional<double> x = TypedReal(xText);
    if (!x)
        return;
    const std::optional<double> y = TypedReal(yText);
    if (!y)
        return;
    gridPoint = {*x, *y};
    // A typed point belongs to no polygon point, so any name it was taken under is cleared.
    name = TShortText();
    State.Modified = true;
    UpdateView();
}

void TMapotvarDlg::AXMnuClick() { TypeGridPoint("Bod A - :", State.JtskA, State.NameA); }
void TMapotvarDlg::BXMnuClick() { TypeGridPoint("Bod B - X:", State.JtskB, State.NameB); }
void TMapotvarDlg::CXMnuClick() { TypeGridPoint("Bod C - X:", State.JtskC, State.NameC); }

void TMapotvarDlg::TakeNamedPoint(TRealPoint& gridPoint, TShortText& name)
{
    // The prompt reads "Bod A - :" for all three points.
    const QString answer = Dialogs.InputBox(this, GridCaption, QStringLiteral("Bod A - :"),
                                            QString::fromStdString(Cp1250ToUtf8(name.Text())));
    // Names are held, and compared byte for byte, in the project's code page;
    // a character it lacks matches no name.
    const std::optional<std::string> typed = Utf8ToCp1250(answer.left(255).toStdString());
    if (!typed)
        return;
    // The first point whose name matches is taken, and later duplicates are ignored. With no
    // match, or a cancelled box, nothing changes and no message is shown.
    for (const TPolygonPoint& point : State.Points)
        if (point.Name.Text() == *typed) {
            name = point.Name;
            gridPoint = {point.X, point.Y};
            State.Modified = true;
            UpdateView();
            return;
        }
}

void TMapotvarDlg::AJmMnuClick() { TakeNamedPoint(State.JtskA, State.NameA); }
void TMapotvarDlg::BJmMnuClick() { TakeNamedPoint(State.JtskB, State.NameB); }
void TMapotvarDlg::CJmMnuClick() { TakeNamedPoint(State.JtskC, State.NameC); }

void TMapotvarDlg::TypeCropBound(const char* prompt, double& bound)
{
    const QString answer = Dialogs.InputBox(this, CropCaption, QString::fromUtf8(prompt), QString::fromStdString(FixedText(bound)));
    // The answer is cut to 255 characters before it is read, and a refused value leaves the bound
    // as it was.
    const std::optional<double> value = TypedReal(answer.left(255));
    if (!value)
        return;
    bound = *value;
    State.Modified = true;
    UpdateView();
}

void TMapotvarDlg::XOdMnuClick() { TypeCropBound("X od:", State.XOd); }
void TMapotvarDlg::XDoMnuClick() { TypeCropBound("X do:", State.XDo); }
void TMapotvarDlg::YOdMnuClick() { TypeCropBound("Y od:", State.YOd); }
void TMapotvarDlg::YDoMnuClick() { TypeCropBound("Y do:", State.YDo); }

// All four bounds at zero make XOd < XDo false, so the next painting disables Start and draws no
// grid.
void TMapotvarDlg::Vymazat1Click() { State.XOd = State.XDo = State.YOd = State.YDo = 0; }

void TMapotvarDlg::PixelyMnuClick()
{
    const QString answer =
        Dialogs.InputBox(this, QStringLiteral("Hustaota výstupu"), QStringLiteral("Pixely na metr"), Dec(State.PixelsPerMetre)).left(255);
    TNumberFault fault = TNumberFault::NotANumber;
    // Only a whole number fitting 32 bits is taken, and the out-of-range message states those
    // limits.
    const std::optional<std::int32_t> value = ReadInt32Text(answer.toStdString(), &fault);
    if (!value) {
        const QString why = fault == TNumberFault::OutOfRange ? QStringLiteral("je mimo rozsah celých čísel (-2147483648 až 2147483647)")
                                                              : QStringLiteral("není celé číslo");
        Dialogs.ErrorBox(this, QStringLiteral("Chyba"),
                         QLatin1Char('"') + answer + QStringLiteral("\" ") + why + QStringLiteral("; hodnota zůstává beze změny"));
        return;
    }
    // Any 32-bit value is stored here, including 0, for which the overlay draws no grid.
    State.PixelsPerMetre = *value;
    State.Modified = true;
    UpdateView();
}

void TMapotvarDlg::VystupniObrazekMnuClick()
{
    const std::optional<std::string> chosen = Choose(StoreDlg, State.OutputFileName);
    // A cancelled choice leaves the file name and the Modified flag untouched.
    if (!chosen)
        return;
    State.OutputFileName = *chosen;
    State.Modified = true;
    UpdateView();
}

void TMapotvarDlg::PolygonMnuClick()
{
    if (Running)
        return; // the run draws this polygon into its output when the pass ends
    const std::optional<std::string> chosen = Choose(PolygonDlg, State.PolygonFileName);
    if (!chosen)
        return;
    State.PolygonFileName = *chosen;
    State.Modified = true;
    // The order is needed because the names are laid out from the freshly loaded State.Points
    // before the view updates, so the repaint finds them ready.
    LoadPolygon(State);
    LayOutPolygonNames();
    UpdateView();
}

} // namespace mapotvar

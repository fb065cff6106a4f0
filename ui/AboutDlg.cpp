#include "ui/AboutDlg.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace mapotvar {

QPixmap DrawEmblem(int width, int height)
{
    QPixmap emblem(width, height);
    emblem.fill(Qt::transparent);
    QPainter painter(&emblem);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(width / 118.0, height / 100.0);
    // A sheet turned a little, as a scan lies before it is placed.
    painter.translate(59, 50);
    painter.rotate(-8);
    const QRectF sheet(-44, -36, 88, 72);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    painter.setBrush(QColor(250, 248, 236));
    painter.drawRect(sheet);
    painter.setPen(QPen(QColor(0, 110, 160), 1));
    for (int k = 1; k < 4; ++k) {
        painter.drawLine(QPointF(sheet.left() + k * 22, sheet.top()), QPointF(sheet.left() + k * 22, sheet.bottom()));
        painter.drawLine(QPointF(sheet.left(), sheet.top() + k * 18), QPointF(sheet.right(), sheet.top() + k * 18));
    }
    QPainterPath road;
    road.moveTo(-40, 20);
    road.cubicTo(-15, -30, 10, 40, 40, -24);
    painter.setPen(QPen(Qt::black, 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(road);
    painter.setPen(QPen(QColor(200, 0, 0), 2));
    for (const QPointF point : {QPointF(-26, -22), QPointF(28, -14), QPointF(-6, 24)}) {
        painter.drawLine(point - QPointF(6, 0), point + QPointF(6, 0));
        painter.drawLine(point - QPointF(0, 6), point + QPointF(0, 6));
    }
    return emblem;
}

namespace {

QFont TitleFont()
{
    // The comic hand where the machine has it; otherwise a bold sans italic,
    // which reads at this size where a thin serif one does not.
    QFont font;
    const QStringList families = QFontDatabase::families();
    const bool comic = families.contains(QStringLiteral("Comic Sans MS"));
    font.setFamilies(comic ? QStringList{QStringLiteral("Comic Sans MS")} : QStringList{QStringLiteral("DejaVu Sans")});
    font.setBold(!comic);
    font.setItalic(true);
    font.setPixelSize(29);
    return font;
}

} // namespace

TAboutDlg::TAboutDlg(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("O Aplikaci ..."));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    setFixedSize(401, 125);
    Image1 = new QLabel(this);
    Image1->setGeometry(12, 12, 118, 100);
    Image1->setPixmap(DrawEmblem());
    const QString title = QStringLiteral("Mapotvar 1.2");
    Label1 = new QLabel(title, this);
    Label1->setGeometry(152, 24, 245, 40);
    Label1->setFont(TitleFont());
    // White on the light button face could not be read: the title is dark
    // over a light grey copy, the same drawing in colours that contrast.
    Label1->setStyleSheet(QStringLiteral("color: #b4b4b4; background: transparent;"));
    Label2 = new QLabel(title, this);
    Label2->setGeometry(148, 28, 253, 40);
    Label2->setFont(TitleFont());
    Label2->setStyleSheet(QStringLiteral("color: #14286e; background: transparent;"));
    // Escape closes the box too, as any dialog.
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setGeometry(309, 86, 80, 28);
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace mapotvar

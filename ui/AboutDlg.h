#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

namespace mapotvar {

// "O Aplikaci ...": the emblem and the title over a grey copy, and "OK".
class TAboutDlg : public QDialog {
public:
    explicit TAboutDlg(QWidget* owner);

    QLabel* Image1;
    QLabel* Label1; // the grey copy, 4 pixels right and up
    QLabel* Label2; // the title, painted over it
    QPushButton* OkBtn;
};

// The emblem, 118 x 100: a map sheet with a grid and three control points.
// The window's icon is drawn from it too.
QPixmap DrawEmblem(int width = 118, int height = 100);

} // namespace mapotvar

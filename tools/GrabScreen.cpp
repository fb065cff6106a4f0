// Saves what the X screen shows as a PNG: the screenshots of the README.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mapotvar-grab-screen FILE.png\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "mapotvar-grab-screen: cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// Saves what the X screen shows as a PNG, or the part X Y WIDTH HEIGHT of it:
// the screenshots of the README.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: mapotvar-grab-screen FILE.png [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QPixmap shot = argc == 6 ? QGuiApplication::primaryScreen()->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]),
                                                                                   std::atoi(argv[4]), std::atoi(argv[5]))
                                   : QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "mapotvar-grab-screen: cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

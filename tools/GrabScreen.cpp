// Saves what the X screen shows as a PNG, or the part X Y WIDTH HEIGHT of it:
// the screenshots of the README. With --cursor the mouse cursor is drawn in
// (X leaves it out of a grab), where XFixes can tell it.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#ifdef MAPOTVAR_GRAB_CURSOR
// After Qt's headers: Xlib defines macros (None, Bool) that Qt's use.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

// The cursor's image over shot, whose top-left corner is at (left, top) of the screen.
void DrawCursor(QImage& shot, int left, int top)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    int event = 0, error = 0;
    if (XFixesQueryExtension(display, &event, &error))
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) {
            // 32-bit premultiplied ARGB, one to an unsigned long.
            QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < cursor->height; ++y)
                for (int x = 0; x < cursor->width; ++x)
                    image.setPixel(x, y, static_cast<QRgb>(cursor->pixels[y * cursor->width + x]));
            QPainter painter(&shot);
            painter.drawImage(cursor->x - cursor->xhot - left, cursor->y - cursor->yhot - top, image);
            XFree(cursor);
        }
    XCloseDisplay(display);
}

} // namespace
#else
namespace {
void DrawCursor(QImage&, int, int) {}
} // namespace
#endif

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    QStringList arguments = QGuiApplication::arguments().mid(1);
    const bool withCursor = !arguments.isEmpty() && arguments.first() == QLatin1String("--cursor");
    if (withCursor)
        arguments.removeFirst();
    if (arguments.size() != 1 && arguments.size() != 5) {
        std::fprintf(stderr, "usage: mapotvar-grab-screen [--cursor] FILE.png [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    const bool part = arguments.size() == 5;
    const int left = part ? arguments[1].toInt() : 0, top = part ? arguments[2].toInt() : 0;
    const QPixmap shot = part ? QGuiApplication::primaryScreen()->grabWindow(0, left, top, arguments[3].toInt(), arguments[4].toInt())
                              : QGuiApplication::primaryScreen()->grabWindow(0);
    QImage image = shot.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (withCursor && !image.isNull())
        DrawCursor(image, left, top);
    if (image.isNull() || !image.save(arguments[0], "PNG")) {
        std::fprintf(stderr, "mapotvar-grab-screen: cannot grab the screen into %s\n", qPrintable(arguments[0]));
        return 1;
    }
    return 0;
}

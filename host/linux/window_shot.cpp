// mirovat_window_shot WINDOW-ID FILE.png: saves what an X window shows as a PNG. scripts/run uses
// it on a virtual display, where no screenshot tool of the system is at hand.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QDeadlineTimer>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

// A window that is mapped but not yet painted shows one colour: the server's background.
bool painted(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mirovat_window_shot WINDOW-ID FILE.png\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    bool ok = false;
    const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || !screen) {
        std::fprintf(stderr, "mirovat_window_shot: no such window or no screen\n");
        return 1;
    }
    // The first frame may reach the server a moment after the map: grab until it shows, within a
    // deadline a loaded machine's first start stays inside.
    QDeadlineTimer deadline(30000);
    QImage shot = screen->grabWindow(window).toImage();
    while (!painted(shot) && !deadline.hasExpired()) {
        QThread::msleep(50);
        shot = screen->grabWindow(window).toImage();
    }
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "mirovat_window_shot: cannot grab or save\n");
        return 1;
    }
    return 0;
}

// The floor of a start: a bare Qt window of the calendar's size that draws a few lines of text and
// boxes in its first paint, and does nothing else.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class Bare final : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(246, 244, 240));
        for (int i = 0; i < 12; ++i) {
            p.fillRect(QRect(20 + (i % 6) * 150, 60 + (i / 6) * 200, 140, 190), QColor(255, 255, 255));
            p.drawText(QPoint(28 + (i % 6) * 150, 80 + (i / 6) * 200), QStringLiteral("Day %1").arg(i + 1));
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Bare window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(960, 680);
    window.show();
    return app.exec();
}

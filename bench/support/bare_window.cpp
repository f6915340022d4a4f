// The floor of a start: a bare Qt window of the calendar's size that draws six weeks of numbered
// cells in its first paint, and does nothing else.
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
        // Six weeks of numbered cells, as plain as a month can be drawn.
        const double w = width() / 7.0, h = (height() - 40) / 6.0;
        for (int i = 0; i < 42; ++i) {
            const QRectF cell(i % 7 * w + 1, 40 + i / 7 * h + 1, w - 2, h - 2);
            p.fillRect(cell, QColor(255, 252, 240));
            p.drawText(cell.adjusted(6, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop, QString::number(i % 31 + 1));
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

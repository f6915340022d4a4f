#include "app/ui/home/layer_frames.h"

#include "app/platform/error_boundary.h"

#include <QApplication>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Beyond this many rectangles the repainted area is kept as their bounding box.
constexpr int kMaxDamageRects = 32;

} // namespace

LayerFrames::Frame::Frame(QSize pixels, double ratio)
    : message(pixels),
      image(message.pixels(), pixels.width(), pixels.height(), qsizetype(pixels.width()) * 4,
            QImage::Format_RGBA8888_Premultiplied)
{
    image.setDevicePixelRatio(ratio);
}

LayerFrames::LayerFrames(QWidget& page) : _page(page)
{
    // Every widget of the page, also those added later; a paint event is what reaches the screen.
    qApp->installEventFilter(this);
}

LayerFrames::~LayerFrames()
{
    qApp->removeEventFilter(this);
}

void LayerFrames::invalidate(const QRegion& area)
{
    _damage += area;
}

bool LayerFrames::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Paint || type == QEvent::Move || type == QEvent::Resize) && !_drawing
        && watched->isWidgetType())
        guarded({}, u"layer frames: a repaint"_s, [&] { _note(static_cast<QWidget*>(watched), event); });
    return QObject::eventFilter(watched, event);
}

void LayerFrames::_note(QWidget* widget, QEvent* event)
{
    if (widget != &_page && !_page.isAncestorOf(widget))
        return;
    QRegion area;
    if (event->type() == QEvent::Paint) {
        area = static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(&_page, QPoint()));
    } else {
        // A moved widget's pixels are moved on screen, not repainted (a scrolled timeline).
        if (widget == &_page || !widget->isVisible())
            return;
        QRect before(widget->pos(), widget->size());
        if (event->type() == QEvent::Move)
            before.moveTopLeft(static_cast<QMoveEvent*>(event)->oldPos());
        else
            before.setSize(static_cast<QResizeEvent*>(event)->oldSize());
        area = QRegion(before) + widget->geometry();
        area.translate(widget->parentWidget()->mapTo(&_page, QPoint()));
    }
    _damage += area;
    if (_damage.rectCount() > kMaxDamageRects)
        _damage = _damage.boundingRect();
}

bool LayerFrames::draw(double devicePixelRatio)
{
    const QSize pixels = (QSizeF(_page.size()) * devicePixelRatio).toSize();
    if (pixels.isEmpty())
        return false;
    // A pixel more around each change: antialiased edges and fractional ratios reach that far.
    QRegion damage;
    for (const QRect& r : std::exchange(_damage, QRegion()))
        damage += r.adjusted(-1, -1, 1, 1);
    if (_front && (_front->message.size() != pixels || _front->image.devicePixelRatio() != devicePixelRatio)) {
        _front.reset();
        _back.reset();
    }
    for (Frame* frame : {_front.get(), _back.get()})
        if (frame)
            frame->stale += damage;
    // The host still reads the other frame: a new one. A copy of the front frame is the page but
    // for the front's stale area, and costs far less than drawing the whole page.
    if (!_back || !_back->message.free()) {
        _back = std::make_unique<Frame>(pixels, devicePixelRatio);
        if (_front) {
            std::memcpy(_back->image.bits(), _front->image.constBits(), size_t(_front->image.sizeInBytes()));
            _back->stale = _front->stale;
        } else {
            _back->stale = _page.rect();
        }
    }
    _paint(*_back);
    // The front frame is the page's picture outside its stale area, so comparing that area tells.
    const bool changed = !_front || !_hostHasFront || !_sameWithin(*_back, *_front, _front->stale, devicePixelRatio);
    if (!changed) {
        _front->stale = QRegion();
        return false;
    }
    std::swap(_front, _back);
    _hostHasFront = false;
    return true;
}

void LayerFrames::renderWhole(QImage& target, double devicePixelRatio, QImage::Format format)
{
    const QSize pixels = (QSizeF(_page.size()) * devicePixelRatio).toSize();
    if (target.size() != pixels || target.format() != format || !target.isDetached())
        target = QImage(pixels, format);
    target.setDevicePixelRatio(devicePixelRatio);
    target.fill(Qt::transparent);
    _drawing = true;
    const auto done = qScopeGuard([this] { _drawing = false; });
    _page.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
}

void LayerFrames::_paint(Frame& frame)
{
    const QRegion area = std::exchange(frame.stale, QRegion()) & _page.rect();
    if (area.isEmpty())
        return;
    // Our own render's paint events change nothing on screen.
    _drawing = true;
    const auto done = qScopeGuard([this] { _drawing = false; });
    {
        QPainter p(&frame.image);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setClipRegion(area);
        p.fillRect(area.boundingRect(), Qt::transparent);
    }
    _page.render(&frame.image, area.boundingRect().topLeft(), area, QWidget::DrawChildren);
}

bool LayerFrames::_sameWithin(const Frame& a, const Frame& b, const QRegion& area, double ratio)
{
    const QImage& x = a.image;
    const QImage& y = b.image;
    for (const QRect& r : area) {
        const int left = std::clamp(int(std::floor(r.left() * ratio)), 0, x.width());
        const int right = std::clamp(int(std::ceil((r.right() + 1) * ratio)), 0, x.width());
        const int top = std::clamp(int(std::floor(r.top() * ratio)), 0, x.height());
        const int bottom = std::clamp(int(std::ceil((r.bottom() + 1) * ratio)), 0, x.height());
        const size_t bytes = size_t(right - left) * 4;
        for (int row = top; row < bottom && bytes > 0; ++row)
            if (std::memcmp(x.constScanLine(row) + left * 4, y.constScanLine(row) + left * 4, bytes) != 0)
                return false;
    }
    return true;
}

} // namespace tivomer

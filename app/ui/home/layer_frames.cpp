#include "app/ui/home/layer_frames.h"

#include "app/platform/error_boundary.h"

#include <QApplication>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>

#include <algorithm>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TIVOMER_RGBA_AVX2 1
#endif
#include <cmath>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Beyond this many rectangles the repainted area is kept as their bounding box.
constexpr int kMaxDamageRects = 32;
// About the share of the cache that a band of the working picture may take; an area up to a few
// bands goes at once, as each band's paint costs a walk over the page's widgets.
constexpr qsizetype kBandBytes = 1 << 21;
constexpr qsizetype kOnePassBytes = 4 * kBandBytes;

// The device pixels that a logical rectangle touches, within an image of this size.
QRect devicePixels(const QRect& r, double ratio, QSize size)
{
    const int left = std::clamp(int(std::floor(r.left() * ratio)), 0, size.width());
    const int right = std::clamp(int(std::ceil((r.right() + 1) * ratio)), 0, size.width());
    const int top = std::clamp(int(std::floor(r.top() * ratio)), 0, size.height());
    const int bottom = std::clamp(int(std::ceil((r.bottom() + 1) * ratio)), 0, size.height());
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

#ifdef TIVOMER_RGBA_AVX2
// Eight pixels a shuffle: the band just painted is still in the cache, where the reorder's own
// instructions are what it costs. Returns how many pixels it wrote.
__attribute__((target("avx2"))) int toRgbaAvx2(const quint32* from, quint32* to, int count)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, //
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x + 8), _mm256_shuffle_epi8(b, order));
    }
    return x;
}

bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Premultiplied pixels as ARGB32 holds them in 32-bit words, written in RGBA byte order.
void toRgbaRow(const quint32* from, quint32* to, int count)
{
    int x = 0;
#ifdef TIVOMER_RGBA_AVX2
    if (hasAvx2())
        x = toRgbaAvx2(from, to, count);
#endif
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN && (defined(__SSE2__) || defined(_M_X64))
    // Four pixels at a time: the copy of a whole 4K picture stays near the cost of a memcpy.
    const __m128i keep = _mm_set1_epi32(int(0xff00ff00u));
    const __m128i low = _mm_set1_epi32(0xff);
    for (; x + 4 <= count; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x),
                         _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(red, blue)));
    }
#endif
    for (; x < count; ++x) {
        const quint32 argb = from[x];
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        to[x] = (argb & 0xff00ff00u) | ((argb & 0x00ff0000u) >> 16) | ((argb & 0x000000ffu) << 16);
#else
        to[x] = (argb << 8) | (argb >> 24);
#endif
    }
}

} // namespace

LayerFrames::Frame::Frame(QSize pixels, double ratio)
    : message(pixels),
      image(message.pixels(), pixels.width(), pixels.height(), qsizetype(pixels.width()) * 4,
            QImage::Format_RGBA8888_Premultiplied)
{
    image.setDevicePixelRatio(ratio);
}

LayerFrames::LayerFrames(QWidget& page, bool fillsItself) : _page(page), _fillsItself(fillsItself)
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
    if (_work.size() != pixels || _work.devicePixelRatio() != devicePixelRatio) {
        _front.reset();
        _back.reset();
        _work = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _work.setDevicePixelRatio(devicePixelRatio);
        _workStale = _page.rect();
    }
    _workStale += damage;
    for (Frame* frame : {_front.get(), _back.get()})
        if (frame)
            frame->stale += damage;
    // The host still reads the other frame: a new one.
    if (!_back || !_back->message.free())
        _newBack();
    _paintAndCopy(*_back);
    // The front frame is the page's picture outside its stale area, so comparing that area tells.
    const bool changed = !_front || !_hostHasFront || !_sameWithin(*_back, *_front, _front->stale, devicePixelRatio);
    if (!changed) {
        _front->stale = QRegion();
        return false;
    }
    std::swap(_front, _back);
    _hostHasFront = false;
    // The first picture's twin is made now, beside a whole render, rather than at the first change.
    if (!_back)
        _newBack();
    return true;
}

// A copy of the front frame is the page but for the front's stale area, and costs far less than
// drawing the whole page.
void LayerFrames::_newBack()
{
    _back = std::make_unique<Frame>(_work.size(), _work.devicePixelRatio());
    if (_front) {
        std::memcpy(_back->image.bits(), _front->image.constBits(), size_t(_front->image.sizeInBytes()));
        _back->stale = _front->stale;
    } else {
        _back->stale = _page.rect();
    }
}

void LayerFrames::renderWhole(QImage& target, double devicePixelRatio, QImage::Format format)
{
    const QSize pixels = (QSizeF(_page.size()) * devicePixelRatio).toSize();
    // Drawn as the frames are: in the painter's own format, then put into the one asked for.
    const bool rgba = format == QImage::Format_RGBA8888_Premultiplied;
    const QImage::Format drawn = rgba ? QImage::Format_ARGB32_Premultiplied : format;
    QImage whole;
    QImage& canvas = rgba ? whole : target;
    if (canvas.size() != pixels || canvas.format() != drawn || !canvas.isDetached())
        canvas = QImage(pixels, drawn);
    canvas.setDevicePixelRatio(devicePixelRatio);
    canvas.fill(Qt::transparent);
    {
        _drawing = true;
        const auto done = qScopeGuard([this] { _drawing = false; });
        _page.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    if (!rgba)
        return;
    if (target.size() != pixels || target.format() != format || !target.isDetached())
        target = QImage(pixels, format);
    target.setDevicePixelRatio(devicePixelRatio);
    for (int row = 0; row < pixels.height(); ++row)
        toRgbaRow(reinterpret_cast<const quint32*>(whole.constScanLine(row)),
                  reinterpret_cast<quint32*>(target.scanLine(row)), pixels.width());
}

// A large area goes in bands of rows, each copied while its pixels are still in the cache; a
// band's copy waits for the next band's paint, which may reach into the band's last device row.
void LayerFrames::_paintAndCopy(Frame& frame)
{
    const QRegion paint = std::exchange(_workStale, QRegion()) & _page.rect();
    const QRegion copy = std::exchange(frame.stale, QRegion());
    const QRect bounds = (paint | copy).boundingRect();
    const double ratio = _work.devicePixelRatio();
    const double rowBytes = std::ceil(bounds.width() * ratio) * 4 * ratio; // a logical row's
    const int rows = rowBytes * bounds.height() <= double(kOnePassBytes) ? std::max(1, bounds.height())
                                                                        : std::max(1, int(double(kBandBytes) / rowBytes));
    std::optional<QRegion> waiting;
    for (int top = bounds.top(); top <= bounds.bottom(); top += rows) {
        const QRect band(bounds.left(), top, bounds.width(), rows);
        _paint(paint & band);
        if (waiting)
            _copy(frame, *waiting);
        waiting = copy & band;
    }
    if (waiting)
        _copy(frame, *waiting);
}

void LayerFrames::_paint(const QRegion& area)
{
    if (area.isEmpty())
        return;
    // Our own render's paint events change nothing on screen.
    _drawing = true;
    const auto done = qScopeGuard([this] { _drawing = false; });
    // The page's fill replaces the old pixels but where it covers the last row or column of
    // device pixels in part (a fractional ratio).
    const QSizeF exact = QSizeF(_page.size()) * _work.devicePixelRatio();
    if (!_fillsItself || exact.width() < _work.width() || exact.height() < _work.height()) {
        QPainter p(&_work);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setClipRegion(area);
        p.fillRect(area.boundingRect(), Qt::transparent);
    }
    _page.render(&_work, area.boundingRect().topLeft(), area, QWidget::DrawChildren);
}

// The working picture is the page everywhere once painted: its pixels over a frame's stale
// area, from the painter's byte order to the host's RGBA order.
void LayerFrames::_copy(Frame& frame, const QRegion& area)
{
    const double ratio = _work.devicePixelRatio();
    for (const QRect& r : area) {
        const QRect px = devicePixels(r, ratio, _work.size());
        for (int row = px.top(); row <= px.bottom(); ++row)
            toRgbaRow(reinterpret_cast<const quint32*>(_work.constScanLine(row)) + px.left(),
                      reinterpret_cast<quint32*>(frame.image.scanLine(row)) + px.left(), px.width());
    }
}

bool LayerFrames::_sameWithin(const Frame& a, const Frame& b, const QRegion& area, double ratio)
{
    const QImage& x = a.image;
    const QImage& y = b.image;
    for (const QRect& r : area) {
        const QRect px = devicePixels(r, ratio, x.size());
        const size_t bytes = size_t(px.width()) * 4;
        for (int row = px.top(); row <= px.bottom(); ++row)
            if (std::memcmp(x.constScanLine(row) + px.left() * 4, y.constScanLine(row) + px.left() * 4, bytes) != 0)
                return false;
    }
    return true;
}

} // namespace tivomer

/*
 * Turns a window size, an optional anchor and an optional chosen size into the card's frame and
 * grip. Size is settled first, then position, since the position bounds depend on the final width
 * and height. The returned maxima feed clampMemoCardSize, so a dragged size obeys the same limits
 * as a placed one.
 */
#include "app/ui/card/memo_card_placement.h"

#include <algorithm>

namespace tivomer {

namespace {

constexpr double kMargin = 8;
constexpr double kMinWidth = 300;
constexpr double kMinHeight = 260;
constexpr double kGrip = 22;

// Clamps like std::clamp, but the upper bound wins when the bounds cross, so a window smaller
// than the minimum card still gets a card that fits it.
double clampTo(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

} // namespace

MemoCardPlacement placeMemoCard(const QSizeF& window, const std::optional<QRectF>& anchor,
                                const std::optional<QSizeF>& chosen, const QMarginsF& safeArea,
                                const QMarginsF& viewInsets)
{
    const double W = window.width();
    const double H = window.height();
    const QRectF a = anchor.value_or(QRectF(W / 2 - 70, H / 2 - 100, 140, 200));
    const double top = safeArea.top() + kMargin;
    // The larger bottom inset counts, not the sum.
    const double reserve = std::max(viewInsets.bottom(), safeArea.bottom());
    const double maxW = W - 2 * kMargin;
    const double maxH = std::max(H - reserve - kMargin - top, 120.0);

    const double prefW = chosen ? chosen->width() : std::max(1.8 * a.width(), 420.0);
    const double prefH = chosen ? chosen->height() : std::max(3 * a.height(), 440.0);
    const double w = clampTo(prefW, std::min(kMinWidth, maxW), maxW);
    const double h = clampTo(prefH, std::min(kMinHeight, maxH), maxH);

    const double left = clampTo(a.center().x() - w / 2, kMargin, W - w - kMargin);
    // In a 1000 × 800 window without anchor or insets the card is 420 × 600; the wanted top 276
    // exceeds 800 - 8 - 600 = 192, so it moves up to 192. The inner max stops a low upper bound
    // from lifting the card above top.
    const double topEdge = clampTo(a.top() - 24, top, std::max(top, H - reserve - kMargin - h));

    MemoCardPlacement out;
    out.card = QRectF(left, topEdge, w, h);
    out.grip = QRectF(left + w - kGrip, topEdge + h - kGrip, kGrip, kGrip);
    out.maxWidth = maxW;
    out.maxHeight = maxH;
    return out;
}

QSizeF clampMemoCardSize(const QSizeF& size, const MemoCardPlacement& p)
{
    return {clampTo(size.width(), std::min(kMinWidth, p.maxWidth), p.maxWidth),
            clampTo(size.height(), std::min(kMinHeight, p.maxHeight), p.maxHeight)};
}

} // namespace tivomer

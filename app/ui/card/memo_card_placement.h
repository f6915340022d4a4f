#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tivomer {

// Where the day memo card stands in the window and how large it is, all in logical pixels of
// the window.
struct MemoCardPlacement
{
    QRectF card;    // the card's frame
    QRectF grip;    // the resize square in the card's bottom-right corner
    double maxWidth = 0;
    double maxHeight = 0;
};

// The card's frame for a window of that size: centred on the anchor (the clicked cell; none
// stands for a 140 × 200 box in the window's middle), its top 24 px above the anchor's, inside
// margins of 8 px; the chosen size when there is one, else grown from the anchor. safeArea and
// viewInsets are the system's insets (none on a desktop).
MemoCardPlacement placeMemoCard(const QSizeF& window, const std::optional<QRectF>& anchor,
                                const std::optional<QSizeF>& chosen, const QMarginsF& safeArea = {},
                                const QMarginsF& viewInsets = {});

// A size dragged with the grip, clamped as the card's size is in the given placement.
QSizeF clampMemoCardSize(const QSizeF& size, const MemoCardPlacement& placement);

} // namespace tivomer

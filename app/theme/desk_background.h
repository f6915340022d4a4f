#pragma once

#include "app/theme/desk_theme.h"

#include <QRectF>

#include <array>

class QPainter;

namespace tivomer {

// A theme's backdrop: the background colour and, when the theme has blobs, blurred circles
// under the content. The child fills the whole box and is drawn after paint().
class DeskBackground final
{
public:
    explicit DeskBackground(DeskTheme theme) : _theme(std::move(theme)) {}

    struct BlobPlace
    {
        double x, y, d; // left and top as fractions of width and height, diameter of the shortest side
    };
    static constexpr std::array<BlobPlace, 4> kBlobPlaces{
        {{-0.25, -0.08, 0.9}, {0.75, 0.25, 0.85}, {-0.15, 0.62, 0.8}, {0.8, 0.85, 0.65}}};

    const DeskTheme& theme() const { return _theme; }
    // The blob layer is not clipped to the box: blurred light may fall outside it.
    void paint(QPainter& painter, const QRectF& box) const;

private:
    DeskTheme _theme;
};

} // namespace tivomer

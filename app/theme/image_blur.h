#pragma once

#include <QImage>

namespace tivomer {

// A Gaussian blur of standard deviation sigma (pixels) on both axes, approximated by three
// box blurs; pixels beyond the edges repeat the edge (clamp). Large sigmas blur a reduced
// copy, which the eye cannot tell apart. Returns ARGB32_Premultiplied.
QImage gaussianBlur(const QImage& source, double sigma);

} // namespace tivomer

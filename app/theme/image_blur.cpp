#include "app/theme/image_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tivomer {

namespace {

// Widths of three successive box blurs whose result approximates a Gaussian of sigma.
std::array<int, 3> boxRadii(double sigma)
{
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const long m = std::lround(mIdeal);
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i)
        radii[static_cast<size_t>(i)] = ((i < m ? wl : wu) - 1) / 2;
    return radii;
}

// One box pass of radius r along lines of `count` pixels spaced `step` apart; `lines` lines
// start `lineStep` apart. Works on premultiplied pixels, so colours do not bleed from
// transparent areas.
void boxPass(quint32* data, int count, qsizetype step, int lines, qsizetype lineStep, int r, std::vector<quint32>& tmp)
{
    if (r <= 0 || count <= 1)
        return;
    tmp.resize(static_cast<size_t>(count));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        quint32* line = data + l * lineStep;
        auto at = [&](int i) { return line[std::clamp(i, 0, count - 1) * step]; };
        quint32 sa = 0, sr = 0, sg = 0, sb = 0;
        for (int i = -r; i <= r; ++i) {
            const quint32 p = at(i);
            sa += p >> 24;
            sr += (p >> 16) & 0xFF;
            sg += (p >> 8) & 0xFF;
            sb += p & 0xFF;
        }
        for (int i = 0; i < count; ++i) {
            // Rounded mean of the window.
            const quint32 h = static_cast<quint32>(window / 2);
            tmp[static_cast<size_t>(i)] = (((sa + h) / window) << 24) | (((sr + h) / window) << 16)
                | (((sg + h) / window) << 8) | ((sb + h) / window);
            const quint32 out = at(i - r);
            const quint32 in = at(i + r + 1);
            sa += (in >> 24) - (out >> 24);
            sr += ((in >> 16) & 0xFF) - ((out >> 16) & 0xFF);
            sg += ((in >> 8) & 0xFF) - ((out >> 8) & 0xFF);
            sb += (in & 0xFF) - (out & 0xFF);
        }
        for (int i = 0; i < count; ++i)
            line[i * step] = tmp[static_cast<size_t>(i)];
    }
}

void boxBlur(QImage& img, double sigma)
{
    const auto radii = boxRadii(sigma);
    auto* data = reinterpret_cast<quint32*>(img.bits());
    const qsizetype stride = img.bytesPerLine() / 4;
    std::vector<quint32> tmp;
    for (const int r : radii) {
        boxPass(data, img.width(), 1, img.height(), stride, r, tmp);
        boxPass(data, img.height(), stride, img.width(), 1, r, tmp);
    }
}

} // namespace

QImage gaussianBlur(const QImage& source, double sigma)
{
    QImage img = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0.0 || img.isNull())
        return img;
    const int factor = std::max(1, static_cast<int>(std::floor(sigma / 6.0)));
    if (factor == 1) {
        boxBlur(img, sigma);
        return img;
    }
    const int w = std::max(1, img.width() / factor);
    const int h = std::max(1, img.height() / factor);
    QImage small = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    boxBlur(small, sigma * w / img.width());
    QImage out = small.scaled(img.width(), img.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

} // namespace tivomer

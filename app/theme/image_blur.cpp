#include "app/theme/image_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tivomer {

namespace {

// Radii of three successive box blurs whose result approximates a Gaussian of sigma.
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

struct Sum
{
    quint32 a = 0, r = 0, g = 0, b = 0;
    void add(quint32 p)
    {
        a += p >> 24;
        r += (p >> 16) & 0xFF;
        g += (p >> 8) & 0xFF;
        b += p & 0xFF;
    }
    void sub(quint32 p)
    {
        a -= p >> 24;
        r -= (p >> 16) & 0xFF;
        g -= (p >> 8) & 0xFF;
        b -= p & 0xFF;
    }
    // The rounded mean of n pixels, with inv = 2^32 / n precomputed (no division per pixel).
    quint32 mean(quint64 inv) const
    {
        constexpr quint64 half = quint64(1) << 31;
        auto m = [&](quint32 v) { return static_cast<quint32>(std::min<quint64>((v * inv + half) >> 32, 255)); };
        return (m(a) << 24) | (m(r) << 16) | (m(g) << 8) | m(b);
    }
};

quint64 reciprocal(quint32 n)
{
    return (quint64(1) << 32) / n;
}

// Box blur of radius r along rows, from src into dst (same size). Pixels are premultiplied,
// so colour does not bleed out of transparent areas; edges repeat.
void horizontal(const QImage& src, QImage& dst, int r)
{
    const int w = src.width();
    const quint64 n = reciprocal(static_cast<quint32>(2 * r + 1));
    for (int y = 0; y < src.height(); ++y) {
        const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(dst.scanLine(y));
        auto at = [&](int i) { return in[std::clamp(i, 0, w - 1)]; };
        Sum s;
        for (int i = -r; i <= r; ++i)
            s.add(at(i));
        for (int x = 0; x < w; ++x) {
            out[x] = s.mean(n);
            s.add(at(x + r + 1));
            s.sub(at(x - r));
        }
    }
}

// The same along columns, keeping one running sum per column so memory is read row by row.
void vertical(const QImage& src, QImage& dst, int r, std::vector<Sum>& sums)
{
    const int w = src.width();
    const int h = src.height();
    const quint64 n = reciprocal(static_cast<quint32>(2 * r + 1));
    auto row = [&](int y) { return reinterpret_cast<const quint32*>(src.constScanLine(std::clamp(y, 0, h - 1))); };
    sums.assign(static_cast<size_t>(w), Sum{});
    for (int i = -r; i <= r; ++i) {
        const quint32* in = row(i);
        for (int x = 0; x < w; ++x)
            sums[static_cast<size_t>(x)].add(in[x]);
    }
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<quint32*>(dst.scanLine(y));
        const quint32* add = row(y + r + 1);
        const quint32* sub = row(y - r);
        for (int x = 0; x < w; ++x) {
            Sum& s = sums[static_cast<size_t>(x)];
            out[x] = s.mean(n);
            s.add(add[x]);
            s.sub(sub[x]);
        }
    }
}

QImage boxBlur(QImage img, double sigma)
{
    QImage other(img.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<Sum> sums;
    for (const int r : boxRadii(sigma)) {
        if (r <= 0)
            continue;
        horizontal(img, other, r);
        vertical(other, img, r, sums);
    }
    return img;
}

// The mean of every f × f block (the last row and column of blocks may be smaller).
QImage shrink(const QImage& src, int f)
{
    const int w = (src.width() + f - 1) / f;
    const int h = (src.height() + f - 1) / f;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    std::vector<Sum> sums(static_cast<size_t>(w));
    std::vector<quint32> counts(static_cast<size_t>(w));
    for (int by = 0; by < h; ++by) {
        std::fill(sums.begin(), sums.end(), Sum{});
        std::fill(counts.begin(), counts.end(), 0u);
        for (int y = by * f; y < std::min(src.height(), (by + 1) * f); ++y) {
            const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(y));
            for (int bx = 0, x = 0; bx < w; ++bx) {
                Sum& s = sums[static_cast<size_t>(bx)];
                const int end = std::min(src.width(), x + f);
                counts[static_cast<size_t>(bx)] += static_cast<quint32>(end - x);
                for (; x < end; ++x)
                    s.add(in[x]);
            }
        }
        auto* o = reinterpret_cast<quint32*>(out.scanLine(by));
        for (int bx = 0; bx < w; ++bx)
            o[bx] = sums[static_cast<size_t>(bx)].mean(reciprocal(counts[static_cast<size_t>(bx)]));
    }
    return out;
}

// Bilinear enlargement of a shrunk image back to w × h, each small pixel standing for the
// centre of its f × f block; beyond the outer centres the edge repeats.
QImage enlarge(const QImage& small, int f, int w, int h)
{
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const int sw = small.width();
    const int sh = small.height();
    // Source position of each output column in 1/256 steps: (x + 0.5) / f − 0.5.
    std::vector<int> x0(static_cast<size_t>(w)), x1(static_cast<size_t>(w)), fx(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double pos = std::clamp((x + 0.5) / f - 0.5, 0.0, sw - 1.0);
        const int i = static_cast<int>(pos);
        x0[static_cast<size_t>(x)] = i;
        x1[static_cast<size_t>(x)] = std::min(i + 1, sw - 1);
        fx[static_cast<size_t>(x)] = static_cast<int>((pos - i) * 256);
    }
    auto mix = [](quint32 p, quint32 q, int t) {
        // Per channel p + (q − p) × t / 256, two channels at a time.
        const quint32 it = static_cast<quint32>(256 - t);
        const quint32 ut = static_cast<quint32>(t);
        const quint32 rb = (((p & 0x00FF00FF) * it + (q & 0x00FF00FF) * ut) >> 8) & 0x00FF00FF;
        const quint32 ag = ((((p >> 8) & 0x00FF00FF) * it + ((q >> 8) & 0x00FF00FF) * ut)) & 0xFF00FF00;
        return rb | ag;
    };
    std::vector<quint32> top(static_cast<size_t>(w)), bottom(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const double pos = std::clamp((y + 0.5) / f - 0.5, 0.0, sh - 1.0);
        const int j = static_cast<int>(pos);
        const int fy = static_cast<int>((pos - j) * 256);
        const auto* r0 = reinterpret_cast<const quint32*>(small.constScanLine(j));
        const auto* r1 = reinterpret_cast<const quint32*>(small.constScanLine(std::min(j + 1, sh - 1)));
        auto* o = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t k = static_cast<size_t>(x);
            o[x] = mix(mix(r0[x0[k]], r0[x1[k]], fx[k]), mix(r1[x0[k]], r1[x1[k]], fx[k]), fy);
        }
    }
    return out;
}

} // namespace

QImage gaussianBlur(const QImage& source, double sigma)
{
    QImage img = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0.0 || img.isNull())
        return img;
    // Past a few pixels of sigma the blur is as smooth at a fraction of the resolution.
    const int factor = std::clamp(static_cast<int>(std::floor(sigma / 3.0)), 1, std::max(1, std::min(img.width(), img.height())));
    if (factor == 1)
        return boxBlur(std::move(img), sigma);
    QImage out = enlarge(boxBlur(shrink(img, factor), sigma / factor), factor, img.width(), img.height());
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

} // namespace tivomer

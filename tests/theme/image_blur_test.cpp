#include "app/theme/image_blur.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>

using tivomer::gaussianBlur;

namespace {

// Black left of x = w/2, white right of it.
QImage stepImage(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            img.setPixel(x, y, 0xFFFFFFFF);
    return img;
}

double normalCdf(double z)
{
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

} // namespace

TEST(GaussianBlur, StepEdgeFollowsTheNormalCurve)
{
    // Small sigmas blur at full resolution; large ones on a reduced copy.
    for (const double sigma : {2.0, 4.0, 9.0, 24.0, 54.0}) {
        SCOPED_TRACE(sigma);
        const int w = static_cast<int>(sigma * 16);
        const QImage out = gaussianBlur(stepImage(w, 40), sigma);
        ASSERT_EQ(out.size(), QSize(w, 40));
        for (const double z : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
            // Pixel centres: the edge lies between w/2 − 1 and w/2.
            const int x = static_cast<int>(std::lround(w / 2.0 - 0.5 + z * sigma));
            const double expected = 255.0 * normalCdf((x + 0.5 - w / 2.0) / sigma);
            EXPECT_NEAR(qRed(out.pixel(x, 20)), expected, 9.0) << "z " << z;
        }
        // Far from the edge nothing changes; the edges of the image repeat, so no dark rim.
        EXPECT_EQ(qRed(out.pixel(w - 1, 0)), 255);
        EXPECT_EQ(qRed(out.pixel(0, 39)), 0);
    }
}

TEST(GaussianBlur, TransparencyDoesNotDarkenColour)
{
    // Premultiplied blurring: red fading into transparency stays red, only fainter.
    for (const double sigma : {3.0, 30.0}) {
        QImage img(200, 20, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                img.setPixelColor(x, y, QColor(255, 0, 0));
        const QImage out = gaussianBlur(img, sigma);
        const QColor edge = out.pixelColor(100, 10);
        EXPECT_NEAR(edge.alpha(), 255.0 * (1.0 - normalCdf(0.5 / sigma)), 9.0);
        EXPECT_GE(edge.red(), 250) << "unpremultiplied colour stays pure red";
        EXPECT_EQ(edge.green(), 0);
    }
}

TEST(GaussianBlur, ZeroSigmaAndTinyImagesAreSafe)
{
    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(QColor(10, 20, 30));
    EXPECT_EQ(gaussianBlur(one, 50).pixelColor(0, 0), QColor(10, 20, 30));
    QImage strip(7, 1, QImage::Format_RGB32);
    strip.fill(Qt::white);
    EXPECT_EQ(gaussianBlur(strip, 0).pixel(3, 0), 0xFFFFFFFFu);
    EXPECT_EQ(gaussianBlur(strip, 40).size(), QSize(7, 1));
    EXPECT_TRUE(gaussianBlur(QImage(), 5).isNull());
}

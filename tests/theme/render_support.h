#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <string>

// Renders land under the build folder for a person to look at.
inline QString renderPath(const QString& name)
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/theme");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

inline void saveRender(const QImage& image, const QString& name)
{
    const QString path = renderPath(name);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

// An image at 96 dpi, so logical pixels are device pixels.
inline QImage canvas(int w, int h, const QColor& fill = Qt::transparent)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    img.fill(fill);
    return img;
}

inline std::string argbOf(const QColor& c)
{
    return QStringLiteral("%1").arg(c.rgba(), 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

// True when every channel is within tolerance.
inline ::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    const bool ok = std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << argbOf(actual) << " is not within " << tolerance << " of "
                                         << argbOf(expected);
}

inline QColor pixelAt(const QImage& img, double x, double y)
{
    return img.pixelColor(static_cast<int>(x), static_cast<int>(y));
}

/*
 * Scaling, font and painting helpers for the memo windows. Lengths in DIPs and font sizes are
 * multiplied by one shared scale, which is measured from the primary screen on first use unless it
 * was set before. The scale, the face and the font cache are shared without a lock, so the callers
 * must keep to one thread. Changing the scale or loading fonts empties the cache and ends the life
 * of font references handed out earlier.
 */
#include "memo/ui/drawing.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <memory>

namespace brimlote {

namespace {

// Zero means not measured yet, so setUiScale(0) makes the next uiScale() measure the screen again.
double gScale = 0;
QString gFace;

struct FontKey
{
    QString face;
    int size;
    int weight;
    friend bool operator==(const FontKey&, const FontKey&) = default;
};

size_t qHash(const FontKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.face, k.size, k.weight);
}

// A hash may move its values as it grows. The shared pointers keep each QFont at its address, so
// references from font() survive later insertions.
QHash<FontKey, std::shared_ptr<QFont>>& cache()
{
    static QHash<FontKey, std::shared_ptr<QFont>> fonts;
    return fonts;
}

} // namespace

double uiScale()
{
    if (gScale <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Logical DPI times the pixel ratio: 96 at a ratio of 1.5 gives 144 and a scale of 1.5.
        // Values of 95 or less, or no screen, give 1.0.
        const double dpi = screen ? screen->logicalDotsPerInch() * screen->devicePixelRatio() : 96.0;
        gScale = dpi > 95 ? dpi / 96.0 : 1.0;
    }
    return gScale;
}

void setUiScale(double scale)
{
    gScale = scale;
    cache().clear();
}

int dip(double v)
{
    // Adding a half before the cut rounds lengths from zero up to the nearest pixel: 5 at scale
    // 1.5 is 7.5 and becomes 8.
    return int(v * uiScale() + 0.5);
}

QString uiFace()
{
    if (gFace.isEmpty()) {
        const QStringList families = QFontDatabase::families();
        gFace = families.contains(QStringLiteral("Malgun Gothic")) ? QStringLiteral("Malgun Gothic")
                                                                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    return gFace;
}

void loadFonts(const QString& programFolder)
{
    const QString home = QDir::homePath();
    const QStringList folders{
        QDir(programFolder).filePath(QStringLiteral("fonts")),
        home + QStringLiteral("/OneDrive/바탕 화면/미로바트/data/app_assets/assets/fonts"),
        home + QStringLiteral("/Desktop/미로바트/data/app_assets/assets/fonts"),
    };
    for (const QString& folder : folders) {
        bool added = false;
        for (const char* name : {"Pretendard-Regular.otf", "Pretendard-Bold.otf"}) {
            const QString path = QDir(folder).filePath(QString::fromLatin1(name));
            if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
                added = true;
        }
        // One loaded file is enough to take the face, and later folders are not tried. The cache
        // is cleared because this may replace a face chosen earlier.
        if (added) {
            gFace = QStringLiteral("Pretendard");
            cache().clear();
            return;
        }
    }
}

QString iconFace()
{
    return QStringLiteral("Segoe MDL2 Assets");
}

const QFont& font(const QString& face, bool bold, double size)
{
    // The key holds whole pixels, so sizes that round alike share a font: 12 at scale 1.25 is 15
    // pixels.
    const FontKey key{face, int(size * uiScale() + 0.5), bold ? 700 : 400};
    auto& fonts = cache();
    auto it = fonts.find(key);
    if (it == fonts.end()) {
        auto f = std::make_shared<QFont>(face);
        // QFont needs a pixel size above zero, so tiny sizes become 1.
        f->setPixelSize(std::max(1, key.size));
        f->setWeight(bold ? QFont::Bold : QFont::Normal);
        f->setStyleStrategy(QFont::PreferAntialias);
        it = fonts.insert(key, f);
    }
    return **it;
}

int textWidth(const QString& s, const QFont& f)
{
    return QFontMetrics(f).horizontalAdvance(s);
}

QColor qcolor(Argb c)
{
    return QColor::fromRgba(c);
}

void roundRect(QPainter& p, const QRectF& r, Argb fill, Argb stroke, double radiusDip)
{
    const double radius = radiusDip * uiScale();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // An Argb of 0 means no fill, and likewise no stroke below.
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, qcolor(fill));
    }
    if (stroke) {
        QPainterPath path;
        path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.strokePath(path, QPen(qcolor(stroke), uiScale()));
    }
    p.restore();
}

void circle(QPainter& p, Argb fill, Argb stroke, double cx, double cy, double diameter, double strokeDip)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    if (fill) {
        p.setBrush(qcolor(fill));
        p.drawEllipse(QPointF(cx, cy), diameter / 2, diameter / 2);
    }
    if (stroke && strokeDip > 0) {
        const double w = strokeDip * uiScale();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(qcolor(stroke), w));
        // The radius is reduced by half the pen to keep the stroke within the diameter: 20 with a
        // pen of 2 gives radius 9 and an outer edge at 10.
        p.drawEllipse(QPointF(cx, cy), (diameter - w) / 2, (diameter - w) / 2);
    }
    p.restore();
}

void text(QPainter& p, const QString& s, const QRect& r, const QFont& f, Argb color, int flags, bool elide)
{
    if (!color)
        return;
    p.save();
    p.setFont(f);
    p.setPen(qcolor(color));
    const QString shown = elide ? QFontMetrics(f).elidedText(s, Qt::ElideRight, r.width()) : s;
    // Qt draws "&" as itself unless asked for mnemonics.
    p.drawText(r, flags, shown);
    p.restore();
}

} // namespace brimlote

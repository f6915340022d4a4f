#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

namespace brimlote {

using Argb = std::uint32_t; // 0xAARRGGBB; 0 draws nothing

// A memo's background without a colour, and the ground of every popup.
constexpr Argb paperBase(bool dark) { return dark ? 0xFF22262D : 0xFFFFF8D6; }

struct Theme
{
    QString id;
    bool dark = true;
    Argb ink = 0;
    Argb sub = 0;
    Argb accent = 0;
    Argb onAccent = 0;
    std::array<Argb, 6> events{};

    // The memo's background: the paper base for no colour, else its event colour mixed into it.
    Argb paper(int color) const;
    Argb paperBase() const { return brimlote::paperBase(dark); }
};

// a mixed into b with the weight x; always opaque.
Argb blend(Argb a, Argb b, double x);
// The same colour with another alpha.
constexpr Argb withAlpha(Argb c, unsigned alpha) { return (c & 0x00FFFFFFu) | (Argb(alpha & 0xFF) << 24); }

// The four themes the memo program knows; none for any other id.
const Theme* themeById(const QString& id);
// The theme every start begins with (graphiteGlass) and the current one, UI thread only.
const Theme& currentTheme();
void setCurrentTheme(const Theme& theme);

// Follows the calendar's theme through its preferences file, looked at again only once its
// modification time moved.
class ThemeFollower final
{
public:
    explicit ThemeFollower(QString path) : _path(std::move(path)) {}
    // preferences.json in the calendar's data folder.
    static QString defaultPath();

    // True when the current theme changed.
    bool check();
    QString path() const { return _path; }

private:
    QString _path;
    QDateTime _seen;
};

} // namespace brimlote

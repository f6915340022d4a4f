/*
 * Keeps the built-in themes and the current one, mixes paper colors from them, and follows the
 * theme named in the preference file. ThemeFollower::check reads that file only when its
 * modification time differs from the last one seen, then looks the id up and replaces the current
 * theme.
 */
#include "memo/ui/theme.h"

#include "app/platform/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace brimlote {

namespace {

// Each entry ends in the six event colors that paper picks from; the first entry is the theme at
// start.
const std::array<Theme, 4>& table()
{
    static const std::array<Theme, 4> themes{{
        {QStringLiteral("graphiteGlass"), true, 0xFFE8EBF0, 0xFF8F98A5, 0xFFA9B8D0, 0xFF14171C,
         {0xFF7FA8D6, 0xFFD98C8C, 0xFF8FBF9A, 0xFFD6B07F, 0xFFA99BD6, 0xFF8F98A5}},
        {QStringLiteral("graphite"), true, 0xFFE4EAE6, 0xFF8E9A93, 0xFF9DBFA6, 0xFF0F1411,
         {0xFF86A9C7, 0xFFD4918B, 0xFF9CC2A0, 0xFFD2B07E, 0xFFADA0D0, 0xFF909A95}},
        {QStringLiteral("bloomGlass"), false, 0xFF2E2A26, 0xFF857D73, 0xFFA8765E, 0xFFFFFFFF,
         {0xFF6F8FB8, 0xFFC27C74, 0xFF7FA58A, 0xFFC79A63, 0xFF9886BF, 0xFF958C82}},
        {QStringLiteral("bloom"), false, 0xFF1E2630, 0xFF6C7684, 0xFF4F6D96, 0xFFFFFFFF,
         {0xFF5B7DB1, 0xFFC06A68, 0xFF5E9B7A, 0xFFC08A4E, 0xFF8571B5, 0xFF7D8794}},
    }};
    return themes;
}

// Overwritten in place, so a reference from currentTheme shows the new theme after a change.
Theme& current()
{
    static Theme theme = table()[0];
    return theme;
}

} // namespace

Argb blend(Argb a, Argb b, double x)
{
    auto channel = [&](int shift) {
        const double ca = double((a >> shift) & 0xFF);
        const double cb = double((b >> shift) & 0xFF);
        // x is the share of a. With b 255, a 0 and x 0.22 this is 198.9 + 0.5, cut to 199. The
        // result is opaque whatever alpha came in.
        return Argb(cb * (1 - x) + ca * x + 0.5) & 0xFF;
    };
    return 0xFF000000u | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

Argb Theme::paper(int color) const
{
    if (color < 0)
        return paperBase();
    // Indices wrap around: color 7 uses entry 1.
    return blend(events[std::size_t(color % 6)], paperBase(), dark ? 0.22 : 0.28);
}

const Theme* themeById(const QString& id)
{
    for (const Theme& t : table())
        if (t.id == id)
            return &t;
    return nullptr;
}

const Theme& currentTheme()
{
    return current();
}

void setCurrentTheme(const Theme& theme)
{
    current() = theme;
}

QString ThemeFollower::defaultPath()
{
    return QDir(tivomer::calendarDataFolder()).filePath(QString::fromLatin1(tivomer::PreferenceStore::fileName));
}

bool ThemeFollower::check()
{
    const QFileInfo info(_path);
    if (!info.exists())
        return false;
    const QDateTime modified = info.lastModified();
    if (modified == _seen)
        return false;
    _seen = modified;
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return false;
    const QJsonValue value =
        doc.object().value(QLatin1String(tivomer::PreferenceStore::keyPrefix) + QStringLiteral("theme"));
    const Theme* found = themeById(value.isString() ? value.toString() : QString());
    // An unknown id keeps the current theme, and true is returned only for a real change.
    if (!found || found->id == current().id)
        return false;
    current() = *found;
    return true;
}

} // namespace brimlote

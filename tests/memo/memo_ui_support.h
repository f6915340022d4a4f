#pragma once

#include "memo/ui/popups/popup_style.h"

#include <QFontDatabase>
#include <QString>

#include <array>

namespace brimlote::testing_support {

// The memo program's four themes, as the popups are handed them.
struct ThemeColors
{
    const char* id;
    bool dark;
    QRgb ink, sub, accent, onAccent;
};

inline const std::array<ThemeColors, 4>& themes()
{
    static const std::array<ThemeColors, 4> all{{
        {"graphiteGlass", true, 0xFFE8EBF0, 0xFF8F98A5, 0xFFA9B8D0, 0xFF14171C},
        {"graphite", true, 0xFFE4EAE6, 0xFF8E9A93, 0xFF9DBFA6, 0xFF0F1411},
        {"bloomGlass", false, 0xFF2E2A26, 0xFF857D73, 0xFFA8765E, 0xFFFFFFFF},
        {"bloom", false, 0xFF1E2630, 0xFF6C7684, 0xFF4F6D96, 0xFFFFFFFF},
    }};
    return all;
}

inline PopupStyle styleOf(const ThemeColors& t, double scale = 1.0)
{
    PopupStyle s;
    s.dark = t.dark;
    s.ink = t.ink;
    s.sub = t.sub;
    s.accent = t.accent;
    s.onAccent = t.onAccent;
    s.scale = scale;
    // Neither Pretendard nor Malgun Gothic is on a Linux machine; a CJK face stands in.
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK KR")))
        s.face = QStringLiteral("Noto Sans CJK KR");
    return s;
}

} // namespace brimlote::testing_support

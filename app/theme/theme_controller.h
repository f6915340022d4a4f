#pragma once

#include "app/theme/desk_theme.h"
#include "common/result.h"

#include <QObject>

namespace tivomer {

class PreferenceStore;

// Holds the current theme, keeps it in the preference `theme` and tells listeners when it
// changes. UI thread only.
class ThemeController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeController)

public:
    static constexpr auto preferenceKey = "theme";

    explicit ThemeController(QObject* parent = nullptr);

    const DeskTheme& theme() const { return _theme; }

    // Reads `theme` from the store, which it keeps; a stored text that names no theme exactly
    // gives the planner theme. Notifies even when nothing changed.
    void init(PreferenceStore& store);

    // Switches at once and notifies, then stores the id's name (not before init). Selecting
    // the current theme does nothing. On a failed write the theme stays chosen for this run.
    Result<void> select(DeskThemeId id);

signals:
    void changed();

private:
    DeskTheme _theme = DeskTheme::planner();
    PreferenceStore* _prefs = nullptr;
};

} // namespace tivomer

#include "app/theme/theme_controller.h"

#include "app/platform/preference_store.h"

namespace tivomer {

ThemeController::ThemeController(QObject* parent)
    : QObject(parent)
{
}

void ThemeController::init(PreferenceStore& store)
{
    _prefs = &store;
    const auto stored = store.getString(QLatin1String(preferenceKey));
    const auto id = stored ? deskThemeIdFromName(*stored) : std::nullopt;
    _theme = DeskTheme::byId(id.value_or(DeskThemeId::planner));
    emit changed();
}

Result<void> ThemeController::select(DeskThemeId id)
{
    if (id == _theme.id())
        return {};
    _theme = DeskTheme::byId(id);
    emit changed();
    if (!_prefs)
        return {};
    Result<void> stored = _prefs->setValue(QLatin1String(preferenceKey), deskThemeIdName(id));
    if (!stored)
        qWarning("theme: the choice stays for this run but was not stored: %s",
                 qUtf8Printable(stored.error()));
    return stored;
}

} // namespace tivomer

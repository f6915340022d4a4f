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

bool ThemeController::select(DeskThemeId id)
{
    if (id == _theme.id())
        return true;
    _theme = DeskTheme::byId(id);
    emit changed();
    if (!_prefs)
        return true;
    QString error;
    if (!_prefs->setValue(QLatin1String(preferenceKey), deskThemeIdName(id), &error)) {
        qWarning("theme: the choice stays for this run but was not stored: %s", qUtf8Printable(error));
        return false;
    }
    return true;
}

} // namespace tivomer

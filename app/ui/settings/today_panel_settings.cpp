/*
 * Keeps two settings in the preference store, with an in-memory fallback for a value the store
 * refused. A setter tries the store first and holds the value here only on failure, and the
 * getters look at the held value before the stored one. Listeners hear changed() by way of the
 * store's own signal, or straight from the setter when the write failed.
 */
#include "app/ui/settings/today_panel_settings.h"

#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"

namespace tivomer {

TodayPanelSettings& TodayPanelSettings::of(PreferenceStore& store)
{
    // The constructor makes the store the parent, so a second call finds the first object here and
    // the store deletes it.
    if (auto* existing = store.findChild<TodayPanelSettings*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new TodayPanelSettings(store);
}

TodayPanelSettings::TodayPanelSettings(PreferenceStore& store) : QObject(&store), _store(store)
{
    connect(&store, &PreferenceStore::changed, this, [this](const QString& key) {
        guarded({}, QStringLiteral("today panel: preference changed"), [&] {
            if (key == QLatin1String(onKey) || key == QLatin1String(cornerKey))
                emit changed();
        });
    });
}

TodayPanelSettings::~TodayPanelSettings() = default;

bool TodayPanelSettings::on() const
{
    if (_unsavedOn)
        return *_unsavedOn;
    return _store.getBool(QString::fromLatin1(onKey)).value_or(false);
}

int TodayPanelSettings::corner() const
{
    if (_unsavedCorner)
        return *_unsavedCorner;
    const std::optional<qint64> stored = _store.getInt(QString::fromLatin1(cornerKey));
    // A stored 7 gives 1, just as a missing value does.
    return stored && *stored >= topLeft && *stored <= bottomRight ? int(*stored) : kDefaultCorner;
}

Result<void> TodayPanelSettings::setOn(bool on)
{
    const Result<void> stored = _store.setValue(QString::fromLatin1(onKey), on);
    // A write that succeeds also drops an earlier held value, which would otherwise go on hiding
    // the stored one.
    _unsavedOn = stored ? std::nullopt : std::optional<bool>(on);
    if (!stored)
        emit changed();
    return stored;
}

Result<void> TodayPanelSettings::setCorner(int corner)
{
    if (corner < topLeft || corner > bottomRight)
        return Failure{QStringLiteral("no such corner: %1").arg(corner)};
    const Result<void> stored = _store.setValue(QString::fromLatin1(cornerKey), corner);
    _unsavedCorner = stored ? std::nullopt : std::optional<int>(corner);
    if (!stored)
        emit changed();
    return stored;
}

} // namespace tivomer

/*
 * Presents an AppUpdater as an UpdateSource, reading the versions through on each call without a
 * cached copy, so the updater must outlive this object.
 */
#include "app/ui/home/app_update_source.h"

#include "app/update/app_updater.h"

namespace tivomer {

AppUpdateSource::AppUpdateSource(AppUpdater& updater, QObject* parent) : UpdateSource(parent), _updater(updater)
{
    connect(&updater, &AppUpdater::changed, this, &UpdateSource::changed);
}

AppUpdateSource::~AppUpdateSource() = default;

QString AppUpdateSource::currentVersion() const
{
    return _updater.currentVersion();
}

std::optional<QString> AppUpdateSource::latestVersion() const
{
    return _updater.latestVersion();
}

} // namespace tivomer

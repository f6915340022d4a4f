#pragma once

#include "app/ui/home/home_banners.h"

namespace tivomer {

class AppUpdater;

// The home's view of the updater: its versions, and a notice on each of its changes.
class AppUpdateSource final : public UpdateSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppUpdateSource)

public:
    explicit AppUpdateSource(AppUpdater& updater, QObject* parent = nullptr);
    ~AppUpdateSource() override;

    QString currentVersion() const override;
    std::optional<QString> latestVersion() const override;

private:
    AppUpdater& _updater;
};

} // namespace tivomer

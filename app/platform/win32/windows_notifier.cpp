// Windows toasts need the host's start-menu shortcut and application id, which the host program
// sets up; until it offers them to the application, the calendar reports no notification facility
// and its reminders show in the calendar only.
#include "app/platform/system_notifier.h"

namespace tivomer {

namespace {

class WindowsNotifier final : public SystemNotifier
{
public:
    bool setUp(const QString&) override { return false; }
    void show(const SystemNotification&) override {}
};

} // namespace

std::unique_ptr<SystemNotifier> makeSystemNotifier()
{
    return std::make_unique<WindowsNotifier>();
}

} // namespace tivomer

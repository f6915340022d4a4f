#pragma once

#include <QString>

#include <memory>

namespace tivomer {

// One notification. Title and body are plain texts, often someone else's (a team member's name, a
// feed's event): the notifier makes sure the system shows them as they are, never as markup.
struct SystemNotification
{
    QString id; // a new random identifier
    QString title;
    QString body;
    bool silent = false;
};

// The system's notification facility: org.freedesktop.Notifications on Linux.
class SystemNotifier
{
public:
    virtual ~SystemNotifier() = default;

    // Once, with the application's name; false when the system has no notification facility.
    [[nodiscard]] virtual bool setUp(const QString& appName) = 0;
    // Shown in the background; a failure is not reported.
    virtual void show(const SystemNotification& notification) = 0;
};

std::unique_ptr<SystemNotifier> makeSystemNotifier();

} // namespace tivomer

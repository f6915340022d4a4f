#pragma once

#include "app/platform/system_notifier.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>

#include <optional>

namespace tivomer {

// org.freedesktop.Notifications on the session bus. The summary is plain text by the protocol;
// the body is markup wherever the server says body-markup, so there it is sent escaped. Calls are
// asynchronous: a slow or missing server never holds up the UI thread.
class DbusNotifier final : public QObject, public SystemNotifier
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DbusNotifier)

public:
    static constexpr auto service = "org.freedesktop.Notifications";
    static constexpr auto path = "/org/freedesktop/Notifications";

    explicit DbusNotifier(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    [[nodiscard]] bool setUp(const QString& appName) override;
    void show(const SystemNotification& notification) override;

    // The text as the body of a server that reads markup shows it literally.
    static QString escapeBody(const QString& text);

private:
    void _askCapabilities();
    void _send(const SystemNotification& notification);

    QDBusConnection _bus;
    QString _appName;
    std::optional<bool> _bodyMarkup;
    bool _asking = false;
    QList<SystemNotification> _waiting;
};

} // namespace tivomer

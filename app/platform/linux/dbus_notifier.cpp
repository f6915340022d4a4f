/*
 * Sends desktop notifications over D-Bus without waiting for replies. Until the server has told
 * whether it reads markup in the body, notifications wait in a list while one capability query is
 * out. Its answer releases them in order, an error drops them. Once known, the answer is kept, and
 * later notifications go out at once.
 */
#include "app/platform/linux/dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(lcNotify, "tivomer.notifications")

QDBusMessage call(const char* method)
{
    // The interface bears the same name as the service, so that name is passed twice.
    return QDBusMessage::createMethodCall(QString::fromLatin1(DbusNotifier::service), QString::fromLatin1(DbusNotifier::path),
                                          QString::fromLatin1(DbusNotifier::service), QString::fromLatin1(method));
}

} // namespace

std::unique_ptr<SystemNotifier> makeSystemNotifier()
{
    return std::make_unique<DbusNotifier>();
}

DbusNotifier::DbusNotifier(QDBusConnection connection, QObject* parent) : QObject(parent), _bus(std::move(connection)) {}

bool DbusNotifier::setUp(const QString& appName)
{
    _appName = appName;
    // The server itself may come later (a session still starting); each notification asks for it.
    return _bus.isConnected();
}

QString DbusNotifier::escapeBody(const QString& text)
{
    return text.toHtmlEscaped();
}

void DbusNotifier::show(const SystemNotification& notification)
{
    if (!_bus.isConnected())
        return;
    // Asks whether the answer is known, not whether it is true: a server without markup takes this
    // path too.
    if (_bodyMarkup) {
        _send(notification);
        return;
    }
    _waiting.append(notification);
    _askCapabilities();
}

void DbusNotifier::_askCapabilities()
{
    // One query serves all that wait: three notifications shown before the reply make one
    // GetCapabilities call, then three Notify calls.
    if (_asking)
        return;
    _asking = true;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // The deletion waits for the event loop, so w can still be read below.
        w->deleteLater();
        _asking = false;
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            // No server now: these are dropped, and the next notification asks again.
            qCInfo(lcNotify) << "no notification server:" << reply.error().message();
            _waiting.clear();
            return;
        }
        _bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        const QList<SystemNotification> waiting = std::exchange(_waiting, {});
        for (const SystemNotification& n : waiting)
            _send(n);
    });
}

void DbusNotifier::_send(const SystemNotification& notification)
{
    QVariantMap hints;
    if (notification.silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage message = call("Notify");
    // The D-Bus signature follows the C++ types, so uint(0), which replaces no earlier
    // notification, and int(-1), which leaves the expiry to the server, must keep theirs. With
    // markup, the body "a < b" goes out as "a &lt; b".
    message << _appName << uint(0) << QString() << notification.title
            << (_bodyMarkup.value_or(true) ? escapeBody(notification.body) : notification.body) << QStringList() << hints
            << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            qCInfo(lcNotify) << "a notification was not shown:" << w->error().message();
    });
}

} // namespace tivomer

/*
 * Reads the three LAN preferences one by one, taking a value only when it passes its check and
 * leaving the struct's default in place otherwise.
 */
#include "app/sync/lan/lan_settings.h"

#include "app/platform/preference_store.h"

#include <QHostAddress>

namespace tivomer {

LanSettings LanSettings::fromPreferences(const PreferenceStore& prefs)
{
    LanSettings s;
    // setAddress accepts IPv6 text too, hence the separate protocol test.
    const auto ipv4 = [](const std::optional<QString>& text) {
        QHostAddress a;
        return text && a.setAddress(*text) && a.protocol() == QAbstractSocket::IPv4Protocol;
    };
    if (const auto b = prefs.getString(QString::fromLatin1(broadcastKey)); ipv4(b))
        s.broadcastAddress = *b;
    if (const auto bind = prefs.getString(QString::fromLatin1(bindKey)); ipv4(bind))
        s.bindAddress = *bind;
    // With 80 or 70000 stored, 47820 stays.
    if (const auto port = prefs.getInt(QString::fromLatin1(portKey)); port && *port >= 1024 && *port <= 65535)
        s.udpPort = int(*port);
    return s;
}

} // namespace tivomer

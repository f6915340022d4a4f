#pragma once

#include "app/sync/lan/lan_http.h"

#include <QString>

namespace tivomer {

class PreferenceStore;

// Where and how often the team exchange talks on the local network. The defaults are those of a
// real network; tests move every address to loopback and shorten the timers.
struct LanSettings
{
    static constexpr auto broadcastKey = "lan_broadcast_address";
    static constexpr auto portKey = "lan_udp_port";
    static constexpr auto bindKey = "lan_bind_address";

    QString broadcastAddress = QStringLiteral("255.255.255.255");
    int udpPort = 47820;
    // The HTTP server's and the UDP socket's address; 0.0.0.0 is every IPv4 interface. A socket
    // bound to one interface hears broadcasts on the broadcast address, so the UDP socket binds
    // there when this is not 0.0.0.0.
    QString bindAddress = QStringLiteral("0.0.0.0");
    // The HTTP port announced to peers; 0 announces the server's own (a relay may stand in front).
    int announcedPort = 0;

    int announceMillis = 4'000;
    int touchMillis = 600'000;
    int silentMillis = 15'000;
    int answerGapMillis = 500;
    int joinPasses = 8;
    int joinPassGapMillis = 600;
    // A signed request further back than this behind the newest one from the same PC (by that
    // PC's clock) is refused; the nonces of twice this span are kept.
    int maxClockSkewSecs = 120;
    int maxPeers = 256;
    // Rows in one request or answer of an exchange; a larger team goes over in pages.
    int pageRows = 2'000;
    // Peers that never completed an authenticated exchange: at most so many, dropped sooner.
    int maxUnprovenPeers = 64;
    int unprovenSilentMillis = 6'000;
    // Failed join confirmations after which a code is withdrawn, whoever sent them.
    int maxMissesPerCode = 10;
    LanHttpLimits http{};

    // The three addresses from the preferences, the defaults for what is not set or not valid.
    static LanSettings fromPreferences(const PreferenceStore& prefs);
};

} // namespace tivomer

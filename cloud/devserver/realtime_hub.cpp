#include "cloud/devserver/realtime_hub.h"

#include "cloud/devserver/dev_server.h"

#include <QWebSocket>

namespace tivomer::clouddev {

RealtimeHub::RealtimeHub(DevServer& server) : _server(server) {}
RealtimeHub::~RealtimeHub() = default;

bool RealtimeHub::start(QString*) { return true; }

void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket)
{
    socket->close();
}

} // namespace tivomer::clouddev

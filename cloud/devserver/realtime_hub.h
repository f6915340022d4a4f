#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QWebSocket;

namespace tivomer::clouddev {

class DevServer;

class RealtimeHub final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeHub)

public:
    explicit RealtimeHub(DevServer& server);
    ~RealtimeHub() override;

    bool start(QString* error);
    void accept(std::unique_ptr<QWebSocket> socket);

private:
    DevServer& _server;
};

} // namespace tivomer::clouddev

#pragma once

#include "cloud/devserver/http_reply.h"
#include "cloud/devserver/http_request.h"

#include <QList>
#include <QPointer>
#include <QObject>
#include <QTcpServer>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tivomer::clouddev {

// What one client may take of the server: sizes are checked while reading, so an oversize
// request is refused before it is in memory; every wait on a client has a time limit.
struct HttpLimits final
{
    qsizetype maxHeadBytes = 64 * 1024; // request line and headers
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    int headTimeoutMs = 10000; // from a request's first byte to the end of its head
    int bodyTimeoutMs = 30000; // from the end of the head to the end of the body
    int idleTimeoutMs = 30000; // a kept-alive connection between requests
    int maxConnections = 512;  // open sockets, web sockets included
    int workers = 4;           // requests handled at once
    int maxQueued = 256;       // requests waiting for a worker before 503
    // Answers not yet taken by a client: past this, its next request is not read until it
    // reads, so a client that pipelines and never reads holds this much and no more.
    qint64 maxUnsentBytes = 1024 * 1024;
};

// HTTP/1.1 on 127.0.0.1: reads requests within the limits, runs the handler on a small pool of
// worker threads (so one slow request does not hold up the others) and writes the answers in
// order per connection. A web-socket upgrade is handed over whole.
class HttpFront final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpFront)

public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    HttpFront(HttpLimits limits, Handler handler, QObject* parent = nullptr);
    ~HttpFront() override;

    // 0 when the port cannot be had.
    quint16 listen(quint16 port);
    int openConnections();

signals:
    // A new realtime connection; the receiver owns it.
    void webSocketConnected(QWebSocket* socket);

private:
    class Connection;
    void onNewConnection();
    bool makeRoom();
    void process(Connection* c);
    bool writeBlocked(const Connection* c) const;
    bool readHead(Connection* c);
    bool readBody(Connection* c);
    void dispatch(Connection* c);
    void respond(Connection* c, const HttpReply& reply, bool head);
    void fail(Connection* c, int status, const QByteArray& message);
    void upgrade(Connection* c);
    void onTimeout(Connection* c);
    void drop(Connection* c);

    HttpLimits _limits;
    Handler _handler;
    QTcpServer _server;
    std::unique_ptr<QWebSocketServer> _webSocketServer;
    QThreadPool _pool;
    QList<Connection*> _connections;
    struct Upgrade
    {
        QPointer<QTcpSocket> socket;
        qint64 sinceMs = 0;
    };
    QList<Upgrade> _upgrading; // handed to the web-socket server, handshake not yet done
    int _webSockets = 0;       // live web sockets
    int _queued = 0; // main thread only
};

} // namespace tivomer::clouddev

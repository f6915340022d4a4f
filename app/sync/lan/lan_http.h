#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace tivomer {

// The small HTTP/1.1 both ends of the team exchange speak: one request per connection, bodies with
// a Content-Length, no chunks, no keep-alive. Everything read from the network is bounded.
struct LanHttpLimits
{
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    int maxHeaderBytes = 16 * 1024;
    int maxConnections = 16;
    int readMillis = 10'000;     // a request's head and body, from the connection on
    int connectMillis = 3'000;   // client: connecting
    int answerMillis = 6'000;    // client: the answer's head after the request was written
    int answerBodyMillis = 10'000; // client: the answer's body after its head
};

struct LanHttpRequest
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;
};

struct LanHttpResponse
{
    int status = 404;
    QHash<QByteArray, QByteArray> headers{};
    QByteArray body{};
    static LanHttpResponse of(int status) { return {status, {}, {}}; }
};

class LanHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanHttpServer)

public:
    using Handler = std::function<LanHttpResponse(const LanHttpRequest&)>;

    LanHttpServer(Handler handler, LanHttpLimits limits, QObject* parent = nullptr);
    ~LanHttpServer() override;

    [[nodiscard]] bool listen(const QHostAddress& address, quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    bool isListening() const { return _server.isListening(); }
    int openConnections() const { return int(_open.size()); }

private:
    struct Connection
    {
        QByteArray buffer;
        qsizetype headEnd = -1;
        qint64 contentLength = -1;
        LanHttpRequest request;
        bool answered = false;
    };

    void _accept();
    void _read(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, const LanHttpResponse& response);
    // Parses the head; false when it is malformed (the connection then gets 400).
    bool _parseHead(Connection& c);

    Handler _handler;
    LanHttpLimits _limits;
    QTcpServer _server;
    QHash<QTcpSocket*, Connection> _open;
};

struct LanHttpResult
{
    bool ok = false; // an answer with a status arrived whole
    int status = 0;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

// One POST. The callback runs once, on the event loop, unless the client is destroyed first.
class LanHttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanHttpClient)

public:
    using Callback = std::function<void(const LanHttpResult&)>;

    LanHttpClient(LanHttpLimits limits, QObject* parent = nullptr);
    // The callback never runs once the client goes, even when its socket closes on the way out.
    ~LanHttpClient() override;
    void post(const QHostAddress& address, quint16 port, const QByteArray& path,
              const QHash<QByteArray, QByteArray>& headers, const QByteArray& body, Callback done);

private:
    void _read();
    void _finish(LanHttpResult result);

    LanHttpLimits _limits;
    QTcpSocket _socket;
    QTimer _timer;
    Callback _done;
    QByteArray _request;
    QByteArray _buffer;
    qsizetype _headEnd = -1;
    qint64 _contentLength = -1;
    LanHttpResult _result;
    bool _finished = false;
};

} // namespace tivomer

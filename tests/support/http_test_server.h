#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: each request goes to a handler that answers,
// writes raw bytes, or holds the connection open without a word (a stalled server).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

namespace tivomer::testing {

struct HttpTestRequest
{
    QByteArray method;
    QByteArray target;                    // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QString path() const { return QUrl::fromEncoded(target).path(); }
    QUrlQuery query() const { return QUrlQuery(QUrl::fromEncoded(target)); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The body read as an application/x-www-form-urlencoded form.
    QUrlQuery form() const;
};

// The open connection of one request. Answering closes it; doing nothing holds it open.
class HttpTestExchange final
{
public:
    explicit HttpTestExchange(QTcpSocket* socket) : _socket(socket) {}

    void reply(int status, const QByteArray& body = {},
               const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    void json(int status, const QByteArray& body)
    {
        reply(status, body, {{"Content-Type", "application/json"}});
    }
    // Bytes as they stand; close ends the connection after them.
    void write(const QByteArray& raw);
    void close();

private:
    QPointer<QTcpSocket> _socket;
};

class HttpTestServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpTestRequest&, HttpTestExchange&)>;

    HttpTestServer();
    ~HttpTestServer() override;

    bool ok() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    QString url(const QString& path = {}) const;

    // Routes by path; unknown paths get 404.
    void on(const QString& path, Handler handler) { _routes.insert(path, std::move(handler)); }
    // Routes every path under the prefix that no exact route takes, the longest prefix first.
    void onPrefix(const QString& prefix, Handler handler) { _prefixes.insert(prefix, std::move(handler)); }
    void clear()
    {
        _routes.clear();
        _prefixes.clear();
    }

    QList<HttpTestRequest> requests;
    // Connections that opened with something other than a request line (a TLS hello).
    int refused = 0;
    // Connections the handlers left open.
    int held() const;

signals:
    void requested();

private:
    void _accept();
    void _read(QTcpSocket* socket);

    QTcpServer _server;
    QMap<QString, Handler> _routes;
    QMap<QString, Handler> _prefixes;
    QMap<QTcpSocket*, QByteArray> _buffers;
};

} // namespace tivomer::testing

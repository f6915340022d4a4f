#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace tivomer::testing {

// A request as the server received it.
struct RecordedRequest
{
    QString method;
    QString target; // path and query as sent
    QHash<QString, QString> headers; // names in lower case
    QByteArray body;
    quint16 port = 0; // the local port it came in on (the server listens on several hosts' ports)

    QString header(const QString& name) const { return headers.value(name.toLower()); }
};

struct ScriptedReply
{
    int code = 200;
    QList<QPair<QByteArray, QByteArray>> headers{};
    QByteArray body{};
    bool hang = false; // read the request, never answer
};

// An HTTP/1.1 server on 127.0.0.1 for what real WebDAV servers will not do: every request is
// recorded and answered by the handler, one answer per connection.
class DavTestServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit DavTestServer(Handler handler = {});
    ~DavTestServer() override;

    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    // http://127.0.0.1:port + path.
    QUrl url(const QString& path = QStringLiteral("/")) const;
    void setHandler(Handler handler) { _handler = std::move(handler); }

    const QList<RecordedRequest>& requests() const { return _requests; }
    void clear() { _requests.clear(); }

private:
    void _serve(QTcpSocket* socket);

    QTcpServer _server;
    Handler _handler;
    QList<RecordedRequest> _requests;
};

// A 207 multistatus with the given responses inside.
QByteArray multistatus(const QString& inner);

} // namespace tivomer::testing

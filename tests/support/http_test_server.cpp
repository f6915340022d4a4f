#include "tests/support/http_test_server.h"

#include <QHostAddress>

namespace tivomer::testing {

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

QUrlQuery HttpTestRequest::form() const
{
    QByteArray text = body;
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

void HttpTestExchange::reply(int status, const QByteArray& body,
                             const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    bool typed = false;
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
        typed = typed || name.toLower() == "content-type";
    }
    if (!typed)
        out += "Content-Type: text/plain\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    write(out);
    close();
}

void HttpTestExchange::write(const QByteArray& raw)
{
    if (_socket)
        _socket->write(raw);
}

void HttpTestExchange::close()
{
    if (_socket)
        _socket->disconnectFromHost();
}

HttpTestServer::HttpTestServer()
{
    connect(&_server, &QTcpServer::newConnection, this, &HttpTestServer::_accept);
    _server.listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer()
{
    _server.close();
    for (QTcpSocket* socket : _buffers.keys()) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QString HttpTestServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

int HttpTestServer::held() const
{
    int n = 0;
    for (auto it = _buffers.begin(); it != _buffers.end(); ++it)
        n += it.key()->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

void HttpTestServer::_accept()
{
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::_read(QTcpSocket* socket)
{
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    // A TLS hello or other bytes that open no request line: end the connection at once.
    if (!buffer.isEmpty() && !(buffer[0] >= 'A' && buffer[0] <= 'Z')) {
        ++refused;
        socket->abort();
        return;
    }
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        HttpTestRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);

        requests.append(request);
        HttpTestExchange exchange(socket);
        const QString path = request.path();
        const Handler* handler = nullptr;
        if (const auto route = _routes.constFind(path); route != _routes.constEnd())
            handler = &*route;
        for (auto it = _prefixes.constEnd(); !handler && it != _prefixes.constBegin();) {
            --it;
            if (path.startsWith(it.key()))
                handler = &*it;
        }
        if (handler)
            (*handler)(request, exchange);
        else
            exchange.reply(404, "not found");
        emit requested();
        if (!_buffers.contains(socket))
            return;
    }
}

} // namespace tivomer::testing

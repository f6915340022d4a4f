#include "cloud/devserver/http_front.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <exception>
#include <sys/socket.h>

namespace tivomer::clouddev {

class HttpFront::Connection final : public QObject
{
public:
    enum class State
    {
        Idle,    // between requests
        Head,    // part of a request head has come
        Body,    // the head is read, the body is coming
        Working, // a worker has the request
        Closing  // answered for the last time
    };

    explicit Connection(QTcpSocket* s) : socket(s) { timer.setSingleShot(true); }

    QTcpSocket* socket;
    QTimer timer;
    State state = State::Idle;
    qint64 lastActiveMs = 0;
    qint64 headSinceMs = 0; // first byte of the request head being read

    HttpRequest::Method method = HttpRequest::Method::Get;
    QByteArray methodName;
    QByteArray target;
    HttpRequest::Headers headers;
    bool keepAlive = true;
    bool chunked = false;
    qint64 contentLength = 0;
    QByteArray body;
    // Chunked bodies: bytes left of the current chunk (-1: a size line is next), the part of
    // a size line read so far, and whether the trailer section is being skipped.
    qint64 chunkLeft = -1;
    QByteArray line;
    bool trailer = false;
    bool chunkCrlf = false;
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool isToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 127 || QByteArray("()<>@,;:\\\"/[]?={}").contains(ch))
            return false;
    }
    return true;
}

bool hasToken(const QByteArray& list, const char* token)
{
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

bool isHexDigit(char ch)
{
    return isDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A chunk-size line: hex digits only, then nothing or (after optional blanks) extensions,
// which are ignored.
qint64 chunkSize(const QByteArray& line, bool* ok)
{
    qsizetype digits = 0;
    while (digits < line.size() && isHexDigit(line[digits]))
        ++digits;
    qsizetype rest = digits;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t'))
        ++rest;
    *ok = digits > 0 && digits <= 15 && (rest == line.size() ? rest == digits : line[rest] == ';');
    return *ok ? line.left(digits).toLongLong(ok, 16) : 0;
}

} // namespace

HttpFront::HttpFront(HttpLimits limits, Handler handler, QObject* parent)
    : QObject(parent), _limits(limits), _handler(std::move(handler)),
      _webSocketServer(std::make_unique<QWebSocketServer>(QStringLiteral("mirovat-cloud-dev"),
                                                          QWebSocketServer::NonSecureMode))
{
    _pool.setMaxThreadCount(qMax(1, _limits.workers));
    _pool.setExpiryTimeout(-1); // each worker keeps its database connections
    _server.setListenBacklogSize(511);
    _server.setMaxPendingConnections(511);
    _webSocketServer->setHandshakeTimeout(_limits.headTimeoutMs);
    _webSocketServer->setMaxPendingConnections(511);
    connect(&_server, &QTcpServer::newConnection, this, &HttpFront::onNewConnection);
    connect(_webSocketServer.get(), &QWebSocketServer::newConnection, this, [this] {
        while (_webSocketServer->hasPendingConnections()) {
            QWebSocket* ws = _webSocketServer->nextPendingConnection();
            // The web socket does not free the socket it was made from: it goes with it.
            for (qsizetype i = 0; i < _upgrading.size(); ++i) {
                if (_upgrading[i].socket && _upgrading[i].socket->peerPort() == ws->peerPort()) {
                    _upgrading[i].socket->setParent(ws);
                    _upgrading.removeAt(i);
                    break;
                }
            }
            ++_webSockets;
            connect(ws, &QObject::destroyed, this, [this] { --_webSockets; });
            emit webSocketConnected(ws);
        }
    });
}

HttpFront::~HttpFront()
{
    _server.close();
    _pool.waitForDone();
    for (Connection* c : std::as_const(_connections)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c;
    }
}

quint16 HttpFront::listen(quint16 port)
{
    if (!_server.listen(QHostAddress::LocalHost, port))
        return 0;
    return _server.serverPort();
}

int HttpFront::openConnections()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qsizetype i = _upgrading.size() - 1; i >= 0; --i) {
        const Upgrade& u = _upgrading[i];
        if (!u.socket) {
            _upgrading.removeAt(i);
        } else if (now - u.sinceMs > _limits.headTimeoutMs + 2000) {
            // A handshake that never finished: the socket is still ours to free.
            if (u.socket->parent() == this) {
                u.socket->abort();
                u.socket->deleteLater();
            }
            _upgrading.removeAt(i);
        }
    }
    return int(_connections.size() + _upgrading.size()) + _webSockets;
}

bool HttpFront::makeRoom()
{
    if (openConnections() < _limits.maxConnections)
        return true;
    // Full: the connection that has held its place the longest without a request to serve
    // gives way (idle since its last answer, or still sending its head), so heads trickled
    // in a byte at a time cannot hold every place, and requests being served keep theirs.
    Connection* victim = nullptr;
    qint64 victimSince = 0;
    for (Connection* c : std::as_const(_connections)) {
        qint64 since = 0;
        if (c->state == Connection::State::Idle)
            since = c->lastActiveMs;
        else if (c->state == Connection::State::Head)
            since = c->headSinceMs;
        else
            continue;
        if (!victim || since < victimSince) {
            victim = c;
            victimSince = since;
        }
    }
    if (!victim)
        return false;
    drop(victim);
    return true;
}

void HttpFront::onNewConnection()
{
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        if (!makeRoom()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // Bounded buffering: a client that sends faster than requests are served waits in TCP.
        socket->setReadBufferSize(_limits.maxHeadBytes + 64 * 1024);
        auto* c = new Connection(socket);
        c->lastActiveMs = QDateTime::currentMSecsSinceEpoch();
        _connections.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { process(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
        connect(&c->timer, &QTimer::timeout, this, [this, c] { onTimeout(c); });
        // Requests held back while answers were unsent are read once the client takes them.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
            if (c->state == Connection::State::Idle && !writeBlocked(c) && c->socket->bytesAvailable() > 0)
                process(c);
        });
        c->timer.start(_limits.idleTimeoutMs);
        if (socket->bytesAvailable() > 0)
            process(c);
    }
}

void HttpFront::drop(Connection* c)
{
    if (!_connections.removeOne(c))
        return;
    c->socket->disconnect(this);
    c->timer.stop();
    c->socket->abort();
    c->socket->deleteLater();
    // A worker may still hold the request; its answer then finds the connection gone.
    c->deleteLater();
}

void HttpFront::onTimeout(Connection* c)
{
    switch (c->state) {
    case Connection::State::Idle:
    case Connection::State::Closing:
        drop(c);
        break;
    case Connection::State::Head:
    case Connection::State::Body:
        fail(c, 408, "The request did not arrive in time");
        break;
    case Connection::State::Working:
        break;
    }
}

void HttpFront::fail(Connection* c, int status, const QByteArray& message)
{
    c->keepAlive = false;
    HttpReply reply = HttpReply::json(status, QJsonObject{{"code", QString::number(status)},
                                                          {"message", QString::fromUtf8(message)}});
    respond(c, reply, false);
}

void HttpFront::process(Connection* c)
{
    if (!_connections.contains(c))
        return;
    if (c->state == Connection::State::Closing) {
        c->socket->readAll(); // what a refused client still sends is dropped
        return;
    }
    while (c->state != Connection::State::Working && c->state != Connection::State::Closing) {
        if (c->state == Connection::State::Idle && writeBlocked(c))
            return;
        if (c->state == Connection::State::Idle || c->state == Connection::State::Head) {
            if (!readHead(c))
                return;
        } else if (c->state == Connection::State::Body) {
            if (!readBody(c))
                return;
        }
    }
}

bool HttpFront::writeBlocked(const Connection* c) const
{
    return c->socket->bytesToWrite() > _limits.maxUnsentBytes;
}

// True when the state moved on; false when more bytes are needed or the connection ended.
bool HttpFront::readHead(Connection* c)
{
    QTcpSocket* s = c->socket;
    // Blank lines between requests are allowed and skipped.
    while (s->bytesAvailable() >= 2 && s->peek(2) == "\r\n")
        s->read(2);
    const QByteArray peeked = s->peek(_limits.maxHeadBytes + 4);
    if (peeked.isEmpty())
        return false;
    if (c->state == Connection::State::Idle) {
        c->state = Connection::State::Head;
        c->headSinceMs = QDateTime::currentMSecsSinceEpoch();
        c->timer.start(_limits.headTimeoutMs);
    }
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peeked.size() > _limits.maxHeadBytes)
            fail(c, 431, "The request head is larger than the server takes");
        return false;
    }
    if (end > _limits.maxHeadBytes) {
        fail(c, 431, "The request head is larger than the server takes");
        return false;
    }
    const QByteArray head = peeked.left(end);
    if (head.contains('\0')) {
        fail(c, 400, "A NUL character is not allowed in a request");
        return false;
    }
    // Lines end in CRLF and nowhere else: a lone CR or LF is read differently by different
    // parsers, and a proxy in front would then see other requests than this server does.
    QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray& l = lines[i];
        if (i + 1 < lines.size()) {
            if (!l.endsWith('\r')) {
                fail(c, 400, "A request line or header ends without CRLF");
                return false;
            }
            l.chop(1);
        }
        if (l.contains('\r')) {
            fail(c, 400, "A bare CR is not allowed in a request head");
            return false;
        }
    }
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty() ||
        (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
        fail(c, 400, "Malformed request line");
        return false;
    }
    c->methodName = requestLine[0];
    c->method = HttpRequest::methodOf(c->methodName);
    c->target = requestLine[1];
    c->headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const qsizetype colon = l.indexOf(':');
        // Folded lines and names with blanks are refused, as request smuggling rides on them.
        if (colon <= 0 || !isToken(l.left(colon))) {
            fail(c, 400, "Malformed header line");
            return false;
        }
        c->headers.append({l.left(colon), l.mid(colon + 1).trimmed()});
    }
    const HttpRequest probe(c->method, c->methodName, QUrl(), c->headers, {});
    const bool http10 = requestLine[2] == "HTTP/1.0";
    const QByteArray connection = probe.header("connection");
    c->keepAlive = http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");

    if (c->method == HttpRequest::Method::Get && hasToken(probe.header("upgrade"), "websocket") &&
        hasToken(connection, "upgrade")) {
        upgrade(c);
        return false;
    }
    s->read(end + 4);

    // The body's framing must be read one way only: one transfer coding, chunked, or one
    // length in plain digits, never both; every other form is refused.
    QList<QByteArray> encodings, lengths;
    for (const auto& [name, value] : std::as_const(c->headers)) {
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            encodings.append(value);
        else if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
    }
    for (const QByteArray& l : std::as_const(lengths)) {
        if (l != lengths.first()) {
            fail(c, 400, "Conflicting Content-Length headers");
            return false;
        }
    }
    const QByteArray length = lengths.value(0);
    c->body.clear();
    c->chunked = false;
    c->contentLength = 0;
    if (!encodings.isEmpty()) {
        if (encodings.size() != 1 || encodings.first().compare("chunked", Qt::CaseInsensitive) != 0 ||
            !lengths.isEmpty()) {
            fail(c, 400, "Only a chunked transfer coding is understood, without a length beside it");
            return false;
        }
        c->chunked = true;
        c->chunkLeft = -1;
        c->line.clear();
        c->trailer = false;
        c->chunkCrlf = false;
    } else if (!length.isEmpty()) {
        bool ok = length.size() <= 18 && std::all_of(length.begin(), length.end(), isDigit);
        if (ok)
            c->contentLength = length.toLongLong(&ok);
        if (!ok) {
            fail(c, 400, "Malformed Content-Length");
            return false;
        }
    }
    if (c->contentLength > _limits.maxBodyBytes) {
        fail(c, 413, "Request body is larger than " + QByteArray::number(_limits.maxBodyBytes) + " bytes");
        return false;
    }
    if (!c->chunked && c->contentLength == 0) {
        dispatch(c);
        return true;
    }
    if (hasToken(probe.header("expect"), "100-continue"))
        s->write("HTTP/1.1 100 Continue\r\n\r\n");
    c->state = Connection::State::Body;
    c->timer.start(_limits.bodyTimeoutMs);
    return true;
}

bool HttpFront::readBody(Connection* c)
{
    QTcpSocket* s = c->socket;
    if (!c->chunked) {
        c->body += s->read(c->contentLength - c->body.size());
        if (c->body.size() < c->contentLength)
            return false;
        dispatch(c);
        return true;
    }
    while (s->bytesAvailable() > 0) {
        if (c->chunkLeft > 0) {
            const QByteArray part = s->read(c->chunkLeft);
            c->body += part;
            c->chunkLeft -= part.size();
            if (c->chunkLeft == 0) {
                c->chunkLeft = -1;
                c->chunkCrlf = true;
            }
            continue;
        }
        char ch = 0;
        s->getChar(&ch);
        if (ch != '\n') {
            c->line += ch;
            if (c->line.size() > 1024) {
                fail(c, 400, "Malformed chunked body");
                return false;
            }
            continue;
        }
        QByteArray l = c->line;
        c->line.clear();
        if (!l.endsWith('\r') || l.count('\r') != 1) {
            fail(c, 400, "Malformed chunked body");
            return false;
        }
        l.chop(1);
        if (c->chunkCrlf) {
            c->chunkCrlf = false;
            if (!l.isEmpty()) {
                fail(c, 400, "Malformed chunked body");
                return false;
            }
            continue;
        }
        if (c->trailer) {
            if (l.isEmpty()) {
                dispatch(c);
                return true;
            }
            continue;
        }
        bool ok = false;
        const qint64 size = chunkSize(l, &ok);
        if (!ok) {
            fail(c, 400, "Malformed chunked body");
            return false;
        }
        if (c->body.size() + size > _limits.maxBodyBytes) {
            fail(c, 413, "Request body is larger than " + QByteArray::number(_limits.maxBodyBytes) + " bytes");
            return false;
        }
        if (size == 0)
            c->trailer = true;
        else
            c->chunkLeft = size;
    }
    return false;
}

void HttpFront::dispatch(Connection* c)
{
    c->state = Connection::State::Working;
    c->timer.stop();
    const QUrl url = QUrl::fromEncoded(c->target, QUrl::TolerantMode);
    if (!url.isValid() || !c->target.startsWith('/')) {
        fail(c, 400, "Malformed request target");
        return;
    }
    const bool head = c->method == HttpRequest::Method::Head;
    if (_queued >= _limits.maxQueued) {
        respond(c, HttpReply::json(503, QJsonObject{{"code", "503"}, {"message", "The server is busy"}}), head);
        return;
    }
    ++_queued;
    HttpRequest request(c->method, c->methodName, url, c->headers, std::move(c->body));
    c->body.clear();
    QPointer<Connection> target(c);
    _pool.start([this, target, head, request = std::move(request)] {
        HttpReply reply;
        try {
            reply = _handler(request);
        } catch (const std::exception& e) {
            reply = HttpReply::json(500, QJsonObject{{"code", "500"}, {"message", QString::fromUtf8(e.what())}});
        }
        QMetaObject::invokeMethod(
            this,
            [this, target, head, reply = std::move(reply)] {
                --_queued;
                if (target && _connections.contains(target.data()))
                    respond(target.data(), reply, head);
            },
            Qt::QueuedConnection);
    });
}

void HttpFront::respond(Connection* c, const HttpReply& reply, bool head)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += c->keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head)
        out += reply.body;
    c->socket->write(out);
    c->lastActiveMs = QDateTime::currentMSecsSinceEpoch();
    if (!c->keepAlive) {
        // Lingering close: once the answer is out, only our side closes and what the client
        // still sends (the rest of a refused body) is read and dropped, so the client gets to
        // read the answer; a short grace bounds it.
        c->state = Connection::State::Closing;
        c->timer.start(qMin(_limits.idleTimeoutMs, 5000));
        auto shutWrite = [s = c->socket] {
            if (s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState)
                ::shutdown(int(s->socketDescriptor()), SHUT_WR);
        };
        connect(c->socket, &QTcpSocket::bytesWritten, c, shutWrite);
        shutWrite();
        c->socket->readAll();
        return;
    }
    c->state = Connection::State::Idle;
    c->timer.start(_limits.idleTimeoutMs);
    if (c->socket->bytesAvailable() > 0) {
        // The next request may already be buffered; no new readyRead will say so.
        QMetaObject::invokeMethod(this, [this, target = QPointer<Connection>(c)] {
            if (target)
                process(target.data());
        }, Qt::QueuedConnection);
    }
}

void HttpFront::upgrade(Connection* c)
{
    // The handshake is still unread in the socket's buffer; the web-socket server reads it.
    QTcpSocket* socket = c->socket;
    _connections.removeOne(c);
    socket->disconnect(this);
    c->timer.stop();
    delete c;
    socket->setReadBufferSize(0);
    // Counted until the handshake makes a web socket of it or runs out of time; the web-socket
    // server takes the socket's signals, so this holds on by pointer only.
    _upgrading.append(Upgrade{QPointer<QTcpSocket>(socket), QDateTime::currentMSecsSinceEpoch()});
    _webSocketServer->handleConnection(socket);
    emit socket->readyRead();
}

} // namespace tivomer::clouddev

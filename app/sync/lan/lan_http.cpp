/*
 * Serves and sends small HTTP/1.x messages over TCP, one request per connection, driven by Qt
 * socket signals. The server collects bytes for each socket in _open until the head and the
 * announced body are complete, calls the handler synchronously and closes after the answer. The
 * client writes one POST, collects the answer in the same way and reports through its callback.
 * Both sides parse heads with parseHeaders, frame bodies by Content-Length alone, refuse
 * Transfer-Encoding and cap what they buffer. Timers bound the waiting, and the answered and
 * _finished flags keep later signals from giving a second outcome.
 */
#include "app/sync/lan/lan_http.h"

#include "app/platform/error_boundary.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// The text is only for people reading the traffic; a status not listed still goes out with its
// number and the word "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Header lines after the first; false on a malformed line.
bool parseHeaders(const QByteArray& head, QHash<QByteArray, QByteArray>& out, QByteArray* firstLine)
{
    // Splitting at the line feed and dropping one carriage return accepts both line endings within
    // the head.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            *firstLine = line;
            continue;
        }
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0)
            return false;
        // Names are stored in lower case, so lookups must use lower case too: "Content-Length: 42"
        // is found under "content-length" as "42". A repeated header replaces the earlier value.
        out.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

// A Content-Length of digits only; -1 when missing, -2 when malformed.
qint64 contentLength(const QHash<QByteArray, QByteArray>& headers)
{
    const auto it = headers.constFind("content-length");
    if (it == headers.cend())
        return -1;
    // Twelve digits at most, up to 999999999999, keep the conversion below from overflowing. Signs
    // and inner spaces fail the digit test.
    if (it->isEmpty() || it->size() > 12)
        return -2;
    for (char c : *it)
        if (c < '0' || c > '9')
            return -2;
    return it->toLongLong();
}

} // namespace

LanHttpServer::LanHttpServer(Handler handler, LanHttpLimits limits, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _limits(limits)
{
    connect(&_server, &QTcpServer::newConnection, this,
            [this] { guarded({}, u"team server: a connection"_s, [this] { _accept(); }); });
}

LanHttpServer::~LanHttpServer()
{
    for (auto it = _open.begin(); it != _open.end(); ++it) {
        // Deleting an open socket can emit disconnected, whose handler would remove the entry from
        // _open while this loop is walking it.
        it.key()->disconnect(this);
        delete it.key();
    }
    _open.clear();
}

bool LanHttpServer::listen(const QHostAddress& address, quint16 port)
{
    return _server.listen(address, port);
}

void LanHttpServer::_accept()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // here.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        // An answered connection still counts until its socket has disconnected, as its entry
        // stays in _open. With a limit of 8, a ninth socket is dropped before it has an entry or
        // any handlers.
        if (_open.size() >= _limits.maxConnections) {
            // Full: no reading, no answer.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _open.insert(socket, Connection{});
        socket->setReadBufferSize(0);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket,
                [socket] { guarded({}, u"team server: a slow request"_s, [socket] { socket->abort(); }); });
        // Runs from the moment of acceptance and is not restarted by arriving bytes, so a peer
        // sending one byte at a time is cut off too. As a child of the socket, the timer goes with
        // it.
        timer->start(_limits.readMillis);
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket] { guarded({}, u"team server: a request"_s, [&] { _read(socket); }); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            guarded({}, u"team server: a closed connection"_s, [&] {
                _open.remove(socket);
                socket->deleteLater();
            });
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            guarded({}, u"team server: a failed connection"_s, [&] {
                // A socket still connected after an error is left to the disconnected handler. The
                // result of remove keeps this handler from scheduling a deletion when the entry is
                // already gone.
                if (socket->state() != QAbstractSocket::ConnectedState && _open.remove(socket))
                    socket->deleteLater();
            });
        });
        // Bytes may have arrived before readyRead was connected, and no further signal is certain
        // for them.
        _read(socket);
    }
}

bool LanHttpServer::_parseHead(Connection& c)
{
    QByteArray first;
    if (!parseHeaders(c.buffer.left(c.headEnd), c.request.headers, &first))
        return false;
    const QList<QByteArray> parts = first.split(' ');
    // "POST /a HTTP/1.1" splits into exactly three parts; an extra space or a target that does not
    // begin with a slash is refused.
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || parts[1].isEmpty() || !parts[1].startsWith('/'))
        return false;
    c.request.method = parts[0];
    c.request.path = parts[1];
    if (c.request.headers.contains("transfer-encoding"))
        return false;
    const qint64 length = contentLength(c.request.headers);
    if (length == -2)
        return false;
    // A request without Content-Length is taken to have no body; the client below is stricter and
    // requires the header in answers.
    c.contentLength = length < 0 ? 0 : length;
    return true;
}

void LanHttpServer::_read(QTcpSocket* socket)
{
    auto it = _open.find(socket);
    if (it == _open.end() || it->answered)
        return;
    Connection& c = *it;
    // Before the head is complete, the cap is the header limit plus 4 bytes for the blank line
    // that ends it. Afterwards it is the exact size of the message: a head of 200 bytes and a body
    // of 50 give 254.
    const qint64 cap = c.headEnd < 0 ? _limits.maxHeaderBytes + 4 : c.headEnd + 4 + c.contentLength;
    const QByteArray more = socket->read(std::max<qint64>(0, cap - c.buffer.size()));
    c.buffer += more;
    if (c.headEnd < 0) {
        c.headEnd = c.buffer.indexOf("\r\n\r\n");
        if (c.headEnd < 0) {
            if (c.buffer.size() > _limits.maxHeaderBytes)
                _answer(socket, LanHttpResponse::of(400));
            return;
        }
        if (!_parseHead(c)) {
            _answer(socket, LanHttpResponse::of(400));
            return;
        }
        // Judged from the announced length alone, before the cap is widened to let a body of that
        // size in.
        if (c.contentLength > _limits.maxBodyBytes) {
            _answer(socket, LanHttpResponse::of(413));
            return;
        }
    }
    if (c.buffer.size() < c.headEnd + 4 + c.contentLength)
        return;
    // The first read may already have taken bytes beyond the message, so the body is cut to its
    // announced length.
    c.request.body = c.buffer.mid(c.headEnd + 4, c.contentLength);
    c.request.peer = socket->peerAddress();
    LanHttpResponse response;
    try {
        response = _handler(c.request);
    } catch (...) {
        // An exception from the handler becomes a 400 and its details are not sent to the peer.
        response = LanHttpResponse::of(400);
    }
    _answer(socket, response);
}

void LanHttpServer::_answer(QTcpSocket* socket, const LanHttpResponse& response)
{
    auto it = _open.find(socket);
    // Set before writing, so that readyRead signals arriving while the answer drains do not run
    // the handler again.
    if (it != _open.end())
        it->answered = true;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    for (auto h = response.headers.cbegin(); h != response.headers.cend(); ++h)
        out += h.key() + ": " + h.value() + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    // Closes only after the bytes written above have been sent; abort would throw them away.
    socket->disconnectFromHost();
}

LanHttpClient::LanHttpClient(LanHttpLimits limits, QObject* parent) : QObject(parent), _limits(limits)
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        guarded({}, u"team request: time-out"_s, [this] {
            _socket.abort();
            _finish({});
        });
    });
    connect(&_socket, &QTcpSocket::connected, this, [this] {
        guarded({}, u"team request: sending"_s, [this] {
            // The wait for the connection is over, so the same timer starts again with the limit
            // for the answer's head; _read restarts it once more for the body.
            _socket.write(_request);
            _timer.start(_limits.answerMillis);
        });
    });
    connect(&_socket, &QTcpSocket::readyRead, this,
            [this] { guarded({}, u"team request: the answer"_s, [this] { _read(); }); });
    connect(&_socket, &QTcpSocket::disconnected, this, [this] {
        guarded({}, u"team request: closed"_s, [this] {
            _read();
            _finish({});
        });
    });
    connect(&_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        guarded({}, u"team request: failed"_s, [&] {
            if (error == QAbstractSocket::RemoteHostClosedError)
                _read();
            _finish({});
        });
    });
}

LanHttpClient::~LanHttpClient()
{
    // With _finished set and the callback dropped, destroying a client in mid-request reports
    // nothing. The socket is disconnected because its own destruction could still emit signals.
    _finished = true;
    _done = nullptr;
    _socket.disconnect(this);
    _timer.stop();
}

void LanHttpClient::post(const QHostAddress& address, quint16 port, const QByteArray& path,
                         const QHash<QByteArray, QByteArray>& headers, const QByteArray& body, Callback done)
{
    // A client carries one request: nothing resets _finished, _buffer or _headEnd, so another post
    // needs a new client. The request is built now and written once the socket connects.
    _done = std::move(done);
    _request = "POST " + path + " HTTP/1.1\r\nHost: " + address.toString().toLatin1() + ':' +
               QByteArray::number(port) + "\r\n";
    for (auto h = headers.cbegin(); h != headers.cend(); ++h)
        _request += h.key() + ": " + h.value() + "\r\n";
    _request += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    _timer.start(_limits.connectMillis);
    _socket.connectToHost(address, port);
}

void LanHttpClient::_read()
{
    if (_finished)
        return;
    const qint64 cap = _headEnd < 0 ? _limits.maxHeaderBytes + 4 : _headEnd + 4 + _contentLength;
    _buffer += _socket.read(std::max<qint64>(0, cap - _buffer.size()));
    if (_headEnd < 0) {
        _headEnd = _buffer.indexOf("\r\n\r\n");
        if (_headEnd < 0) {
            if (_buffer.size() > _limits.maxHeaderBytes) {
                _socket.abort();
                _finish({});
            }
            return;
        }
        QByteArray first;
        // "HTTP/1.1 200" is exactly 12 characters, enough to check the protocol and that a status
        // follows; the number itself is taken from the parsed first line.
        const QList<QByteArray> parts = _buffer.left(12).split(' ');
        if (!parseHeaders(_buffer.left(_headEnd), _result.headers, &first) || parts.size() < 2 ||
            !parts[0].startsWith("HTTP/1.")) {
            _socket.abort();
            _finish({});
            return;
        }
        bool number = false;
        _result.status = first.split(' ').value(1).toInt(&number);
        _contentLength = contentLength(_result.headers);
        // A missing length (-1) is refused together with a malformed one (-2), so a close by the
        // server is never taken for the end of a body.
        if (!number || _contentLength < 0 || _contentLength > _limits.maxBodyBytes ||
            _result.headers.contains("transfer-encoding")) {
            _socket.abort();
            _finish({});
            return;
        }
        _timer.start(_limits.answerBodyMillis);
    }
    if (_buffer.size() < _headEnd + 4 + _contentLength)
        return;
    _result.body = _buffer.mid(_headEnd + 4, _contentLength);
    _result.ok = true;
    // Closing emits disconnected at once, whose handler would report a failure before this result.
    _socket.disconnect(this);
    _socket.abort();
    _finish(_result);
}

void LanHttpClient::_finish(LanHttpResult result)
{
    if (_finished)
        return;
    // Set before the callback runs, so that whichever outcome comes first is the only one
    // reported.
    _finished = true;
    _timer.stop();
    // The callback may delete this client; nothing of it is touched afterwards.
    if (auto done = std::move(_done))
        done(result);
}

} // namespace tivomer

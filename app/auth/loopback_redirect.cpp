#include "app/auth/loopback_redirect.h"

#include "app/platform/signal_wait.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

namespace tivomer {

LoopbackRedirect::LoopbackRedirect(QString state, Page page, QObject* parent)
    : QObject(parent), _state(std::move(state)), _page(std::move(page))
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &LoopbackRedirect::_close);
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackRedirect::_accept);
}

LoopbackRedirect::~LoopbackRedirect()
{
    _ended = true;
    _server.close();
    for (QTcpSocket* socket : _pending.keys()) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool LoopbackRedirect::listen()
{
    return _server.listen(QHostAddress::LocalHost, 0);
}

QCoro::Task<std::optional<QUrlQuery>> LoopbackRedirect::wait(std::chrono::milliseconds timeout)
{
    if (!_ended) {
        _timer.start(timeout);
        auto ended = awaitSignal(this, &LoopbackRedirect::ended);
        co_await ended;
        if (ended.senderGone())
            co_return std::nullopt;
    }
    co_return _result;
}

void LoopbackRedirect::_accept()
{
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        if (_ended) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _pending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (_pending.remove(socket))
                socket->deleteLater();
        });
    }
}

void LoopbackRedirect::_read(QTcpSocket* socket)
{
    if (_ended || !_pending.contains(socket))
        return;
    QByteArray& buffer = _pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > maxRequestBytes)
            _answer(socket, 431, "text/plain", "request too large");
        return;
    }
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QUrl target = QUrl::fromEncoded(line.value(1));
    const QUrlQuery query(target);
    const bool ours = line.size() == 3 && line[0] == "GET" && target.path() == u"/" &&
                      query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == _state;
    if (!ours) {
        _answer(socket, 404, "text/plain", "not found");
        return;
    }
    const bool good = !query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).isEmpty();
    _answer(socket, 200, "text/html; charset=utf-8", _page(good));
    _result = query;
    _close();
}

void LoopbackRedirect::_answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body)
{
    const QByteArray reason = status == 200   ? "OK"
                              : status == 404 ? "Not Found"
                                              : "Request Header Fields Too Large";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    // The socket outlives this server until the browser has the answer.
    _pending.remove(socket);
    socket->disconnect(this);
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(10'000, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}

void LoopbackRedirect::_close()
{
    if (_ended)
        return;
    _ended = true;
    _timer.stop();
    _server.close();
    for (QTcpSocket* socket : _pending.keys()) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    _pending.clear();
    emit ended();
}

} // namespace tivomer

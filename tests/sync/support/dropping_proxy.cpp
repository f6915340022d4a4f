#include "support/dropping_proxy.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tivomer::testing {

struct DroppingProxy::State
{
    QUrl upstream;
    QTcpServer server;
    QByteArray marker;
    int toDrop = 0;
    int dropped = 0;
    QList<QPointer<QTcpSocket>> sockets;
};

DroppingProxy::DroppingProxy(const QString& upstream) : _state(std::make_shared<State>())
{
    _state->upstream = QUrl(upstream);
    State* st = _state.get();
    QObject::connect(&st->server, &QTcpServer::newConnection, &st->server, [st] {
        while (QTcpSocket* client = st->server.nextPendingConnection()) {
            auto* server = new QTcpSocket(client);
            st->sockets << client << server;
            // Bytes the client sends before the upstream connection is up wait here.
            auto pending = std::make_shared<QByteArray>();
            auto swallow = std::make_shared<bool>(false);
            QObject::connect(server, &QTcpSocket::connected, client, [client, server, pending] {
                server->write(*pending);
                pending->clear();
            });
            QObject::connect(client, &QTcpSocket::readyRead, client, [st, client, server, pending, swallow] {
                const QByteArray bytes = client->readAll();
                if (st->toDrop > 0 && !st->marker.isEmpty() && bytes.contains(st->marker)) {
                    --st->toDrop;
                    ++st->dropped;
                    *swallow = true;
                }
                if (server->state() == QAbstractSocket::ConnectedState)
                    server->write(bytes);
                else
                    pending->append(bytes);
            });
            QObject::connect(server, &QTcpSocket::readyRead, client, [client, server, swallow] {
                const QByteArray bytes = server->readAll();
                if (!*swallow)
                    client->write(bytes);
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, [client, server] {
                server->disconnectFromHost();
                client->deleteLater();
            });
            QObject::connect(server, &QTcpSocket::disconnected, client, [client, swallow] {
                // A lost answer leaves the client waiting, as a dead network would.
                if (!*swallow)
                    client->disconnectFromHost();
            });
            server->connectToHost(st->upstream.host(), quint16(st->upstream.port()));
        }
    });
    st->server.listen(QHostAddress::LocalHost, 0);
}

DroppingProxy::~DroppingProxy()
{
    cut();
}

QString DroppingProxy::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_state->server.serverPort());
}

void DroppingProxy::dropAnswers(const QByteArray& marker, int count)
{
    _state->marker = marker;
    _state->toDrop = count;
}

int DroppingProxy::dropped() const
{
    return _state->dropped;
}

void DroppingProxy::cut()
{
    _state->server.close();
    for (const QPointer<QTcpSocket>& s : std::as_const(_state->sockets)) {
        if (s)
            s->abort();
    }
    _state->sockets.clear();
}

} // namespace tivomer::testing

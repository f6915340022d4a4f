#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

namespace tivomer {

// The one-shot HTTP server on 127.0.0.1 that receives Google's redirect after the consent page.
// It serves until a GET of "/" carrying the expected state arrives, or the time runs out; every
// other request (a stray favicon, a page with another state) gets 404 and the wait goes on, so
// nobody but the browser that holds the state can end a sign-in.
class LoopbackRedirect final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackRedirect)

public:
    using Page = std::function<QByteArray(bool good)>;

    static constexpr qsizetype maxRequestBytes = 16 * 1024;

    // good = the query holds a code beside the state.
    LoopbackRedirect(QString state, Page page, QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    bool listen();
    quint16 port() const { return _server.serverPort(); }

    // The query of the request with the state; none when the time ran out first. The server is
    // closed either way.
    QCoro::Task<std::optional<QUrlQuery>> wait(std::chrono::milliseconds timeout);

signals:
    void ended();

private:
    void _accept();
    void _read(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body);
    void _close();

    QString _state;
    Page _page;
    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _pending;
    QTimer _timer;
    std::optional<QUrlQuery> _result;
    bool _ended = false;
};

} // namespace tivomer

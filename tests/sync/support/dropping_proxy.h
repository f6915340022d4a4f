#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QTcpServer;

namespace tivomer::testing {

// A loopback TCP proxy in front of a server that passes bytes both ways as they are, except the
// answer to a request that holds a marked text: the request reaches the server, its answer never
// comes back, and the connection stays open as on a network that lost it.
class DroppingProxy final
{
public:
    // upstream: the server's address ("http://127.0.0.1:port").
    explicit DroppingProxy(const QString& upstream);
    ~DroppingProxy();
    DroppingProxy(const DroppingProxy&) = delete;
    DroppingProxy& operator=(const DroppingProxy&) = delete;

    QString baseUrl() const;
    // The answers to the next `count` requests that hold the text are lost.
    void dropAnswers(const QByteArray& marker, int count = 1);
    // Answers lost so far.
    int dropped() const;
    // Stops listening and cuts every connection: the server is out of reach.
    void cut();

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace tivomer::testing

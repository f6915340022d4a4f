#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

namespace tivomer {

// One running instance per executable path. The first instance holds a lock file for its whole life
// and listens on a local socket of the same name; a later one finds the lock taken and hands its
// link to the first over that socket. Both live in the user's private runtime folder.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(const QString& executablePath, QObject* parent = nullptr);

    // True when another process of the same executable runs; otherwise this one holds the lock from
    // now on. Needs no application object.
    bool isSecondInstance();
    // The first instance starts taking links (after the application object exists).
    bool listen();

    // From a second instance: hands the link to the first and waits until it took it.
    // False when no first instance answered.
    bool forwardLink(const QString& link, int timeoutMs = 5000);

    QString serverPath() const { return _serverPath; }

signals:
    void linkReceived(const QString& link);

private:
    void acceptConnection();

    QString _serverPath;
    std::unique_ptr<QLockFile> _lock;
    std::unique_ptr<QLocalServer> _server;
};

} // namespace tivomer

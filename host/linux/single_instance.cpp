#include "host/linux/single_instance.h"

#include "common/instance_lock.h"
#include "host/start_arguments.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

namespace tivomer {

namespace {

// A link is short; anything longer is not one of ours.
constexpr qint64 kMaxLinkBytes = 64 * 1024;
// The longest socket path the system takes (sun_path less its terminator).
constexpr qsizetype kMaxSocketPath = 107;

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.cache/mirovat");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

} // namespace

SingleInstance::SingleInstance(const QString& executablePath, QObject* parent) : QObject(parent)
{
    const QString name = singleInstanceName(executablePath);
    const QString dir = runtimeFolder();
    _serverPath = dir + QLatin1Char('/') + name;
    // Deep folders do not fit a socket path.
    if (_serverPath.toUtf8().size() > kMaxSocketPath - 5) {
        // The whole path, not the cut name, so folders that differ only far down stay apart.
        const QByteArray hash =
            QCryptographicHash::hash(executablePath.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
        _serverPath = dir + QStringLiteral("/MirovatSync-") + QString::fromLatin1(hash);
    }
}

bool SingleInstance::isSecondInstance()
{
    _lock = std::make_unique<QLockFile>(_serverPath + QStringLiteral(".lock"));
    return lockHeldByAnotherInstance(*_lock);
}

bool SingleInstance::listen()
{
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    // We hold the lock, so a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(_serverPath);
    return _server->listen(_serverPath);
}

bool SingleInstance::forwardLink(const QString& link, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    // The first instance may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(_serverPath);
        if (socket.waitForConnected(500))
            break;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    // A 4-byte big-endian length, then the link in UTF-8; the first instance answers one byte once
    // it has handed the link on.
    const QByteArray utf8 = link.toUtf8();
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(utf8.size()), message.data());
    socket.write(message + utf8);
    while (socket.bytesAvailable() < 1) {
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            return false;
    }
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            const quint32 size = qFromBigEndian<quint32>(buffer->constData());
            if (size > kMaxLinkBytes) {
                socket->abort();
                return;
            }
            if (buffer->size() < qsizetype(4 + size))
                return;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString link = decoder.decode(QByteArrayView(buffer->constData() + 4, qsizetype(size)));
            if (!decoder.hasError() && !link.isEmpty())
                emit linkReceived(link);
            socket->write("\x01", 1);
            socket->disconnectFromServer();
        });
        // A peer that never ends its message is cut off.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }
}

} // namespace tivomer

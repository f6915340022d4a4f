/*
 * Lets one process own a local socket and later ones pass it a command. All build the same path
 * from a folder; the lock file beside it decides who is first, and that process calls listen()
 * while the others call forward(). A message is a length and UTF-8 text, answered with one byte
 * once it has arrived whole, and accept() then emits the text as a signal.
 */
#include "memo/linux/local_command_channel.h"

#include "app/platform/error_boundary.h"
#include "common/instance_lock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace brimlote {

namespace {

// A command is a short link; anything longer is not one of ours.
constexpr quint32 kMaxCommandBytes = 64 * 1024;

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.cache/brimlote");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

} // namespace

std::unique_ptr<CommandChannel> makeCommandChannel()
{
    return std::make_unique<LocalCommandChannel>();
}

LocalCommandChannel::LocalCommandChannel(QString folder)
{
    if (folder.isEmpty())
        folder = runtimeFolder();
    _serverPath = QDir(folder).filePath(QStringLiteral("BrimloteLite"));
}

bool LocalCommandChannel::isSecondInstance()
{
    // Kept in a member because QLockFile gives up its lock when destroyed.
    _lock = std::make_unique<QLockFile>(_serverPath + QStringLiteral(".lock"));
    return tivomer::lockHeldByAnotherInstance(*_lock);
}

// Call this only after isSecondInstance() returned false: removing the socket path would otherwise
// cut a running instance off from new senders.
bool LocalCommandChannel::listen()
{
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server.get(), &QLocalServer::newConnection, this,
            [this] { (void)tivomer::guarded({}, QStringLiteral("memo command"), [this] { accept(); }); });
    // The lock is ours, so a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(_serverPath);
    return _server->listen(_serverPath);
}

bool LocalCommandChannel::forward(const QString& command)
{
    // As the first instance may take a moment between its lock and its socket: 50 tries 100 ms apart.
    QLocalSocket socket;
    for (int attempt = 0;; ++attempt) {
        socket.connectToServer(_serverPath);
        if (socket.waitForConnected(500))
            break;
        if (attempt >= 49)
            return false;
        QThread::msleep(100);
    }
    const QByteArray utf8 = command.toUtf8();
    QByteArray message(4, '\0');
    // "new" goes out as the bytes 00 00 00 03 6E 65 77.
    qToBigEndian<quint32>(quint32(utf8.size()), message.data());
    socket.write(message + utf8);
    QElapsedTimer timer;
    timer.start();
    while (socket.bytesAvailable() < 1) {
        // Recomputed on each pass, so the 5 s cover the whole wait. Waiting also sends the written
        // bytes, with no event loop needed.
        const int left = 5000 - int(timer.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            return false;
    }
    return true;
}

void LocalCommandChannel::accept()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        // Shared with the handler below, which runs after accept() has returned and gathers a
        // message that comes in pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            (void)tivomer::guarded({}, QStringLiteral("memo command"), [&] {
                buffer->append(socket->readAll());
                if (buffer->size() < 4)
                    return;
                const quint32 size = qFromBigEndian<quint32>(buffer->constData());
                // Must come before the sum below: 4 + size is 32-bit arithmetic, so a size of
                // 0xFFFFFFFF would wrap to 3 and pass as complete.
                if (size > kMaxCommandBytes) {
                    socket->abort();
                    return;
                }
                if (buffer->size() < qsizetype(4 + size))
                    return;
                QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                QString command = decoder.decode(QByteArrayView(buffer->constData() + 4, qsizetype(size)));
                if (const qsizetype nul = command.indexOf(QChar(0)); nul >= 0)
                    command.truncate(nul);
                // Sent before the command runs, so the sender does not wait for it. The byte
                // confirms arrival, not success: empty text or invalid UTF-8 is answered too, then
                // dropped.
                socket->write("\x01", 1);
                socket->disconnectFromServer();
                if (!decoder.hasError() && !command.isEmpty())
                    emit commandReceived(command);
            });
        });
        // A peer that never ends its message is cut off.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }
}

} // namespace brimlote

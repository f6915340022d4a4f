/*
 * Runs a real server process over a throwaway PostgreSQL cluster and gives tests HTTP, SQL and
 * websocket access to it. Startup goes in a fixed order: the shell script brings up the cluster
 * and prints its connection string, the server is launched with that string and its port is read
 * from its output, then the key is read from the data folder. HTTP calls and the websocket client
 * both build their addresses from that base URL and key. Waiting is done with nested event loops
 * that a signal or a timer ends, so Qt events are delivered while a test blocks. The destructor
 * undoes the startup in reverse.
 */
#include "cloud_fixture.h"

#include "cloud/devserver/pg_connection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tivomer::testing {

// Header names are matched without regard to case and the first match wins. An absent header and
// one with an empty value both give an empty array.
QByteArray HttpResult::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

namespace {

QString script()
{
    return QStringLiteral(TIVOMER_SOURCE_DIR "/cloud/devserver/run-local.sh");
}
QString serverBinary()
{
    return QStringLiteral(TIVOMER_BINARY_DIR "/cloud/devserver/mirovat-cloud-dev");
}

// Blocks for up to two minutes. `out` is written only on success and `error` only on failure, so
// callers should look at the one that fits the return value. A script that outlasts the wait
// counts as failed and is killed when `p` goes out of scope.
bool runScript(const QStringList& args, QByteArray* out, QString* error)
{
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{script()} + args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    *out = p.readAllStandardOutput().trimmed();
    return true;
}

} // namespace

CloudServer::CloudServer() : CloudServer(Options{}) {}

// Never throws on a failed start: the object exists either way, and tests must check ok() before
// using it, with error() giving the reason.
CloudServer::CloudServer(const Options& options)
{
    _dir.setAutoRemove(true);
    _ok = startAll(options);
}

CloudServer::~CloudServer()
{
    // Closes the kept-alive client connections before the server is asked to stop.
    _manager.reset();
    if (_server.state() != QProcess::NotRunning) {
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished(2000);
        }
    }
    // The cluster is stopped after the server that uses it and before `_dir`, a member, is
    // destroyed and deletes the cluster's files. It also runs after a failed start, and its result
    // is ignored because nothing can be reported from here.
    QByteArray out;
    QString error;
    runScript({QStringLiteral("db-stop"), QStringLiteral("--dir"), _dir.filePath(QStringLiteral("cluster"))},
              &out, &error);
}

namespace {

// Holding the pointer in a function-local static means it is constructed on first call, whichever
// of shared() and TearDown() comes first. TearDown() on a program that never asked for the server
// resets an empty pointer, which does nothing.
std::unique_ptr<CloudServer>& sharedInstance()
{
    static std::unique_ptr<CloudServer> instance;
    return instance;
}

// Stops the shared server and its cluster when the tests end, while Qt still runs.
class SharedServerEnvironment final : public ::testing::Environment
{
public:
    void TearDown() override { sharedInstance().reset(); }
};

// Runs during static initialisation, so the environment is known to GoogleTest before the tests
// run. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

} // namespace

// A server that failed to start is kept and returned again, not retried, so later tests see the
// same error() at once instead of waiting through another start.
CloudServer& CloudServer::shared()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<CloudServer>();
    return *sharedInstance();
}

bool CloudServer::startAll(const Options& options)
{
    // Everything else lives under this folder, so nothing is started without it.
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    // An unprivileged postgres (when the tests run as root) must pass through to its cluster.
    QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ExeGroup | QFile::ExeOther);
    QByteArray out;
    if (!runScript({QStringLiteral("db-start"), QStringLiteral("--dir"),
                    _dir.filePath(QStringLiteral("cluster")), QStringLiteral("--port"),
                    QStringLiteral("5432"), QStringLiteral("--fast"), QStringLiteral("--template"),
                    QStringLiteral("--owner-pid"), QString::number(QCoreApplication::applicationPid())},
                   &out, &_error))
        return false;
    // The script's trimmed standard output is the connection string itself. superuserConnInfo()
    // and sql() extend it by appending further key=value pairs.
    _conninfo = out;
    QDir().mkpath(storageDir());

    // Port 0 lets the system pick a free port, so several test programs can run side by side;
    // launchServer() learns the real one from the output.
    QStringList args{QStringLiteral("--data"),
                     dataDir(),
                     QStringLiteral("--db"),
                     QString::fromUtf8(_conninfo),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--otp-file"),
                     otpFile(),
                     QStringLiteral("--otp-interval-seconds"),
                     QStringLiteral("0"),
                     QStringLiteral("--storage"),
                     storageDir(),
                     QStringLiteral("--exit-with-parent")};
    // Extra arguments go last, which keeps the fixture's own `--port` the first one that
    // restartServer() finds.
    args += options.extraArgs;
    _serverArgs = args;
    if (!launchServer(args))
        return false;
    // Read only after launchServer() has succeeded, since the file is in the data folder handed to
    // the server.
    QFile key(QDir(dataDir()).filePath(QStringLiteral("publishable_key")));
    if (!key.open(QIODevice::ReadOnly)) {
        _error = QStringLiteral("no publishable key");
        return false;
    }
    _key = QString::fromUtf8(key.readAll().trimmed());
    return true;
}

bool CloudServer::launchServer(const QStringList& args)
{
    _server.setProcessChannelMode(QProcess::SeparateChannels);
    _server.start(serverBinary(), args);
    if (!_server.waitForStarted(10000)) {
        _error = QStringLiteral("mirovat-cloud-dev did not start: ") + _server.errorString();
        return false;
    }
    // Reads in slices of at most 200 ms until a full line has come, so a server that dies early is
    // noticed without waiting out the 15 seconds.
    QDeadlineTimer deadline(15000);
    QByteArray line;
    while (!deadline.hasExpired() && !line.contains('\n')) {
        if (_server.state() == QProcess::NotRunning)
            break;
        _server.waitForReadyRead(200);
        line += _server.readAllStandardOutput();
    }
    const qsizetype at = line.indexOf("127.0.0.1:");
    if (at < 0) {
        _error = QStringLiteral("mirovat-cloud-dev gave no port: ") +
                 QString::fromUtf8(_server.readAllStandardError());
        return false;
    }
    _baseUrl = QStringLiteral("http://127.0.0.1:") + QString::fromUtf8(line.mid(at + 10)).trimmed();
    return true;
}

bool CloudServer::killServer()
{
    // Connections kept open to the killed process are useless to its successor; request() makes a
    // new manager when next called.
    _manager.reset();
    _server.kill();
    return _server.waitForFinished(5000);
}

bool CloudServer::restartServer()
{
    if (_server.state() != QProcess::NotRunning)
        killServer();
    // Works on a copy, so `_serverArgs` keeps port 0. Only the value after `--port` changes, for
    // example "0" to "40123", which lets clients that hold the old base URL reconnect.
    QStringList args = _serverArgs;
    const qsizetype at = args.indexOf(QStringLiteral("--port"));
    if (at >= 0 && at + 1 < args.size())
        args[at + 1] = QString::number(QUrl(_baseUrl).port());
    const QString before = _baseUrl;
    if (!launchServer(args))
        return false;
    return _baseUrl == before;
}

// Blocks for up to 20 seconds and reports any HTTP status, errors included, through the result. No
// connection or no answer in time leaves the status at 0.
HttpResult CloudServer::request(const QByteArray& method, const QString& path, const QByteArray& body,
                                const QList<std::pair<QByteArray, QByteArray>>& headers,
                                const QString& bearer) const
{
    if (!_manager)
        _manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest req(QUrl(_baseUrl + path));
    // Redirects are handed back as they are, so a test can check the 3xx status and its Location
    // header.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    bool hasKey = false, hasType = false;
    for (const auto& [k, v] : headers) {
        hasKey = hasKey || k.compare("apikey", Qt::CaseInsensitive) == 0;
        hasType = hasType || k.compare("content-type", Qt::CaseInsensitive) == 0;
        req.setRawHeader(k, v);
    }
    // Defaults fill in only what the caller left out, so a test can send a different key by
    // passing its own `apikey` header in any letter case.
    if (!hasKey)
        req.setRawHeader("apikey", _key.toUtf8());
    if (!hasType)
        req.setRawHeader("Content-Type", "application/json");
    // Set after the caller's headers, so a non-empty `bearer` replaces an Authorization header
    // given among them.
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    // HEAD by its own call, so the client knows no body follows the length.
    QNetworkReply* reply =
        method == "HEAD" ? _manager->head(req) : _manager->sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult result;
    if (reply->isFinished()) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        for (const auto& pair : reply->rawHeaderPairs())
            result.headers.append({pair.first, pair.second});
    }
    // Ends a request that timed out; on a finished reply it has no effect.
    reply->abort();
    reply->deleteLater();
    return result;
}

// Goes round QNetworkAccessManager, so malformed requests can be sent unchanged. The body holds
// everything received, status line and headers included, and the header list stays empty. A
// connection the server keeps open costs the full `timeoutMs`.
HttpResult CloudServer::raw(const QByteArray& bytes, int timeoutMs) const
{
    QTcpSocket socket;
    const QUrl base(_baseUrl);
    socket.connectToHost(QHostAddress::LocalHost, quint16(base.port()));
    HttpResult result;
    if (!socket.waitForConnected(timeoutMs))
        return result;
    socket.write(bytes);
    QByteArray in;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(200, deadline.remainingTime()))));
        in += socket.readAll();
    }
    in += socket.readAll();
    // The prefix is 9 characters long, so "HTTP/1.1 404 Not Found" gives 404.
    if (in.startsWith("HTTP/1.1 ") || in.startsWith("HTTP/1.0 "))
        result.status = in.mid(9, 3).toInt();
    result.body = in;
    return result;
}

QJsonObject CloudServer::lastMail(const QString& email) const
{
    QFile f(otpFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonObject last;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("email").toString() == email.toLower())
            last = o;
    }
    return last;
}

// Asks for a code, reads it from the code file and trades it for tokens. On failure the session
// still carries the e-mail but its access token is empty, so tests should check that.
Session CloudServer::signIn(const QString& email) const
{
    Session s;
    s.email = email;
    const HttpResult sent =
        request("POST", QStringLiteral("/auth/v1/otp"),
                QJsonDocument(QJsonObject{{"email", email}, {"create_user", true}}).toJson());
    if (sent.status != 200)
        return s;
    const QString code = lastMail(email).value("code").toString();
    const HttpResult verified =
        request("POST", QStringLiteral("/auth/v1/verify"),
                QJsonDocument(QJsonObject{{"type", "email"}, {"email", email}, {"token", code}}).toJson());
    const QJsonObject o = verified.json().object();
    s.accessToken = o.value("access_token").toString();
    s.refreshToken = o.value("refresh_token").toString();
    s.userId = o.value("user").toObject().value("id").toString();
    return s;
}

// Opens a new connection for each call. A failed connection or a result without rows gives an
// empty string, while a failed statement gives "ERROR: " and the message, so tests can check for
// an expected refusal.
QString CloudServer::sql(const QString& statement) const
{
    clouddev::PgConnection conn;
    QString error;
    if (!conn.open(superuserConnInfo() + " dbname=mirovat", &error))
        return {};
    const clouddev::PgResult r = conn.execScript(statement.toUtf8());
    if (!r.ok() || r.rows() == 0)
        return r.ok() ? QString() : QStringLiteral("ERROR: ") + r.message();
    return r.text(0, 0);
}

qint64 CloudServer::serverRssKb() const
{
    QFile f(QStringLiteral("/proc/%1/status").arg(serverPid()));
    if (serverPid() <= 0 || !f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A line such as "VmRSS:   20480 kB" is cut after its 6-character label, trimmed and split
        // at the space, giving 20480.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Returns once connected, disconnected or after 5 seconds, without reporting which; check
// connected(). The receiving handlers are attached before the socket opens, so the first message
// cannot be missed.
RealtimeClient::RealtimeClient(const CloudServer& server, const QString& vsn)
    : _socket(std::make_unique<QWebSocket>())
{
    QObject::connect(_socket.get(), &QWebSocket::textMessageReceived, _socket.get(),
                     [this](const QString& text) {
                         const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
                         if (doc.isObject()) {
                             _messages.append(doc.object());
                         } else if (doc.isArray()) {
                             // The array form [join_ref, ref, topic, event, payload], kept as the object
                             // form.
                             const QJsonArray a = doc.array();
                             // Both wire forms end up with the same keys, so waitFor() and call()
                             // need only one kind of matching. The added "array" flag lets a test
                             // tell which form arrived.
                             _messages.append(QJsonObject{{"join_ref", a.at(0)},
                                                          {"ref", a.at(1)},
                                                          {"topic", a.at(2)},
                                                          {"event", a.at(3)},
                                                          {"payload", a.at(4)},
                                                          {"array", true}});
                         }
                     });
    QObject::connect(_socket.get(), &QWebSocket::binaryMessageReceived, _socket.get(),
                     [this](const QByteArray& frame) { _binary.append(frame); });
    QString url = server.baseUrl();
    url.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    url += QStringLiteral("/realtime/v1/websocket?apikey=") + server.publishableKey() +
           QStringLiteral("&vsn=") + vsn;
    QEventLoop loop;
    QObject::connect(_socket.get(), &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(_socket.get(), &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    _socket->open(QUrl(url));
    loop.exec();
}

RealtimeClient::~RealtimeClient()
{
    close();
}

bool RealtimeClient::connected() const
{
    return _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void RealtimeClient::send(const QJsonObject& message)
{
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// The text is not parsed, so a test can send broken JSON.
void RealtimeClient::sendRaw(const QByteArray& text)
{
    _socket->sendTextMessage(QString::fromUtf8(text));
}

QJsonObject RealtimeClient::call(const QString& topic, const QString& event, const QJsonObject& payload,
                                 int timeoutMs)
{
    const QString ref = nextRef();
    QJsonObject message{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
    // A join starts its own channel reference, so both references carry the same number.
    if (event == QLatin1String("phx_join"))
        message.insert("join_ref", ref);
    send(message);
    // The fresh ref picks out this call's own reply, and messages arriving meanwhile stay queued.
    // A time-out and a reply with an empty payload both return an empty object.
    const QJsonObject reply = waitFor(
        [&](const QJsonObject& m) {
            return m.value("event").toString() == QLatin1String("phx_reply") &&
                   m.value("ref").toString() == ref;
        },
        timeoutMs);
    return reply.value("payload").toObject();
}

QJsonObject RealtimeClient::waitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The queue is searched before the time is checked, so a message already received is found
    // even with a time-out of 0, and one arriving at the last moment still counts. A match is
    // removed, so each message is handed out once.
    while (true) {
        for (qsizetype i = 0; i < _messages.size(); ++i) {
            if (match(_messages[i]))
                return _messages.takeAt(i);
        }
        if (deadline.hasExpired() || !_socket)
            return {};
        QEventLoop loop;
        QObject::connect(_socket.get(), &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
        QObject::connect(_socket.get(), &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(qMax<qint64>(1, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void RealtimeClient::pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RealtimeClient::drain(int timeoutMs)
{
    return !call(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, timeoutMs).isEmpty();
}

bool RealtimeClient::waitDisconnected(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Looks at the socket's state again at least every 100 ms, and returns at once if the
    // connection had already ended before the call.
    while (_socket && _socket->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        QEventLoop loop;
        QObject::connect(_socket.get(), &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime())), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !connected();
}

void RealtimeClient::sendBinary(const QByteArray& frame)
{
    _socket->sendBinaryMessage(frame);
}

// `count` is the total since the connection was made, because frames are never removed and clear()
// leaves them alone. To wait for two more after three have come, pass 5. A lost connection ends
// the wait early.
bool RealtimeClient::waitForBinary(qsizetype count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (_binary.size() < count && !deadline.hasExpired() && connected()) {
        QEventLoop loop;
        QObject::connect(_socket.get(), &QWebSocket::binaryMessageReceived, &loop, &QEventLoop::quit);
        QObject::connect(_socket.get(), &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(qMax<qint64>(1, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return _binary.size() >= count;
}

void RealtimeClient::abort()
{
    if (_socket)
        _socket->abort();
}

void RealtimeClient::close()
{
    if (_socket && _socket->state() != QAbstractSocket::UnconnectedState) {
        QEventLoop loop;
        QObject::connect(_socket.get(), &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        _socket->close();
        // The state is checked again because a socket that closed at once has already sent its
        // signal, and the loop would then sit out the full 2 seconds.
        if (_socket->state() != QAbstractSocket::UnconnectedState)
            loop.exec();
    }
}

} // namespace tivomer::testing

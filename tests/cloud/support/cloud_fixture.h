#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

class QNetworkAccessManager;
class QWebSocket;

namespace tivomer::testing {

struct HttpResult final
{
    int status = 0; // 0: no answer
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    QByteArray header(const QByteArray& name) const;
};

struct Session final
{
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString email;
};

// A throwaway PostgreSQL cluster with the cloud schema and mirovat-cloud-dev over it, both
// on private sockets or loopback, stopped by the destructor (and by themselves should this
// process die first).
class CloudServer final
{
public:
    struct Options
    {
        QStringList extraArgs;
    };
    CloudServer();
    explicit CloudServer(const Options& options);
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    // One server per test program, made on first use.
    static CloudServer& shared();

    bool ok() const { return _ok; }
    QString error() const { return _error; }
    QString baseUrl() const { return _baseUrl; }
    QString publishableKey() const { return _key; }
    QString dataDir() const { return _dir.filePath(QStringLiteral("data")); }
    QString storageDir() const { return _dir.filePath(QStringLiteral("storage")); }
    QString otpFile() const { return _dir.filePath(QStringLiteral("otp.jsonl")); }
    QString workDir() const { return _dir.path(); }
    QString clusterDir() const { return _dir.filePath(QStringLiteral("cluster")); }
    // Superuser connection string (private socket), for checks behind the server's back.
    QByteArray superuserConnInfo() const { return _conninfo + " user=postgres"; }

    // One HTTP request with the publishable key; `bearer` adds an Authorization header.
    HttpResult request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                       const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                       const QString& bearer = {}) const;
    HttpResult rest(const QByteArray& method, const QString& path, const Session& who,
                    const QByteArray& body = {},
                    const QList<std::pair<QByteArray, QByteArray>>& headers = {}) const
    {
        return request(method, QStringLiteral("/rest/v1/") + path, body, headers, who.accessToken);
    }

    // Writes `bytes` as they are on a new connection and reads until the server closes it or
    // `timeoutMs` pass; the status of the first answer (0: none) and everything read.
    HttpResult raw(const QByteArray& bytes, int timeoutMs = 10000) const;

    // The latest code the server "mailed" to the address, or "" (JSON line of the test channel).
    QJsonObject lastMail(const QString& email) const;
    // Signs a new or known address in through the e-mail code flow.
    Session signIn(const QString& email) const;

    // Kills the server as a crash would, and starts it again on the same port over the same
    // cluster and data; true when it answers there again.
    bool killServer();
    bool restartServer();

    // Runs SQL as the superuser; the first column of the first row as text ("" on failure).
    QString sql(const QString& statement) const;

    // The server process and its resident memory in KiB (from /proc), -1 when unknown.
    qint64 serverPid() const { return _server.processId(); }
    qint64 serverRssKb() const;

private:
    bool startAll(const Options& options);
    bool launchServer(const QStringList& args);

    QTemporaryDir _dir;
    QProcess _server;
    QStringList _serverArgs;
    mutable std::unique_ptr<QNetworkAccessManager> _manager; // keeps connections alive
    QByteArray _conninfo;
    QString _baseUrl;
    QString _key;
    bool _ok = false;
    QString _error;
};

// Waits for and collects the JSON messages of one realtime connection.
class RealtimeClient final
{
public:
    explicit RealtimeClient(const CloudServer& server, const QString& vsn = QStringLiteral("1.0.0"));
    ~RealtimeClient();
    RealtimeClient(const RealtimeClient&) = delete;
    RealtimeClient& operator=(const RealtimeClient&) = delete;

    bool connected() const;
    void send(const QJsonObject& message);
    void sendRaw(const QByteArray& text);
    // Sends a message with a fresh ref and waits for its phx_reply; the reply's payload.
    QJsonObject call(const QString& topic, const QString& event, const QJsonObject& payload,
                     int timeoutMs = 3000);
    // The next message for which `match` is true (earlier ones stay queued); empty after the time-out.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs = 3000);
    // Lets the event loop run for a while, collecting what arrives.
    void pump(int ms);
    // Everything the server sent before now has arrived: a heartbeat's answer comes after it.
    bool drain(int timeoutMs = 10000);
    // Waits for the server to end the connection; true when it did within the time.
    bool waitDisconnected(int timeoutMs = 10000);
    // Sends one binary frame.
    void sendBinary(const QByteArray& frame);
    // Binary frames received, in order.
    QList<QByteArray> binaryReceived() const { return _binary; }
    // Waits until at least `count` binary frames have come.
    bool waitForBinary(qsizetype count, int timeoutMs = 10000);
    QList<QJsonObject> received() const { return _messages; }
    void clear() { _messages.clear(); }
    void close();
    // Drops the connection without a closing handshake, as a lost network does.
    void abort();
    QString nextRef() { return QString::number(++_ref); }

private:
    std::unique_ptr<QWebSocket> _socket;
    QList<QJsonObject> _messages;
    QList<QByteArray> _binary;
    int _ref = 0;
};

} // namespace tivomer::testing

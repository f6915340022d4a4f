#pragma once

#include "cloud/devserver/http_reply.h"
#include "cloud/devserver/pg_connection.h"
#include "cloud/devserver/postgrest_query.h"
#include "cloud/devserver/server_config.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonObject>
#include <memory>

namespace tivomer::clouddev {

class AuthService;
class RealtimeHub;

// Who a request acts as: the API role and the claims handed to the database.
struct Caller final
{
    QString role; // "anon" or "authenticated"
    QJsonObject claims;
    QString userId;
    QString sessionId;
};

class DevServer final : public QAbstractHttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DevServer)

public:
    explicit DevServer(ServerConfig config, QObject* parent = nullptr);
    ~DevServer() override;

    // Opens the database connections and loads or makes the secrets; false with a message.
    bool start(QString* error);
    quint16 port() const { return _port; }

    const ServerConfig& config() const { return _config; }
    QByteArray jwtSecret() const { return _jwtSecret; }
    QString publishableKey() const { return _publishableKey; }
    QString baseUrl() const;

    // The key check of every endpoint: the apikey header (or query item) or a bearer equal
    // to the key; then the bearer token, when it is a session token, gives the caller.
    bool resolveCaller(const QByteArray& apikey, const QByteArray& authorization, Caller* caller,
                       HttpReply* error);
    bool checkApiKey(const QByteArray& apikey, HttpReply* error) const;
    // Validates an access token alone (realtime uses it for access-token updates).
    bool callerFromToken(const QByteArray& token, Caller* caller, HttpReply* error);

    PgConnection& db() { return _db; }
    PgConnection& authDb() { return _authDb; }

    // Runs `sql` in a transaction as the caller, with its claims set as the database expects.
    PgResult runAs(const Caller& caller, const QString& sql, const QList<PgParam>& params, HttpReply* error);
    static HttpReply errorFromResult(const PgResult& result, const Caller& caller);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    HttpReply route(const QHttpServerRequest& request);
    HttpReply handleRest(const QHttpServerRequest& request, const QString& path);
    HttpReply handleTable(const QHttpServerRequest& request, const Caller& caller, const QString& table);
    HttpReply handleRpc(const QHttpServerRequest& request, const Caller& caller, const QString& name);
    HttpReply handleStorage(const QHttpServerRequest& request, const QString& path);
    HttpReply handleFunction(const QHttpServerRequest& request, const QString& name);
    bool tableInfo(const QString& name, TableInfo* info);
    bool loadSecrets(QString* error);
    void write(const QHttpServerRequest& request, QTcpSocket* socket, const HttpReply& reply);

    ServerConfig _config;
    quint16 _port = 0;
    QByteArray _jwtSecret;
    QString _publishableKey;
    PgConnection _db;     // as authenticator: every table and procedure request
    PgConnection _authDb; // as the auth service's role
    QHash<QString, TableInfo> _tables;
    std::unique_ptr<AuthService> _auth;
    std::unique_ptr<RealtimeHub> _realtime;
};

} // namespace tivomer::clouddev

#pragma once

#include "cloud/devserver/http_reply.h"
#include "cloud/devserver/pg_connection.h"
#include "cloud/devserver/postgrest_query.h"
#include "cloud/devserver/server_config.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace tivomer::clouddev {

// Who a request acts as: the API role and the claims handed to the database.
struct Caller final
{
    QString role; // "anon" or "authenticated"
    QJsonObject claims;
    QString userId;
    QString sessionId;
};

// What every endpoint shares: settings, secrets, the key and token checks and the table
// catalog. Safe to use from any thread; each thread gets database connections of its own.
class ServerContext final
{
    Q_DISABLE_COPY_MOVE(ServerContext)

public:
    explicit ServerContext(ServerConfig config);
    ~ServerContext();

    // Loads or makes the secrets, then opens (and so checks) the calling thread's connections.
    bool start(QString* error);
    void setPort(quint16 port) { _port = port; }

    const ServerConfig& config() const { return _config; }
    QByteArray jwtSecret() const { return _jwtSecret; }
    QString publishableKey() const { return _publishableKey; }
    QString baseUrl() const;

    // The key check of every endpoint: the apikey header (or query item) or a bearer equal
    // to the key; then the bearer token, when it is a session token, gives the caller.
    bool resolveCaller(const QByteArray& apikey, const QByteArray& authorization, Caller* caller,
                       HttpReply* error);
    bool checkApiKey(const QByteArray& apikey, HttpReply* error) const;
    // An access token's signature and expiry, and that its session has not ended (signed
    // out, or ended by refresh-token reuse): stricter than the hosted REST and realtime
    // services, which take a token until it expires. Uses the calling thread's connection.
    bool callerFromToken(const QByteArray& token, Caller* caller, HttpReply* error);
    // Of these sessions, the ones that have not ended; false when the database cannot tell.
    bool liveSessions(const QStringList& sessionIds, QSet<QString>* live);

    // The calling thread's connections: as the API's login role, and as the auth service's role.
    PgConnection& db();
    PgConnection& authDb();

    // Runs `sql` in a transaction as the caller, with its claims and time limit set as the
    // database expects.
    PgResult runAs(const Caller& caller, const QString& sql, const QList<PgParam>& params, HttpReply* error);
    static HttpReply errorFromResult(const PgResult& result, const Caller& caller);
    static HttpReply restError(const RestError& e);
    static HttpReply simpleError(int status, const QString& code, const QString& message);

    // A table or view of the exposed schema; false when there is none of that name.
    bool tableInfo(const QString& name, TableInfo* info);

private:
    struct Connections;
    Connections& connections();
    bool loadSecrets(QString* error);

    ServerConfig _config;
    quint64 _serial;
    quint16 _port = 0;
    QByteArray _jwtSecret;
    QString _publishableKey;
    std::mutex _tablesMutex;
    QHash<QString, TableInfo> _tables;
    std::mutex _connectionsMutex;
    std::vector<std::unique_ptr<Connections>> _connections; // closed with the context
};

} // namespace tivomer::clouddev

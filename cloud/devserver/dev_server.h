#pragma once

#include "cloud/devserver/http_reply.h"
#include "cloud/devserver/http_request.h"
#include "cloud/devserver/server_context.h"

#include <QObject>
#include <QSet>
#include <memory>

namespace tivomer::clouddev {

class AuthService;
class HttpFront;
class RealtimeHub;

// The local cloud server: auth, REST tables and procedures, storage and functions over HTTP,
// realtime over web sockets, on 127.0.0.1.
class DevServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DevServer)

public:
    explicit DevServer(ServerConfig config, QObject* parent = nullptr);
    ~DevServer() override;

    // Opens the database connections, loads or makes the secrets and listens; false with a message.
    bool start(QString* error);
    quint16 port() const { return _port; }
    ServerContext& context() { return _context; }

private:
    // The parts of a table request that every verb reads.
    struct TableRequest
    {
        TableInfo table;
        QString relation; // the table as "_t"
        QString select, order, limit, offset, onConflict, columns;
        QSet<QString> prefer;
        bool representation = false;
        SqlParams params;
        QString where;     // without the keyword; "" for none
        QString selectSql; // the select list over _t
    };

    // Runs on a worker thread; everything it reaches is safe to share.
    HttpReply route(const HttpRequest& request);
    HttpReply handleRest(const HttpRequest& request, const QString& path);
    HttpReply handleTable(const HttpRequest& request, const Caller& caller, const QString& name);
    HttpReply readRows(const HttpRequest& request, const Caller& caller, TableRequest& t);
    HttpReply deleteRows(const Caller& caller, TableRequest& t);
    HttpReply patchRows(const HttpRequest& request, const Caller& caller, TableRequest& t);
    HttpReply insertRows(const HttpRequest& request, const Caller& caller, TableRequest& t);
    // The statement of a write, with the written rows when the caller asked for them.
    static QString returningOf(const TableRequest& t);
    HttpReply finishWrite(const Caller& caller, TableRequest& t, const QString& statement, int minimalStatus);
    HttpReply handleRpc(const HttpRequest& request, const Caller& caller, const QString& name);
    HttpReply handleStorage(const HttpRequest& request, const QString& path);
    HttpReply handleFunction(const HttpRequest& request, const QString& name);

    ServerContext _context;
    quint16 _port = 0;
    std::unique_ptr<AuthService> _auth;
    std::unique_ptr<RealtimeHub> _realtime;
    std::unique_ptr<HttpFront> _front; // last: it ends first, waiting for its workers
};

} // namespace tivomer::clouddev

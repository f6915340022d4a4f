#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tivomer::clouddev {

struct ServerConfig final
{
    QString dataDir;        // holds the token secret, the publishable key and storage
    QByteArray database;    // libpq connection string without a user
    quint16 port = 0;       // 0: any free port
    QString publishableKey; // empty: the one stored in the data folder
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    int accessTokenSeconds = 3600;
    int otpSeconds = 3600;       // lifetime of an e-mail code
    int otpIntervalSeconds = 60; // minimum time between two codes for one address
    QString otpFile;             // test channel: e-mail codes are appended here, never logged
    QString storageDir;          // empty: "storage" in the data folder
    QString googleJwks;          // URL or file of the issuer's keys; empty: provider disabled
    QString googleIssuer = QStringLiteral("https://accounts.google.com");
    QStringList googleClientIds;
    QStringList redirectPrefixes{QStringLiteral("mirovat://")};
    QString publicUrl; // base address as clients see it; empty: http://127.0.0.1:<port>

    // Limits, as the hosted service sets them where it has one.
    int statementTimeoutMs = 8000;     // signed-in callers and the auth service
    int anonStatementTimeoutMs = 3000; // anonymous callers
    int refreshReuseSeconds = 10;      // a rotated refresh token still answers this long
    qsizetype maxHeaderBytes = 64 * 1024;
    int headTimeoutMs = 10000;
    int bodyTimeoutMs = 30000;
    int idleTimeoutMs = 30000;
    int maxConnections = 512;
    int workers = 4;
    int maxChannelsPerConnection = 100;
    int maxChannelsPerUser = 500;
    qint64 maxQueuedBytes = 4 * 1024 * 1024; // per realtime connection, then it is dropped
};

} // namespace tivomer::clouddev

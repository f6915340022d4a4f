#include "cloud/devserver/dev_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <sys/prctl.h>

using tivomer::clouddev::DevServer;
using tivomer::clouddev::ServerConfig;

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Every page of rows allocates and frees a few hundred kilobytes on a worker thread; memory
    // handed back to the system after each request comes back as page faults on the next one.
    // A few megabytes are kept, no more: what a refused oversize request took still goes back.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mirovat-cloud-dev"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local cloud back end: auth, REST, realtime, storage and functions over a local PostgreSQL."));
    parser.addHelpOption();
    const QCommandLineOption data(QStringLiteral("data"),
                                  "Data folder (token secret, publishable key, storage).", "dir");
    const QCommandLineOption db(QStringLiteral("db"),
                                "libpq connection string of the cluster, without a user.", "conninfo");
    const QCommandLineOption port(QStringLiteral("port"), "Port on 127.0.0.1 (0: any free port).", "port",
                                  "0");
    const QCommandLineOption key(QStringLiteral("publishable-key"),
                                 "Publishable key to accept (default: the stored one).", "key");
    const QCommandLineOption maxBody(QStringLiteral("max-body-bytes"), "Largest request body accepted.",
                                     "bytes");
    const QCommandLineOption tokenSeconds(QStringLiteral("access-token-seconds"),
                                          "Lifetime of access tokens.", "seconds");
    const QCommandLineOption otpSeconds(QStringLiteral("otp-seconds"), "Lifetime of e-mail codes.",
                                        "seconds");
    const QCommandLineOption otpInterval(QStringLiteral("otp-interval-seconds"),
                                         "Least time between two codes per address.", "seconds");
    const QCommandLineOption otpFile(QStringLiteral("otp-file"),
                                     "Test channel: append e-mail codes to this file.", "file");
    const QCommandLineOption storage(QStringLiteral("storage"), "Folder of the public storage buckets.",
                                     "dir");
    const QCommandLineOption jwks(QStringLiteral("google-jwks"),
                                  "URL or file of the Google issuer's keys; enables Google sign-in.",
                                  "source");
    const QCommandLineOption issuer(QStringLiteral("google-issuer"), "Expected issuer of Google ID tokens.",
                                    "iss");
    const QCommandLineOption clientId(QStringLiteral("google-client-id"),
                                      "Accepted audience of Google ID tokens (repeatable).", "id");
    const QCommandLineOption redirect(QStringLiteral("redirect-prefix"),
                                      "Allowed sign-in redirect prefix (repeatable).", "prefix");
    const QCommandLineOption publicUrl(QStringLiteral("public-url"), "Base address as clients reach it.",
                                       "url");
    const QCommandLineOption withParent(QStringLiteral("exit-with-parent"),
                                        "End when the starting process ends.");
    for (const auto* o : {&data, &db, &port, &key, &maxBody, &tokenSeconds, &otpSeconds, &otpInterval,
                          &otpFile, &storage, &jwks, &issuer, &clientId, &redirect, &publicUrl, &withParent})
        parser.addOption(*o);
    // Limits: what one client may take of the server.
    const QCommandLineOption statementTimeout(QStringLiteral("statement-timeout-ms"),
                                              "Time limit of a signed-in caller's statement.", "ms");
    const QCommandLineOption anonTimeout(QStringLiteral("anon-statement-timeout-ms"),
                                         "Time limit of an anonymous caller's statement.", "ms");
    const QCommandLineOption reuse(QStringLiteral("refresh-reuse-seconds"),
                                   "How long a rotated refresh token still answers.", "seconds");
    const QCommandLineOption maxHeader(QStringLiteral("max-header-bytes"), "Largest request head.", "bytes");
    const QCommandLineOption headTimeout(QStringLiteral("head-timeout-ms"), "Time for a request head.", "ms");
    const QCommandLineOption bodyTimeout(QStringLiteral("body-timeout-ms"), "Time for a request body.", "ms");
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout-ms"),
                                         "Time a connection may sit between requests.", "ms");
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"), "Open connections at most.",
                                            "count");
    const QCommandLineOption workers(QStringLiteral("workers"), "Requests handled at once.", "count");
    const QCommandLineOption channelsPerConnection(QStringLiteral("max-channels-per-connection"),
                                                   "Realtime channels one connection may join.", "count");
    const QCommandLineOption channelsPerUser(QStringLiteral("max-channels-per-user"),
                                             "Realtime channels one user may join in all.", "count");
    const QCommandLineOption queued(QStringLiteral("max-queued-bytes"),
                                    "Bytes queued for a realtime client before it is dropped.", "bytes");
    for (const auto* o : {&statementTimeout, &anonTimeout, &reuse, &maxHeader, &headTimeout, &bodyTimeout,
                          &idleTimeout, &maxConnections, &workers, &channelsPerConnection, &channelsPerUser,
                          &queued})
        parser.addOption(*o);
    parser.process(app);

    if (parser.isSet(withParent))
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });

    if (!parser.isSet(data) || !parser.isSet(db)) {
        std::fprintf(stderr, "mirovat-cloud-dev: --data and --db are required\n");
        return 2;
    }
    ServerConfig config;
    config.dataDir = QDir(parser.value(data)).absolutePath();
    config.database = parser.value(db).toUtf8();
    bool ok = true;
    config.port = quint16(parser.value(port).toUInt(&ok));
    auto number = [&](const QCommandLineOption& o, auto& target) {
        if (parser.isSet(o)) {
            bool fine = false;
            const qlonglong v = parser.value(o).toLongLong(&fine);
            if (!fine || v < 0) {
                std::fprintf(stderr, "mirovat-cloud-dev: --%s needs a number\n",
                             qPrintable(o.names().first()));
                std::exit(2);
            }
            target = static_cast<std::remove_reference_t<decltype(target)>>(v);
        }
    };
    number(maxBody, config.maxBodyBytes);
    number(tokenSeconds, config.accessTokenSeconds);
    number(otpSeconds, config.otpSeconds);
    number(otpInterval, config.otpIntervalSeconds);
    number(statementTimeout, config.statementTimeoutMs);
    number(anonTimeout, config.anonStatementTimeoutMs);
    number(reuse, config.refreshReuseSeconds);
    number(maxHeader, config.maxHeaderBytes);
    number(headTimeout, config.headTimeoutMs);
    number(bodyTimeout, config.bodyTimeoutMs);
    number(idleTimeout, config.idleTimeoutMs);
    number(maxConnections, config.maxConnections);
    number(workers, config.workers);
    number(channelsPerConnection, config.maxChannelsPerConnection);
    number(channelsPerUser, config.maxChannelsPerUser);
    number(queued, config.maxQueuedBytes);
    config.publishableKey = parser.value(key);
    config.otpFile = parser.value(otpFile);
    config.storageDir = parser.value(storage);
    config.googleJwks = parser.value(jwks);
    if (parser.isSet(issuer))
        config.googleIssuer = parser.value(issuer);
    config.googleClientIds = parser.values(clientId);
    if (parser.isSet(redirect))
        config.redirectPrefixes = parser.values(redirect);
    config.publicUrl = parser.value(publicUrl);
    if (!ok) {
        std::fprintf(stderr, "mirovat-cloud-dev: --port needs a number\n");
        return 2;
    }

    DevServer server(config);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "mirovat-cloud-dev: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}

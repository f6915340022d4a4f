// A second PC for the sync tests: its own data folder, database and cloud client, the account's
// sync through AppServices, and a line protocol on stdin and stdout (one JSON object a line).
// The session comes on the first line of stdin, so no token shows in a process list.
#include "app/app_services.h"
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/preference_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/sync_engine.h"
#include "app/theme/theme_controller.h"
#include "tests/support/memory_secret_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>
#include <iostream>
#include <string>

using namespace tivomer;

namespace {

void reply(const QJsonObject& o)
{
    std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

QJsonObject describe(LocalStore& store, const QString& id)
{
    const std::optional<Entry> e = store.get(id);
    if (!e)
        return {{"found", false}};
    return {{"found", true},
            {"title", e->title()},
            {"modified_at", e->modifiedAt().toText()},
            {"deleted", e->deleted()},
            {"dirty", store.isDirty(id)}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::cerr << "sync_peer DATA_FOLDER BASE_URL KEY" << std::endl;
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Read straight from the descriptor: a buffered stream would keep lines the notifier never sees.
    QByteArray pending;
    // False at the end of input.
    auto readMore = [&pending]() {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, n);
        return true;
    };
    auto takeLine = [&pending]() {
        const qsizetype nl = pending.indexOf('\n');
        const QByteArray line = pending.left(nl);
        pending.remove(0, nl + 1);
        return line;
    };
    while (pending.indexOf('\n') < 0) {
        if (!readMore())
            return 1;
    }
    const std::string sessionLine = takeLine().toStdString();

    testing::MemorySecretStore secrets;
    const CloudConfig config{QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])};
    secrets.values.insert(config.sessionKey(), QString::fromStdString(sessionLine));
    CloudClient cloud(config, &secrets);
    QCoro::waitFor(cloud.loadSession());
    std::unique_ptr<SqliteLocalStore> local =
        SqliteLocalStore::open(QDir(folder).filePath(QStringLiteral("mirovat.db")));
    LocalStore& store = *local;
    EntryRepository repository(std::move(local));
    PreferenceStore prefs(QDir(folder).filePath(QStringLiteral("preferences.json")));
    ThemeController theme;
    AppServices services({.repository = &repository, .theme = &theme, .cloud = &cloud, .prefs = &prefs});
    services.watchAccount();

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    auto handle = [&](const QByteArray& line) {
        const QJsonObject cmd = QJsonDocument::fromJson(line).object();
        const QString what = cmd.value("cmd").toString();
        const QString id = cmd.value("id").toString();
        if (what == QLatin1String("create")) {
            const Entry e = repository.create(QDate::fromString(cmd.value("day").toString(), Qt::ISODate),
                                              cmd.value("title").toString());
            reply({{"id", e.id()}});
        } else if (what == QLatin1String("edit")) {
            std::optional<Entry> e = store.get(id);
            if (e) {
                EntryFields f = e->fields();
                f.title = cmd.value("title").toString();
                repository.update(Entry(f));
            }
            reply(describe(store, id));
        } else if (what == QLatin1String("get")) {
            reply(describe(store, id));
        } else if (what == QLatin1String("state")) {
            SyncEngine* engine = services.sync();
            reply({{"engine", engine != nullptr},
                   {"settled", engine && !engine->running() && engine->state() != SyncState::syncing},
                   {"state", engine ? int(engine->state()) : -1},
                   {"dirty", int(repository.unpushed().size())}});
        } else if (what == QLatin1String("stop")) {
            QCoro::waitFor(services.stopSync());
            reply({{"stopped", true}});
        } else if (what == QLatin1String("start")) {
            QCoro::waitFor(services.startSync());
            reply({{"started", true}});
        } else if (what == QLatin1String("quit")) {
            reply({{"bye", true}});
            QCoreApplication::exit(0);
        } else {
            reply({{"error", "unknown command"}});
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        if (!readMore()) {
            QCoreApplication::exit(0);
            return;
        }
        while (pending.indexOf('\n') >= 0)
            handle(takeLine());
    });
    // Lines that came with the session.
    while (pending.indexOf('\n') >= 0)
        handle(takeLine());
    return app.exec();
}

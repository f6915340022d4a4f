#include "app/app_services.h"

#include "app/data/entry_repository.h"
#include "app/platform/preference_store.h"
#include "app/platform/signal_wait.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/team_cloud.h"
#include "app/sync/cloud/supabase_account_teams.h"
#include "app/sync/lan/account_teams.h"
#include "app/platform/error_boundary.h"
#include "app/sync/supabase_remote.h"
#include "app/sync/sync_engine.h"


namespace tivomer {

AppServices::AppServices(const Services& services, QObject* parent) : QObject(parent), _services(services)
{
    if (!_services.clock)
        _services.clock = &SyncClock::system();
}

AppServices::~AppServices()
{
    if (_sync)
        _sync->dispose();
    if (_accountTeams)
        _accountTeams->dispose();
}

void AppServices::watchAccount()
{
    if (_watching)
        return;
    _watching = true;
    if (cloud().session())
        guardedTask({}, QStringLiteral("sync start"), startSync());
    connect(&cloud(), &CloudClient::authStateChanged, this, [this](CloudClient::AuthEvent) {
        if (cloud().session())
            guardedTask({}, QStringLiteral("sync start"), startSync());
        else
            guardedTask({}, QStringLiteral("sync stop"), stopSync());
    });
}

QCoro::Task<> AppServices::startSync()
{
    if (_sync)
        co_return;
    auto* engine = new SyncEngine(repository(), std::make_unique<SupabaseRemote>(cloud()), *_services.clock);
    _sync = engine;
    emit syncChanged();
    if (teams() && !_accountTeams) {
        _accountTeams =
            std::make_unique<AccountTeams>(*teams(), std::make_unique<SupabaseAccountTeamsApi>(cloud()));
        guardedTask({}, QStringLiteral("account teams start"), _accountTeams->start());
    }

    const std::optional<QString> user = cloud().userId();
    if (user && prefs().getString(QString::fromLatin1(syncUserKey)) != user) {
        // Another account's cursor means nothing here: the next pull reads the whole table.
        repository().setSyncCursor(std::nullopt);
        if (const Result<void> stored = prefs().setValue(QString::fromLatin1(syncUserKey), *user); !stored)
            qDebug("the sync's account could not be stored: %s", qPrintable(stored.error()));
    }
    co_await engine->start();
}

QCoro::Task<> AppServices::stopSync(bool clearLocal)
{
    QPointer<SyncEngine> engine = _sync;
    if (clearLocal && engine) {
        guardedTask({}, QStringLiteral("final sync"), engine->syncNow());
        if (engine && engine->running()) {
            auto ended = awaitSignal(engine.data(), &SyncEngine::_loopEnded, std::chrono::milliseconds(finalSyncMs));
            co_await ended;
        }
    }
    if (_sync) {
        SyncEngine* old = _sync;
        _sync = nullptr;
        emit syncChanged();
        old->dispose();
    }
    if (_accountTeams) {
        _accountTeams->dispose();
        _accountTeams.reset();
    }
    if (clearLocal)
        repository().clearAll();
}

QCoro::Task<> AppServices::signOut()
{
    co_await stopSync();
    co_await cloud().signOut();
}

TeamCloud* AppServices::teamCloud() const
{
    return _teamCloud.data();
}

void AppServices::setTeamCloud(TeamCloud* relay)
{
    _teamCloud = relay;
}

} // namespace tivomer

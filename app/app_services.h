#pragma once

#include "app/sync/sync_clock.h"
#include "app/sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace tivomer {

class TodayPanel;
class AccountTeams;
class AppUpdater;
class CalDavSync;
class CalendarFeeds;
class GoogleAuth;
class CloudClient;
class DesktopServices;
class EntryRepository;
class LanTeams;
class PreferenceStore;
class TeamCloud;
class ThemeController;

// The long-lived services handed to the screens, made once by the start-up. Holds the account's
// sync while signed in and follows the cloud client's sign-ins and sign-outs.
class AppServices final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppServices)

public:
    static constexpr auto syncUserKey = "sync_user";
    // The last sync before local data is cleared waits at most this long.
    static constexpr int finalSyncMs = 5000;

    struct Services
    {
        EntryRepository* repository = nullptr;
        ThemeController* theme = nullptr;
        // Null when the service could not be made at start-up.
        CalendarFeeds* feeds = nullptr;
        LanTeams* teams = nullptr;
        CalDavSync* calDav = nullptr;
        GoogleAuth* google = nullptr; // the one Google sign-in of the linked accounts
        CloudClient* cloud = nullptr;
        PreferenceStore* prefs = nullptr;
        SyncClock* clock = nullptr; // the system clock when null
        DesktopServices* desktopServices = nullptr; // null when they could not be made
        AppUpdater* updater = nullptr;              // null when it could not be made
        TodayPanel* todayPanel = nullptr; // the desktop's today card; null when it could not be made
    };

    explicit AppServices(const Services& services, QObject* parent = nullptr);
    ~AppServices() override;

    EntryRepository& repository() const { return *_services.repository; }
    ThemeController& theme() const { return *_services.theme; }
    CalendarFeeds* feeds() const { return _services.feeds; }
    // Null when team calendars are unavailable.
    LanTeams* teams() const { return _services.teams; }
    // Null when linked calendars are unavailable.
    CalDavSync* calDav() const { return _services.calDav; }
    GoogleAuth* google() const { return _services.google; }
    CloudClient& cloud() const { return *_services.cloud; }
    PreferenceStore& prefs() const { return *_services.prefs; }
    // Reminders, backups, auto start and the memo program; null when they could not be made.
    DesktopServices* desktopServices() const { return _services.desktopServices; }
    // Null when the updater could not be made.
    AppUpdater* updater() const { return _services.updater; }
    // The today card on the desktop (its settings switch it on and move it); null without one.
    TodayPanel* todayPanel() const { return _services.todayPanel; }

    // The account's sync, or null while signed out; syncChanged() tells when it changes.
    SyncEngine* sync() const { return _sync; }
    AccountTeams* accountTeams() const { return _accountTeams.get(); }
    // The relay of team rows through the cloud; null until it has started.
    TeamCloud* teamCloud() const;
    void setTeamCloud(TeamCloud* relay);

    // Once at start-up: starts the sync when a session exists and follows later changes.
    void watchAccount();
    QCoro::Task<> startSync();
    QCoro::Task<> stopSync(bool clearLocal = false);
    QCoro::Task<> signOut();

signals:
    void syncChanged();

private:
    Services _services;
    QPointer<SyncEngine> _sync;
    QPointer<TeamCloud> _teamCloud;
    std::unique_ptr<AccountTeams> _accountTeams;
    bool _watching = false;
};

} // namespace tivomer

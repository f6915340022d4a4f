#pragma once

#include "app/auth/google_services.h"
#include "app/sync/cloud/cloud_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QWidget>

namespace tivomer {

class AppServices;
class AppUpdater;
class BinaryMessenger;
class CalDavSync;
class CalendarFeeds;
class DesktopServices;
struct DesktopServicesOptions;
class GoogleAuth;
class DesktopWindow;
class EntryRepository;
class LanTeams;
class TeamCloud;
class PreferenceStore;
class TodayPanel;
class SecureSecretStore;
class ThemeController;
class WindowManager;

// The last argument that begins with "mirovat://" (the scheme in any case), or none.
std::optional<QString> linkFromArguments(const QStringList& arguments);

// The link the calendar was started with; the home opens it after its first frame and clears it.
std::optional<QString>& pendingLink();

// The start-up error log's folder: on Windows "mirovat" under LOCALAPPDATA, elsewhere "mirovat"
// under $XDG_CACHE_HOME (default ~/.cache). Per user, never a shared temporary folder.
QString startupErrorLogFolder();

// Begins what the first frame reads from the calendar's file, on a thread, before the toolkit is
// up: the host calls it first thing, and the start takes the read on if it still holds.
void beginOpeningReads();

struct StartupOptions
{
    QStringList arguments;
    BinaryMessenger* messenger = nullptr;
    WindowManager* windowManager = nullptr;
    QWidget* view = nullptr; // the screens go here
    QString dataFolder;      // calendarDataFolder() when empty
    QString errorLogFolder;  // startupErrorLogFolder() when empty
    CloudConfig cloud = CloudConfig::fromBuild();
    // The platform's credential store when null; it keeps the cloud session and the secrets of
    // linked accounts.
    const SecureSecretStore* sessions = nullptr;
    GoogleServices google = GoogleServices::build();
    SyncClock* clock = nullptr;            // the system clock when null
    DesktopWindow* desktopWindow = nullptr; // DesktopWindow::shared() when null
    // What the background services run on; the platform's own pieces when empty.
    std::function<DesktopServicesOptions()> desktopServices;
    // Makes the system open mirovat:// links with this program; started once the screen shows, not
    // awaited, failures silent. Left empty by tests, which must not touch the user's settings.
    std::function<bool(const QString& program)> registerScheme;
    // What the first frame does not need (the credential store, the memo program, the network and
    // the files of the background services) waits until the root screen has drawn on the screen;
    // false runs it in its place. The host's start sets it.
    bool waitForFirstFrame = false;
    // Runs once before the first font is made; the host's start sets it.
    std::function<void()> beforeFirstFont;
    // Told the name of every step as it begins, and of each part that waited for the first frame.
    std::function<void(const QString& step)> trace;
    // For tests: runs inside the guard of each background service's step as it begins, and may
    // throw to stand for a service that fails.
    std::function<void(const QString& step)> serviceHook;
};

// The application's start: every long-lived service made and started in a fixed order, then the
// root screen; when an awaited step fails, the error log and a plain error screen instead. Lives
// until the process ends.
class Application final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    static constexpr auto errorLogName = "startup-error.txt";
    // How long the start waits for the first frame on the screen before it goes on all the same.
    static constexpr int kFirstFrameWaitMs = 3000;

    explicit Application(StartupOptions options, QObject* parent = nullptr);
    ~Application() override;

    // Takes the link from the arguments, runs the start-up and shows its outcome. True when the
    // calendar started, false when the error screen shows.
    QCoro::Task<bool> main();

    AppServices* services() const { return _services.get(); }
    CloudClient* cloud() const { return _cloud.get(); }
    DesktopServices* desktopServices() const { return _desktopServices.get(); }
    QWidget* screen() const { return _screen; }
    // After a failed start: the error's text and the log's path (none when it was not written).
    QString errorText() const { return _errorText; }
    std::optional<QString> errorLogPath() const { return _errorLogPath; }

    // The program's way out while the event loop still runs: every card and dialog open on the
    // screen saves what it holds and closes.
    void closeOpen();
    // After closeOpen, once the event loop ends: the screen goes while the host's window, window
    // manager and channel it uses still live. The services stay until the process ends.
    void end();

    // Writes the log and gives its path, or none when it cannot be written.
    std::optional<QString> _writeErrorLog(const QString& error, const QString& stack) const;

signals:
    void started(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> _start();
    void _step(const QString& name);
    // Once the teams have started (with a credential store, after it answered).
    void _startTeamCloud();
    void _serviceHook(const QString& name) const;
    // Runs the work now, or, when the start waits for the first frame, once it is on the screen;
    // the work that waited runs in the order it came.
    void _afterFirstFrame(const QString& name, std::function<void()> work);
    void _watchFirstFrame(QWidget* screen);
    void _runAfterFirstFrame();
    void _show(QWidget* screen);
    QCoro::Task<> _readSession();
    void _takeSignInLinks();
    void _completeSignIn(const QString& link);

    StartupOptions _options;
    QStringList _steps;
    std::optional<QString> _signInStart; // the start link, when the cloud client took it
    std::unique_ptr<PreferenceStore> _prefs;
    std::unique_ptr<SecureSecretStore> _secrets;
    std::unique_ptr<CloudClient> _cloud;
    bool _sessionRead = false;
    QStringList _signInLinks; // waiting for the stored session
    // Before the repository, which holds them without owning them.
    std::unique_ptr<CalendarFeeds> _feeds;
    std::unique_ptr<LanTeams> _teams;
    // The relay of the teams through the cloud, from the end of the teams' start to the end of the run.
    std::unique_ptr<TeamCloud> _teamCloud;
    // Made once, kept for the whole run.
    std::unique_ptr<AppUpdater> _updater;
    std::unique_ptr<GoogleAuth> _google;
    std::unique_ptr<CalDavSync> _calDav;
    std::unique_ptr<EntryRepository> _repository;
    // After the repository, which it reads until the end.
    std::unique_ptr<DesktopServices> _desktopServices;
    std::unique_ptr<ThemeController> _theme;
    std::unique_ptr<TodayPanel> _todayPanel;
    std::unique_ptr<AppServices> _services;
    QPointer<QWidget> _screen;
    QList<std::pair<QString, std::function<void()>>> _waitingForFrame;
    bool _frameOnScreen = false;
    QString _errorText;
    std::optional<QString> _errorLogPath;
};

} // namespace tivomer

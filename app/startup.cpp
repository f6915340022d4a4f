#include "app/startup.h"

#include "app/app_services.h"
#include "app/auth/google_auth.h"
#include "app/data/calendar_feeds.h"
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/toolkit_language.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/platform/secure_secret_store.h"
#include "app/root_screen.h"
#include "app/services/desktop_services.h"
#include "app/ui/home/month_layout.h"
#include "app/ui/home/today_panel.h"
#include "app/startup_error_screen.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/sync/google/google_link.h"
#include "app/sync/lan/lan_settings.h"
#include "app/sync/cloud/team_cloud.h"
#include "app/sync/lan/lan_teams.h"
#include "app/theme/theme_controller.h"
#include "app/update/app_updater.h"
#include "channel/start_marks.h"
#include "common/atomic_file.h"
#include "common/large_pages.h"
#include "common/utc_instant.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

namespace tivomer {

namespace {

constexpr auto kScheme = QLatin1String("mirovat://");

// Hands the link the program was started with to the root screen once it has drawn its first frame.
class FirstFrameLink final : public QObject
{
public:
    // signInStart: the start link the cloud client took already; the screen still hears of it.
    FirstFrameLink(QWidget* screen, std::optional<QString> signInStart)
        : QObject(screen), _screen(screen), _signInStart(std::move(signInStart))
    {
        screen->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _screen && event->type() == QEvent::Paint) {
            _screen->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                (void)guarded({}, QStringLiteral("the start link"), [this] {
                    std::optional<QString> link = std::exchange(pendingLink(), std::nullopt);
                    if (!link)
                        link = _signInStart;
                    if (link && _screen)
                        openLinkOnRootScreen(_screen, *link);
                });
                deleteLater();
            });
        }
        return false;
    }

private:
    QPointer<QWidget> _screen;
    std::optional<QString> _signInStart;
};

} // namespace

std::optional<QString> linkFromArguments(const QStringList& arguments)
{
    std::optional<QString> link;
    for (const QString& a : arguments) {
        if (a.startsWith(kScheme, Qt::CaseInsensitive))
            link = a;
    }
    return link;
}

std::optional<QString>& pendingLink()
{
    static std::optional<QString> link;
    return link;
}

QString startupErrorLogFolder()
{
#ifdef Q_OS_WIN
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (!base.isEmpty())
        return QDir(base).filePath(QStringLiteral("mirovat"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("mirovat"));
#else
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".cache"));
    return QDir(base).filePath(QStringLiteral("mirovat"));
#endif
}

void beginOpeningReads()
{
    const QDir folder(calendarDataFolder());
    const auto prefs = PreferenceStore::peek(folder.filePath(QString::fromLatin1(PreferenceStore::fileName)));
    const int weeks = DesktopWindow::weeksShown(prefs->getInt(QStringLiteral("visible_weeks")));
    const QDate today = dateOnly(UtcInstant::now()); // as the start's own read below
    const auto [from, to] = openingDays(today, weeks);
    SqliteLocalStore::beginOpeningRead(folder.filePath(QStringLiteral("mirovat.db")), from, to, today);
}

Application::Application(StartupOptions options, QObject* parent) : QObject(parent), _options(std::move(options))
{
    if (_options.dataFolder.isEmpty())
        _options.dataFolder = calendarDataFolder();
    if (_options.errorLogFolder.isEmpty())
        _options.errorLogFolder = startupErrorLogFolder();
    if (!_options.clock)
        _options.clock = &SyncClock::system();
    if (!_options.desktopWindow)
        _options.desktopWindow = &DesktopWindow::shared();
}

Application::~Application() = default;

void Application::closeOpen()
{
    if (_screen)
        (void)guarded({}, QStringLiteral("closing what is open"), [this] { closeOpenOnRootScreen(_screen); });
}

void Application::end()
{
    closeOpen();
    delete _screen.data();
    // What the closes left to be deleted goes now, not after the host's objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Application::_step(const QString& name)
{
    _steps.append(name);
    if (startupLog().isDebugEnabled())
        startMark(name.toUtf8().constData());
    if (_options.trace)
        _options.trace(name);
}

void Application::_startTeamCloud()
{
    if (!_teams || _teamCloud)
        return;
    if (!_teams->started()) {
        // A start that waits for the credential store ends with a change of the teams.
        auto waiting = std::make_shared<QMetaObject::Connection>();
        *waiting = connect(_teams.get(), &LanTeams::changed, this, [this, waiting] {
            guarded({}, QStringLiteral("team relay"), [&] {
                if (!_teams->started())
                    return;
                disconnect(*waiting);
                _startTeamCloud();
            });
        });
        return;
    }
    _teamCloud = std::make_unique<TeamCloud>(*_teams, std::make_unique<SupabaseTeamCloudApi>(_options.cloud),
                                             _teams->teamsDir());
    _teamCloud->setBaseUrl(_options.cloud.baseUrl);
    if (_services)
        _services->setTeamCloud(_teamCloud.get());
    guardedTask({}, QStringLiteral("team relay start"), _teamCloud->start());
}

void Application::_serviceHook(const QString& name) const
{
    if (_options.serviceHook)
        _options.serviceHook(name);
}

void Application::_show(QWidget* screen)
{
    _screen = screen;
    if (!_options.view)
        return;
    QLayout* layout = _options.view->layout();
    if (!layout) {
        layout = new QVBoxLayout(_options.view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(screen);
    screen->show();
}

QCoro::Task<bool> Application::main()
{
    pendingLink() = linkFromArguments(_options.arguments);
    std::optional<QString> failure;
    try {
        co_await _start();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!failure) {
        emit started(true);
        co_return true;
    }
    _errorText = *failure;
    const QString stack = QStringLiteral("start-up steps, the last one failed:\n  ") + _steps.join(QStringLiteral("\n  "));
    _errorLogPath = _writeErrorLog(_errorText, stack);
    _show(new StartupErrorScreen(_errorText, _errorLogPath, _options.view));
    // What waited for the calendar's first frame runs as it did before the start failed.
    _runAfterFirstFrame();
    emit started(false);
    co_return false;
}

QCoro::Task<> Application::_start()
{
    _step(QStringLiteral("preferences"));
    const QString prefsPath = QDir(_options.dataFolder).filePath(QString::fromLatin1(PreferenceStore::fileName));
    _prefs = std::make_unique<PreferenceStore>(prefsPath);
    const std::optional<QString> langTag = _prefs->getString(QStringLiteral("app_lang"));
    setSavedLangTag(langTag);
    initAppLang(langTag);
    // Qt's own texts and formats (standard buttons, day names) follow app_lang, not the system.
    applyToolkitLanguage(appLang());
    // The host made the view before the default changed, and the screens inherit its locale.
    if (_options.view)
        _options.view->setLocale(appLang().locale());

    _step(QStringLiteral("desktopWindow"));
    if (!_options.messenger || !_options.windowManager)
        throw std::runtime_error("the host gave no channel or window");
    DesktopWindow& window = *_options.desktopWindow;
    co_await window.init(*_options.messenger, *_options.windowManager, *_prefs);

    _step(QStringLiteral("cloud"));
    if (!_options.sessions) {
        _secrets = makeSecureSecretStore();
        _options.sessions = _secrets.get();
    }
    _cloud = std::make_unique<CloudClient>(_options.cloud, _options.sessions, *_options.clock);
    // The stored session is read once the first frame is on the screen, so that the frame waits
    // neither for the credential store nor for the session bus it may have to start; the sync
    // still starts only once it is read (the read announces the sign-in that watchAccount follows).
    _afterFirstFrame(QStringLiteral("cloud session"),
                     [this] { guardedTask({}, QStringLiteral("cloud session"), _readSession()); });
    // Sign-in results come back as application links: to this run, or as the link that started it
    // (the home then opens the account, to show how it went). They wait for the stored session,
    // which would otherwise replace the one they bring.
    const auto completeSignIn = [this](const QString& link) {
        if (!_cloud->isSignInLink(QUrl(link)))
            return false;
        if (!_sessionRead) {
            _signInLinks.append(link);
            return true;
        }
        _completeSignIn(link);
        return true;
    };
    connect(&window, &DesktopWindow::links, this, completeSignIn);
    if (pendingLink() && completeSignIn(*pendingLink()))
        _signInStart = std::exchange(pendingLink(), std::nullopt);

    _step(QStringLiteral("dataFolder"));
    if (!QDir().mkpath(_options.dataFolder))
        throw std::runtime_error(
            QStringLiteral("the data folder %1 cannot be made").arg(QDir::toNativeSeparators(_options.dataFolder))
                .toStdString());

    _step(QStringLiteral("store"));
    std::unique_ptr<SqliteLocalStore> store =
        SqliteLocalStore::open(QDir(_options.dataFolder).filePath(QStringLiteral("mirovat.db")));
    {
        // On a large calendar the first frame's reads of its D-days and weeks are the longest steps
        // of the start; begun here, they run beside the making of the services and screens.
        const QDate today = dateOnly(UtcInstant::now()); // the repository's own clock
        const auto [from, to] = openingDays(today, window.weeks());
        store->prefetchRowsBetween(from, to, today);
        // So does the faulting in of the memory for the month grid's layer, which is at most the
        // window's size.
        if (_options.view) {
            const QWidget* host = _options.view->window();
            const QSize pixels = host->size() * host->devicePixelRatio();
            reserveLargePages(std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4);
        }
    }

    _step(QStringLiteral("repository"));
    // The repository owns the store; only the background services get it besides, for its file.
    SqliteLocalStore& storeFile = *store;
    _repository = std::make_unique<EntryRepository>(std::move(store));

    // Background services join here as they are built. A service that cannot be made or started
    // leaves its place empty and the calendar starts without it.

    _step(QStringLiteral("desktopServices"));
    (void)guarded({}, QStringLiteral("background services"), [this, &storeFile] {
        _serviceHook(QStringLiteral("desktopServices"));
        DesktopServicesOptions options = _options.desktopServices ? _options.desktopServices() : DesktopServicesOptions{};
        if (!options.clock)
            options.clock = _options.clock;
        if (!options.preferences)
            options.preferences = _prefs.get();
        _desktopServices = std::make_unique<DesktopServices>(std::move(options));
        _afterFirstFrame(QStringLiteral("background services"), [this, file = &storeFile] {
            (void)guarded({}, QStringLiteral("background services"),
                          [this, file] { _desktopServices->start(*_repository, *file); });
        });
    });

    _step(QStringLiteral("feeds"));
    (void)guarded({}, QStringLiteral("calendar feeds"), [this] {
        _serviceHook(QStringLiteral("feeds"));
        auto feeds = std::make_unique<CalendarFeeds>(QDir(_options.dataFolder).filePath(QStringLiteral("feeds")),
                                                     CalendarFeedsOptions{.preferences = _prefs.get()});
        CalendarFeeds* f = feeds.get();
        _repository->attachExternal(f, [f](const QDate& from, const QDate& to) { return f->entriesBetween(from, to); });
        _feeds = std::move(feeds);
        guardedTask({}, QStringLiteral("calendar feeds start"), _feeds->start());
    });

    _step(QStringLiteral("teams"));
    (void)guarded({}, QStringLiteral("team calendars"), [this] {
        _serviceHook(QStringLiteral("teams"));
        QString teamsDir = qEnvironmentVariable("MIROVAT_TEAMS_DIR");
        if (teamsDir.isEmpty())
            teamsDir = QDir(_options.dataFolder).filePath(QStringLiteral("teams"));
        _teams = std::make_unique<LanTeams>(teamsDir, LanSettings::fromPreferences(*_prefs));
#ifndef Q_OS_WIN
        // On Windows the keys stay in the file under the user's data protection.
        _teams->setSecretStore(_options.sessions);
#endif
        // The first remote calendar: team entries are routed before linked accounts.
        _repository->attachRemote(_teams.get());
        _afterFirstFrame(QStringLiteral("team calendars"), [this] {
            (void)guarded({}, QStringLiteral("team calendars start"), [this] { _teams->start(); });
            (void)guarded({}, QStringLiteral("team relay"), [this] { _startTeamCloud(); });
        });
    });

    _step(QStringLiteral("updater"));
    (void)guarded({}, QStringLiteral("updater"), [this] {
        _serviceHook(QStringLiteral("updater"));
        DesktopWindow* host = _options.desktopWindow;
        AppUpdater::Options options;
        options.baseUrl = _options.cloud.baseUrl;
        options.appVersion = [host] { return host->appVersion(); };
        options.clock = _options.clock;
        _updater = std::make_unique<AppUpdater>(std::move(options));
        _afterFirstFrame(QStringLiteral("updater"),
                         [this] { guardedTask({}, QStringLiteral("updater start"), _updater->start()); });
    });

    _step(QStringLiteral("calDav"));
    (void)guarded({}, QStringLiteral("linked calendars"), [this] {
        _serviceHook(QStringLiteral("calDav"));
        GoogleAuth::Options google;
        google.services = _options.google;
        _google = std::make_unique<GoogleAuth>(google);
        CalDavSyncOptions options{.preferences = _prefs.get(), .secrets = _options.sessions};
        attachGoogle(options, *_google);
        _calDav = std::make_unique<CalDavSync>(QDir(_options.dataFolder).filePath(QStringLiteral("caldav")),
                                               std::move(options));
        // The second remote calendar: after the team calendars.
        _repository->attachRemote(_calDav.get());
        guardedTask({}, QStringLiteral("linked calendars start"), _calDav->start());
    });

    _step(QStringLiteral("theme"));
    if (_options.beforeFirstFont) {
        _options.beforeFirstFont();
        startMark("fonts ready");
    }
    _theme = std::make_unique<ThemeController>();
    _theme->init(*_prefs);

    _step(QStringLiteral("services"));
    // The today card on the desktop, kept with the services; without it the calendar still starts.
    (void)guarded({}, QStringLiteral("today panel"), [this] {
        _todayPanel = std::make_unique<TodayPanel>(*_repository, _theme.get(), *_options.desktopWindow, _options.clock);
        _todayPanel->start(*_prefs);
    });
    _services = std::make_unique<AppServices>(AppServices::Services{
        .repository = _repository.get(), .theme = _theme.get(), .feeds = _feeds.get(), .teams = _teams.get(), .calDav = _calDav.get(), .google = _google.get(), .cloud = _cloud.get(), .prefs = _prefs.get(),
        .clock = _options.clock, .desktopServices = _desktopServices.get(), .updater = _updater.get(),
        .todayPanel = _todayPanel.get()});

    _step(QStringLiteral("watchAccount"));
    _services->setTeamCloud(_teamCloud.get());
    _services->watchAccount();

    _step(QStringLiteral("rootScreen"));
    QWidget* root = makeRootScreen(*_services, *_options.desktopWindow, _options.windowManager, _options.view).release();
    new FirstFrameLink(root, std::exchange(_signInStart, std::nullopt));
    _show(root);
    startMark("root screen shown");

    if (_options.registerScheme)
        _afterFirstFrame(QStringLiteral("link scheme"), [this] {
            QTimer::singleShot(0, this, [this] {
                (void)guarded({}, QStringLiteral("registering the link scheme"), [this] {
                    if (!_options.registerScheme(QCoreApplication::applicationFilePath()))
                        qDebug("mirovat:// links are not registered; a later start tries again");
                });
            });
        });
    if (!_waitingForFrame.isEmpty())
        _watchFirstFrame(root);
}

void Application::_afterFirstFrame(const QString& name, std::function<void()> work)
{
    if (!_options.waitForFirstFrame || _frameOnScreen) {
        work();
        return;
    }
    _waitingForFrame.append({name, std::move(work)});
}

void Application::_watchFirstFrame(QWidget* screen)
{
    // The root screen's first paint while its window shows; a window that is never drawn (never
    // mapped, or drawn elsewhere) lets the rest start after a while all the same.
    screen->installEventFilter(this);
    QTimer::singleShot(kFirstFrameWaitMs, this, [this] {
        (void)guarded({}, QStringLiteral("after the first frame"), [this] { _runAfterFirstFrame(); });
    });
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    if (!_frameOnScreen && watched == _screen.data() && event->type() == QEvent::Paint && _screen->window()->isVisible()) {
        _screen->removeEventFilter(this);
        // The next turn: the frame is flushed to the screen first.
        QTimer::singleShot(0, this, [this] {
            (void)guarded({}, QStringLiteral("after the first frame"), [this] { _runAfterFirstFrame(); });
        });
    }
    return QObject::eventFilter(watched, event);
}

void Application::_runAfterFirstFrame()
{
    if (_frameOnScreen)
        return;
    _frameOnScreen = true;
    if (_screen)
        _screen->removeEventFilter(this);
    startMark("after the first frame");
    const auto waiting = std::exchange(_waitingForFrame, {});
    for (const auto& [name, work] : waiting) {
        if (_options.trace)
            _options.trace(QStringLiteral("after the first frame: ") + name);
        (void)guarded({}, name, work);
    }
}

QCoro::Task<> Application::_readSession()
{
    try {
        co_await _cloud->loadSession();
    } catch (...) {
        _sessionRead = true;
        _takeSignInLinks();
        throw;
    }
    _sessionRead = true;
    _takeSignInLinks();
}

void Application::_takeSignInLinks()
{
    const QStringList links = std::exchange(_signInLinks, {});
    for (const QString& link : links)
        _completeSignIn(link);
}

void Application::_completeSignIn(const QString& link)
{
    guardedTask({}, QStringLiteral("sign-in link"), [](CloudClient* c, QString l) -> QCoro::Task<> {
        const QUrl url(l);
        co_await c->handleLink(url);
    }(_cloud.get(), link));
}

std::optional<QString> Application::_writeErrorLog(const QString& error, const QString& stack) const
{
    const QString folder = _options.errorLogFolder;
    if (!QDir().mkpath(folder))
        return std::nullopt;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString when = UtcInstant::now().toLocalText();
    when.replace(QLatin1Char('T'), QLatin1Char(' '));
    const QString text = when + QLatin1Char('\n') + error + QLatin1Char('\n') + stack + QLatin1Char('\n');
    const QString path = QDir(folder).filePath(QString::fromLatin1(errorLogName));
    if (!writeFileAtomically(path, text.toUtf8(), FileAccess::Private).ok())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

} // namespace tivomer

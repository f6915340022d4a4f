#pragma once

#include "app/auth/google_services.h"
#include "app/data/remote_calendar.h"
#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"
#include "app/sync/caldav/caldav_client.h"
#include "app/sync/google/google_tasks.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

class GoogleTasks;
class PreferenceStore;
class SecureSecretStore;

enum class CalDavProvider
{
    google,
    icloud,
    naver,
    other
};

QString providerName(CalDavProvider provider);
CalDavProvider providerFromName(const QString& name);
// "구글 캘린더", "애플 캘린더 (iCloud)", ... in the interface language.
QString providerLabel(CalDavProvider provider);
// The address linking starts from; empty for other (and for google, linked by connectGoogle).
QString providerServer(CalDavProvider provider);

struct LinkedCalendar
{
    QString href;
    QString name;
    int color = 0;
    bool enabled = true;
    std::optional<QString> ctag{};      // this run only
    std::optional<QString> syncToken{}; // this run only

    bool isTasks() const { return href.startsWith(u"gtasks:"); }
};

struct LinkedAccount
{
    QString id;
    CalDavProvider provider = CalDavProvider::other;
    QString server;
    QString username;
    QList<LinkedCalendar> calendars;
    std::optional<QDateTime> lastSync{};
    std::optional<QString> error{};
    bool tasksDenied = false;
};

// A Google sign-in handed to connectGoogle.
struct GoogleSignIn
{
    QString email;
    QString refreshToken;
};

// A calendar of the Google calendar list.
struct GoogleCalendarListing
{
    QString href;
    QString name;
    std::optional<QString> color;
    bool writable = false;
};

struct CalDavSyncOptions
{
    PreferenceStore* preferences = nullptr;     // PreferenceStore::shared() when null
    const SecureSecretStore* secrets = nullptr; // the platform's store when null
    HttpTransport transport{};                  // httpTransport when empty
    // Google's half (the Google client over a refresh token, its calendar list, revoking a
    // token); without them Google accounts cannot be linked or read.
    std::function<CalDavClient(const QString& refreshToken, HttpTransport transport)> googleClient{};
    std::function<QCoro::Task<QList<GoogleCalendarListing>>(CalDavClient& client)> googleCalendars{};
    std::function<void(const QString& refreshToken)> googleRevoke{};
    // The browser sign-in; none when the user did not complete it.
    std::function<QCoro::Task<std::optional<GoogleSignIn>>()> googleSignIn{};
    // Google's addresses: the CalDAV base linked accounts are stored with and the Tasks API.
    std::optional<GoogleServices> googleServices{};
    bool periodicRefresh = true; // every 300 s from start()
};

// The linked CalDAV and Google accounts: their persistence, the local mirror of their calendars
// (caldav_cache.json, written off the UI thread), the colours and flags kept only here, and the
// remote calendar the repository reads and writes. Server writes run one at a time in call
// order; pending ones are kept beside the cache and survive a restart.
class CalDavSync final : public RemoteCalendar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalDavSync)

public:
    static constexpr auto cacheFileName = "caldav_cache.json";
    static constexpr auto pendingFileName = "caldav_pending.json";

    explicit CalDavSync(QString dir, CalDavSyncOptions options = {}, QObject* parent = nullptr);
    ~CalDavSync() override;

    const QString& dir() const { return _dir; }
    const QList<LinkedAccount>& accounts() const { return _accounts; }

    // Accounts and linking. None = linked; empty = cancelled; any other text = a message.
    QCoro::Task<std::optional<QString>> connect(CalDavProvider provider, QString username, QString password,
                                                std::optional<QString> server = std::nullopt);
    QCoro::Task<std::optional<QString>> connectGoogle(GoogleSignIn login);
    // Signs in to Google in the browser first.
    QCoro::Task<std::optional<QString>> connectGoogle();
    QCoro::Task<> disconnect(QString accountId, bool revoke = true);
    void setEnabled(const QString& calendarHref, bool on);

    // Refresh and cache.
    QCoro::Task<> start();
    QCoro::Task<> refreshAll();
    QCoro::Task<> refreshAccount(QString accountId, bool notify = true);
    bool syncing() const { return _syncing; }
    // Waits for the cache and pending files written so far.
    void flushFiles();
    // Waits until no write-back is queued or running.
    QCoro::Task<> writeBacksDone();
    qsizetype pendingWriteBacks() const { return _pending.size(); }

    // RemoteCalendar
    bool handles(const Entry& entry) const override;
    bool canEdit(const Entry& entry) const override;
    std::optional<Entry> find(const Entry& entry) const override;
    void update(const Entry& entry) override;
    void remove(const Entry& entry) override;
    void restore(const Entry& entry) override;
    std::optional<Entry> create(const NewEntry& fields) override;
    QList<SaveTarget> targets() const override;
    std::optional<QString> target() const override;
    void setTarget(const std::optional<QString>& id) override;
    QList<Entry> entriesBetween(const QDate& from, const QDate& to) const override;
    QList<Entry> recentlyDeleted() const override;
    std::optional<QString> targetOf(const Entry& entry) const override;

    // One cached object and its occurrences over the parse window.
    struct Item
    {
        DavResource resource;
        QList<IcsEvent> events;
    };
    // The cache of one calendar, by resource href.
    const QMap<QString, Item>* cached(const QString& calendarHref) const;

    // One edit of a resource's text, as data so that it can wait on disk.
    struct Edit
    {
        enum class Kind
        {
            none, // the text as it is (a new event)
            event,
            occurrence,
            repeat,
            removeOccurrence
        };
        Kind kind = Kind::none;
        IcsEdit values{};
        QDateTime occurrence{};
        std::optional<QString> rrule{};

        QString applyTo(const QString& text) const;
        QJsonObject toJson() const;
        static std::optional<Edit> fromJson(const QJsonObject& o);
    };

signals:
    // The linked accounts or their pending edits could not be written to the preferences file;
    // what is in memory stays in force and the next change writes it again.
    void notSaved(const QString& error);

private:
    struct Job
    {
        enum class Kind
        {
            create,
            update,
            remove,
            task // a Google task's write
        };
        qint64 id = 0;
        Kind kind = Kind::update;
        QString calendar;
        QString href;
        Edit edit{};
        QString etag{}; // delete: the tag the deleted item had
        std::function<QCoro::Task<>()> run{};
        std::shared_ptr<void> owner{}; // keeps what run works on alive while it runs
        // A task job as data. One read from disk has no run until its account's task service is
        // made at the account's first refresh of this run.
        std::optional<GoogleTasks::Write> taskWrite{};
    };
    struct GoogleState;

    QCoro::Task<CalDavClient> _client(const LinkedAccount& account) const;
    QCoro::Task<CalDavClient> _clientFor(const QString& calendarHref) const;
    LinkedAccount* _account(const QString& id);
    std::optional<std::pair<qsizetype, qsizetype>> _calendar(const QString& href) const;
    QList<IcsEvent> _parse(const QString& text) const;
    bool _saveAccounts();
    // _saveAccounts, telling a failure through notSaved.
    void _keepAccounts();
    void _saveOverlay();
    void _saveCache();
    void _savePending();
    void _loadCache();
    void _loadPending();
    void _pruneOverlay(const QSet<QString>& oldHrefs, const QMap<QString, Item>& items);
    QCoro::Task<bool> _refreshCalendar(CalDavClient& client, LinkedAccount& account, qsizetype index,
                                       const QDateTime& from, const QDateTime& to, bool* gone);
    QCoro::Task<> _refreshTasks(QString accountId, QDate from, QDate to);
    std::shared_ptr<GoogleState> _googleState(const QString& accountId, const CalDavClient& client);
    // The task service of the account that holds the list, or null before its first refresh.
    std::shared_ptr<GoogleState> _stateOfList(const QString& listHref) const;
    void _restoreTaskJobs(const QString& accountId, const std::shared_ptr<GoogleState>& state);
    Entry _taskEntry(const Entry& entry) const;
    // A task made before its account's task service: its creation waits in the queue as data.
    Job* _queuedTaskCreation(const QString& entryId);
    Entry _queuedTaskEntry(const LinkedCalendar& list, const GoogleTask& task) const;
    QMap<QString, Item> _keepPendingLocal(const QString& calendarHref, QMap<QString, Item> fresh) const;

    std::optional<std::pair<QString, Item*>> _find(const Entry& entry);
    std::optional<std::pair<QString, const Item*>> _find(const Entry& entry) const;
    const IcsEvent* _occurrence(const Entry& entry, const Item& item) const;
    Entry _entryOf(const IcsEvent& event, const QString& href, const LinkedCalendar& calendar) const;
    std::optional<Entry> _shownOn(const QDate& day, const QString& id) const;
    void _applyLocal(Item& item, const Edit& edit);
    void _push(Job job);
    // The first job that may run now, or none.
    std::optional<qsizetype> _nextJob() const;
    void _kickQueue();
    QCoro::Task<> _runQueue();
    QCoro::Task<> _pushNow(Job job);
    QCoro::Task<DavResource> _putFresh(CalDavClient& client, const Job& job, DavResource resource);

    QString _dir;
    CalDavSyncOptions _options;
    PreferenceStore* _prefs;
    std::unique_ptr<SecureSecretStore> _ownSecrets;
    const SecureSecretStore* _secrets;
    QList<LinkedAccount> _accounts;
    QMap<QString, QMap<QString, Item>> _events;
    QHash<QString, QPair<int, int>> _overlay;
    std::optional<QString> _newTarget;
    QRandomGenerator _random;
    bool _syncing = false;
    bool _cacheDirty = false; // the mirror changed since the file was last written
    bool _queueRunning = false;
    // Accounts whose write-backs wait for their next good refresh (offline, or an answer that
    // could not be used); the jobs of other accounts go on meanwhile.
    QSet<QString> _held;
    QList<Job> _pending;
    qint64 _nextJobId = 1;
    // Edits made locally while a job of the same href is in flight, re-applied on its result.
    QHash<QString, QList<Edit>> _inFlightEdits;
    QString _inFlightHref;
    // Per Google account id: its client and task lists, made at its first refresh of this run.
    QHash<QString, std::shared_ptr<GoogleState>> _google;
    QTimer _timer;
    QThreadPool _files; // one thread: the file writes keep their order
};

} // namespace tivomer

#pragma once

#include "app/data/remote_calendar.h"
#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/calendar_cache.h"
#include "app/sync/caldav/calendar_edit.h"
#include "app/sync/caldav/calendar_face.h"
#include "app/sync/caldav/calendar_refresh.h"
#include "app/sync/caldav/entry_overlay.h"
#include "app/sync/caldav/linked_account.h"
#include "app/sync/caldav/linked_accounts.h"
#include "app/sync/caldav/task_routing.h"
#include "app/sync/caldav/write_back_queue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>

namespace tivomer {

class PreferenceStore;
class SecureSecretStore;

// The linked CalDAV and Google accounts: their persistence, the local mirror of their calendars
// (caldav_cache.json, written off the UI thread), the colours and flags kept only here, and the
// remote calendar the repository reads and writes. Server writes run one at a time in call
// order; pending ones are kept beside the cache and survive a restart. Each of those is a part
// of its own; this owns them and ties them together.
class CalDavSync final : public RemoteCalendar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalDavSync)

public:
    using Item = CalDavItem;
    using Edit = CalDavEdit;

    static constexpr auto cacheFileName = CalendarCache::fileName;
    static constexpr auto pendingFileName = WriteBackQueue::fileName;

    explicit CalDavSync(QString dir, CalDavSyncOptions options = {}, QObject* parent = nullptr);
    ~CalDavSync() override;

    const QString& dir() const { return _dir; }
    const QList<LinkedAccount>& accounts() const { return _accounts.all(); }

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
    qsizetype pendingWriteBacks() const { return _queue.size(); }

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

    // The cache of one calendar, by resource href.
    const QMap<QString, Item>* cached(const QString& calendarHref) const
    {
        return _cache.cached(calendarHref);
    }

signals:
    // The linked accounts or their pending edits could not be written to the preferences file;
    // what is in memory stays in force and the next change writes it again.
    void notSaved(const QString& error);

private:
    QCoro::Task<std::optional<QString>> _add(LinkedAccounts::Linking linking);

    QString _dir;
    CalDavSyncOptions _options;
    PreferenceStore* _prefs;
    std::unique_ptr<SecureSecretStore> _ownSecrets;
    const SecureSecretStore* _secrets;
    QThreadPool _files; // one thread: the file writes keep their order
    LinkedAccounts _accounts;
    CalendarCache _cache;
    EntryOverlay _overlay;
    WriteBackQueue _queue;
    TaskRouting _tasks;
    CalendarRefresh _refresh;
    CalendarFace _face;
    bool _syncing = false;
    QTimer _timer;
};

} // namespace tivomer

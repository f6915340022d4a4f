#pragma once

#include "app/data/local_store.h"
#include "app/data/remote_calendar.h" // what the team calendars and linked accounts implement
#include "app/models/entry.h"
#include "app/models/new_entry.h"
#include "app/models/save_target.h"
#include "common/utc_instant.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

// The optional fields of EntryRepository::create.
struct CreateOptions
{
    int color = 0;
    std::optional<QDate> endDay{};
    std::optional<int> endMinute{};
    Repeat repeat{};
    std::optional<int> startMinute{};
};

// The one gateway through which every screen and service reads and writes entries. It merges the
// local store, the remote calendars (in attach order) and the read-only feeds; routes each write
// to the source that owns the entry; stamps local writes with change times that only increase;
// keeps deleted local entries as tombstones; and keeps an undo history of up to 50 steps.
// Nothing is cached: every read asks the sources again. Every change notifies once, after its
// writes (a batch or an undo after all of them), so a listener of changed() reads the written
// state; listeners run synchronously inside the call that made the change. A write that throws
// notifies only when something was written before the throw. A listener's failure is its own: it
// is logged, the write still succeeded and the other listeners still hear the change, so listen
// through listen() rather than by connecting to changed() directly.
class EntryRepository final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EntryRepository)

public:
    using Clock = std::function<UtcInstant()>;
    using ExternalReader = std::function<QList<Entry>(const QDate& from, const QDate& to)>;

    static constexpr int maxUndoSteps = 50;
    static constexpr qint64 trashSeconds = 2'592'000; // 30 days
    static constexpr int ddayHorizonDays = 400;

    // Without a clock the repository stamps with UtcInstant::now().
    explicit EntryRepository(std::unique_ptr<LocalStore> localStore, Clock clock = {},
                             QObject* parent = nullptr);
    ~EntryRepository() override;

    // Called after every local write and after the store changed outside; never by applyRemote.
    std::function<void()> onLocalWrite;

    // Remote calendars are not owned; they live as long as the repository.
    void attachRemote(RemoteCalendar* remote);
    // feeds must have a changed() signal; reader gives its entries of [from, to).
    void attachExternal(QObject* feeds, ExternalReader reader);
    const QList<RemoteCalendar*>& remotes() const { return _remotes; }

    // Calls listener after every change while context lives; what it throws is logged and stops
    // there.
    QMetaObject::Connection listen(const QObject* context, std::function<void()> listener);

    bool showLocal() const { return _showLocal; }
    void setShowLocal(bool show);

    // Reads; each list is new and owned by the caller.
    QList<Entry> entriesBetween(const QDate& from, const QDate& to);
    QList<Entry> entriesOn(const QDate& day);
    // D-day entries from today on, each id once on its nearest day, by day.
    QList<Entry> upcomingDdays();
    // Local entries only; a blank text asks nothing.
    QList<Entry> search(const QString& text);
    // Tombstones of the last 30 days, local and remote, newest change first.
    QList<Entry> recentlyDeleted();
    std::optional<int> dayColor(const QDate& day);
    QMap<QString, int> dayColorsBetween(const QDate& from, const QDate& to);
    // None stands for the local calendar.
    std::optional<SaveTarget> saveTarget() const;
    QList<SaveTarget> saveTargets() const;
    // The team service that holds the entry's comments, or null.
    TeamComments* commentsFor(const Entry& entry) const;
    int commentCount(const Entry& entry) const;

    // Permissions.
    bool canEdit(const Entry& entry) const;
    bool canRepeat(const Entry& entry) const;
    bool targetStoresExtras(const std::optional<QString>& targetId) const;
    bool canHoldBody(const Entry& entry) const;

    // Writes; each is recorded for undo unless said otherwise.
    // In the current save target, else locally.
    Entry create(const QDate& day, const QString& title, const CreateOptions& options = {});
    void update(const Entry& entry);
    void remove(const Entry& entry);
    void restore(const Entry& entry);
    // In fields.target, else locally.
    Entry createIn(const NewEntry& fields);
    // One step: a copy in the target, then the deletion of the entry; returns the copy.
    Entry moveTo(const Entry& entry, const std::optional<QString>& target);
    // Not recorded, local only.
    void setDayColor(const QDate& day, std::optional<int> color);
    // Not recorded; none makes the local calendar the target.
    void setSaveTarget(const std::optional<QString>& id);
    // Not recorded.
    void clearAll();

    // Applies an entry read from the cloud if it wins against the local row (the later change
    // time wins); true when the row was written. Not recorded; no onLocalWrite.
    bool applyRemote(const Entry& remote);
    // Applies many entries as applyRemote does, in one transaction of the store and with one
    // read of the stored versions; an entry stored in that very version (same change time and
    // deleted flag, not dirty) is not written again. Listeners hear of it once, at the end, when
    // anything was written. Returns how many rows were written.
    int applyRemoteMany(const QList<Entry>& remotes);
    // Another program changed the database.
    void storeChangedOutside();

    // The entry as its source holds it now, deleted or not: the stored row, or the remote
    // calendar's version; from a calendar that cannot give its version back and from a feed, the
    // one it lists on the entry's day. None when it is gone. A change starts from this, never from
    // a copy a view kept, so it does not undo what another writer did meanwhile.
    std::optional<Entry> current(const Entry& entry);
    // Runs the work so that its local writes are one transaction of the store (one commit); a
    // throw undoes them.
    void atomically(const std::function<void()>& work);

    // The cloud sync's bookkeeping in the local store; none of these notifies.
    std::optional<QString> syncCursor();
    void setSyncCursor(const std::optional<QString>& cursor);
    // The account whose rows the store holds; none before the first sign-in.
    std::optional<QString> syncOwner();
    void setSyncOwner(const std::optional<QString>& userId);
    // The local rows that wait for a push, deleted ones included.
    QList<Entry> unpushed();
    // In one commit; a row changed since it was read for the push stays waiting.
    void markPushed(const QList<Entry>& pushed);
    // The rows held become the account's: every one goes up with the next push, and the next pull
    // reads everything; in one commit.
    void handOverTo(const QString& userId);
    // A complete copy of the local store in a new file at path.
    void backupTo(const QString& path);

    // Undo.
    // Runs the action so that all its records form one step (nested batches join the outermost);
    // the records made before a throw still form a step, and the throw goes on to the caller.
    void batch(const std::function<void()>& action);
    // Takes back the newest step through the same routing as the writes, with new change times.
    bool undo();
    bool canUndo() const { return !_undoSteps.isEmpty(); }
    // When the newest step was pushed, on the repository's clock; none after an undo.
    std::optional<UtcInstant> lastChange() const { return _lastChange; }

signals:
    void changed();

private slots:
    void _onSourceChanged();

private:
    struct Record
    {
        std::optional<Entry> before;
        std::optional<Entry> after;
    };

    RemoteCalendar* _owner(const Entry& entry) const;
    std::optional<Entry> _current(const Entry& entry);
    void _record(std::optional<Entry> before, std::optional<Entry> after);
    void _pushStep(QList<Record> step);
    void _update(const Entry& entry);
    void _delete(const Entry& entry);
    void _restore(const Entry& entry);
    Entry _createAt(const NewEntry& fields);
    Entry _createIn(const NewEntry& fields);
    // The creation without its record.
    Entry _make(const NewEntry& fields);
    // An occurrence of a stored series keeps the series' first day.
    Entry _original(const Entry& entry, const std::optional<Entry>& stored) const;
    // Later than both the previous entry's and the stored row's change time.
    UtcInstant _nextModified(const std::optional<Entry>& previous, const std::optional<Entry>& stored) const;
    void _saveLocal(const Entry& entry);
    // Writes the row that make builds from the stored one, then tells as _saveLocal does.
    void _rewriteLocal(const QString& id,
                       const std::function<Entry(const std::optional<Entry>& stored)>& make);
    void _afterLocalWrite();
    // Inside a change, marks it as one to tell; outside, tells at once.
    void _notify();
    void _emitChanged() noexcept;
    // Runs one change: its notifications wait for the outermost change to end and come once.
    void _inChange(const std::function<void()>& work);
    void _leaveChange();

    const std::unique_ptr<LocalStore> _store;
    struct ReadScratch;
    const std::unique_ptr<ReadScratch> _scratch;
    Clock _clock;
    ExternalReader _external;
    QList<RemoteCalendar*> _remotes;
    bool _showLocal = true;
    QList<QList<Record>> _undoSteps;
    std::optional<QList<Record>> _openBatch;
    bool _undoing = false;
    std::optional<UtcInstant> _lastChange;
    int _changeDepth = 0;
    bool _changePending = false;
};

} // namespace tivomer

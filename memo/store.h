#pragma once

#include "common/result.h"
#include "common/utc_instant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tivomer {
class SqliteDatabase;
}

namespace brimlote {

using tivomer::UtcInstant;

struct Note
{
    QString id;
    QString text;
    int color = -1; // -1: no colour, else 0..5
    QString day;    // "YYYY-MM-DD" or empty
    UtcInstant modifiedAt;
    bool deleted = false;

    friend bool operator==(const Note&, const Note&) = default;
};

// Lengths in DIPs.
struct WindowState
{
    bool open = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 320;
    double height = 300;
    bool pinned = false;
};

// One queued calendar write: the id and the generation of its last queueing, so that a push that
// read an older generation does not clear a memo saved again while it ran.
struct OutboxItem
{
    QString id;
    qint64 generation = 0;
};

// UTC, always six fractional digits: equal widths let the texts sort in time order.
QString fmtTime(UtcInstant instant);
// RFC 3339 with an optional fraction and a zone of "Z" or ±HH:MM; anything else is the zero time.
UtcInstant parseTime(QStringView text);
QString newID();
// Now, truncated to microseconds, unless that is not after previous: then previous + 1 ms.
UtcInstant nextModified(UtcInstant previous);

// The memo program's own database. One connection, one lock: every operation takes the lock for
// its database work, so the UI thread and the background threads share the store safely. Database
// failures after the opening are not reported: reads give their empty answer, writes leave the
// file as it was.
class Store final
{
public:
    // The memo program's data folder (not created here).
    static QString dataDir();
    // Creates the folder with its parents, opens brimlote.db in it and prepares the tables.
    static tivomer::Result<std::unique_ptr<Store>> open(const QString& folder);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    QString folder() const { return _folder; }

    // Called after every save with whether the save queued a calendar write.
    void setLocalChangeHook(std::function<void(bool calendar)> hook);

    std::optional<Note> get(const QString& id);
    void put(const Note& note, bool dirty);
    // A change made here: stamps note.modifiedAt forward, stores it dirty, queues it for the
    // calendar when asked, then tells the hook.
    void save(Note& note, bool calendar);
    Note create(const QString& id, const QString& text, int color, const QString& day);
    QList<Note> trash(UtcInstant since, int limit);
    bool isDirty(const QString& id);
    QList<Note> dirtyNotes();
    // Clears the dirty flag only while the stored change time is still `at`.
    void markClean(const QString& id, UtcInstant at);

    // Pulled memos under the later-change rule, in one transaction: per memo whether it was new
    // here and whether it changed. A newer local memo wins; a dirty one of the same time is
    // marked clean; an identical one stays. None when the page could not be written.
    struct Applied
    {
        bool created = false;
        bool changed = false;
    };
    std::optional<QList<Applied>> applyRemote(const QList<Note>& remote);

    QString meta(const QString& key);
    void setMeta(const QString& key, const QString& value);
    void cursorReset() { setMeta(QStringLiteral("cursor"), QString()); }

    WindowState window(const QString& id);
    void putWindow(const QString& id, const WindowState& state);
    QStringList openWindows();

    void enqueueCalendar(const QString& id);
    QList<OutboxItem> calendarOutbox();
    // Removes the id unless it was queued again after `generation` was read.
    void removeCalendar(const OutboxItem& item) { removeCalendar(QList<OutboxItem>{item}); }
    // The same for many, in one transaction.
    void removeCalendar(const QList<OutboxItem>& items);

private:
    Store(std::unique_ptr<tivomer::SqliteDatabase> db, QString folder);
    QStringList ids(const QString& query, const QString& argument = {}); // lock held by the caller
    std::optional<Note> getLocked(const QString& id);
    void putLocked(const Note& note, bool dirty);

    std::mutex _mu;
    std::unique_ptr<tivomer::SqliteDatabase> _db;
    QString _folder;
    std::function<void(bool)> _onLocalChange;
};

} // namespace brimlote

#pragma once

#include "app/models/entry.h"
#include "common/utc_instant.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace tivomer {

// What decides whether a row read elsewhere replaces the stored one.
struct StoredVersion
{
    UtcInstant modifiedAt;
    bool deleted = false;
    bool dirty = false;
    // False when the stored change time cannot be read: such a row is left as it is.
    bool readable = true;
};

// The user's own entries, day colours and the cloud pull cursor. Every call is synchronous and
// runs on the UI thread; storage errors reach the caller as exceptions.
class LocalStore
{
public:
    virtual ~LocalStore() = default;

    // The row with that id, deleted or not.
    virtual std::optional<Entry> get(const QString& id) = 0;
    // Inserts or replaces every column of the entry's row.
    virtual void put(const Entry& entry, bool dirty) = 0;
    virtual bool isDirty(const QString& id) = 0;
    // The stored version of each of those ids that has a row, in one read.
    virtual QHash<QString, StoredVersion> versionsOf(const QList<QString>& ids)
    {
        QHash<QString, StoredVersion> out;
        for (const QString& id : ids) {
            if (const auto e = get(id))
                out.insert(id, StoredVersion{e->modifiedAt(), e->deleted(), isDirty(id)});
        }
        return out;
    }
    // Clears dirty only while the row still carries that change time, so a row edited during
    // its push stays dirty for the next one.
    virtual void markClean(const QString& id, const UtcInstant& modifiedAt) = 0;
    // Live rows that reach into [from, to), and every live repeating row that began before to.
    virtual QList<Entry> entriesBetween(const QDate& from, const QDate& to) = 0;
    // The same rows in no particular order, for a caller that orders them its own way and expands
    // the series; a series without a date in [from, to) may be left out.
    virtual QList<Entry> unorderedEntriesBetween(const QDate& from, const QDate& to)
    {
        return entriesBetween(from, to);
    }
    // Live rows whose title or memo holds the text literally; newest day first (one day by id), at
    // most 100.
    virtual QList<Entry> search(const QString& text) = 0;
    // Deleted rows changed after the time, most recent first, at most 200.
    virtual QList<Entry> deletedSince(const UtcInstant& time) = 0;
    // Live D-day rows from that day on, by day.
    virtual QList<Entry> ddayEntries(const QDate& from) = 0;
    // Live D-day rows begun before the day that still run into it (series, and spans reaching
    // it): the D-days of entriesBetween(day, day), in any order.
    virtual QList<Entry> ddaysRunningInto(const QDate& day)
    {
        // Not the unordered read: [day, day) holds no date, so it may leave out every series.
        QList<Entry> rows = entriesBetween(day, day);
        rows.removeIf([](const Entry& e) { return !(e.flags() & flagDday); });
        return rows;
    }
    // Every dirty row, deleted ones included.
    virtual QList<Entry> dirtyEntries() = 0;
    virtual std::optional<QString> cursor() = 0;
    virtual void setCursor(const std::optional<QString>& cursor) = 0;
    // The cloud account whose rows the store holds: the last one that synced it; none before the
    // first sign-in. clear() forgets it.
    virtual std::optional<QString> owner() { return std::nullopt; }
    virtual void setOwner(const std::optional<QString>& userId) { (void)userId; }
    // Every row, deleted ones included, goes up with the next push.
    virtual void markAllDirty() {}
    // A complete copy of the store in a new file at path.
    virtual void backupTo(const QString& path)
    {
        (void)path;
        throw std::runtime_error("this store cannot be copied");
    }
    // Day key to palette index for the days in [from, to).
    virtual QMap<QString, int> dayColorsBetween(const QDate& from, const QDate& to) = 0;
    // None removes the day's colour.
    virtual void setDayColor(const QDate& day, std::optional<int> color) = 0;
    // Removes every entry, day colour and the cursor.
    virtual void clear() = 0;
    // Runs a read followed by writes as one unit, so no other connection writes in between;
    // a throw undoes its writes. Without other writers there is nothing to guard.
    virtual void atomically(const std::function<void()>& work) { work(); }
};

} // namespace tivomer

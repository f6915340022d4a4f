#pragma once

#include "app/data/local_store.h"
#include "common/sqlite_database.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace tivomer {

// The local store in the calendar's database file. The memo program writes the same file through
// a connection of its own; its changes show in the next query and in dataVersion. Writes take the
// write lock first (BEGIN IMMEDIATE): two connections that each read, then try to write, would
// otherwise deadlock, and SQLite fails one of them at once instead of waiting.
class SqliteLocalStore final : public LocalStore
{
public:
    // How long a statement waits for the memo program's lock before it fails.
    static constexpr int busyTimeoutMs = 3000;

    // Opens (creating when missing) and migrates the database; throws SqliteError on failure.
    static std::unique_ptr<SqliteLocalStore> open(const QString& path);
    explicit SqliteLocalStore(std::unique_ptr<SqliteDatabase> db);
    ~SqliteLocalStore() override;

    // Begins the read of unorderedEntriesBetween(from, to) now, on a connection and a thread of
    // its own, for a caller that asks for exactly those days soon after (the first frame); with
    // ddaysOn, ddaysRunningInto(ddaysOn) and ddayEntries(ddaysOn) before it. Each answers its one
    // call if nothing was written to the file in between; otherwise the call reads afresh.
    void prefetchRowsBetween(const QDate& from, const QDate& to, const QDate& ddaysOn = {});
    // Until that read has ended, for a caller that changes the file behind it.
    void waitForPrefetch();
    // The same read begun before any store is open, at the start of the process; the store opened
    // on that path takes it on in prefetchRowsBetween. Its answers hold only if nothing was
    // committed to the file since the read began, by this store's open or by anyone else.
    static void beginOpeningRead(const QString& path, const QDate& from, const QDate& to,
                                 const QDate& ddaysOn = {});
    // Until that read has ended, if no store has taken it on yet.
    static void waitForOpeningRead();

    std::optional<Entry> get(const QString& id) override;
    void put(const Entry& entry, bool dirty) override;
    bool isDirty(const QString& id) override;
    QHash<QString, StoredVersion> versionsOf(const QList<QString>& ids) override;
    void markClean(const QString& id, const UtcInstant& modifiedAt) override;
    QList<Entry> entriesBetween(const QDate& from, const QDate& to) override;
    QList<Entry> unorderedEntriesBetween(const QDate& from, const QDate& to) override;
    QList<Entry> search(const QString& text) override;
    QList<Entry> deletedSince(const UtcInstant& time) override;
    QList<Entry> ddayEntries(const QDate& from) override;
    QList<Entry> ddaysRunningInto(const QDate& day) override;
    QList<Entry> dirtyEntries() override;
    std::optional<QString> cursor() override;
    void setCursor(const std::optional<QString>& cursor) override;
    std::optional<QString> owner() override;
    void setOwner(const std::optional<QString>& userId) override;
    void markAllDirty() override;
    QMap<QString, int> dayColorsBetween(const QDate& from, const QDate& to) override;
    void setDayColor(const QDate& day, std::optional<int> color) override;
    void clear() override;
    void atomically(const std::function<void()>& work) override;

    // Changes when another connection committed to the file; the store's own writes leave it.
    qint64 dataVersion();
    // A complete, compacted copy of the database at path (an existing file there is replaced).
    void backupTo(const QString& path) override;

    // Brings any earlier schema up to date; safe to run again.
    void _migrate();

    SqliteDatabase& database() { return *_db; }

    // The LIKE pattern that matches the text literally as a substring (escape character '\').
    static QString likePattern(const QString& text);
    // The text as one phrase of the trigram index's query language.
    static QString textIndexPhrase(const QString& text);
    // What search returns, read by a scan of every row without the text index.
    QList<Entry> scanSearch(const QString& text);

private:
    struct TextIndexPlan
    {
        enum class Way { scan, index, newestFirst };
        Way way = Way::scan;
        QString match; // the index query, for Way::index
    };
    void _migrateTextIndex();
    // Whether the file has every table, index, trigger and column that a migration makes.
    bool _schemaIsCurrent();
    TextIndexPlan _textIndexPlan(const QString& text);
    // The days whose dates a read of series shows.
    struct SeriesWindow
    {
        QDate from;
        QDate to;
    };
    // With a window, a yearly series none of whose dates falls in it is not read.
    static QList<Entry> _query(SqliteStatement& statement, const SeriesWindow* window = nullptr);
    QList<Entry> _rowsBetween(const QDate& from, const QDate& to, bool onlySeriesInRange);
    static QList<Entry> _readRowsBetween(SqliteStatement& statement, const QDate& from, const QDate& to,
                                         bool onlySeriesInRange);
    static Entry _fromSql(const SqliteStatement& row);
    // One read of the early thread, answering its one call.
    struct Early
    {
        std::future<QList<Entry>> answer;
        bool taken = false;
    };
    struct Prefetch;
    static std::unique_ptr<Prefetch> _beginPrefetch(const QString& path, const QDate& from, const QDate& to,
                                                    const QDate& ddaysOn);
    // The read begun before a store was opened; never destroyed, its reader may outlive main.
    static std::unique_ptr<Prefetch>& _opening();
    static std::mutex& _openingMutex();
    // The early answer while it matches the call and the file is unchanged; asked once.
    std::optional<QList<Entry>> _takeEarly(Early& early, bool matches);

    std::unique_ptr<SqliteDatabase> _db;
    // Goes first, waiting for its reader: the reader has a connection of its own.
    std::unique_ptr<Prefetch> _prefetch;
};

// A stored row that cannot be read as an entry (a wrong type written by another program).
class BadRowError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace tivomer

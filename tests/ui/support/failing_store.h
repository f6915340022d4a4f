#pragma once
// A real store whose reads or writes can be made to fail as a locked database does. A real lock would cost
// the store's whole busy wait on every read; the failure itself is SQLite's own error.

#include "app/data/local_store.h"
#include "common/sqlite_database.h"

#include <memory>

namespace tivomer::testing {

class FailingStore final : public LocalStore
{
public:
    explicit FailingStore(std::unique_ptr<LocalStore> inner) : _inner(std::move(inner)) {}

    // While set, every read (or write) throws "database is locked"; the other kind still works.
    bool failReads = false;
    bool failWrites = false;

    std::optional<Entry> get(const QString& id) override { return (_check(), _inner->get(id)); }
    void put(const Entry& e, bool dirty) override
    {
        _write();
        _inner->put(e, dirty);
    }
    bool isDirty(const QString& id) override { return (_check(), _inner->isDirty(id)); }
    void markClean(const QString& id, const UtcInstant& t) override
    {
        _write();
        _inner->markClean(id, t);
    }
    QList<Entry> entriesBetween(const QDate& f, const QDate& t) override
    {
        return (_check(), _inner->entriesBetween(f, t));
    }
    QList<Entry> search(const QString& text) override { return (_check(), _inner->search(text)); }
    QList<Entry> deletedSince(const UtcInstant& t) override { return (_check(), _inner->deletedSince(t)); }
    QList<Entry> ddayEntries(const QDate& from) override { return (_check(), _inner->ddayEntries(from)); }
    QList<Entry> dirtyEntries() override { return (_check(), _inner->dirtyEntries()); }
    std::optional<QString> cursor() override { return (_check(), _inner->cursor()); }
    void setCursor(const std::optional<QString>& c) override { _inner->setCursor(c); }
    QMap<QString, int> dayColorsBetween(const QDate& f, const QDate& t) override
    {
        return (_check(), _inner->dayColorsBetween(f, t));
    }
    void setDayColor(const QDate& d, std::optional<int> c) override
    {
        _write();
        _inner->setDayColor(d, c);
    }
    void clear() override { _inner->clear(); }
    void atomically(const std::function<void()>& work) override { _inner->atomically(work); }

private:
    void _check() const
    {
        if (failReads)
            throw SqliteError(5, QStringLiteral("database is locked"));
    }
    void _write() const
    {
        if (failWrites)
            throw SqliteError(5, QStringLiteral("database is locked"));
    }
    std::unique_ptr<LocalStore> _inner;
};

} // namespace tivomer::testing

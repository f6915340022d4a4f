#pragma once

#include "app/data/remote_calendar.h"

#include <QList>
#include <QMap>
#include <QString>

namespace tivomer {

struct FakeLinkedList
{
    // A calendar's address, or "gtasks:" and the list id for a Google task list.
    QString address{};
    QString name{};
    int color = 0;
};

// Linked CalDAV calendars and Google task lists held in memory, as the linked-accounts service
// shows them to the repository: ids "cal:" (events) and "gtask:" (tasks), no current version for
// undo, no restore, and a default target kept whether or not its calendar is still offered.
class FakeLinkedCalendar final : public RemoteCalendar
{
    Q_OBJECT

public:
    explicit FakeLinkedCalendar(QObject* parent = nullptr);

    static UtcInstant linkedStamp();

    void addList(const FakeLinkedList& list);
    // The list is no longer enabled; its events go with it, its default stays stored.
    void dropList(const QString& address);
    // An event or task as the server gave it.
    void put(const Entry& entry, const QString& address);
    std::optional<Entry> stored(const QString& id) const;
    // The server refuses new items (create gives none).
    bool declineCreate = false;

    QList<Entry> updated;
    QList<Entry> removed;
    QList<Entry> restored;
    QList<NewEntry> createCalls;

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

private:
    struct Held
    {
        Entry entry;
        QString address;
    };
    const FakeLinkedList* _list(const QString& address) const;
    Entry _shown(const Held& held) const;

    QList<FakeLinkedList> _lists;
    QMap<QString, Held> _items;
    std::optional<QString> _defaultAddress;
};

} // namespace tivomer

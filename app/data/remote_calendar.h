#pragma once

#include "app/models/entry.h"
#include "app/models/new_entry.h"
#include "app/models/save_target.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace tivomer {

// A calendar kept elsewhere (team calendars, linked accounts). Every operation is synchronous:
// it changes what the calendar holds in memory at once and does its storage and network work in
// the background, reporting no failure to the caller. Emits changed() after every change of its
// entries, its targets or its default target.
class RemoteCalendar : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~RemoteCalendar() override = default;

    // Decided by the id alone, whether the entry still exists or not.
    virtual bool handles(const Entry& entry) const = 0;
    virtual bool canEdit(const Entry& entry) const = 0;
    // The version held now, as the reads show it; none makes changes of the entry not undoable.
    virtual std::optional<Entry> find(const Entry& entry) const = 0;
    // Stores the entry as the view edited it (possibly one occurrence of a series); the calendar
    // keeps its series and stamps the change time itself.
    virtual void update(const Entry& entry) = 0;
    virtual void remove(const Entry& entry) = 0;
    // May do nothing when the calendar cannot bring entries back.
    virtual void restore(const Entry& entry) = 0;
    // Makes the entry when the target is one of its own targets and returns it as its reads will
    // show it; otherwise none and nothing changes. May drop fields its calendars cannot hold.
    virtual std::optional<Entry> create(const NewEntry& fields) = 0;
    virtual QList<SaveTarget> targets() const = 0;
    virtual std::optional<QString> target() const = 0;
    // Only ids of its own targets, or none, are passed.
    virtual void setTarget(const std::optional<QString>& id) = 0;
    // Its live entries in [from, to) (a multi-day entry when any of its days does), repeats
    // expanded into occurrences, source set to the calendar's display name.
    virtual QList<Entry> entriesBetween(const QDate& from, const QDate& to) const = 0;
    // Deleted entries the trash list offers for restoring.
    virtual QList<Entry> recentlyDeleted() const = 0;
    // The save target the entry lives in.
    virtual std::optional<QString> targetOf(const Entry& entry) const = 0;

signals:
    void changed();
};

// The comments of team entries, as the team calendars' service keeps them; the repository finds
// the one among its remote calendars that also implements this.
class TeamComments
{
public:
    virtual ~TeamComments() = default;

    // The entry's team calendar is held on this PC.
    virtual bool teamKnown(const Entry& entry) const = 0;
    // This PC's role in the entry's team calendar is removed.
    virtual bool roleRemoved(const Entry& entry) const = 0;
    // The live comments on the entry, oldest first.
    virtual QList<EntryComment> commentsOf(const Entry& entry) const = 0;
    virtual int commentCount(const Entry& entry) const = 0;
    virtual void addComment(const Entry& entry, const QString& text) = 0;
    virtual void deleteComment(const Entry& entry, const QString& commentId) = 0;
};

} // namespace tivomer

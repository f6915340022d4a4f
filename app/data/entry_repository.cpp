#include "app/data/entry_repository.h"

#include "app/platform/error_boundary.h"
#include "common/uuid.h"

#include <QHash>
#include <QMetaMethod>
#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tivomer {
namespace {

bool isFeedId(const QString& id)
{
    return id.startsWith(u"ext:");
}

// Google tasks hold no repeat rule, place, link or files.
bool carriesExtras(const QString& id)
{
    return !id.startsWith(u"gtask:") && !id.startsWith(u"cal:gtasks:");
}

bool hasTarget(const RemoteCalendar& remote, const QString& id)
{
    const auto targets = remote.targets();
    return std::any_of(targets.begin(), targets.end(), [&](const SaveTarget& t) { return t.id == id; });
}

// The order of Entry::compare as one number, for an entry with those fields on that day: day,
// notices first, spans first, then start. What does not depend on the day is taken once per
// entry: a series has many days.
class OrderKey final
{
public:
    explicit OrderKey(const Entry& e)
        : _fixed((quint64((e.flags() & flagNotice) ? 0 : 1) << 33) |
                 (quint32(e.startMinute().value_or(-1)) ^ 0x80000000u))
    {
        const std::optional<QDate>& end = e.endDay();
        if (end && end->isValid())
            _endJd = end->toJulianDay();
    }
    quint64 on(const QDate& day) const
    {
        const qint64 jd = std::max<qint64>(0, day.toJulianDay());
        const bool spans = day.toJulianDay() < _endJd;
        return (quint64(jd) << 34) | (quint64(spans ? 0 : 1) << 32) | _fixed;
    }

private:
    quint64 _fixed;
    qint64 _endJd = std::numeric_limits<qint64>::min();
};

// Where a local row comes in the store's order (by its own day and start), which decides between
// entries alike in order.
quint64 originKey(const Entry& row)
{
    return (quint64(std::max<qint64>(0, row.day().toJulianDay())) << 32) |
           (quint32(row.startMinute().value_or(-1)) ^ 0x80000000u);
}

// One entry of a read before it is made: the row or listed entry it comes from and, for an
// occurrence of a series, its day. Entries are large values, so the order is found on these and
// each entry is then made once, in its place. Pieces are made in the order that decides between
// entries alike, so a stable sort by key alone gives the whole order.
struct Piece
{
    quint64 key;
    Entry* source;
    QDate day; // an occurrence's day; invalid for the entry as it is
};

// Sorts stably by key. A read of a few weeks has few days and starts within the day, so two
// counting passes (the place within the day, then the day) do it in linear time; other keys go
// through a comparison sort.
void sortPieces(std::vector<Piece>& pieces, std::vector<Piece>& byWithin)
{
    constexpr quint64 kWithinDay = 4 * 1442; // notice, spans, start −1 … 1440
    constexpr qsizetype kMaxDays = 1024;
    const auto within = [](quint64 key) {
        const qint64 start = qint64(qint32(quint32(key) ^ 0x80000000u));
        return ((key >> 32) & 3) * 1442 + quint64(start + 1);
    };
    bool counted = pieces.size() >= 64;
    quint64 firstDay = ~quint64(0), lastDay = 0;
    for (const Piece& p : pieces) {
        if (!counted)
            break;
        const qint64 start = qint64(qint32(quint32(p.key) ^ 0x80000000u));
        counted = start >= -1 && start <= 1440;
        firstDay = std::min(firstDay, p.key >> 34);
        lastDay = std::max(lastDay, p.key >> 34);
    }
    if (!counted || lastDay - firstDay >= quint64(kMaxDays)) {
        std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.key < b.key; });
        return;
    }
    byWithin.resize(pieces.size());
    {
        std::vector<quint32> at(kWithinDay + 1, 0);
        for (const Piece& p : pieces)
            ++at[within(p.key) + 1];
        std::partial_sum(at.begin(), at.end(), at.begin());
        for (const Piece& p : pieces)
            byWithin[at[within(p.key)]++] = p;
    }
    std::vector<quint32> at(std::size_t(lastDay - firstDay) + 2, 0);
    for (const Piece& p : byWithin)
        ++at[(p.key >> 34) - firstDay + 1];
    std::partial_sum(at.begin(), at.end(), at.begin());
    for (const Piece& p : byWithin)
        pieces[at[(p.key >> 34) - firstDay]++] = p;
}

// At least as many dates as the series can have in [from, to), so the list grows once.
qsizetype occurrenceBound(Repeat repeat, const QDate& from, const QDate& to)
{
    const qint64 days = std::max<qint64>(0, from.daysTo(to));
    switch (repeat) {
    case Repeat::none:
        return 1;
    case Repeat::daily:
        return qsizetype(days);
    case Repeat::weekly:
        return qsizetype(days / 7 + 1);
    case Repeat::monthly:
        return qsizetype(days / 28 + 1);
    case Repeat::yearly:
        return qsizetype(days / 365 + 1);
    }
    return 1;
}

} // namespace

// A read's working space, kept between reads so that a read does not fault fresh pages in for it
// (page faults cost more than the sort itself); emptied after each read, so it holds no entries.
struct EntryRepository::ReadScratch
{
    std::vector<std::pair<quint64, qsizetype>> rowOrder;
    std::vector<Piece> pieces;
    std::vector<Piece> sorted;
    std::vector<int> uses; // per local row, the pieces made of it
};

EntryRepository::EntryRepository(std::unique_ptr<LocalStore> localStore, Clock clock, QObject* parent)
    : QObject(parent), _store(std::move(localStore)), _scratch(std::make_unique<ReadScratch>()),
      _clock(clock ? std::move(clock) : Clock([] { return UtcInstant::now(); }))
{
    if (!_store)
        throw std::invalid_argument("EntryRepository needs a local store");
}

EntryRepository::~EntryRepository() = default;

// ---- Wiring

void EntryRepository::attachRemote(RemoteCalendar* remote)
{
    if (!remote)
        throw std::invalid_argument("attachRemote: no remote calendar");
    _remotes.append(remote);
    // A change the repository routed to the remote joins the repository's one notification.
    connect(remote, &RemoteCalendar::changed, this, [this] { _notify(); });
}

void EntryRepository::attachExternal(QObject* feeds, ExternalReader reader)
{
    if (feeds) {
        const int index = feeds->metaObject()->indexOfSignal("changed()");
        if (index < 0)
            throw std::invalid_argument("attachExternal: the feeds object has no changed() signal");
        // Through the repository's own notification, so that its listeners are kept apart.
        connect(feeds, feeds->metaObject()->method(index), this,
                metaObject()->method(metaObject()->indexOfSlot("_onSourceChanged()")));
    }
    _external = std::move(reader);
}

QMetaObject::Connection EntryRepository::listen(const QObject* context, std::function<void()> listener)
{
    return connect(this, &EntryRepository::changed, context, [listener = std::move(listener)] {
        guarded({}, QStringLiteral("a listener of the entries failed"), listener);
    });
}

void EntryRepository::setShowLocal(bool show)
{
    if (show == _showLocal)
        return;
    _inChange([&] {
        _showLocal = show;
        _notify();
    });
}

// ---- Reads

QList<Entry> EntryRepository::entriesBetween(const QDate& from, const QDate& to)
{
    // Ordered once, below, with everything else.
    QList<Entry> rows = _showLocal ? _store->unorderedEntriesBetween(from, to) : QList<Entry>();
    QList<QList<Entry>> others;
    for (RemoteCalendar* remote : _remotes)
        others.append(remote->entriesBetween(from, to));
    if (_external)
        others.append(_external(from, to));

    // The local rows in the store's order: by day and start, as the store gave them otherwise.
    auto& rowOrder = _scratch->rowOrder;
    auto& pieces = _scratch->pieces;
    rowOrder.clear();
    pieces.clear();
    rowOrder.reserve(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowOrder.push_back({originKey(rows.at(i)), i});
    std::sort(rowOrder.begin(), rowOrder.end());

    // Sized once: the list is the largest allocation of a read.
    qsizetype bound = 0;
    for (const Entry& row : std::as_const(rows))
        bound += occurrenceBound(row.repeat(), from, to);
    for (const QList<Entry>& list : std::as_const(others))
        bound += list.size();
    pieces.reserve(size_t(bound));
    auto& uses = _scratch->uses;
    uses.assign(std::size_t(rows.size()), 0);
    for (const auto& [origin, i] : rowOrder) {
        Entry& row = rows[i];
        const OrderKey key(row);
        if (row.repeat() == Repeat::none) {
            pieces.push_back({key.on(row.day()), &row, {}});
            uses[std::size_t(i)] = 1;
            continue;
        }
        const std::size_t before = pieces.size();
        for (const QDate& day : row.occurrencesBetween(from, to))
            pieces.push_back({key.on(day), &row, day});
        uses[std::size_t(i)] = int(pieces.size() - before);
    }
    for (QList<Entry>& list : others) {
        for (Entry& e : list)
            pieces.push_back({OrderKey(e).on(e.day()), &e, {}});
    }
    sortPieces(pieces, _scratch->sorted);
    QList<Entry> out;
    out.reserve(qsizetype(pieces.size()));
    // Nothing below allocates or throws: every count handed over is taken.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (uses[std::size_t(i)] > 1)
            rows.at(i)._addHolders(uses[std::size_t(i)] - 1);
    for (const Piece& piece : pieces) {
        const QDate& day = piece.day.isValid() ? piece.day : piece.source->day();
        out.emplaceBack(Entry::HandoverKey{}, *piece.source, day);
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (uses[std::size_t(i)] > 0)
            rows[i]._leave();
    for (QList<Entry>& list : others)
        for (Entry& e : list)
            e._leave();
    rowOrder.clear();
    pieces.clear();
    uses.clear();
    _scratch->sorted.clear();
    return out;
}

QList<Entry> EntryRepository::entriesOn(const QDate& day)
{
    return entriesBetween(day, nextDay(day));
}

QList<Entry> EntryRepository::upcomingDdays()
{
    const QDate today = dateOnly(_clock());
    const QDate end = today.addDays(ddayHorizonDays);
    // Each id on its earliest day among the entries of [today, end), then the local D-days beyond.
    // Only D-days count, and of a series only its first occurrence: the merged read of 400 days
    // is never built. Ties of a day keep the order they were found in (the store's, then the remote
    // calendars'), so the few the header shows stay the same from one start to the next.
    QList<Entry> found;
    QHash<QString, qsizetype> at;
    auto add = [&](const Entry& e) {
        at.insert(e.id(), found.size());
        found.append(e);
    };
    auto consider = [&](const Entry& e) {
        if (!(e.flags() & flagDday) || e.deleted())
            return;
        const auto it = at.constFind(e.id());
        if (it == at.cend())
            add(e);
        else if (e.day() < found.at(*it).day())
            found[*it] = e;
    };
    if (_showLocal) {
        // The local rows of [today, end) that can count: the D-day series and spans begun before
        // today that run into it, and the D-day rows from today on.
        auto local = _store->ddaysRunningInto(today);
        local.append(_store->ddayEntries(today));
        for (const Entry& row : std::as_const(local)) {
            if (!(row.flags() & flagDday))
                continue;
            if (row.repeat() == Repeat::none) {
                if (row.day() < end)
                    consider(row);
                continue;
            }
            auto occurrences = row.occurrencesBetween(today, end);
            if (auto first = occurrences.begin(); first != occurrences.end())
                consider(row.copyWith({.day = *first}));
        }
    }
    for (RemoteCalendar* remote : _remotes) {
        for (const Entry& e : remote->entriesBetween(today, end))
            consider(e);
    }
    if (_external) {
        for (const Entry& e : _external(today, end))
            consider(e);
    }
    if (_showLocal) {
        for (const Entry& row : _store->ddayEntries(end)) {
            if (row.repeat() == Repeat::none && !at.contains(row.id()))
                add(row);
        }
    }
    QList<Entry> out;
    out.reserve(found.size());
    for (const Entry& e : std::as_const(found)) {
        if (e.day() >= today)
            out.append(e);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.day() < b.day(); });
    return out;
}

QList<Entry> EntryRepository::search(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return _store->search(trimmed);
}

QList<Entry> EntryRepository::recentlyDeleted()
{
    const UtcInstant since = _clock().addSecs(-trashSeconds);
    QList<Entry> out = _store->deletedSince(since);
    for (RemoteCalendar* remote : _remotes)
        out.append(remote->recentlyDeleted());
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedAt() > b.modifiedAt(); });
    return out;
}

std::optional<int> EntryRepository::dayColor(const QDate& day)
{
    const auto colors = dayColorsBetween(day, nextDay(day));
    const auto it = colors.constFind(dayKey(day));
    if (it == colors.constEnd())
        return std::nullopt;
    return *it;
}

QMap<QString, int> EntryRepository::dayColorsBetween(const QDate& from, const QDate& to)
{
    return _store->dayColorsBetween(from, to);
}

std::optional<SaveTarget> EntryRepository::saveTarget() const
{
    for (RemoteCalendar* remote : _remotes) {
        const auto id = remote->target();
        if (!id)
            continue;
        // A default that is no longer among the offered targets counts as none.
        for (const SaveTarget& t : remote->targets()) {
            if (t.id == *id)
                return t;
        }
    }
    return std::nullopt;
}

QList<SaveTarget> EntryRepository::saveTargets() const
{
    QList<SaveTarget> out;
    for (RemoteCalendar* remote : _remotes)
        out.append(remote->targets());
    return out;
}

TeamComments* EntryRepository::commentsFor(const Entry& entry) const
{
    if (!entry.id().startsWith(u"team:"))
        return nullptr;
    for (RemoteCalendar* remote : _remotes) {
        if (auto* comments = dynamic_cast<TeamComments*>(remote))
            return comments->teamKnown(entry) && !comments->roleRemoved(entry) ? comments : nullptr;
    }
    return nullptr;
}

int EntryRepository::commentCount(const Entry& entry) const
{
    TeamComments* comments = commentsFor(entry);
    return comments ? comments->commentCount(entry) : 0;
}

// ---- Permissions

bool EntryRepository::canEdit(const Entry& entry) const
{
    if (isFeedId(entry.id()))
        return false;
    if (RemoteCalendar* owner = _owner(entry))
        return owner->canEdit(entry);
    return true;
}

bool EntryRepository::canRepeat(const Entry& entry) const
{
    return canEdit(entry) && carriesExtras(entry.id());
}

bool EntryRepository::targetStoresExtras(const std::optional<QString>& targetId) const
{
    return !targetId || carriesExtras(*targetId);
}

bool EntryRepository::canHoldBody(const Entry& entry) const
{
    return canEdit(entry) && !entry.title().isEmpty();
}

// ---- Writes

Entry EntryRepository::create(const QDate& day, const QString& title, const CreateOptions& options)
{
    const auto target = saveTarget();
    return _createIn({.color = options.color,
                      .day = day,
                      .endDay = options.endDay,
                      .endMinute = options.endMinute,
                      .repeat = options.repeat,
                      .startMinute = options.startMinute,
                      .target = target ? std::optional<QString>(target->id) : std::nullopt,
                      .title = title});
}

// Each write is recorded after it succeeded, and notifies once, after the write (_inChange).

void EntryRepository::update(const Entry& entry)
{
    if (isFeedId(entry.id()) && !_owner(entry))
        return;
    _inChange([&] {
        auto current = _current(entry);
        _update(entry);
        if (current)
            _record(std::move(current), entry);
    });
}

void EntryRepository::remove(const Entry& entry)
{
    if (isFeedId(entry.id()) && !_owner(entry))
        return;
    _inChange([&] {
        auto current = _current(entry);
        _delete(entry);
        if (current)
            _record(std::move(current), std::nullopt);
    });
}

void EntryRepository::restore(const Entry& entry)
{
    if (isFeedId(entry.id()) && !_owner(entry))
        return;
    _inChange([&] {
        _restore(entry);
        _record(std::nullopt, entry);
    });
}

Entry EntryRepository::createIn(const NewEntry& fields)
{
    return _createIn(fields);
}

Entry EntryRepository::_createIn(const NewEntry& fields)
{
    std::optional<Entry> made;
    _inChange([&] { made = _createAt(fields); });
    return *made;
}

Entry EntryRepository::moveTo(const Entry& entry, const std::optional<QString>& target)
{
    std::optional<Entry> copy;
    batch([&] {
        const auto current = _current(entry);
        // One occurrence stands for its series: the copy keeps the series' first day, so the
        // moved series is the whole series that the deletion below removes.
        QDate day = entry.day();
        if (entry.repeat() != Repeat::none && current && current->repeat() == entry.repeat())
            day = current->day();
        const NewEntry fields{.color = entry.color(),
                              .day = day,
                              .endDay = entry.endDay(),
                              .endMinute = entry.endMinute(),
                              .files = entry.files(),
                              .flags = entry.flags(),
                              .link = entry.link(),
                              .memo = entry.memo(),
                              .place = entry.place(),
                              .repeat = entry.repeat(),
                              .startMinute = entry.startMinute(),
                              .target = target,
                              .title = entry.title()};
        if (_owner(entry) && !current) {
            // The owner cannot give the entry back, so an undo could only delete the copy and
            // lose the entry from both calendars: such a move is not undoable.
            copy = _make(fields);
            _delete(entry);
            return;
        }
        copy = _createAt(fields);
        remove(entry);
    });
    return *copy;
}

void EntryRepository::setDayColor(const QDate& day, std::optional<int> color)
{
    _inChange([&] {
        _store->setDayColor(day, color);
        _notify();
    });
}

void EntryRepository::setSaveTarget(const std::optional<QString>& id)
{
    _inChange([&] {
        for (RemoteCalendar* remote : _remotes)
            remote->setTarget(id && hasTarget(*remote, *id) ? id : std::nullopt);
        _notify();
    });
}

void EntryRepository::clearAll()
{
    _inChange([&] {
        _store->clear();
        _notify();
    });
}

bool EntryRepository::applyRemote(const Entry& remote)
{
    // The cloud table holds the user's own entries only. A row carrying a feed's id or an id that
    // a remote calendar owns would be stored here and steer later writes to that calendar.
    if (isFeedId(remote.id()) || _owner(remote))
        return false;
    bool applied = false;
    _store->atomically([&] {
        const auto local = _store->get(remote.id());
        if (local && local->modifiedAt() > remote.modifiedAt())
            return;
        if (local && _store->isDirty(remote.id()) && !(remote.modifiedAt() > local->modifiedAt())) {
            // The cloud already holds this very version.
            _store->markClean(remote.id(), remote.modifiedAt());
            return;
        }
        _store->put(remote, false);
        applied = true;
    });
    if (applied)
        _notify(); // outside any change of this repository's own: at once
    return applied;
}

int EntryRepository::applyRemoteMany(const QList<Entry>& remotes)
{
    int applied = 0;
    _inChange([&] {
        _store->atomically([&] {
            QList<QString> ids;
            ids.reserve(remotes.size());
            for (const Entry& remote : remotes)
                ids.append(remote.id());
            QHash<QString, StoredVersion> stored = _store->versionsOf(ids);
            for (const Entry& remote : remotes) {
                if (isFeedId(remote.id()) || _owner(remote))
                    continue;
                const auto local = stored.find(remote.id());
                if (local != stored.end()) {
                    if (!local->readable) {
                        qWarning("sync: the stored row %s has an unreadable change time; left as it is",
                                 qPrintable(remote.id().left(80)));
                        continue;
                    }
                    if (local->modifiedAt > remote.modifiedAt())
                        continue;
                    if (local->modifiedAt == remote.modifiedAt()) {
                        if (local->dirty) {
                            // The cloud already holds this very version.
                            _store->markClean(remote.id(), remote.modifiedAt());
                            local->dirty = false;
                            continue;
                        }
                        if (local->deleted == remote.deleted())
                            continue;
                    }
                }
                _store->put(remote, false);
                // A later copy of the same id in this batch compares against this one.
                stored.insert(remote.id(), StoredVersion{remote.modifiedAt(), remote.deleted(), false});
                ++applied;
                _notify();
            }
        });
    });
    return applied;
}

void EntryRepository::storeChangedOutside()
{
    _notify();
    if (auto hook = onLocalWrite)
        hook();
}

// ---- Undo

void EntryRepository::batch(const std::function<void()>& action)
{
    if (_openBatch) {
        action();
        return;
    }
    // One change: listeners hear of it once, when the step is pushed and every write is done.
    _inChange([&] {
        _openBatch.emplace();
        auto close = [this] {
            QList<Record> records = std::move(*_openBatch);
            _openBatch.reset();
            if (!records.isEmpty())
                _pushStep(std::move(records));
        };
        try {
            action();
        } catch (...) {
            close();
            throw;
        }
        close();
    });
}

bool EntryRepository::undo()
{
    if (_undoSteps.isEmpty())
        return false;
    const QList<Record> step = _undoSteps.takeLast();
    _inChange([&] {
        _undoing = true;
        try {
            for (auto it = step.crbegin(); it != step.crend(); ++it) {
                if (!it->before && it->after)
                    _delete(*it->after);
                else if (it->before && !it->after)
                    _restore(*it->before);
                else if (it->before && it->after)
                    _update(*it->before);
            }
        } catch (...) {
            _undoing = false;
            throw;
        }
        _undoing = false;
        _lastChange.reset();
        _notify();
    });
    return true;
}

void EntryRepository::_record(std::optional<Entry> before, std::optional<Entry> after)
{
    if (_undoing)
        return;
    Record record{std::move(before), std::move(after)};
    if (_openBatch) {
        _openBatch->append(std::move(record));
        return;
    }
    _pushStep({std::move(record)});
}

void EntryRepository::_pushStep(QList<Record> step)
{
    _undoSteps.append(std::move(step));
    while (_undoSteps.size() > maxUndoSteps)
        _undoSteps.removeFirst();
    _lastChange = _clock();
    _notify();
}

// ---- The current version, transactions, the sync's bookkeeping

std::optional<Entry> EntryRepository::current(const Entry& entry)
{
    if (auto held = _current(entry))
        return held;
    // A linked calendar keeps no version for undo, and a feed none at all: what they list that day.
    QList<Entry> listed;
    if (RemoteCalendar* owner = _owner(entry))
        listed = owner->entriesBetween(entry.day(), nextDay(entry.day()));
    else if (isFeedId(entry.id()) && _external)
        listed = _external(entry.day(), nextDay(entry.day()));
    for (const Entry& e : std::as_const(listed)) {
        if (e.id() == entry.id())
            return e;
    }
    return std::nullopt;
}

void EntryRepository::atomically(const std::function<void()>& work)
{
    _store->atomically(work);
}

std::optional<QString> EntryRepository::syncCursor()
{
    return _store->cursor();
}

void EntryRepository::setSyncCursor(const std::optional<QString>& cursor)
{
    _store->setCursor(cursor);
}

std::optional<QString> EntryRepository::syncOwner()
{
    return _store->owner();
}

void EntryRepository::setSyncOwner(const std::optional<QString>& userId)
{
    _store->setOwner(userId);
}

QList<Entry> EntryRepository::unpushed()
{
    return _store->dirtyEntries();
}

void EntryRepository::markPushed(const QList<Entry>& pushed)
{
    _store->atomically([&] {
        for (const Entry& e : pushed)
            _store->markClean(e.id(), e.modifiedAt());
    });
}

void EntryRepository::handOverTo(const QString& userId)
{
    _store->atomically([&] {
        _store->markAllDirty();
        _store->setCursor(std::nullopt);
        _store->setOwner(userId);
    });
}

void EntryRepository::backupTo(const QString& path)
{
    _store->backupTo(path);
}

// ---- Internal steps

RemoteCalendar* EntryRepository::_owner(const Entry& entry) const
{
    for (RemoteCalendar* remote : _remotes) {
        if (remote->handles(entry))
            return remote;
    }
    return nullptr;
}

std::optional<Entry> EntryRepository::_current(const Entry& entry)
{
    if (RemoteCalendar* owner = _owner(entry))
        return owner->find(entry);
    return _store->get(entry.id());
}

void EntryRepository::_update(const Entry& entry)
{
    if (RemoteCalendar* owner = _owner(entry)) {
        owner->update(entry);
        return;
    }
    if (isFeedId(entry.id()))
        return;
    _rewriteLocal(entry.id(), [&](const std::optional<Entry>& stored) {
        const Entry base = _original(entry, stored);
        return base.copyWith({.modifiedAt = _nextModified(base, stored)});
    });
}

void EntryRepository::_delete(const Entry& entry)
{
    if (RemoteCalendar* owner = _owner(entry)) {
        owner->remove(entry);
        return;
    }
    if (isFeedId(entry.id()))
        return;
    _rewriteLocal(entry.id(), [&](const std::optional<Entry>& stored) {
        const Entry base = _original(entry, stored);
        return base.copyWith({.deleted = true, .modifiedAt = _nextModified(base, stored)});
    });
}

void EntryRepository::_restore(const Entry& entry)
{
    if (RemoteCalendar* owner = _owner(entry)) {
        owner->restore(entry);
        return;
    }
    // Feeds are read-only: a feed entry is never written into the local store.
    if (isFeedId(entry.id()))
        return;
    _rewriteLocal(entry.id(), [&](const std::optional<Entry>& stored) {
        const Entry base = stored ? *stored : entry;
        return base.copyWith({.deleted = false, .modifiedAt = _nextModified(base, stored)});
    });
}

Entry EntryRepository::_createAt(const NewEntry& fields)
{
    Entry made = _make(fields);
    _record(std::nullopt, made);
    return made;
}

Entry EntryRepository::_make(const NewEntry& fields)
{
    if (fields.target) {
        for (RemoteCalendar* remote : _remotes) {
            if (!hasTarget(*remote, *fields.target))
                continue;
            if (auto made = remote->create(fields))
                return *made;
        }
    }
    const Entry made(fields.toFields(newUuid(), _nextModified(std::nullopt, std::nullopt)));
    _saveLocal(made);
    return made;
}

Entry EntryRepository::_original(const Entry& entry, const std::optional<Entry>& stored) const
{
    if (entry.repeat() != Repeat::none && stored && stored->repeat() == entry.repeat())
        return entry.copyWith({.day = stored->day()});
    return entry;
}

UtcInstant EntryRepository::_nextModified(const std::optional<Entry>& previous,
                                          const std::optional<Entry>& stored) const
{
    const UtcInstant now = _clock();
    if (!previous && !stored)
        return now;
    // The stored row may be newer than the version the caller read (another writer, a pull, a
    // clock set back); a write must never carry an older stamp than the store already holds.
    UtcInstant base = previous ? previous->modifiedAt() : stored->modifiedAt();
    if (stored && stored->modifiedAt() > base)
        base = stored->modifiedAt();
    return now > base ? now : base.addMSecs(1);
}

void EntryRepository::_saveLocal(const Entry& entry)
{
    _store->put(entry, true);
    _afterLocalWrite();
}

void EntryRepository::_rewriteLocal(const QString& id,
                                    const std::function<Entry(const std::optional<Entry>& stored)>& make)
{
    // Read and write under one lock: a row the memo program writes in between would otherwise be
    // overwritten with a stamp that is not after its own.
    _store->atomically([&] { _store->put(make(_store->get(id)), true); });
    _afterLocalWrite();
}

void EntryRepository::_afterLocalWrite()
{
    _notify();
    if (auto hook = onLocalWrite)
        hook();
}

void EntryRepository::_notify()
{
    if (_changeDepth > 0)
        _changePending = true;
    else
        _emitChanged();
}

void EntryRepository::_onSourceChanged()
{
    _notify();
}

void EntryRepository::_emitChanged() noexcept
{
    // A listener connected without listen() that throws stops the others; the write it followed
    // stands all the same.
    guarded({}, QStringLiteral("a listener of the entries failed"), [this] { emit changed(); });
}

void EntryRepository::_inChange(const std::function<void()>& work)
{
    ++_changeDepth;
    try {
        work();
    } catch (...) {
        // What was written before the throw is told all the same.
        _leaveChange();
        throw;
    }
    _leaveChange();
}

void EntryRepository::_leaveChange()
{
    if (--_changeDepth > 0 || !_changePending)
        return;
    _changePending = false;
    _emitChanged();
}

} // namespace tivomer

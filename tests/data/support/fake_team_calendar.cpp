#include "fake_team_calendar.h"

#include "common/uuid.h"

#include <algorithm>

namespace tivomer {

FakeTeamCalendar::FakeTeamCalendar(QObject* parent) : RemoteCalendar(parent) {}

void FakeTeamCalendar::addTeam(const FakeTeam& team)
{
    _teams.append(team);
    emit changed();
}

void FakeTeamCalendar::setRole(const QString& teamId, TeamRole role)
{
    for (FakeTeam& t : _teams) {
        if (t.id == teamId)
            t.role = role;
    }
    emit changed();
}

void FakeTeamCalendar::put(const Entry& entry)
{
    _entries.insert(entry.id(), entry);
    emit changed();
}

void FakeTeamCalendar::putComment(const QString& entryId, const EntryComment& comment, bool deleted)
{
    _comments.append({entryId, comment, deleted});
    emit changed();
}

std::optional<Entry> FakeTeamCalendar::stored(const QString& id) const
{
    const auto it = _entries.constFind(id);
    return it == _entries.constEnd() ? std::nullopt : std::optional<Entry>(*it);
}

const FakeTeam* FakeTeamCalendar::_teamOf(const Entry& entry) const
{
    if (!entry.id().startsWith(u"team:"))
        return nullptr;
    const QString rest = entry.id().mid(5);
    const QString teamId = rest.left(rest.indexOf(u':'));
    for (const FakeTeam& t : _teams) {
        if (t.id == teamId)
            return &t;
    }
    return nullptr;
}

bool FakeTeamCalendar::_mayWrite(const FakeTeam* team)
{
    return team && (team->role == TeamRole::admin || team->role == TeamRole::write);
}

Entry FakeTeamCalendar::_shown(const Entry& stored) const
{
    EntryFields f = stored.fields();
    const FakeTeam* team = _teamOf(stored);
    f.source = team ? team->name : QString();
    return Entry(std::move(f));
}

UtcInstant FakeTeamCalendar::_stamp(const std::optional<Entry>& previous) const
{
    const UtcInstant now = clock();
    return previous && !(now > previous->modifiedAt()) ? previous->modifiedAt().addMSecs(1) : now;
}

bool FakeTeamCalendar::handles(const Entry& entry) const
{
    return entry.id().startsWith(u"team:");
}

bool FakeTeamCalendar::canEdit(const Entry& entry) const
{
    return _mayWrite(_teamOf(entry));
}

std::optional<Entry> FakeTeamCalendar::find(const Entry& entry) const
{
    if (!_teamOf(entry))
        return std::nullopt;
    const auto row = stored(entry.id());
    return row ? std::optional<Entry>(_shown(*row)) : std::nullopt;
}

void FakeTeamCalendar::update(const Entry& entry)
{
    updated.append(entry);
    if (!_mayWrite(_teamOf(entry)))
        return;
    const auto previous = stored(entry.id());
    EntryFields f = entry.fields();
    if (previous && f.repeat != Repeat::none && previous->repeat() == f.repeat)
        f.day = previous->day(); // the series keeps its first day
    f.source.clear();
    f.by = myName;
    f.modifiedAt = _stamp(previous);
    const QString id = f.id;
    _entries.insert(id, Entry(std::move(f)));
    emit changed();
}

void FakeTeamCalendar::remove(const Entry& entry)
{
    removed.append(entry);
    const auto previous = stored(entry.id());
    if (!previous || !_mayWrite(_teamOf(entry)))
        return;
    _entries.insert(entry.id(), previous->copyWith({.deleted = true, .modifiedAt = _stamp(previous)}));
    emit changed();
}

void FakeTeamCalendar::restore(const Entry& entry)
{
    restored.append(entry);
    const auto previous = stored(entry.id());
    if (!previous || !_teamOf(entry))
        return;
    _entries.insert(entry.id(), previous->copyWith({.deleted = false, .modifiedAt = _stamp(previous)}));
    emit changed();
}

std::optional<Entry> FakeTeamCalendar::create(const NewEntry& fields)
{
    createCalls.append(fields);
    if (!fields.target || !fields.target->startsWith(u"team:"))
        return std::nullopt;
    const QString teamId = fields.target->mid(5);
    auto team = std::find_if(_teams.begin(), _teams.end(), [&](const FakeTeam& t) { return t.id == teamId; });
    if (team == _teams.end() || !_mayWrite(&*team))
        return std::nullopt;
    team->visible = true;
    EntryFields f =
        fields.toFields(QStringLiteral("team:") + teamId + u':' + newUuid(), _stamp(std::nullopt));
    if (f.color == 0)
        f.color = team->color;
    f.by = myName;
    const Entry made(std::move(f));
    _entries.insert(made.id(), made);
    emit changed();
    return _shown(made);
}

QList<SaveTarget> FakeTeamCalendar::targets() const
{
    QList<SaveTarget> out;
    for (const FakeTeam& t : _teams) {
        if (_mayWrite(&t))
            out.append({QStringLiteral("team:") + t.id, t.name, t.color});
    }
    return out;
}

std::optional<QString> FakeTeamCalendar::target() const
{
    if (!_targetTeam)
        return std::nullopt;
    for (const FakeTeam& t : _teams) {
        if (t.id == *_targetTeam && _mayWrite(&t))
            return QStringLiteral("team:") + t.id;
    }
    return std::nullopt;
}

void FakeTeamCalendar::setTarget(const std::optional<QString>& id)
{
    std::optional<QString> next;
    if (id && id->startsWith(u"team:")) {
        const QString teamId = id->mid(5);
        if (std::any_of(_teams.begin(), _teams.end(), [&](const FakeTeam& t) { return t.id == teamId; }))
            next = teamId;
    }
    if (next == _targetTeam)
        return;
    _targetTeam = next;
    emit changed();
}

QList<Entry> FakeTeamCalendar::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const Entry& e : _entries) {
        const FakeTeam* team = _teamOf(e);
        if (e.deleted() || !team || !team->visible)
            continue;
        if (e.repeat() != Repeat::none) {
            for (const QDate& d : e.occurrencesBetween(from, to))
                out.append(_shown(e.copyWith({.day = d})));
        } else if (e.day() < to && e.endDay().value_or(e.day()) >= from) {
            out.append(_shown(e));
        }
    }
    return out;
}

QList<Entry> FakeTeamCalendar::recentlyDeleted() const
{
    const UtcInstant since = clock().addSecs(-2'592'000);
    QList<Entry> out;
    for (const Entry& e : _entries) {
        if (e.deleted() && e.modifiedAt() > since && _mayWrite(_teamOf(e)))
            out.append(_shown(e));
    }
    return out;
}

std::optional<QString> FakeTeamCalendar::targetOf(const Entry& entry) const
{
    const FakeTeam* team = _teamOf(entry);
    return team ? std::optional<QString>(QStringLiteral("team:") + team->id) : std::nullopt;
}

bool FakeTeamCalendar::teamKnown(const Entry& entry) const
{
    return _teamOf(entry) != nullptr;
}

bool FakeTeamCalendar::roleRemoved(const Entry& entry) const
{
    const FakeTeam* team = _teamOf(entry);
    return team && team->role == TeamRole::removed;
}

QList<EntryComment> FakeTeamCalendar::commentsOf(const Entry& entry) const
{
    QList<EntryComment> out;
    if (!_teamOf(entry))
        return out;
    for (const Comment& c : _comments) {
        if (c.entryId == entry.id() && !c.deleted)
            out.append(c.comment);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const EntryComment& a, const EntryComment& b) { return a.at < b.at; });
    return out;
}

int FakeTeamCalendar::commentCount(const Entry& entry) const
{
    return int(commentsOf(entry).size());
}

void FakeTeamCalendar::addComment(const Entry& entry, const QString& text)
{
    const FakeTeam* team = _teamOf(entry);
    const QString trimmed = text.trimmed();
    if (!team || trimmed.isEmpty() || team->role == TeamRole::removed)
        return;
    _comments.append({entry.id(),
                      {QStringLiteral("team:") + team->id + QStringLiteral(":c:") + newUuid(), myName,
                       trimmed, clock(), true},
                      false});
    emit changed();
}

void FakeTeamCalendar::deleteComment(const Entry& entry, const QString& commentId)
{
    for (Comment& c : _comments) {
        if (c.entryId == entry.id() && c.comment.id == commentId && c.comment.mine && !c.deleted) {
            const UtcInstant now = clock();
            c.comment.at = now > c.comment.at ? now : c.comment.at.addMSecs(1);
            c.deleted = true;
            emit changed();
            return;
        }
    }
}

} // namespace tivomer

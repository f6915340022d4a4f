// LanTeams: the teams of this PC, their rows and merges, the team list and the face the entry
// repository sees; the file, the roles and the network live in the other lan_teams_*.cpp.

#include "app/sync/lan/lan_teams.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams_parts.h"
#include "common/uuid.h"

#include <QDir>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace lan_parts;

namespace {

// Month and day without padding or year: 5 March gives 3/5.
QString shortDate(const QDate& day)
{
    return QString::number(day.month()) + u'/' + QString::number(day.day());
}

} // namespace

// An empty clock is replaced by the system's UTC time. The timers are connected here but not
// started, and each tick runs inside guarded.
LanTeams::LanTeams(QString teamsDir, LanSettings settings, Clock clock, QObject* parent)
    : RemoteCalendar(parent), hostName(QHostInfo::localHostName()), _teamsDir(std::move(teamsDir)),
      _settings(std::move(settings)),
      _clock(clock ? std::move(clock) : Clock([] { return UtcInstant::now(); })),
      _protector(SecretProtector::forPlatform()), _lastAnswerAt(kPlaceholderTime)
{
    connect(&_announceTimer, &QTimer::timeout, this, [this] {
        guarded({}, u"team announcement"_s, [this] {
            _dropSilentPeers();
            announce();
        });
    });
    connect(&_touchTimer, &QTimer::timeout, this, [this] {
        guarded({}, u"team member rows"_s, [this] {
            // _touchSelf reaches onTeamChanged and the peer syncs through _changed, and a team may
            // be left along the way. So the loop walks a copy and skips what is no longer listed.
            const QList<TeamCalendar*> copy = _teamList;
            for (TeamCalendar* t : copy)
                if (_teamList.contains(t))
                    _touchSelf(*t);
        });
    });
}

LanTeams::~LanTeams()
{
    // Pages merged since the last write; the credential store is not asked on the way out.
    if (_savePending) {
        _pushing = true;
        (void)_save();
    }
}

QString LanTeams::filePath() const
{
    return QDir(_teamsDir).filePath(u"teams.json"_s);
}

QString LanTeams::journalPath() const
{
    return QDir(_teamsDir).filePath(u"teams.journal"_s);
}

// Searches only the listed teams. A team that was left still has its record in _owned but yields
// null here, which is how _merge and _checkRemoved tell that it is gone.
TeamCalendar* LanTeams::team(const QString& id) const
{
    for (TeamCalendar* t : _teamList)
        if (t->id == id)
            return t;
    return nullptr;
}

// Gives two hex characters per byte, so 16 bytes become 32 characters. A short result from the
// random source ends the process, so callers need no error path.
QString LanTeams::_hex(int bytes) const
{
    QByteArray raw = lan_crypto::randomBytes(bytes);
    // No secure bytes means no identity or key worth making.
    if (raw.size() != bytes)
        qFatal("the secure random source failed");
    return QString::fromLatin1(raw.toHex());
}

// Returns a time strictly later than the previous one, even when the clock stands still or was set
// back. With a stored row at 10:00:00.500 and a clock at 10:00:00.200 the result is 10:00:00.501.
UtcInstant LanTeams::_after(const std::optional<UtcInstant>& previous) const
{
    const UtcInstant now = _clock();
    if (previous && !(now > *previous))
        return previous->addMSecs(1);
    return now;
}

// ---- Pipelines

void LanTeams::_touchSelf(TeamCalendar& t)
{
    const TeamMember* stored = t.members.find(_me);
    const auto previous = stored ? std::optional(stored->modifiedAt) : std::nullopt;
    // The seen time is the plain clock, while modifiedAt goes through _after so that this row is
    // newer than the one it replaces.
    t.members.insert(_me, {.pc = _me, .name = _myName, .seen = _clock(), .modifiedAt = _after(previous)});
    // The last argument suppresses _notify; createTeam, _addJoined and setMyName call it
    // themselves once their own work is complete.
    _changed(t, t.entryRowId(_me, u'm'), false);
}

// The common end of every local change to a row. The caller must have stored the row already,
// because the hook and the peer syncs started here work from the team's current state.
void LanTeams::_changed(TeamCalendar& t, const QString& rowId, bool notify)
{
    t.touch(rowId);
    _keep();
    if (notify)
        _notify();
    // Queued before onTeamChanged runs, so the hook already finds the row among the pending ones.
    pendingRows[t.id].insert(rowId);
    if (onTeamChanged)
        onTeamChanged(t);
    for (const LanPeer& peer : peersOf(t.id))
        _syncWith(peer, t.id);
    announce();
}

// Applies rows from a peer or the cloud and returns whether anything changed. Signed role and key
// rows go first, then entries, comments and the other kinds, then a key grant is taken if there is
// one. Saving, notifying and news follow once for the whole batch, and not at all when nothing was
// applied.
bool LanTeams::_merge(TeamCalendar& t, const QJsonArray& rows, bool fromCloud, const QString& from)
{
    const QString teamId = t.id;
    QList<TeamChange> news;
    bool any = false;
    // Role and key rows first, oldest first, so that each is checked against the admins of its
    // time; a row counts only when signed by a PC that is admin when it is applied.
    QList<QJsonObject> signedRows;
    QList<QJsonObject> plainRows;
    for (const QJsonValue v : rows) {
        if (!v.isObject())
            continue;
        const QJsonObject row = v.toObject();
        const QJsonValue kind = row.value("kind"_L1);
        (kind == u"role"_s || kind == u"key"_s ? signedRows : plainRows).append(row);
    }
    // A row without a readable time sorts as the default instant, and rows with equal times keep
    // their order of arrival.
    std::stable_sort(signedRows.begin(), signedRows.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return rowTime(a.value("modified_at"_L1)).value_or(UtcInstant()) <
               rowTime(b.value("modified_at"_L1)).value_or(UtcInstant());
    });
    for (const QJsonObject& row : signedRows) {
        const QString pc = row.value("pc"_L1).toString();
        // Looked up anew for each row, because an earlier row may have changed who is admin. If a
        // 10:00 row makes B an admin, a 10:05 row signed by B passes in the same batch, even if it
        // arrived first.
        const auto signerKey = t.adminKey(row.value("signer"_L1).toString());
        if (!signerKey)
            continue;
        const bool role = row.value("kind"_L1) == u"role"_s;
        // Copied by value, since apply overwrites the stored record and the copy is needed to undo
        // that.
        const std::optional<RoleRecord> oldRole =
            role && t.roles.find(pc) ? std::optional(*t.roles.find(pc)) : std::nullopt;
        const std::optional<KeyGrant> oldGrant =
            !role && t.grants.find(pc) ? std::optional(*t.grants.find(pc)) : std::nullopt;
        if (!t.apply(row, from))
            continue;
        // The signature is checked on the record as stored, after apply, so what is verified is
        // exactly what the team would keep. This is why a failure has to be rolled back.
        const bool valid =
            role ? lan_crypto::verify(*signerKey, t.signedText(*t.roles.find(pc)), t.roles.find(pc)->sig)
                 : lan_crypto::verify(*signerKey, t.signedText(*t.grants.find(pc)), t.grants.find(pc)->sig);
        if (!valid) {
            // Puts back the earlier record, or removes the new one where this PC had none. The row
            // then counts neither as a change nor as pending.
            if (role)
                oldRole ? t.roles.insert(pc, *oldRole) : (void)t.roles.remove(pc);
            else
                oldGrant ? t.grants.insert(pc, *oldGrant) : (void)t.grants.remove(pc);
            continue;
        }
        any = true;
        // Only rows that came from peers are queued; rows from the cloud would otherwise be sent
        // back to where they came from.
        if (!fromCloud)
            pendingRows[teamId].insert(row.value("id"_L1).toString());
    }
    for (const QJsonObject& row : plainRows) {
        const auto applied = t.apply(row, from);
        if (!applied)
            continue;
        any = true;
        if (!fromCloud)
            pendingRows[teamId].insert(row.value("id"_L1).toString());
        // The news text needs the entry as it was before this row, which apply hands back along
        // with the stored one.
        if (auto item = _newsOf(t, row, *applied))
            news.append(*item);
    }
    // Comes after the loops so that it sees the key rows of this batch, and it can make the merge
    // count as a change on its own.
    if (_takeGrant(t))
        any = true;
    if (!any)
        return false;
    _keep();
    _notify();
    if (!fromCloud && onTeamChanged && team(teamId))
        onTeamChanged(t);
    // The listeners called above may have led to leaving the team. The reference is still valid,
    // as records stay in _owned, but there is nothing left to publish.
    if (!team(teamId))
        return true;
    // A team just joined fills up page after page: what arrives is no news.
    if (const auto joined = _justJoined.constFind(teamId); joined != _justJoined.cend()) {
        news.clear();
        if (joined->isEmpty() || fromCloud)
            _justJoined.remove(teamId);
    }
    _publish(t, news);
    // Last, because it can take the team off the list.
    _checkRemoved(t);
    return true;
}

bool LanTeams::mergeFromCloud(TeamCalendar& t, const QJsonArray& rows)
{
    return _merge(t, rows, true);
}

// Turns one applied row into a message for the user, or nothing. Changes made by this PC, deleted
// comments and kinds other than entries and comments give no news.
std::optional<TeamChange> LanTeams::_newsOf(const TeamCalendar& t, const QJsonObject& row,
                                            const AppliedRow& applied) const
{
    const QString kind = row.value("kind"_L1).toString();
    if (kind == u"comment") {
        if (row.value("pc"_L1).toString() == _me || row.value("deleted"_L1).toBool())
            return std::nullopt;
        const QString text = row.value("text"_L1).toString();
        const QString who = row.value("name"_L1).toString();
        // A comment can arrive before the entry it belongs to; the message then goes out without
        // date and title.
        const Entry* entry = t.entries.find(row.value("entry"_L1).toString());
        if (!entry)
            return TeamChange{t.name, who, tivomer::tr(u"댓글: {text}"_s, {{u"text"_s, text}})};
        return TeamChange{
            t.name, who,
            tivomer::tr(u"{date} \"{title}\"에 댓글: {text}"_s, {{u"date"_s, shortDate(entry->day())},
                                                                 {u"title"_s, entry->shownTitle()},
                                                                 {u"text"_s, text}})};
    }
    if (!kind.isEmpty() || !applied.stored)
        return std::nullopt;
    if (row.value("by_pc"_L1).toString() == _me)
        return std::nullopt;
    const Entry& now = *applied.stored;
    const TrArgs args{{u"date"_s, shortDate(now.day())}, {u"title"_s, now.shownTitle()}};
    // Added, changed or deleted is decided by whether a live entry existed before. An entry that
    // returns from deletion is reported as added, and a deletion of something never seen alive
    // here is not reported.
    const bool hadLive = applied.previous && !applied.previous->deleted();
    if (now.deleted()) {
        if (!hadLive)
            return std::nullopt;
        return TeamChange{t.name, now.by(), tivomer::tr(u"{date} \"{title}\" 일정을 지웠어요."_s, args)};
    }
    if (!hadLive)
        return TeamChange{t.name, now.by(), tivomer::tr(u"{date} \"{title}\" 일정을 추가했어요."_s, args)};
    return TeamChange{t.name, now.by(), tivomer::tr(u"{date} \"{title}\" 일정을 고쳤어요."_s, args)};
}

void LanTeams::_publish(const TeamCalendar& t, const QList<TeamChange>& news)
{
    // Three changes give three messages; four give a single one with the count.
    if (news.size() <= 3) {
        for (const TeamChange& item : news)
            emit teamChange(item);
        return;
    }
    emit teamChange({t.name, QString(), tivomer::tr(u"일정 {n}개가 바뀌었어요."_s, {{u"n"_s, news.size()}})});
}

// Leaves the team when the merged roles say this PC was removed. The message is emitted first,
// while the team is still listed.
void LanTeams::_checkRemoved(TeamCalendar& t)
{
    if (!team(t.id) || roleOf(t, _me) != TeamRole::removed)
        return;
    emit teamChange(
        {t.name, QString(),
         tivomer::tr(u"\"{name}\" 달력에서 빠지게 됐어요 (관리자가 내보냈어요)."_s, {{u"name"_s, t.name}})});
    leave(t);
}

// ---- The team list

TeamCalendar& LanTeams::createTeam(const QString& name)
{
    QSet<int> used;
    for (const TeamCalendar* t : _teamList)
        used.insert(t->color);
    int color = 2;
    // Takes the first unused colour in this order: with 2 and 3 in use the new team gets 4. When
    // all six are taken it stays at 2.
    for (int c : {2, 3, 4, 5, 0, 1})
        if (!used.contains(c)) {
            color = c;
            break;
        }
    const QString trimmed = name.trimmed();
    // The record lives behind a unique_ptr, so pointers in _teamList stay valid as _owned grows.
    _owned.push_back(std::make_unique<TeamCalendar>(
        color, newUuid(), _hex(16), trimmed.isEmpty() ? tivomer::tr(u"팀 달력"_s) : trimmed, _me));
    TeamCalendar& t = *_owned.back();
    // The creator's public signing key becomes the owner key and has to be set before _touchSelf,
    // which already syncs and announces the team.
    t.ownerKey = _signing.publicKey;
    t.renumber();
    _teamList.append(&t);
    _touchSelf(t);
    _keep();
    announce();
    _notify();
    return t;
}

// Shared by joinFound and adopt. Exactly one half of the pair is set: an error text for the user,
// or the team that was added.
std::pair<std::optional<QString>, TeamCalendar*> LanTeams::_addJoined(const QJsonObject& teamJson)
{
    const QJsonValue idValue = teamJson.value("id"_L1);
    if (!idValue.isString() || idValue.toString().isEmpty())
        return {tivomer::tr(u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s), nullptr};
    if (team(idValue.toString()))
        return {tivomer::tr(u"이미 들어가 있는 달력이에요."_s), nullptr};
    auto read = TeamCalendar::fromJson(teamJson);
    if (!read)
        return {tivomer::tr(u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s), nullptr};
    QSet<int> used;
    for (const TeamCalendar* t : _teamList)
        used.insert(t->color);
    // The colour that came with the team is kept unless another team here uses it. Then the lowest
    // free one is taken, and with all six in use the duplicate stays.
    if (used.contains(read->color))
        for (int c = 0; c < 6; ++c)
            if (!used.contains(c)) {
                read->color = c;
                break;
            }
    // A role that the received data holds for this PC is dropped, so the new copy starts without
    // one until role rows are merged.
    read->roles.remove(_me);
    _owned.push_back(std::make_unique<TeamCalendar>(std::move(*read)));
    TeamCalendar& t = *_owned.back();
    t.renumber();
    _teamList.append(&t);
    // Marked before the first rows can arrive, so that _merge does not report the existing entries
    // as news.
    _justJoined.insert(t.id, QString());
    _touchSelf(t);
    _keep();
    _notify();
    return {std::nullopt, &t};
}

std::optional<QString> LanTeams::joinFound(const QJsonObject& teamJson)
{
    return _addJoined(teamJson).first;
}

// Returns the team with this id, adding it if needed. For a team already present the other
// arguments are ignored; an empty or unreadable one gives null, and the error text is dropped.
TeamCalendar* LanTeams::adopt(int color, const QString& id, const QString& key, const QString& name,
                              const QString& owner)
{
    if (TeamCalendar* present = team(id))
        return present;
    auto [error, added] = _addJoined(
        {{"id"_L1, id}, {"name"_L1, name}, {"color"_L1, color}, {"key"_L1, key}, {"owner"_L1, owner}});
    Q_UNUSED(error);
    if (onTeamChanged && added)
        onTeamChanged(*added);
    return added;
}

void LanTeams::_removeTeam(const TeamCalendar& t)
{
    const QString id = t.id;
    _teamList.removeAll(const_cast<TeamCalendar*>(&t));
    _invites.remove(id);
    _justJoined.remove(id);
    // Owned records stay until the end of the run: a running exchange may still hold a pointer.
}

// The check by pointer makes a second call for the same team harmless. The target is cleared
// first, so the saved state does not name a team that is gone.
void LanTeams::leave(TeamCalendar& t)
{
    if (!_teamList.contains(&t))
        return;
    if (_target == t.id)
        _target.reset();
    _removeTeam(t);
    _keep();
    announce();
    _notify();
}

void LanTeams::setColor(TeamCalendar& t, int color)
{
    t.color = std::clamp(color, 0, 5);
    _keep();
    _notify();
}

void LanTeams::setMyName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == _myName)
        return;
    _myName = trimmed;
    _keep();
    // Only the member rows are rewritten here; entries and comments carry the name they were
    // written with.
    const QList<TeamCalendar*> copy = _teamList;
    for (TeamCalendar* t : copy)
        _touchSelf(*t);
    _notify();
}

void LanTeams::setVisible(TeamCalendar& t, bool visible)
{
    t.visible = visible;
    _keep();
    _notify();
}

// ---- The remote calendar

TeamCalendar* LanTeams::_teamOf(const Entry& entry) const
{
    const QString& id = entry.id();
    if (!id.startsWith(u"team:"))
        return nullptr;
    const qsizetype colon = id.indexOf(u':', 5);
    if (colon < 0)
        return nullptr;
    return team(id.mid(5, colon - 5));
}

// The copy handed out carries the team's name as its source; the stored entry does not, since _put
// clears that field.
Entry LanTeams::_shown(const TeamCalendar& t, const Entry& entry) const
{
    EntryFields f = entry.fields();
    f.source = t.name;
    return Entry(std::move(f));
}

// Tests the prefix alone, so an entry of a team that was left is still handled here, while find
// and canEdit then turn it down.
bool LanTeams::handles(const Entry& entry) const
{
    return entry.id().startsWith(u"team:");
}

bool LanTeams::canEdit(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t && canWrite(*t);
}

std::optional<Entry> LanTeams::find(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    const Entry* stored = t ? t->entries.find(entry.id()) : nullptr;
    if (!stored)
        return std::nullopt;
    return _shown(*t, *stored);
}

// The single path by which local edits, deletions and restores are written. It sets author name,
// time and deleted flag itself, whatever the entry passed in says. Callers check canWrite
// beforehand.
void LanTeams::_put(TeamCalendar& t, const Entry& entry, bool deleted)
{
    const Entry* stored = t.entries.find(entry.id());
    EntryFields f = entry.fields();
    f.source.clear();
    f.by = _myName;
    // Always later than the stored version, so an edit does not look older than what it replaces.
    f.modifiedAt = _after(stored ? std::optional(stored->modifiedAt()) : std::nullopt);
    f.deleted = deleted;
    t.entries.insert(f.id, Entry(f));
    t.authors.insert(f.id, _me);
    _changed(t, f.id);
}

void LanTeams::update(const Entry& entry)
{
    TeamCalendar* t = _teamOf(entry);
    const Entry* stored = t ? t->entries.find(entry.id()) : nullptr;
    if (!stored || !canWrite(*t))
        return;
    // The entry may be one occurrence of a series and carry that day. A weekly series begun on 3
    // March and edited through its 17 March occurrence must still begin on 3 March. When the
    // repetition itself changes, the passed day becomes the start.
    QDate day = entry.day();
    if (stored->repeat() != Repeat::none && stored->repeat() == entry.repeat())
        day = stored->day();
    EntryFields f = entry.fields();
    f.day = day;
    _put(*t, Entry(std::move(f)));
}

void LanTeams::remove(const Entry& entry)
{
    TeamCalendar* t = _teamOf(entry);
    const Entry* stored = t ? t->entries.find(entry.id()) : nullptr;
    if (!stored || !canWrite(*t))
        return;
    // Rewrites the stored entry, not the passed one, with the deleted flag. The row stays so that
    // the deletion can reach peers and restoreIn can undo it.
    _put(*t, *stored, true);
}

void LanTeams::restore(const Entry& entry)
{
    if (TeamCalendar* t = _teamOf(entry))
        restoreIn(*t, entry.id());
}

// Does nothing unless the stored entry is deleted and this PC may write. The stored fields come
// back with a new time, so the restore is newer than the deletion.
void LanTeams::restoreIn(TeamCalendar& t, const QString& id)
{
    const Entry* stored = t.entries.find(id);
    if (!stored || !stored->deleted() || !canWrite(t))
        return;
    _put(t, *stored, false);
}

std::optional<Entry> LanTeams::create(const NewEntry& fields)
{
    if (!fields.target || !fields.target->startsWith(u"team:"))
        return std::nullopt;
    TeamCalendar* t = team(fields.target->mid(5));
    if (!t || !canWrite(*t))
        return std::nullopt;
    // The empty time is a filler; _put replaces it. The row prefix in the id is what lets _teamOf
    // find the team again.
    EntryFields f = fields.toFields(t->rowPrefix() + newUuid(), UtcInstant());
    if (f.color == 0)
        f.color = t->color;
    // A hidden team is switched on, or the entry just created would not show. _put saves this
    // along with the entry.
    t->visible = true;
    _put(*t, Entry(f));
    return _shown(*t, *t->entries.find(f.id));
}

QList<SaveTarget> LanTeams::targets() const
{
    QList<SaveTarget> out;
    for (const TeamCalendar* t : _teamList)
        if (canWrite(*t))
            out.append({u"team:"_s + t->id, t->name, t->color});
    return out;
}

// Write access is checked on each call and _target is left alone, so the choice returns if the
// right to write does.
std::optional<QString> LanTeams::target() const
{
    if (!_target)
        return std::nullopt;
    const TeamCalendar* t = team(*_target);
    if (!t || !canWrite(*t))
        return std::nullopt;
    return u"team:"_s + t->id;
}

void LanTeams::setTarget(const std::optional<QString>& id)
{
    std::optional<QString> next;
    // _target holds the bare team id, without the prefix. An unknown team clears the target just
    // as an empty argument does.
    if (id && id->startsWith(u"team:") && team(id->mid(5)))
        next = id->mid(5);
    if (next == _target)
        return;
    _target = next;
    _keep();
    _notify();
}

// Covers from up to but not including to, for visible teams.
QList<Entry> LanTeams::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const TeamCalendar* t : _teamList) {
        if (!t->visible)
            continue;
        for (const auto& [eid, e] : t->entries) {
            if (e.deleted())
                continue;
            if (e.repeat() == Repeat::none) {
                const QDate last = e.spansDays() ? *e.endDay() : e.day();
                // An entry over several days counts when any day falls inside: 30 May to 2 June
                // appears in a range starting 1 June, while one that begins on the day given as to
                // does not.
                if (!(last < from) && e.day() < to)
                    out.append(_shown(*t, e));
                continue;
            }
            // The occurrences share the shown series' fields.
            std::optional<Entry> shown;
            for (const QDate& day : e.occurrencesBetween(from, to)) {
                if (!shown)
                    shown = _shown(*t, e);
                out.append(Entry(*shown, day));
            }
        }
    }
    return out;
}

// For a deleted entry modifiedAt is the time of the deletion, so the span runs from there. Newest
// first.
QList<Entry> LanTeams::recentlyDeletedIn(const TeamCalendar& t) const
{
    const UtcInstant since = _clock().addSecs(-trashSeconds);
    QList<Entry> out;
    for (const auto& [eid, e] : t.entries)
        if (e.deleted() && e.modifiedAt() > since)
            out.append(_shown(t, e));
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedAt() > b.modifiedAt(); });
    return out;
}

// Sorted within each team but not across teams. Teams without write access are left out, as
// restoreIn would refuse them.
QList<Entry> LanTeams::recentlyDeleted() const
{
    QList<Entry> out;
    for (const TeamCalendar* t : _teamList)
        if (canWrite(*t))
            out.append(recentlyDeletedIn(*t));
    return out;
}

std::optional<QString> LanTeams::targetOf(const Entry& entry) const
{
    if (const TeamCalendar* t = _teamOf(entry))
        return u"team:"_s + t->id;
    return std::nullopt;
}

// ---- Comments

bool LanTeams::teamKnown(const Entry& entry) const
{
    return _teamOf(entry) != nullptr;
}

bool LanTeams::roleRemoved(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t && roleOf(*t, _me) == TeamRole::removed;
}

// Asks less than canEdit: any role but removed may comment. teamKnown and roleRemoved tell the two
// reasons for a refusal apart.
bool LanTeams::canComment(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t && roleOf(*t, _me) != TeamRole::removed;
}

QList<EntryComment> LanTeams::commentsOf(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    if (!t)
        return {};
    QList<EntryComment> out;
    // Ownership goes by PC, not by name, so a renamed user's older comments still count as their
    // own.
    for (const auto& [cid, c] : t->commentsOn(entry.id()))
        out.append({.id = cid, .name = c.name, .text = c.text, .at = c.modifiedAt, .mine = c.pc == _me});
    std::stable_sort(out.begin(), out.end(),
                     [](const EntryComment& a, const EntryComment& b) { return a.at < b.at; });
    return out;
}

int LanTeams::commentCount(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t ? int(t->commentsOn(entry.id()).size()) : 0;
}

void LanTeams::addComment(const Entry& entry, const QString& text)
{
    TeamCalendar* t = _teamOf(entry);
    const QString trimmed = text.trimmed();
    if (!t || trimmed.isEmpty() || !canComment(entry))
        return;
    const QString id = t->rowPrefix() + u"c:"_s + newUuid();
    // The id is new, so there is no earlier time to stay ahead of and the plain clock will do.
    t->putComment(id,
                  {.pc = _me, .name = _myName, .entry = entry.id(), .text = trimmed, .modifiedAt = _clock()});
    _changed(*t, id);
}

void LanTeams::deleteComment(const Entry& entry, const QString& commentId)
{
    TeamCalendar* t = _teamOf(entry);
    const TeamComment* c = t ? t->comments().find(commentId) : nullptr;
    // Only the PC that wrote a comment may delete it. Like an entry, it is kept as a row marked
    // deleted, with a later time.
    if (!c || c->pc != _me)
        return;
    TeamComment next = *c;
    next.modifiedAt = _after(c->modifiedAt);
    next.deleted = true;
    t->putComment(commentId, next);
    _changed(*t, commentId);
}

// ---- Links

std::optional<QString> LanTeams::linkToken(const QString& text)
{
    // Accepts a link with a code parameter or the bare code, at least 20 characters either way; 19
    // give nothing.
    static const QRegularExpression inLink(u"code=([A-Za-z0-9_-]{20,})"_s);
    static const QRegularExpression bare(u"^[A-Za-z0-9_-]{20,}$"_s);
    const QString trimmed = text.trimmed();
    if (const auto m = inLink.match(trimmed); m.hasMatch())
        return m.captured(1);
    if (bare.match(trimmed).hasMatch())
        return trimmed;
    return std::nullopt;
}

// Looks up what a link leads to without joining; joinFound takes the resulting JSON. Without the
// redeemLink hook the callback runs before this method returns.
void LanTeams::peekLink(
    const QString& token,
    std::function<void(std::optional<QString> error, std::optional<QJsonObject> team)> done)
{
    if (!redeemLink) {
        done(tivomer::tr(u"인터넷에 연결돼 있어야 링크로 들어올 수 있어요."_s), std::nullopt);
        return;
    }
    // The answer may come after this object is gone; done is then not called at all.
    QPointer<LanTeams> self(this);
    redeemLink(token, [self, done](std::optional<QJsonObject> found, bool failed) {
        if (!self)
            return;
        if (failed)
            done(tivomer::tr(u"인터넷에 연결하지 못했어요. 잠시 뒤 다시 눌러 주세요."_s), std::nullopt);
        else if (!found)
            done(tivomer::tr(u"링크가 끊겼거나 기한이 지났어요. 새 초대 링크를 받아 주세요."_s),
                 std::nullopt);
        else if (self->team(found->value("id"_L1).toString()))
            done(tivomer::tr(u"이미 들어가 있는 달력이에요."_s), std::nullopt);
        else
            done(std::nullopt, found);
    });
}

// Passes on an empty result at once when this PC is not admin or no createLink hook is set.
void LanTeams::inviteLink(TeamCalendar& t, std::function<void(std::optional<QString> link)> done)
{
    if (!isAdmin(t) || !createLink) {
        done(std::nullopt);
        return;
    }
    createLink(t, std::move(done));
}

void LanTeams::stopInviteLink(TeamCalendar& t)
{
    if (isAdmin(t) && revokeLinks)
        revokeLinks(t, [] {});
}

} // namespace tivomer

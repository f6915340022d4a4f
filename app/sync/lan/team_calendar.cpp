/*
 * Holds one team calendar as five kinds of rows (entries, members, roles, key grants, comments)
 * and turns them into JSON and back. Incoming rows pass through apply(), which checks the id, time
 * and field types before it writes, lets only a later time replace a stored row, and then calls
 * touch() to number the change. rowsAfter() walks those numbers to pick a page and rows() builds
 * its JSON; toJson() writes every row and fromJson() feeds them back through apply(). The comment
 * index and the digest are caches filled by const methods: putComment() drops the first, while map
 * stamps tell when the second is stale.
 */
#include "app/sync/lan/team_calendar.h"

#include "app/i18n/tr.h"

#include <QJsonValue>
#include <QUuid>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// A key that is missing or null reads as the fallback; any other type is a wrong type.
std::optional<QString> optionalText(const QJsonObject& row, QLatin1StringView key,
                                    const QString& fallback = {})
{
    // An empty optional stands for a wrong type, not for a missing value, so apply() can refuse
    // the whole row on it.
    const QJsonValue v = row.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Missing or null reads as false, so a comment row without "deleted" is a live one; any other
// non-bool gives none.
std::optional<bool> optionalBool(const QJsonObject& row, QLatin1StringView key)
{
    const QJsonValue v = row.value(key);
    if (v.isUndefined() || v.isNull())
        return false;
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

// The entry reader also takes what SQLite columns give (a flag as text, say); a row from a
// file or a peer must carry JSON's own types.
bool entryTypesValid(const QJsonObject& row)
{
    // by_pc is not listed because apply() reads it through optionalText(), which makes the same
    // check.
    static const QLatin1StringView texts[] = {"id"_L1,      "day"_L1,         "title"_L1, "memo"_L1,
                                              "end_day"_L1, "repeat"_L1,      "place"_L1, "link"_L1,
                                              "files"_L1,   "modified_at"_L1, "by"_L1};
    static const QLatin1StringView numbers[] = {"color"_L1, "start_minute"_L1, "end_minute"_L1, "flags"_L1};
    const auto absent = [&row](QLatin1StringView k) {
        const QJsonValue v = row.value(k);
        return v.isUndefined() || v.isNull();
    };
    for (const auto k : texts)
        if (!absent(k) && !row.value(k).isString())
            return false;
    for (const auto k : numbers)
        if (!absent(k) && !row.value(k).isDouble())
            return false;
    return absent("deleted"_L1) || row.value("deleted"_L1).isBool();
}

// Base64 bytes; missing or null is empty, anything but base64 text is a wrong type.
std::optional<QByteArray> bytesField(const QJsonObject& row, QLatin1StringView key)
{
    const QJsonValue v = row.value(key);
    if (v.isUndefined() || v.isNull())
        return QByteArray();
    if (!v.isString())
        return std::nullopt;
    // By default Qt skips invalid characters while decoding, so damaged text would still yield
    // some bytes; the abort option turns it into a failure.
    const auto decoded =
        QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// An equal time loses, so applying the same row twice changes nothing the second time and gives it
// no new change number. A null stored means there is no row yet, and any time is accepted.
bool strictlyLater(const UtcInstant& incoming, const UtcInstant* stored)
{
    return !stored || incoming > *stored;
}

} // namespace

// The instant must survive a round trip through toText(), because the row methods write times that
// way and a reader has to get the same value back for its comparison.
std::optional<UtcInstant> rowTime(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const auto at = UtcInstant::fromText(value.toString());
    // A zone offset can carry a time past what a row can name again.
    if (!at || UtcInstant::fromText(at->toText()) != at)
        return std::nullopt;
    return at;
}

// Leaves generation empty and changeSeq at 0; a generation is first assigned by renumber().
TeamCalendar::TeamCalendar(int color_, QString id_, QString key_, QString name_, QString owner_,
                           bool visible_)
    : id(std::move(id_)), name(std::move(name_)), color(color_), key(std::move(key_)),
      owner(std::move(owner_)), visible(visible_)
{}

// Drops the index because the new version may be deleted or name another entry. It does not number
// the change: apply() calls touch() itself, and any other caller that wants the comment found by
// rowsAfter() must do so too.
void TeamCalendar::putComment(const QString& commentId, TeamComment comment)
{
    _comments.insert(commentId, std::move(comment));
    _commentIndex.reset();
}

QList<std::pair<QString, TeamComment>> TeamCalendar::commentsOn(const QString& entryId) const
{
    // The first call after a change sorts all live comments by entry in one pass; later calls only
    // look up their entry. An entry without comments gets an empty list.
    if (!_commentIndex) {
        _commentIndex.emplace();
        for (const auto& [cid, c] : _comments)
            if (!c.deleted)
                (*_commentIndex)[c.entry].append(cid);
    }
    QList<std::pair<QString, TeamComment>> out;
    // The dereference needs every indexed id to be present in _comments, which holds because
    // putComment() is the only place that changes the map and it resets the index.
    for (const QString& cid : _commentIndex->value(entryId))
        out.append({cid, *_comments.find(cid)});
    return out;
}

QString TeamCalendar::rowPrefix() const
{
    return u"team:"_s + id + u':';
}

// For team id "a1", PC "p7" and letter m this gives "team:a1:m:p7". The letters are m for members,
// r for roles and k for key grants; rows() takes such ids apart again.
QString TeamCalendar::entryRowId(const QString& pc, QChar letter) const
{
    return rowPrefix() + letter + u':' + pc;
}

QJsonObject TeamCalendar::entryRow(const Entry& entry) const
{
    QJsonObject row = entry.toJson().toObject();
    row.insert("by"_L1, entry.by());
    // The author's PC id lives in the authors map beside the entry. It is written as empty text
    // when unknown, and apply() puts it back from by_pc.
    const QString* pc = authors.find(entry.id());
    row.insert("by_pc"_L1, pc ? *pc : QString());
    return row;
}

QJsonObject TeamCalendar::memberRow(const TeamMember& m) const
{
    return {{"id"_L1, entryRowId(m.pc, u'm')},
            {"kind"_L1, u"member"_s},
            {"pc"_L1, m.pc},
            {"name"_L1, m.name},
            {"seen"_L1, m.seen.toText()},
            {"modified_at"_L1, m.modifiedAt.toText()}};
}

QJsonObject TeamCalendar::roleRow(const RoleRecord& r) const
{
    QJsonObject row{
        {"id"_L1, entryRowId(r.pc, u'r')}, {"kind"_L1, u"role"_s}, {"pc"_L1, r.pc},
        {"role"_L1, teamRoleName(r.role)}, {"by"_L1, r.by},        {"modified_at"_L1, r.modifiedAt.toText()}};
    // Empty pub, signer and sig are left out; apply() reads a missing field as empty, so the
    // record comes back the same.
    if (!r.pub.isEmpty())
        row.insert("pub"_L1, QString::fromLatin1(r.pub.toBase64()));
    if (!r.signer.isEmpty())
        row.insert("signer"_L1, r.signer);
    if (!r.sig.isEmpty())
        row.insert("sig"_L1, QString::fromLatin1(r.sig.toBase64()));
    return row;
}

QJsonObject TeamCalendar::grantRow(const KeyGrant& g) const
{
    return {{"id"_L1, entryRowId(g.pc, u'k')},
            {"kind"_L1, u"key"_s},
            {"pc"_L1, g.pc},
            {"epoch"_L1, g.epoch},
            {"sealed"_L1, QString::fromLatin1(g.sealed.toBase64())},
            {"signer"_L1, g.signer},
            {"sig"_L1, QString::fromLatin1(g.sig.toBase64())},
            {"modified_at"_L1, g.modifiedAt.toText()}};
}

// A role record, once there is one, decides alone: an owner whose record says removed or write
// gets no key from the fallback. The fallback lets the creator's signature count before any record
// for that PC exists. An Ed25519 public key is 32 bytes, so a field of another length counts as no
// key.
std::optional<QByteArray> TeamCalendar::adminKey(const QString& pc) const
{
    if (const RoleRecord* r = roles.find(pc))
        return r->role == TeamRole::admin && r->pub.size() == 32 ? std::optional(r->pub) : std::nullopt;
    return !owner.isEmpty() && pc == owner && ownerKey.size() == 32 ? std::optional(ownerKey) : std::nullopt;
}

// Looks the key up as adminKey() does, but every role except removed passes.
std::optional<QByteArray> TeamCalendar::memberKey(const QString& pc) const
{
    if (const RoleRecord* r = roles.find(pc))
        return r->role != TeamRole::removed && r->pub.size() == 32 ? std::optional(r->pub) : std::nullopt;
    return !owner.isEmpty() && pc == owner && ownerKey.size() == 32 ? std::optional(ownerKey) : std::nullopt;
}

// Signer and verifier must build the same bytes, so a change to the field order, the hex form or
// the separators breaks every signature already stored. The first line differs from that of a key
// grant, which keeps a signature for one kind from fitting the other, and the team id ties it to
// this team. sig is left out since it is made from this text.
QByteArray TeamCalendar::signedText(const RoleRecord& r) const
{
    return "team role\n" + id.toUtf8() + '\n' + r.pc.toUtf8() + '\n' + teamRoleName(r.role).toUtf8() + '\n' +
           r.pub.toHex() + '\n' + r.by.toUtf8() + '\n' + r.modifiedAt.toText().toUtf8() + '\n' +
           r.signer.toUtf8();
}

// Covers the epoch and the sealed bytes, so neither can be changed under an existing signature.
QByteArray TeamCalendar::signedText(const KeyGrant& g) const
{
    return "team key\n" + id.toUtf8() + '\n' + g.pc.toUtf8() + '\n' + QByteArray::number(g.epoch) + '\n' +
           g.sealed.toHex() + '\n' + g.modifiedAt.toText().toUtf8() + '\n' + g.signer.toUtf8();
}

QJsonObject TeamCalendar::commentRow(const QString& commentId, const TeamComment& c) const
{
    return {{"id"_L1, commentId},      {"kind"_L1, u"comment"_s},
            {"pc"_L1, c.pc},           {"name"_L1, c.name},
            {"entry"_L1, c.entry},     {"text"_L1, c.text},
            {"deleted"_L1, c.deleted}, {"modified_at"_L1, c.modifiedAt.toText()}};
}

// With 200 rows, a set of 20 ids gives 160 < 200 and takes the lookup path; 25 ids give 200, which
// is not less, and take the full walk. Both paths must return the same rows in the same order, so
// a new kind of row has to be added to both.
QJsonArray TeamCalendar::rows(const QSet<QString>* only) const
{
    QJsonArray out;
    // A few rows of a large team: each is looked up, in the same order as the walk below gives.
    if (only && only->size() * 8 < rowCount()) {
        // Each hit is kept as kind, position in its map and row id, so plain pair ordering sorts
        // by kind first and by position second.
        QList<std::pair<int, std::pair<qsizetype, QString>>> found;
        const QString prefix = rowPrefix();
        for (const QString& rowId : *only) {
            // An id may name rows of more than one kind, as the walk would find them.
            if (const auto i = entries.indexOf(rowId))
                found.append({0, {*i, rowId}});
            // With prefix "team:a1:" (8 characters), "team:a1:m:p7" has its letter at index 8, the
            // colon at 9 and the PC id from 10 on. The size test comes first: it keeps both
            // indexes in range and demands at least one character of PC id.
            if (rowId.size() > prefix.size() + 2 && rowId.startsWith(prefix) && rowId[prefix.size() + 1] == u':') {
                const QString pc = rowId.mid(prefix.size() + 2);
                const QChar letter = rowId[prefix.size()];
                if (const auto i = letter == u'm' ? members.indexOf(pc) : std::nullopt)
                    found.append({1, {*i, rowId}});
                if (const auto i = letter == u'r' ? roles.indexOf(pc) : std::nullopt)
                    found.append({2, {*i, rowId}});
                if (const auto i = letter == u'k' ? grants.indexOf(pc) : std::nullopt)
                    found.append({3, {*i, rowId}});
            }
            if (const auto i = _comments.indexOf(rowId))
                found.append({4, {*i, rowId}});
        }
        std::sort(found.begin(), found.end());
        for (const auto& [kind, item] : found) {
            // The positions are still valid here because nothing is inserted between the lookup
            // and this loop.
            const qsizetype i = item.first;
            switch (kind) {
            case 0:
                out.append(entryRow(entries.items()[i].second));
                break;
            case 1:
                out.append(memberRow(members.items()[i].second));
                break;
            case 2:
                out.append(roleRow(roles.items()[i].second));
                break;
            case 3:
                out.append(grantRow(grants.items()[i].second));
                break;
            default:
                out.append(commentRow(item.second, _comments.items()[i].second));
            }
        }
        return out;
    }
    // A null set means every row; an empty set means none.
    const auto wanted = [only](const QString& rowId) { return !only || only->contains(rowId); };
    for (const auto& [eid, e] : entries)
        if (wanted(eid))
            out.append(entryRow(e));
    for (const auto& [pc, m] : members)
        if (wanted(entryRowId(pc, u'm')))
            out.append(memberRow(m));
    for (const auto& [pc, r] : roles)
        if (wanted(entryRowId(pc, u'r')))
            out.append(roleRow(r));
    for (const auto& [pc, g] : grants)
        if (wanted(entryRowId(pc, u'k')))
            out.append(grantRow(g));
    for (const auto& [cid, c] : _comments)
        if (wanted(cid))
            out.append(commentRow(cid, c));
    return out;
}

// Peers' remembered numbers mean nothing after this, and the new generation marks that. rowSeq and
// _seqOrder must be cleared together, since touch() uses the number in one to erase from the
// other. The rows are then numbered from 1 in the order rows() gives, and with rowFrom empty none
// of them is held back from the PC that once sent it.
void TeamCalendar::renumber()
{
    generation = QUuid::createUuid().toRfc4122();
    changeSeq = 0;
    rowSeq.clear();
    _seqOrder.clear();
    rowFrom.clear();
    for (const QJsonValue v : rows())
        touch(v.toObject().value("id"_L1).toString());
}

QJsonArray TeamCalendar::rowsAfter(qint64 seq, int limit, qint64* upTo, bool* more,
                                   const QString* skipFrom) const
{
    QSet<QString> ids;
    qint64 last = seq;
    *more = false;
    // upper_bound starts at the first number greater than seq, so the row numbered seq is not sent
    // again. A row changed several times appears once, under its latest number, because touch()
    // erases the old one.
    for (auto it = _seqOrder.upper_bound(seq); it != _seqOrder.end(); ++it) {
        const auto& [number, rowId] = *it;
        // What the peer gave us it holds already; passing over it keeps the page full.
        if (skipFrom && !skipFrom->isEmpty() && rowFrom.value(rowId) == *skipFrom) {
            // upTo moves past skipped rows as well, so the next call does not walk them again.
            last = number;
            continue;
        }
        // Tested after the skip, so more is not set when only the peer's own rows are left. With
        // seq 5, limit 2 and rows 6 to 9 of which 6 came from the peer, the page holds 7 and 8,
        // upTo is 8 and more is true.
        if (ids.size() >= limit) {
            *more = true;
            break;
        }
        ids.insert(rowId);
        last = number;
    }
    *upTo = last;
    // Change numbers choose the page, but rows() returns it by kind and map position. The last
    // element is therefore not the latest change; the next call has to start from upTo.
    return rows(&ids);
}

// authors is not counted, as it only adds a field to entry rows. Deleted entries and comments do
// count.
qsizetype TeamCalendar::rowCount() const
{
    return entries.size() + members.size() + roles.size() + grants.size() + _comments.size();
}

std::optional<AppliedRow> TeamCalendar::apply(const QJsonObject& row, const QString& from)
{
    // Each kind is checked in full before its first write, so a refused row leaves the calendar as
    // it was.
    const QJsonValue idValue = row.value("id"_L1);
    // The prefix ends in a colon, so for team "a1" an id starting "team:a12:" does not match.
    if (!idValue.isString() || !idValue.toString().startsWith(rowPrefix()))
        return std::nullopt;
    const QString rowId = idValue.toString();
    const auto at = rowTime(row.value("modified_at"_L1));
    if (!at)
        return std::nullopt;
    const QJsonValue kind = row.value("kind"_L1);
    if (!kind.isUndefined() && !kind.isNull() && !kind.isString())
        return std::nullopt;
    // A missing or null kind becomes empty text here, which leads to the entry branch at the end.
    const QString kindName = kind.toString();

    if (kindName == u"key") {
        const QJsonValue pcValue = row.value("pc"_L1);
        const QJsonValue epochValue = row.value("epoch"_L1);
        const auto signer = optionalText(row, "signer"_L1);
        const auto sealed = bytesField(row, "sealed"_L1);
        const auto sig = bytesField(row, "sig"_L1);
        // toInt() gives 0 for a number that is not whole or does not fit an int, so an epoch of
        // 2.5 fails the comparison with 0. An epoch of 0 passes that comparison and is stopped by
        // the lower bound of 1.
        if (!pcValue.isString() || pcValue.toString().isEmpty() || !epochValue.isDouble() ||
            epochValue.toDouble() != double(epochValue.toInt()) || epochValue.toInt() < 1 || !signer ||
            !sealed || !sig)
            return std::nullopt;
        const QString pc = pcValue.toString();
        const KeyGrant* stored = grants.find(pc);
        if (!strictlyLater(*at, stored ? &stored->modifiedAt : nullptr))
            return std::nullopt;
        grants.insert(pc, {.pc = pc,
                           .epoch = epochValue.toInt(),
                           .sealed = *sealed,
                           .modifiedAt = *at,
                           .signer = *signer,
                           .sig = *sig});
        // The id is rebuilt from the PC id because rows() looks grants up under that form; members
        // and roles do the same below.
        touch(entryRowId(pc, u'k'), from);
        return AppliedRow{};
    }

    if (kindName == u"member" || kindName == u"role") {
        const QJsonValue pcValue = row.value("pc"_L1);
        if (!pcValue.isString() || pcValue.toString().isEmpty())
            return std::nullopt;
        const QString pc = pcValue.toString();
        if (kindName == u"member") {
            const TeamMember* stored = members.find(pc);
            const auto name_ = optionalText(row, "name"_L1);
            const QJsonValue seenValue = row.value("seen"_L1);
            if (!name_ || (!seenValue.isUndefined() && !seenValue.isNull() && !seenValue.isString()))
                return std::nullopt;
            if (!strictlyLater(*at, stored ? &stored->modifiedAt : nullptr))
                return std::nullopt;
            // When seen is missing, null or text that is not a time, the row's own change time
            // stands in for it. Other types were refused above.
            members.insert(
                pc, {.pc = pc, .name = *name_, .seen = rowTime(seenValue).value_or(*at), .modifiedAt = *at});
            touch(entryRowId(pc, u'm'), from);
            return AppliedRow{};
        }
        const RoleRecord* stored = roles.find(pc);
        const auto role = optionalText(row, "role"_L1);
        const auto by = optionalText(row, "by"_L1);
        const auto pub = bytesField(row, "pub"_L1);
        const auto signer = optionalText(row, "signer"_L1);
        const auto sig = bytesField(row, "sig"_L1);
        if (!role || !by || !pub || !signer || !sig)
            return std::nullopt;
        if (!strictlyLater(*at, stored ? &stored->modifiedAt : nullptr))
            return std::nullopt;
        roles.insert(pc, {.pc = pc,
                          .role = teamRoleFromName(*role),
                          .by = *by,
                          .modifiedAt = *at,
                          .pub = *pub,
                          .signer = *signer,
                          .sig = *sig});
        touch(entryRowId(pc, u'r'), from);
        return AppliedRow{};
    }

    if (kindName == u"comment") {
        const TeamComment* stored = _comments.find(rowId);
        const auto pc = optionalText(row, "pc"_L1);
        const auto name_ = optionalText(row, "name"_L1);
        const auto entry = optionalText(row, "entry"_L1);
        const auto text = optionalText(row, "text"_L1);
        const auto deleted = optionalBool(row, "deleted"_L1);
        if (!pc || !name_ || !entry || !text || !deleted)
            return std::nullopt;
        if (!strictlyLater(*at, stored ? &stored->modifiedAt : nullptr))
            return std::nullopt;
        // Comments are keyed by the full row id, unlike members, roles and grants, which are keyed
        // by PC id.
        putComment(rowId, {.pc = *pc,
                           .name = *name_,
                           .entry = *entry,
                           .text = *text,
                           .modifiedAt = *at,
                           .deleted = *deleted});
        touch(rowId, from);
        return AppliedRow{};
    }

    // Entry rows carry no kind; a kind this version does not know is not an entry either.
    if (!kindName.isEmpty())
        return std::nullopt;
    const auto byPc = optionalText(row, "by_pc"_L1);
    if (!byPc || !entryTypesValid(row))
        return std::nullopt;
    auto entry = Entry::fromRow(row);
    // The map key is rowId, so an entry that reads back with another id would be stored under a
    // key that is not its own.
    if (!entry || entry->id() != rowId)
        return std::nullopt;
    const Entry* stored = entries.find(rowId);
    // Compares the time held by the parsed entry rather than the one read above, since that is
    // what gets stored and what the next row is measured against.
    if (!strictlyLater(entry->modifiedAt(), stored ? &stored->modifiedAt() : nullptr))
        return std::nullopt;
    AppliedRow applied;
    // Copied before the insert, because stored points into the map and the insert replaces what it
    // points to.
    if (stored)
        applied.previous = *stored;
    applied.stored = *entry;
    entries.insert(rowId, std::move(*entry));
    // Written with every accepted entry, so the author belongs to the stored version; a row
    // without by_pc replaces the former author with empty text.
    authors.insert(rowId, *byPc);
    touch(rowId, from);
    return applied;
}

QString TeamCalendar::digest() const
{
    // The cached text holds while all five stamps are equal, so this relies on stamp() changing
    // whenever its map does.
    const std::array<quint64, 5> stamps{entries.stamp(), members.stamp(), roles.stamp(), grants.stamp(),
                                        _comments.stamp()};
    if (_digest && _digest->stamps == stamps)
        return _digest->text;
    qint64 newest = 0;
    const auto seeTime = [&newest](const UtcInstant& t) { newest = std::max(newest, t.msecs()); };
    for (const auto& item : entries)
        seeTime(item.second.modifiedAt());
    for (const auto& item : members)
        seeTime(item.second.modifiedAt);
    for (const auto& item : roles)
        seeTime(item.second.modifiedAt);
    for (const auto& item : grants)
        seeTime(item.second.modifiedAt);
    for (const auto& item : _comments)
        seeTime(item.second.modifiedAt);
    QString out = QString::number(entries.size()) + u'.' + QString::number(members.size()) + u'.' +
                  QString::number(roles.size());
    // With 3 entries, 2 members, 1 role and a newest change at 1700 ms the text is "3.2.1:1700".
    // One grant makes it "3.2.1.0.1:1700": the comment count is written even at 0, so that the
    // grant count keeps the fifth place. An empty calendar gives "0.0.0:0".
    if (!_comments.isEmpty() || !grants.isEmpty())
        out += u'.' + QString::number(_comments.size());
    if (!grants.isEmpty())
        out += u'.' + QString::number(grants.size());
    out += u':' + QString::number(newest);
    _digest = DigestCache{stamps, out};
    return out;
}

bool TeamCalendar::compactDeleted(const UtcInstant& cutoff)
{
    // Collected first and written after the loop, since inserting would change the map being
    // walked.
    QList<Entry> bare;
    for (const auto& [eid, e] : entries) {
        if (!e.deleted() || !(e.modifiedAt() < cutoff))
            continue;
        // Tombstones already emptied are passed over, so a second run with the same cutoff returns
        // false.
        if (e.title().isEmpty() && e.memo().isEmpty() && e.place().isEmpty() && e.link().isEmpty() &&
            e.files().isEmpty())
            continue;
        // Keeping modifiedAt means a peer's full copy of the same tombstone is not strictly later
        // and cannot bring the content back. No touch() follows, so the emptying is not sent out
        // as a change.
        bare.append(Entry(
            {.id = e.id(), .day = e.day(), .by = e.by(), .modifiedAt = e.modifiedAt(), .deleted = true}));
    }
    for (Entry& e : bare) {
        // The id is copied out first because the entry is moved from in the same call that needs
        // the id as key.
        const QString entryId = e.id();
        entries.insert(entryId, std::move(e));
    }
    return !bare.isEmpty();
}

// previousKeys, the generation and the change numbers are not written. A team read back has only
// the numbers that apply() gives while loading.
QJsonObject TeamCalendar::toJson(bool withVisible) const
{
    QJsonObject out{{"id"_L1, id},   {"name"_L1, name},   {"color"_L1, color},
                    {"key"_L1, key}, {"owner"_L1, owner}, {"rows"_L1, rows()}};
    if (!ownerKey.isEmpty())
        out.insert("owner_key"_L1, QString::fromLatin1(ownerKey.toBase64()));
    if (epoch > 0)
        out.insert("epoch"_L1, epoch);
    if (withVisible)
        out.insert("visible"_L1, visible);
    return out;
}

// Only a non-empty id and a text key are required; every other field falls back to a default when
// missing or of the wrong type.
std::optional<TeamCalendar> TeamCalendar::fromJson(const QJsonObject& object)
{
    const QJsonValue idValue = object.value("id"_L1);
    const QJsonValue keyValue = object.value("key"_L1);
    if (!idValue.isString() || idValue.toString().isEmpty() || !keyValue.isString())
        return std::nullopt;
    const QJsonValue nameValue = object.value("name"_L1);
    const QJsonValue colorValue = object.value("color"_L1);
    const QJsonValue ownerValue = object.value("owner"_L1);
    const QJsonValue visibleValue = object.value("visible"_L1);
    // Limits the colour to 0 to 5: 9 becomes 5, -1 becomes 0, and so does a value that is not a
    // number.
    const int color_ = colorValue.isDouble() ? std::clamp(colorValue.toInt(), 0, 5) : 0;
    TeamCalendar team(color_, idValue.toString(), keyValue.toString(),
                      nameValue.isString() ? nameValue.toString() : tr(u"팀 달력"_s),
                      ownerValue.isString() ? ownerValue.toString() : QString(),
                      visibleValue.isBool() ? visibleValue.toBool() : true);
    const auto ownerKey_ = bytesField(object, "owner_key"_L1);
    // A key of another length is dropped and ownerKey stays empty, so adminKey() and memberKey()
    // then give the owner a key only through a role record.
    if (ownerKey_ && ownerKey_->size() == 32)
        team.ownerKey = *ownerKey_;
    const QJsonValue epochValue = object.value("epoch"_L1);
    if (epochValue.isDouble() && epochValue.toInt() > 0)
        team.epoch = epochValue.toInt();
    // toJson() writes "rows"; "entries" is accepted as well and read first. A row that apply()
    // refuses is skipped without failing the load, and if an id occurs twice the later time wins.
    for (const auto key_ : {"entries"_L1, "rows"_L1})
        for (const QJsonValue row : object.value(key_).toArray())
            if (row.isObject())
                (void)team.apply(row.toObject());
    return team;
}

} // namespace tivomer

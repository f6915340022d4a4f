// LanTeams: roles and members, the signed role rows and the team keys handed on after a removal.

#include "app/i18n/tr.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/lan_teams_parts.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace lan_parts;

// ---- Roles and members

TeamRole LanTeams::roleOf(const TeamCalendar& t, const QString& pc) const
{
    // A role row decides before ownership does, so a creator with a row of its own can be demoted
    // or removed like any other PC.
    if (const RoleRecord* r = t.roles.find(pc))
        return r->role;
    // Without a row the owner is admin and any other id may write, even one that is no member. The
    // check for an empty owner keeps an empty pc from passing as admin in a team without one.
    return !t.owner.isEmpty() && pc == t.owner ? TeamRole::admin : TeamRole::write;
}

bool LanTeams::canWrite(const TeamCalendar& t) const
{
    return roleCanWrite(roleOf(t, _me));
}

bool LanTeams::isAdmin(const TeamCalendar& t) const
{
    return roleOf(t, _me) == TeamRole::admin;
}

std::optional<QString> LanTeams::setRole(TeamCalendar& t, const QString& pc, TeamRole role)
{
    // The text returned is the reason for a refusal; nullopt means the role is now as asked,
    // whether or not a row was written.
    if (!isAdmin(t))
        return tivomer::tr(u"관리자만 바꿀 수 있어요."_s);
    const TeamRole present = roleOf(t, pc);
    if (present == role)
        return std::nullopt;
    if (present == TeamRole::admin && role != TeamRole::admin) {
        // membersOf leaves out removed PCs and adds an owner without a member row, so such an
        // owner counts here. With two admins one may step down; the count is then 1 and the other
        // is refused.
        const QList<TeamMember> members = membersOf(t);
        const auto admins = std::count_if(members.begin(), members.end(), [&](const TeamMember& m) {
            return roleOf(t, m.pc) == TeamRole::admin;
        });
        if (admins <= 1)
            return tivomer::tr(
                u"관리자가 적어도 한 명은 있어야 해요. 다른 사람을 먼저 관리자로 정해 주세요."_s);
    }
    // The new row takes over the key bound to the PC. Once a row exists, _serveSync checks the
    // sender against the row's key alone, so losing it here would lock the member out.
    const RoleRecord* stored = t.roles.find(pc);
    const QByteArray pub = stored ? stored->pub : pc == t.owner ? t.ownerKey : QByteArray();
    // The row must be stored before _rotate runs, which picks from t.roles who receives the new
    // key; otherwise the removed PC would get it too.
    t.roles.insert(
        pc, _signed(t, {.pc = pc,
                        .role = role,
                        .by = _myName,
                        .modifiedAt = _after(stored ? std::optional(stored->modifiedAt) : std::nullopt),
                        .pub = pub}));
    // Removal must hold against the key the member still has.
    if (role == TeamRole::removed)
        _rotate(t);
    _changed(t, t.entryRowId(pc, u'r'));
    return std::nullopt;
}

RoleRecord LanTeams::_signed(const TeamCalendar& t, RoleRecord record) const
{
    record.signer = _me;
    record.sig = lan_crypto::sign(_signing.secretKey, t.signedText(record));
    return record;
}

void LanTeams::_enroll(TeamCalendar& t, const QString& pc, const QByteArray& pub)
{
    // A PC that joins again keeps its role, so a demoted one does not regain rights this way; a
    // removed one comes back with write.
    const RoleRecord* stored = t.roles.find(pc);
    const TeamRole role = stored && stored->role != TeamRole::removed ? stored->role : TeamRole::write;
    if (!isAdmin(t) || (stored && stored->pub == pub && stored->role == role))
        return;
    t.roles.insert(
        pc, _signed(t, {.pc = pc,
                        .role = role,
                        .by = _myName,
                        .modifiedAt = _after(stored ? std::optional(stored->modifiedAt) : std::nullopt),
                        .pub = pub}));
    _changed(t, t.entryRowId(pc, u'r'));
}

void LanTeams::_rotate(TeamCalendar& t)
{
    // Newest first, at most eight. _serveSync tries these keys so that a member who missed a
    // rotation can still fetch the new one; the ninth rotation drops the first key, and a request
    // under it gets 404.
    t.previousKeys.prepend(t.key);
    while (t.previousKeys.size() > 8)
        t.previousKeys.removeLast();
    t.key = _hex(16);
    ++t.epoch;
    // A grant is sealed to a PC's public key, so only members with a bound key of 32 bytes can get
    // one.
    QSet<QString> holders;
    for (const auto& [pc, r] : t.roles)
        if (r.role != TeamRole::removed && r.pub.size() == 32)
            holders.insert(pc);
    // An owner without a role row is missed by the loop above; its key is in ownerKey.
    if (!t.owner.isEmpty() && !t.roles.contains(t.owner) && t.ownerKey.size() == 32)
        holders.insert(t.owner);
    holders.remove(_me);
    for (const QString& pc : holders) {
        const KeyGrant* stored = t.grants.find(pc);
        KeyGrant g{.pc = pc,
                   .epoch = t.epoch,
                   .sealed = lan_crypto::sealTo(*t.memberKey(pc), t.key.toLatin1()),
                   .modifiedAt = _after(stored ? std::optional(stored->modifiedAt) : std::nullopt),
                   .signer = _me};
        g.sig = lan_crypto::sign(_signing.secretKey, t.signedText(g));
        t.grants.insert(pc, g);
        t.touch(t.entryRowId(pc, u'k'));
        pendingRows[t.id].insert(t.entryRowId(pc, u'k'));
    }
}

bool LanTeams::_takeGrant(TeamCalendar& t)
{
    const KeyGrant* g = t.grants.find(_me);
    // Only a later epoch counts: at epoch 3 a grant for 4 is taken, while one for 3 or 2 changes
    // nothing.
    if (!g || g->epoch <= t.epoch)
        return false;
    // Both checks come before the first change to t, so a grant that does not open or holds no
    // well-formed key leaves the current key in use.
    const auto plain = lan_crypto::openSealed(_signing, g->sealed);
    if (!plain || !isPlainHex32(QString::fromLatin1(*plain)))
        return false;
    t.previousKeys.prepend(t.key);
    while (t.previousKeys.size() > 8)
        t.previousKeys.removeLast();
    t.key = QString::fromLatin1(*plain);
    // The epoch is copied, not counted up, because a PC may have missed rotations and go from 2
    // straight to 5.
    t.epoch = g->epoch;
    return true;
}

QList<TeamMember> LanTeams::membersOf(const TeamCalendar& t) const
{
    QList<TeamMember> out;
    for (const auto& [pc, m] : t.members)
        if (roleOf(t, pc) != TeamRole::removed)
            out.append(m);
    // This entry stands in for an owner whose member row is absent; it exists in the returned list
    // only.
    if (!t.owner.isEmpty() && !t.members.contains(t.owner) && roleOf(t, t.owner) != TeamRole::removed)
        out.append({.pc = t.owner,
                    .name = tivomer::tr(u"(만든 사람)"_s),
                    .seen = kPlaceholderTime,
                    .modifiedAt = kPlaceholderTime});
    // Sorted by the numeric value of the role, then by name; equal entries keep the order of
    // t.members.
    std::stable_sort(out.begin(), out.end(), [&](const TeamMember& a, const TeamMember& b) {
        const int ra = int(roleOf(t, a.pc));
        const int rb = int(roleOf(t, b.pc));
        return ra != rb ? ra < rb : a.name < b.name;
    });
    return out;
}

QList<TeamMember> LanTeams::removedOf(const TeamCalendar& t) const
{
    QList<TeamMember> out;
    for (const auto& [pc, m] : t.members)
        if (roleOf(t, pc) == TeamRole::removed)
            out.append(m);
    return out;
}

bool LanTeams::isOnline(const TeamCalendar& t, const QString& pc) const
{
    if (pc == _me)
        return true;
    // A peer counts only if its list of teams has this one; otherwise the member row's last
    // sighting decides, and one exactly onlineSeconds old is already offline.
    if (const auto it = _peers.constFind(pc); it != _peers.cend() && it->teams.contains(t.id))
        return true;
    const TeamMember* m = t.members.find(pc);
    return m && m->seen > _clock().addSecs(-onlineSeconds);
}

} // namespace tivomer

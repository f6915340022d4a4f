/*
 * Maps each team role to the name that rows hold and back, and to a translated label. The four
 * names survive the round trip, while the labels are display text that nothing here reads back.
 */
#include "app/sync/lan/team_role.h"

#include "app/i18n/tr.h"

using namespace Qt::StringLiterals;

namespace tivomer {

TeamRole teamRoleFromName(QStringView name)
{
    if (name == u"admin")
        return TeamRole::admin;
    if (name == u"read")
        return TeamRole::read;
    if (name == u"removed")
        return TeamRole::removed;
    // Matching is exact, so "Admin" also ends here, and roleCanWrite then answers yes.
    return TeamRole::write;
}

QString teamRoleName(TeamRole role)
{
    switch (role) {
    case TeamRole::admin:
        return u"admin"_s;
    case TeamRole::write:
        return u"write"_s;
    case TeamRole::read:
        return u"read"_s;
    case TeamRole::removed:
        return u"removed"_s;
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return u"write"_s;
}

QString teamRoleLabel(TeamRole role)
{
    switch (role) {
    case TeamRole::admin:
        return tr(u"관리자"_s);
    case TeamRole::write:
        return tr(u"읽기·쓰기"_s);
    case TeamRole::read:
        return tr(u"읽기만"_s);
    case TeamRole::removed:
        return tr(u"내보냄"_s);
    }
    return {};
}

} // namespace tivomer

#pragma once

#include <QString>
#include <QStringView>

namespace tivomer {

// In rank order; written in rows by name.
enum class TeamRole
{
    admin,
    write,
    read,
    removed
};

// The role of that name; any other text (or none) is write.
TeamRole teamRoleFromName(QStringView name);
QString teamRoleName(TeamRole role);
// The display text in the interface language.
QString teamRoleLabel(TeamRole role);
inline bool roleCanWrite(TeamRole role)
{
    return role == TeamRole::admin || role == TeamRole::write;
}

} // namespace tivomer

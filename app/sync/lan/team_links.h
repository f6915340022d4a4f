#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace tivomer {

class LanTeams;

// A mirovat://team/join link with a non-empty code.
bool isTeamInviteLink(const QString& text);

// Makes this user's system open mirovat:// links with the program. Linux: a .desktop handler in
// $XDG_DATA_HOME/applications and the default for x-scheme-handler/mirovat in
// $XDG_CONFIG_HOME/mimeapps.list. Windows: the classes key of the scheme under HKCU. Nothing is
// written when the stored command already names the program. False when a write failed.
[[nodiscard]] bool registerMirovatScheme(const QString& program);

// mimeapps.list's text with the default handler of the scheme set to desktopFile, the other lines
// kept as they were.
QByteArray withSchemeDefault(const QByteArray& existing, const QByteArray& scheme,
                             const QByteArray& desktopFile);

// The handler's Exec value for the program: the path quoted as desktop entries quote arguments.
QString desktopExecLine(const QString& program);

// Opens an invitation: looks it up, asks through confirm (with the team's name) and joins when the
// answer is yes; show gets the message for a snack bar. Any other link is ignored silently.
void openTeamInviteLink(LanTeams& teams, const QString& link,
                        std::function<void(const QString& name, std::function<void(bool)> answer)> confirm,
                        std::function<void(const QString& message)> show);

} // namespace tivomer

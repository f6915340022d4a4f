/*
 * Makes the desktop open mirovat links with this program and carries an opened invite link through
 * to joining the team. On Windows registration is handed to the win32 helper; elsewhere it writes
 * a desktop entry and makes it the scheme's default in mimeapps.list. Opening a link is a chain of
 * callbacks: the link is checked, the team is looked up, the user is asked, and only a yes joins.
 */
#include "app/sync/lan/team_links.h"

#include "app/i18n/tr.h"
#include "app/sync/lan/lan_teams.h"
#include "common/atomic_file.h"

#ifdef Q_OS_WIN
#include "app/sync/lan/win32/lan_win32.h"
#endif

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace tivomer {


namespace {

// Serves both as the file name under applications and as the value in mimeapps.list; the two must
// match for the default to find its entry.
constexpr auto kDesktopFile = "tivomer-mirovat.desktop";

// An XDG variable that is unset or empty falls back to the folder under the home directory;
// configHome() does the same.
QString dataHome()
{
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    return env.isEmpty() ? QDir::home().filePath(u".local/share"_s) : env;
}

QString configHome()
{
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    return env.isEmpty() ? QDir::home().filePath(u".config"_s) : env;
}

} // namespace

// Returns the text with the scheme's default set and other lines kept. Empty input gives the
// section heading followed by the new line. Text that already has this default and ends in a
// newline comes back byte for byte, which registerMirovatScheme() relies on to see that nothing
// needs writing.
QByteArray withSchemeDefault(const QByteArray& existing, const QByteArray& scheme,
                             const QByteArray& desktopFile)
{
    const QByteArray key = "x-scheme-handler/" + scheme + '=';
    const QByteArray line = key + desktopFile;
    QList<QByteArray> lines = existing.split('\n');
    // A final newline leaves an empty last piece after the split; without removing it, each pass
    // would add a blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == "[Default Applications]")
            section = i;
        else if (section >= 0 && lines[i].startsWith('['))
            break;
        else if (section >= 0 && lines[i].startsWith(key)) {
            lines[i] = line;
            return lines.join('\n') + '\n';
        }
    }
    if (section < 0) {
        lines.append("[Default Applications]");
        section = lines.size() - 1;
    }
    // Placed directly under the heading so that it stays inside this section, whatever sections
    // follow.
    lines.insert(section + 1, line);
    return lines.join('\n') + '\n';
}

// Checks only the shape: scheme, host, path and a code that is not empty. Whether the code can be
// read is left to LanTeams::linkToken().
bool isTeamInviteLink(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"mirovat" || url.host() != u"team" || url.path() != u"/join")
        return false;
    return !QUrlQuery(url).queryItemValue(u"code"_s).isEmpty();
}

QString desktopExecLine(const QString& program)
{
    // Inside double quotes ", `, $ and \ take a backslash; the file format then doubles every
    // backslash, and a literal % is written %%.
    QString quoted;
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Must follow the loop, so the backslashes added there are doubled too: a$b becomes a\$b and
    // then a\\$b, and a backslash in the path ends up as four.
    quoted.replace(u'\\', u"\\\\"_s);
    quoted.replace(u'%', u"%%"_s);
    return u"\""_s + quoted + u"\" %u"_s;
}

bool registerMirovatScheme(const QString& program)
{
#ifdef Q_OS_WIN
    return win32::registerMirovatScheme(QDir::toNativeSeparators(program).toStdWString());
#else
    // Control characters would end the Exec line and start another key.
    for (QChar c : program)
        if (c.unicode() < 0x20)
            return false;
    const QString applications = QDir(dataHome()).filePath(u"applications"_s);
    const QString desktopPath = QDir(applications).filePath(QString::fromLatin1(kDesktopFile));
    const QByteArray desktop = "[Desktop Entry]\nType=Application\nName=Tivomer\nNoDisplay=true\nExec=" +
                               desktopExecLine(program).toUtf8() +
                               "\nMimeType=x-scheme-handler/mirovat;\nTerminal=false\n";
    QFile present(desktopPath);
    // Compares the whole content, so a program that has moved gets a new Exec line.
    const bool same = present.open(QIODevice::ReadOnly) && present.readAll() == desktop;
    present.close();
    const QString mimePath = QDir(configHome()).filePath(u"mimeapps.list"_s);
    QFile mime(mimePath);
    const QByteArray mimeText = mime.open(QIODevice::ReadOnly) ? mime.readAll() : QByteArray();
    mime.close();
    const QByteArray nextMime = withSchemeDefault(mimeText, "mirovat", kDesktopFile);
    // Registering again with the same path ends here without writing to disk.
    if (same && nextMime == mimeText)
        return true;
    if (!QDir().mkpath(applications) || !QDir().mkpath(configHome()))
        return false;
    // The desktop entry is written first, so that a failure here leaves mimeapps.list without a
    // default naming a missing file.
    if (!same && !writeFileAtomically(desktopPath, desktop))
        return false;
    return nextMime == mimeText || writeFileAtomically(mimePath, nextMime).ok();
#endif
}

// Text that is not an invite link is ignored without a message; an invite link whose code cannot
// be read gets one.
void openTeamInviteLink(LanTeams& teams, const QString& link,
                        std::function<void(const QString& name, std::function<void(bool)> answer)> confirm,
                        std::function<void(const QString& message)> show)
{
    if (!isTeamInviteLink(link))
        return;
    const auto token = LanTeams::linkToken(link);
    if (!token) {
        show(tr(u"초대 링크가 올바르지 않아요."_s));
        return;
    }
    // The lookup and the user's answer may both come after teams is gone, so each callback tests
    // the guard before going on. The functions and the found team are captured by copy because
    // this call has returned by then.
    QPointer<LanTeams> guard(&teams);
    teams.peekLink(*token, [guard, confirm, show](std::optional<QString> error, std::optional<QJsonObject> team) {
        if (!guard)
            return;
        if (!team) {
            show(error ? *error : tr(u"초대 링크로 들어가지 못했어요."_s));
            return;
        }
        const QString name = team->value("name"_L1).toString();
        confirm(name, [guard, show, name, team](bool yes) {
            if (!yes || !guard)
                return;
            // joinFound() gives an error text on failure and none on success. A no from the user
            // ends above without a message.
            const auto failed = guard->joinFound(*team);
            show(failed ? *failed : tr(u"\"{name}\" 팀 달력에 들어왔어요."_s, {{u"name"_s, name}}));
        });
    });
}

} // namespace tivomer

/*
 * Makes this program the user's handler for brimlote: links. It first writes a desktop entry whose
 * Exec line passes the link after --url, then names that entry as the default in mimeapps.list, so
 * the default does not point to an entry that failed to be written.
 */
#include "memo/url_scheme.h"

#include "app/sync/lan/team_links.h"
#include "common/atomic_file.h"

#include <QDir>
#include <QFile>

namespace brimlote {

namespace {

constexpr auto kDesktopFile = "brimlote.desktop";

// A relative path in the variable counts as unset, and the fallback under the home folder is used.
QString xdgHome(const char* variable, const char* fallback)
{
    const QString env = qEnvironmentVariable(variable);
    return env.isEmpty() || !QDir::isAbsolutePath(env) ? QDir::home().filePath(QString::fromLatin1(fallback)) : env;
}

} // namespace

bool registerScheme(const QString& exe)
{
    // Control characters would end the Exec line and start another key.
    for (QChar c : exe)
        if (c.unicode() < 0x20)
            return false;
    QString exec = tivomer::desktopExecLine(exe); // "<quoted program>" %u
    // The line ends in the two characters %u, so "/opt/b" %u becomes "/opt/b" --url %u.
    exec.insert(exec.size() - 2, QStringLiteral("--url "));
    const QString applications = QDir(xdgHome("XDG_DATA_HOME", ".local/share")).filePath(QStringLiteral("applications"));
    const QString config = xdgHome("XDG_CONFIG_HOME", ".config");
    const QByteArray desktop = "[Desktop Entry]\nType=Application\nName=Brimlote\nNoDisplay=true\nExec=" +
                               exec.toUtf8() + "\nMimeType=x-scheme-handler/brimlote;\nTerminal=false\n";
    if (!QDir().mkpath(applications) || !QDir().mkpath(config))
        return false;
    if (!tivomer::writeFileAtomically(QDir(applications).filePath(QString::fromLatin1(kDesktopFile)), desktop))
        return false;
    const QString mimePath = QDir(config).filePath(QStringLiteral("mimeapps.list"));
    QFile mime(mimePath);
    const QByteArray mimeText = mime.open(QIODevice::ReadOnly) ? mime.readAll() : QByteArray();
    mime.close();
    const QByteArray next = tivomer::withSchemeDefault(mimeText, "brimlote", kDesktopFile);
    // An unchanged list is not written again and counts as success.
    return next == mimeText || tivomer::writeFileAtomically(mimePath, next).ok();
}

} // namespace brimlote

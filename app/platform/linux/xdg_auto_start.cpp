/*
 * Turns starting at login on or off by writing or removing one desktop entry. To turn it on,
 * apply() first builds the content from the program path, then makes the folder, then replaces the
 * file atomically. The file is the only record of the setting; no copy is kept in memory.
 */
#include "app/platform/linux/xdg_auto_start.h"

#include "common/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <optional>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(lcAutoStart, "tivomer.autostart")

QString defaultAutostartFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path would depend on the working directory, so it is passed over like an empty
    // one in favour of .config in the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("autostart"));
}

} // namespace

std::unique_ptr<AutoStart> makeAutoStart(const QString& programPath)
{
    return std::make_unique<XdgAutoStart>(programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath);
}

XdgAutoStart::XdgAutoStart(QString programPath, QString autostartFolder)
    : _program(std::move(programPath)), _folder(autostartFolder.isEmpty() ? defaultAutostartFolder() : std::move(autostartFolder))
{
}

QString XdgAutoStart::filePath() const
{
    return QDir(_folder).filePath(QString::fromLatin1(fileName));
}

QString XdgAutoStart::quotedExec(const QString& programPath)
{
    // Inside the quotes of an Exec argument ", `, $ and \ take a backslash; then the value's own
    // escaping doubles every backslash, and a field code's % is written %%.
    QString quoted;
    for (const QChar c : programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // This must follow the loop, since the backslashes added there are doubled too: /opt/a$b
    // becomes /opt/a\$b above and /opt/a\\$b here, and a backslash in the path itself ends as
    // four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

std::optional<QByteArray> XdgAutoStart::desktopFile(const QString& programPath)
{
    if (programPath.isEmpty() || !QDir::isAbsolutePath(programPath))
        return std::nullopt;
    for (const QChar c : programPath) {
        // A line break in the path would end the Exec line, and the rest would be read as further
        // lines of the entry.
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=티보메르\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quotedExec(programPath));
    return text.toUtf8();
}

bool XdgAutoStart::apply(bool on)
{
    const QString path = filePath();
    // Turning off succeeds when there is no file, so it can be repeated.
    if (!on)
        return !QFile::exists(path) || QFile::remove(path);
    const std::optional<QByteArray> content = desktopFile(_program);
    if (!content) {
        qCWarning(lcAutoStart) << "no autostart entry can name the program" << _program;
        return false;
    }
    // Also true when the folder is already there; a new account may not have one yet.
    if (!QDir().mkpath(_folder))
        return false;
    if (const Result<void> written = writeFileAtomically(path, *content); !written) {
        qCWarning(lcAutoStart) << "the autostart entry was not written:" << written.error();
        return false;
    }
    return true;
}

} // namespace tivomer

/*
 * Builds the platform's command for starting the executable again and launches it detached, so
 * that it outlives this process.
 */
#include "app/ui/settings/language_restart.h"

#include <QCoreApplication>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace tivomer {

RestartCommand windowsRestartCommand(const QString& executable)
{
    QString quoted = executable;
    // The path C:\it's\a.exe becomes C:\it''s\a.exe, which PowerShell reads inside single quotes
    // as the original path.
    quoted.replace(u"'"_s, u"''"_s);
    return {u"powershell.exe"_s,
            {u"-NoProfile"_s, u"-WindowStyle"_s, u"Hidden"_s, u"-Command"_s,
             u"Start-Sleep -Seconds 2; Start-Process -FilePath '"_s + quoted + u"'"_s}};
}

RestartCommand posixRestartCommand(const QString& executable)
{
    // With -c, the argument after the script becomes $0, and exec lets the program take the
    // shell's place.
    return {u"/bin/sh"_s, {u"-c"_s, u"sleep 2; exec \"$0\""_s, executable}};
}

RestartCommand restartCommandFor(const QString& executable)
{
#ifdef Q_OS_WIN
    return windowsRestartCommand(executable);
#else
    return posixRestartCommand(executable);
#endif
}

bool startRestart()
{
    const RestartCommand command = restartCommandFor(QCoreApplication::applicationFilePath());
    return QProcess::startDetached(command.program, command.arguments);
}

} // namespace tivomer

#pragma once

#include <QString>
#include <QStringList>

namespace tivomer {

// A program and its arguments, started without a shell of ours.
struct RestartCommand
{
    QString program;
    QStringList arguments;
};

// The command that waits two seconds, for this process to be gone, then starts the executable
// again. On Windows a hidden PowerShell whose one literal is the path with its single quotes
// doubled; elsewhere /bin/sh, handed the path as its own argument so no character of it is read
// as shell syntax.
RestartCommand windowsRestartCommand(const QString& executable);
RestartCommand posixRestartCommand(const QString& executable);
RestartCommand restartCommandFor(const QString& executable);

// Starts the command for the running executable, detached; true when it started. The caller
// ends the process after a true answer; after a false one it keeps running as it is.
bool startRestart();

} // namespace tivomer

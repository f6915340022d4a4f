#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <thread>

namespace tivomer {

// Where libdbus looks for the session bus, in its order: the address in the environment, the
// user's bus socket in the runtime folder, and last the launcher that autolaunches a bus on the
// display. False when none of them is there: asking libdbus then forks a child to run a launcher
// that does not exist, and the fork makes every page the process writes afterwards fault again.
bool sessionBusMayBeHad(const QByteArray& address, const QString& runtimeFolder,
                        const QStringList& launcherFolders);

// The same for this process: its environment, and the launcher's folders (libdbus's own and PATH).
bool sessionBusMayBeHad();

// Asks the toolkit for the session bus as early as the start can: on a thread when there may be
// one, so that the first show() finds the connection made. When there cannot be one, it is asked
// here, with an address of a transport libdbus does not know, which fails at once instead of forking
// (libdbus takes an empty one for none and autolaunches); the toolkit keeps that failed
// connection for the whole run, so no later caller forks either. Call before any other thread runs:
// the environment is put back as it was, for the programs the calendar starts. The thread, if one
// was needed, is joined when the result goes.
std::jthread askForSessionBusEarly();

} // namespace tivomer

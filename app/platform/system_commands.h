#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tivomer {

// What a system command answered: its exit code and standard output; -1 and no output when it
// could not start, crashed or ran past its deadline.
struct CommandResult
{
    int exitCode = -1;
    QString output;
};

// Runs program by its argument list, never through a shell, and returns at once: done hears the
// result on the event loop once the command has ended. One past the deadline is killed.
void runCommandLater(const QString& program, const QStringList& arguments,
                     std::function<void(const CommandResult&)> done, int deadlineMs = 10'000);

// The Windows system's programs the calendar asks; tests name stand-ins.
struct WindowsCommands
{
    QString reg = QStringLiteral("reg");
    QString tasklist = QStringLiteral("tasklist");
};

// The memo program's path in the answer of `reg query` on its URL scheme's open command: the
// first quoted path that ends in .exe and is a file.
std::optional<QString> memoExeFromRegistry(const CommandResult& answer);
// Whether the answer of `tasklist` filtered on the memo program's image lists it.
bool tasklistShowsMemo(const CommandResult& answer);

// The memo program's start on Windows without waiting: the registry's path for it (else the one
// beside the calendar, in programFolder), then tasklist, then start(exe) unless it runs already,
// each step once the last one has answered. finished (when given) hears the path started, or
// none, at the end. Errors are ignored.
void startMemoByCommands(const WindowsCommands& commands, const QString& programFolder,
                         std::function<bool(const QString& exe)> start,
                         std::function<void(std::optional<QString> started)> finished = {});

// Registers program at the user's Run key (on) or removes it (off) with `reg`, without waiting;
// done (when given) hears whether reg succeeded.
void applyAutoStartByCommand(const WindowsCommands& commands, bool on, const QString& program,
                             std::function<void(bool ok)> done = {});

} // namespace tivomer

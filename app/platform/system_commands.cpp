/*
 * Runs system commands without blocking and acts on their answers: it finds and starts the memo
 * program, and adds or removes the entry that starts a program at login. Each command goes through
 * runCommandLater, which reports through a callback and so needs a running event loop. Steps that
 * depend on each other are chained by starting the next command inside the callback of the one
 * before.
 */
#include "app/platform/system_commands.h"

#include "app/platform/error_boundary.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(lcCommands, "tivomer.platform.commands", QtInfoMsg)

constexpr auto kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr auto kMemoCommandKey = "HKCU\\Software\\Classes\\brimlote\\shell\\open\\command";

} // namespace

void runCommandLater(const QString& program, const QStringList& arguments,
                     std::function<void(const CommandResult&)> done, int deadlineMs)
{
    // Goes once the command has ended (or could not start), whenever its answer was given.
    auto* process = new QProcess;
    // The callback is copied into three handlers, so the flag is shared between the copies;
    // whichever of end, failed start or deadline comes first gives the answer, and later ones are
    // dropped.
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done = std::move(done)](const CommandResult& result) {
        if (*answered)
            return;
        *answered = true;
        if (done)
            (void)guarded({}, QStringLiteral("a system command's answer"), [&] { done(result); });
    };
    QObject::connect(
        process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus status) {
            // A crashed or killed command yields a default result, whatever it had printed.
            answer(status == QProcess::NormalExit
                       ? CommandResult{code, QString::fromLocal8Bit(process->readAllStandardOutput())}
                       : CommandResult{});
            process->deleteLater();
        });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) {
                         // A process that fails to start emits no finished signal, so this handler
                         // must answer and delete it. Other errors are left to the finished
                         // handler or the deadline.
                         if (error != QProcess::FailedToStart)
                             return;
                         answer({});
                         process->deleteLater();
                     });
    // The answer goes out before the kill. The kill then leads to finished, which finds the answer
    // given and only deletes the process. With the process as context, the timer does nothing once
    // a quick command's process is gone.
    QTimer::singleShot(deadlineMs, process, [process, answer] {
        qCInfo(lcCommands) << "a system command ran past its deadline:" << process->program();
        answer({});
        process->kill();
    });
    // Started last, because a failed start may be reported from within this call and the handlers
    // must already be connected.
    process->start(program, arguments);
}

std::optional<QString> memoExeFromRegistry(const CommandResult& answer)
{
    if (answer.exitCode != 0)
        return std::nullopt;
    // Takes the first quoted text that ends in .exe: from "C:\Apps\brimlote.exe" "%1" it captures
    // C:\Apps\brimlote.exe. The file check below rejects a registration whose program has been
    // deleted.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*\\.exe)\""),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = quoted.match(answer.output);
    if (m.hasMatch() && QFileInfo(m.captured(1)).isFile())
        return m.captured(1);
    return std::nullopt;
}

// Lower-casing makes the match independent of how the image name is written. Output without the
// name, empty output included, counts as not running.
bool tasklistShowsMemo(const CommandResult& answer)
{
    return answer.output.toLower().contains(QStringLiteral("brimlote.exe"));
}

void startMemoByCommands(const WindowsCommands& commands, const QString& programFolder,
                         std::function<bool(const QString& exe)> start,
                         std::function<void(std::optional<QString> started)> finished)
{
    // The callbacks run after this function has returned, so they hold copies of what they need,
    // not references to the parameters.
    const QString tasklist = commands.tasklist;
    const QString beside = QDir(programFolder).filePath(QStringLiteral("memo/brimlote.exe"));
    runCommandLater(
        commands.reg, {QStringLiteral("query"), QString::fromLatin1(kMemoCommandKey), QStringLiteral("/ve")},
        [tasklist, beside, start = std::move(start),
         finished = std::move(finished)](const CommandResult& reg) {
            // The registered program wins; the copy in the memo folder under programFolder is
            // tried only when the registry gives no existing file.
            std::optional<QString> exe = memoExeFromRegistry(reg);
            if (!exe && QFileInfo(beside).isFile())
                exe = QDir::toNativeSeparators(beside);
            if (!exe) {
                if (finished)
                    finished(std::nullopt);
                return;
            }
            runCommandLater(
                tasklist,
                {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq brimlote.exe"), QStringLiteral("/NH")},
                [exe = *exe, start, finished](const CommandResult& list) {
                    // Stays empty both when the memo program already runs and when it could not be
                    // started; only the second case is logged.
                    std::optional<QString> started;
                    if (!tasklistShowsMemo(list)) {
                        if (start && start(exe))
                            started = exe;
                        else
                            qCInfo(lcCommands) << "the memo program did not start:" << exe;
                    }
                    if (finished)
                        finished(started);
                });
        });
}

void applyAutoStartByCommand(const WindowsCommands& commands, bool on, const QString& program,
                             std::function<void(bool ok)> done)
{
    QStringList args;
    // The path is quoted because it may hold spaces: C:/Program Files/a.exe is stored as
    // "C:\Program Files\a.exe". /f keeps reg from asking for confirmation, which nobody could
    // answer here. Both branches must use the same value name, or switching off would miss the
    // entry that switching on made.
    if (on)
        args << QStringLiteral("add") << QString::fromLatin1(kRunKey) << QStringLiteral("/v")
             << QStringLiteral("Mirovat") << QStringLiteral("/t") << QStringLiteral("REG_SZ")
             << QStringLiteral("/d") << (u'"' + QDir::toNativeSeparators(program) + u'"')
             << QStringLiteral("/f");
    else
        args << QStringLiteral("delete") << QString::fromLatin1(kRunKey) << QStringLiteral("/v")
             << QStringLiteral("Mirovat") << QStringLiteral("/f");
    runCommandLater(commands.reg, args, [on, done = std::move(done)](const CommandResult& result) {
        const bool ok = result.exitCode == 0;
        if (!ok)
            qCWarning(lcCommands) << "auto start could not be" << (on ? "registered" : "removed");
        if (done)
            done(ok);
    });
}

} // namespace tivomer

// The memo program on Windows: its path from the command of its URL scheme, which it registers
// itself, else memo\brimlote.exe beside the calendar; running when tasklist lists brimlote.exe.
// The start-up asks reg and tasklist without waiting for them (startUnlessRunning).
#include "app/platform/memo_launcher.h"
#include "app/platform/system_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tivomer {

namespace {

// The blocking form, for callers that need the answer now: the same commands, awaited.
CommandResult runNow(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput())};
}

bool startDetached(const QString& exe)
{
    return QProcess::startDetached(exe, {}, QFileInfo(exe).absolutePath());
}

class WindowsMemoLauncher final : public MemoLauncher
{
public:
    explicit WindowsMemoLauncher(QString folder) : _folder(std::move(folder)) {}

    std::optional<QString> memoExe() const override
    {
        const CommandResult reg = runNow(
            QStringLiteral("reg"), {QStringLiteral("query"),
                                    QStringLiteral("HKCU\\Software\\Classes\\brimlote\\shell\\open\\command"),
                                    QStringLiteral("/ve")});
        if (std::optional<QString> exe = memoExeFromRegistry(reg))
            return exe;
        const QString beside = QDir(_folder).filePath(QStringLiteral("memo/brimlote.exe"));
        if (QFileInfo(beside).isFile())
            return QDir::toNativeSeparators(beside);
        return std::nullopt;
    }

    bool isRunning() const override
    {
        return tasklistShowsMemo(runNow(
            QStringLiteral("tasklist"),
            {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq brimlote.exe"), QStringLiteral("/NH")}));
    }

    bool start(const QString& exe) override { return startDetached(exe); }

    void startUnlessRunning() override { startMemoByCommands({}, _folder, startDetached); }

private:
    QString _folder;
};

} // namespace

std::unique_ptr<MemoLauncher> makeMemoLauncher(const QString& programFolder)
{
    return std::make_unique<WindowsMemoLauncher>(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                         : programFolder);
}

} // namespace tivomer

/*
 * Finds the memo program, tells whether it is running by walking /proc, and starts it detached
 * from this process. The factory takes an empty folder to mean the one this application runs from.
 * Nothing is cached, so each question looks at the file system again.
 */
#include "app/platform/linux/linux_memo_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace tivomer {

std::unique_ptr<MemoLauncher> makeMemoLauncher(const QString& programFolder)
{
    return std::make_unique<LinuxMemoLauncher>(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                       : programFolder);
}

LinuxMemoLauncher::LinuxMemoLauncher(QString programFolder) : _folder(std::move(programFolder)) {}

std::optional<QString> LinuxMemoLauncher::memoExe() const
{
    const QString name = QString::fromLatin1(exeName);
    const QDir folder(_folder);
    // The memo subfolder comes first, so its copy wins when both exist.
    for (const QString& candidate : {folder.filePath(QStringLiteral("memo/") + name), folder.filePath(name)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

bool LinuxMemoLauncher::isRunning() const
{
    // Only this user's processes show their executable; the others' links cannot be read.
    const QString self = QString::number(::getpid());
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries such as /proc/sys are not processes, and this process must not count as the memo
        // program.
        if (pid.isEmpty() || !pid.front().isDigit() || pid == self)
            continue;
        QString target = QFile::symLinkTarget(proc.filePath(pid + QStringLiteral("/exe")));
        if (target.isEmpty())
            continue;
        // Linux adds these 10 characters once the running file has been removed or replaced:
        // "/opt/brimlote (deleted)" is cut to "/opt/brimlote", so the program still counts after
        // an update.
        if (target.endsWith(QLatin1String(" (deleted)")))
            target.chop(10);
        if (QFileInfo(target).fileName() == QLatin1String(exeName))
            return true;
    }
    return false;
}

bool LinuxMemoLauncher::start(const QString& exe)
{
    return QProcess::startDetached(exe, {}, QFileInfo(exe).absolutePath());
}

} // namespace tivomer

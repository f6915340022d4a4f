/*
 * Appends time-stamped lines to one file, opening it anew for each line and holding one mutex
 * throughout, so threads do not mix their lines. Until a folder is set, messages are dropped.
 */
#include "memo/memo_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <mutex>

namespace brimlote {

namespace {

constexpr qint64 kMaxLogBytes = 204800;

// Built at first use, so the order in which static objects start does not matter.
std::mutex& logMutex()
{
    static std::mutex mu;
    return mu;
}

QString& logFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void setLogFolder(const QString& folder)
{
    std::lock_guard lock(logMutex());
    logFolder() = folder;
}

void logf(const QString& message)
{
    std::lock_guard lock(logMutex());
    if (logFolder().isEmpty())
        return;
    const QString path = QDir(logFolder()).filePath(QStringLiteral("log.txt"));
    // A missing file has size 0, so the first line removes nothing.
    if (QFileInfo(path).size() > kMaxLogBytes)
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
        return;
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + message).toUtf8() + '\n';
    if (file.write(line) == line.size())
        file.flush();
}

} // namespace brimlote

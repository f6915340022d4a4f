#include "common/atomic_file.h"

#include <QFile>
#include <QFileDevice>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace tivomer {

namespace {

// The temporary file's bytes on the disk before it takes the old file's place: a rename
// can reach the disk before the data it names.
Result<void> syncToDisk(QFileDevice& file)
{
    const int fd = file.handle();
#ifdef Q_OS_WIN
    const bool ok = fd >= 0 && _commit(fd) == 0;
    const QString why = QStringLiteral("the file could not be written to the disk");
#else
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const bool ok = fd >= 0 && rc == 0;
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
#endif
    if (!ok)
        return Failure{why};
    return {};
}

} // namespace

Result<void> writeFileAtomically(const QString& path, const QByteArray& data, FileAccess access)
{
    const auto fail = [](QSaveFile& file, const QString& why) -> Result<void> {
        file.cancelWriting();
        return Failure{why.isEmpty() ? QStringLiteral("the file could not be written") : why};
    };
    QSaveFile file(path);
    // Unbuffered, so every write reaches the file at once and a short one is seen here: QSaveFile
    // would otherwise commit after a failed flush of its buffer and rename a cut-off file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failure{file.errorString()};
    if (access == FileAccess::Private
        && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(file, file.errorString());
    for (qsizetype done = 0; done < data.size();) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return fail(file, file.errorString());
        done += qsizetype(n);
    }
    if (!file.flush())
        return fail(file, file.errorString());
    if (Result<void> synced = syncToDisk(file); !synced)
        return fail(file, synced.error());
    if (!file.commit())
        return Failure{file.errorString()};
    return {};
}

Result<void> appendFileDurably(const QString& path, const QByteArray& data, FileAccess access)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return Failure{file.errorString()};
    if (access == FileAccess::Private
        && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Failure{file.errorString()};
    for (qsizetype done = 0; done < data.size();) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return Failure{file.errorString()};
        done += qsizetype(n);
    }
    return syncToDisk(file);
}

} // namespace tivomer

#include "common/instance_lock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>

namespace tivomer {

namespace {

// A start locks its new file at once and names itself in it right after; a file that has named no
// one for this long has no start behind it.
constexpr qint64 kNamelessLockGraceMs = 5000;

} // namespace

bool lockHeldByAnotherInstance(QLockFile& lock)
{
    // Only a live holder counts, never the file's age: an instance runs for weeks.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return false;
    if (lock.error() != QLockFile::LockFailedError)
        return false;
    qint64 pid = 0;
    QString host, application;
    if (lock.getLockInfo(&pid, &host, &application))
        return true;
    const QDateTime modified = QFileInfo(lock.fileName()).lastModified();
    // Either way: a clock set back since must not keep a left-behind file young.
    const bool old = modified.isValid() && qAbs(modified.msecsTo(QDateTime::currentDateTime())) > kNamelessLockGraceMs;
    // The removal fails while a live holder keeps the file locked.
    if (old && lock.removeStaleLockFile() && lock.tryLock(0))
        return false;
    return lock.error() == QLockFile::LockFailedError;
}

} // namespace tivomer

#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace tivomer {

enum class FileAccess
{
    Default,
    Private
};

// Writes the whole file through a temporary file in the same folder and a rename, so a
// reader sees the old content or the new one, never a part. Every write, the flush and the sync
// to the disk are checked before the rename: a full disk is a failed write. Private files are
// readable by the owner only. On failure the old file is untouched and the error says why.
Result<void> writeFileAtomically(const QString& path, const QByteArray& data,
                                 FileAccess access = FileAccess::Default);

// Appends to the file (made when missing), synced to the disk before it returns. A crash during
// the call may leave the data cut short at the end of the file, never anything before it harmed.
Result<void> appendFileDurably(const QString& path, const QByteArray& data,
                               FileAccess access = FileAccess::Default);

} // namespace tivomer

/*
 * Checks that writing a file atomically either replaces the whole file or fails with a message and
 * leaves the old content alone. Each test works in its own temporary folder, writes a good file
 * first where old content matters, then provokes a failure by a size limit, an impossible path or
 * a read-only folder. Listing the folder afterwards shows whether temporary files remain.
 */
#include "common/atomic_file.h"
#include "tests/common/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporaries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "{\"a\":1}"));
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "{\"a\":2}"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{\"a\":2}");
    // Hidden files are listed too, so a leftover whose name starts with a dot would also fail the
    // test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.json"});
}

// The marker text keeps a missing or unreadable file distinct from an empty one in comparisons.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A full disk: the write is cut short, which reports failure, and the good file stays whole.
TEST(AtomicFile, FullDiskFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    // 3000 bytes stay under the 4096-byte limit used below, while even the smallest new size,
    // 8192, exceeds it.
    const QByteArray old(3000, 'o');
    ASSERT_TRUE(tivomer::writeFileAtomically(path, old));
    // Sizes below, at and past what a single write and Qt's buffer take.
    for (const qsizetype size : {8 * 1024, 12 * 1024, 20 * 1024, 200 * 1024}) {
        SCOPED_TRACE(size);
        tivomer::Result<void> written;
        {
            const tivomer::testing::FileSizeLimit disk(4096);
            ASSERT_TRUE(disk.active());
            written = tivomer::writeFileAtomically(path, QByteArray(size, 'n'));
        }
        EXPECT_FALSE(written.ok());
        EXPECT_FALSE(written.error().isEmpty());
        const QByteArray now = contentOf(path);
        // Compared as a plain truth value so that a failure prints a size and one character
        // instead of thousands of bytes.
        EXPECT_TRUE(now == old) << "the old file became " << now.size() << " bytes of '" << now.left(1).toStdString() << "'";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.json"})
            << "a temporary file was left behind";
    }
    // What fits is written.
    {
        // Exactly 4096 bytes under a limit of 4096 must succeed, which pins the boundary.
        const tivomer::testing::FileSizeLimit disk(4096);
        EXPECT_TRUE(tivomer::writeFileAtomically(path, QByteArray(4096, 'f')));
    }
    EXPECT_EQ(contentOf(path), QByteArray(4096, 'f'));
}

TEST(AtomicFile, UnwritableFoldersFailAndSayWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "old"));
    // Under a regular file nothing can be made, for root too.
    const tivomer::Result<void> underFile = tivomer::writeFileAtomically(path + "/inner.txt", "x");
    EXPECT_FALSE(underFile.ok());
    EXPECT_FALSE(underFile.error().isEmpty());
    EXPECT_EQ(contentOf(path), "old");
    const tivomer::Result<void> missing = tivomer::writeFileAtomically(dir.filePath("no/such/folder/x"), "x");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().isEmpty());
}

TEST(AtomicFile, ReadOnlyFolderFailsAndKeepsTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the full-disk and under-a-file cases cover failure";
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "old"));
    // Mode 0500 lets the owner list and enter the folder but create nothing in it.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    const tivomer::Result<void> written = tivomer::writeFileAtomically(path, "new");
    // Write permission comes back before the checks, so the temporary folder can be deleted
    // whatever they find.
    chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.error().isEmpty());
    EXPECT_EQ(contentOf(path), "old");
}

TEST(AtomicFile, PrivateFilesAreOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("secret");
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "x", tivomer::FileAccess::Private));
    struct stat st
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits, leaving 0600: read and write for the owner, nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

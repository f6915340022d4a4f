#include "common/atomic_file.h"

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
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.json"});
}

TEST(AtomicFile, FailureKeepsOldContentAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "old"));
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    QString error;
    const bool ok = tivomer::writeFileAtomically(path, "new", &error);
    chmod(QFile::encodeName(dir.path()).constData(), 0700);
    if (geteuid() != 0) { // root ignores folder permissions
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.isEmpty());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "old");
    }
    QString missing;
    EXPECT_FALSE(tivomer::writeFileAtomically(dir.filePath("no/such/folder/x"), "x", &missing));
    EXPECT_FALSE(missing.isEmpty());
}

TEST(AtomicFile, PrivateFilesAreOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("secret");
    ASSERT_TRUE(tivomer::writeFileAtomically(path, "x", nullptr, tivomer::FileAccess::Private));
    struct stat st
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

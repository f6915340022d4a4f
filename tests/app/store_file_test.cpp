// The store file and its log files are the user's alone, whatever the umask and whatever mode an
// older build left the files in.
#include "app/data/sqlite_local_store.h"
#include "common/sqlite_database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tivomer;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 0777;
}

class UmaskScope final
{
public:
    explicit UmaskScope(mode_t mask) : _old(::umask(mask)) {}
    ~UmaskScope() { ::umask(_old); }

private:
    mode_t _old;
};

} // namespace

TEST(StoreFile, IsOwnerOnlyWithItsLogFiles)
{
    const UmaskScope mask(022);
    struct Case
    {
        const char* name;
        bool existing; // a file an older build made readable by everyone
    };
    for (const Case c : {Case{"new file", false}, Case{"file left readable", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath("mirovat.db");
        if (c.existing) {
            SqliteDatabase::open(path)->exec("CREATE TABLE old (a)");
            ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                        QFile::ReadOther));
            ASSERT_EQ(modeOf(path), 0644u);
        }
        const std::unique_ptr<SqliteLocalStore> store = SqliteLocalStore::open(path);
        EXPECT_EQ(modeOf(path), 0600u);

        // The write-ahead log and its index hold rows too; they exist while the store is open.
        store->put(
            Entry({.id = "a", .day = QDate(2025, 1, 1), .title = "a", .modifiedAt = UtcInstant::now()}),
            true);
        for (const char* suffix : {"-wal", "-shm"}) {
            ASSERT_TRUE(QFile::exists(path + suffix)) << suffix;
            EXPECT_EQ(modeOf(path + suffix), 0600u) << suffix;
        }
    }
}

// Log files an older build or another program left readable are tightened when the store opens.
TEST(StoreFile, LeftoverLogFilesAreMadeOwnerOnly)
{
    const UmaskScope mask(022);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("mirovat.db");
    {
        const std::unique_ptr<SqliteDatabase> other = SqliteDatabase::open(path);
        other->exec("PRAGMA journal_mode = WAL; CREATE TABLE old (a); INSERT INTO old VALUES (1);");
        for (const char* suffix : {"", "-wal", "-shm"})
            ASSERT_TRUE(QFile::setPermissions(path + suffix, QFile::ReadOwner | QFile::WriteOwner |
                                                                 QFile::ReadGroup | QFile::ReadOther));
        // The other connection still holds the log, with the row in it.
        const std::unique_ptr<SqliteLocalStore> store = SqliteLocalStore::open(path);
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(path + suffix), 0600u) << suffix;
    }
}

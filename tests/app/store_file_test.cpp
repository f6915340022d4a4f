// The store file and its journal are the user's alone, whatever the umask and whatever mode an
// older build left the file in.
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

TEST(StoreFile, IsOwnerOnlyWithItsJournal)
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

        // The journal exists while a write is open.
        const std::unique_ptr<SqliteDatabase> writer = SqliteDatabase::open(path);
        writer->exec("BEGIN IMMEDIATE; CREATE TABLE journaled (a);");
        ASSERT_TRUE(QFile::exists(path + "-journal"));
        EXPECT_EQ(modeOf(path + "-journal"), 0600u);
        writer->exec("COMMIT");
    }
}

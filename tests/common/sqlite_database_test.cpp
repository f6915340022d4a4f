/*
 * Runs the SQLite wrapper against real files in temporary folders. The fixture gives each test a
 * new database with one table, and the tests reach it through statements from prepare, leased ones
 * from cached, or plain exec. Failures are expected as SqliteError, and work in a Transaction
 * lasts only if commit is called before the scope ends. The last test stands apart from the
 * fixture because it is about opening itself.
 */
#include "common/sqlite_database.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using tivomer::SqliteDatabase;
using tivomer::SqliteError;

namespace {

class SqliteDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = SqliteDatabase::open(dir.filePath("t.db"));
        // The UNIQUE name is what later tests violate to provoke an error; id may be left out of
        // an insert, since SQLite then assigns it.
        db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, score REAL, data BLOB)");
    }
    int count()
    {
        auto s = db->cached("SELECT COUNT(*) FROM t");
        EXPECT_TRUE(s->step());
        return int(s->int64(0));
    }

    // Declared before db so that it is destroyed after it: the database closes before its folder
    // is removed.
    QTemporaryDir dir;
    std::unique_ptr<SqliteDatabase> db;
};

TEST_F(SqliteDatabaseTest, BindsAndReadsEveryTypeAsStored)
{
    auto insert = db->prepare("INSERT INTO t (id, name, score, data) VALUES (?, ?, ?, ?)");
    // Parameters count from 1, result columns below from 0. 2^40 does not fit in 32 bits, so a
    // narrowing anywhere on the way would show.
    insert.bind(1, qint64(1) << 40).bind(2, QStringLiteral("일정 'x'; DROP TABLE t")).bind(3, 2.5);
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    insert.bind(4, QByteArray("\0\1\2", 3));
    insert.run();
    auto select = db->prepare("SELECT id, name, score, data, NULL FROM t");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.int64(0), qint64(1) << 40);
    EXPECT_EQ(select.text(1), QStringLiteral("일정 'x'; DROP TABLE t"));
    EXPECT_EQ(select.value(2).toDouble(), 2.5);
    EXPECT_EQ(select.blob(3), QByteArray("\0\1\2", 3));
    EXPECT_TRUE(select.isNull(4));
    EXPECT_FALSE(select.value(4).isValid());
    EXPECT_EQ(select.columnName(1), "name");
    EXPECT_FALSE(select.step());
}

TEST_F(SqliteDatabaseTest, ErrorsCarryExtendedCodeAndLeaveStatementReusable)
{
    db->cached("INSERT INTO t (name) VALUES (?)")->bind(1, QStringLiteral("a")).run();
    auto again = db->cached("INSERT INTO t (name) VALUES (?)");
    again->bind(1, QStringLiteral("a"));
    try {
        again->run();
        FAIL() << "duplicate accepted";
    } catch (const SqliteError& e) {
        // The extended code keeps the primary one in its low byte: 2067 & 0xff is 19,
        // SQLITE_CONSTRAINT.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
        EXPECT_NE(e.message().indexOf("UNIQUE"), -1);
    }
    db->cached("INSERT INTO t (name) VALUES (?)")->bind(1, QStringLiteral("b")).run();
    EXPECT_EQ(count(), 2);
    // Compiling the SQL already fails on the unknown column, so prepare throws without any step.
    EXPECT_THROW(db->prepare("SELECT nope FROM t"), SqliteError);
}

// A cached statement left between rows (a throw, an early return) holds no lock once its lease
// ends, and a nested use of the same text gets a statement of its own.
TEST_F(SqliteDatabaseTest, CachedStatementsAreResetWhenTheirLeaseEnds)
{
    db->exec("INSERT INTO t (name) VALUES ('a'), ('b'), ('c')");
    const QString select = QStringLiteral("SELECT name FROM t ORDER BY name");
    auto other = SqliteDatabase::open(dir.filePath("t.db")); // fails at once on a held lock
    // Unwinding destroys s before the handler is entered, so its lease has ended by the time the
    // other connection writes.
    try {
        auto s = db->cached(select);
        ASSERT_TRUE(s->step());
        throw std::runtime_error("a row that cannot be read");
    } catch (const std::runtime_error&) {
    }
    EXPECT_NO_THROW(other->exec("INSERT INTO t (name) VALUES ('from the other')"));

    auto outer = db->cached(select);
    ASSERT_TRUE(outer->step());
    EXPECT_EQ(outer->text(0), "a");
    {
        // Were the statement shared, this step would move or rewind the outer cursor, and the
        // outer one could not go on from 'a' to 'b' below.
        auto inner = db->cached(select);
        ASSERT_TRUE(inner->step());
        EXPECT_EQ(inner->text(0), "a");
    }
    ASSERT_TRUE(outer->step());
    EXPECT_EQ(outer->text(0), "b") << "the nested use rewound the outer one";
}

TEST_F(SqliteDatabaseTest, NestedTransactionsRollBackTheirOwnPart)
{
    {
        SqliteDatabase::Transaction outer(*db);
        db->exec("INSERT INTO t (name) VALUES ('kept')");
        {
            SqliteDatabase::Transaction inner(*db);
            db->exec("INSERT INTO t (name) VALUES ('dropped')");
        } // no commit: only the inner part goes
        {
            SqliteDatabase::Transaction inner(*db);
            db->exec("INSERT INTO t (name) VALUES ('also kept')");
            inner.commit();
        }
        outer.commit();
    }
    EXPECT_EQ(count(), 2);
    {
        // 'kept' is already stored, so the second insert fails. SQLite undoes only that statement
        // by default; 'gone' disappears because outer ends without a commit, leaving the count at
        // 2.
        SqliteDatabase::Transaction outer(*db);
        db->exec("INSERT INTO t (name) VALUES ('gone')");
        EXPECT_THROW(db->exec("INSERT INTO t (name) VALUES ('kept')"), SqliteError);
    }
    EXPECT_EQ(count(), 2);
}

TEST(SqliteDatabaseOpen, RefusesWhatIsNotADatabaseAndKeepsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    // SQLite may not read the header until the first query, so the try covers both the open and a
    // statement that needs the schema.
    try {
        auto db = SqliteDatabase::open(path);
        db->exec("SELECT * FROM sqlite_master");
        FAIL() << "a text file was read as a database";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(4096, 'x'));
    // SQLite creates a missing file but not a missing folder; in ReadWrite mode the file itself
    // must exist too.
    EXPECT_THROW(SqliteDatabase::open(dir.filePath("missing/x.db")), SqliteError);
    EXPECT_THROW(SqliteDatabase::open(dir.filePath("absent.db"), SqliteDatabase::Mode::ReadWrite),
                 SqliteError);
}

} // namespace

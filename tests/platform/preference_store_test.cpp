#include "app/platform/preference_store.h"
#include "tests/common/file_size_limit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(QStringLiteral(", ")).toStdString(); }

using tivomer::PreferenceStore;
using tivomer::Result;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QJsonObject fileObject(const QString& path)
{
    const auto doc = QJsonDocument::fromJson(readAll(path));
    EXPECT_TRUE(doc.isObject()) << path.toStdString();
    return doc.object();
}

// Records the keys that changed() reports.
struct ChangeLog
{
    explicit ChangeLog(PreferenceStore& store)
    {
        QObject::connect(&store, &PreferenceStore::changed, [this](const QString& key) { keys << key; });
    }
    QStringList keys;
};

class PreferenceStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("preferences.json")); }
};

} // namespace

TEST_F(PreferenceStoreTest, ValuesSurviveReopenUnderThePrefixAndForeignKeysStay)
{
    writeRaw(path(), R"({"other.key":7,"mirovat.theme":"bloom"})");
    {
        PreferenceStore store(path());
        EXPECT_TRUE(store.loadError().isEmpty());
        EXPECT_EQ(store.getString(QStringLiteral("theme")), QStringLiteral("bloom"));
        ASSERT_TRUE(store.setValue(QStringLiteral("opacity"), 0.75));
        ASSERT_TRUE(store.setValue(QStringLiteral("pinned_bottom"), false));
        ASSERT_TRUE(store.setValue(QStringLiteral("visible_weeks"), 4));
        ASSERT_TRUE(store.setStringList(QStringLiteral("window_bounds"),
                                        {QStringLiteral("120.0"), QStringLiteral("35.5"),
                                         QStringLiteral("960.0"), QStringLiteral("680.0")}));
        ASSERT_TRUE(store.setValue(QStringLiteral("theme"), QStringLiteral("graphite")));
    }
    const QJsonObject onDisk = fileObject(path());
    EXPECT_EQ(onDisk.value(QStringLiteral("other.key")).toInt(), 7);
    EXPECT_EQ(onDisk.value(QStringLiteral("mirovat.theme")).toString(), QStringLiteral("graphite"));
    EXPECT_FALSE(onDisk.contains(QStringLiteral("theme")));

    PreferenceStore again(path());
    EXPECT_EQ(again.getDouble(QStringLiteral("opacity")), 0.75);
    EXPECT_EQ(again.getBool(QStringLiteral("pinned_bottom")), false);
    EXPECT_EQ(again.getInt(QStringLiteral("visible_weeks")), 4);
    EXPECT_EQ(again.getStringList(QStringLiteral("window_bounds")),
              (QStringList{QStringLiteral("120.0"), QStringLiteral("35.5"), QStringLiteral("960.0"),
                           QStringLiteral("680.0")}));
    EXPECT_EQ(again.getString(QStringLiteral("theme")), QStringLiteral("graphite"));
    QStringList keys = again.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("opacity"), QStringLiteral("pinned_bottom"),
                                 QStringLiteral("theme"), QStringLiteral("visible_weeks"),
                                 QStringLiteral("window_bounds")}));
}

TEST_F(PreferenceStoreTest, AbsentAndMistypedValuesReadAsNone)
{
    writeRaw(path(), R"({"mirovat.n":1.5,"mirovat.s":"x","mirovat.list":["a",2],"mirovat.big":1e300,)"
                     R"("mirovat.whole":6.0,"n":3})");
    PreferenceStore store(path());
    EXPECT_FALSE(store.value(QStringLiteral("missing")).has_value());
    EXPECT_FALSE(store.contains(QStringLiteral("missing")));
    EXPECT_FALSE(store.getInt(QStringLiteral("n")).has_value()) << "1.5 is no integer";
    EXPECT_FALSE(store.getInt(QStringLiteral("big")).has_value());
    EXPECT_EQ(store.getInt(QStringLiteral("whole")), 6);
    EXPECT_FALSE(store.getBool(QStringLiteral("s")).has_value());
    EXPECT_FALSE(store.getDouble(QStringLiteral("s")).has_value());
    EXPECT_FALSE(store.getString(QStringLiteral("n")).has_value());
    EXPECT_FALSE(store.getStringList(QStringLiteral("list")).has_value());
    // A key without the prefix is not a preference.
    EXPECT_FALSE(store.contains(QStringLiteral("..n")));
    EXPECT_EQ(store.keys().size(), 5);
}

TEST_F(PreferenceStoreTest, WritesAndRemovalsNotifyWithTheBareKey)
{
    PreferenceStore store(path());
    ChangeLog log(store);
    ASSERT_TRUE(store.setValue(QStringLiteral("theme"), QStringLiteral("bloom")));
    ASSERT_TRUE(store.remove(QStringLiteral("theme")));
    EXPECT_EQ(log.keys, (QStringList{QStringLiteral("theme"), QStringLiteral("theme")}));
    EXPECT_FALSE(store.contains(QStringLiteral("theme")));
    EXPECT_FALSE(fileObject(path()).contains(QStringLiteral("mirovat.theme")));

    // Removing what is not there changes nothing and tells nobody.
    ASSERT_TRUE(store.remove(QStringLiteral("theme")));
    EXPECT_EQ(log.keys.size(), 2);
}

TEST_F(PreferenceStoreTest, FirstWriteMakesTheMissingDataFolder)
{
    const QString deep = dir.filePath(QStringLiteral("com.mirovat/Tivomer/preferences.json"));
    PreferenceStore store(deep);
    EXPECT_TRUE(store.loadError().isEmpty());
    ASSERT_TRUE(store.setValue(QStringLiteral("pinned_bottom"), true));
    EXPECT_TRUE(fileObject(deep).value(QStringLiteral("mirovat.pinned_bottom")).toBool());
}

TEST_F(PreferenceStoreTest, FailedWriteKeepsTheOldValueAndSaysWhy)
{
    // The folder of the file is a plain file, so nothing can be written there.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    writeRaw(blocker, "x");
    PreferenceStore store(blocker + QStringLiteral("/preferences.json"));
    ChangeLog log(store);
    const Result<void> saved = store.setValue(QStringLiteral("theme"), QStringLiteral("bloom"));
    EXPECT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().isEmpty());
    EXPECT_FALSE(store.contains(QStringLiteral("theme")));
    EXPECT_TRUE(log.keys.isEmpty());
}

// A full disk: the write fails, the file keeps its last good form and memory stays with it.
TEST_F(PreferenceStoreTest, FullDiskFailsAndKeepsTheLastGoodFile)
{
    PreferenceStore store(path());
    ASSERT_TRUE(store.setValue(QStringLiteral("theme"), QStringLiteral("planner")));
    const QByteArray good = readAll(path());
    ChangeLog log(store);
    const QString big(8000, QLatin1Char('x'));
    Result<void> saved;
    {
        const tivomer::testing::FileSizeLimit disk(4096);
        ASSERT_TRUE(disk.active());
        saved = store.setValue(QStringLiteral("note"), big);
    }
    EXPECT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().isEmpty());
    EXPECT_FALSE(store.contains(QStringLiteral("note")));
    EXPECT_TRUE(log.keys.isEmpty());
    EXPECT_EQ(readAll(path()), good);
    PreferenceStore reopened(path());
    EXPECT_TRUE(reopened.loadError().isEmpty()) << reopened.loadError().toStdString();
    EXPECT_EQ(reopened.getString(QStringLiteral("theme")), QStringLiteral("planner"));
}

// The copy of an unreadable file is written whole or not at all, and the write waits for it.
TEST_F(PreferenceStoreTest, UnreadableFileCopyOnAFullDiskStopsTheWrite)
{
    const QByteArray bad = "{\"mirovat.theme\": " + QByteArray(6000, ' ');
    writeRaw(path(), bad);
    PreferenceStore store(path());
    ASSERT_FALSE(store.loadError().isEmpty());
    Result<void> saved;
    {
        const tivomer::testing::FileSizeLimit disk(4096);
        saved = store.setValue(QStringLiteral("theme"), QStringLiteral("bloom"));
    }
    EXPECT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().isEmpty());
    EXPECT_EQ(readAll(path()), bad);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("preferences.json")});
    // With room again the copy is kept and the write goes through.
    ASSERT_TRUE(store.setValue(QStringLiteral("theme"), QStringLiteral("bloom")));
    const auto copies = QDir(dir.path()).entryList({QStringLiteral("preferences.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readAll(dir.filePath(copies.first())), bad);
}

TEST_F(PreferenceStoreTest, UnreadableFileIsKeptUntilAWriteThenCopiedBeside)
{
    const QByteArray cases[] = {"{\"mirovat.theme\": \"bloom\"", "[1,2,3]", "\"planner\"", "", "\xff\xfe{}"};
    for (const QByteArray& bad : cases) {
        SCOPED_TRACE(bad.toStdString());
        QTemporaryDir here;
        const QString file = here.filePath(QStringLiteral("preferences.json"));
        writeRaw(file, bad);
        PreferenceStore store(file);
        EXPECT_FALSE(store.loadError().isEmpty());
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_FALSE(store.getString(QStringLiteral("theme")).has_value());
        // Reading and a no-op removal leave the bad file alone.
        EXPECT_TRUE(store.remove(QStringLiteral("absent")));
        EXPECT_EQ(readAll(file), bad);
        const auto beforeWrite = QDir(here.path()).entryList(QDir::Files);
        EXPECT_EQ(beforeWrite, QStringList{QStringLiteral("preferences.json")}) << "remove of an absent key wrote";

        ASSERT_TRUE(store.setValue(QStringLiteral("theme"), QStringLiteral("graphite")));
        const QJsonObject now = fileObject(file);
        EXPECT_EQ(now, (QJsonObject{{QStringLiteral("mirovat.theme"), QStringLiteral("graphite")}}));
        const auto copies = QDir(here.path()).entryList({QStringLiteral("preferences.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(readAll(here.filePath(copies.first())), bad);

        // Only the first write keeps a copy.
        ASSERT_TRUE(store.setValue(QStringLiteral("theme"), QStringLiteral("bloom")));
        EXPECT_EQ(QDir(here.path()).entryList({QStringLiteral("preferences.json.unreadable-*")}, QDir::Files).size(), 1);
    }
}

TEST_F(PreferenceStoreTest, AnotherProcessNeverReadsAPartialFileDuring1000Writes)
{
    PreferenceStore store(path());
    // A sizeable file makes a torn read likely if writes were not atomic.
    QJsonArray filler;
    for (int i = 0; i < 200; ++i)
        filler.append(QStringLiteral("line %1 of some text that pads the preferences file").arg(i));
    ASSERT_TRUE(store.setValue(QStringLiteral("timeline_lanes"), filler));
    ASSERT_TRUE(store.setValue(QStringLiteral("counter"), 0));

    QProcess reader;
    reader.start(QStringLiteral(PREFERENCE_READER_PATH), {path()});
    ASSERT_TRUE(reader.waitForStarted(10000));
    ASSERT_TRUE(reader.waitForReadyRead(10000));
    EXPECT_EQ(reader.readLine().trimmed(), QByteArray("ready"));

    // 1 000 writes at least, and on until the reader has read during them (a busy machine may
    // start it late); bounded in time.
    QElapsedTimer clock;
    clock.start();
    bool overlapped = false;
    int written = 0;
    while ((written < 1000 || !overlapped) && clock.elapsed() < 30000) {
        ++written;
        ASSERT_TRUE(store.setValue(QStringLiteral("counter"), written)) << written;
        if (written >= 1000 && !overlapped && reader.waitForReadyRead(0))
            overlapped = reader.readAll().contains("overlap");
    }
    ASSERT_TRUE(store.setValue(QStringLiteral("stop"), true));
    EXPECT_TRUE(overlapped) << "the reader never read while the file was being written";
    EXPECT_GE(written, 1000);

    const bool finished = reader.waitForFinished(30000);
    if (!finished)
        reader.kill();
    ASSERT_TRUE(finished);
    EXPECT_EQ(reader.exitCode(), 0);
    const QString summary = QString::fromUtf8(reader.readAll()).trimmed();
    long reads = -1, bad = -1, regressions = -1;
    ASSERT_EQ(std::sscanf(summary.toUtf8().constData(), "reads=%ld bad=%ld regressions=%ld", &reads, &bad,
                          &regressions),
              3)
        << summary.toStdString();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(regressions, 0);
    EXPECT_GE(reads, 50);
    EXPECT_EQ(fileObject(path()).value(QStringLiteral("mirovat.counter")).toInt(), written);
}

TEST(CalendarDataFolder, FollowsXdgDataHomeThenCompanyAndProduct)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(tivomer::calendarDataFolder(), QStringLiteral("/srv/data/com.mirovat/Tivomer"));
    EXPECT_EQ(tivomer::calendarDataFolder(QStringLiteral("a/b"), QStringLiteral("..")),
              QStringLiteral("/srv/data/a_b/_"));
    EXPECT_EQ(PreferenceStore::defaultPath(), QStringLiteral("/srv/data/com.mirovat/Tivomer/preferences.json"));
    // Unset or relative: the default under the home folder.
    for (const char* value : {"", "relative/dir"}) {
        qputenv("XDG_DATA_HOME", value);
        EXPECT_EQ(tivomer::calendarDataFolder(), QDir::homePath() + QStringLiteral("/.local/share/com.mirovat/Tivomer"));
    }
    if (had)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}

/*
 * These tests drive the memo store, the command and link handling and the cloud configuration,
 * then check what can be read back. StoreFixture gives a test its own database in a temporary
 * folder. The link tests put Commands over that store and a RecordingViews, so one call is checked
 * both in the stored rows and in what the views were asked to do. The test clock is shared state
 * outside the fixture, which is why tear-down always resets it.
 */
#include "recording_views.h"
#include "memo/cloud.h"
#include "memo/commands.h"
#include "memo/store.h"

#include "app/platform/memo_link.h"
#include "common/sqlite_database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

using namespace brimlote;
using tivomer::UtcInstant;

namespace {

// Members are destroyed in reverse order, so the store closes its database before QTemporaryDir
// removes the folder. Keep dir declared first.
struct StoreFixture : ::testing::Test
{
    QTemporaryDir dir;
    std::unique_ptr<Store> store;

    void SetUp() override
    {
        // The "data" folder does not exist yet, so a successful open also shows that Store::open
        // makes it.
        auto opened = Store::open(dir.filePath(QStringLiteral("data")));
        ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
        store = std::move(*opened);
    }
    // Runs after a failed ASSERT as well, so a frozen clock does not leak into the next test.
    void TearDown() override { tivomer::setClockForTesting({}); }
};

// Text that cannot be read gives the default UtcInstant instead of an error, so a mistyped time in
// a test shows up as a wrong comparison.
UtcInstant at(const char* text)
{
    return parseTime(QString::fromLatin1(text));
}

} // namespace

TEST(MemoTime, FormatAndParse)
{
    EXPECT_EQ(fmtTime(at("2026-03-05T07:08:09.012Z")), QStringLiteral("2026-03-05T07:08:09.012000Z"));
    // The +02:00 offset is taken off, so 09:08 becomes 07:08. The fraction .0000019 is 1.9
    // microseconds and is cut to 1, not rounded to 2.
    EXPECT_EQ(fmtTime(at("2026-03-05T09:08:09.0000019+02:00")), QStringLiteral("2026-03-05T07:08:09.000001Z"));
    // This instant is half a second before the epoch. Its fraction still counts forward from the
    // earlier whole second; cutting toward zero would print the first second of 1970.
    EXPECT_EQ(fmtTime(at("1969-12-31T23:59:59.5Z")), QStringLiteral("1969-12-31T23:59:59.500000Z"));
    // In turn: empty, no time of day, no zone, a blank in place of the T, no date at all, and ten
    // fraction digits. Each gives the default instant.
    for (const char* bad : {"", "2026-03-05", "2026-03-05T07:08:09", "2026-03-05 07:08:09Z", "garbage",
                            "2026-03-05T07:08:09.0123456789Z"})
        EXPECT_EQ(at(bad), UtcInstant()) << bad;
}

TEST_F(StoreFixture, PathsWithUriCharactersOpenAsPlainFiles)
{
    // In an SQLite URI filename these would start a query, start a fragment, decode to a blank or
    // name the scheme. As folder names they must stay plain characters.
    for (const char* name : {"a?mode=ro", "b#frag", "c%20d", "file:e"}) {
        const QString folder = dir.filePath(QString::fromLatin1(name) + QStringLiteral("/deep"));
        {
            // The inner scope closes the first store, so the row found later was read back from
            // disk.
            auto opened = Store::open(folder);
            ASSERT_TRUE(opened.ok()) << name << opened.error().toStdString();
            (*opened)->create(QStringLiteral("x"), QStringLiteral("kept"), 1, {});
        }
        // Reopening alone would not notice a path that was cut or decoded, because both opens
        // would make the same mistake and share the wrong file.
        ASSERT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("brimlote.db")))) << name;
        auto again = Store::open(folder);
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE((*again)->get(QStringLiteral("x")).has_value()) << name;
        EXPECT_EQ((*again)->get(QStringLiteral("x"))->text, QStringLiteral("kept"));
    }
}

TEST_F(StoreFixture, RowsMetaAndWindowsReadBackAsStored)
{
    // An empty id asks the store to make one, and create() returns the note with it.
    Note n = store->create({}, QStringLiteral("no day"), -1, {});
    EXPECT_TRUE(isUUID(n.id));
    // Index 14 follows eight digits, a hyphen, four digits and a hyphen. It holds the UUID
    // version, 4 for random ones.
    EXPECT_EQ(n.id[14], QLatin1Char('4'));
    EXPECT_EQ(store->get(n.id)->day, QString());
    EXPECT_TRUE(store->isDirty(n.id));
    {
        // QString comparison treats null and empty as equal, so get() cannot show how a missing
        // day is stored. A second, read-only connection looks at the column itself.
        auto db = tivomer::SqliteDatabase::open(dir.filePath(QStringLiteral("data/brimlote.db")),
                                                tivomer::SqliteDatabase::Mode::ReadOnly);
        auto q = db->prepare(QStringLiteral("SELECT day IS NULL FROM notes WHERE id = ?"));
        q.bind(1, n.id);
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.int64(0), 1);
    }

    store->setMeta(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(store->meta(QStringLiteral("k")), QStringLiteral("v"));
    store->setMeta(QStringLiteral("k"), QString());
    EXPECT_EQ(store->meta(QStringLiteral("k")), QString());
    EXPECT_EQ(store->meta(QStringLiteral("never")), QString());

    // An unknown id is no error: it reads as a closed window with the default size and no
    // position.
    const WindowState none = store->window(QStringLiteral("nobody"));
    EXPECT_FALSE(none.open);
    EXPECT_FALSE(none.x.has_value());
    EXPECT_EQ(none.width, 320);
    EXPECT_EQ(none.height, 300);
    WindowState half;
    half.open = true;
    // A position counts only as a pair. With y missing, the x of 10 is dropped, while the open
    // mark is still stored.
    half.x = 10;
    store->putWindow(n.id, half);
    EXPECT_FALSE(store->window(n.id).x.has_value());
    EXPECT_FALSE(store->window(n.id).y.has_value());
    EXPECT_TRUE(store->window(n.id).open);

    // Two open windows that must not be listed: one belongs to a discarded memo, the other to an
    // id without a memo. Otherwise they would come back as windows with nothing to show.
    Note gone = store->create({}, QStringLiteral("gone"), 2, {});
    gone.deleted = true;
    store->save(gone, false);
    store->putWindow(gone.id, half);
    store->putWindow(QStringLiteral("orphan"), half);
    EXPECT_EQ(store->openWindows(), QStringList{n.id});

    // An existing id is replaced whole.
    store->create(n.id, QStringLiteral("replaced"), 3, QStringLiteral("2026-01-02"));
    EXPECT_EQ(store->get(n.id)->text, QStringLiteral("replaced"));
    EXPECT_EQ(store->get(n.id)->day, QStringLiteral("2026-01-02"));

    // The first argument is the earliest discard time that counts. The default instant lets the
    // discarded memo through; an hour from now shuts it out.
    const QList<Note> trashed = store->trash(UtcInstant(), 30);
    ASSERT_EQ(trashed.size(), 1);
    EXPECT_EQ(trashed[0].id, gone.id);
    EXPECT_TRUE(store->trash(UtcInstant::now().addSecs(3600), 30).isEmpty());
}

TEST_F(StoreFixture, SavesAlwaysMoveForwardAndMarkCleanKeepsNewerSaves)
{
    const UtcInstant frozen = at("2026-05-01T10:00:00.000000Z");
    // With time standing still, two saves can differ only through the store's own rule that a save
    // moves the time forward.
    tivomer::setClockForTesting([frozen] { return frozen; });
    Note n = store->create({}, QStringLiteral("a"), -1, {});
    EXPECT_EQ(n.modifiedAt, frozen);
    const UtcInstant first = n.modifiedAt;
    store->save(n, false);
    // save() writes the new time back into the note passed to it, so the caller holds the stamp it
    // needs for markClean().
    EXPECT_EQ(n.modifiedAt, first.addMSecs(1));
    // Stamped ahead of the clock: one millisecond per save.
    n.modifiedAt = frozen.addSecs(100);
    store->save(n, false);
    EXPECT_EQ(n.modifiedAt, frozen.addSecs(100).addMSecs(1));
    EXPECT_EQ(store->get(n.id)->modifiedAt, n.modifiedAt);

    // This stands for a push under way: the version sent carries this time, and another save
    // follows before the push is confirmed. Confirming the older time must leave the memo dirty,
    // or the newer text would not be sent.
    const UtcInstant pushed = n.modifiedAt;
    store->save(n, false);
    store->markClean(n.id, pushed);
    EXPECT_TRUE(store->isDirty(n.id));
    store->markClean(n.id, n.modifiedAt);
    EXPECT_FALSE(store->isDirty(n.id));
    EXPECT_TRUE(store->dirtyNotes().isEmpty());
}

TEST_F(StoreFixture, ColourMigrationRunsOnce)
{
    const QString folder = dir.filePath(QStringLiteral("old"));
    {
        auto opened = Store::open(folder);
        ASSERT_TRUE(opened.ok());
        // A memo of colour 0 together with an emptied no_color_default entry makes the folder look
        // unmigrated. The next open therefore turns 0 into -1.
        Note n{QStringLiteral("old"), QStringLiteral("t"), 0, {}, UtcInstant::now(), false};
        (*opened)->put(n, false);
        (*opened)->setMeta(QStringLiteral("no_color_default"), QString());
    }
    {
        auto opened = Store::open(folder);
        EXPECT_EQ((*opened)->get(QStringLiteral("old"))->color, -1);
        Note n = *(*opened)->get(QStringLiteral("old"));
        // Colour 0 is now a real choice made after the migration. Were the migration to run again,
        // the third open would turn it into -1.
        n.color = 0;
        (*opened)->put(n, false);
    }
    auto opened = Store::open(folder);
    EXPECT_EQ((*opened)->get(QStringLiteral("old"))->color, 0);
}

TEST_F(StoreFixture, OutboxKeepsAnIdQueuedAgainDuringAPush)
{
    Note n = store->create({}, QStringLiteral("a"), -1, QStringLiteral("2026-01-01"));
    store->save(n, true);
    const QList<OutboxItem> read = store->calendarOutbox();
    ASSERT_EQ(read.size(), 1);
    store->save(n, true); // while the push runs
    // The item was read before the second save, so it no longer matches the queued one and removes
    // nothing. Removal by id alone would lose the second change.
    store->removeCalendar(read[0]);
    ASSERT_EQ(store->calendarOutbox().size(), 1);
    store->removeCalendar(store->calendarOutbox()[0]);
    EXPECT_TRUE(store->calendarOutbox().isEmpty());
}

TEST_F(StoreFixture, ThreadsShareTheOneConnection)
{
    constexpr int threads = 4;
    constexpr int each = 25;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([this, t] {
            for (int i = 0; i < each; ++i) {
                // Ids run from t0-0 to t3-24, all different, so the 4 * 25 = 100 expected rows
                // reveal a single lost write.
                Note n = store->create(QStringLiteral("t%1-%2").arg(t).arg(i), QStringLiteral("x"), -1, {});
                store->save(n, true);
                (void)store->get(n.id);
                (void)store->dirtyNotes().size();
            }
        }));
        workers.back()->start();
    }
    // Waiting comes before the counts and before the vector is destroyed, since destroying a
    // running QThread ends the program.
    for (auto& w : workers)
        w->wait();
    EXPECT_EQ(store->dirtyNotes().size(), threads * each);
    EXPECT_EQ(store->calendarOutbox().size(), threads * each);
}

TEST(MemoCommands, ArgumentsGiveTheFirstMatchingCommand)
{
    // An option without its value gives no command, and the first match wins: "--note x --new" is
    // note:x. A bare "brimlote" is no link, as the colon is missing.
    const struct
    {
        QStringList args;
        QString command;
    } cases[] = {
        {{}, {}},
        {{QStringLiteral("--url")}, {}},
        {{QStringLiteral("--note")}, {}},
        {{QStringLiteral("--new")}, QStringLiteral("new")},
        {{QStringLiteral("--note"), QStringLiteral("x"), QStringLiteral("--new")}, QStringLiteral("note:x")},
        {{QStringLiteral("--url"), QStringLiteral("brimlote://new")}, QStringLiteral("url:brimlote://new")},
        {{QStringLiteral("brimlote:")}, QStringLiteral("url:brimlote:")},
        {{QStringLiteral("brimlote"), QStringLiteral("other")}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandFromArgs(c.args), c.command) << c.args.join(u' ').toStdString();
}

TEST(MemoCommands, UuidCheck)
{
    EXPECT_TRUE(isUUID(QStringLiteral("0123abcd-ABCD-4ef0-8123-456789abcdef")));
    EXPECT_TRUE(isUUID(QStringLiteral("-0123abcdABCD4ef08123456789abcd-e-f-"))); // place of hyphens free
    EXPECT_FALSE(isUUID(QStringLiteral("0123abcd-abcd-4ef0-8123-456789abcdeg")));
    EXPECT_FALSE(isUUID(QStringLiteral("0123abcd-abcd-4ef0-8123-456789abcde")));
    // The length is still 36, but a fifth hyphen leaves 31 hex digits, so counting characters
    // alone is not enough.
    EXPECT_FALSE(isUUID(QStringLiteral("0123abcd-abcd-4ef0-8123-456789-bcdef")));
}


TEST_F(StoreFixture, LinksMakeReviveOrMoveMemos)
{
    RecordingViews views;
    // Link coordinates are divided by the scale before the grip offset comes off: 500 / 2 - 40 =
    // 210 and 400 / 2 - 16 = 184. The open window is then moved in scaled pixels, 420 and 368.
    views.scale = 2.0;
    Commands commands(*store, views);
    const QString live = QStringLiteral("11111111-1111-4111-8111-111111111111");
    store->create(live, QStringLiteral("mine"), 1, QStringLiteral("2026-02-02"));
    views.open.insert(live);

    // The memo exists and is not discarded, so the link moves it and leaves its text and colour
    // alone.
    EXPECT_EQ(commands.handleURL(QStringLiteral("brimlote://new?id=%1&text=other&color=3&x=500&y=400").arg(live)),
              live);
    EXPECT_EQ(store->get(live)->text, QStringLiteral("mine"));
    EXPECT_EQ(store->get(live)->color, 1);
    EXPECT_EQ(*store->window(live).x, 500 / 2.0 - 40);
    EXPECT_EQ(*store->window(live).y, 400 / 2.0 - 16);
    EXPECT_EQ(views.moves, QStringList{live + QStringLiteral(" 420 368")});

    const QString binned = QStringLiteral("22222222-2222-4222-8222-222222222222");
    Note b = store->create(binned, QStringLiteral("old"), 0, QStringLiteral("2026-02-03"));
    b.deleted = true;
    store->save(b, false);
    // Parameters must be split before they are decoded, or %26 would cut the text at "c". A plus
    // sign means a blank and %2B a plus. The revived memo takes the link's text and colour but
    // ends up with no day, neither its old one nor the link's.
    EXPECT_EQ(commands.handleURL(
                  QStringLiteral("brimlote://new?id=%1&text=a+b%2Bc%26d&color=4&day=2026-09-09").arg(binned)),
              binned);
    const Note revived = *store->get(binned);
    EXPECT_FALSE(revived.deleted);
    EXPECT_EQ(revived.text, QStringLiteral("a b+c&d"));
    EXPECT_EQ(revived.color, 4);
    EXPECT_EQ(revived.day, QString());
    EXPECT_TRUE(store->calendarOutbox().isEmpty());

    // An unusable id is replaced by a new one; the link is not refused.
    const QString fresh = commands.handleURL(QStringLiteral("brimlote://new?id=not-a-uuid&text=x&x=1"));
    EXPECT_TRUE(isUUID(fresh));
    EXPECT_FALSE(store->window(fresh).x.has_value()); // y missing: no stored position

    // Colours run from -1 to 5, and a number outside that range or text that is no number falls
    // back to -1.
    const struct
    {
        const char* color;
        int expected;
    } colours[] = {{"7", -1}, {"-2", -1}, {"abc", -1}, {"-1", -1}, {"0", 0}, {"5", 5}};
    for (const auto& c : colours) {
        const QString id = commands.handleURL(QStringLiteral("brimlote://new?color=") + QLatin1String(c.color));
        EXPECT_EQ(store->get(id)->color, c.expected) << c.color;
    }

    EXPECT_EQ(commands.handleURL(QStringLiteral("brimlote://note/") + live), live);
    EXPECT_EQ(commands.handleURL(QStringLiteral("brimlote://note/missing")), QString());
    EXPECT_EQ(commands.handleURL(QStringLiteral("BRIMLOTE://note/") + live), live);
    EXPECT_EQ(commands.handleURL(QStringLiteral("mirovat://note/") + live), QString());
}

TEST_F(StoreFixture, CommandsShowMemosOrFallBackToNew)
{
    RecordingViews views;
    Commands commands(*store, views);
    commands.run(QStringLiteral("note:missing"));
    EXPECT_TRUE(views.shown.isEmpty());
    // No window is open yet, so a link that names nothing falls back to a new memo.
    commands.run(QStringLiteral("url:brimlote:"));
    ASSERT_EQ(views.shown.size(), 1);
    EXPECT_TRUE(views.shown[0].endsWith(u'!'));
    // With a window open, a link that names nothing makes nothing.
    commands.run(QStringLiteral("url:brimlote://note/missing"));
    EXPECT_EQ(views.shown.size(), 1);
    commands.run(QStringLiteral("new"));
    EXPECT_EQ(views.shown.size(), 2);
    commands.run(QStringLiteral("other"));
    commands.run(QString());
    EXPECT_EQ(views.shown.size(), 2);
}

// The link the calendar's timeline opens, read by the memo program: every character comes through.
TEST_F(StoreFixture, TimelineLinksArriveWhole)
{
    RecordingViews views;
    Commands commands(*store, views);
    const QString id = QStringLiteral("44444444-4444-4444-8444-444444444444");
    // The texts hold characters with a meaning of their own in a link, a line break and Korean
    // letters, so a missed encoding step cuts or changes the result.
    const tivomer::Entry entry(tivomer::EntryFields{.id = id,
                                                    .day = QDate(2026, 3, 1),
                                                    .title = QStringLiteral("회의 a+b & c=d"),
                                                    .memo = QStringLiteral("100% #1 ?x\n줄"),
                                                    .color = 5});
    // Title and memo arrive joined by a line break, and the entry's day is not carried over. The
    // window lands at 300 - 40 = 260 and 200 - 16 = 184.
    EXPECT_EQ(commands.handleURL(tivomer::MemoLink::urlFor(entry, 300, 200)), id);
    const Note n = *store->get(id);
    EXPECT_EQ(n.text, QStringLiteral("회의 a+b & c=d\n100% #1 ?x\n줄"));
    EXPECT_EQ(n.color, 5);
    EXPECT_EQ(n.day, QString());
    EXPECT_EQ(*store->window(id).x, 260);
    EXPECT_EQ(*store->window(id).y, 184);
}

// The calendar project's cloud defaults, read when there is no sync.json.
TEST(MemoCloudConfig, ProjectDefaultsStandInForAMissingSyncJson)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* base; // empty: none
        const char* key;
    } cases[] = {
        {"double quotes", R"(x("SUPABASE_URL", defaultValue: "http://127.0.0.1:5/"); y("SUPABASE_KEY", defaultValue: "k1"))",
         "http://127.0.0.1:5", "k1"},
        {"single quotes, no blanks", "'SUPABASE_KEY',defaultValue:'k2'\n'SUPABASE_URL' ,  defaultValue:  'http://a'",
         "http://a", "k2"},
        {"the first place counts", R"("SUPABASE_URL", defaultValue: "http://first" "SUPABASE_URL", defaultValue: "http://second"
"SUPABASE_KEY", defaultValue: "k")", "http://first", "k"},
        {"mixed quotes around a value do not count", R"("SUPABASE_URL", defaultValue: "http://a' "SUPABASE_KEY", defaultValue: "k")",
         "", ""},
        {"a longer name is another setting", R"("SUPABASE_URL_OLD", defaultValue: "http://a" "SUPABASE_KEY", defaultValue: "k")",
         "", ""},
        {"no defaultValue", R"("SUPABASE_URL", "http://a" "SUPABASE_KEY", defaultValue: "k")", "", ""},
        {"an empty key", R"("SUPABASE_URL", defaultValue: "http://a" "SUPABASE_KEY", defaultValue: "")", "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<CloudConfig> config = projectCloudDefaults(QString::fromUtf8(c.text));
        // An empty base marks a case where no configuration may come back, not even half of one.
        if (!*c.base) {
            EXPECT_FALSE(config.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(config.has_value()) << c.name;
        EXPECT_EQ(config->base, QString::fromUtf8(c.base)) << c.name;
        EXPECT_EQ(config->key, QString::fromUtf8(c.key)) << c.name;
    }

    // Folders in order: one without the file, one whose file lacks the key, then one with both.
    QTemporaryDir dir;
    // A null text means the folder gets no file. The config folder is made first because QFile
    // does not create missing folders.
    const auto project = [&](const QString& name, const QByteArray& text) {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder + "/config");
        if (!text.isNull()) {
            QFile f(folder + "/" + kProjectConfigFile);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        return folder;
    };
    // The "half" folder must be passed over whole. Joining its URL with the key of the next folder
    // would pair settings of two projects.
    const QStringList folders{project("none", QByteArray()),
                              project("half", R"("SUPABASE_URL", defaultValue: "http://half")"),
                              project("both", R"("SUPABASE_URL", defaultValue: "http://both" "SUPABASE_KEY", defaultValue: "k")")};
    const QString data = dir.filePath("data");
    QDir().mkpath(data);
    ASSERT_TRUE(cloudConfig(data, folders).has_value());
    EXPECT_EQ(cloudConfig(data, folders)->base, "http://both");
    EXPECT_FALSE(cloudConfig(data).has_value()) << "no project folders, no sync.json";
    // sync.json comes first.
    QFile json(data + "/sync.json");
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"URL": "http://json", "Key": "j"})");
    // Closing writes out the buffered text; before that, cloudConfig could read an empty file.
    json.close();
    EXPECT_EQ(cloudConfig(data, folders)->base, "http://json");
}

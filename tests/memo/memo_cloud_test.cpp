/*
 * Runs the memo cloud client against the server that CloudServer::shared() provides, with one Pc
 * for each simulated machine. A memo created or saved in one Pc's store is dirty until syncOnce()
 * pushes it; another Pc on the same account gets it with its own syncOnce(), which writes to its
 * store and reports the ids through the pulled hook. signIn() has to come before the first sync,
 * and it reads the mailed code back from the server. The server is shared between the tests, so
 * each takes fresh accounts and does not meet the rows of another.
 */
#include "cloud_fixture.h"

#include "memo/calendar_bridge.h"
#include "memo/cloud.h"
#include "memo/store.h"
#include "tests/support/memory_secret_store.h"
#include "support/dropping_proxy.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using namespace brimlote;
using tivomer::UtcInstant;
using tivomer::testing::CloudServer;
using tivomer::testing::DroppingProxy;
using tivomer::testing::MemorySecretStore;

namespace {

// One PC of the memo program: its store, its credential store and its cloud client.
struct Pc
{
    // Declared first so that it is destroyed last: members go in reverse order, the client before
    // the vault and store it was built on, and the folder after them.
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    // The test keeps its own pointer to what the vault writes into, so it can look at the stored
    // session or find it gone.
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<SessionVault> vault;
    std::unique_ptr<Cloud> cloud;
    std::atomic<int> signedOut{0};
    // Both lists grow with every pull, also across connect(). A test compares totals or clears
    // them first.
    QStringList changed;
    QStringList created;

    explicit Pc(const QString& base)
    {
        store = std::move(*Store::open(dir.filePath(QStringLiteral("data"))));
        vault = makeSecretStoreVault(secrets, QStringLiteral("brimlote:session"));
        connect(base);
    }
    // Swaps the client while store, vault and credentials stay, which is how a restart of the
    // program looks to them.
    void connect(const QString& base)
    {
        // The old client goes first; otherwise it would still be alive on the same store and vault
        // while its successor is constructed.
        cloud.reset();
        Cloud::Hooks hooks;
        // The hooks hold this. The atomic member makes Pc neither copyable nor movable, so the
        // pointer stays good.
        hooks.signedOut = [this] { ++signedOut; };
        hooks.pulled = [this](QStringList c, QStringList n) {
            changed += c;
            created += n;
        };
        cloud = std::make_unique<Cloud>(CloudConfig{base, CloudServer::shared().publishableKey()}, *store, *vault,
                                        std::move(hooks));
    }
    // The ASSERT macros need a void function and leave only this one: the failure is recorded, but
    // the calling test goes on.
    void signIn(const QString& email)
    {
        ASSERT_TRUE(cloud->sendCode(email).ok());
        const QString code = CloudServer::shared().lastMail(email).value(QStringLiteral("code")).toString();
        const tivomer::Result<void> verified = cloud->verify(email, code);
        ASSERT_TRUE(verified.ok()) << verified.error().toStdString();
        ASSERT_TRUE(cloud->signedIn());
    }
    std::optional<Note> note(const QString& id) { return store->get(id); }
};

class MemoCloud : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CloudServer::shared().ok()) << CloudServer::shared().error().toStdString(); }
    static QString base() { return CloudServer::shared().baseUrl(); }
    static QString email()
    {
        // The process id separates runs and the counter separates calls: process 4711 gets
        // memo4711-1, then memo4711-2. Two PCs of one account must therefore share the result of a
        // single call.
        static int n = 0;
        return QStringLiteral("memo%1-%2@example.test").arg(QCoreApplication::applicationPid()).arg(++n);
    }
};

} // namespace

TEST_F(MemoCloud, ConfigurationComesFromSyncJson)
{
    QTemporaryDir dir;
    auto write = [&](const QByteArray& text) {
        QFile f(dir.filePath(QStringLiteral("sync.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // No file has been written yet, and that gives no configuration rather than an error.
    EXPECT_FALSE(cloudConfig(dir.path()).has_value());
    write(R"({"url": "http://127.0.0.1:1/", "key": "k"})");
    ASSERT_TRUE(cloudConfig(dir.path()).has_value());
    // The slash at the end of the url is dropped.
    EXPECT_EQ(cloudConfig(dir.path())->base, QStringLiteral("http://127.0.0.1:1"));
    write(R"({"URL": "http://127.0.0.1:1", "Key": ""})");
    EXPECT_FALSE(cloudConfig(dir.path()).has_value());
}

TEST_F(MemoCloud, TwoPcsConvergeAndTheSessionStaysInTheCredentialStore)
{
    Pc a(base());
    Pc b(base());
    const QString who = email();
    a.signIn(who);
    b.signIn(who);

    // The tokens live in the credential store alone.
    const QString stored = a.secrets->values.value(QStringLiteral("brimlote:session"));
    ASSERT_FALSE(stored.isEmpty());
    const QString refresh = QJsonDocument::fromJson(stored.toUtf8()).object().value(QStringLiteral("refresh")).toString();
    // An empty token would be found in every file, so it is ruled out before the search.
    ASSERT_FALSE(refresh.isEmpty());
    for (const QString& file : QDir(a.store->folder()).entryList(QDir::Files)) {
        QFile f(QDir(a.store->folder()).filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(refresh.toUtf8())) << file.toStdString();
    }
    // A restart reads the sign-in back.
    a.connect(base());
    EXPECT_TRUE(a.cloud->signedIn());

    Note one = a.store->create({}, QStringLiteral("from a"), 2, QStringLiteral("2026-06-01"));
    Note two = a.store->create({}, QStringLiteral("second"), -1, {});
    ASSERT_TRUE(a.cloud->syncOnce().ok());
    EXPECT_TRUE(a.store->dirtyNotes().isEmpty());
    ASSERT_TRUE(b.cloud->syncOnce().ok());
    ASSERT_TRUE(b.note(one.id).has_value());
    EXPECT_EQ(*b.note(one.id), *a.note(one.id));
    // A pulled memo must not count as a local edit, or b would push back what it has just read.
    EXPECT_FALSE(b.store->isDirty(one.id));
    EXPECT_EQ(b.created.size(), 2);

    // Both edit offline; the later edit wins everywhere, also over an older push that comes last.
    Note onB = *b.note(two.id);
    onB.text = QStringLiteral("older edit on b");
    b.store->save(onB, false);
    Note onA = *a.note(two.id);
    onA.text = QStringLiteral("newer edit on a");
    a.store->save(onA, false);
    // Guards the premise of what follows. Both copies began equal, and save() stamps the note it
    // is given, so a, saving second, must hold the strictly later time.
    ASSERT_GT(onA.modifiedAt, onB.modifiedAt);
    // The newer text reaches the server first, b then syncs with its older edit still dirty, and
    // the last sync shows whether that older text came back to a.
    ASSERT_TRUE(a.cloud->syncOnce().ok());
    ASSERT_TRUE(b.cloud->syncOnce().ok());
    ASSERT_TRUE(a.cloud->syncOnce().ok());
    EXPECT_EQ(a.note(two.id)->text, QStringLiteral("newer edit on a"));
    EXPECT_EQ(b.note(two.id)->text, QStringLiteral("newer edit on a"));
    EXPECT_TRUE(b.store->dirtyNotes().isEmpty());

    // A pull that finds nothing new changes nothing; a new sign-in reads everything again, equal.
    b.changed.clear();
    // Signing in again makes the next sync read from the start; rows equal to the stored ones must
    // not be reported as changed.
    b.signIn(who);
    ASSERT_TRUE(b.cloud->syncOnce().ok());
    EXPECT_TRUE(b.changed.isEmpty());

    // Another account sees none of these rows.
    Pc c(base());
    c.signIn(email());
    ASSERT_TRUE(c.cloud->syncOnce().ok());
    EXPECT_FALSE(c.note(one.id).has_value());
}

TEST_F(MemoCloud, RowsOfOneStampAcrossAPageEdgeAllArrive)
{
    Pc a(base());
    Pc b(base());
    const QString who = email();
    a.signIn(who);
    b.signIn(who);
    // One upsert: every row gets the same server stamp.
    for (int i = 0; i < Cloud::pageSize + 200; ++i)
        a.store->create({}, QStringLiteral("m%1").arg(i), i % 6, {});
    ASSERT_TRUE(a.cloud->syncOnce().ok());
    ASSERT_TRUE(b.cloud->syncOnce().ok());
    // The rows fill one page and run 200 into the next under one stamp. A cursor that went on
    // after the stamp alone would lose those 200.
    EXPECT_EQ(b.created.size(), Cloud::pageSize + 200);
    // The opposite slip: rows of the last stamp must not be reported as new a second time.
    ASSERT_TRUE(b.cloud->syncOnce().ok());
    EXPECT_EQ(b.created.size(), Cloud::pageSize + 200);
}

TEST_F(MemoCloud, LostRefreshAnswerKeepsTheSignInAndRefusalSignsOut)
{
    DroppingProxy proxy(base());
    Pc a(proxy.baseUrl());
    a.signIn(email());
    Note n = a.store->create({}, QStringLiteral("kept"), 1, {});

    // The access token is due: the refresh's answer is lost once, the next try gets the successor.
    {
        const QJsonObject s = QJsonDocument::fromJson(a.secrets->values.value(QStringLiteral("brimlote:session")).toUtf8()).object();
        // The same tokens go back in; only the last argument is new, and it makes the next sync
        // refresh before it does anything else.
        a.cloud->setSession(s.value(QStringLiteral("access")).toString(), s.value(QStringLiteral("refresh")).toString(), 60);
    }
    proxy.dropAnswers("grant_type=refresh_token");
    const tivomer::Result<void> synced = a.cloud->syncOnce();
    EXPECT_TRUE(synced.ok()) << synced.error().toStdString();
    // Exactly one lost answer proves that a refresh was really tried and then repeated within the
    // one syncOnce().
    EXPECT_EQ(proxy.dropped(), 1);
    EXPECT_TRUE(a.cloud->signedIn());
    EXPECT_EQ(a.signedOut.load(), 0);
    EXPECT_FALSE(a.store->isDirty(n.id));

    // No server at all: this sync fails, the sign-in stays.
    {
        // Read again because the refresh above replaced the stored tokens.
        const QJsonObject s = QJsonDocument::fromJson(a.secrets->values.value(QStringLiteral("brimlote:session")).toUtf8()).object();
        a.cloud->setSession(s.value(QStringLiteral("access")).toString(), s.value(QStringLiteral("refresh")).toString(), 0);
    }
    proxy.cut();
    EXPECT_FALSE(a.cloud->syncOnce().ok());
    EXPECT_TRUE(a.cloud->signedIn());
    EXPECT_TRUE(a.secrets->values.contains(QStringLiteral("brimlote:session")));

    // A refused refresh signs out and forgets the stored sign-in; the memos stay dirty.
    Pc b(base());
    b.signIn(email());
    Note m = b.store->create({}, QStringLiteral("waits for the next sign-in"), 1, {});
    b.cloud->setSession(QString(), QStringLiteral("not-a-refresh-token"), 0);
    EXPECT_FALSE(b.cloud->syncOnce().ok());
    EXPECT_FALSE(b.cloud->signedIn());
    EXPECT_EQ(b.signedOut.load(), 1);
    EXPECT_FALSE(b.secrets->values.contains(QStringLiteral("brimlote:session")));
    EXPECT_TRUE(b.store->isDirty(m.id));
}

TEST_F(MemoCloud, DatedMemosReachTheCloudEntries)
{
    Pc a(base());
    const QString who = email();
    a.signIn(who);
    // A second session on the same account lets the test read the rows over REST, apart from the
    // client it is checking.
    const tivomer::testing::Session session = CloudServer::shared().signIn(who);
    Note dated = a.store->create({}, QStringLiteral("title\nbody"), -1, QStringLiteral("2026-07-07"));
    ASSERT_TRUE(a.cloud->pushEntries({entryRowFor(dated)}).ok());
    // Asks the server anew on each call. Without a row it gives an empty object, so the title
    // check fails instead of first() running on an empty array.
    auto row = [&] {
        const auto answer = CloudServer::shared().rest("GET", QStringLiteral("entries?select=*&id=eq.") + dated.id, session);
        const QJsonArray rows = answer.json().array();
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    };
    // The first line of the text becomes the title and the rest the memo.
    EXPECT_EQ(row().value(QStringLiteral("title")).toString(), QStringLiteral("title"));
    EXPECT_EQ(row().value(QStringLiteral("memo")).toString(), QStringLiteral("body"));
    EXPECT_EQ(row().value(QStringLiteral("day")).toString(), QStringLiteral("2026-07-07"));
    EXPECT_FALSE(row().value(QStringLiteral("deleted")).toBool());

    dated.day.clear();
    a.store->save(dated, true);
    ASSERT_TRUE(a.cloud->pushEntries({entryRowFor(dated)}).ok());
    EXPECT_TRUE(row().value(QStringLiteral("deleted")).toBool());
    // Taking the day off marks the row deleted, yet the row keeps the day it last had.
    EXPECT_EQ(row().value(QStringLiteral("day")).toString(), QStringLiteral("2026-07-07"));
}

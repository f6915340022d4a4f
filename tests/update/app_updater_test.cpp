/*
 * Runs AppUpdater against a shared test server whose releases folder the tests fill with an
 * installer and a signed manifest. A test publishes first, then calls start, which reads the
 * manifest, then install, which downloads and verifies the file before handing it to the starter.
 * That starter is replaced by one that records what it was given and launches nothing. Timers run
 * on a manual clock, so the periodic check happens when a test advances it.
 */
#include "app/i18n/app_lang.h"
#include "app/update/app_updater.h"
#include "cloud_fixture.h"
#include "tests/support/await_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

using tivomer::testing::CloudServer;
using tivomer::testing::finish;

// An Ed25519 pair made by libsodium. The buffers are sized up front because the library writes
// through raw pointers and does not grow them.
struct KeyPair
{
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    KeyPair()
    {
        // sodium_init returns 1 when it has already run, which happens with a second pair, so any
        // non-negative result is fine.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    QString sign(const QByteArray& text) const
    {
        // The signature is 64 raw bytes, which become 88 Base64 characters for the JSON manifest.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return QString::fromLatin1(signature.toBase64());
    }
};

// What the installer starter was handed, read at the moment it was.
struct Started
{
    QString program;
    QByteArray bytes;
    // Of the folder that holds the program, not of the program file itself.
    QFileDevice::Permissions folderPermissions;
    QProcessEnvironment environment;
};

class AppUpdaterTest : public ::testing::Test
{
protected:
    // The server is shared by the tests of this suite, so files published by one test stay on it
    // until another replaces them.
    static void SetUpTestSuite() { ASSERT_TRUE(CloudServer::shared().ok()) << CloudServer::shared().error().toStdString(); }

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        releases = QDir(server().storageDir()).filePath(u"releases"_s);
        ASSERT_TRUE(QDir().mkpath(releases));
        // 3 MiB plus 17 is 3145745 bytes, an odd number, so a download in power-of-two pieces ends
        // with a partial one.
        installer.resize(3 * 1024 * 1024 + 17);
        // Fresh random bytes for each test make an installer left over from an earlier one fail
        // the byte comparison and the hash.
        for (qsizetype i = 0; i < installer.size(); ++i)
            installer[i] = char(QRandomGenerator::global()->bounded(256));
        put(u"setup.exe"_s, installer);
    }

    static CloudServer& server() { return CloudServer::shared(); }

    void put(const QString& name, const QByteArray& bytes) const
    {
        // Replaces a file of the same name. Leaving the function closes the file, so its content
        // is flushed before the updater asks the server for it.
        QFile file(QDir(releases).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A manifest for version with the installer's SHA-256, signed by key.
    void publish(const QString& version, const KeyPair& by, const QByteArray& signedBytes, QJsonObject more = {})
    {
        // The hash is of signedBytes, which need not be what setup.exe holds. Passing other bytes
        // gives a manifest with a valid signature and a hash that does not match the download.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(signedBytes, QCryptographicHash::Sha256).toHex());
        QJsonObject manifest{{u"version"_s, version},
                             {u"url"_s, server().baseUrl() + u"/storage/v1/object/public/releases/setup.exe"_s},
                             {u"sha256"_s, sha},
                             {u"signature"_s, by.sign(AppUpdater::signedText(version, sha))}};
        // Merged after signing, so an entry here replaces a field of the same name without
        // renewing the signature. A null signature or a numeric url is made this way.
        for (auto it = more.begin(); it != more.end(); ++it)
            manifest.insert(it.key(), it.value());
        put(u"latest.json"_s, QJsonDocument(manifest).toJson());
    }

    // Builds an updater wired to the fixture's clock, folder and recorder. Passing nullopt plays a
    // host that does not know its running version.
    std::unique_ptr<AppUpdater> updater(std::optional<QString> running = u"0.9.40+41"_s)
    {
        AppUpdater::Options o;
        o.baseUrl = server().baseUrl();
        o.publicKey = key.publicKey;
        o.appVersion = [running]() -> QCoro::Task<std::optional<QString>> { co_return running; };
        // Reads the file and the folder's permissions during the call, so the record stays valid
        // whatever happens to the download folder afterwards.
        o.startInstaller = [this](const QString& program, const QProcessEnvironment& env) {
            QFile file(program);
            (void)file.open(QIODevice::ReadOnly);
            started.push_back({program, file.readAll(), QFileInfo(QFileInfo(program).path()).permissions(), env});
            return true;
        };
        o.hostFolder = u"/opt/tivomer"_s;
        o.tempFolder = temp.path();
        // A plain pointer to the fixture's clock. The updaters are locals of the test bodies and
        // so are destroyed before it.
        o.clock = &clock;
        auto u = std::make_unique<AppUpdater>(std::move(o));
        // Adds up over the updaters a test creates, so a test that counts notices resets it first.
        QObject::connect(u.get(), &AppUpdater::changed, u.get(), [this] { ++notifications; });
        return u;
    }

    QTemporaryDir temp;
    QString releases;
    QByteArray installer;
    KeyPair key;
    // Shared by the updaters of one test, so pending() counts the timers of all of them together.
    ManualClock clock;
    std::vector<Started> started;
    int notifications = 0;
    // Error texts are compared word for word in Korean.
    ScopedAppLangForTesting korean{AppLang::ko};
};

TEST(AppUpdaterVersions, IsNewerComparesThreeNumbers)
{
    // Parts compare as numbers, so 1.2.10 beats 1.2.9 although it sorts lower as text. A missing
    // part counts as zero, which makes 1.3 equal to 1.3.0, and the build number after the plus
    // sign does not count. Equal is not newer.
    const std::tuple<const char16_t*, const char16_t*, bool> cases[] = {
        {u"1.2.10", u"1.2.9", true},  {u"1.3", u"1.3.0", false},     {u"2.0.0+5", u"2.0.0+9", false},
        {u"1.2.x", u"1.2.0", false},  {u"1.2.3.9", u"1.2.3", false}, {u"1.2.3", u"1.2.10", false},
        {u"0.9.41", u"0.9.40", true}, {u"", u"0.0.1", false},        {u"1", u"0.9.99", true}};
    for (const auto& [a, b, newer] : cases)
        EXPECT_EQ(AppUpdater::isNewer(QString::fromUtf16(a), QString::fromUtf16(b)), newer)
            << QString::fromUtf16(a).toStdString() << " vs " << QString::fromUtf16(b).toStdString();
}

TEST_F(AppUpdaterTest, ANewerSignedReleaseIsFoundDownloadedAndStarted)
{
    publish(u"0.9.41+50"_s, key, installer, {{u"notes"_s, u"달력이 빨라졌어요"_s}});
    auto u = updater();
    ASSERT_TRUE(finish(u->start()));
    // The running version loses its build number, while the announced one keeps its own.
    EXPECT_EQ(u->currentVersion(), u"0.9.40"_s);
    ASSERT_EQ(u->latestVersion(), u"0.9.41+50"_s);
    EXPECT_EQ(u->notes(), u"달력이 빨라졌어요"_s);
    EXPECT_TRUE(u->lastChecked().has_value());
    EXPECT_EQ(clock.pending(), 1); // the four-hourly check

    // Drops the notices that start caused, so that the limits below cover the installation alone.
    notifications = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // Not awaited yet: the task runs up to its first suspension, by which time progress must
    // already be 0.0 and not empty.
    auto first = tivomer::testing::watch(u->install());
    EXPECT_EQ(u->progress(), 0.0);
    // A second tap while downloading does nothing.
    ASSERT_TRUE(finish(u->install()));
    ASSERT_TRUE(finish(first, 60'000));
    // One entry after two calls shows that the second did not start a download of its own.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].bytes, installer);
    EXPECT_TRUE(started[0].program.startsWith(temp.path() + u"/mirovat-update-"_s));
    EXPECT_TRUE(started[0].program.endsWith(u"/setup.exe"_s));
    // Leaves out the owner's bits, which the updater itself needs. Any other bit set on the folder
    // fails the check.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(started[0].folderPermissions & others) << "a folder of this user's only";
    EXPECT_EQ(started[0].environment.value(u"MIROVAT_UPDATE"_s), u"1"_s);
    EXPECT_EQ(started[0].environment.value(u"MIROVAT_UPDATE_DIR"_s), u"/opt/tivomer"_s);
    EXPECT_EQ(u->progress(), 1.0);
    EXPECT_FALSE(u->error().has_value());
    // The test's clock stands still: one notice for the start, one for the first piece, one for
    // the last and one for the hand-over, however many pieces came.
    EXPECT_LE(notifications, 4);
    // Three are enough, since the first piece may also be the last.
    EXPECT_GE(notifications, 3);
    // Installed: a further tap does nothing.
    ASSERT_TRUE(finish(u->install()));
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(AppUpdaterTest, RefusedReleases)
{
    KeyPair stranger;
    QByteArray tampered = installer;
    // Flips a single bit and keeps the size, so the hash is what tells the two files apart.
    tampered[1000] = char(tampered[1000] ^ 1);
    const QString refusedText = u"받은 설치 파일이 확인되지 않아 실행하지 않았어요. 다시 눌러 주세요."_s;
    struct Case
    {
        const char* name;
        std::function<void()> publish;
        // True when the manifest passes as a newer release and the refusal comes at install. False
        // when the check already finds nothing to offer.
        bool announced;
    };
    const Case cases[] = {
        {"tampered file", [&] { publish(u"0.9.41"_s, key, tampered); }, true},
        {"wrong signature", [&] { publish(u"0.9.41"_s, stranger, installer); }, true},
        {"signed for another version", [&] {
             // Signs for 0.9.41, then rewrites the version to 0.9.99 and leaves the signature
             // alone. The installer still matches its hash, so the signed version text is what
             // gives the mismatch away.
             publish(u"0.9.41"_s, key, installer);
             QFile f(QDir(releases).filePath(u"latest.json"_s));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
             m[u"version"_s] = u"0.9.99"_s;
             put(u"latest.json"_s, QJsonDocument(m).toJson());
         }, true},
        {"no signature", [&] { publish(u"0.9.41"_s, key, installer, {{u"signature"_s, QJsonValue()}}); }, true},
        {"older version", [&] { publish(u"0.9.39"_s, key, installer); }, false},
        {"same version", [&] { publish(u"0.9.40+99"_s, key, installer); }, false},
        {"broken manifest", [&] { put(u"latest.json"_s, "{\"version\": \"0.9.41\", "); }, false},
        {"not an object", [&] { put(u"latest.json"_s, "[\"0.9.41\"]"); }, false},
        {"wrong type", [&] { publish(u"0.9.41"_s, key, installer, {{u"url"_s, 5}}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        c.publish();
        // The server holds the genuine installer in every case, so what differs is the manifest.
        put(u"setup.exe"_s, installer);
        // A new updater for each case, so that no error or known version carries over from the one
        // before.
        auto u = updater();
        ASSERT_TRUE(finish(u->start()));
        EXPECT_EQ(u->latestVersion().has_value(), c.announced);
        ASSERT_TRUE(finish(u->install(), 60'000));
        EXPECT_TRUE(started.empty());
        // Empty again after a refusal, unlike the 1.0 that remains after a successful hand-over.
        EXPECT_FALSE(u->progress().has_value());
        if (c.announced) {
            EXPECT_EQ(u->error(), refusedText);
            EXPECT_FALSE(QFileInfo::exists(u->downloadFolder())) << "the refused file is gone";
        }
    }
}

TEST_F(AppUpdaterTest, ChecksFollowTheManifest)
{
    // A failed download says so and can be tried again.
    publish(u"0.9.41"_s, key, installer);
    auto u = updater();
    ASSERT_TRUE(finish(u->start()));
    // Removed after the check, so the release is known and the download is what fails.
    QFile::remove(QDir(releases).filePath(u"setup.exe"_s));
    ASSERT_TRUE(finish(u->install(), 60'000));
    EXPECT_EQ(u->error(), u"업데이트를 받지 못했어요. 인터넷 연결을 확인하고 다시 눌러 주세요."_s);
    EXPECT_FALSE(u->progress().has_value());
    EXPECT_TRUE(started.empty());
    // The same updater tries again without a new check, so the failed attempt must have kept the
    // release it knew.
    put(u"setup.exe"_s, installer);
    ASSERT_TRUE(finish(u->install(), 60'000));
    EXPECT_EQ(started.size(), 1u);

    // The four-hourly check: the same version as the running one clears the known newer one;
    // a manifest without notes gives empty notes.
    auto v = updater();
    // The manifest still says 0.9.41, so this updater first knows a newer release, which the next
    // check has to clear.
    ASSERT_TRUE(finish(v->start()));
    EXPECT_EQ(v->notes(), QString());
    publish(u"0.9.40"_s, key, installer);
    // Fires the timers of both updaters on this clock. The check itself goes over the network, so
    // its result has to be waited for.
    clock.advance(AppUpdater::kCheckEveryMs);
    EXPECT_TRUE(tivomer::testing::spinUntil([&] { return !v->latestVersion().has_value(); }));
    EXPECT_EQ(clock.pending(), 2); // each updater re-armed its own

    // While the running version is unknown, checks record their time but announce nothing.
    publish(u"9.0.0"_s, key, installer);
    // 9.0.0 is far above the other versions used here, so the missing announcement comes from the
    // unknown running version and not from the comparison.
    auto w = updater(std::nullopt);
    ASSERT_TRUE(finish(w->start()));
    EXPECT_EQ(w->currentVersion(), QString());
    EXPECT_TRUE(w->lastChecked().has_value());
    EXPECT_FALSE(w->latestVersion().has_value());

    // A host that cannot answer: no check, no timer.
    AppUpdater::Options o;
    o.baseUrl = server().baseUrl();
    o.clock = &clock;
    o.appVersion = []() -> QCoro::Task<std::optional<QString>> {
        // The co_return below is never reached but makes this lambda a coroutine, so the exception
        // is stored in the task and appears when it is awaited. Without it the call itself would
        // throw.
        throw std::runtime_error("no channel");
        co_return std::nullopt;
    };
    AppUpdater silent(std::move(o));
    // The earlier updaters are still alive with timers of their own, so the count is compared with
    // its value before the start instead of with zero.
    const int pending = clock.pending();
    ASSERT_TRUE(finish(silent.start()));
    EXPECT_FALSE(silent.lastChecked().has_value());
    EXPECT_EQ(clock.pending(), pending);
}

} // namespace
} // namespace tivomer

// Google sign-in of the cloud account: one browser sign-in at the fake Google on loopback signs
// in to the local cloud server (which checks the ID token against the fake's keys) and links the
// account's calendars.
#include "app/auth/google_auth.h"
#include "app/i18n/app_lang.h"
#include "app/platform/preference_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/google/google_link.h"
#include "app/sync/google/google_sign_in.h"
#include "cloud_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/browser_load.h"
#include "tests/support/fake_google_server.h"
#include "tests/support/memory_secret_store.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::CloudServer;
using testing::FakeGoogleServer;
using testing::finish;
using testing::load;
using testing::spinUntil;
using testing::watch;

namespace {

// The fake Google and a cloud server that trusts its keys for its client id, for the whole program.
struct World
{
    FakeGoogleServer google;
    CloudServer cloud{CloudServer::Options{{u"--google-jwks"_s, google.jwksUrl(), u"--google-client-id"_s,
                                            QString::fromLatin1(FakeGoogleServer::clientId)}}};

    static World& shared()
    {
        static World world;
        return world;
    }
};

// One PC: its linked-calendar service, Google sign-in and cloud client.
struct Pc
{
    explicit Pc(FakeGoogleServer& google, const CloudServer& server)
    {
        GoogleAuth::Options options;
        options.services = GoogleServices::at(QUrl(google.base()), QString::fromLatin1(FakeGoogleServer::clientId));
        options.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        auth = std::make_unique<GoogleAuth>(options);
        prefs = std::make_unique<PreferenceStore>(dir.filePath(u"preferences.json"_s));
        CalDavSyncOptions sync{.preferences = prefs.get(), .secrets = &secrets, .periodicRefresh = false};
        attachGoogle(sync, *auth);
        calDav = std::make_unique<CalDavSync>(dir.filePath(u"caldav"_s), sync);
        cloud = std::make_unique<CloudClient>(CloudConfig{server.baseUrl(), server.publishableKey()}, &secrets);
    }

    // Signs in with the browser stand-in, which consents (or not, as Google is told) and follows
    // the redirect back.
    std::optional<QString> signIn()
    {
        const qsizetype before = opened.size();
        auto result = watch(signInWithGoogle(*calDav, *auth, *cloud));
        EXPECT_TRUE(spinUntil([&] { return opened.size() > before; }));
        load(load(opened.last()));
        EXPECT_TRUE(finish(result));
        return result->value.value_or(u"(not done)"_s);
    }

    QTemporaryDir dir;
    testing::MemorySecretStore secrets;
    QList<QUrl> opened;
    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<CalDavSync> calDav;
    std::unique_ptr<CloudClient> cloud;
};

class GoogleCloudSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setAppLangForTesting(AppLang::ko);
        ASSERT_TRUE(world.google.ok());
        ASSERT_TRUE(world.cloud.ok()) << world.cloud.error().toStdString();
        FakeGoogleServer& google = world.google;
        google.consent = FakeGoogleServer::Consent::grant;
        google.idTokenAudience = QString::fromLatin1(FakeGoogleServer::clientId);
        google.idTokenSeconds = 3600;
        google.idTokenBadSignature = false;
        google.calendarList = QJsonArray{QJsonObject{
            {"id", "primary-cal"}, {"summary", "내 캘린더"}, {"accessRole", "owner"}, {"primary", true}}};
        google.taskLists = {{u"inbox"_s, u"Inbox"_s, {}}};
    }
    void TearDown() override { setAppLangForTesting(std::nullopt); }

    World& world = World::shared();
};

TEST_F(GoogleCloudSignIn, OneBrowserSignInSignsInAndLinksTheCalendars)
{
    world.google.email = u"google-both@example.com"_s;
    Pc pc(world.google, world.cloud);
    EXPECT_EQ(pc.signIn(), std::nullopt);
    ASSERT_TRUE(pc.cloud->session());
    EXPECT_EQ(pc.cloud->session()->user.email, u"google-both@example.com"_s);
    // The session went to the credential store, as every sign-in's does.
    EXPECT_TRUE(pc.secrets.values.contains(pc.cloud->config().sessionKey()));
    ASSERT_EQ(pc.calDav->accounts().size(), 1);
    const LinkedAccount& account = pc.calDav->accounts()[0];
    EXPECT_EQ(account.username, u"google-both@example.com"_s);
    EXPECT_EQ(account.calendars.size(), 2); // the calendar and the task list
    EXPECT_EQ(pc.opened.size(), 1);         // no second browser window for the link
    const QString accountId = account.id;

    // The same Google account again: signed in, nothing linked anew.
    ASSERT_TRUE(finish(watch(pc.cloud->signOut())));
    EXPECT_EQ(pc.signIn(), std::nullopt);
    EXPECT_TRUE(pc.cloud->session());
    ASSERT_EQ(pc.calDav->accounts().size(), 1);
    EXPECT_EQ(pc.calDav->accounts()[0].id, accountId);

    // A Google account without calendars signs in and says the link must be made later.
    world.google.email = u"google-empty@example.com"_s;
    world.google.calendarList = {};
    Pc other(world.google, world.cloud);
    EXPECT_EQ(other.signIn(), u"로그인은 됐어요. 구글 캘린더 연결은 설정에서 다시 해 주세요 (이 계정에 캘린더가 없어요.)"_s);
    ASSERT_TRUE(other.cloud->session());
    EXPECT_EQ(other.cloud->session()->user.email, u"google-empty@example.com"_s);
    EXPECT_TRUE(other.calDav->accounts().isEmpty());
}

TEST_F(GoogleCloudSignIn, RefusedTokensAndConsentSignNothingIn)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeGoogleServer&)> setUp;
        QString answerStart;
    };
    const QString refused = u"구글로 로그인하지 못했어요: "_s;
    const QList<Case> cases{
        {"bad signature", [](FakeGoogleServer& g) { g.idTokenBadSignature = true; }, refused},
        {"other audience", [](FakeGoogleServer& g) { g.idTokenAudience = u"someone-else.example"_s; }, refused},
        {"expired", [](FakeGoogleServer& g) { g.idTokenSeconds = -60; }, refused},
        {"consent refused", [](FakeGoogleServer& g) { g.consent = FakeGoogleServer::Consent::deny; }, QString()},
    };
    for (const Case& c : cases) {
        SetUp();
        world.google.email = u"google-refused@example.com"_s;
        c.setUp(world.google);
        Pc pc(world.google, world.cloud);
        const std::optional<QString> answer = pc.signIn();
        ASSERT_TRUE(answer) << c.name;
        if (c.answerStart.isEmpty())
            EXPECT_EQ(*answer, QString()) << c.name;
        else
            EXPECT_TRUE(answer->startsWith(c.answerStart) && answer->size() > c.answerStart.size())
                << c.name << ": " << answer->toStdString();
        EXPECT_FALSE(pc.cloud->session()) << c.name;
        EXPECT_TRUE(pc.calDav->accounts().isEmpty()) << c.name;
    }
    EXPECT_EQ(world.cloud.sql(u"select count(*) from auth.users where email = 'google-refused@example.com'"_s),
              u"0"_s);
}

TEST_F(GoogleCloudSignIn, ServerWithoutGoogleSaysItIsNotTurnedOn)
{
    CloudServer plain;
    ASSERT_TRUE(plain.ok()) << plain.error().toStdString();
    world.google.email = u"google-off@example.com"_s;
    Pc pc(world.google, plain);
    EXPECT_EQ(pc.signIn(), u"구글 로그인이 아직 켜지지 않았어요. (서버 설정 필요)"_s);
    EXPECT_FALSE(pc.cloud->session());
    EXPECT_TRUE(pc.calDav->accounts().isEmpty());

    // No cloud answering at all.
    Pc offline(world.google, plain);
    offline.cloud = std::make_unique<CloudClient>(CloudConfig{u"http://127.0.0.1:9"_s, plain.publishableKey()},
                                                  &offline.secrets);
    EXPECT_EQ(offline.signIn(), u"네트워크 연결을 확인해 주세요."_s);
}

} // namespace

} // namespace tivomer

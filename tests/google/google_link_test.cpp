#include "app/auth/google_auth.h"
#include "app/i18n/app_lang.h"
#include "app/platform/preference_store.h"
#include "app/sync/google/google_link.h"
#include "tests/support/await_task.h"
#include "tests/support/browser_load.h"
#include "tests/support/fake_google_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::FakeGoogleServer;
using testing::finish;
using testing::load;
using testing::spinUntil;
using testing::watch;

namespace {

TEST(GoogleLink, ConnectGoogleLinksTheCalendarListAndUnlinkingRevokes)
{
    setAppLangForTesting(AppLang::ko);
    QTemporaryDir dir;
    FakeGoogleServer google;
    ASSERT_TRUE(google.ok());
    google.calendarList = QJsonArray{
        QJsonObject{{"id", "team@group.calendar.google.com"}, {"summary", "팀"}, {"accessRole", "reader"}},
        QJsonObject{
            {"id", "minji@example.com"}, {"summary", "민지"}, {"accessRole", "owner"}, {"primary", true}},
    };
    const QString refresh = google.grant(u"rt-link"_s);
    GoogleAuth::Options authOptions;
    authOptions.services =
        GoogleServices::at(QUrl(google.base()), QString::fromLatin1(FakeGoogleServer::clientId));
    GoogleAuth auth(authOptions);
    PreferenceStore prefs(dir.filePath(u"preferences.json"_s));
    testing::MemorySecretStore secrets;
    CalDavSyncOptions options{.preferences = &prefs, .secrets = &secrets, .periodicRefresh = false};
    attachGoogle(options, auth);
    CalDavSync sync(dir.filePath(u"caldav"_s), options);

    auto linked = watch(sync.connectGoogle({.email = u"minji@example.com"_s, .refreshToken = refresh}));
    ASSERT_TRUE(finish(linked));
    EXPECT_EQ(*linked->value, std::nullopt);
    ASSERT_EQ(sync.accounts().size(), 1);
    const LinkedAccount& account = sync.accounts()[0];
    EXPECT_EQ(account.provider, CalDavProvider::google);
    ASSERT_EQ(account.calendars.size(), 2);
    EXPECT_EQ(account.calendars[0].name, u"민지"_s);
    EXPECT_TRUE(account.calendars[0].enabled);
    EXPECT_EQ(account.calendars[0].href,
              authOptions.services.caldav.toString() + u"minji%40example.com/events/"_s);
    EXPECT_FALSE(account.calendars[1].enabled); // read-only: linked switched off
    EXPECT_EQ(secrets.values.value(u"caldav:"_s + account.id), refresh);
    // The calendar list went with a bearer token for that grant.
    EXPECT_TRUE(google.apiLog.contains(u"GET /calendar/v3/users/me/calendarList"_s));

    const QString id = account.id;
    ASSERT_TRUE(finish(sync.disconnect(id)));
    EXPECT_TRUE(sync.accounts().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return google.revoked.contains(refresh); }));
    EXPECT_FALSE(secrets.values.contains(u"caldav:"_s + id));

    // A Google that refuses the calendar scope says so.
    google.grant(u"rt-2"_s);
    google.scriptedApiStatus = {403};
    auto refused = watch(sync.connectGoogle({.email = u"b@example.com"_s, .refreshToken = u"rt-2"_s}));
    ASSERT_TRUE(finish(refused));
    EXPECT_EQ(*refused->value, u"구글이 캘린더 접근을 막았어요. 연결할 때 캘린더 권한을 허용해 주세요."_s);
    setAppLangForTesting(std::nullopt);
}

TEST(GoogleLink, ConnectGoogleWithoutALoginSignsInInTheBrowserFirst)
{
    setAppLangForTesting(AppLang::ko);
    QTemporaryDir dir;
    FakeGoogleServer google;
    ASSERT_TRUE(google.ok());
    google.calendarList = QJsonArray{
        QJsonObject{{"id", "minji@example.com"}, {"summary", "민지"}, {"accessRole", "owner"}, {"primary", true}}};
    QList<QUrl> opened;
    bool browserOpens = true;
    GoogleAuth::Options authOptions;
    authOptions.services = GoogleServices::at(QUrl(google.base()), QString::fromLatin1(FakeGoogleServer::clientId));
    authOptions.openBrowser = [&](const QUrl& url) {
        opened.append(url);
        return browserOpens;
    };
    GoogleAuth auth(authOptions);
    PreferenceStore prefs(dir.filePath(u"preferences.json"_s));
    testing::MemorySecretStore secrets;
    CalDavSyncOptions options{.preferences = &prefs, .secrets = &secrets, .periodicRefresh = false};
    attachGoogle(options, auth);
    CalDavSync sync(dir.filePath(u"caldav"_s), options);

    // The browser follows the consent page back to the loopback redirect.
    auto follow = [&] {
        const qsizetype before = opened.size();
        auto result = watch(sync.connectGoogle());
        if (browserOpens) {
            EXPECT_TRUE(spinUntil([&] { return opened.size() > before; }));
            load(load(opened.last()));
        }
        EXPECT_TRUE(finish(result));
        return result->value.value_or(u"(not done)"_s);
    };
    google.consent = FakeGoogleServer::Consent::deny;
    EXPECT_EQ(follow(), QString());
    browserOpens = false;
    EXPECT_EQ(follow(), u"브라우저를 열지 못했어요."_s);
    EXPECT_TRUE(sync.accounts().isEmpty());

    browserOpens = true;
    google.consent = FakeGoogleServer::Consent::grant;
    EXPECT_EQ(follow(), std::nullopt);
    ASSERT_EQ(sync.accounts().size(), 1);
    EXPECT_EQ(sync.accounts()[0].username, u"minji@example.com"_s);
    EXPECT_TRUE(secrets.values.value(u"caldav:"_s + sync.accounts()[0].id).startsWith(u"rt-"_s));
    setAppLangForTesting(std::nullopt);
}

} // namespace

} // namespace tivomer

// The cloud client against the local cloud server over real PostgreSQL: both sign-in flows, the
// session in the credential store, refresh before expiry with rotation, refused tokens, sign-out and
// the realtime connection.
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/realtime_client.h"
#include "cloud/devserver/jwt.h"
#include "app/platform/error_boundary.h"
#include "support/dropping_proxy.h"
#include "support/sync_support.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

std::optional<CloudSession> storedSession(const MemorySecretStore& secrets, const CloudClient& client)
{
    const QString stored = secrets.values.value(client.config().sessionKey());
    return CloudSession::fromJson(QJsonDocument::fromJson(stored.toUtf8()).object());
}

std::optional<CloudSession> storedSession(const SignedIn& s)
{
    return storedSession(*s.secrets, *s.client);
}

// A token the server signed, changed to have expired a minute ago.
QString expiredCopy(const QString& accessToken)
{
    clouddev::JwtParts parts;
    if (!clouddev::splitJwt(accessToken.toUtf8(), &parts))
        return {};
    QFile secret(QDir(syncServer().dataDir()).filePath(QStringLiteral("jwt_secret")));
    if (!secret.open(QIODevice::ReadOnly))
        return {};
    QJsonObject claims = parts.claims;
    claims.insert("exp", double(QDateTime::currentSecsSinceEpoch() - 60));
    return QString::fromLatin1(clouddev::signHs256(claims, secret.readAll().trimmed()));
}

} // namespace

TEST(CloudClient, SignsInByEmailCodeAndKeepsTheSessionInTheStore)
{
    ASSERT_TRUE(syncServer().ok()) << syncServer().error().toStdString();
    SignedIn s = signInClient(freshEmail("code"));
    ASSERT_TRUE(s.client->session());
    EXPECT_EQ(s.client->session()->user.email, s.email);
    EXPECT_EQ(s.client->config().sessionKey(), QStringLiteral("sb-127-auth-token"));
    const auto stored = storedSession(s);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, s.client->session()->refreshToken);

    // A new client over the same store starts signed in and can read.
    CloudClient again(serverConfig(), s.secrets.get());
    QCoro::waitFor(again.loadSession());
    ASSERT_TRUE(again.session());
    EXPECT_EQ(again.userId(), s.client->userId());
    EXPECT_EQ(QCoro::waitFor(again.select(QStringLiteral("entries"), QStringLiteral("select=id"))).size(), 0);

    // A wrong code is refused and changes nothing.
    CloudClient other(serverConfig(), nullptr);
    QCoro::waitFor(other.sendEmailCode(s.email));
    int status = 0;
    EXPECT_TRUE(failsWithCloudError(other.verifyEmailCode(s.email, QStringLiteral("000000x")), &status));
    EXPECT_EQ(status, 403);
    EXPECT_FALSE(other.session());
}

TEST(CloudClient, MagicLinkCompletesOnlyTheSignInThisClientBegan)
{
    const QString email = freshEmail("link");
    MemorySecretStore secrets;
    CloudClient client(serverConfig(), &secrets);
    QList<CloudClient::AuthEvent> events;
    QObject::connect(&client, &CloudClient::authStateChanged, [&](CloudClient::AuthEvent e) { events.append(e); });
    QCoro::waitFor(client.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    const QUrl back = openMailedLink(syncServer().lastMail(email).value("link").toString());
    ASSERT_TRUE(client.isSignInLink(back)) << back.toString().toStdString() << " from " << syncServer().lastMail(email).value("link").toString().toStdString();
    // The link carries a one-use code, never the tokens.
    EXPECT_FALSE(back.toString().contains(QStringLiteral("access_token")));

    // Another client holds no verifier for it.
    CloudClient stranger(serverConfig(), nullptr);
    EXPECT_TRUE(failsWithCloudError([](CloudClient& c, QUrl u) -> QCoro::Task<> { co_await c.handleLink(u); }(
        stranger, back)));

    EXPECT_TRUE(QCoro::waitFor(client.handleLink(back)));
    ASSERT_TRUE(client.session());
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    EXPECT_EQ(client.session()->user.email, email);
    EXPECT_EQ(events, QList<CloudClient::AuthEvent>{CloudClient::AuthEvent::SignedIn});
    EXPECT_FALSE(QCoro::waitFor(client.handleLink(QUrl(QStringLiteral("mirovat://team/join?code=1")))));
}

// A mailed link that starts the calendar anew: the verifier kept beside the session completes it in
// the new run, once; a link this PC holds no verifier for is refused before the cloud is asked.
TEST(CloudClient, MagicLinkCompletesInALaterRunFromTheKeptVerifier)
{
    const QString email = freshEmail("coldlink");
    const QString verifierKey = serverConfig().verifierKey();
    EXPECT_EQ(verifierKey, QStringLiteral("sb-127-auth-token-code-verifier"));
    MemorySecretStore secrets;
    {
        CloudClient asking(serverConfig(), &secrets);
        QCoro::waitFor(asking.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    }
    ASSERT_TRUE(secrets.values.contains(verifierKey));
    rememberSecret(secrets.values.value(verifierKey));
    const QUrl back = openMailedLink(syncServer().lastMail(email).value("link").toString());

    CloudClient later(serverConfig(), &secrets);
    QCoro::waitFor(later.loadSession());
    ASSERT_FALSE(later.session());
    ASSERT_TRUE(QCoro::waitFor(later.handleLink(back)));
    ASSERT_TRUE(later.session());
    rememberSecret(later.session()->accessToken);
    rememberSecret(later.session()->refreshToken);
    EXPECT_EQ(later.session()->user.email, email);
    // Used up: the store holds the session and no verifier.
    EXPECT_EQ(secrets.values.keys(), QStringList{serverConfig().sessionKey()});

    // Opened once more in yet another run: nothing to complete it with.
    CloudClient again(serverConfig(), &secrets);
    const std::optional<CloudError> refused =
        cloudErrorOf([](CloudClient& c, QUrl u) -> QCoro::Task<> { co_await c.handleLink(u); }(again, back));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->code, QStringLiteral("flow_state_not_found"));
    EXPECT_TRUE(QString::fromUtf8(refused->what()).contains(QStringLiteral("ask for a new link"))) << refused->what();
    EXPECT_FALSE(again.session());
}

TEST(CloudClient, KeptVerifierIsReplacedByANewMailAndDroppedByASignInWithTheCode)
{
    const QString email = freshEmail("verifier");
    const QString verifierKey = serverConfig().verifierKey();
    MemorySecretStore secrets;
    CloudClient client(serverConfig(), &secrets);
    QCoro::waitFor(client.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    const QString first = secrets.values.value(verifierKey);
    QCoro::waitFor(client.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    const QString second = secrets.values.value(verifierKey);
    rememberSecret(first);
    rememberSecret(second);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    // A request the cloud refuses keeps the verifier of the last mail that went out.
    CloudClient broken(CloudConfig{serverConfig().baseUrl, QStringLiteral("sb_publishable_wrongKey")}, &secrets);
    EXPECT_TRUE(failsWithCloudError(broken.sendEmailCode(email, QStringLiteral("mirovat://auth/callback"))));
    EXPECT_EQ(secrets.values.value(verifierKey), second);

    // Signed in with the mail's code: a later run holds no verifier that its link could use.
    QCoro::waitFor(client.verifyEmailCode(email, syncServer().lastMail(email).value("code").toString()));
    ASSERT_TRUE(client.session());
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    EXPECT_EQ(secrets.values.keys(), QStringList{serverConfig().sessionKey()});
}

TEST(CloudClient, RefreshesBeforeExpiryAndRotatesTheRefreshToken)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("refresh"), clock);
    ASSERT_TRUE(s.client->session());
    const CloudSession first = *s.client->session();
    bool refreshed = false;
    QObject::connect(s.client.get(), &CloudClient::authStateChanged, [&](CloudClient::AuthEvent e) {
        refreshed = refreshed || e == CloudClient::AuthEvent::TokenRefreshed;
    });
    // Not yet due.
    const qint64 due = first.expiresAt * 1000 - CloudClient::refreshMarginMs - clock.nowMs();
    ASSERT_GT(due, 1000);
    clock.advance(due - 1000);
    EXPECT_FALSE(refreshed);
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return refreshed; }));
    const CloudSession second = *s.client->session();
    rememberSecret(second.accessToken);
    rememberSecret(second.refreshToken);
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(storedSession(s)->refreshToken, second.refreshToken);
    EXPECT_EQ(clock.nextDueIn(), second.expiresAt * 1000 - CloudClient::refreshMarginMs - clock.nowMs());

    // A request near expiry refreshes first and still succeeds.
    clock.advance(second.expiresAt * 1000 - clock.nowMs() - 20'000);
    QCoro::waitFor(s.client->select(QStringLiteral("entries"), QStringLiteral("select=id")));
    ASSERT_TRUE(s.client->session());
    EXPECT_NE(s.client->session()->refreshToken, second.refreshToken);
    rememberSecret(s.client->session()->accessToken);
    rememberSecret(s.client->session()->refreshToken);
}

TEST(CloudClient, ExpiredAccessTokenIsRefreshedAndForgedSessionSignsOut)
{
    SignedIn s = signInClient(freshEmail("expired"));
    ASSERT_TRUE(s.client->session());
    CloudSession session = *s.client->session();
    session.accessToken = expiredCopy(session.accessToken);
    ASSERT_FALSE(session.accessToken.isEmpty());
    rememberSecret(session.accessToken);
    // The server refuses the expired token; the client refreshes and repeats the request once.
    EXPECT_EQ(syncServer().rest("GET", QStringLiteral("entries"), Session{session.accessToken, {}, {}, {}}).status, 401);
    s.secrets->values.insert(s.client->config().sessionKey(),
                             QString::fromUtf8(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact)));
    CloudClient client(serverConfig(), s.secrets.get());
    QCoro::waitFor(client.loadSession());
    QCoro::waitFor(client.select(QStringLiteral("entries"), QStringLiteral("select=id")));
    ASSERT_TRUE(client.session());
    EXPECT_NE(client.session()->accessToken, session.accessToken);
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);

    // Forged tokens: refused, and the session ends here too.
    CloudSession forged = session;
    forged.accessToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.forged");
    forged.refreshToken = QStringLiteral("forged-refresh-token");
    MemorySecretStore store;
    store.values.insert(client.config().sessionKey(),
                        QString::fromUtf8(QJsonDocument(forged.toJson()).toJson(QJsonDocument::Compact)));
    CloudClient fooled(serverConfig(), &store);
    QCoro::waitFor(fooled.loadSession());
    ASSERT_TRUE(fooled.session());
    int status = 0;
    EXPECT_TRUE(failsWithCloudError(
        [](CloudClient& c) -> QCoro::Task<> { co_await c.select(QStringLiteral("entries"), QStringLiteral("select=id")); }(
            fooled),
        &status));
    EXPECT_EQ(status, 401);
    EXPECT_FALSE(fooled.session());
    EXPECT_FALSE(store.values.contains(client.config().sessionKey()));
}

TEST(CloudClient, SignOutEndsTheSessionOnTheServerAndHere)
{
    SignedIn s = signInClient(freshEmail("signout"));
    ASSERT_TRUE(s.client->session());
    const CloudSession was = *s.client->session();
    QCoro::waitFor(s.client->signOut());
    EXPECT_FALSE(s.client->session());
    EXPECT_TRUE(s.secrets->values.isEmpty());
    // The refresh token of the ended session gives nothing.
    const HttpResult r = syncServer().request(
        "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
        QJsonDocument(QJsonObject{{"refresh_token", was.refreshToken}}).toJson());
    EXPECT_EQ(r.status / 100, 4);
}

TEST(CloudClient, RealtimeJoinsReceivesChangesAndRejoinsAfterADrop)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("realtime"), clock);
    ASSERT_TRUE(s.client->session());
    tivomer::RealtimeClient& realtime = s.client->realtime();
    RealtimeChannel* channel = realtime.channel(QStringLiteral("entries-") + *s.client->userId());
    channel->onPostgresChanges({QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("entries"),
                                QStringLiteral("user_id=eq.") + *s.client->userId()});
    QList<QJsonObject> records;
    QObject::connect(channel, &RealtimeChannel::postgresChange,
                     [&](const QJsonObject& data) { records.append(data.value("record").toObject()); });
    channel->subscribe();
    ASSERT_TRUE(waitUntil([&] { return channel->status() == RealtimeChannel::Status::Subscribed; }));

    auto upsertRow = [&](const QString& id, const QString& title) {
        const QJsonObject row{{"id", id}, {"day", "2026-12-01"}, {"title", title},
                              {"modified_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        QCoro::waitFor(s.client->upsert(QStringLiteral("entries"), QJsonArray{row}, row.keys()));
    };
    upsertRow(QStringLiteral("rt-1"), QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return records.size() == 1; }));
    EXPECT_EQ(records[0].value("title").toString(), QStringLiteral("first"));

    // Heartbeats keep the connection; one that goes unanswered would drop it.
    clock.advance(tivomer::RealtimeClient::heartbeatMs);
    EXPECT_TRUE(realtime.connected());

    // A lost connection: the channel reports it, then reconnects and joins again.
    QList<RealtimeChannel::Status> seen;
    QObject::connect(channel, &RealtimeChannel::statusChanged,
                     [&](RealtimeChannel::Status st, const QString&) { seen.append(st); });
    realtime.abortForTesting();
    ASSERT_TRUE(waitUntil([&] { return !realtime.connected(); }));
    EXPECT_TRUE(seen.contains(RealtimeChannel::Status::ChannelError));
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return channel->status() == RealtimeChannel::Status::Subscribed; }));

    // A new token reaches the joined channel, which goes on receiving.
    QCoro::waitFor(s.client->refreshSession());
    rememberSecret(s.client->session()->accessToken);
    rememberSecret(s.client->session()->refreshToken);
    upsertRow(QStringLiteral("rt-2"), QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return records.size() == 2; }));
    EXPECT_EQ(records[1].value("title").toString(), QStringLiteral("second"));

    realtime.removeChannel(channel);
    EXPECT_TRUE(waitUntil([&] { return !realtime.connected(); }));
}

// One lost answer to a refresh: the cloud has already rotated the token, and only a repeat within
// its reuse time gets the successor. No answer at all never ends the session here; a refusal of
// the cloud does, and says so.
TEST(CloudClient, RefreshWhoseAnswerIsLostKeepsTheSession)
{
    DroppingProxy proxy(syncServer().baseUrl());
    const QString email = freshEmail("lost-answer");
    MemorySecretStore secrets;
    CloudClient client(CloudConfig{proxy.baseUrl(), syncServer().publishableKey()}, &secrets);
    QCoro::waitFor(client.sendEmailCode(email));
    QCoro::waitFor(client.verifyEmailCode(email, syncServer().lastMail(email).value("code").toString()));
    ASSERT_TRUE(client.session());
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    int ended = 0;
    QObject::connect(&client, &CloudClient::sessionEndedByCloud, [&] { ++ended; });
    const QString first = client.session()->refreshToken;

    proxy.dropAnswers("grant_type=refresh_token");
    guardedTask({}, QStringLiteral("refresh"), client.refreshSession());
    ASSERT_TRUE(waitUntil([&] { return !client.session() || client.session()->refreshToken != first; }, 60'000));
    EXPECT_EQ(proxy.dropped(), 1);
    ASSERT_TRUE(client.session());
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    EXPECT_EQ(storedSession(secrets, client)->refreshToken, client.session()->refreshToken);
    EXPECT_EQ(QCoro::waitFor(client.select(QStringLiteral("entries"), QStringLiteral("select=id"))).size(), 0);
    // The successor goes on rotating.
    const QString second = client.session()->refreshToken;
    QCoro::waitFor(client.refreshSession());
    ASSERT_TRUE(client.session());
    EXPECT_NE(client.session()->refreshToken, second);
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);

    // The cloud out of reach: the refresh fails, and the session stays kept.
    proxy.cut();
    const std::optional<CloudError> offline = cloudErrorOf(client.refreshSession());
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->offline());
    ASSERT_TRUE(client.session());
    ASSERT_TRUE(storedSession(secrets, client));
    EXPECT_EQ(ended, 0);

    // The cloud ends the session: a definite refusal signs out, forgets the session, and tells.
    CloudClient direct(serverConfig(), &secrets);
    QCoro::waitFor(direct.loadSession());
    ASSERT_TRUE(direct.session());
    QObject::connect(&direct, &CloudClient::sessionEndedByCloud, [&] { ++ended; });
    syncServer().sql(QStringLiteral("delete from auth.sessions where user_id = '%1'").arg(*direct.userId()));
    EXPECT_TRUE(failsWithCloudError(direct.refreshSession()));
    EXPECT_FALSE(direct.session());
    EXPECT_FALSE(secrets.values.contains(direct.config().sessionKey()));
    EXPECT_EQ(ended, 1);
}

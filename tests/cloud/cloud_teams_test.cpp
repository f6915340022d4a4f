// Team calendars through the relay of the local cloud server: PCs that never hear each other on
// the network share a team, and callers without the team's key reach nothing of it.
#include "app/i18n/app_lang.h"
#include "app/sync/cloud/team_cloud.h"
#include "app/sync/cloud/supabase_account_teams.h"
#include "app/sync/lan/account_teams.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "cloud/devserver/pg_connection.h"
#include "cloud_fixture.h"
#include "tests/lan/support/lan_test_support.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tivomer;
using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::Session;

namespace {

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString unique(const char* prefix)
{
    static int n = 0;
    return u"%1-%2-%3"_s.arg(QLatin1String(prefix)).arg(QDateTime::currentMSecsSinceEpoch()).arg(++n);
}

// The real procedures, with every call noted; `oldBackEnd` answers calls with member parameters
// as a back end without them does.
struct NotingApi final : TeamCloudApi
{
    explicit NotingApi(const CloudServer& server) : real(CloudConfig{server.baseUrl(), server.publishableKey()}) {}
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override
    {
        calls.append(name + (args.contains("p_member") ? u"+member"_s : QString()));
        if (oldBackEnd && args.contains("p_member"))
            throw CloudError(404, u"PGRST202"_s, u"Could not find the function"_s);
        auto call = real.rpc(name, args);
        co_return co_await std::move(call);
    }
    void listen(const QString& channel, std::function<void()> onChanged) override
    {
        real.listen(channel, std::move(onChanged));
    }
    void ping(const QString& channel) override
    {
        calls.append(u"ping"_s);
        real.ping(channel);
    }
    SupabaseTeamCloudApi real;
    QStringList calls;
    bool oldBackEnd = false;
};

// One PC: its team store on a UDP port of its own (so no other PC of the test hears it) and its relay.
struct Pc
{
    Pc(const QString& dir, const CloudServer& server)
    {
        teams = std::make_unique<LanTeams>(dir, loopbackSettings(freeUdpPort()));
        teams->start();
        auto noting = std::make_unique<NotingApi>(server);
        api = noting.get();
        cloud = std::make_unique<TeamCloud>(*teams, std::move(noting), teams->teamsDir());
        cloud->setBaseUrl(server.baseUrl());
        QCoro::waitFor(cloud->start());
    }
    ~Pc()
    {
        cloud.reset();
        teams.reset();
    }
    void sync() { QCoro::waitFor(cloud->syncAll()); }
    std::optional<QString> join(const QString& text)
    {
        std::optional<std::optional<QString>> result;
        teams->join(text, [&](std::optional<QString> error) { result = error; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 60000));
        return result.value_or(u"no answer"_s);
    }
    std::unique_ptr<LanTeams> teams;
    std::unique_ptr<TeamCloud> cloud;
    NotingApi* api = nullptr;
};

class CloudTeams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server().ok()) << server().error().toStdString();
        ASSERT_TRUE(dir.isValid());
        server().sql(u"delete from public.team_redeem_tries"_s);
    }
    static CloudServer& server() { return CloudServer::shared(); }
    // Syncs both PCs until the condition holds: the broadcast of a change may be lost, the
    // periodic sync would then catch it.
    static bool settle(std::initializer_list<Pc*> pcs, const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(60000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            for (Pc* pc : pcs)
                pc->sync();
        }
        return true;
    }
    HttpResult rpc(const QString& name, const QJsonObject& args, const QString& bearer = {}) const
    {
        return server().request("POST", u"/rest/v1/rpc/"_s + name, json(args), {}, bearer);
    }
    static QString entryTitle(const TeamCalendar& t, const QString& title)
    {
        for (const auto& [id, e] : t.entries.items())
            if (e.title() == title && !e.deleted())
                return id;
        return {};
    }

    ScopedAppLangForTesting korean{AppLang::ko};
    QTemporaryDir dir;
};

TEST_F(CloudTeams, TwoPcsShareATeamThroughTheRelay)
{
    Pc a(dir.filePath(u"a"_s), server());
    Pc b(dir.filePath(u"b"_s), server());
    TeamCalendar& t = a.teams->createTeam(u"가족"_s);
    ASSERT_TRUE(a.teams->create({.day = QDate(2026, 3, 7), .target = u"team:"_s + t.id, .title = u"첫 일정"_s}));
    a.sync();
    EXPECT_EQ(a.cloud->error(), std::nullopt);

    // The server holds the team under a token and its rows sealed: neither key nor text.
    const QString stored = server().sql(
        u"select string_agg(t::text, '|') from public.team_relay_rows t where team_id = '%1'"_s.arg(t.id));
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(t.key));
    EXPECT_FALSE(stored.contains(u"첫 일정"_s));
    EXPECT_FALSE(stored.contains(a.teams->me()));
    EXPECT_EQ(server().sql(u"select count(*) from public.team_relays where auth_hash like '%%1%'"_s.arg(t.key)), u"0"_s);

    // Invited by code; the code reaches the other PC only through the cloud.
    const QString code = *a.teams->invite(t);
    ASSERT_TRUE(waitFor([&] { return server().sql(u"select count(*) from public.team_invites where team_id = '%1'"_s.arg(t.id)) == u"1"_s; }, 30000));
    EXPECT_TRUE(b.teams->peers().isEmpty());
    EXPECT_EQ(b.join(code), std::nullopt);
    ASSERT_NE(b.teams->team(t.id), nullptr);
    TeamCalendar& seen = *b.teams->team(t.id);
    EXPECT_EQ(seen.key, t.key);
    ASSERT_TRUE(settle({&a, &b}, [&] { return !entryTitle(seen, u"첫 일정"_s).isEmpty(); }));

    // Rows both ways; the admin binds the joiner's key it heard through the relay.
    ASSERT_TRUE(b.teams->create({.day = QDate(2026, 3, 8), .target = u"team:"_s + t.id, .title = u"답장"_s}));
    ASSERT_TRUE(settle({&a, &b}, [&] { return !entryTitle(t, u"답장"_s).isEmpty() && t.memberKey(b.teams->me()); }));
    EXPECT_TRUE(b.teams->peers().isEmpty()) << "the PCs never met on the network";

    // A role change reaches the member.
    ASSERT_EQ(a.teams->setRole(t, b.teams->me(), TeamRole::read), std::nullopt);
    ASSERT_TRUE(settle({&a, &b}, [&] { return b.teams->roleOf(seen, b.teams->me()) == TeamRole::read; }));
    EXPECT_FALSE(b.teams->canWrite(seen));

    // Removal: a new key for the team; the removed PC still hears that it is out and leaves.
    const QString oldKey = t.key;
    ASSERT_EQ(a.teams->setRole(t, b.teams->me(), TeamRole::removed), std::nullopt);
    EXPECT_NE(t.key, oldKey);
    ASSERT_TRUE(settle({&a, &b}, [&] { return b.teams->team(t.id) == nullptr; }));
    // The admin goes on under the new key; the old generation takes no more rows.
    ASSERT_TRUE(a.teams->create({.day = QDate(2026, 3, 9), .target = u"team:"_s + t.id, .title = u"새 키"_s}));
    a.sync();
    EXPECT_EQ(a.cloud->error(), std::nullopt);
    const HttpResult oldPush = rpc(u"team_push"_s, {{"p_team", t.id},
                                                    {"p_key", team_relay::token(t.id, oldKey)},
                                                    {"p_rows", QJsonArray{}},
                                                    {"p_member", b.teams->me()},
                                                    {"p_secret", team_relay::memberSecret(t.id, b.teams->secret())}});
    EXPECT_GE(oldPush.status, 400) << oldPush.body.toStdString();
}

TEST_F(CloudTeams, JoinsByLinkAndTheLinkCanBeCut)
{
    Pc a(dir.filePath(u"a"_s), server());
    Pc b(dir.filePath(u"b"_s), server());
    TeamCalendar& t = a.teams->createTeam(u"동아리"_s);
    std::optional<std::optional<QString>> link;
    a.teams->inviteLink(t, [&](std::optional<QString> made) { link = made; });
    ASSERT_TRUE(waitFor([&] { return link.has_value(); }, 30000));
    ASSERT_TRUE(*link);
    EXPECT_TRUE(link->value().startsWith(server().baseUrl() + u"/storage/v1/object/public/releases/join.html?code="_s));
    const QString token = *LanTeams::linkToken(**link);
    EXPECT_EQ(token.size(), 24);
    EXPECT_EQ(server().sql(u"select count(*) from public.team_links where lookup = '%1'"_s.arg(token)), u"0"_s)
        << "the server keeps no token";

    std::optional<std::pair<std::optional<QString>, std::optional<QJsonObject>>> peeked;
    b.teams->peekLink(token, [&](std::optional<QString> e, std::optional<QJsonObject> found) { peeked = {e, found}; });
    ASSERT_TRUE(waitFor([&] { return peeked.has_value(); }, 30000));
    ASSERT_EQ(peeked->first, std::nullopt);
    ASSERT_TRUE(peeked->second);
    EXPECT_EQ(b.teams->joinFound(*peeked->second), std::nullopt);
    ASSERT_NE(b.teams->team(t.id), nullptr);

    // Later rows reach the other PC by the relay's broadcast alone, long before the periodic sync.
    ASSERT_TRUE(waitFor([&] { return b.cloud->lastSync().has_value(); }, 30000));
    ASSERT_TRUE(a.teams->create({.day = QDate(2026, 4, 1), .target = u"team:"_s + t.id, .title = u"알림으로"_s}));
    EXPECT_TRUE(waitFor([&] { return !entryTitle(*b.teams->team(t.id), u"알림으로"_s).isEmpty(); }, 30000));

    // Cut: the same link opens nothing any more.
    Pc c(dir.filePath(u"c"_s), server());
    a.teams->stopInviteLink(t);
    ASSERT_TRUE(waitFor([&] { return server().sql(u"select count(*) from public.team_links where team_id = '%1'"_s.arg(t.id)) == u"0"_s; }, 30000));
    peeked.reset();
    c.teams->peekLink(token, [&](std::optional<QString> e, std::optional<QJsonObject> found) { peeked = {e, found}; });
    ASSERT_TRUE(waitFor([&] { return peeked.has_value(); }, 30000));
    EXPECT_EQ(peeked->first, u"링크가 끊겼거나 기한이 지났어요. 새 초대 링크를 받아 주세요."_s);
}

// After the first sync of a run only what changed is pushed; a sync with nothing changed only
// pulls, and a cursor that did not move leaves cloud.json alone.
TEST_F(CloudTeams, LaterSyncsPushOnlyWhatChanged)
{
    Pc a(dir.filePath(u"a"_s), server());
    auto quiet = [&] { return waitFor([&] { return !a.cloud->busy(); }, 30000); };
    TeamCalendar& t = a.teams->createTeam(u"작은 팀"_s);
    ASSERT_TRUE(quiet());
    ASSERT_EQ(a.cloud->error(), std::nullopt);
    EXPECT_EQ(a.api->calls.mid(0, 3), (QStringList{u"team_register"_s, u"team_push+member"_s, u"ping"_s}));
    ASSERT_TRUE(QFile::exists(a.cloud->cloudFile()));
    EXPECT_TRUE(a.cloud->cursors().contains(t.id));

    a.api->calls.clear();
    QFile::remove(a.cloud->cloudFile());
    a.sync();
    EXPECT_EQ(a.api->calls, QStringList{u"team_pull+member"_s});
    EXPECT_FALSE(QFile::exists(a.cloud->cloudFile())) << "the same cursor is not written again";

    // A change syncs by itself, 150 ms after it was made.
    a.api->calls.clear();
    ASSERT_TRUE(a.teams->create({.day = QDate(2026, 6, 1), .target = u"team:"_s + t.id, .title = u"하나"_s}));
    EXPECT_TRUE(a.cloud->busy());
    ASSERT_TRUE(quiet());
    EXPECT_EQ(a.api->calls, (QStringList{u"team_push+member"_s, u"ping"_s, u"team_pull+member"_s}));
    EXPECT_TRUE(a.teams->pendingRows.value(t.id).isEmpty());

    // A back end without the member parameters: one refused call, the same again without them,
    // and none with them for the rest of the run.
    a.api->oldBackEnd = true;
    a.api->calls.clear();
    a.sync();
    EXPECT_TRUE(a.cloud->legacy());
    EXPECT_EQ(a.api->calls, (QStringList{u"team_pull+member"_s, u"team_pull"_s}));
    a.api->calls.clear();
    a.sync();
    EXPECT_EQ(a.api->calls, QStringList{u"team_pull"_s});
}

// More rows than the server hands out in one page, all changed within the overlap of a pull:
// the pull pages on until every row is in, and none is told as news.
TEST_F(CloudTeams, ALargeTeamArrivesPageByPage)
{
    Pc a(dir.filePath(u"a"_s), server());
    Pc b(dir.filePath(u"b"_s), server());
    TeamCalendar& t = a.teams->createTeam(u"큰 팀"_s);
    for (int i = 0; i < 1100; ++i)
        ASSERT_TRUE(a.teams->create({.day = QDate(2026, 1, 1).addDays(i % 365),
                                     .target = u"team:"_s + t.id,
                                     .title = u"일정 "_s + QString::number(i)}));
    a.sync();
    ASSERT_EQ(a.cloud->error(), std::nullopt);
    const QString code = *a.teams->invite(t);
    ASSERT_TRUE(waitFor([&] { return server().sql(u"select count(*) from public.team_invites where team_id = '%1'"_s.arg(t.id)) == u"1"_s; }, 30000));
    QList<TeamChange> told;
    QObject::connect(b.teams.get(), &LanTeams::teamChange, [&](const TeamChange& c) { told.append(c); });
    ASSERT_EQ(b.join(code), std::nullopt);
    ASSERT_TRUE(settle({&b}, [&] { return b.teams->team(t.id) && b.teams->team(t.id)->entries.size() == 1100; }));
    EXPECT_TRUE(told.isEmpty()) << told.size() << " news, the first: " << told.value(0).text.toStdString();
}

// The account's PCs share its team list; the rows of the list hold the key only sealed to them.
TEST_F(CloudTeams, TheAccountListCarriesTeamsToTheAccountsOtherPcs)
{
    const QString email = unique("teams") + u"@example.com"_s;
    Pc a(dir.filePath(u"a"_s), server());
    Pc b(dir.filePath(u"b"_s), server());
    TeamCalendar& t = a.teams->createTeam(u"우리집"_s);
    ASSERT_TRUE(a.teams->create({.day = QDate(2026, 5, 1), .target = u"team:"_s + t.id, .title = u"가족 여행"_s}));
    a.sync();

    // Each PC signed in to the same account with a client of its own.
    auto signedIn = [&](const QString& address) {
        auto client = std::make_unique<CloudClient>(CloudConfig{server().baseUrl(), server().publishableKey()},
                                                    nullptr, SyncClock::system(), nullptr, false);
        QCoro::waitFor(client->sendEmailCode(address));
        QCoro::waitFor(client->verifyEmailCode(address, server().lastMail(address).value("code").toString()));
        EXPECT_TRUE(client->session());
        return client;
    };
    const auto clientA = signedIn(email);
    const auto clientB = signedIn(email);
    AccountTeams onA(*a.teams, std::make_unique<SupabaseAccountTeamsApi>(*clientA));
    AccountTeams onB(*b.teams, std::make_unique<SupabaseAccountTeamsApi>(*clientB));
    QCoro::waitFor(onA.start());
    QCoro::waitFor(onB.start());
    // B was not known to A when A wrote the row: A seals the key to it at its next look.
    QCoro::waitFor(onA.syncNow());
    QCoro::waitFor(onB.syncNow());
    ASSERT_NE(b.teams->team(t.id), nullptr);
    EXPECT_EQ(b.teams->team(t.id)->key, t.key);
    const QString row = server().sql(u"select key from public.user_teams where team_id = '%1'"_s.arg(t.id));
    EXPECT_FALSE(row.isEmpty());
    EXPECT_FALSE(row.contains(t.key));
    ASSERT_TRUE(settle({&a, &b}, [&] { return !entryTitle(*b.teams->team(t.id), u"가족 여행"_s).isEmpty(); }));
    EXPECT_TRUE(QFile::exists(onB.filePath()));

    // Another account sees none of it.
    const Session stranger = server().signIn(unique("stranger") + u"@example.com"_s);
    EXPECT_EQ(server().rest("GET", u"user_teams?select=*"_s, stranger).json().array().size(), 0);
    EXPECT_EQ(server().rest("GET", u"user_pcs?select=*"_s, stranger).json().array().size(), 0);

    // Left on A: gone from the list, and from B at its next look.
    a.teams->leave(t);
    ASSERT_TRUE(waitFor([&] { return !onA.pushed().contains(b.teams->team(t.id)->id); }, 30000));
    QCoro::waitFor(onB.syncNow());
    EXPECT_EQ(b.teams->team(t.id), nullptr);
    onA.dispose();

    // Another account signed in on B: B's own teams are not taken for teams left elsewhere.
    TeamCalendar& own = b.teams->createTeam(u"내 팀"_s);
    QCoro::waitFor(onB.syncNow());
    ASSERT_TRUE(onB.pushed().contains(own.id));
    onB.dispose();
    const auto otherClient = signedIn(unique("other") + u"@example.com"_s);
    AccountTeams again(*b.teams, std::make_unique<SupabaseAccountTeamsApi>(*otherClient));
    QCoro::waitFor(again.start());
    EXPECT_NE(b.teams->team(own.id), nullptr);
    EXPECT_TRUE(again.pushed().contains(own.id));
    again.dispose();
}

// What a caller without the team's token can do: nothing. Run against the procedures directly.
TEST_F(CloudTeams, ProceduresKeepTeamsToTheirMembers)
{
    const QString team = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QString::fromLatin1(lan_crypto::randomBytes(16).toHex());
    const QString token = team_relay::token(team, key);
    const QString member = u"0123456789abcdef"_s;
    const QString secret = QString::fromLatin1(lan_crypto::randomBytes(32).toHex());
    const QByteArray rk = team_relay::rowsKey(team, key);
    auto push = [&](const QString& withToken, const QJsonArray& rows, const QString& who, const QString& credential,
                    const QString& bearer = {}) {
        return rpc(u"team_push"_s,
                   {{"p_team", team}, {"p_key", withToken}, {"p_rows", rows}, {"p_member", who}, {"p_secret", credential}},
                   bearer);
    };
    auto pull = [&](const QString& withToken, const QString& bearer = {}) {
        return rpc(u"team_pull"_s,
                   {{"p_team", team}, {"p_key", withToken}, {"p_since", QJsonValue()}, {"p_member", member}, {"p_secret", secret}},
                   bearer);
    };
    const QJsonObject row{{"id", team + u":e:1"_s}, {"title", u"비밀"_s}};
    const QJsonObject v2 = team_relay::sealRow(team, rk, row["id"].toString(), row, 2);

    ASSERT_EQ(rpc(u"team_register"_s, {{"p_team", team}, {"p_key", token}, {"p_epoch", 0}}).status, 204);
    ASSERT_EQ(push(token, {v2}, member, secret).status, 204);

    const Session other = server().signIn(unique("other") + u"@example.com"_s);
    const QString otherKey = QString::fromLatin1(lan_crypto::randomBytes(16).toHex());
    const QString wrong = team_relay::token(team, otherKey);
    for (const QString& bearer : {QString(), other.accessToken}) {
        SCOPED_TRACE(bearer.isEmpty() ? "anonymous" : "another user");
        // The id cannot be taken under another key, at the same or at a later generation.
        for (int epoch : {0, 1})
            EXPECT_GE(rpc(u"team_register"_s, {{"p_team", team}, {"p_key", wrong}, {"p_epoch", epoch}}, bearer).status, 400);
        EXPECT_GE(rpc(u"team_register"_s, {{"p_team", team}, {"p_key", wrong}, {"p_epoch", 1}, {"p_previous", wrong}}, bearer).status, 400);
        EXPECT_GE(pull(wrong, bearer).status, 400);
        EXPECT_GE(push(wrong, {v2}, member, secret, bearer).status, 400);
        EXPECT_GE(rpc(u"team_invite"_s, {{"p_team", team}, {"p_key", wrong}, {"p_code", QString(64, u'a')}, {"p_data", u"AA=="_s}, {"p_minutes", 10}}, bearer).status, 400);
        EXPECT_GE(rpc(u"team_link_create"_s, {{"p_team", team}, {"p_key", wrong}, {"p_token", QString(64, u'a')}, {"p_data", u"AA=="_s}, {"p_days", 7}}, bearer).status, 400);
        EXPECT_GE(rpc(u"team_link_revoke"_s, {{"p_team", team}, {"p_key", wrong}}, bearer).status, 400);
        // The tables themselves are closed to everyone.
        for (const char* table : {"team_relays", "team_relay_rows", "team_relay_members", "team_invites", "team_links"}) {
            const HttpResult r = server().request("GET", u"/rest/v1/"_s + QLatin1String(table), {}, {}, bearer);
            EXPECT_TRUE(r.status >= 400 || r.json().array().isEmpty()) << table << " " << r.body.toStdString();
        }
        // A known member id with another credential is refused.
        EXPECT_GE(push(token, {v2}, member, QString(64, u'0'), bearer).status, 400);
    }

    // An older copy sent again, and a row sealed under another key, change nothing stored.
    const QJsonObject v1 = team_relay::sealRow(team, rk, row["id"].toString(), QJsonObject{{"id", row["id"]}, {"title", u"옛것"_s}}, 1);
    ASSERT_EQ(push(token, {v1}, member, secret).status, 204);
    const HttpResult pulled = pull(token);
    ASSERT_EQ(pulled.status, 200) << pulled.body.toStdString();
    const QJsonArray rows = pulled.json().object()["rows"].toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(team_relay::openRow(team, rk, rows[0].toObject())->value("title"), u"비밀"_s);
    const QJsonObject forged = team_relay::sealRow(team, team_relay::rowsKey(team, otherKey), row["id"].toString(), row, 9);
    EXPECT_EQ(team_relay::openRow(team, rk, forged), std::nullopt);
    QJsonObject moved = v2;
    moved["id"] = team_relay::rowId(rk, team + u":e:2"_s);
    EXPECT_EQ(team_relay::openRow(team, rk, moved), std::nullopt) << "a sealed row under another id";
    // Malformed rows are refused whole.
    EXPECT_GE(push(token, {QJsonObject{{"id", u"x"_s}, {"data", u"AA=="_s}, {"v", 3}}}, member, secret).status, 400);
}

// A push still open while a quicker one commits: a pull in between must not hand out a cursor
// that passes over the slow push's rows once it commits.
TEST_F(CloudTeams, APushCommittingLateIsNotPassedOverByAPull)
{
    struct
    {
        QString team = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QByteArray key = lan_crypto::randomBytes(16).toHex();
        QString token = team_relay::token(team, QString::fromLatin1(key));
        QString member = u"fedcba9876543210"_s;
        QString secret = QString::fromLatin1(lan_crypto::randomBytes(32).toHex());
        QByteArray rk = team_relay::rowsKey(team, QString::fromLatin1(key));
    } relay;
    ASSERT_EQ(rpc(u"team_register"_s, {{"p_team", relay.team}, {"p_key", relay.token}, {"p_epoch", 0}}).status, 204);
    const auto pushSql = [&](const QString& entryId) {
        const QJsonObject row = team_relay::sealRow(relay.team, relay.rk, entryId, QJsonObject{{"id", entryId}}, 1);
        const QByteArray rows = QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact);
        return u"select public.team_push('%1', '%2', '%3'::jsonb, '%4', '%5')"_s.arg(relay.team, relay.token, QString::fromLatin1(rows), relay.member, relay.secret)
            .toUtf8();
    };
    const auto pull = [&](const QJsonValue& since) {
        const HttpResult r = rpc(u"team_pull"_s, {{"p_team", relay.team}, {"p_key", relay.token}, {"p_since", since}, {"p_member", relay.member}, {"p_secret", relay.secret}});
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json().object();
    };
    // The member is bound by its first push.
    ASSERT_EQ(server().sql(QString::fromUtf8(pushSql(relay.team + u":e:0"_s))), QString());
    const QJsonValue start = pull(QJsonValue())["cursor"];

    clouddev::PgConnection slow;
    QString error;
    ASSERT_TRUE(slow.open(server().superuserConnInfo() + " dbname=mirovat", &error)) << error.toStdString();
    ASSERT_TRUE(slow.execScript("begin").ok());
    ASSERT_TRUE(slow.exec(pushSql(relay.team + u":e:slow"_s)).ok());

    std::atomic<bool> quickDone = false;
    std::thread quick([&] {
        clouddev::PgConnection c;
        QString e;
        if (c.open(server().superuserConnInfo() + " dbname=mirovat", &e))
            c.exec(pushSql(relay.team + u":e:quick"_s));
        quickDone = true;
    });
    // The quick push has either committed or is waiting behind the slow one.
    const bool settled = waitFor(
        [&] {
            return quickDone ||
                   server().sql(u"select count(*) from pg_locks where locktype = 'advisory' and not granted"_s) != u"0"_s;
        },
        30000);
    const QJsonObject between = pull(start);
    ASSERT_TRUE(slow.execScript("commit").ok());
    quick.join();
    ASSERT_TRUE(settled);

    QSet<QString> seen;
    for (const QJsonValue& r : between["rows"].toArray())
        seen.insert(r.toObject()["id"].toString());
    const QJsonValue cursor = between["cursor"].isNull() ? start : between["cursor"];
    for (const QJsonValue& r : pull(cursor)["rows"].toArray())
        seen.insert(r.toObject()["id"].toString());
    EXPECT_TRUE(seen.contains(team_relay::rowId(relay.rk, relay.team + u":e:slow"_s))) << "the slow push's row was passed over";
    EXPECT_TRUE(seen.contains(team_relay::rowId(relay.rk, relay.team + u":e:quick"_s)));
}

TEST_F(CloudTeams, RedeemIsBoundedPerCallerAndPerCode)
{
    const QString team = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString token = team_relay::token(team, QString::fromLatin1(lan_crypto::randomBytes(16).toHex()));
    ASSERT_EQ(rpc(u"team_register"_s, {{"p_team", team}, {"p_key", token}, {"p_epoch", 0}}).status, 204);
    const auto keys = team_relay::codeKeys(u"123456"_s);
    ASSERT_TRUE(keys);
    ASSERT_EQ(rpc(u"team_invite"_s, {{"p_team", team}, {"p_key", token}, {"p_code", keys->lookup},
                                    {"p_data", team_relay::sealInvite(*keys, {{"id", team}})}, {"p_minutes", 10}})
                  .status,
              204);

    // Each account has 10 tries in 10 minutes, right or wrong; then it is refused.
    const Session guesser = server().signIn(unique("guesser") + u"@example.com"_s);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(rpc(u"team_redeem"_s, {{"p_code", QString(64, u'b')}}, guesser.accessToken).body, "null");
    EXPECT_EQ(rpc(u"team_redeem"_s, {{"p_code", keys->lookup}}, guesser.accessToken).status / 100, 4);

    // A code serves 10 joins, whoever asks.
    int served = 0;
    for (int i = 0; i < 12; ++i) {
        const Session joiner = server().signIn(unique("joiner") + u"@example.com"_s);
        const HttpResult r = rpc(u"team_redeem"_s, {{"p_code", keys->lookup}}, joiner.accessToken);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
        served += r.body != "null";
    }
    EXPECT_EQ(served, 10);

    // Anonymous callers share one bound.
    int refused = 0;
    for (int i = 0; i < 61; ++i)
        refused += rpc(u"team_redeem"_s, {{"p_code", QString(64, u'c')}}).status / 100 == 4;
    EXPECT_EQ(refused, 1);
}

TEST_F(CloudTeams, AnInviteIsUnreadableWithoutItsCode)
{
    const auto keys = team_relay::codeKeys(u"654321"_s);
    const auto near = team_relay::codeKeys(u"654322"_s);
    ASSERT_TRUE(keys && near);
    EXPECT_NE(keys->lookup, near->lookup);
    const QString sealed = team_relay::sealInvite(*keys, {{"id", u"t"_s}, {"key", u"00"_s}});
    EXPECT_FALSE(QByteArray::fromBase64(sealed.toLatin1()).contains("\"key\""));
    EXPECT_EQ(team_relay::openInvite(*keys, sealed)->value("id"), u"t"_s);
    EXPECT_EQ(team_relay::openInvite(*near, sealed), std::nullopt);
}

} // namespace

// Team chat: two signed-in members through the local cloud server, and a third account that must
// see nothing of them; the conversation's rules over a loopback channel.
#include "app/sync/chat/supabase_chat_lobby.h"
#include "app/sync/chat/team_chat.h"
#include "app/sync/cloud/realtime_client.h"
#include "app/sync/cloud/team_cloud.h"
#include "app/sync/lan/lan_crypto.h"
#include "support/sync_support.h"
#include "tests/support/loopback_chat_transport.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// A team as the relay knows it: an id and, per generation, a token of the key.
struct Team
{
    // A fresh id per Team keeps the tests apart on the server they share: rows left by one test
    // never belong to the team of another.
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // 16 random bytes written as hex give a key of 32 characters.
    QString key = QString::fromLatin1(lan_crypto::randomBytes(16).toHex());
};

// Same form as Team::key. It serves both as a wrong key, for an account that only guesses, and as
// the next key when a team rotates.
QString newKey()
{
    return QString::fromLatin1(lan_crypto::randomBytes(16).toHex());
}

// As the team's relay does when a team first syncs, or moves to a new key.
void registerTeam(SignedIn& who, const QString& team, const QString& key, int epoch = 0,
                  const QString& previousKey = {})
{
    // The server is given a token made from the team id and the key, not the key itself. A
    // rotation also passes the token of the key being replaced; a first registration leaves
    // p_previous out.
    QJsonObject args{{"p_team", team}, {"p_key", team_relay::token(team, key)}, {"p_epoch", epoch}};
    if (!previousKey.isEmpty())
        args.insert("p_previous", team_relay::token(team, previousKey));
    // waitFor runs the event loop until the call has finished, so the team is registered when this
    // returns and the steps after it can rely on that.
    QCoro::waitFor(who.client->rpc(QStringLiteral("team_register"), args));
}

// A row of the account's own team list, as anyone signed in can write one.
void writeTeamRow(SignedIn& who, const QString& team, const QString& key)
{
    // Unlike the relay calls, this row carries the plain key. Owning such a row must not count as
    // membership, which is what the first test checks with it.
    QCoro::waitFor(who.client->upsert(
        QStringLiteral("user_teams"),
        QJsonArray{QJsonObject{{"team_id", team}, {"name", "교무실"}, {"color", 1}, {"key", key}, {"owner", ""}}},
        {QStringLiteral("team_id"), QStringLiteral("name"), QStringLiteral("color"), QStringLiteral("key"),
         QStringLiteral("owner")}));
}

// Drops the reply, as callers need just success or the error that cloudErrorOf picks out. Team and
// token are taken by value so that they live in the coroutine across the co_await; the client is a
// reference and has to outlive the task.
QCoro::Task<> enroll(CloudClient& client, QString team, QString token)
{
    const QString procedure = QStringLiteral("chat_enroll");
    const QJsonObject args{{"p_team", team}, {"p_key", token}};
    co_await client.rpc(procedure, args);
}

// The reply's status to a join of the channel under the account's session: "ok" or "error".
QString joinStatus(SignedIn& who, const QString& channel)
{
    // A bare realtime connection shows the server's own answer, without the app's channel classes
    // in between.
    tivomer::testing::RealtimeClient raw(syncServer());
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(waitUntil([&] { return raw.connected(); }));
    // The access token in the payload decides whose rights the join is judged by; the connection
    // itself is not tied to the account.
    return raw
        .call(QStringLiteral("realtime:") + channel, QStringLiteral("phx_join"),
              QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}}},
                                                 {"presence", QJsonObject{{"key", ""}}}}},
                          {"access_token", who.client->session()->accessToken}})
        .value("status")
        .toString();
}

// One person at one PC: a signed-in account, a chat id, and the lobby with what it reported. The
// lobby is built on the account's client, so account is declared first and destroyed after it.
struct Pc
{
    SignedIn account;
    QString chatId = TeamChat::randomId();
    QString name;
    std::unique_ptr<SupabaseChatLobby> lobby;
    QList<ChatPeer> peers;
    QList<std::pair<ChatPeer, QString>> invites;

    // The lobby is made in the body, once account holds a client to refer to. Whether the sign-in
    // worked is left to the test, which can then stop with an ASSERT.
    Pc(const QString& tag, QString displayName) : account(signInClient(freshEmail(tag))), name(std::move(displayName))
    {
        lobby = std::make_unique<SupabaseChatLobby>(*account.client);
    }
    void join(const QString& team, const QString& key)
    {
        // Invitations pile up, while the peer list is replaced by each report, so peers shows who
        // is there now and can shrink. Both callbacks capture this, so a Pc must stay where it is
        // after joining.
        QCoro::waitFor(lobby->join(
            team, chatId, name, [this](const ChatPeer& p, const QString& ch) { invites.append({p, ch}); },
            [this](const QList<ChatPeer>& list) { peers = list; }, key));
    }
};

// For checking that the list is refused. It drops the rows, so a test that wants them calls
// chat_members directly.
QCoro::Task<> listMembers(CloudClient& client, QString team)
{
    const QString procedure = QStringLiteral("chat_members");
    const QJsonObject args{{"p_team", team}};
    co_await client.rpc(procedure, args);
}

// Keeps the order of the conversation, so that one comparison covers content, order and count
// together.
QStringList texts(const TeamChat& chat)
{
    QStringList out;
    for (const ChatMessage& m : chat.messages())
        out.append(m.text);
    return out;
}

} // namespace

TEST(TeamChatCloud, TwoMembersTalkAndAThirdAccountSeesNothing)
{
    Pc a(QStringLiteral("chat-a"), QStringLiteral("한가람"));
    Pc b(QStringLiteral("chat-b"), QStringLiteral("<b>Bo</b> & co"));
    Pc c(QStringLiteral("chat-c"), QStringLiteral("엿보기"));
    ASSERT_TRUE(a.account.client->session() && b.account.client->session() && c.account.client->session());
    const Team team;
    const QString kTeam = team.id;
    // Registered before the joins below, since those present a key that the server has to compare
    // with the registered one.
    registerTeam(a.account, team.id, team.key);
    // The third account knows the team's id but not its key, wrote itself a row of the team in its
    // own team list (even a copy of what a member's row could hold), and has a team of its own.
    const Team ofC;
    registerTeam(c.account, ofC.id, ofC.key);
    writeTeamRow(c.account, team.id, team.key);
    writeTeamRow(c.account, ofC.id, ofC.key);
    // Two different mistakes: here the right team with a token of an unknown key, next a token
    // that is valid but belongs to C's own team.
    EXPECT_TRUE(cloudErrorOf(enroll(*c.account.client, team.id, team_relay::token(team.id, newKey()))).has_value());
    EXPECT_TRUE(cloudErrorOf(enroll(*c.account.client, team.id, team_relay::token(ofC.id, ofC.key))).has_value())
        << "the token of another team";

    a.join(team.id, team.key);
    b.join(team.id, team.key);
    // Nothing is asserted on this join itself; its failure is seen further down in the lobby's
    // state and in C's empty peer list.
    c.join(team.id, newKey());
    // Exactly one peer on each side means that neither lists itself and that C is absent.
    ASSERT_TRUE(waitUntil([&] { return a.peers.size() == 1 && b.peers.size() == 1; }));
    // Compares id, name and busy flag at once. B's name holds markup and an ampersand, so it also
    // shows that names arrive unescaped and unchanged.
    EXPECT_EQ(a.peers.front(), (ChatPeer{b.chatId, b.name, false}));
    EXPECT_EQ(b.peers.front().id, a.chatId);

    // Busy flags travel in the lobby.
    QCoro::waitFor(b.lobby->setBusy(true));
    // The list is replaced on each report and may be empty for a moment, and front() on an empty
    // list is undefined, hence the check before it.
    ASSERT_TRUE(waitUntil([&] { return !a.peers.isEmpty() && a.peers.front().busy; }));
    QCoro::waitFor(b.lobby->setBusy(false));
    ASSERT_TRUE(waitUntil([&] { return !a.peers.isEmpty() && !a.peers.front().busy; }));

    // The member list of the cloud: both chat ids, for members only.
    const QJsonValue members = QCoro::waitFor(
        a.account.client->rpc(QStringLiteral("chat_members"), {{"p_team", kTeam}}));
    QStringList ids;
    for (const QJsonValue& row : members.toArray())
        ids.append(row.toObject().value("member_id").toString());
    // Chat ids are random and the query asks for no order, so both lists are sorted before they
    // are compared.
    ids.sort();
    QStringList expected{a.chatId, b.chatId};
    expected.sort();
    EXPECT_EQ(ids, expected);

    const QString channel = TeamChat::dmChannel(kTeam, a.chatId, b.chatId);
    // Both sides have to derive the same name whoever starts, or each would wait in a channel of
    // its own.
    ASSERT_EQ(channel, TeamChat::dmChannel(kTeam, b.chatId, a.chatId));
    QCoro::waitFor(a.lobby->invite(b.chatId, channel));
    ASSERT_TRUE(waitUntil([&] { return !b.invites.isEmpty(); }));
    EXPECT_EQ(b.invites.front().first.id, a.chatId);
    EXPECT_EQ(b.invites.front().second, channel);

    // B's chat is built from the channel and the name in the invitation, as a PC that was called
    // would do it.
    TeamChat chatA(*a.account.client, channel, a.name, b.name);
    TeamChat chatB(*b.account.client, b.invites.front().second, b.name, b.invites.front().first.name);
    QCoro::waitFor(chatA.open());
    QCoro::waitFor(chatB.open());
    // Messages are not kept for latecomers, so both sides must be present before the first one is
    // sent.
    ASSERT_TRUE(waitUntil([&] { return chatA.peerHere() && chatB.peerHere(); }));

    // The third account: refused on the pair's channel and on the lobby.
    auto* probe = c.account.client->realtime().channel(channel);
    QString refusal;
    QObject::connect(probe, &RealtimeChannel::statusChanged, probe,
                     [&](RealtimeChannel::Status s, const QString& why) {
                         // Keeps the first reason; a later error on the same channel does not
                         // overwrite it.
                         if (s == RealtimeChannel::Status::ChannelError && refusal.isEmpty())
                             refusal = why;
                     });
    QList<QString> probed;
    QObject::connect(probe, &RealtimeChannel::broadcast, probe,
                     [&](const QString&, const QJsonObject& p) { probed.append(p.value("text").toString()); });
    // Subscribed after both handlers are connected, so an early refusal or a stray broadcast
    // cannot slip by unseen.
    probe->subscribe();
    ASSERT_TRUE(waitUntil([&] { return !refusal.isEmpty(); }));
    // The wording ties the refusal to membership; a dropped connection could also end in a channel
    // error.
    EXPECT_TRUE(refusal.contains(QStringLiteral("members only"))) << refusal.toStdString();
    EXPECT_FALSE(c.lobby->subscribed());
    // Asks the server directly, as an unsubscribed lobby object alone would not tell whether the
    // server refused.
    EXPECT_EQ(joinStatus(c.account, TeamChat::lobbyChannel(kTeam)), QStringLiteral("error"));
    EXPECT_EQ(joinStatus(c.account, TeamChat::lobbyChannel(ofC.id)), QStringLiteral("error"))
        << "a team of one's own is no chat until one enrols in it";

    const QStringList fromA{QStringLiteral("안녕하세요 👋"), QStringLiteral("둘째 줄 🗓️"), QStringLiteral("셋")};
    // Each send is awaited before the next, which fixes the order that B is expected to see.
    for (const QString& t : fromA)
        QCoro::waitFor(chatA.send(t));
    ASSERT_TRUE(waitUntil([&] { return chatB.messages().size() == 3; }));
    EXPECT_EQ(texts(chatB), fromA);
    EXPECT_EQ(chatB.messages().front().from, a.name);
    EXPECT_FALSE(chatB.messages().front().mine);
    // B's window is in front: A sees its messages read.
    ASSERT_TRUE(waitUntil([&] { return chatA.isRead(2); }));

    QCoro::waitFor(chatB.send(QStringLiteral("<script>반가워요</script> 🎉")));
    // Four for A: its own three messages and B's reply, as a chat lists what it sent along with
    // what it received.
    ASSERT_TRUE(waitUntil([&] { return chatA.messages().size() == 4; }));
    EXPECT_EQ(chatA.messages().back().text, QStringLiteral("<script>반가워요</script> 🎉"));

    // B's PC drops off the network: A sees the peer gone; what A sends meanwhile is lost, as a
    // broadcast reaches only those subscribed; once B is back the talk goes on both ways.
    b.account.client->realtime().abortForTesting();
    ASSERT_TRUE(waitUntil([&] { return !chatA.peerHere(); }));
    QCoro::waitFor(chatA.send(QStringLiteral("아무도 없나요")));
    // Waits for both views: B connected again, and A seeing B present. Sending on the first alone
    // could lose the next message too.
    ASSERT_TRUE(waitUntil([&] { return chatB.connected() && chatA.peerHere(); }));
    QCoro::waitFor(chatA.send(QStringLiteral("다시 왔네요 ✨")));
    // Five for B: three from A, its own reply and the message sent after its return. The one sent
    // while it was away would have made six.
    ASSERT_TRUE(waitUntil([&] { return chatB.messages().size() == 5; }));
    QCoro::waitFor(chatB.send(QStringLiteral("네, 돌아왔어요")));
    // From here the two lists differ for good: A has seven because it keeps its own undelivered
    // message, B has six.
    ASSERT_TRUE(waitUntil([&] { return chatB.messages().size() == 6 && chatA.messages().size() == 7; }));
    // The first three were compared with fromA above, so mid(3) starts at B's own reply.
    EXPECT_EQ(texts(chatB).mid(3), (QStringList{QStringLiteral("<script>반가워요</script> 🎉"),
                                                QStringLiteral("다시 왔네요 ✨"), QStringLiteral("네, 돌아왔어요")}));
    EXPECT_EQ(texts(chatA).last(), QStringLiteral("네, 돌아왔어요"));

    // Nothing reached the probe, and the tables tell the third account nothing.
    EXPECT_TRUE(probed.isEmpty());
    EXPECT_TRUE(c.invites.isEmpty());
    EXPECT_TRUE(c.peers.isEmpty());
    // Here the server decides which rows C may read. An empty result passes as well; what counts
    // is that A's row is not among them.
    const QJsonArray seen = QCoro::waitFor(c.account.client->select(QStringLiteral("chat_ids"), QStringLiteral("select=*")));
    for (const QJsonValue& row : seen)
        EXPECT_NE(row.toObject().value("user_id").toString(), *a.account.client->userId());
    EXPECT_TRUE(cloudErrorOf(listMembers(*c.account.client, kTeam)).has_value());
    // Counted in the database itself, so it shows that the refused enrolments and the failed join
    // left no membership behind.
    EXPECT_EQ(syncServer().sql(QStringLiteral("select count(*) from public.chat_team_members where user_id = '%1'")
                                   .arg(*c.account.client->userId())),
              QStringLiteral("0"));

    // Ending from A reaches B.
    QCoro::waitFor(chatA.close());
    // A's close drops A's messages at once, while B learns of the end through the channel and
    // still has to close its own side.
    ASSERT_TRUE(waitUntil([&] { return chatB.ended(); }));
    EXPECT_TRUE(chatA.messages().isEmpty());
    QCoro::waitFor(chatB.close());
}

TEST(TeamChatCloud, NobodyPosesAsAnotherMemberOrCallsOutsideTheTeam)
{
    Pc a(QStringLiteral("pose-a"), QStringLiteral("가"));
    Pc b(QStringLiteral("pose-b"), QStringLiteral("나"));
    Pc c(QStringLiteral("pose-c"), QStringLiteral("다"));
    const Team team;
    const QString kTeam = team.id;
    registerTeam(a.account, team.id, team.key);
    a.join(team.id, team.key);
    b.join(team.id, team.key);
    // C enrols with the real key and is a true member. The refusals below are therefore about
    // whose id is used, not about membership.
    QCoro::waitFor(enroll(*c.account.client, team.id, team_relay::token(team.id, team.key)));
    // One peer, not two: C has enrolled but has not announced itself in the lobby.
    ASSERT_TRUE(waitUntil([&] { return a.peers.size() == 1; }));

    // C is a member but announces A's chat id, and invites under it: both are refused, so A's
    // invitations and conversations stay A's.
    const QString lobby = QStringLiteral("realtime:") + TeamChat::lobbyChannel(kTeam);
    // SupabaseChatLobby was given its chat id when it joined; a bare connection lets the test put
    // any id into the payload.
    tivomer::testing::RealtimeClient raw(syncServer());
    ASSERT_TRUE(waitUntil([&] { return raw.connected(); }));
    // With ack set the server answers broadcasts too, so the forged invite below gets a status to
    // check.
    const QJsonObject joined = raw.call(
        lobby, QStringLiteral("phx_join"),
        QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}, {"ack", true}}},
                                           {"presence", QJsonObject{{"key", ""}}}}},
                    {"access_token", c.account.client->session()->accessToken}});
    ASSERT_EQ(joined.value("status").toString(), QStringLiteral("ok")) << "C is a member";
    const QJsonObject tracked =
        raw.call(lobby, QStringLiteral("presence"),
                 QJsonObject{{"type", "presence"},
                             {"event", "track"},
                             {"payload", QJsonObject{{"id", a.chatId}, {"name", "가"}, {"busy", false}}}});
    EXPECT_EQ(tracked.value("status").toString(), QStringLiteral("error"));
    const QJsonObject invited = raw.call(
        lobby, QStringLiteral("broadcast"),
        QJsonObject{{"type", "broadcast"},
                    {"event", "invite"},
                    {"payload", QJsonObject{{"to", b.chatId}, {"from", a.chatId}, {"name", "가"}, {"channel", "x"}}}});
    EXPECT_EQ(invited.value("status").toString(), QStringLiteral("error"));
    // C's own id passes, and its name arrives as it was typed.
    const QString own = TeamChat::randomId();
    // The same presence call with an id that belongs to nobody else goes through, so the refusal
    // above came from the id and not from the form of the message.
    EXPECT_EQ(raw.call(lobby, QStringLiteral("presence"),
                       QJsonObject{{"type", "presence"},
                                   {"event", "track"},
                                   {"payload", QJsonObject{{"id", own}, {"name", "<i>다</i>"}, {"busy", false}}}})
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));
    // Two peers for B: A, and C under its own id.
    ASSERT_TRUE(waitUntil([&] { return b.peers.size() == 2; }));
    EXPECT_TRUE(std::any_of(b.peers.begin(), b.peers.end(),
                            [&](const ChatPeer& p) { return p.id == own && p.name == QStringLiteral("<i>다</i>"); }));
    EXPECT_TRUE(b.invites.isEmpty());
    // A's chat id must still have its one row under A's account; the forged announcement has not
    // moved it to C.
    EXPECT_EQ(syncServer().sql(QStringLiteral("select count(*) from public.chat_ids c join auth.users u on u.id = "
                                              "c.user_id where c.chat_id = '%1' and u.id = '%2'")
                                   .arg(a.chatId, *a.account.client->userId())),
              QStringLiteral("1"));

    // chat-push: only into one's own conversation with a member.
    auto push = [&](Pc& from, const QString& fromId, const QString& to, const QString& channel) {
        const QByteArray body = QJsonDocument(QJsonObject{{"team", kTeam},
                                                          {"to", to},
                                                          {"channel", channel},
                                                          {"fromId", fromId},
                                                          {"fromName", from.name}})
                                    .toJson(QJsonDocument::Compact);
        // The session comes from one argument and the claimed sender id from another, so a call
        // can be made where the two disagree.
        return syncServer()
            .request("POST", QStringLiteral("/functions/v1/chat-push"), body,
                     {{"Content-Type", "application/json"}}, from.account.client->session()->accessToken)
            .status;
    };
    const QString ab = TeamChat::dmChannel(kTeam, a.chatId, b.chatId);
    // The accepted case comes first: it shows that the body is well formed, so each 403 after it
    // comes from the one value that was changed.
    EXPECT_EQ(push(a, a.chatId, b.chatId, ab), 200);
    EXPECT_EQ(push(c, a.chatId, b.chatId, ab), 403) << "posing as A";
    EXPECT_EQ(push(a, a.chatId, QStringLiteral("zzzzzzzzzz"), TeamChat::dmChannel(kTeam, a.chatId,
                                                                                    QStringLiteral("zzzzzzzzzz"))),
              403)
        << "a chat id of nobody in the team";
    // Both ids are fine here, but the channel is not the one that dmChannel gives for them.
    EXPECT_EQ(push(a, a.chatId, b.chatId, QStringLiteral("dm:elsewhere")), 403);

    // In the pair's own channel: oversized messages and floods are refused.
    tivomer::testing::RealtimeClient pair(syncServer());
    ASSERT_TRUE(waitUntil([&] { return pair.connected(); }));
    const QString topic = QStringLiteral("realtime:") + ab;
    ASSERT_EQ(pair.call(topic, QStringLiteral("phx_join"),
                       QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}, {"ack", true}}}}},
                                   {"access_token", a.account.client->session()->accessToken}})
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));
    // Returns the server's status for one message; the channel was joined with ack on, so each
    // broadcast is answered.
    auto say = [&](const QString& text) {
        return pair
            .call(topic, QStringLiteral("broadcast"),
                  QJsonObject{{"type", "broadcast"}, {"event", "msg"}, {"payload", QJsonObject{{"from", "가"}, {"text", text}}}})
            .value("status")
            .toString();
    };
    // 9000 characters in a single message, sent before the flood so that the flood limit cannot be
    // the cause of this error.
    EXPECT_EQ(say(QString(9000, QLatin1Char('x'))), QStringLiteral("error"));
    int refused = 0;
    // Far more than the burst and the refill of a slow run together.
    for (int i = 0; i < 120; ++i)
        refused += say(QStringLiteral("%1").arg(i)) == QLatin1String("error");
    EXPECT_GT(refused, 0) << "a flood is cut";
    // Some of the 120 must get through; if all were refused, the channel would be blocked and not
    // merely slowed.
    EXPECT_LT(refused, 120);
}

// A member removed from the team (the key moved to a new generation without it) is no chat
// member any more, while one who proves the new key goes on.
TEST(TeamChatCloud, MembershipHoldsOnlyUnderTheTeamsCurrentKey)
{
    Pc a(QStringLiteral("rotate-a"), QStringLiteral("관리자"));
    Pc b(QStringLiteral("rotate-b"), QStringLiteral("떠난 이"));
    const Team team;
    registerTeam(a.account, team.id, team.key);
    a.join(team.id, team.key);
    b.join(team.id, team.key);
    ASSERT_TRUE(waitUntil([&] { return a.peers.size() == 1 && b.peers.size() == 1; }));
    const QString lobby = TeamChat::lobbyChannel(team.id);
    const QString pair = TeamChat::dmChannel(team.id, a.chatId, b.chatId);
    // B is let into the pair's channel before the key changes, so its refusal later on can only
    // come from the change.
    ASSERT_EQ(joinStatus(b.account, pair), QStringLiteral("ok"));
    // B stays subscribed to the lobby over a connection of its own while it is removed.
    tivomer::testing::RealtimeClient held(syncServer());
    ASSERT_TRUE(waitUntil([&] { return held.connected(); }));
    const QString heldTopic = QStringLiteral("realtime:") + lobby;
    // This join has to succeed first, or there would be no live subscription for the key change to
    // end.
    ASSERT_EQ(held.call(heldTopic, QStringLiteral("phx_join"),
                        QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}}}}},
                                    {"access_token", b.account.client->session()->accessToken}})
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));

    const QString next = newKey();
    // Generation 1 with the old key as proof. B is not told the new key, which is what removes it
    // from the team.
    registerTeam(a.account, team.id, next, 1, team.key);
    // Its next token refresh ends the subscription.
    held.send(QJsonObject{{"topic", heldTopic},
                          {"event", "access_token"},
                          {"payload", QJsonObject{{"access_token", b.account.client->session()->accessToken}}},
                          {"ref", held.nextRef()}});
    // The answer is not a reply to the request but a system event on the topic, so it is picked
    // out by topic and event name.
    const QJsonObject closed = held.waitFor([&](const QJsonObject& m) {
        return m.value("topic").toString() == heldTopic && m.value("event").toString() == QLatin1String("system");
    });
    EXPECT_EQ(closed.value("payload").toObject().value("status").toString(), QStringLiteral("error"));
    EXPECT_EQ(joinStatus(a.account, lobby), QStringLiteral("error")) << "not yet proven under the new key";
    // A has to prove the new key as well: registering it did not carry A's membership over, as the
    // refusal just above shows.
    QCoro::waitFor(enroll(*a.account.client, team.id, team_relay::token(team.id, next)));

    EXPECT_EQ(joinStatus(a.account, lobby), QStringLiteral("ok"));
    EXPECT_EQ(joinStatus(b.account, lobby), QStringLiteral("error"));
    EXPECT_EQ(joinStatus(b.account, pair), QStringLiteral("error"));
    EXPECT_EQ(joinStatus(a.account, pair), QStringLiteral("error")) << "the other side is no member";
    EXPECT_TRUE(cloudErrorOf(enroll(*b.account.client, team.id, team_relay::token(team.id, team.key))).has_value())
        << "the old key's token";
    EXPECT_TRUE(cloudErrorOf(listMembers(*b.account.client, team.id)).has_value());
    const QJsonValue members =
        QCoro::waitFor(a.account.client->rpc(QStringLiteral("chat_members"), {{"p_team", team.id}}));
    // Stops here when the count is wrong, since first() must not be called on an empty array.
    ASSERT_EQ(members.toArray().size(), 1);
    // A is listed under the chat id it had before the rotation; a new key does not give a member a
    // new identity.
    EXPECT_EQ(members.toArray().first().toObject().value("member_id").toString(), a.chatId);
}

// The conversation's own rules, with the peer played by the test.
class TeamChatRules : public ::testing::Test
{
protected:
    // Shared with the transport, which the chat owns: through it the test calls the handlers as
    // the peer would and reads what was sent. Declared before chat, whose initializer uses it.
    std::shared_ptr<LoopbackChatTransport::State> state = std::make_shared<LoopbackChatTransport::State>();
    TeamChat chat{std::make_unique<LoopbackChatTransport>(state), QStringLiteral("dm:t:a:b"), QStringLiteral("나"),
                  QStringLiteral("상대")};
    void SetUp() override
    {
        // Opened first and then told that the channel is up, so each test starts from a connected
        // conversation without messages.
        QCoro::waitFor(chat.open());
        state->handlers.onStatus(true);
    }
    // Counts from the start of the test. Nothing resets the list, so the expected numbers are
    // running totals.
    qsizetype sentOf(const QString& event) const
    {
        return std::count_if(state->sent.begin(), state->sent.end(),
                             [&](const LoopbackChatTransport::Sent& s) { return s.event == event; });
    }
};

TEST(TeamChatNames, ChannelsFollowTheTeamAndThePair)
{
    // The two dm cases pass the same ids in opposite order and expect one name, with aa before bb.
    const struct
    {
        QString got, want;
    } cases[] = {
        {TeamChat::lobbyChannel(QStringLiteral("t1")), QStringLiteral("lobby:t1")},
        {TeamChat::dmChannel(QStringLiteral("t1"), QStringLiteral("bb"), QStringLiteral("aa")),
         QStringLiteral("dm:t1:aa:bb")},
        {TeamChat::dmChannel(QStringLiteral("t1"), QStringLiteral("aa"), QStringLiteral("bb")),
         QStringLiteral("dm:t1:aa:bb")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    const QRegularExpression id(QStringLiteral("^[0-9a-z]{10}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString r = TeamChat::randomId();
        EXPECT_TRUE(id.match(r).hasMatch()) << r.toStdString();
        seen.insert(r);
    }
    // A set drops repeats, so 200 entries mean 200 different ids. With 36 characters in 10 places
    // there are about 3.7 million billion ids, so a repeat would point to a poor random source and
    // not to bad luck.
    EXPECT_EQ(seen.size(), 200);
}

TEST_F(TeamChatRules, IncomingMessagesCountAndReportWhileVisible)
{
    state->handlers.onMessage(QStringLiteral("상대"), QString(), QDateTime::currentDateTime());
    EXPECT_TRUE(chat.messages().isEmpty()) << "an empty text is not a message";
    const QDateTime before = QDateTime::currentDateTime();
    // A default QDateTime is invalid and stands for a time that could not be read.
    state->handlers.onMessage(QStringLiteral("상대"), QStringLiteral("하나"), QDateTime());
    ASSERT_EQ(chat.messages().size(), 1);
    EXPECT_GE(chat.messages().front().at, before.addSecs(-1)) << "an unreadable time is the time of arrival";
    // The chat counts as visible from the start, so the first message is reported as read without
    // a call to setVisible.
    EXPECT_EQ(sentOf(QStringLiteral("read")), 1);

    chat.setVisible(false);
    state->handlers.onMessage(QStringLiteral("상대"), QStringLiteral("둘"), QDateTime::currentDateTime());
    state->handlers.onMessage(QStringLiteral("상대"), QStringLiteral("셋"), QDateTime::currentDateTime());
    EXPECT_EQ(sentOf(QStringLiteral("read")), 1) << "no read counts while in the background";
    chat.setVisible(true);
    // Coming to the front sends one report for both waiting messages, not one for each.
    ASSERT_EQ(sentOf(QStringLiteral("read")), 2);
    // The report carries the total so far: one message before hiding and two while hidden make 3.
    EXPECT_EQ(state->sent.back().seen, 3);
}

TEST_F(TeamChatRules, ReadMarksFollowThePeersHighestCount)
{
    QCoro::waitFor(chat.send(QStringLiteral("  첫째  ")));
    QCoro::waitFor(chat.send(QStringLiteral("   ")));
    state->handlers.onMessage(QStringLiteral("상대"), QStringLiteral("응"), QDateTime::currentDateTime());
    QCoro::waitFor(chat.send(QStringLiteral("둘째")));
    // The list is now 첫째, 응, 둘째 at indexes 0, 1 and 2; the blank send left no entry.
    ASSERT_EQ(chat.messages().size(), 3);
    EXPECT_EQ(chat.messages().front().text, QStringLiteral("첫째")) << "sent trimmed";
    EXPECT_EQ(sentOf(QStringLiteral("msg")), 2) << "blanks are not sent";
    EXPECT_TRUE(chat.isRead(1)) << "the peer's own message";
    EXPECT_FALSE(chat.isRead(0));
    // isRead takes an index into the whole list, while the peer's count covers just the messages
    // sent to it. A count of 1 reaches index 0, and index 2, the second message sent, needs a
    // count of 2.
    state->handlers.onRead(1);
    EXPECT_TRUE(chat.isRead(0));
    EXPECT_FALSE(chat.isRead(2));
    // A late or repeated report must not turn a read message back into an unread one.
    state->handlers.onRead(0);
    EXPECT_EQ(chat.peerSeen(), 1) << "a lower count changes nothing";
    state->handlers.onRead(2);
    EXPECT_TRUE(chat.isRead(2));
}

TEST_F(TeamChatRules, AfterThePeerEndedNothingIsSentAndClosingSendsNoEnd)
{
    // The presence list includes this side, so a list with just its own id means that the peer is
    // away.
    state->handlers.onPresence({chat.myPresenceId()});
    EXPECT_FALSE(chat.peerHere());
    state->handlers.onPresence({QStringLiteral("other"), chat.myPresenceId()});
    EXPECT_TRUE(chat.peerHere());
    state->handlers.onEnd();
    EXPECT_TRUE(chat.ended());
    // Sending after the end does nothing: the text is neither listed here nor handed to the
    // transport.
    QCoro::waitFor(chat.send(QStringLiteral("늦었나요")));
    EXPECT_TRUE(chat.messages().isEmpty());
    QCoro::waitFor(chat.close());
    // A second close has to be harmless, so that closing twice needs no check by the caller.
    QCoro::waitFor(chat.close());
    EXPECT_EQ(sentOf(QStringLiteral("end")), 0);
    EXPECT_EQ(sentOf(QStringLiteral("msg")), 0);
    // The channel is left even though no end was sent; the peer's ending does not release this
    // side's place in it.
    EXPECT_TRUE(state->left);
}

TEST_F(TeamChatRules, ClosingEndsForThePeerOnceAndDropsTheMessages)
{
    QCoro::waitFor(chat.send(QStringLiteral("안녕")));
    QCoro::waitFor(chat.close());
    QCoro::waitFor(chat.close());
    // Two closes, one end event: the first tells the peer and the second finds the conversation
    // already closed.
    EXPECT_EQ(sentOf(QStringLiteral("end")), 1);
    EXPECT_TRUE(chat.messages().isEmpty());
    EXPECT_TRUE(state->left);
}

// The realtime service of the local cloud server over real WebSockets: channels, database
// changes for their owner only, broadcast, presence, token updates and reconnects.
#include "cloud/devserver/jwt.h"
#include "cloud_fixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QTimer>
#include <QWebSocket>
#include <gtest/gtest.h>

using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::RealtimeClient;
using tivomer::testing::Session;

namespace {

// With merge-duplicates a POST of an id that already exists becomes an update instead of a
// conflict, which is how the tests turn a second write of the same row into an UPDATE event. With
// return=minimal the reply carries no row, so the tests read row contents from the realtime
// messages.
const QList<std::pair<QByteArray, QByteArray>> kUpsert{
    {"Prefer", "resolution=merge-duplicates,return=minimal"}};

// The tests share one server, so sign-ins must not collide with accounts left by earlier tests.
// The millisecond clock separates runs of the program and the counter separates two calls within
// the same millisecond.
QString unique(const char* prefix)
{
    static int n = 0;
    return QStringLiteral("%1-%2-%3@example.com")
        .arg(QLatin1String(prefix))
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++n);
}

// Serialises the body of a POST. The rows travel as a JSON array even when a test writes just one.
QByteArray rows(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// Leaves out user_id and server_updated_at on purpose of the checks: when they show up in a
// delivered record, the server has filled them in. modified_at is the value that decides whether a
// later write of the same id wins or is skipped as stale.
QJsonObject entry(const QString& id, const QString& title, const QString& modifiedAt)
{
    return QJsonObject{{"id", id}, {"day", "2025-03-07"}, {"title", title}, {"modified_at", modifiedAt}};
}

// Builds the phx_join payload for one change subscription covering all events of a table in the
// public schema. An empty token is still sent as an empty access_token, which is how the anonymous
// subscriber joins.
QJsonObject changesConfig(const QString& table, const QString& filter, const QString& token)
{
    QJsonObject change{{"event", "*"}, {"schema", "public"}, {"table", table}};
    // An empty filter is left out entirely, so the subscription asks for the whole table. Sending
    // it as an empty string would be a different request.
    if (!filter.isEmpty())
        change.insert("filter", filter);
    return QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}}},
                                              {"presence", QJsonObject{{"key", ""}}},
                                              {"postgres_changes", QJsonArray{change}}}},
                       {"access_token", token}};
}

// Used both as the predicate of a wait and in the closing loops that check nothing was delivered,
// so the two sides agree on what counts as a change.
bool isChange(const QJsonObject& m)
{
    return m.value("event").toString() == QLatin1String("postgres_changes");
}

// The fixture holds no state of its own. Rows and accounts live on in the shared server between
// tests, so a test that needs a user signs in under a fresh address.
class CloudRealtime : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not start
    // is reported once with its own error text instead of as a series of timeouts.
    void SetUp() override { ASSERT_TRUE(server().ok()) << server().error().toStdString(); }
    static CloudServer& server() { return CloudServer::shared(); }
};

TEST_F(CloudRealtime, ChannelsJoinBeatAndLeave)
{
    RealtimeClient c(server());
    ASSERT_TRUE(c.connected());
    // The heartbeat goes to the phoenix topic, which belongs to the connection itself, so it is
    // answered before any channel has been joined.
    QJsonObject r = c.call(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {});
    EXPECT_EQ(r.value("status").toString(), QStringLiteral("ok"));

    r = c.call(QStringLiteral("realtime:room"), QStringLiteral("phx_join"),
               QJsonObject{{"config", QJsonObject{}}});
    EXPECT_EQ(r.value("status").toString(), QStringLiteral("ok"));
    // The state message is expected even though the join config is empty and nobody has tracked
    // anything. The check is that the message came, not that it lists someone.
    const QJsonObject state = c.waitFor(
        [](const QJsonObject& m) { return m.value("event").toString() == QLatin1String("presence_state"); });
    EXPECT_FALSE(state.isEmpty());

    r = c.call(QStringLiteral("realtime:room"), QStringLiteral("phx_leave"), {});
    EXPECT_EQ(r.value("status").toString(), QStringLiteral("ok"));
    // Leaving produces two messages: the reply to the request, checked above, and a separate
    // phx_close for the channel. waitFor hands back an empty object when nothing matched, hence
    // the isEmpty tests throughout.
    EXPECT_FALSE(c.waitFor([](const QJsonObject& m) {
                      return m.value("event").toString() == QLatin1String("phx_close");
                  }).isEmpty());
    // After leaving, the topic is unknown again.
    r = c.call(QStringLiteral("realtime:room"), QStringLiteral("broadcast"),
               QJsonObject{{"type", "broadcast"}, {"event", "x"}, {"payload", QJsonObject{}}});
    EXPECT_EQ(r.value("status").toString(), QStringLiteral("error"));

    // Bad joins are refused with a reason.
    const struct
    {
        // Printed with a failed expectation, since every case runs through the same two checks and
        // the line number alone would not tell which one failed.
        const char* name;
        QString topic;
        QJsonObject payload;
    } refused[] = {
        {"not a realtime topic", QStringLiteral("room"), {}},
        {"private channel", QStringLiteral("realtime:p"),
         QJsonObject{{"config", QJsonObject{{"private", true}}}}},
        {"forged token", QStringLiteral("realtime:t"), QJsonObject{{"access_token", "a.b.c"}}},
        {"table not published", QStringLiteral("realtime:u"),
         changesConfig(QStringLiteral("user_teams"), {}, {})},
        {"bad filter", QStringLiteral("realtime:f"),
         changesConfig(QStringLiteral("entries"), QStringLiteral("user_id"), {})},
        {"unknown filter column", QStringLiteral("realtime:g"),
         changesConfig(QStringLiteral("entries"), QStringLiteral("nope=eq.1"), {})},
    };
    // All refusals run on the same connection, so the loop also shows that a refused join does not
    // cost the client its connection or spoil the next attempt.
    for (const auto& c2 : refused) {
        r = c.call(c2.topic, QStringLiteral("phx_join"), c2.payload);
        EXPECT_EQ(r.value("status").toString(), QStringLiteral("error")) << c2.name;
        EXPECT_FALSE(r.value("response").toObject().value("reason").toString().isEmpty()) << c2.name;
    }
    // Messages left from the joins above are dropped first, so the phx_error found below belongs
    // to the unparsable text.
    c.clear();
    c.sendRaw("this is not json");
    EXPECT_FALSE(c.waitFor([](const QJsonObject& m) {
                      return m.value("event").toString() == QLatin1String("phx_error");
                  }).isEmpty());
    EXPECT_TRUE(c.connected());

    // An oversize message ends that connection only.
    {
        RealtimeClient big(server());
        // 2 * 1024 * 1024 is 2,097,152 bytes, which has to stay above the message size the server
        // accepts. If that limit is raised past it, this message would no longer end the
        // connection.
        big.sendRaw(QByteArray(2 * 1024 * 1024, 'x'));
        EXPECT_TRUE(big.waitDisconnected());
    }
    // The first client was open the whole time, so its answered heartbeat shows that the server
    // dropped the other connection and nothing more.
    EXPECT_EQ(c.call(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}).value("status").toString(),
              QStringLiteral("ok"));

    // A wrong project key gets no connection.
    QWebSocket ws;
    QString url = server().baseUrl();
    url.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    QEventLoop loop;
    // Either the disconnect or the ten second timer ends the loop, so the test cannot hang if no
    // signal comes. The loop is declared after the socket and is therefore destroyed first, which
    // removes this connection before the socket goes away.
    QObject::connect(&ws, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    ws.open(QUrl(url + QStringLiteral("/realtime/v1/websocket?apikey=wrong&vsn=1.0.0")));
    loop.exec();
    // Checks the state rather than which signal ended the loop, so it holds for a refused
    // handshake as well as for a timeout without a connection.
    EXPECT_NE(ws.state(), QAbstractSocket::ConnectedState);
}

TEST_F(CloudRealtime, ChangesReachTheirOwnerAndNoOneElse)
{
    // Two users and one client without a token look at the same table. Everything user a writes
    // must reach ca and must stay away from cb and anon.
    const Session a = server().signIn(unique("owner"));
    const Session b = server().signIn(unique("other"));
    RealtimeClient ca(server());
    RealtimeClient cb(server());
    RealtimeClient anon(server());
    const QJsonObject joined = ca.call(
        QStringLiteral("realtime:entries-") + a.userId, QStringLiteral("phx_join"),
        changesConfig(QStringLiteral("entries"), QStringLiteral("user_id=eq.") + a.userId, a.accessToken));
    ASSERT_EQ(joined.value("status").toString(), QStringLiteral("ok"))
        << QJsonDocument(joined).toJson().toStdString();
    // One subscription was asked for, so the join reply must list one.
    EXPECT_EQ(joined.value("response").toObject().value("postgres_changes").toArray().size(), 1);
    // A second channel on the same connection. From here on the topic of a change tells which of
    // the two subscriptions delivered it.
    ASSERT_EQ(ca.call(QStringLiteral("realtime:notes"), QStringLiteral("phx_join"),
                      changesConfig(QStringLiteral("notes"), {}, a.accessToken))
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));
    // Bob asks for alice's rows by filter and for everything without one.
    ASSERT_EQ(cb.call(QStringLiteral("realtime:snoop"), QStringLiteral("phx_join"),
                      changesConfig(QStringLiteral("entries"), QStringLiteral("user_id=eq.") + a.userId,
                                    b.accessToken))
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));
    ASSERT_EQ(cb.call(QStringLiteral("realtime:all"), QStringLiteral("phx_join"),
                      changesConfig(QStringLiteral("entries"), {}, b.accessToken))
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));
    // Joining without a token is accepted, so the refusal is not in the reply. What counts is that
    // no change ever turns up here, which the last loop of the test checks.
    ASSERT_EQ(anon.call(QStringLiteral("realtime:all"), QStringLiteral("phx_join"),
                        changesConfig(QStringLiteral("entries"), {}, {}))
                  .value("status")
                  .toString(),
              QStringLiteral("ok"));

    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        rows(QJsonArray{entry(QStringLiteral("rt-1"), QStringLiteral("hello"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // The waits in this test rely on waitFor taking the matched message out of the received list.
    // Otherwise the next wait would find this INSERT again instead of the UPDATE.
    QJsonObject m = ca.waitFor(isChange);
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m.value("topic").toString(), QStringLiteral("realtime:entries-") + a.userId);
    QJsonObject data = m.value("payload").toObject().value("data").toObject();
    EXPECT_EQ(data.value("type").toString(), QStringLiteral("INSERT"));
    EXPECT_EQ(data.value("table").toString(), QStringLiteral("entries"));
    EXPECT_EQ(data.value("record").toObject().value("title").toString(), QStringLiteral("hello"));
    // The posted row named no user, so this value comes from the session that wrote it, as does
    // the server_updated_at below from the server.
    EXPECT_EQ(data.value("record").toObject().value("user_id").toString(), a.userId);
    EXPECT_FALSE(data.value("record").toObject().value("server_updated_at").toString().isEmpty());
    EXPECT_FALSE(m.value("payload").toObject().value("ids").toArray().isEmpty());

    // Update, a skipped stale write (no change, no event) and a delete.
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        rows(QJsonArray{entry(QStringLiteral("rt-1"), QStringLiteral("stale"),
                                              QStringLiteral("2025-01-01T00:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // The stale write also answered 201, so its status does not show that it was skipped. The
    // order of times does: 2025-01-01 is older than the stored 2025-03-07T10:00, while 11:00 on
    // that day is newer and is applied.
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        rows(QJsonArray{entry(QStringLiteral("rt-1"), QStringLiteral("edited"),
                                              QStringLiteral("2025-03-07T11:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // Changes come in order, so an event for the skipped write would be picked up here first and
    // show the title "stale" instead of "edited".
    m = ca.waitFor(isChange);
    data = m.value("payload").toObject().value("data").toObject();
    EXPECT_EQ(data.value("type").toString(), QStringLiteral("UPDATE"));
    EXPECT_EQ(data.value("record").toObject().value("title").toString(), QStringLiteral("edited"));
    ASSERT_EQ(server().rest("DELETE", QStringLiteral("entries?id=eq.rt-1"), a).status, 204);
    m = ca.waitFor(isChange);
    data = m.value("payload").toObject().value("data").toObject();
    EXPECT_EQ(data.value("type").toString(), QStringLiteral("DELETE"));
    // A delete has no new row to show, so the id is read from old_record rather than record.
    EXPECT_EQ(data.value("old_record").toObject().value("id").toString(), QStringLiteral("rt-1"));

    // Notes on their own channel; a row too large for one notification still arrives whole.
    const QString big(20000, QLatin1Char('x'));
    // The text is 20,000 characters long. Keep it well above the size of a single notification, or
    // this step stops testing how large rows are delivered.
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("notes"), a,
                        rows(QJsonArray{QJsonObject{
                            {"id", "rt-note"}, {"text", big}, {"modified_at", "2025-03-07T10:00:00Z"}}}),
                        kUpsert)
                  .status,
              201);
    m = ca.waitFor(isChange);
    EXPECT_EQ(m.value("topic").toString(), QStringLiteral("realtime:notes"));
    // Compared inside EXPECT_TRUE, so a mismatch does not print both 20,000 character strings.
    EXPECT_TRUE(m.value("payload")
                    .toObject()
                    .value("data")
                    .toObject()
                    .value("record")
                    .toObject()
                    .value("text")
                    .toString() == big);

    // Bob's own change reaches bob only.
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), b,
                        rows(QJsonArray{entry(QStringLiteral("rt-b"), QStringLiteral("bob's"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // cb has received no matching message so far. Had any of user a's earlier rows leaked, it
    // would be found here first and fail the id check below.
    m = cb.waitFor(isChange);
    // The other channel of cb filters on user a's id, which this row does not have, so the
    // unfiltered channel must be the one that delivers it.
    EXPECT_EQ(m.value("topic").toString(), QStringLiteral("realtime:all"));
    EXPECT_EQ(m.value("payload")
                  .toObject()
                  .value("data")
                  .toObject()
                  .value("record")
                  .toObject()
                  .value("id")
                  .toString(),
              QStringLiteral("rt-b"));

    // A marker for alice orders everything before it: the server has sent what it was going to.
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        rows(QJsonArray{entry(QStringLiteral("rt-mark"), QStringLiteral("marker"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // Waiting for the marker by id leaves any other change in the received list, where the loop
    // below can find it. A plain wait for the next change would take a leaked row out and hide it.
    ASSERT_FALSE(ca.waitFor([](const QJsonObject& mark) {
                       return isChange(mark) && mark.value("payload")
                                                     .toObject()
                                                     .value("data")
                                                     .toObject()
                                                     .value("record")
                                                     .toObject()
                                                     .value("id")
                                                     .toString() == QLatin1String("rt-mark");
                   }).isEmpty());
    // Absence can be judged only after messages still under way have been read, so both clients
    // are drained before their lists are searched.
    ASSERT_TRUE(cb.drain());
    ASSERT_TRUE(anon.drain());
    // User a's own five changes (insert, update, delete, note and marker) were each taken out by a
    // wait above. Whatever change is left does not belong here.
    for (const QJsonObject& msg : ca.received())
        EXPECT_FALSE(isChange(msg)) << "alice got bob's change";
    // The one change cb was entitled to has been taken out above, so a second copy through its
    // filtered channel would fail here as well.
    for (const QJsonObject& msg : cb.received())
        EXPECT_FALSE(isChange(msg)) << "bob got more than his own change: "
                                    << QJsonDocument(msg).toJson().toStdString();
    for (const QJsonObject& msg : anon.received())
        EXPECT_FALSE(isChange(msg)) << "an anonymous subscriber got a change";
}

TEST_F(CloudRealtime, BroadcastAndPresenceBetweenTwoClients)
{
    RealtimeClient a(server());
    RealtimeClient b(server(), QStringLiteral("2.0.0")); // the array form of the protocol
    const QString topic = QStringLiteral("realtime:room:team-1:abcd");
    // Joins the shared topic with a presence key and a choice of self. With ack on, a broadcast
    // gets a reply, so a test can send it with call and wait for the outcome.
    auto joinWith = [&](RealtimeClient& c, const char* key, bool self) {
        return c
            .call(
                topic, QStringLiteral("phx_join"),
                QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", self}, {"ack", true}}},
                                                   {"presence", QJsonObject{{"key", key}}}}}})
            .value("status")
            .toString();
    };
    // a joins and tracks before b joins. The state sent to a joiner can then already contain a's
    // payload.
    ASSERT_EQ(joinWith(a, "pc-a", false), QStringLiteral("ok"));
    auto track = [&](RealtimeClient& c, const QJsonObject& payload) {
        return c
            .call(topic, QStringLiteral("presence"),
                  QJsonObject{{"type", "presence"}, {"event", "track"}, {"payload", payload}})
            .value("status")
            .toString();
    };
    ASSERT_EQ(track(a, QJsonObject{{"id", "a1"}, {"name", "Alice"}, {"busy", false}}), QStringLiteral("ok"));

    // A later joiner finds the tracked payload in the state.
    ASSERT_TRUE(b.connected());
    {
        // The array form is [join_ref, ref, topic, event, payload]. The join uses one fresh ref
        // for both of the first two places, as it is the join that later messages on the channel
        // refer to.
        const QString ref = b.nextRef();
        b.sendRaw(
            QJsonDocument(
                QJsonArray{ref, ref, topic, "phx_join",
                           QJsonObject{{"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}}},
                                                              {"presence", QJsonObject{{"key", "pc-b"}}}}}}})
                .toJson(QJsonDocument::Compact));
        // Matches the ref as well as the event, so a reply to some other message is not mistaken
        // for the reply to this join.
        const QJsonObject joined = b.waitFor([&](const QJsonObject& m) {
            return m.value("event").toString() == QLatin1String("phx_reply") &&
                   m.value("ref").toString() == ref;
        });
        ASSERT_TRUE(joined.value("array").toBool());
        EXPECT_EQ(joined.value("payload").toObject().value("status").toString(), QStringLiteral("ok"));
    }
    const QJsonObject state = b.waitFor(
        [](const QJsonObject& m) { return m.value("event").toString() == QLatin1String("presence_state"); });
    const QJsonArray metas =
        state.value("payload").toObject().value("pc-a").toObject().value("metas").toArray();
    // Stops the test if the list is empty, so the lookups below work on a real entry. The path is
    // presence key, then metas, then one object per tracked payload.
    ASSERT_EQ(metas.size(), 1);
    EXPECT_EQ(metas[0].toObject().value("name").toString(), QStringLiteral("Alice"));
    // The tracked payload had no phx_ref, so the server has added it to tell entries under one key
    // apart.
    EXPECT_FALSE(metas[0].toObject().value("phx_ref").toString().isEmpty());

    // b tracks: a sees the join; a second track replaces b's first payload.
    auto trackArray = [&](const QJsonObject& payload) {
        // Tracks over the array form with a null join_ref and does not wait for the reply. Its
        // effect is observed from the other side, through the diffs that reach a.
        const QString ref = b.nextRef();
        b.sendRaw(QJsonDocument(
                      QJsonArray{QJsonValue(), ref, topic, "presence",
                                 QJsonObject{{"type", "presence"}, {"event", "track"}, {"payload", payload}}})
                      .toJson(QJsonDocument::Compact));
    };
    // Waits for a presence_diff that names the key on the given side. Diffs for other keys or for
    // the other side do not satisfy it.
    auto diffWith = [&](RealtimeClient& c, const char* side, const char* key) {
        return c.waitFor([&](const QJsonObject& m) {
            return m.value("event").toString() == QLatin1String("presence_diff") &&
                   m.value("payload")
                       .toObject()
                       .value(QLatin1String(side))
                       .toObject()
                       .contains(QLatin1String(key));
        });
    };
    trackArray(QJsonObject{{"id", "b1"}, {"name", "Bob"}});
    QJsonObject diff = diffWith(a, "joins", "pc-b");
    ASSERT_FALSE(diff.isEmpty());
    trackArray(QJsonObject{{"id", "b1"}, {"name", "Bob"}, {"busy", true}});
    // A replaced payload shows up as a leave of the old entry and a join of the new one. Both must
    // be in this same message, since the busy flag is then read from its joins.
    diff = diffWith(a, "leaves", "pc-b");
    ASSERT_FALSE(diff.isEmpty());
    EXPECT_TRUE(diff.value("payload")
                    .toObject()
                    .value("joins")
                    .toObject()
                    .value("pc-b")
                    .toObject()
                    .value("metas")
                    .toArray()
                    .at(0)
                    .toObject()
                    .value("busy")
                    .toBool());

    // Broadcast reaches the other subscriber, not the sender unless it asked for self.
    a.clear();
    // Both lists are emptied, so the broadcast found at b and the absence checked at a concern the
    // message sent next.
    b.clear();
    const QJsonObject ack = a.call(
        topic, QStringLiteral("broadcast"),
        QJsonObject{{"type", "broadcast"}, {"event", "invite"}, {"payload", QJsonObject{{"to", "b1"}}}});
    EXPECT_EQ(ack.value("status").toString(), QStringLiteral("ok"));
    const QJsonObject got = b.waitFor(
        [](const QJsonObject& m) { return m.value("event").toString() == QLatin1String("broadcast"); });
    ASSERT_FALSE(got.isEmpty());
    // The message's payload is itself an envelope with type, event and payload. The event name
    // sits one level down and the sender's data two levels down.
    EXPECT_EQ(got.value("payload").toObject().value("event").toString(), QStringLiteral("invite"));
    EXPECT_EQ(got.value("payload").toObject().value("payload").toObject().value("to").toString(),
              QStringLiteral("b1"));
    ASSERT_TRUE(a.drain()); // b has it, so a's copy would have been sent by now
    for (const QJsonObject& m : a.received())
        EXPECT_NE(m.value("event").toString(), QStringLiteral("broadcast"));

    RealtimeClient selfish(server());
    ASSERT_EQ(joinWith(selfish, "pc-s", true), QStringLiteral("ok"));
    // a is still subscribed, so this one broadcast serves two checks: its sender gets a copy
    // because it joined with self, and a gets it as an ordinary subscriber.
    selfish.call(topic, QStringLiteral("broadcast"),
                 QJsonObject{{"type", "broadcast"}, {"event", "changed"}, {"payload", QJsonObject{}}});
    EXPECT_FALSE(selfish
                     .waitFor([](const QJsonObject& m) {
                         return m.value("event").toString() == QLatin1String("broadcast");
                     })
                     .isEmpty());
    EXPECT_FALSE(a.waitFor([](const QJsonObject& m) {
                      return m.value("event").toString() == QLatin1String("broadcast") &&
                             m.value("payload").toObject().value("event").toString() ==
                                 QLatin1String("changed");
                  }).isEmpty());

    // Two clients under one key: the key keeps both payloads.
    {
        // The twin joins under the key a already uses, and its track must add an entry instead of
        // replacing a's.
        RealtimeClient twin(server());
        ASSERT_EQ(joinWith(twin, "pc-a", false), QStringLiteral("ok"));
        ASSERT_EQ(track(twin, QJsonObject{{"id", "a2"}, {"name", "Alice on the laptop"}}),
                  QStringLiteral("ok"));
        // The full state comes with a join, so a further client has to join after both payloads
        // are tracked to see them together.
        RealtimeClient late(server());
        ASSERT_EQ(joinWith(late, "pc-l", false), QStringLiteral("ok"));
        const QJsonObject both = late.waitFor([](const QJsonObject& m) {
            return m.value("event").toString() == QLatin1String("presence_state");
        });
        EXPECT_EQ(both.value("payload").toObject().value("pc-a").toObject().value("metas").toArray().size(),
                  2);
    }

    // Untrack and a dropped connection both leave.
    EXPECT_EQ(
        a.call(topic, QStringLiteral("presence"), QJsonObject{{"type", "presence"}, {"event", "untrack"}})
            .value("status")
            .toString(),
        QStringLiteral("ok"));
    // The twin went away at the end of its block, and its entry was also listed under pc-a.
    // Checking for id a1 makes sure this diff is for a's untrack and not for the twin's a2.
    EXPECT_FALSE(b.waitFor([](const QJsonObject& m) {
                      const QJsonArray left = m.value("payload")
                                                  .toObject()
                                                  .value("leaves")
                                                  .toObject()
                                                  .value("pc-a")
                                                  .toObject()
                                                  .value("metas")
                                                  .toArray();
                      return m.value("event").toString() == QLatin1String("presence_diff") &&
                             !left.isEmpty() &&
                             left.at(0).toObject().value("id").toString() == QLatin1String("a1");
                  }).isEmpty());
    b.close();
    // a untracked itself but never left the topic, so it still receives diffs. The earlier leave
    // of pc-b was already taken out, so this one must come from the closed connection.
    EXPECT_FALSE(diffWith(a, "leaves", "pc-b").isEmpty());
}

// A user broadcast push of protocol 2.0.0 (kind 3), as the hosted service's clients send it.
QByteArray userBroadcastPush(const QByteArray& joinRef, const QByteArray& ref, const QByteArray& topic,
                             const QByteArray& event, quint8 encoding, const QByteArray& payload)
{
    // The header is seven bytes, followed by the fields without separators. With a join ref of one
    // character, ref "77", the topic "realtime:binary-room" and the event "invite" it reads 3, 1,
    // 2, 20, 6, 0, 1. An 11 byte payload then makes a frame of 47 bytes.
    QByteArray f;
    // Each size is sent as a single byte, so the join ref, ref, topic and event must each stay
    // within 255 bytes. The payload has no size: it runs to the end of the frame.
    for (int v : {3, int(joinRef.size()), int(ref.size()), int(topic.size()), int(event.size()), 0, int(encoding)})
        f.append(char(v));
    return f + joinRef + ref + topic + event + payload;
}

// An encoding of -1 means the frame was not readable. It matches neither 0 nor 1, so the tests'
// encoding checks fail on it.
struct UserBroadcast
{
    QByteArray topic, event, payload;
    int encoding = -1;
};

// A user broadcast to a 2.0.0 client (kind 4): kind, sizes of topic, event and metadata, the
// encoding, then the fields and the payload.
UserBroadcast readUserBroadcast(const QByteArray& f)
{
    UserBroadcast b;
    // The five header bytes must be there before they are read. A frame that is too short or of
    // another kind comes back with the defaults.
    if (f.size() < 5 || f[0] != 4)
        return b;
    // The sizes go through quint8 because char may be signed, and a size above 127 would otherwise
    // turn negative and upset the offsets.
    const int topic = quint8(f[1]), event = quint8(f[2]), meta = quint8(f[3]);
    b.encoding = quint8(f[4]);
    b.topic = f.mid(5, topic);
    b.event = f.mid(5 + topic, event);
    // The metadata is stepped over, not returned. With a topic of 20 bytes, an event of 6 and
    // metadata of m, the payload starts at 5 + 20 + 6 + m.
    b.payload = f.mid(5 + topic + event + meta);
    return b;
}

TEST_F(CloudRealtime, BinaryBroadcastsOfProtocolTwoAreAnsweredInKind)
{
    const QString topic = QStringLiteral("realtime:binary-room");
    RealtimeClient sender(server(), QStringLiteral("2.0.0"));
    RealtimeClient peer(server(), QStringLiteral("2.0.0"));
    RealtimeClient old(server());
    const QJsonObject config{
        {"config", QJsonObject{{"broadcast", QJsonObject{{"self", false}, {"ack", true}}}}}};
    for (RealtimeClient* c : {&sender, &peer, &old})
        ASSERT_EQ(c->call(topic, QStringLiteral("phx_join"), config).value("status").toString(), QStringLiteral("ok"));
    // A hand-made binary push must carry the join ref of its channel, so it is read from the join
    // reply still in the sender's list. This has to happen before that list is cleared further
    // down.
    const QString joinRef = [&] {
        for (const QJsonObject& m : sender.received()) {
            if (m.value("event").toString() == QLatin1String("phx_reply"))
                return m.value("join_ref").toString();
        }
        return QString();
    }();

    // JSON payload: the 2.0.0 peer gets a binary broadcast, the 1.0.0 one plain JSON, the
    // sender its acknowledgement and keeps its connection.
    sender.sendBinary(userBroadcastPush(joinRef.toUtf8(), "77", topic.toUtf8(), "invite", 1, R"({"to":"b1"})"));
    // The argument is a running count: later binary frames are added behind this one, so the
    // second wait asks for 2 and reads index 1.
    ASSERT_TRUE(peer.waitForBinary(1));
    UserBroadcast got = readUserBroadcast(peer.binaryReceived().at(0));
    EXPECT_EQ(got.topic, topic.toUtf8());
    EXPECT_EQ(got.event, QByteArray("invite"));
    EXPECT_EQ(got.encoding, 1);
    // The payload is parsed before it is compared, so the check does not depend on how the JSON is
    // spaced.
    EXPECT_EQ(QJsonDocument::fromJson(got.payload).object().value("to").toString(), QStringLiteral("b1"));
    const QJsonObject plain = old.waitFor(
        [](const QJsonObject& m) { return m.value("event").toString() == QLatin1String("broadcast"); });
    EXPECT_EQ(plain.value("payload").toObject().value("event").toString(), QStringLiteral("invite"));
    EXPECT_EQ(plain.value("payload").toObject().value("payload").toObject().value("to").toString(), QStringLiteral("b1"));
    // The push was binary, yet its acknowledgement arrives as a normal phx_reply and is recognised
    // by the ref 77 written into the frame.
    EXPECT_FALSE(sender.waitFor([](const QJsonObject& m) {
                          return m.value("event").toString() == QLatin1String("phx_reply") &&
                                 m.value("ref").toString() == QLatin1String("77");
                      }).isEmpty());
    EXPECT_TRUE(sender.connected());

    // Raw bytes reach the 2.0.0 peer as they are; 1.0.0 has no form for them.
    const QByteArray bytes("\x00\x01\xfe\xff", 4);
    // The four bytes start with a zero and end in 0xfe 0xff, which is not valid UTF-8. They arrive
    // intact only if nothing on the way treats them as a C string or as text.
    sender.sendBinary(userBroadcastPush(joinRef.toUtf8(), "78", topic.toUtf8(), "blob", 0, bytes));
    ASSERT_TRUE(peer.waitForBinary(2));
    got = readUserBroadcast(peer.binaryReceived().at(1));
    EXPECT_EQ(got.encoding, 0);
    EXPECT_EQ(got.payload, bytes);
    // The peer already has the blob, so after draining the old client its list can show whether
    // anything was sent there too.
    ASSERT_TRUE(old.drain());
    for (const QJsonObject& m : old.received())
        EXPECT_NE(m.value("payload").toObject().value("event").toString(), QStringLiteral("blob"));
    EXPECT_TRUE(sender.binaryReceived().isEmpty()) << "no echo without self";

    // A malformed frame is an error on that message only.
    sender.clear();
    // The frame names kind 3 but ends after two of the seven header bytes, so the sizes it needs
    // are missing.
    sender.sendBinary(QByteArray("\x03\x09", 2));
    EXPECT_FALSE(sender.waitFor([](const QJsonObject& m) {
                          return m.value("event").toString() == QLatin1String("phx_error");
                      }).isEmpty());
    EXPECT_TRUE(sender.connected());
    EXPECT_TRUE(sender.drain());
}

TEST_F(CloudRealtime, AccessTokenUpdatesAndDroppedConnectionsRejoin)
{
    const Session s = server().signIn(unique("token"));
    const QString topic = QStringLiteral("realtime:entries-") + s.userId;
    // Joins with the first session's token. The blocks below that test other tokens spell out
    // their own join and keep this one for the clients that must go on working.
    auto subscribe = [&](RealtimeClient& c) {
        return c
            .call(topic, QStringLiteral("phx_join"),
                  changesConfig(QStringLiteral("entries"), QStringLiteral("user_id=eq.") + s.userId,
                                s.accessToken))
            .value("status")
            .toString();
    };
    // Each caller passes a new id, so every write is an insert with its own event and the fixed
    // modified_at cannot make it stale.
    auto write = [&](const QString& id) {
        return server()
            .rest("POST", QStringLiteral("entries"), s,
                  rows(QJsonArray{entry(id, QStringLiteral("t"), QStringLiteral("2025-03-07T10:00:00Z"))}),
                  kUpsert)
            .status;
    };

    {
        RealtimeClient c(server());
        ASSERT_EQ(subscribe(c), QStringLiteral("ok"));
        // A fresh token for the same user is taken.
        const QString fresh = server().signIn(s.email).accessToken;
        EXPECT_EQ(c.call(topic, QStringLiteral("access_token"), QJsonObject{{"access_token", fresh}})
                      .value("status")
                      .toString(),
                  QStringLiteral("ok"));
        ASSERT_EQ(write(QStringLiteral("tok-1")), 201);
        // Shows that the channel still delivers after the token was swapped, not merely that the
        // new token got an ok.
        EXPECT_FALSE(c.waitFor(isChange).isEmpty());
        // A forged one closes the channel; no change arrives on it after that.
        c.send(QJsonObject{{"topic", topic},
                           {"event", "access_token"},
                           {"payload", QJsonObject{{"access_token", "x.y.z"}}},
                           {"ref", c.nextRef()}});
        EXPECT_FALSE(c.waitFor([](const QJsonObject& m) {
                          return m.value("event").toString() == QLatin1String("phx_close");
                      }).isEmpty());
        c.clear();
        // The witness proves that the change was made and sent out. Without it, a quiet list at c
        // could just mean the event had not arrived yet.
        RealtimeClient witness(server());
        ASSERT_EQ(subscribe(witness), QStringLiteral("ok"));
        ASSERT_EQ(write(QStringLiteral("tok-2")), 201);
        ASSERT_FALSE(witness.waitFor(isChange).isEmpty());
        ASSERT_TRUE(c.drain());
        for (const QJsonObject& m : c.received())
            EXPECT_FALSE(isChange(m));
    }

    // A token that expires while subscribed stops the deliveries.
    {
        // Reads the server's signing secret from its data directory so the test can sign a token
        // the server accepts. Trimming matters because a trailing newline would become part of the
        // key and change the signature.
        const QByteArray secret = [] {
            QFile f(QDir(CloudServer::shared().dataDir()).filePath(QStringLiteral("jwt_secret")));
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        }();
        tivomer::clouddev::JwtParts parts;
        ASSERT_TRUE(tivomer::clouddev::splitJwt(s.accessToken.toUtf8(), &parts));
        // Starts from the claims of a real session, so the new token differs from an accepted one
        // in its expiry alone.
        QJsonObject claims = parts.claims;
        // Whole seconds: one second on would leave the token as little as a moment to be joined with.
        claims.insert("exp", double(QDateTime::currentSecsSinceEpoch() + 2));
        const QString shortLived = QString::fromLatin1(tivomer::clouddev::signHs256(claims, secret));
        RealtimeClient c(server());
        ASSERT_EQ(c.call(topic, QStringLiteral("phx_join"),
                         changesConfig(QStringLiteral("entries"), {}, shortLived))
                      .value("status")
                      .toString(),
                  QStringLiteral("ok"));
        // The token's own second passes (the expiry is the event waited for).
        const qint64 exp = qint64(claims.value("exp").toDouble());
        // The loop goes on while the clock still reads the expiry second: with an expiry of 1002
        // it ends at 1003. The deadline keeps a clock that misbehaves from holding the test for
        // more than about ten seconds.
        QDeadlineTimer deadline(10000);
        while (QDateTime::currentSecsSinceEpoch() <= exp && !deadline.hasExpired())
            c.pump(50);
        // The wait below can find only what is read after this point. It therefore expects the
        // phx_close to follow the write, and a close sent at the moment of expiry would be cleared
        // away here.
        c.clear();
        ASSERT_EQ(write(QStringLiteral("tok-3")), 201);
        EXPECT_FALSE(c.waitFor([](const QJsonObject& m) {
                          return m.value("event").toString() == QLatin1String("phx_close");
                      }).isEmpty());
        // The close has arrived by now, and the change that prompted it must not have been
        // delivered ahead of it.
        for (const QJsonObject& m : c.received())
            EXPECT_FALSE(isChange(m));
    }

    // Stricter than the hosted service: signing out closes the channels joined with the
    // session's token at once, rather than when the token expires.
    {
        // A second session of the same user, so that signing it out leaves the first session
        // usable for the witness and the write below.
        const Session other = server().signIn(s.email);
        RealtimeClient c(server());
        ASSERT_EQ(c.call(topic, QStringLiteral("phx_join"),
                         changesConfig(QStringLiteral("entries"), {}, other.accessToken))
                      .value("status")
                      .toString(),
                  QStringLiteral("ok"));
        // The local scope ends just the session whose token is sent. A wider sign-out would also
        // end the first session, and the witness could no longer join.
        ASSERT_EQ(
            server()
                .request("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, {}, other.accessToken)
                .status,
            204);

        EXPECT_FALSE(c.waitFor([](const QJsonObject& m) {
                          return m.value("event").toString() == QLatin1String("phx_close");
                      }).isEmpty());
        RealtimeClient witness(server());
        ASSERT_EQ(subscribe(witness), QStringLiteral("ok"));
        ASSERT_EQ(write(QStringLiteral("tok-out")), 201);
        ASSERT_FALSE(witness.waitFor(isChange).isEmpty()) << "the live session still gets its changes";
        // The witness already has the change, so once c is drained a missing event there means it
        // was withheld.
        ASSERT_TRUE(c.drain());
        for (const QJsonObject& m : c.received())
            EXPECT_FALSE(isChange(m));
    }

    // A connection that drops without a goodbye: a new one joins again and gets changes.
    auto dropped = std::make_unique<RealtimeClient>(server());
    // Subscribes first so that the server holds a live channel for this topic when the connection
    // is cut.
    ASSERT_EQ(subscribe(*dropped), QStringLiteral("ok"));
    dropped->abort();
    dropped.reset();
    RealtimeClient again(server());
    ASSERT_TRUE(again.connected());
    ASSERT_EQ(subscribe(again), QStringLiteral("ok"));
    // If the second join were added beside the first, every change would reach this client twice,
    // which the end of the test looks for.
    ASSERT_EQ(subscribe(again), QStringLiteral("ok")) << "joining a joined topic again replaces it";
    again.clear();
    ASSERT_EQ(write(QStringLiteral("tok-4")), 201);
    const QJsonObject m = again.waitFor(isChange);
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m.value("payload")
                  .toObject()
                  .value("data")
                  .toObject()
                  .value("record")
                  .toObject()
                  .value("id")
                  .toString(),
              QStringLiteral("tok-4"));
    // A second write serves as a marker. Events arrive in order, so a duplicate of tok-4 would be
    // in the list by the time tok-5 is found.
    ASSERT_EQ(write(QStringLiteral("tok-5")), 201);
    auto idOf = [](const QJsonObject& msg) {
        return msg.value("payload").toObject().value("data").toObject().value("record").toObject().value("id").toString();
    };
    // Waits by id and not for the next change, because a duplicate tok-4 must stay in the list for
    // the loop below to report it.
    ASSERT_FALSE(again.waitFor([&](const QJsonObject& msg) { return isChange(msg) && idOf(msg) == QLatin1String("tok-5"); })
                     .isEmpty());
    for (const QJsonObject& msg : again.received())
        EXPECT_FALSE(isChange(msg) && idOf(msg) == QLatin1String("tok-4")) << "one change, delivered once";
}

} // namespace

// The CalDAV client against Radicale and Xandikos on loopback, each with a Basic-auth user.
#include "app/sync/caldav/caldav_client.h"
#include "caldav_test_support.h"
#include "tests/support/caldav_servers.h"

#include <QDateTime>
#include <QUuid>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::CalDavServer;
using testing::outcome;

namespace {

// Runs the CalDAV client's whole cycle against real servers: finding the calendar, conditional
// writes and deletes, then time-range, multiget and sync queries. Each test body runs once per
// server kind given at the bottom, through a fixture that hands out clients and fresh object
// addresses. Client calls are passed through `outcome`, which leaves a value or an error to assert
// on. The tests write into one calendar per server, so they look for their own UUID-named objects
// and make no claim about the rest of a listing. Within a test the order matters, because tags and
// sync tokens from one step are the conditions of later ones.
QString eventIcs(const QString& uid, const QString& title, const QString& start = u"20260105T090000Z"_s)
{
    // Placeholder numbers follow the argument order, not the order in the text: %3 is the start
    // and comes before %2, the title. The three are filled in one pass, so a title containing "%1"
    // stays as written.
    return u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tivomer//test//EN\r\nBEGIN:VEVENT\r\nUID:%1\r\n"
           "DTSTAMP:20260101T000000Z\r\nDTSTART:%3\r\nDURATION:PT1H\r\nSUMMARY:%2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s
        .arg(uid, title, start);
}

class CalDavServers : public ::testing::TestWithParam<CalDavServer::Kind>
{
protected:
    // A fatal failure here keeps the test body from running, so a server that did not start shows
    // up as its own error text and not as a string of failed requests.
    void SetUp() override { ASSERT_TRUE(server().isRunning()) << server().error().toStdString(); }

    CalDavServer& server() const { return CalDavServer::shared(GetParam()); }
    // An empty password selects the server's real one, so this helper cannot be used to try
    // logging in with an empty password.
    CalDavClient client(const QString& password = {}) const
    {
        return CalDavClient({.base = server().base(), .user = server().user(),
                             .password = password.isEmpty() ? server().password() : password});
    }
    // A fresh object address in the calendar.
    QString newHref(QString* uid) const
    {
        *uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Nothing is put between the two parts, so `calendar()` has to end in a slash for the
        // object to land inside the collection.
        return server().calendar() + *uid + u".ics"_s;
    }

    // The default event start, 2026-01-05, lies more than a month inside both ends, so reading
    // these bounds as local time cannot push it out of the window.
    const QDateTime from{QDate(2025, 12, 1), QTime(0, 0)};
    const QDateTime to{QDate(2027, 12, 1), QTime(0, 0)};
};

} // namespace

TEST_P(CalDavServers, DiscoveryFindsTheCalendarAndAWrongPasswordIsNamed)
{
    CalDavClient c = client();
    const auto found = outcome(c.calendars());
    ASSERT_TRUE(found.ok()) << found.davMessage().toStdString() << found.transport.value_or(QString()).toStdString();
    QStringList hrefs;
    for (const DavCalendar& cal : *found.value)
        hrefs.append(cal.href);
    // Fatal because the next line uses `indexOf`, which gives -1 for a missing address.
    ASSERT_TRUE(hrefs.contains(server().calendar())) << hrefs.join(u' ').toStdString();
    const DavCalendar cal = found.value->at(hrefs.indexOf(server().calendar()));
    EXPECT_EQ(cal.name, server().calendarName());
    if (GetParam() == CalDavServer::Kind::radicale) {
        EXPECT_EQ(cal.color, std::optional<QString>(u"#10B981"_s));
    }

    CalDavClient wrong = client(u"wrong"_s);
    const auto refused = outcome(wrong.calendars());
    EXPECT_EQ(refused.davMessage(), u"아이디나 앱 암호가 맞지 않아요."_s);
}

TEST_P(CalDavServers, WritesChangeTheTagAndCarryTheirConditions)
{
    CalDavClient c = client();
    const auto before = outcome(c.state(server().calendar()));
    ASSERT_TRUE(before.ok()) << before.davMessage().toStdString();
    // Without a tag here, the later inequality would pass merely by comparing nothing with
    // something.
    ASSERT_TRUE(before.value->ctag);

    QString uid;
    const QString href = newHref(&uid);
    // `nullopt` asks for creation only. The tag this returns is used three times below: once while
    // current, then as the stale one for a write and a delete.
    const auto created = outcome(c.put(href, eventIcs(uid, u"첫 일정"_s), std::nullopt));
    ASSERT_TRUE(created.ok()) << created.davMessage().toStdString();
    const QString etag = *created.value;
    EXPECT_FALSE(etag.isEmpty());
    const auto after = outcome(c.state(server().calendar()));
    ASSERT_TRUE(after.ok());
    EXPECT_NE(after.value->ctag, before.value->ctag);

    // Create-only on an existing object fails as a conflict.
    const auto again = outcome(c.put(href, eventIcs(uid, u"다시"_s), std::nullopt));
    // A failure without a DAV error turns into `nullopt`, which differs from 412, so the check
    // fails cleanly instead of reading an absent error.
    EXPECT_EQ(again.dav ? again.dav->code() : std::nullopt, std::optional<int>(412));

    // A replace with the current tag works and gives a new one; the old tag is then stale.
    const auto replaced = outcome(c.put(href, eventIcs(uid, u"고친 일정"_s), etag));
    ASSERT_TRUE(replaced.ok()) << replaced.davMessage().toStdString();
    const auto stale = outcome(c.put(href, eventIcs(uid, u"늦은 편집"_s), etag));
    EXPECT_EQ(stale.davMessage(), u"다른 곳에서 먼저 바뀌었어요. 새로 받은 뒤 다시 해 주세요."_s);
    EXPECT_EQ(stale.dav ? stale.dav->code() : std::nullopt, std::optional<int>(412));

    // What the stale write would then merge onto: the server's text and its tag.
    const auto current = outcome(c.get(href));
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(current.value->code, 200);
    EXPECT_TRUE(current.value->body.contains(u"SUMMARY:고친 일정"_s));
    EXPECT_FALSE(current.value->headers.value(u"etag"_s).isEmpty());

    // A delete with a stale tag fails; with the current one the object goes, and a second delete
    // of what is gone counts as done.
    const auto staleDelete = outcome(c.remove(href, etag));
    EXPECT_EQ(staleDelete.dav ? staleDelete.dav->code() : std::nullopt, std::optional<int>(412));
    EXPECT_TRUE(outcome(c.remove(href, current.value->headers.value(u"etag"_s))).ok());
    // `get` hands back a missing object as a response with code 404, not as an error, unlike the
    // refused writes above.
    EXPECT_EQ(outcome(c.get(href)).value->code, 404);
    EXPECT_TRUE(outcome(c.remove(href, QString())).ok());
}

TEST_P(CalDavServers, QueryMultigetAndChangesSinceAToken)
{
    CalDavClient c = client();
    QString inUid;
    QString outUid;
    const QString inside = newHref(&inUid);
    const QString outside = newHref(&outUid);
    ASSERT_TRUE(outcome(c.put(inside, eventIcs(inUid, u"창 안"_s), std::nullopt)).ok());
    // Starts in 2030, past the window's end of 2027-12-01, so only the time range can keep it out
    // of the listing.
    ASSERT_TRUE(outcome(c.put(outside, eventIcs(outUid, u"창 밖"_s, u"20300105T090000Z"_s), std::nullopt)).ok());

    const auto listed = outcome(c.events(server().calendar(), from, to));
    ASSERT_TRUE(listed.ok()) << listed.davMessage().toStdString();
    QStringList hrefs;
    for (const DavResource& r : *listed.value)
        hrefs.append(r.href);
    EXPECT_TRUE(hrefs.contains(inside));
    EXPECT_FALSE(hrefs.contains(outside)) << "the time range keeps later events out";
    const DavResource mine = listed.value->at(hrefs.indexOf(inside));
    EXPECT_TRUE(mine.ics.contains(u"SUMMARY:창 안"_s));
    EXPECT_FALSE(mine.etag.isEmpty());

    // Multiget goes by address and has no time range, so the 2030 event must come back too. Both
    // lists are sorted before comparing, since the order of the reply is not part of the check.
    const auto fetched = outcome(c.multiget(server().calendar(), {outside, inside}));
    ASSERT_TRUE(fetched.ok()) << fetched.davMessage().toStdString();
    ASSERT_EQ(fetched.value->size(), 2);
    QStringList fetchedHrefs{fetched.value->at(0).href, fetched.value->at(1).href};
    fetchedHrefs.sort();
    QStringList expected{inside, outside};
    expected.sort();
    EXPECT_EQ(fetchedHrefs, expected);

    // Since a token: exactly what changed and what went.
    const auto state = outcome(c.state(server().calendar()));
    ASSERT_TRUE(state.ok());
    ASSERT_TRUE(state.value->syncToken) << server().name().toStdString() << " offers sync-collection";
    const auto none = outcome(c.changesSince(server().calendar(), *state.value->syncToken));
    ASSERT_TRUE(none.ok()) << none.other.value_or("");
    EXPECT_TRUE(none.value->changed.isEmpty());
    EXPECT_TRUE(none.value->removed.isEmpty());

    // The condition is the tag from the listing, which shows that `events` returns tags usable for
    // a write without a separate `get`.
    ASSERT_TRUE(outcome(c.put(inside, eventIcs(inUid, u"창 안 고침"_s), mine.etag)).ok());
    ASSERT_TRUE(outcome(c.remove(outside, QString())).ok());
    // Continues from the token of the empty report, not the one from `state`, so the chain from
    // report to report is tested. One edit and one delete since then give one entry in each list.
    const auto changes = outcome(c.changesSince(server().calendar(), none.value->syncToken));
    ASSERT_TRUE(changes.ok()) << changes.other.value_or("");
    ASSERT_EQ(changes.value->changed.size(), 1);
    EXPECT_EQ(changes.value->changed[0].href, inside);
    EXPECT_TRUE(changes.value->changed[0].ics.contains(u"SUMMARY:창 안 고침"_s));
    EXPECT_EQ(changes.value->removed, QStringList{outside});
    EXPECT_NE(changes.value->syncToken, none.value->syncToken);
    // With the other object already deleted above, a passing run leaves nothing of its own in the
    // shared calendar.
    EXPECT_TRUE(outcome(c.remove(inside, QString())).ok());
}

// The lambda supplies the test name's suffix, such as `/Radicale`. Any other kind is named
// Xandikos, so a third one needs its own branch: GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(, CalDavServers, ::testing::Values(CalDavServer::Kind::radicale, CalDavServer::Kind::xandikos),
                         [](const ::testing::TestParamInfo<CalDavServer::Kind>& param) {
                             return param.param == CalDavServer::Kind::radicale ? std::string("Radicale")
                                                                                : std::string("Xandikos");
                         });

} // namespace tivomer

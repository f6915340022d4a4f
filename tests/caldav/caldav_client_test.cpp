// The CalDAV client against a scripted WebDAV server on loopback: what real servers will not
// answer (broken XML, redirect loops, empty queries, foreign hosts, oversize bodies, hanging).
#include "app/net/dav_failure.h"
#include "app/sync/caldav/caldav_client.h"
#include "caldav_test_support.h"
#include "tests/support/dav_test_server.h"
#include "tests/support/http_test_server.h"
#include "tests/support/wait_until.h"

#include <QJsonObject>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::DavTestServer;
using testing::multistatus;
using testing::outcome;
using testing::RecordedRequest;
using testing::ScriptedReply;

namespace {

// The header value expected wherever the password may go. It has to match the user and password
// that basicClient() sets.
const QString kBasic = u"Basic "_s + QString::fromLatin1(QByteArray("kim:app-pass").toBase64());

// Makes a client whose base is the test server's root, so addresses on that port belong to the
// account's own origin. Plain http is accepted here because the server is on loopback.
CalDavClient basicClient(const DavTestServer& server, TransportLimits limits = {})
{
    // No token callback is given, which makes this a client that logs in with Basic and not with a
    // bearer token.
    return CalDavClient({.base = server.url(),
                         .user = u"kim"_s,
                         .password = u"app-pass"_s,
                         .transport = httpTransportWith(limits)});
}

ScriptedReply xml(const QString& inner, int code = 207)
{
    return {.code = code, .body = multistatus(inner)};
}

// Builds one entry of a 207 answer with its properties under a 200 status. Both texts go in
// unescaped, so callers must pass valid XML. The two-argument arg() fills both places in one pass,
// so a percent sign in the href is not taken for a marker.
QString response(const QString& href, const QString& props = {})
{
    return u"<d:response><d:href>%1</d:href><d:propstat><d:prop>%2</d:prop><d:status>HTTP/1.1 200 "
           u"OK</d:status>"
           "</d:propstat></d:response>"_s.arg(href, props);
}

// What an XML reader hands over of a CR LF text: XML turns line ends into LF.
QString asReadFromXml(QString ics)
{
    // The parameter is a copy, so replacing in place leaves the caller's text alone.
    return ics.replace(u"\r\n"_s, u"\n"_s);
}

// A small calendar object whose number appears in the UID and the summary, so a mixed-up answer
// shows in a comparison. The lines end in CR LF, as iCalendar requires, with none after the last.
QString eventIcs(int n)
{
    return u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e%1\r\nDTSTART:20260105T090000Z\r\n"
           "SUMMARY:event %1\r\nEND:VEVENT\r\nEND:VCALENDAR"_s.arg(n);
}

// Collects the hrefs of a request body in the order they were asked for. It searches the text and
// does not parse it, so it relies on the client writing the d: prefix.
QStringList hrefsIn(const QByteArray& body)
{
    QStringList out;
    const QString text = QString::fromUtf8(body);
    qsizetype at = 0;
    while ((at = text.indexOf(u"<d:href>"_s, at)) >= 0) {
        const qsizetype end = text.indexOf(u"</d:href>"_s, at);
        // The opening tag has 8 characters. With the tag at 0 and /cal/e0.ics inside, the closing
        // tag is at 19, and 19 - 0 - 8 gives the 11 characters of the path.
        out.append(text.mid(at + 8, end - at - 8));
        at = end;
    }
    return out;
}

} // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// DavResource, outside the unnamed one. It makes failed comparisons readable.
void PrintTo(const DavResource& r, std::ostream* os)
{
    *os << "{" << r.href.toStdString() << ", " << r.etag.toStdString() << ", " << r.ics.toStdString() << "}";
}

// The check compares scheme, host and port, with the host in any letter case and a default port
// equal to one left out. An equal origin is not enough by itself: plain http passes for loopback
// alone.
TEST(CalDavSameOrigin, CredentialsGoOnlyToTheAccountsOwnOrigin)
{
    const struct
    {
        const char* base;
        const char* url;
        bool authorize;
    } cases[] = {
        {"https://dav.example.org/", "https://dav.example.org/user/cal/", true},
        {"https://dav.example.org/", "https://DAV.example.org:443/user/",
         true}, // the default port written out
        {"https://dav.example.org/", "https://dav.example.org:8443/user/", false}, // another port of the host
        {"https://caldav.icloud.com/", "https://p07-caldav.icloud.com/123/calendars/", false},
        {"https://caldav.icloud.com/", "https://icloud.com.evil.net/", false},
        {"https://caldav.icloud.com/", "http://caldav.icloud.com/", false}, // https to http
        {"https://caldav.icloud.com/", "https://17.1.2.3/", false},
        // Sibling names under suffixes anyone can register below.
        {"https://alice.duckdns.org/", "https://mallory.duckdns.org/", false},
        {"https://alice.synology.me/", "https://mallory.synology.me/", false},
        {"https://alice.github.io/", "https://mallory.github.io/", false},
        {"https://alice.ngrok.io/", "https://mallory.ngrok.io/", false},
        {"https://a.example.co.kr/", "https://b.example.co.kr/", false},
        {"https://example.org/", "ftp://example.org/", false},
        {"http://127.0.0.1:5232/", "http://127.0.0.1:5232/user/", true}, // loopback over http
        {"http://127.0.0.1:5232/", "http://127.0.0.1:5233/user/", false},
        {"http://127.0.0.1:5232/", "http://localhost:5232/user/", false},
        {"http://dav.example.org/", "http://dav.example.org/user/", false}, // Basic over plain http
        {"https://apidata.googleusercontent.com/caldav/v2/", "https://www.googleapis.com/calendar/v3/",
         false},
    };
    // The pair of addresses is printed on failure, since the bare true or false would not tell
    // which row was wrong.
    for (const auto& c : cases)
        EXPECT_EQ(CalDavClient::mayAuthorize(QUrl(c.base), QUrl(c.url)), c.authorize)
            << c.base << " -> " << c.url;
    // Google's JSON services are origins the Google client names as its own; their neighbours are not.
    const QList<QUrl> google{QUrl("https://www.googleapis.com/calendar/v3/"),
                             QUrl("https://tasks.googleapis.com/tasks/v1/")};
    const QUrl caldav("https://apidata.googleusercontent.com/caldav/v2/");
    // The table's last row refuses the same service when no extra origins are given. The third
    // argument is what permits it, and the longer path shows that the origin is compared, not the
    // whole address.
    EXPECT_TRUE(
        CalDavClient::mayAuthorize(caldav, QUrl("https://www.googleapis.com/calendar/v3/users/me"), google));
    EXPECT_TRUE(
        CalDavClient::mayAuthorize(caldav, QUrl("https://tasks.googleapis.com/tasks/v1/lists"), google));
    // A neighbour under the same parent domain stays outside, and so does a listed host on port
    // 444, because the listed address means port 443.
    EXPECT_FALSE(CalDavClient::mayAuthorize(caldav, QUrl("https://evil.googleapis.com/"), google));
    EXPECT_FALSE(CalDavClient::mayAuthorize(caldav, QUrl("https://www.googleapis.com:444/"), google));
}

TEST(CalDavClient, AnotherPortOfTheSameHostGetsNoCredentials)
{
    // The account's server and a second server on the same host, which records what it is sent.
    DavTestServer other([](const RecordedRequest& r) -> ScriptedReply {
        if (r.target == u"/locked/"_s)
            return {.code = 401};
        // The principal request also lands here and gets an answer without a calendar home.
        // Discovery therefore cannot succeed in this test; it is run for the requests it sends.
        return xml(response(u"/cal/"_s, u"<cs:getctag>tag-b</cs:getctag>"_s));
    });
    ASSERT_TRUE(other.isListening());
    // The address ends in a slash, so adding cal/ or locked/ gives a full address. It is captured
    // by reference and has to live as long as the handler below.
    const QByteArray elsewhere = other.url(u"/"_s).toString().toUtf8();
    DavTestServer own([&](const RecordedRequest& r) -> ScriptedReply {
        // A 307 asks for the same method and body again, so the PROPFIND reaches the other port
        // unchanged.
        if (r.target == u"/moved/"_s)
            return {.code = 307, .headers = {{"Location", elsewhere + "cal/"}}};
        if (r.target == u"/locked-moved/"_s)
            return {.code = 307, .headers = {{"Location", elsewhere + "locked/"}}};
        if (r.target == u"/"_s)
            return xml(response(u"/"_s, u"<d:current-user-principal><d:href>%1principal/</d:href>"
                                        "</d:current-user-principal>"_s.arg(QString::fromUtf8(elsewhere))));
        return {.code = 404};
    });
    ASSERT_TRUE(own.isListening());
    CalDavClient client = basicClient(own);

    // A redirect to the other port is followed without the password.
    const auto moved = outcome(client.ctag(own.url(u"/moved/"_s).toString()));
    EXPECT_EQ(moved.value, std::optional<QString>(u"tag-b"_s));
    // The account's own server saw one request, with the password. This shows that the client does
    // log in, and that the missing header on the other port is a decision.
    ASSERT_EQ(own.requests().size(), 1);
    EXPECT_EQ(own.requests()[0].header(u"authorization"_s), kBasic);

    // An href of a 207 on the other port: the same.
    (void)outcome(client.calendars());

    // Where the other port asks for a login, the request ends with a message, the password unsent.
    const auto locked = outcome(client.ctag(own.url(u"/locked-moved/"_s).toString()));
    // The message names the host without its port, so here it shows the same address as the
    // account's server.
    EXPECT_EQ(locked.davMessage(),
              u"로그인 정보는 계정의 서버 주소에만 보내요. 서버가 다른 주소(127.0.0.1)로 보냈어요."_s);
    // The redirect, the principal and the locked page make three requests. Without this minimum
    // the loop below would also pass if nothing had arrived.
    ASSERT_GE(other.requests().size(), 3);
    for (const RecordedRequest& r : other.requests())
        EXPECT_FALSE(r.headers.contains(u"authorization"_s)) << r.target.toStdString();
}

TEST(CalDavClient, PlainHttpToAnotherComputerSendsNoPassword)
{
    int sent = 0;
    // A transport of the test's own replaces the network, so no request leaves the machine and
    // each attempt is counted.
    CalDavClient client(
        {.base = QUrl(u"http://dav.example.org/"_s),
         .user = u"kim"_s,
         .password = u"pw"_s,
         .transport = [&](QString, QUrl, DavHeaders, std::optional<QByteArray>) -> QCoro::Task<DavResponse> {
             ++sent;
             co_return DavResponse{.code = 207};
         }});
    const auto result = outcome(client.ctag(u"http://dav.example.org/cal/"_s));
    EXPECT_EQ(result.davMessage(),
              u"암호화되지 않은 주소(http)로는 로그인 정보를 보내지 않아요. https 주소를 넣어 주세요."_s);
    // The refusal comes before the transport is called. The request is dropped whole, not sent
    // without its password.
    EXPECT_EQ(sent, 0);
}

TEST(CalDavClient, RedirectsAreFollowedByHandWithCredentialsOnlyToTheSameOrigin)
{
    DavTestServer server([](const RecordedRequest& r) -> ScriptedReply {
        if (r.target == u"/loop"_s)
            return {.code = 307, .headers = {{"Location", "/loop"}}};
        // A redirect status without a Location gives the client nowhere to go.
        if (r.target == u"/nowhere"_s)
            return {.code = 302};
        if (r.target == u"/moved"_s)
            return {.code = 301, .headers = {{"Location", "/cal/"}}};
        if (r.target == u"/away"_s)
            return {.code = 308,
                    .headers = {{"Location", "http://localhost:" + QByteArray::number(r.port) + "/cal/"}}};
        if (r.target == u"/cal/"_s)
            return xml(response(u"/cal/"_s, u"<cs:getctag>tag-1</cs:getctag>"_s));
        return {.code = 404};
    });
    ASSERT_TRUE(server.isListening());
    CalDavClient client = basicClient(server);

    const auto loop = outcome(client.ctag(server.url(u"/loop"_s).toString()));
    EXPECT_EQ(loop.davMessage(), u"서버 주소가 계속 바뀌어요."_s);
    // The loop error has no status code: it is the client's own decision to stop, not an answer it
    // reports.
    EXPECT_FALSE(loop.dav && loop.dav->code());
    // The first request and four followed redirects make five; then the client gives up.
    EXPECT_EQ(server.requests().size(), 5);

    // Empties the record, so that the counts and indexes below start from zero.
    server.clear();
    const auto nowhere = outcome(client.ctag(server.url(u"/nowhere"_s).toString()));
    // Without a Location the 302 is treated as the final answer and reported like any other
    // unexpected status.
    EXPECT_EQ(nowhere.davMessage(), u"서버가 응답하지 않아요 (302)."_s);
    EXPECT_EQ(nowhere.dav->code(), 302);
    // get() hands the status back to its caller where ctag() throws, so callers of get() must look
    // at the code themselves.
    const auto plain = outcome(client.get(server.url(u"/nowhere"_s).toString()));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value->code, 302);

    server.clear();
    const auto moved = outcome(client.ctag(server.url(u"/moved"_s).toString()));
    EXPECT_EQ(moved.value, std::optional<QString>(u"tag-1"_s));
    ASSERT_EQ(server.requests().size(), 2);
    for (const RecordedRequest& r : server.requests()) {
        // Both hops must be the same PROPFIND with the same depth and body. Turning the second
        // into a GET, as many HTTP clients do for a redirected POST, would lose the question.
        EXPECT_EQ(r.method, u"PROPFIND"_s);
        EXPECT_EQ(r.header(u"authorization"_s), kBasic);
        EXPECT_EQ(r.header(u"depth"_s), u"0"_s);
        EXPECT_TRUE(r.body.contains("getctag"));
    }

    // Another host (a name where the account has an IP literal): the request goes, the password not.
    server.clear();
    const auto away = outcome(client.ctag(server.url(u"/away"_s).toString()));
    EXPECT_EQ(away.value, std::optional<QString>(u"tag-1"_s));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header(u"authorization"_s), kBasic);
    // The Host header proves that the second request went to the other name, so the missing
    // password below belongs to the foreign hop.
    EXPECT_EQ(server.requests()[1].header(u"host"_s), u"localhost:%1"_s.arg(server.port()));
    EXPECT_FALSE(server.requests()[1].headers.contains(u"authorization"_s));
}

TEST(CalDavClient, HrefsFromTheServersAnswersOnAnotherHostGetNoCredentials)
{
    // Created without a handler, because the handler needs the foreign address and that needs the
    // port the server has taken.
    DavTestServer server;
    const QString foreign = u"http://localhost:%1"_s.arg(server.port());
    server.setHandler([&](const RecordedRequest& r) -> ScriptedReply {
        // The principal is a full address on the other host, while the home below is a bare path.
        // The bare path must stay on the host that named it.
        if (r.target == u"/"_s)
            return xml(response(u"/"_s, u"<d:current-user-principal><d:href>%1/principal/</d:href>"
                                        "</d:current-user-principal>"_s.arg(foreign)));
        if (r.target == u"/principal/"_s)
            return xml(response(u"/principal/"_s,
                                u"<c:calendar-home-set><d:href>/home/</d:href></c:calendar-home-set>"_s));
        // The home lists itself as a plain collection next to one real calendar, which is why one
        // result is expected and not two.
        if (r.target == u"/home/"_s)
            return xml(response(u"/home/"_s, u"<d:resourcetype><d:collection/></d:resourcetype>"_s) +
                       response(u"/home/work/"_s,
                                u"<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                                "<d:displayname>Work</d:displayname>"_s));
        return {.code = 404};
    });
    CalDavClient client = basicClient(server);
    const auto found = outcome(client.calendars());
    ASSERT_TRUE(found.ok()) << found.davMessage().toStdString();
    ASSERT_EQ(found.value->size(), 1);
    // The home is resolved against the principal's address, on the foreign host.
    EXPECT_EQ(found.value->first().href, foreign + u"/home/work/"_s);
    // Discovery takes three steps: root, principal and home. The first alone goes to the account's
    // own origin.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].header(u"authorization"_s), kBasic);
    EXPECT_FALSE(server.requests()[1].headers.contains(u"authorization"_s));
    EXPECT_FALSE(server.requests()[2].headers.contains(u"authorization"_s));

    // Writing to an object the server listed on another host sends no password either.
    server.clear();
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply{.code = 201, .headers = {{"ETag", "\"n\""}}};
    });
    // The rule follows the address of each request, not how it came up. An href kept from an
    // earlier listing gets no password when it is used for writing.
    EXPECT_TRUE(outcome(client.put(foreign + u"/home/work/x.ics"_s, eventIcs(1), std::nullopt)).ok());
    EXPECT_TRUE(outcome(client.remove(foreign + u"/home/work/x.ics"_s, u"\"n\""_s)).ok());
    ASSERT_EQ(server.requests().size(), 2);
    for (const RecordedRequest& r : server.requests())
        EXPECT_FALSE(r.headers.contains(u"authorization"_s)) << r.method.toStdString();
}

TEST(CalDavClient, DiscoveryKeepsEventCalendarsInAnswerOrder)
{
    DavTestServer server([](const RecordedRequest& r) -> ScriptedReply {
        if (r.target == u"/"_s)
            return xml(response(
                u"/"_s, u"<d:current-user-principal><d:href>/p/kim/</d:href></d:current-user-principal>"_s));
        // The home is given relative to the principal, so cals/ has to be resolved to
        // /p/kim/cals/.
        if (r.target == u"/p/kim/"_s)
            return xml(response(u"/p/kim/"_s,
                                u"<c:calendar-home-set><d:href>cals/</d:href></c:calendar-home-set>"_s));
        if (r.target == u"/p/kim/cals/"_s) {
            // Shared by the three entries that are calendars; the book entry lacks it and must be
            // passed over.
            const QString cal = u"<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"_s;
            return xml(
                response(u"/p/kim/cals/"_s, u"<d:resourcetype><d:collection/></d:resourcetype>"_s) +
                response(u"/p/kim/cals/a/"_s,
                         cal + u"<d:displayname> 집 </d:displayname><ic:calendar-color>#FF0000FF"
                               "</ic:calendar-color>"_s) +
                response(u"/p/kim/cals/todo/"_s,
                         cal + u"<c:supported-calendar-component-set><c:comp name=\"VTODO\"/>"
                               "</c:supported-calendar-component-set>"_s) +
                response(u"/p/kim/cals/book/"_s, u"<d:resourcetype><d:collection/></d:resourcetype>"_s) +
                response(u"/p/kim/cals/b/"_s,
                         cal + u"<c:supported-calendar-component-set><c:comp name=\"VTODO\"/>"
                               "<c:comp name=\"VEVENT\"/></c:supported-calendar-component-set>"_s));
        }
        return {.code = 404};
    });
    CalDavClient client = basicClient(server);
    const auto found = outcome(client.calendars());
    ASSERT_TRUE(found.ok()) << found.davMessage().toStdString();
    // Calendar a names no component set and counts as an event calendar; b lists VEVENT beside
    // VTODO and stays. The list with VTODO alone is dropped. The spaces around the first name are
    // trimmed, and b gets the default name and no colour.
    const QList<DavCalendar> expected{
        {server.url(u"/p/kim/cals/a/"_s).toString(), u"집"_s, u"#FF0000FF"_s},
        {server.url(u"/p/kim/cals/b/"_s).toString(), u"캘린더"_s, std::nullopt},
    };
    EXPECT_EQ(*found.value, expected);
    ASSERT_EQ(server.requests().size(), 3);
    // Depth 1 asks for the children of the home. With depth 0 the server would describe the home
    // alone and no calendar would be found.
    EXPECT_EQ(server.requests()[2].header(u"depth"_s), u"1"_s);

    // Without a principal or a home the discovery names what it missed.
    server.setHandler([](const RecordedRequest&) { return xml(response(u"/"_s)); });
    // The two missing steps have different messages, so the user's report tells whether the
    // account or its calendar folder was not found.
    EXPECT_EQ(outcome(client.calendars()).davMessage(), u"캘린더 계정을 찾지 못했어요."_s);
    server.setHandler([](const RecordedRequest& r) {
        return r.target == u"/"_s ? xml(response(u"/"_s, u"<d:current-user-principal><d:href>/p/</d:href>"
                                                         "</d:current-user-principal>"_s))
                                  : xml(response(u"/p/"_s));
    });
    EXPECT_EQ(outcome(client.calendars()).davMessage(), u"캘린더 폴더를 찾지 못했어요."_s);
}

TEST(CalDavClient, AnEmptyRangeAnswerFallsBackAndFetchesListedObjectsInBatchesOf50)
{
    DavTestServer server;
    // Filled by the handler: the hrefs of each multiget in order, the kind of each query, and the
    // body of the listing request.
    QList<QStringList> batches;
    QStringList queries;
    QString listing;
    server.setHandler([&](const RecordedRequest& r) -> ScriptedReply {
        const QString body = QString::fromUtf8(r.body);
        // Both kinds of query get a valid but empty answer, as from a server that does not really
        // answer queries. The client must not take that for an empty calendar.
        if (r.method == u"REPORT"_s && body.contains(u"calendar-query"_s)) {
            queries.append(body.contains(u"time-range"_s) ? u"range"_s : u"all"_s);
            return xml(QString());
        }
        if (r.method == u"PROPFIND"_s) {
            listing = body;
            // Three entries that are no calendar objects: the calendar itself, a folder known by
            // its closing slash, and a folder known by its resource type alone.
            QString inner = response(u"/cal/"_s) + response(u"/cal/sub/"_s) +
                            response(u"/cal/nested"_s, u"<d:resourcetype><d:collection/></d:resourcetype>"_s);
            for (int i = 0; i < 120; ++i)
                inner += response(u"/cal/e%1.ics"_s.arg(i), u"<d:getetag>\"%1\"</d:getetag>"_s.arg(i));
            return xml(inner);
        }
        if (r.method == u"REPORT"_s && body.contains(u"calendar-multiget"_s)) {
            const QStringList hrefs = hrefsIn(r.body);
            batches.append(hrefs);
            QString inner;
            for (const QString& href : hrefs) {
                // Takes the number back out of the path: /cal/e7.ics without its first 6
                // characters is 7.ics, and without the last 4 it is 7.
                const int n = href.mid(6).chopped(4).toInt();
                inner += response(
                    href, u"<d:getetag>\"%1\"</d:getetag><c:calendar-data>%2</c:calendar-data>"_s.arg(n).arg(
                              eventIcs(n).toHtmlEscaped()));
            }
            return xml(inner);
        }
        return {.code = 404};
    });
    CalDavClient client = basicClient(server);
    const QDateTime from(QDate(2025, 12, 1), QTime(0, 0));
    const QDateTime to(QDate(2028, 12, 1), QTime(0, 0));
    const auto got = outcome(client.events(server.url(u"/cal/"_s).toString(), from, to));
    ASSERT_TRUE(got.ok()) << got.davMessage().toStdString()
                          << got.transport.value_or(QString()).toStdString();

    // The order is fixed: first the query with the time range, then one without it, and after two
    // empty answers the listing.
    EXPECT_EQ(queries, (QStringList{u"range"_s, u"all"_s}));
    // The listing asks only what it reads; a collection without its slash is no object.
    EXPECT_TRUE(listing.contains(u"resourcetype"_s));
    // The etags come with the multiget, so asking for them here would fetch them twice. The server
    // above sends them anyway, and that must do no harm.
    EXPECT_FALSE(listing.contains(u"getetag"_s));
    // 120 objects in groups of at most 50 make 50, 50 and 20. The last group must go out although
    // it is not full.
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0].size(), 50);
    EXPECT_EQ(batches[1].size(), 50);
    EXPECT_EQ(batches[2].size(), 20);
    EXPECT_EQ(batches[0].first(), u"/cal/e0.ics"_s);
    EXPECT_EQ(batches[2].last(), u"/cal/e119.ics"_s);
    ASSERT_EQ(got.value->size(), 120);
    // The href comes back as a full address, the etag keeps its quotes, and the line ends are
    // plain LF after the XML reader.
    EXPECT_EQ(got.value->at(7),
              (DavResource{server.url(u"/cal/e7.ics"_s).toString(), u"\"7\""_s, asReadFromXml(eventIcs(7))}));

    // The range is the UTC dates of the window's local bounds.
    const QString first = QString::fromUtf8(server.requests().first().body);
    // The local bound is turned into UTC before its date is taken. In a zone nine hours ahead,
    // midnight on 1 December 2025 is 15:00 on 30 November in UTC, so the range starts at
    // 20251130T000000Z.
    EXPECT_TRUE(first.contains(u"start=\"%1T000000Z\""_s.arg(from.toUTC().date().toString(u"yyyyMMdd"_s))));
    EXPECT_TRUE(first.contains(u"end=\"%1T000000Z\""_s.arg(to.toUTC().date().toString(u"yyyyMMdd"_s))));
}

TEST(CalDavClient, AnswersThatAreNotUsableBecomeTheirErrors)
{
    DavTestServer server;
    // The body limit is 64 KiB, small enough to be passed with a short text; the other limits keep
    // their defaults.
    CalDavClient client = basicClient(server, {.maxBodyBytes = 64 * 1024});
    // Separate from the first client, so that short waits do not disturb the cases about bodies.
    CalDavClient impatient = basicClient(
        server, {.connect = std::chrono::milliseconds(200), .head = std::chrono::milliseconds(400)});
    const QString cal = server.url(u"/cal/"_s).toString();

    server.setHandler(
        [](const RecordedRequest&) { return ScriptedReply{.code = 207, .body = "<html>oops"}; });
    // The status is the right one, so it is the unreadable body that makes the error.
    EXPECT_EQ(outcome(client.ctag(cal)).davMessage(), u"서버 응답을 읽지 못했어요."_s);

    server.setHandler([](const RecordedRequest&) { return ScriptedReply{.code = 500, .body = "busy"}; });
    const auto failed = outcome(client.ctag(cal));
    EXPECT_EQ(failed.davMessage(), u"서버가 응답하지 않아요 (500)."_s);
    EXPECT_EQ(failed.dav->code(), 500);

    // A body past the cap, a body that is not UTF-8 and a server that never answers are no DavException.
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply{.code = 207, .body = multistatus(QString(70 * 1024, u'x'))};
    });
    const auto huge = outcome(client.ctag(cal));
    // The cap of 65536 bytes is passed by 71680 letters. The failure shows up on the transport
    // side and not as a DavException, since the server has refused nothing.
    EXPECT_FALSE(huge.ok());
    EXPECT_FALSE(huge.dav);
    EXPECT_TRUE(huge.transport);

    // 0xC3 opens a two-byte UTF-8 character, but 0x28 is no continuation byte. The body is
    // refused, not passed on with replacement characters.
    server.setHandler(
        [](const RecordedRequest&) { return ScriptedReply{.code = 200, .body = "ok \xC3\x28"}; });
    EXPECT_TRUE(outcome(client.get(cal)).transport);

    server.setHandler([](const RecordedRequest&) { return ScriptedReply{.hang = true}; });
    // The server accepts the request and stays silent, so the 400 ms limit for the head has to end
    // the call.
    const auto hung = outcome(impatient.get(cal));
    EXPECT_TRUE(hung.transport);

    // An XML bomb stays within its entity budget and nesting beyond the limit is refused.
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply{.code = 207,
                             .body = QByteArray("<a>").repeated(200) + QByteArray("</a>").repeated(200)};
    });
    // 200 open elements are well-formed XML, so it is the depth that is refused, with the same
    // message as for broken XML.
    EXPECT_EQ(outcome(client.ctag(cal)).davMessage(), u"서버 응답을 읽지 못했어요."_s);
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply{.code = 207,
                             .body = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
                                     "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><d:multistatus "
                                     "xmlns:d=\"DAV:\">&b;</d:multistatus>"};
    });
    // The nested entity stands for ten times ten letters, 100 in all. Even this small expansion
    // ends in the message for an unreadable answer.
    EXPECT_EQ(outcome(client.ctag(cal)).davMessage(), u"서버 응답을 읽지 못했어요."_s);
}

TEST(HttpTransport, ABodyThatStallsOrNeverEndsIsCutByItsLimits)
{
    testing::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    // The head and a first piece, then nothing more on an open connection.
    server.on(u"/stall"_s, [](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        // The head promises 1000 bytes and 3 arrive, so the client has reason to wait for more and
        // the idle limit has to end it.
        exchange.write(
            "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: 1000\r\n\r\n<d:");
    });
    // A byte now and then, never idle, never done.
    QTimer drip;
    // Keeps the open exchanges, so the timer can go on writing to them after the request handler
    // has returned.
    QList<testing::HttpTestExchange> dripping;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (testing::HttpTestExchange& e : dripping)
            e.write("x");
    });
    server.on(u"/drip"_s, [&](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        // At one byte every 20 ms, 100000 bytes would take over half an hour, so the answer cannot
        // complete within the test.
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        dripping.append(exchange);
        drip.start(20);
    });
    server.on(u"/ok"_s, [](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        exchange.reply(200, "fine");
    });

    // Each row sets its limits so that the named one cuts the call. For the drip the idle limit is
    // 5 seconds, far above the 20 ms between bytes, which leaves the total of 600 ms.
    const struct
    {
        const char* path;
        TransportLimits limits;
        const char* reason;
    } cases[] = {
        {"/stall", {.idle = std::chrono::milliseconds(300)}, "the answer stopped coming"},
        {"/drip",
         {.idle = std::chrono::milliseconds(5000), .total = std::chrono::milliseconds(600)},
         "the answer took too long"},
    };
    for (const auto& c : cases) {
        // The call is started and then polled. If a limit failed to act, waitUntil() would give up
        // and fail the test, where waiting on the task directly could hang.
        QCoro::Task<testing::Outcome<DavResponse>> call = testing::detail::catching(httpTransport(
            u"GET"_s, QUrl(server.url(QString::fromLatin1(c.path))), {}, std::nullopt, c.limits));
        ASSERT_TRUE(testing::waitUntil([&] { return call.isReady(); })) << c.path << " still waits";
        const auto result = QCoro::waitFor(std::move(call));
        EXPECT_EQ(result.transport, std::optional<QString>(QString::fromLatin1(c.reason))) << c.path;
    }
    // Ends the writing to exchanges whose client has gone before the last request is made.
    drip.stop();
    // An answer that keeps to the limits is untouched by them.
    const auto fine = outcome(
        httpTransport(u"GET"_s, QUrl(server.url(u"/ok"_s)), {}, std::nullopt,
                      {.idle = std::chrono::milliseconds(300), .total = std::chrono::milliseconds(5000)}));
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(fine.value->body, u"fine"_s);
}

TEST(CalDavClient, UnauthorizedEndsBasicAtOnceAndRetriesABearerOnceWithAFreshToken)
{
    DavTestServer server([](const RecordedRequest&) { return ScriptedReply{.code = 401}; });
    CalDavClient basic = basicClient(server);
    const auto refused = outcome(basic.ctag(server.url(u"/cal/"_s).toString()));
    EXPECT_EQ(refused.davMessage(), u"아이디나 앱 암호가 맞지 않아요."_s);
    EXPECT_EQ(refused.dav->code(), 401);
    // One request and no second try: the same password would be refused again.
    EXPECT_EQ(server.requests().size(), 1);

    server.clear();
    QList<bool> asked;
    // The callback gets false for the first attempt and true after a 401. It returns a different
    // token for each, so the headers show which one was used.
    CalDavClient bearer({.base = server.url(), .token = [&](bool fresh) -> QCoro::Task<QString> {
                             asked.append(fresh);
                             co_return fresh ? u"new"_s : u"old"_s;
                         }});
    const auto lost =
        outcome(bearer.json(u"GET"_s, server.url(u"/calendar/v3/users/me/calendarList"_s).toString()));
    EXPECT_EQ(lost.davMessage(), u"구글 연결이 끊겼어요. 연동을 끊고 다시 연결해 주세요."_s);
    // The pair false, true proves both the order and the single retry. A second 401 ends the call
    // even though the token was new.
    EXPECT_EQ(asked, (QList<bool>{false, true}));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header(u"authorization"_s), u"Bearer old"_s);
    EXPECT_EQ(server.requests()[1].header(u"authorization"_s), u"Bearer new"_s);
    EXPECT_EQ(server.requests()[1].header(u"content-type"_s), u"application/json; charset=utf-8"_s);

    // A fresh token that works gives the answer.
    server.clear();
    // The client starts from the old token again, gets a 401 and succeeds with the new one.
    server.setHandler([](const RecordedRequest& r) {
        return r.header(u"authorization"_s) == u"Bearer new"_s
                   ? ScriptedReply{.code = 200, .body = "{\"items\":[]}"}
                   : ScriptedReply{.code = 401};
    });
    const auto renewed = outcome(bearer.json(u"PATCH"_s, server.url(u"/tasks/v1/x"_s).toString(),
                                             QJsonObject{{"status", "completed"}}));
    ASSERT_TRUE(renewed.ok());
    EXPECT_EQ(renewed.value->body, u"{\"items\":[]}"_s);
    // The last request is the retry, so the body must have been kept and sent a second time with
    // the new token.
    EXPECT_EQ(server.requests().last().body, QByteArray("{\"status\":\"completed\"}"));
}

TEST(CalDavClient, WritesCarryTheirConditionsAndStatusesBecomeTexts)
{
    DavTestServer server;
    // Captured by reference: setting it changes the answer to the next request without a new
    // handler.
    int status = 201;
    server.setHandler([&](const RecordedRequest&) {
        return ScriptedReply{.code = status, .headers = {{"ETag", "\"v2\""}}};
    });
    CalDavClient client = basicClient(server);
    const QString href = server.url(u"/cal/a.ics"_s).toString();

    // The third argument picks the condition. No value means a new object and sends If-None-Match
    // with a star, an empty text sends no condition, and an etag sends If-Match. Mixing up the
    // first two would let a create overwrite an object that already exists.
    EXPECT_EQ(outcome(client.put(href, eventIcs(1), std::nullopt)).value,
              std::optional<QString>(u"\"v2\""_s));
    EXPECT_EQ(outcome(client.put(href, eventIcs(1), QString())).value, std::optional<QString>(u"\"v2\""_s));
    EXPECT_EQ(outcome(client.put(href, eventIcs(1), u"\"v1\""_s)).value, std::optional<QString>(u"\"v2\""_s));
    ASSERT_EQ(server.requests().size(), 3);
    const RecordedRequest& create = server.requests()[0];
    EXPECT_EQ(create.method, u"PUT"_s);
    EXPECT_EQ(create.header(u"if-none-match"_s), u"*"_s);
    EXPECT_FALSE(create.headers.contains(u"if-match"_s));
    EXPECT_EQ(create.header(u"content-type"_s), u"text/calendar; charset=utf-8"_s);
    EXPECT_EQ(create.body, eventIcs(1).toUtf8());
    // An object known without an etag is written unconditionally; an empty If-Match would be no
    // valid condition.
    EXPECT_FALSE(server.requests()[1].headers.contains(u"if-match"_s));
    EXPECT_FALSE(server.requests()[1].headers.contains(u"if-none-match"_s));
    EXPECT_EQ(server.requests()[2].header(u"if-match"_s), u"\"v1\""_s);

    // 412 means that the If-Match condition failed. It gets its own message, telling the user to
    // fetch again, where other statuses get the general text with their number.
    status = 412;
    const auto conflict = outcome(client.put(href, eventIcs(1), u"\"v1\""_s));
    EXPECT_EQ(conflict.davMessage(), u"다른 곳에서 먼저 바뀌었어요. 새로 받은 뒤 다시 해 주세요."_s);
    EXPECT_EQ(conflict.dav->code(), 412);
    status = 507;
    EXPECT_EQ(outcome(client.put(href, eventIcs(1), u"\"v1\""_s)).davMessage(),
              u"저장하지 못했어요 (507)."_s);

    server.clear();
    // A 404 counts as a successful removal, since the object is gone either way and a repeated
    // delete must not fail.
    status = 404;
    EXPECT_TRUE(outcome(client.remove(href, u"\"v2\""_s)).ok());
    EXPECT_EQ(server.requests().last().header(u"if-match"_s), u"\"v2\""_s);
    status = 204;
    EXPECT_TRUE(outcome(client.remove(href, QString())).ok());
    EXPECT_FALSE(server.requests().last().headers.contains(u"if-match"_s));
    // Another status does fail, even though no condition was sent.
    status = 409;
    EXPECT_EQ(outcome(client.remove(href, QString())).davMessage(), u"지우지 못했어요 (409)."_s);
}

TEST(CalDavClient, ChangesSinceATokenComeInPartsWithTheirData)
{
    DavTestServer server;
    server.setHandler([&](const RecordedRequest& r) -> ScriptedReply {
        const QString body = QString::fromUtf8(r.body);
        // The first part has one changed object with its data, one removed object marked by a 404,
        // and the calendar itself with 507. In a sync answer that 507 means the list was cut
        // short, and t2 is the token to go on from.
        if (r.method == u"REPORT"_s && body.contains(u"<d:sync-token>t1</d:sync-token>"_s))
            return xml(response(u"/cal/a.ics"_s,
                                u"<d:getetag>\"a2\"</d:getetag><c:calendar-data>%1</c:calendar-data>"_s.arg(
                                    eventIcs(1))) +
                       u"<d:response><d:href>/cal/gone.ics</d:href><d:status>HTTP/1.1 404 Not "
                       u"Found</d:status></d:response>"
                       "<d:response><d:href>/cal/</d:href><d:status>HTTP/1.1 507 Insufficient "
                       "Storage</d:status></d:response>"
                       "<d:sync-token>t2</d:sync-token>"_s);
        // The second part names a changed object without its data, so the client has to fetch that
        // text with the multiget below.
        if (r.method == u"REPORT"_s && body.contains(u"<d:sync-token>t2</d:sync-token>"_s))
            return xml(response(u"/cal/b.ics"_s, u"<d:getetag>\"b1\"</d:getetag>"_s) +
                       u"<d:sync-token>t3</d:sync-token>"_s);
        if (r.method == u"REPORT"_s && body.contains(u"calendar-multiget"_s))
            return xml(response(
                u"/cal/b.ics"_s,
                u"<d:getetag>\"b1\"</d:getetag><c:calendar-data>%1</c:calendar-data>"_s.arg(eventIcs(2))));
        // The server no longer accepts this token, and the error element says so. The client must
        // not report it as an ordinary 403.
        if (r.method == u"REPORT"_s && body.contains(u"<d:sync-token>old</d:sync-token>"_s))
            return {.code = 403, .body = "<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>"};
        return {.code = 404};
    });
    CalDavClient client = basicClient(server);
    const QString cal = server.url(u"/cal/"_s).toString();
    const auto changes = outcome(client.changesSince(cal, u"t1"_s));
    ASSERT_TRUE(changes.ok()) << changes.davMessage().toStdString();
    // The token of the last part is the one to keep. Keeping t2 would bring the second part again
    // on the next call.
    EXPECT_EQ(changes.value->syncToken, u"t3"_s);
    // The calendar's own 507 entry is in neither list: it marks the cut and is not an object.
    EXPECT_EQ(changes.value->removed, QStringList{server.url(u"/cal/gone.ics"_s).toString()});
    ASSERT_EQ(changes.value->changed.size(), 2);
    EXPECT_EQ(changes.value->changed[0],
              (DavResource{server.url(u"/cal/a.ics"_s).toString(), u"\"a2\""_s, asReadFromXml(eventIcs(1))}));
    EXPECT_EQ(changes.value->changed[1],
              (DavResource{server.url(u"/cal/b.ics"_s).toString(), u"\"b1\""_s, asReadFromXml(eventIcs(2))}));
    EXPECT_EQ(server.requests()[0].header(u"depth"_s), u"0"_s);

    // The exception is recognised by its text and is neither a DavException nor a transport error,
    // so a caller can fall back to a full read.
    EXPECT_EQ(outcome(client.changesSince(cal, u"old"_s)).other,
              std::optional<std::string>(DavSyncUnsupported().what()));
}

// The one reading of a failure behind every caller's words: the server's refusal and its busy
// statuses, an unusable answer, no answer, and anything else thrown.
TEST(DavFailure, EachThrowIsReadAsItsKind)
{
    using Kind = DavFailure::Kind;
    struct Case
    {
        const char* what;
        // Throws the case's exception. A function is needed because the types differ and one of
        // them is a plain int.
        std::function<void()> toss;
        Kind kind;
        QString message;
        std::optional<int> code;
    };
    // Status 429 and the 503 count as busy, the 403 and 404 as refused, and so does a DavException
    // without a status. The flag on TransportError separates an answer that could not be used from
    // no answer at all.
    const QList<Case> cases{
        {"refused", [] { throw DavException(u"거절"_s, 403); }, Kind::refused, u"거절"_s, 403},
        {"refused, no status", [] { throw DavException(u"없음"_s); }, Kind::refused, u"없음"_s, std::nullopt},
        {"not found", [] { throw DavException(u"없음"_s, 404); }, Kind::refused, u"없음"_s, 404},
        {"server error", [] { throw DavException(u"바쁨"_s, 503); }, Kind::busy, u"바쁨"_s, 503},
        {"too many requests", [] { throw DavException(u"바쁨"_s, 429); }, Kind::busy, u"바쁨"_s, 429},
        {"unusable answer", [] { throw TransportError(u"not UTF-8"_s, true); }, Kind::badAnswer,
         u"not UTF-8"_s, std::nullopt},
        {"no answer", [] { throw TransportError(u"timed out"_s); }, Kind::offline, u"timed out"_s,
         std::nullopt},
        {"other", [] { throw std::runtime_error("broken"); }, Kind::other, u"broken"_s, std::nullopt},
        {"not an exception", [] { throw 7; }, Kind::other, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DavFailure failure;
        try {
            c.toss();
        } catch (...) {
            // davFailure() takes no argument and reads the exception being handled, so it has to
            // be called inside the catch block.
            failure = davFailure();
        }
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.code, c.code);
        // An unusable answer does not count as coming from the server, although something was
        // received; refused and busy alone do.
        EXPECT_EQ(failure.fromServer(), c.kind == Kind::refused || c.kind == Kind::busy);
    }
}

} // namespace tivomer

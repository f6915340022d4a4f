// Tables, filters, procedures, storage and functions of the local cloud server over real HTTP.
#include "cloud/devserver/jwt.h"
#include "cloud/devserver/pg_connection.h"
#include "cloud_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QSet>
#include <QUrl>
#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>

using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::Session;

namespace {

// Sent with a POST, this header turns the insert into an upsert: a row whose key exists is merged
// instead of refused, and return=minimal leaves the reply body empty. A test that wants the
// written rows back has to pass its own Prefer header.
const QList<std::pair<QByteArray, QByteArray>> kUpsert{
    {"Prefer", "resolution=merge-duplicates,return=minimal"}};

// Anything that is not an array goes through toObject(), so a scalar or null would come out as {}.
// Tests that need malformed or oddly shaped JSON therefore write the body as raw text.
QByteArray json(const QJsonValue& v)
{
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// Returns the same set of keys for each row, which matters because the server refuses a batch
// whose rows have different keys. It leaves out user_id, server_updated_at, start_minute and
// place, so a test can add them or check what happens without them. The time is passed as text
// because QDateTime would drop its microseconds.
QJsonObject entry(const QString& id, const QString& title, const QString& modifiedAt)
{
    return QJsonObject{{"id", id},   {"day", "2025-03-07"},       {"title", title},  {"memo", ""},
                       {"color", 2}, {"modified_at", modifiedAt}, {"deleted", false}};
}

QString unique(const char* prefix)
{
    // The counter separates two calls that fall in the same millisecond, and the clock separates
    // one run from the next, so "owner" may give "owner-1741338000000-1" and then a suffix of 2.
    static int n = 0;
    return QStringLiteral("%1-%2-%3")
        .arg(QLatin1String(prefix))
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++n);
}

// The tests share one server, so rows written by one test are still there for the next. They stay
// apart by signing in a new user each time and by reading through that user's session or filtering
// on the user id. Writes go in over HTTP, while sql() looks at the tables directly to confirm what
// HTTP reported or to prepare states that HTTP refuses.
class CloudRest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so a server that did not start
    // gives its own error text and not a string of failed requests.
    void SetUp() override { ASSERT_TRUE(server().ok()) << server().error().toStdString(); }
    static CloudServer& server() { return CloudServer::shared(); }
    // Signs in under an address not used before, so the user starts with no rows. The token is
    // checked with EXPECT because ASSERT macros can only be used in functions that return void.
    static Session user(const char* name)
    {
        const Session s = server().signIn(unique(name) + QStringLiteral("@example.com"));
        EXPECT_FALSE(s.accessToken.isEmpty());
        return s;
    }
    // Everything a write could have touched in the row tables, as one text.
    static QString fingerprint()
    {
        // Ordering by the row text makes the hash independent of physical row order. Each coalesce
        // is needed because string_agg over an empty table is null, and null joined to text would
        // make the whole input null. The hash covers the rows of all users and includes
        // server_updated_at, so a write that merely renews a stamp shows up too.
        return server().sql(QStringLiteral(
            "select md5(coalesce((select string_agg(t::text, '|' order by t::text) from public.entries t), "
            "'') || "
            "coalesce((select string_agg(t::text, '|' order by t::text) from public.notes t), '') || "
            "coalesce((select string_agg(t::text, '|' order by t::text) from public.user_teams t), ''))"));
    }
};

// Writes the same key three times with rising modified_at values, since an upsert that is not
// later than the stored row would be skipped and leave nothing to check.
TEST_F(CloudRest, UpsertFillsOwnerAndStampAndKeepsColumnsNotSent)
{
    const Session a = user("owner");
    QJsonObject full =
        entry(QStringLiteral("e-keep"), QStringLiteral("first"), QStringLiteral("2025-03-07T09:00:00.000Z"));
    // These two columns are in the first write and missing from the second. If the merge filled
    // unsent columns with defaults, the later checks for 570 and "room" would fail.
    full.insert("start_minute", 570);
    full.insert("place", "room");
    HttpResult r = server().rest("POST", QStringLiteral("entries"), a, json(QJsonArray{full}), kUpsert);
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    EXPECT_TRUE(r.body.isEmpty());

    // A writer that names fewer columns (as the memo program does) leaves the others alone.
    r = server().rest("POST", QStringLiteral("entries"), a,
                      json(QJsonArray{entry(QStringLiteral("e-keep"), QStringLiteral("second"),
                                            QStringLiteral("2025-03-07T09:00:01.000001Z"))}),
                      kUpsert);
    ASSERT_EQ(r.status, 201) << r.body.toStdString();

    r = server().rest("GET", QStringLiteral("entries?select=*&id=eq.e-keep"), a);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonArray rows = r.json().array();
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows[0].toObject();
    // No request in this test sends user_id, so the value can only come from the session.
    EXPECT_EQ(row.value("user_id").toString(), a.userId);
    EXPECT_EQ(row.value("title").toString(), QStringLiteral("second"));
    EXPECT_EQ(row.value("start_minute").toInt(), 570);
    EXPECT_EQ(row.value("place").toString(), QStringLiteral("room"));
    EXPECT_EQ(row.value("day").toString(), QStringLiteral("2025-03-07"));
    // Compares instants instead of text, so the zone notation of the reply does not matter.
    // QDateTime keeps milliseconds, so .000001 reads as .000 here; the text check that follows
    // covers the microsecond.
    EXPECT_EQ(
        QDateTime::fromString(row.value("modified_at").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
        QDateTime::fromString(QStringLiteral("2025-03-07T09:00:01.000Z"), Qt::ISODateWithMs)
            .toMSecsSinceEpoch());
    EXPECT_TRUE(row.value("modified_at").toString().contains(QStringLiteral(".000001")));
    EXPECT_FALSE(row.value("server_updated_at").toString().isEmpty());

    // A client cannot choose its own stamp.
    QJsonObject forged =
        entry(QStringLiteral("e-keep"), QStringLiteral("third"), QStringLiteral("2025-03-07T09:00:02Z"));
    // The forged stamp travels with a modified_at of 09:00:02, later than the stored
    // 09:00:01.000001. The write is therefore applied, and the stamp rule is tested rather than
    // the rule that skips stale rows.
    forged.insert("server_updated_at", "2000-01-01T00:00:00Z");
    ASSERT_EQ(server().rest("POST", QStringLiteral("entries"), a, json(QJsonArray{forged}), kUpsert).status,
              201);
    const QJsonObject after =
        server().rest("GET", QStringLiteral("entries?id=eq.e-keep"), a).json().array()[0].toObject();
    // The comparison is strict: a skipped write would leave the two stamps equal, and an accepted
    // forgery would put the new one in the year 2000. Either would fail.
    EXPECT_GT(QDateTime::fromString(after.value("server_updated_at").toString(), Qt::ISODateWithMs),
              QDateTime::fromString(row.value("server_updated_at").toString(), Qt::ISODateWithMs));

    // return=representation answers the rows written.
    r = server().rest("POST", QStringLiteral("notes"), a,
                      json(QJsonObject{{"id", "n-rep"},
                                       {"text", "memo"},
                                       {"color", -1},
                                       {"day", QJsonValue()},
                                       {"modified_at", "2025-03-07T09:00:00.000000Z"},
                                       {"deleted", false}}),
                      {{"Prefer", "resolution=merge-duplicates,return=representation"}});
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    // The request posted a single object, yet the representation comes back as an array, here with
    // one row.
    EXPECT_EQ(r.json().array()[0].toObject().value("text").toString(), QStringLiteral("memo"));
}

// A write that loses on modified_at is answered with the same status as one that wins. The test
// therefore reads the row back after each request and takes both title and stamp as evidence.
TEST_F(CloudRest, OnlyALaterModifiedAtChangesARow)
{
    const Session a = user("later");
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        json(QJsonArray{entry(QStringLiteral("e-lww"), QStringLiteral("newest"),
                                              QStringLiteral("2025-03-07T10:00:00.500600Z"))}),
                        kUpsert)
                  .status,
              201);
    // Stamp of the first write, kept as the reference for the whole loop and not read again after
    // a case that applies.
    const QString stamp = server()
                              .rest("GET", QStringLiteral("entries?id=eq.e-lww"), a)
                              .json()
                              .array()[0]
                              .toObject()
                              .value("server_updated_at")
                              .toString();

    // One write attempt against the stored row: the time it carries, a title that identifies it,
    // and whether it should replace what is there.
    struct Case
    {
        const char* modifiedAt;
        const char* title;
        bool applies;
    };
    // Microseconds count: .500599 is older than the stored .500600, .500601 is later.
    const Case cases[] = {
        {"2025-03-07T09:59:59.000Z", "older", false},
        {"2025-03-07T10:00:00.500599Z", "older by a microsecond", false},
        {"2025-03-07T10:00:00.500600Z", "same time", false},
        {"2025-03-07T19:00:00.500600+09:00", "same time in another zone", false},
        {"2025-03-07T10:00:00.500601Z", "later by a microsecond", true},
    };
    // Title the row should have at this point. It changes when a case applies, so the cases build
    // on one another and their order matters.
    QString expectedTitle = QStringLiteral("newest");
    // The zone case shows that instants are compared, not text: 19:00:00.500600+09:00 is
    // 10:00:00.500600Z, equal to the stored time, so it must not apply although its text sorts
    // later.
    for (const Case& c : cases) {
        const HttpResult r =
            server().rest("POST", QStringLiteral("entries"), a,
                          json(QJsonArray{entry(QStringLiteral("e-lww"), QLatin1String(c.title),
                                                QLatin1String(c.modifiedAt))}),
                          kUpsert);
        // Skipped writes also answer 201, so the status shows that the request was accepted and
        // not that the row changed.
        ASSERT_EQ(r.status, 201) << c.title << r.body.toStdString();
        if (c.applies)
            expectedTitle = QLatin1String(c.title);
        const QJsonObject row =
            server().rest("GET", QStringLiteral("entries?id=eq.e-lww"), a).json().array()[0].toObject();
        EXPECT_EQ(row.value("title").toString(), expectedTitle) << c.title;
        // The stamp must stay the same exactly when the write was skipped. Because the reference
        // is the first stamp, the applying case has to come last: a skipped case after it would
        // see a changed stamp and fail.
        EXPECT_EQ(row.value("server_updated_at").toString() == stamp, !c.applies) << c.title;
    }

    // The same rule holds for an update by filter.
    HttpResult r =
        server().rest("PATCH", QStringLiteral("entries?id=eq.e-lww"), a,
                      json(QJsonObject{{"deleted", true}, {"modified_at", "2025-03-01T00:00:00Z"}}),
                      {{"Prefer", "return=minimal"}});
    // The update is older than the stored row, yet it answers 204 just as an applied one does. The
    // read that follows shows that deleted is still false.
    ASSERT_EQ(r.status, 204) << r.body.toStdString();
    EXPECT_FALSE(server()
                     .rest("GET", QStringLiteral("entries?id=eq.e-lww"), a)
                     .json()
                     .array()[0]
                     .toObject()
                     .value("deleted")
                     .toBool());
    // 2025-03-08 is later than the stored 2025-03-07T10:00:00.500601Z, so this update applies and
    // becomes the time that the batch below has to beat.
    r = server().rest("PATCH", QStringLiteral("entries?id=eq.e-lww"), a,
                      json(QJsonObject{{"deleted", true}, {"modified_at", "2025-03-08T00:00:00Z"}}),
                      {{"Prefer", "return=minimal"}});
    ASSERT_EQ(r.status, 204) << r.body.toStdString();
    EXPECT_TRUE(server()
                    .rest("GET", QStringLiteral("entries?id=eq.e-lww"), a)
                    .json()
                    .array()[0]
                    .toObject()
                    .value("deleted")
                    .toBool());

    // Within one batch, new rows go in and stale ones are skipped without failing the rest.
    r = server().rest(
        "POST", QStringLiteral("entries"), a,
        json(QJsonArray{
            entry(QStringLiteral("e-lww"), QStringLiteral("stale"), QStringLiteral("2020-01-01T00:00:00Z")),
            entry(QStringLiteral("e-new"), QStringLiteral("fresh"), QStringLiteral("2020-01-01T00:00:00Z"))}),
        kUpsert);
    // Both rows carry a 2020 time. It is stale for e-lww, whose row is now at 2025-03-08, but fine
    // for e-new, which has no row to compare with.
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    EXPECT_EQ(
        server().rest("GET", QStringLiteral("entries?id=in.(e-lww,e-new)&order=id"), a).json().array().size(),
        2);
    // The title still comes from the last loop case: the applied PATCH changed deleted and
    // modified_at, and the stale batch row changed nothing.
    EXPECT_EQ(server()
                  .rest("GET", QStringLiteral("entries?id=eq.e-lww"), a)
                  .json()
                  .array()[0]
                  .toObject()
                  .value("title")
                  .toString(),
              QStringLiteral("later by a microsecond"));
}

// PostgreSQL accepts 'infinity' as a date and as a timestamp, and no finite time is later than it,
// so a row holding it would win against each ordinary edit. The test checks the refusal over HTTP
// and in plain SQL, then the way out for a row that already holds such a value.
TEST_F(CloudRest, NonFiniteTimesAreRefusedByTheSchemaRule)
{
    const Session a = user("finite");
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        json(QJsonArray{entry(QStringLiteral("fin-1"), QStringLiteral("kept"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // Taken after the seed row is in, so an accepted upsert or patch of fin-1 changes the hash
    // just as an added row would.
    const QString before = fingerprint();
    // The bodies are raw text that differs from a valid request in one value. The day and end day
    // cases carry a finite modified_at of 2031, so the refusal must come from the day column.
    const struct
    {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
    } cases[] = {
        {"new row", "POST", "entries",
         R"([{"id":"fin-2","day":"2025-03-07","modified_at":"infinity"}])"},
        {"upsert over a row", "POST", "entries",
         R"([{"id":"fin-1","day":"2025-03-07","title":"frozen","modified_at":"infinity"}])"},
        {"minus infinity", "POST", "entries",
         R"([{"id":"fin-3","day":"2025-03-07","modified_at":"-infinity"}])"},
        {"patch", "PATCH", "entries?id=eq.fin-1", R"({"title":"frozen","modified_at":"infinity"})"},
        {"day", "POST", "entries", R"([{"id":"fin-4","day":"infinity","modified_at":"2031-01-01T00:00:00Z"}])"},
        {"end day", "POST", "entries",
         R"([{"id":"fin-5","day":"2025-03-07","end_day":"infinity","modified_at":"2031-01-01T00:00:00Z"}])"},
        {"note", "POST", "notes", R"([{"id":"fin-n","text":"x","modified_at":"infinity"}])"},
    };
    for (const auto& c : cases) {
        const HttpResult r =
            server().request(c.method, QStringLiteral("/rest/v1/") + c.path, c.body, kUpsert, a.accessToken);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body.left(300).toStdString();
        // A 400 could also mean a parse error or a missing column. Looking for "finite" in the
        // message ties the refusal to this rule.
        EXPECT_TRUE(r.json().object().value("message").toString().contains(QStringLiteral("finite")))
            << c.name << ": " << r.body.left(300).toStdString();
    }
    EXPECT_EQ(fingerprint(), before);

    // The rule is the schema's own, not the local server's.
    EXPECT_TRUE(server()
                    .sql(QStringLiteral("insert into public.entries (user_id, id, day, modified_at) values "
                                        "('%1', 'fin-sql', '2025-03-07', 'infinity')")
                             .arg(a.userId))
                    .startsWith(QStringLiteral("ERROR:")));
    // A row frozen before the rule existed takes the next finite edit.
    server().sql(QStringLiteral("set session_replication_role = replica; update public.entries set "
                                "modified_at = 'infinity' where id = 'fin-1' and user_id = '%1'")
                     .arg(a.userId));
    // With session_replication_role set to replica, PostgreSQL does not fire ordinary triggers,
    // which lets the update store a value that is otherwise refused. This confirms that the frozen
    // state really exists before the next step relies on it.
    ASSERT_EQ(server().sql(QStringLiteral("select modified_at::text from public.entries where id = 'fin-1'")),
              QStringLiteral("infinity"));
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        json(QJsonArray{entry(QStringLiteral("fin-1"), QStringLiteral("thawed"),
                                              QStringLiteral("2025-03-08T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // 2025-03-08 is not later than infinity, so a plain comparison would skip the edit and still
    // answer 201. The title is what proves that it was applied.
    EXPECT_EQ(server().sql(QStringLiteral("select title from public.entries where id = 'fin-1'")),
              QStringLiteral("thawed"));
}

// Takes a snapshot of alice's rows, lets bob try reads, updates, deletes and claims of ownership,
// and compares at the end. The snapshot is needed because several of bob's requests answer success
// while matching nothing.
TEST_F(CloudRest, UsersNeitherReadNorChangeNorDeleteEachOthersRows)
{
    const Session a = user("alice");
    const Session b = user("bob");
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        json(QJsonArray{entry(QStringLiteral("shared-id"), QStringLiteral("alice's"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("notes"), a,
                        json(QJsonArray{QJsonObject{
                            {"id", "note-a"}, {"text", "secret"}, {"modified_at", "2025-03-07T10:00:00Z"}}}),
                        kUpsert)
                  .status,
              201);
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("user_teams"), a,
                        json(QJsonArray{QJsonObject{{"team_id", "team-a"},
                                                    {"name", "A"},
                                                    {"color", 1},
                                                    {"key", "0123456789abcdef0123456789abcdef"},
                                                    {"owner", ""}}}),
                        kUpsert)
                  .status,
              201);
    // A union needs the same number and types of columns on both sides, so the note columns are
    // padded with null, '' and 0 to line up with entries. A column added to entries needs a
    // matching place here and in the second copy of this query below.
    const QString before =
        server().sql(QStringLiteral("select string_agg(t::text, '|' order by t::text) from (select * from "
                                    "public.entries where user_id = '%1' union all "
                                    "select user_id, id, null, text, '', color, null, null, null, '', 0, '', "
                                    "'', '', modified_at, deleted, server_updated_at "
                                    "from public.notes where user_id = '%1') t")
                         .arg(a.userId));
    const QString teamsBefore = server().sql(
        QStringLiteral("select string_agg(t::text, '|') from public.user_teams t where user_id = '%1'")
            .arg(a.userId));
    // With no rows the aggregate is empty both times, and comparing it at the end would prove
    // nothing.
    ASSERT_FALSE(before.isEmpty());

    // Reads: nothing of alice's, however the filter is put.
    for (const QString& path :
         {QStringLiteral("entries?select=*"), QStringLiteral("entries?user_id=eq.") + a.userId,
          QStringLiteral("notes?select=*"), QStringLiteral("user_teams?select=*"),
          QStringLiteral("entries?or=(user_id.eq.%1,id.eq.shared-id)").arg(a.userId)}) {
        const HttpResult r = server().rest("GET", path, b);
        EXPECT_EQ(r.status, 200) << path.toStdString();
        // Row rules filter a read instead of refusing it, so the expected answer is 200 with an
        // empty array and not 403. The or filter names alice's user id and row id outright and
        // still finds nothing.
        EXPECT_EQ(r.json().array().size(), 0) << path.toStdString() << r.body.toStdString();
    }

    // Writes: an update or delete by filter matches none of alice's rows.
    EXPECT_EQ(server()
                  .rest("PATCH", QStringLiteral("entries?id=eq.shared-id"), b,
                        json(QJsonObject{{"title", "bob was here"}, {"modified_at", "2030-01-01T00:00:00Z"}}))
                  .status,
              204);
    // A delete that matches no row answers 204 as well. Whether alice's row survived is decided by
    // the snapshot comparison at the end, not by this status.
    EXPECT_EQ(server().rest("DELETE", QStringLiteral("entries?id=eq.shared-id"), b).status, 204);
    EXPECT_EQ(server().rest("DELETE", QStringLiteral("notes?id=eq.note-a"), b).status, 204);
    EXPECT_EQ(server().rest("DELETE", QStringLiteral("user_teams?team_id=eq.team-a"), b).status, 204);
    // A delete without a filter is accepted and reaches the caller's own rows. It has to run
    // before bob's upsert, or it would remove the row that the final check expects to find.
    EXPECT_EQ(server().rest("DELETE", QStringLiteral("entries"), b).status, 204);
    // An upsert with the same id makes bob's own row.
    EXPECT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), b,
                        json(QJsonArray{entry(QStringLiteral("shared-id"), QStringLiteral("bob's"),
                                              QStringLiteral("2030-01-01T00:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // Naming alice as the owner is refused by the row rules.
    QJsonObject claim =
        entry(QStringLiteral("claimed"), QStringLiteral("x"), QStringLiteral("2030-01-01T00:00:00Z"));
    // entry() leaves the owner out; setting it here is what makes the request a claim on alice's
    // account.
    claim.insert("user_id", a.userId);
    const HttpResult refused =
        server().rest("POST", QStringLiteral("entries"), b, json(QJsonArray{claim}), kUpsert);
    EXPECT_EQ(refused.status, 403) << refused.body.toStdString();
    // The first claim used an id alice does not have, which is a plain insert. With shared-id the
    // key matches her existing row, so the update side of the upsert must refuse as well.
    claim.insert("id", "shared-id");
    EXPECT_EQ(server().rest("POST", QStringLiteral("entries"), b, json(QJsonArray{claim}), kUpsert).status,
              403);
    // Moving bob's own row over to alice is refused as well.
    EXPECT_EQ(server()
                  .rest("PATCH", QStringLiteral("entries?id=eq.shared-id"), b,
                        json(QJsonObject{{"user_id", a.userId}, {"modified_at", "2031-01-01T00:00:00Z"}}))
                  .status,
              403);
    // Without a session nothing is reachable.
    EXPECT_EQ(server().request("GET", QStringLiteral("/rest/v1/entries")).status, 401);
    EXPECT_EQ(server()
                  .request("POST", QStringLiteral("/rest/v1/entries"),
                           json(QJsonArray{entry("anon", "x", "2030-01-01T00:00:00Z")}), kUpsert)
                  .status,
              401);

    const QString after =
        server().sql(QStringLiteral("select string_agg(t::text, '|' order by t::text) from (select * from "
                                    "public.entries where user_id = '%1' union all "
                                    "select user_id, id, null, text, '', color, null, null, null, '', 0, '', "
                                    "'', '', modified_at, deleted, server_updated_at "
                                    "from public.notes where user_id = '%1') t")
                         .arg(a.userId));
    // One comparison covers each attempt above, including those that answered 204.
    EXPECT_EQ(after, before);
    EXPECT_EQ(
        server().sql(
            QStringLiteral("select string_agg(t::text, '|') from public.user_teams t where user_id = '%1'")
                .arg(a.userId)),
        teamsBefore);
    // bob sees one row with the title he wrote himself, so the refused claims and the refused
    // change of owner left his own data alone too.
    const QJsonArray bobs = server().rest("GET", QStringLiteral("entries?select=title"), b).json().array();
    ASSERT_EQ(bobs.size(), 1);
    EXPECT_EQ(bobs[0].toObject().value("title").toString(), QStringLiteral("bob's"));
}

// A client that pulls changes page by page needs a cursor that neither skips nor repeats rows.
// Rows written by one request share a stamp, so the stamp alone cannot mark a position within
// them.
TEST_F(CloudRest, PagingByStampAndIdReturnsEveryRowOnceAcrossSharedStamps)
{
    const Session a = user("pager");
    // Three requests of 834, 833 and 833 rows: three stamps, page edges inside each one.
    int n = 0;
    // Rows 0 to 833 get the first stamp, 834 to 1666 the second and 1667 to 2499 the third. With
    // pages of 1000, page one ends at row 999 inside the second stamp, and page two ends at row
    // 1999 inside the third.
    for (int batch : {834, 833, 833}) {
        QJsonArray rows;
        // Numbers are padded to five digits so that text order equals number order: p-00002 sorts
        // before p-00010, while p-2 would sort after p-10.
        for (int i = 0; i < batch; ++i, ++n)
            rows.append(entry(QStringLiteral("p-%1").arg(n, 5, 10, QLatin1Char('0')), QStringLiteral("row"),
                              QStringLiteral("2025-03-07T10:00:00Z")));
        ASSERT_EQ(server().rest("POST", QStringLiteral("entries"), a, json(rows), kUpsert).status, 201);
    }
    // Checks the premise of the test. If each row had its own stamp, the simpler cursor would work
    // as well and the comparison at the end would have no meaning.
    ASSERT_EQ(
        server().sql(QStringLiteral(
                         "select count(distinct server_updated_at) from public.entries where user_id = '%1'")
                         .arg(a.userId)),
        QStringLiteral("3"));

    // An empty stamp asks for the first page. After that, the pair cursor selects rows with a
    // later stamp, or with the same stamp and a higher id, which is exactly what follows the last
    // row in this sort order.
    auto pageAfter = [&](const QString& stamp, const QString& id, bool pairCursor) {
        QString path = QStringLiteral(
            "entries?select=id,server_updated_at&order=server_updated_at.asc,id.asc&limit=1000");
        if (!stamp.isEmpty()) {
            // A stamp can contain a plus sign in its zone offset, and in a query string a plus may
            // be read as a space, so it is percent-encoded first.
            const QString s = QString::fromUtf8(QUrl::toPercentEncoding(stamp));
            // Stamp and id are passed in one arg() call, which replaces both markers in a single
            // pass. With two chained calls, the %2B of an encoded plus sign would be taken for the
            // marker %2 and be overwritten by the id.
            path +=
                pairCursor
                    ? QStringLiteral("&or=(server_updated_at.gt.%1,and(server_updated_at.eq.%1,id.gt.%2))")
                          .arg(s, id)
                    : QStringLiteral("&server_updated_at=gt.%1").arg(s);
        }
        const HttpResult r = server().rest("GET", path, a);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json().array();
    };
    // With the stamp alone, the second request asks for rows past the second stamp, so rows 1000
    // to 1666 are lost. The remaining 833 rows are a short page, the loop stops, and the total is
    // 1833 instead of 2500.
    auto pullAll = [&](bool pairCursor) {
        QStringList seen;
        QString stamp, id;
        // Ten pages are far more than the three needed; the bound ends the loop if a cursor fails
        // to advance.
        for (int pages = 0; pages < 10; ++pages) {
            const QJsonArray page = pageAfter(stamp, id, pairCursor);
            for (const QJsonValue& v : page)
                seen.append(v.toObject().value("id").toString());
            // A page below the limit is the last one: 2500 rows come as 1000, 1000 and 500.
            if (page.size() < 1000)
                break;
            // Stamp and id must come from the same last row, since together they name one position
            // in the sort order.
            stamp = page.last().toObject().value("server_updated_at").toString();
            id = page.last().toObject().value("id").toString();
        }
        return seen;
    };

    const QStringList seen = pullAll(true);
    EXPECT_EQ(seen.size(), 2500);
    // The list length alone could hide one row missing and another doubled. Equal list and set
    // sizes of 2500 rule out both.
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 2500);
    // The stamp alone as cursor would lose the rows after each page edge.
    EXPECT_LT(pullAll(false).size(), 2500);
}

TEST_F(CloudRest, FiltersOrderAndRanges)
{
    const Session a = user("filters");
    QJsonArray rows;
    // A default QJsonValue is null, so it stands for an entry without a start time.
    const QJsonValue none;
    const struct
    {
        const char* id;
        int color;
        QJsonValue start;
        const char* title;
    } data[] = {
        {"f1", 0, 540, "a,b"}, {"f2", 1, none, "plain"}, {"f3", 2, 600, "O'Brien"}, {"f4", 3, none, "plain"}};
    for (const auto& d : data) {
        QJsonObject o =
            entry(QLatin1String(d.id), QLatin1String(d.title), QStringLiteral("2025-03-07T10:00:00Z"));
        o.insert("color", d.color);
        // The null is inserted and not left out, because the rows of one batch must all have the
        // same keys.
        o.insert("start_minute", d.start);
        rows.append(o);
    }
    ASSERT_EQ(server().rest("POST", QStringLiteral("entries"), a, json(rows), kUpsert).status, 201);

    // The quoted list item "a,b" is a single value that holds a comma, so it finds f1. In the
    // nested tree, color 0 gives f1, and the inner and gives f4 but not f2, which is also "plain"
    // but has color 1.
    const struct
    {
        const char* query;
        const char* ids;
    } cases[] = {
        {"color=eq.1", "f2"},
        {"color=neq.1", "f1,f3,f4"},
        {"color=gt.1", "f3,f4"},
        {"color=gte.1", "f2,f3,f4"},
        {"color=lt.1", "f1"},
        {"color=lte.1", "f1,f2"},
        {"id=in.(f1,f4)", "f1,f4"},
        {"title=in.(\"a,b\",O'Brien)", "f1,f3"},
        {"title=eq.O'Brien", "f3"},
        {"start_minute=is.null", "f2,f4"},
        {"start_minute=not.is.null", "f1,f3"},
        {"color=not.eq.0&start_minute=is.null", "f2,f4"},
        {"or=(color.eq.0,color.eq.3)", "f1,f4"},
        {"or=(color.eq.0,and(title.eq.plain,color.gt.1))", "f1,f4"},
        {"not.or=(color.eq.0,color.eq.3)", "f2,f3"},
        {"title=like.*Brien", "f3"},
        {"title=ilike.PLAIN", "f2,f4"},
        {"order=color.desc", "f4,f3,f2,f1"},
        {"order=start_minute.desc.nullslast,id.asc", "f3,f1,f2,f4"},
        {"order=id&limit=2", "f1,f2"},
        {"order=id&limit=2&offset=1", "f2,f3"},
    };
    for (const auto& c : cases) {
        QString query = QLatin1String(c.query);
        // SQL promises no row order without an order clause, and the ids are compared as one
        // joined text, so a query that does not sort gets an order by id. With nullslast the start
        // times give f3 (600), f1 (540), then f2 and f4 by id.
        if (!query.contains(QLatin1String("order=")))
            query += QStringLiteral("&order=id");
        const HttpResult r = server().rest("GET", QStringLiteral("entries?select=id&") + query, a);
        ASSERT_EQ(r.status, 200) << c.query << " " << r.body.toStdString();
        QStringList ids;
        for (const QJsonValue& v : r.json().array())
            ids.append(v.toObject().value("id").toString());
        EXPECT_EQ(ids.join(QLatin1Char(',')).toStdString(), c.ids) << c.query;
    }

    const HttpResult ranged =
        server().rest("GET", QStringLiteral("entries?select=id&order=id"), a, {}, {{"Range", "1-2"}});
    // Range counts from zero and includes both ends, so 1-2 means f2 and f3. Without a requested
    // count the total is reported as * and the status stays 200, although two of the four rows are
    // left out.
    ASSERT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.json().array().size(), 2);
    EXPECT_EQ(ranged.json().array()[0].toObject().value("id").toString(), QStringLiteral("f2"));
    EXPECT_EQ(ranged.header("Content-Range"), QByteArray("1-2/*"));

    const HttpResult single = server().rest("GET", QStringLiteral("entries?id=eq.f3"), a, {},
                                            {{"Accept", "application/vnd.pgrst.object+json"}});
    // This Accept value asks for one bare object instead of an array. It works when exactly one
    // row matches; color=gt.0 matches three, and the request after it gets 406.
    ASSERT_EQ(single.status, 200);
    EXPECT_EQ(single.json().object().value("title").toString(), QStringLiteral("O'Brien"));
    EXPECT_EQ(server()
                  .rest("GET", QStringLiteral("entries?color=gt.0"), a, {},
                        {{"Accept", "application/vnd.pgrst.object+json"}})
                  .status,
              406);

    // Delete with a filter removes exactly the matching own rows.
    EXPECT_EQ(server().rest("DELETE", QStringLiteral("entries?start_minute=is.null"), a).status, 204);
    // f2 and f4 have no start time and are gone; f1 and f3 remain.
    EXPECT_EQ(server().rest("GET", QStringLiteral("entries?select=id"), a).json().array().size(), 2);
}

// Content-Range carries first and last row, then the total. The total is a number when count=exact
// was asked for and * otherwise, and an empty result has * in place of the row range.
TEST_F(CloudRest, CountsAnswerInContentRange)
{
    const Session a = user("count");
    QJsonArray batch;
    for (int i = 0; i < 5; ++i)
        batch.append(entry(QStringLiteral("cnt-%1").arg(i), QStringLiteral("t"), QStringLiteral("2025-03-07T10:00:00Z")));
    ASSERT_EQ(server().rest("POST", QStringLiteral("entries"), a, json(batch), kUpsert).status, 201);
    const QList<std::pair<QByteArray, QByteArray>> exact{{"Prefer", "count=exact"}};
    // Both 206 cases return fewer rows than the counted total: limit 2 from offset 1 gives 1-2/5,
    // and range 3-9 is cut at the last row to 3-4/5. A counted reply that holds all five rows, or
    // finds that none match, stays at 200.
    const struct
    {
        const char* name;
        QByteArray method;
        QString path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        int status;
        QByteArray range;
    } cases[] = {
        {"all, counted", "GET", "entries?select=id", exact, 200, "0-4/5"},
        {"head, counted", "HEAD", "entries?select=id", exact, 200, "0-4/5"},
        {"a page, counted", "GET", "entries?select=id&order=id&limit=2&offset=1", exact, 206, "1-2/5"},
        {"a range, counted", "GET", "entries?select=id&order=id", {{"Prefer", "count=exact"}, {"Range", "3-9"}}, 206,
         "3-4/5"},
        {"none, counted", "GET", "entries?id=eq.nothing", exact, 200, "*/0"},
        {"head of none, counted", "HEAD", "entries?id=eq.nothing", exact, 200, "*/0"},
        {"all, not counted", "GET", "entries?select=id", {}, 200, "0-4/*"},
        {"none, not counted", "GET", "entries?id=eq.nothing", {}, 200, "*/*"},
    };
    for (const auto& c : cases) {
        const HttpResult r = server().request(c.method, QStringLiteral("/rest/v1/") + c.path, {}, c.headers, a.accessToken);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.toStdString();
        EXPECT_EQ(r.header("Content-Range"), c.range) << c.name;
        // HEAD has to report the same status and range as the matching GET, but without a body.
        if (c.method == "HEAD") {
            EXPECT_TRUE(r.body.isEmpty()) << c.name;
        }
    }
}

// Runs a table of refused requests against a user who owns one row, then shows with a single
// fingerprint that none of them had an effect. The tokens are built so that each has one defect,
// which makes the expected 401 point at that defect.
TEST_F(CloudRest, BadInputGetsAClearClientErrorAndChangesNothing)
{
    const Session a = user("bad");
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        json(QJsonArray{entry(QStringLiteral("victim"), QStringLiteral("kept"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    // Reads the key the server really signs with, so the expired token has a correct signature and
    // can fail on its time alone. The lambda returns empty when the file cannot be opened, and the
    // assertion below catches that.
    const QByteArray secret = [] {
        QFile f(QDir(CloudServer::shared().dataDir()).filePath(QStringLiteral("jwt_secret")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }();
    ASSERT_FALSE(secret.isEmpty());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims{
        {"sub", a.userId}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", double(now + 600)}};
    // Takes the session id from the user's real token. Without it, the hand-made tokens could be
    // refused for having no session, and the signature and expiry checks would go untested.
    const QJsonObject sessionClaims = [&] {
        tivomer::clouddev::JwtParts parts;
        tivomer::clouddev::splitJwt(a.accessToken.toUtf8(), &parts);
        return parts.claims;
    }();
    claims.insert("session_id", sessionClaims.value("session_id"));
    const QString forged =
        QString::fromLatin1(tivomer::clouddev::signHs256(claims, "not the server's secret at all, no"));
    QJsonObject old = claims;
    // Five seconds in the past is already too late, so a server that allowed more clock difference
    // than that would fail this case.
    old.insert("exp", double(now - 5));
    const QString expired = QString::fromLatin1(tivomer::clouddev::signHs256(old, secret));
    // Header and claims are well formed, but the algorithm is "none" and the part after the last
    // dot is empty. A verifier that took the algorithm from the token would accept it.
    const QString unsignedToken = QString::fromLatin1(
        tivomer::clouddev::base64Url(R"({"alg":"none","typ":"JWT"})") + '.' +
        tivomer::clouddev::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.');

    // Nine mebibytes of spaces between brackets are still valid JSON, an empty array, so size is
    // the one ground for refusing it with 413.
    const QByteArray oversize = '[' + QByteArray(9 * 1024 * 1024, ' ') + ']';
    // The 2031 time is later than the stored one. Should a bad token or a wrong method get
    // through, the victim's title would change and the fingerprint would show it.
    const QByteArray good = json(QJsonArray{
        entry(QStringLiteral("victim"), QStringLiteral("changed"), QStringLiteral("2031-01-01T00:00:00Z"))});
    // Each case names its own token, because authentication failures stand in the same table as
    // bad input. A column unknown to the table is refused in the body, filter, select and order
    // alike.
    const struct
    {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        QString token;
        int status;
    } cases[] = {
        {"malformed json", "POST", "entries", "[{\"id\": \"victim\",", a.accessToken, 400},
        {"json not rows", "POST", "entries", "[1, 2]", a.accessToken, 400},
        {"unknown table", "GET", "no_such_table", {}, a.accessToken, 404},
        {"unknown table write", "POST", "pg_authid", good, a.accessToken, 404},
        {"unknown column in body", "POST", "entries", "[{\"id\":\"victim\",\"evil\":1}]", a.accessToken, 400},
        {"unknown column in filter", "GET", "entries?nope=eq.1", {}, a.accessToken, 400},
        {"unknown column in select", "GET", "entries?select=id,nope", {}, a.accessToken, 400},
        {"unknown column in order", "GET", "entries?order=nope.asc", {}, a.accessToken, 400},
        {"quoted column name", "GET", "entries?select=id\"from", {}, a.accessToken, 400},
        {"filter without operator", "GET", "entries?id=victim", {}, a.accessToken, 400},
        {"unknown operator", "GET", "entries?id=sorta.victim", {}, a.accessToken, 400},
        {"in without list", "GET", "entries?id=in.victim", {}, a.accessToken, 400},
        {"unbalanced logic tree", "GET", "entries?or=(id.eq.a,and(id.eq.b)", {}, a.accessToken, 400},
        {"bad order", "GET", "entries?order=id.sideways", {}, a.accessToken, 400},
        {"bad limit", "GET", "entries?limit=-1", {}, a.accessToken, 400},
        {"value of the wrong type", "GET", "entries?color=eq.blue", {}, a.accessToken, 400},
        {"bad day", "POST", "entries",
         "[{\"id\":\"x\",\"day\":\"March\",\"modified_at\":\"2031-01-01T00:00:00Z\"}]", a.accessToken, 400},
        {"bad instant", "POST", "entries",
         "[{\"id\":\"victim\",\"day\":\"2025-03-07\",\"modified_at\":\"soon\"}]", a.accessToken, 400},
        {"missing required column", "POST", "entries", "[{\"id\":\"x\",\"day\":\"2025-03-07\"}]",
         a.accessToken, 400},
        {"filter on an insert", "POST", "entries?id=eq.victim", good, a.accessToken, 400},
        {"rows with different keys", "POST", "entries",
         "[{\"id\":\"k1\",\"day\":\"2025-03-07\",\"modified_at\":\"2031-01-01T00:00:00Z\"},"
         "{\"id\":\"k2\",\"day\":\"2025-03-07\",\"modified_at\":\"2031-01-01T00:00:00Z\",\"title\":\"x\"}]",
         a.accessToken, 400},
        {"oversize body", "POST", "entries", oversize, a.accessToken, 413},
        {"forged token", "POST", "entries", good, forged, 401},
        {"expired token", "POST", "entries", good, expired, 401},
        {"unsigned token", "POST", "entries", good, unsignedToken, 401},
        {"garbage token", "GET", "entries", {}, QStringLiteral("abc.def"), 401},
        {"unknown procedure", "POST", "rpc/drop_everything", "{}", a.accessToken, 404},
        {"procedure body not an object", "POST", "rpc/team_push", "[1]", a.accessToken, 400},
        {"unsupported method", "PUT", "entries", good, a.accessToken, 405},
    };
    const QString before = fingerprint();
    for (const auto& c : cases) {
        const HttpResult r =
            server().request(c.method, QStringLiteral("/rest/v1/") + c.path, c.body, kUpsert, c.token);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.left(300).toStdString();
        const QJsonObject o = r.json().object();
        // A status alone is not enough: each refusal must also carry a JSON object with a
        // non-empty message.
        EXPECT_FALSE(o.value("message").toString().isEmpty())
            << c.name << ": " << r.body.left(300).toStdString();
    }
    EXPECT_EQ(fingerprint(), before);

    // SQL in a filter value is only a value: it matches nothing and harms nothing.
    for (const char* value :
         {"x'%20or%20'1'='1", "x%27);delete%20from%20entries;--", "victim%22)%20or%20(1=1"}) {
        // The first value decodes to x' or '1'='1, which would match all rows if it were pasted
        // into the SQL text. As a bound value it is compared with id and matches nothing, so the
        // read is an empty 200 and the delete is a 204 without effect.
        const HttpResult r =
            server().rest("GET", QStringLiteral("entries?id=eq.%1").arg(QLatin1String(value)), a);
        EXPECT_EQ(r.status, 200) << value;
        EXPECT_EQ(r.json().array().size(), 0) << value << r.body.toStdString();
        EXPECT_EQ(
            server().rest("DELETE", QStringLiteral("entries?id=eq.%1").arg(QLatin1String(value)), a).status,
            204);
    }
    EXPECT_EQ(fingerprint(), before);

    // Missing or wrong project key.
    EXPECT_EQ(server()
                  .request("GET", QStringLiteral("/rest/v1/entries"), {},
                           {{"apikey", "sb_publishable_wrong"}}, a.accessToken)
                  .status,
              401);
}

// C strings end at a NUL byte. If the value were cut there, "keep-me%00zzz" would become
// "keep-me", and the delete would hit a row the caller did not name.
TEST_F(CloudRest, ANulIsRefusedInsteadOfCuttingAValueShort)
{
    const Session a = user("nul");
    ASSERT_EQ(server()
                  .rest("POST", QStringLiteral("entries"), a,
                        json(QJsonArray{entry(QStringLiteral("keep-me"), QStringLiteral("kept"),
                                              QStringLiteral("2025-03-07T10:00:00Z"))}),
                        kUpsert)
                  .status,
              201);
    const QString before = fingerprint();
    const struct
    {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
    } cases[] = {
        {"filter value", "DELETE", "entries?id=eq.keep-me%00zzz", {}},
        {"filter in a tree", "DELETE", "entries?or=(id.eq.keep-me%00zzz)", {}},
        {"filter column", "GET", "entries?id%00x=eq.keep-me", {}},
        {"table name", "GET", "entries%00zzz", {}},
        {"select", "GET", "entries?select=id%00x", {}},
        {"json value", "POST", "entries",
         R"([{"id":"keep-me\u0000x","day":"2025-03-07","title":"x","modified_at":"2031-01-01T00:00:00Z"}])"},
        {"json key", "POST", "entries",
         R"([{"id\u0000":"keep-me","day":"2025-03-07","modified_at":"2031-01-01T00:00:00Z"}])"},
        {"patch value", "PATCH", "entries?id=eq.keep-me", R"({"title":"cut\u0000off"})"},
        {"procedure argument", "POST", "rpc/team_pull", R"({"p_team":"a\u0000b"})"},
    };
    for (const auto& c : cases) {
        const HttpResult r =
            server().request(c.method, QStringLiteral("/rest/v1/") + c.path, c.body, kUpsert, a.accessToken);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body.left(300).toStdString();
    }
    EXPECT_EQ(fingerprint(), before);
    // Compares the exact bytes, which shows that the row is still there and its title was neither
    // replaced by "x" nor cut to "cut".
    EXPECT_EQ(server().rest("GET", QStringLiteral("entries?id=eq.keep-me&select=title"), a).body,
              QByteArray(R"([{"title":"kept"}])"));

    // Names with a NUL and a long tail leave nothing behind in the server.
    const QString tail(48 * 1024, QLatin1Char('z'));
    // A few requests before the baseline let memory that is set aside on first use settle, so it
    // is not counted as growth.
    for (int i = 0; i < 5; ++i)
        server().rest("GET", QStringLiteral("entries%00") + QString::number(i) + tail, a);
    const qint64 rssBefore = server().serverRssKb();
    // Without a real baseline figure the growth check below would mean nothing.
    ASSERT_GT(rssBefore, 0);
    int refused = 0;
    for (int i = 0; i < 200; ++i)
        refused += server().rest("GET", QStringLiteral("entries%00") + QString::number(i) + tail, a).status == 400;
    // Confirms that all the requests took the refusal path whose memory use is being measured.
    EXPECT_EQ(refused, 200);
    // The number in each name makes it different from the others. If the server kept them, 200
    // names of 48 KiB would add at least 9600 KiB, well over the limit of 6144 KiB.
    EXPECT_LT(server().serverRssKb() - rssBefore, 6 * 1024) << "the server keeps what it refused";
}

TEST_F(CloudRest, MangledQueriesNeverGetAServerError)
{
    // A new user owns no rows, so a DELETE or PATCH whose filter happens to be valid matches
    // nothing and the fingerprint can stay the same.
    const Session a = user("mangled");
    // Pieces of the query dialect, joined in many orders: whatever comes out must be refused
    // or answered as a client matter, never as a failure of the server.
    const QStringList keys{"id",     "day",   "color", "or",     "and",         "not.or",
                           "select", "order", "limit", "offset", "modified_at", "user_id",
                           "x",      "",      "%00",   "id%22",  "col(umn"};
    const QStringList values{"eq.1",
                             "eq.",
                             "in.()",
                             "in.(a,\"b\",)",
                             "is.nulll",
                             "gt.2025-13-45",
                             "lte.%27",
                             "(id.eq.1,",
                             "(id.eq.1,and(color.gt.2))",
                             "not.not.eq.1",
                             "ilike.*%25*",
                             "eq.%F0%9F%98%80",
                             "asc.desc",
                             "id.asc,,",
                             "-5",
                             "99999999999999999999",
                             "%",
                             "eq.\\",
                             "(,)",
                             "((((((((((((((((((()))))))))))))))))))",
                             "like.%5C",
                             "cs.{1}",
                             "eq.1e400",
                             "gt.infinity",
                             "eq.NaN"};
    int n = 0;
    const QString before = fingerprint();
    for (const QString& k : keys) {
        for (const QString& v : values) {
            // Key and value go in with one arg() call, so escapes such as %00 or %22 in a key are
            // not themselves read as place markers.
            const QString path = QStringLiteral("entries?%1=%2").arg(k, v);
            // The counter runs on across keys: remainder 1 is GET, 2 is PATCH and 0 is DELETE.
            // With 25 values per key, the first value meets GET at n=1, PATCH at n=26 and DELETE
            // at n=51, so each value is tried with all three methods.
            const QByteArray method = (++n % 3 == 0) ? QByteArray("DELETE")
                                                     : (n % 3 == 1 ? QByteArray("GET") : QByteArray("PATCH"));
            const HttpResult r = server().rest(
                method, path, a,
                method == "PATCH" ? QByteArray("{\"title\":\"x\",\"modified_at\":\"2031-01-01T00:00:00Z\"}")
                                  : QByteArray());
            EXPECT_GE(r.status, 200) << path.toStdString();
            // Success is allowed here because some combinations are valid queries; only a server
            // error is ruled out.
            EXPECT_LT(r.status, 500) << method.constData() << " " << path.toStdString() << " "
                                     << r.body.left(200).toStdString();
        }
    }
    // None of these bodies is a valid set of rows, so here success is ruled out as well. They
    // include nulls in required columns, nested values where scalars belong, a number too large
    // for color, bytes that are not UTF-8, and 200000 open brackets that test how deep the parser
    // goes.
    for (const QByteArray& body :
         {QByteArray("["), QByteArray("{}"), QByteArray("[{}]"), QByteArray("[[]]"), QByteArray("null"),
          QByteArray("\"text\""), QByteArray("[{\"id\":null,\"day\":null,\"modified_at\":null}]"),
          QByteArray("[{\"id\":{\"nested\":1},\"day\":[1],\"modified_at\":true}]"),
          QByteArray("[{\"id\":\"x\",\"day\":\"2025-03-07\",\"modified_at\":\"2025-03-07T10:00:00Z\","
                     "\"color\":1e40}]"),
          QByteArray("\xff\xfe"), QByteArray(200000, '[')}) {
        const HttpResult r = server().rest("POST", QStringLiteral("entries"), a, body, kUpsert);
        EXPECT_GE(r.status, 400) << body.left(80).toStdString();
        EXPECT_LT(r.status, 500) << body.left(80).toStdString() << " " << r.body.left(200).toStdString();
    }
    EXPECT_EQ(fingerprint(), before);
}

// Creates small functions whose replies reveal how they were called, then checks argument
// matching, the caller's identity, result shapes and refusals.
TEST_F(CloudRest, ProceduresTakeNamedParameters)
{
    const Session a = user("rpc");
    // The script ends in select 'done', so this text comes back when the statements before it
    // succeeded. Using create or replace lets the test run again on the same database.
    // test_private loses its execute right so that a refusal can be tested on a function that does
    // exist.
    ASSERT_EQ(
        server().sql(QStringLiteral(
            "create or replace function public.test_echo(p_text text, p_count integer default 7, p_obj jsonb "
            "default null) "
            "returns jsonb language sql as $$ select jsonb_build_object('text', p_text, 'count', p_count, "
            "'obj', p_obj, "
            "'who', auth.uid(), 'role', current_user) $$; "
            "create or replace function public.test_rows(p_n integer) returns table (n integer) language sql "
            "as "
            "$$ select generate_series(1, p_n) $$; "
            "create or replace function public.test_nothing(p_x text) returns void language sql as $$ select "
            "$$; "
            "create or replace function public.test_private() returns integer language sql as $$ select 1 "
            "$$; "
            "revoke execute on function public.test_private() from public, anon, authenticated; "
            "grant execute on function public.test_echo(text, integer, jsonb), public.test_rows(integer), "
            "public.test_nothing(text) to anon, authenticated; select 'done'")),
        QStringLiteral("done"));

    HttpResult r = server().rest("POST", QStringLiteral("rpc/test_echo"), a, R"({"p_text":"hi"})");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    QJsonObject o = r.json().object();
    EXPECT_EQ(o.value("text").toString(), QStringLiteral("hi"));
    // p_count was not sent, so the default from the function's signature applies.
    EXPECT_EQ(o.value("count").toInt(), 7);
    EXPECT_EQ(o.value("who").toString(), a.userId);
    EXPECT_EQ(o.value("role").toString(), QStringLiteral("authenticated"));

    // Sent without a token, so it runs as anon and auth.uid() is null. The arguments are in the
    // reverse order of the signature, which shows that they are matched by name.
    r = server().request("POST", QStringLiteral("/rest/v1/rpc/test_echo"),
                         R"({"p_obj":{"k":[1,2]},"p_count":3,"p_text":"o'k"})");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    o = r.json().object();
    EXPECT_EQ(o.value("count").toInt(), 3);
    EXPECT_EQ(o.value("text").toString(), QStringLiteral("o'k"));
    EXPECT_EQ(o.value("obj").toObject().value("k").toArray().size(), 2);
    EXPECT_TRUE(o.value("who").isNull());
    EXPECT_EQ(o.value("role").toString(), QStringLiteral("anon"));

    r = server().rest("POST", QStringLiteral("rpc/test_rows"), a, R"({"p_n":3})");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // A function that returns a table answers with an array of rows, while the one returning void
    // answers 204 with no content.
    EXPECT_EQ(r.json().array().size(), 3);
    EXPECT_EQ(server().rest("POST", QStringLiteral("rpc/test_nothing"), a, R"({"p_x":"a"})").status, 204);

    // Signatures that do not exist say PGRST202; nothing runs.
    for (const char* body :
         {R"({})", R"({"p_text":"hi","p_member":"0123456789abcdef"})", R"({"p_count":1})"}) {
        // The bodies lack the required p_text, add a parameter the function does not have, or give
        // p_count alone. Each is treated as a function that does not exist, not as a bad argument.
        r = server().rest("POST", QStringLiteral("rpc/test_echo"), a, body);
        EXPECT_EQ(r.status, 404) << body;
        EXPECT_TRUE(r.body.contains("PGRST202")) << r.body.toStdString();
    }
    EXPECT_TRUE(server().rest("POST", QStringLiteral("rpc/mirovat_stamp_row"), a, "{}").status >= 400);
    r = server().rest("POST", QStringLiteral("rpc/test_private"), a, "{}");
    // The function exists but the role may not execute it, so the answer is 403 and not the 404 of
    // an unknown name.
    EXPECT_EQ(r.status, 403) << r.body.toStdString();
    r = server().rest("POST", QStringLiteral("rpc/test_echo"), a, R"({"p_text":"x","p_count":"many"})");
    // The names fit the signature but "many" is not an integer, which makes this a bad value: 400
    // and not 404.
    EXPECT_EQ(r.status, 400) << r.body.toStdString();
}

// Checks two layers: the file permissions on the data and socket directories, and whether a real
// psql client run as various system users can connect.
TEST_F(CloudRest, TheClusterIsPrivateToTheUserWhoStartedIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user (CI runs as root)";
    const QString data = QDir(server().clusterDir()).filePath(QStringLiteral("pg"));
    const QString socket = QDir(server().clusterDir()).filePath(QStringLiteral("sock"));
    for (const QString& path : {data, socket}) {
        const QFileInfo info(path);
        ASSERT_TRUE(info.exists()) << path.toStdString();
        EXPECT_NE(info.owner(), QStringLiteral("nobody")) << path.toStdString();
        // Any right for group or others would let another local account reach the files, so the
        // directories may have owner rights alone, as with mode 0700.
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions()) << path.toStdString();
    }
    // Runs psql as the given system user. The host is a directory, so the connection uses the Unix
    // socket; -X skips the user's psqlrc, and -w makes psql fail instead of waiting for a
    // password.
    auto connectAs = [&](const QString& osUser) {
        QProcess p;
        p.start(QStringLiteral("runuser"),
                {QStringLiteral("-u"), osUser, QStringLiteral("--"),
                 QStringLiteral("/usr/lib/postgresql/15/bin/psql"), QStringLiteral("-X"), QStringLiteral("-w"),
                 QStringLiteral("-h"), socket, QStringLiteral("-p"), QStringLiteral("5432"), QStringLiteral("-U"),
                 QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("mirovat"), QStringLiteral("-c"),
                 QStringLiteral("select 1")});
        // A timeout, a crash and a non-zero exit code all count as not connected.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // This positive case is needed: without it, a missing psql or a wrong socket path would make
    // the refusals below pass for the wrong reason.
    EXPECT_TRUE(connectAs(QStringLiteral("root")));
    EXPECT_FALSE(connectAs(QStringLiteral("nobody"))) << "another local user reached the database";
    // PostgreSQL does not run as root, so the data directory belongs to another account. That
    // account is refused too, because owning the files is not meant to give access to the
    // database.
    EXPECT_FALSE(connectAs(QFileInfo(data).owner())) << "only the starting user may connect";
}

// Places one file inside the public storage and one outside it, then asks for the second by
// several spellings of a path that climbs out.
TEST_F(CloudRest, StorageServesPublicFilesAndNothingOutside)
{
    QDir(server().storageDir()).mkpath(QStringLiteral("releases"));
    {
        QFile f(QDir(server().storageDir()).filePath(QStringLiteral("releases/latest.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"version":"1.2.3","url":"https://example.invalid/i.exe","notes":""})");
    }
    {
        // The word written here is the marker: it must not appear in any reply to the paths tried
        // below.
        QFile f(QDir(server().workDir()).filePath(QStringLiteral("outside.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private");
    }
    HttpResult r =
        server().request("GET", QStringLiteral("/storage/v1/object/public/releases/latest.json?t=1"), {},
                         {{"Cache-Control", "no-cache"}});
    // The ?t=1 in the request is not part of the file name, so a client can vary it to get past
    // caches and still receive the same file.
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().object().value("version").toString(), QStringLiteral("1.2.3"));
    EXPECT_TRUE(r.header("Content-Type").contains("json"));

    // Covers a missing file, a bare directory, plain dots, and dots, slashes and backslashes
    // hidden in percent escapes. The escaped forms matter because they become separators only
    // after decoding, so a check on the raw path would miss them.
    for (const char* path :
         {"releases/missing.json", "releases", "releases/../../outside.txt",
          "releases/%2e%2e/%2e%2e/outside.txt", "releases/..%2f..%2foutside.txt", "..%2f/outside.txt",
          "releases/%2fetc%2fpasswd", "releases/..%5c..%5coutside.txt"}) {
        r = server().request("GET", QStringLiteral("/storage/v1/object/public/") + QLatin1String(path));
        // Either status will do, since some paths are rejected as malformed and others simply not
        // found. The check on the body is the one that must hold in each case.
        EXPECT_TRUE(r.status == 400 || r.status == 404) << path << " " << r.status;
        EXPECT_FALSE(r.body.contains("private")) << path;
    }
}

// One accepted call sets the reference; the refused calls that follow must leave the record count
// as it was. The sender's identity comes from the session, and the team, the conversation and both
// members have to agree with it.
TEST_F(CloudRest, ChatPushIsAcceptedFromMembersIntoTheirOwnConversationAndRecorded)
{
    const Session a = user("push");
    const Session b = user("push-to");
    const Session c = user("push-gone");
    // Team t1 is at its second key; A and B are chat members under it, C only under the first
    // (removed since). Each has a chat id of its own.
    server().sql(QStringLiteral("insert into public.team_relays (team_id, epoch, auth_hash) "
                                "values ('t1', 0, 'push-h0'), ('t1', 1, 'push-h1')"));
    // The third value is the key number of the membership. The team is at 1, so a and b are
    // current, while c with 0 still has a row but no longer counts as a member.
    for (const auto& [who, id, epoch] : {std::tuple{a, "aaaaaaaaaa", 1}, std::tuple{b, "bbbbbbbbbb", 1},
                                         std::tuple{c, "cccccccccc", 0}}) {
        server().sql(QStringLiteral("insert into public.chat_team_members (team_id, user_id, epoch) "
                                    "values ('t1', '%1', %2)")
                         .arg(who.userId)
                         .arg(epoch));
        server().sql(QStringLiteral("insert into public.chat_ids (chat_id, user_id) values ('%1', '%2')")
                         .arg(QLatin1String(id), who.userId));
    }
    const QString path = QStringLiteral("/functions/v1/chat-push");
    // The channel names the team and both chat ids. The cases below change one part at a time so
    // that it no longer fits the sender, the recipient or the team.
    const QByteArray channel = "dm:t1:aaaaaaaaaa:bbbbbbbbbb";
    const QByteArray body = R"({"team":"t1","to":"bbbbbbbbbb","channel":")" + channel +
                            R"(","fromId":"aaaaaaaaaa","fromName":"나"})";
    auto calls = [] {
        return server().sql(QStringLiteral("select count(*) from devserver.function_calls"));
    };
    HttpResult r = server().request("POST", path, body, {}, a.accessToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // Reads the newest record. The name shows that text outside ASCII arrives whole, and the
    // caller equals a's user id, which the body does not contain, so it was taken from the token.
    EXPECT_EQ(server().sql(QStringLiteral("select body->>'fromName' || caller from devserver.function_calls "
                                          "where name = 'chat-push' order by id desc limit 1")),
              QStringLiteral("나") + a.userId);
    // Counted after the accepted call, so that call is part of the reference and any further
    // record makes the last check fail.
    const QString recorded = calls();
    const QByteArray oversize = R"({"team":"t1","to":"abc","channel":"dm","fromId":"me","fromName":")" +
                                QByteArray(64 * 1024, 'x') + "\"}";
    // The 403 cases use valid tokens: b signs a message as a, a names a channel of two strangers,
    // c was removed, or a names a team with no membership. The removed member is tried as
    // recipient and as sender, so both ends must be current.
    const struct
    {
        const char* name;
        QString path;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QString token;
        int status;
    } cases[] = {
        {"anonymous", path, body, {}, {}, 401},
        {"oversize", path, oversize, {}, a.accessToken, 413},
        {"malformed json", path, "{\"team\":", {}, a.accessToken, 400},
        {"fields missing", path, R"({"team":"t1"})", {}, a.accessToken, 400},
        {"other function", QStringLiteral("/functions/v1/other"), body, {}, a.accessToken, 404},
        {"wrong key", path, body, {{"apikey", "nope"}}, a.accessToken, 401},
        {"posing as another member", path,
         R"({"team":"t1","to":"aaaaaaaaaa","channel":")" + channel +
             R"(","fromId":"aaaaaaaaaa","fromName":"나"})",
         {}, b.accessToken, 403},
        {"not their conversation", path,
         R"({"team":"t1","to":"bbbbbbbbbb","channel":"dm:t1:x:y","fromId":"aaaaaaaaaa","fromName":"나"})",
         {}, a.accessToken, 403},
        {"to a member removed under the old key", path,
         R"({"team":"t1","to":"cccccccccc","channel":"dm:t1:aaaaaaaaaa:cccccccccc","fromId":"aaaaaaaaaa","fromName":"나"})",
         {}, a.accessToken, 403},
        {"from a member removed under the old key", path,
         R"({"team":"t1","to":"aaaaaaaaaa","channel":"dm:t1:aaaaaaaaaa:cccccccccc","fromId":"cccccccccc","fromName":"다"})",
         {}, c.accessToken, 403},
        {"another team", path,
         R"({"team":"t2","to":"bbbbbbbbbb","channel":"dm:t2:aaaaaaaaaa:bbbbbbbbbb","fromId":"aaaaaaaaaa","fromName":"나"})",
         {}, a.accessToken, 403},
    };
    for (const auto& row : cases)
        EXPECT_EQ(server().request("POST", row.path, row.body, row.headers, row.token).status, row.status)
            << row.name;
    EXPECT_EQ(calls(), recorded) << "refused calls are not stored";
}

// The server's transactions: a commit that PostgreSQL turns into a rollback is a failure, so no
// handler can answer success for writes that never happened.
TEST(PgTransaction, CommitOfAnAbortedTransactionFails)
{
    // This test does not use the fixture, so it has to check for itself that the server started.
    ASSERT_TRUE(CloudServer::shared().ok()) << CloudServer::shared().error().toStdString();
    tivomer::clouddev::PgConnection conn;
    QString error;
    ASSERT_TRUE(conn.open(CloudServer::shared().superuserConnInfo(), &error)) << error.toStdString();
    // A temporary table belongs to this one connection and disappears with it, so the test leaves
    // nothing behind in the shared database.
    ASSERT_TRUE(conn.exec("create temporary table tx_probe (n int primary key)").ok());

    {
        // The block ends this transaction object before the next one opens on the same connection.
        // Row 1, committed here, is also what the second block collides with.
        tivomer::clouddev::PgTransaction tx(conn);
        ASSERT_TRUE(tx.begun());
        ASSERT_TRUE(conn.exec("insert into tx_probe values (1)").ok());
        EXPECT_TRUE(tx.commit().ok());
    }
    {
        tivomer::clouddev::PgTransaction tx(conn);
        ASSERT_TRUE(conn.exec("insert into tx_probe values (2)").ok());
        // The failed insert puts the whole transaction into the aborted state, so row 2, inserted
        // just before, is lost as well.
        EXPECT_FALSE(conn.exec("insert into tx_probe values (1)").ok()) << "a duplicate key aborts";
        // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error.
        // commit() therefore has to notice this itself and return a failed result.
        const tivomer::clouddev::PgResult committed = tx.commit();
        EXPECT_FALSE(committed.ok());
        // 25P02 is PostgreSQL's state for a failed transaction, so callers can handle this result
        // like any other database error.
        EXPECT_EQ(committed.sqlState(), QStringLiteral("25P02"));
    }
    const tivomer::clouddev::PgResult rows = conn.exec("select count(*) from tx_probe");
    ASSERT_TRUE(rows.ok());
    // The count is 1, from the first block: row 2 was accepted when inserted but went with the
    // rollback.
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("1")) << "the aborted transaction wrote nothing";
}

} // namespace

// The server's reply has to equal, byte for byte, what PostgreSQL's own JSON encoder gives for the
// same rows, so the values are chosen to be hard to encode.
TEST_F(CloudRest, WholeRowsReadAsTheDatabaseEncodesThem)
{
    const Session a = user("bytes");
    // Holds quotes, a backslash, control characters, Hangul, an emoji, a negative number, nulls, a
    // year below 1000 and a time with microseconds in another zone. Backslashes are written twice,
    // once for C++ and once for the SQL E'' string.
    const QString sql = QStringLiteral(
        "insert into public.entries (user_id, id, day, title, memo, color, start_minute, end_day, repeat, "
        "modified_at, deleted) values "
        "('%1', 'b-1', '2025-03-07', E'quote \" back \\\\ nl \\n tab \\t bell \\x01 \\x1f', '', -3, null, "
        "'2025-03-09', E'\\uD55C\\uAE00 \\U0001F600', '2025-03-07T09:00:00.123456+09:00', true), "
        "('%1', 'b-2', '0044-03-15', '', 'm', 0, 0, null, '', '2025-03-07T09:00:00Z', false)")
                            .arg(a.userId);
    // A successful insert returns no text. The streamed message is evaluated only on failure, and
    // it then runs the statement again to show the error.
    ASSERT_TRUE(server().sql(sql).isEmpty()) << server().sql(sql).toStdString();

    const HttpResult r = server().rest("GET", QStringLiteral("entries?select=*&order=id.asc"), a);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // The expected text is made by the database itself, with the zone set to UTC to match the
    // server's replies: 09:00:00.123456+09:00 must read as 00:00:00.123456+00:00.
    const QString expected = server().sql(
        QStringLiteral("set timezone = 'UTC'; select coalesce(json_agg(_r), '[]'::json)::text from (select * "
                       "from public.entries where user_id = '%1' order by id) _r")
            .arg(a.userId));
    EXPECT_EQ(QString::fromUtf8(r.body), expected);
    // Equal text could still be broken JSON on both sides, so the reply is parsed as well and must
    // hold both rows.
    EXPECT_EQ(r.json().array().size(), 2);

    const HttpResult none = server().rest("GET", QStringLiteral("entries?id=eq.none"), a);
    EXPECT_EQ(none.status, 200);
    // With no rows the body must still be an empty array. json_agg alone gives null in that case,
    // which is why the query above wraps it in coalesce.
    EXPECT_EQ(none.body, QByteArray("[]"));
    EXPECT_EQ(none.header("Content-Range"), QByteArray("*/*"));
}

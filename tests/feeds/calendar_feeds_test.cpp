/*
 * Runs CalendarFeeds against a local HTTP server, so subscriptions are downloaded, parsed, cached
 * and shown without outside network access. A test sets up routes, writes the subscription list to
 * the preference, then makes and starts the feeds. start finishes before the download it begins,
 * so tests spin on the refreshed counter before they look at results. These are then compared in
 * the feed's own state, the cached file and the entries for the days round someDay. The refresh
 * timer is replaced by one that the test ticks by hand.
 */
#include "app/data/calendar_feeds.h"
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/platform/preference_store.h"
#include "tests/support/await_task.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::finish;
using testing::HttpTestExchange;
using testing::HttpTestRequest;
using testing::HttpTestServer;
using testing::spinUntil;
using testing::watch;

namespace {

// These are the Korean texts in full. SetUp pins the language, so a test tells one kind of failure
// from another by comparing them.
const QString kOffline = u"인터넷 연결을 확인해 주세요."_s;
const QString kNotFound = u"주소를 찾을 수 없어요 (공개·비공개 주소를 다시 확인해 주세요)."_s;
const QString kNotCalendar = u"캘린더 주소가 아니에요 (iCal 형식 주소를 넣어 주세요)."_s;
const QString kNotUtf8 = u"캘린더 파일의 글자를 읽지 못했어요 (UTF-8이 아니에요)."_s;
const QString kCacheFailed = u"받은 캘린더를 이 PC에 저장하지 못했어요."_s;
const QString kBadId = u"구독 정보가 잘못됐어요. 구독을 끊고 다시 넣어 주세요."_s;

// Keeps the callback and period without running a clock; a test calls tick itself. The constructor
// puts the object's address in the slot and the destructor clears it, so a null slot means no
// timer exists, which is more than a timer being stopped.
class ManualTimer final : public FeedTimer
{
public:
    explicit ManualTimer(ManualTimer** slot) : _slot(slot) { *_slot = this; }
    ~ManualTimer() override { *_slot = nullptr; }
    void start(std::chrono::seconds p, std::function<void()> t) override
    {
        period = p;
        tick = std::move(t);
        active = true;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }

    std::chrono::seconds period{};
    std::function<void()> tick;
    bool active = false;

private:
    ManualTimer** _slot;
};

// The 7th of next month: inside the parse window whatever today is.
QDate someDay()
{
    // addMonths shortens the day where needed, as from 31 January to the end of February; only
    // year and month are used from it, and a 7th exists in every month.
    const QDate next = QDate::currentDate().addMonths(1);
    return QDate(next.year(), next.month(), 7);
}

// Each copy adds two events, one all-day and one from 09:30 to 10:30, so a feed's count is twice
// copies. The index keeps the UIDs apart, and extra lands in the header, before the first event.
QByteArray calendar(const QByteArray& extra = {}, int copies = 1)
{
    const QByteArray day = someDay().toString(u"yyyyMMdd"_s).toLatin1();
    QByteArray out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//feed//EN\r\n" + extra;
    for (int i = 0; i < copies; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "BEGIN:VEVENT\r\nUID:day-" + n + "\r\nDTSTART;VALUE=DATE:" + day + "\r\nSUMMARY:종일 " + n +
               "\r\nEND:VEVENT\r\n";
        out += "BEGIN:VEVENT\r\nUID:meet-" + n + "\r\nDTSTART:" + day + "T093000\r\nDTEND:" + day +
               "T103000\r\nSUMMARY:회의 " + n +
               "\r\nLOCATION:3층\r\nURL:https://example.org/m\r\nEND:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

void serve(HttpTestServer& server, const QString& path, const QByteArray& body, int status = 200)
{
    // Body and status are captured by value because the handler runs later, when this call has
    // returned. Tests call serve again on a path to change its answer.
    server.on(path, [body, status](const HttpTestRequest&, HttpTestExchange& ex) {
        ex.reply(status, body, {{"Content-Type", "text/calendar; charset=utf-8"}});
    });
}

class FeedsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setAppLangForTesting(AppLang::ko);
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(server.ok());
        options.preferences = &prefs;
        options.makeTimer = [this] { return std::make_unique<ManualTimer>(&timer); };
    }

    void TearDown() override { setAppLangForTesting(std::nullopt); }

    void subscribe(const QList<CalendarFeed>& list)
    {
        QJsonArray array;
        for (const CalendarFeed& f : list)
            array.append(f.toJson());
        ASSERT_TRUE(prefs.setValue(u"calendar_feeds"_s, QString::fromUtf8(QJsonDocument(array).toJson())));
    }

    CalendarFeeds& make()
    {
        feeds = std::make_unique<CalendarFeeds>(feedDir(), options);
        QObject::connect(feeds.get(), &CalendarFeeds::changed, [this] { ++notified; });
        QObject::connect(feeds.get(), &CalendarFeeds::refreshFinished, [this] { ++refreshed; });
        return *feeds;
    }

    // start, then the refresh it began.
    void startAndRefresh()
    {
        make();
        // start being done says nothing of the download. refreshed is still 0 before it, so its
        // first rise marks the end of this refresh; later refreshes need another bound.
        ASSERT_TRUE(finish(feeds->start()));
        ASSERT_TRUE(spinUntil([&] { return refreshed > 0; }));
    }

    QString feedDir() const { return tmp.filePath(u"feeds"_s); }
    QByteArray cached(const QString& id) const
    {
        // A file that is missing or cannot be opened reads as empty, so an empty result also
        // stands for no cache.
        QFile f(QDir(feedDir()).filePath(id + u".ics"_s));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<Entry> entries() const
    {
        return feeds->entriesBetween(someDay().addDays(-1), someDay().addDays(1));
    }
    const CalendarFeed& feed(int i = 0) const { return feeds->feeds().at(i); }

    QTemporaryDir tmp;
    PreferenceStore prefs{tmp.filePath(u"preferences.json"_s)};
    HttpTestServer server;
    ManualTimer* timer = nullptr;
    CalendarFeedsOptions options;
    // Declared after timer, prefs, server and tmp, so it is destroyed before them: its timer
    // writes to the pointer on destruction, and options carries the address of prefs.
    std::unique_ptr<CalendarFeeds> feeds;
    int notified = 0;
    int refreshed = 0;
};

TEST_F(FeedsTest, WithoutSubscriptionsNothingHappens)
{
    ASSERT_TRUE(finish(make().start()));
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(timer, nullptr);
    EXPECT_FALSE(feeds->timerActive());
}

TEST_F(FeedsTest, GoodDownloadGivesReadOnlyEntriesNameCacheAndTimer)
{
    const QByteArray body = calendar("X-WR-CALNAME: 학교 행사 \r\n");
    serve(server, u"/school.ics"_s, body);
    subscribe({{.id = u"f1"_s, .url = server.url(u"/school.ics"_s), .color = 5}});
    make();
    ASSERT_TRUE(finish(feeds->start()));
    // Until the first good download the entries have no name of their own.
    EXPECT_EQ(notified, 1);
    ASSERT_TRUE(spinUntil([&] { return refreshed > 0; }));
    EXPECT_EQ(notified, 2);

    EXPECT_EQ(feed().name, u"학교 행사"_s);
    EXPECT_EQ(feed().count, 2);
    EXPECT_EQ(feed().error, std::nullopt);
    EXPECT_TRUE(feed().lastFetch.has_value());
    EXPECT_EQ(cached(u"f1"_s), body);

    const QString key = dayKey(someDay());
    const QList<Entry> list = entries();
    ASSERT_EQ(list.size(), 2);
    // The id is made of ext, feed id, UID, day key and start minute. An all-day event leaves the
    // last part empty; 09:30 gives 9 * 60 + 30 = 570.
    EXPECT_EQ(list[0].id(), u"ext:f1:day-0:"_s + key + u':');
    EXPECT_EQ(list[0].startMinute(), std::nullopt);
    EXPECT_EQ(list[1].id(), u"ext:f1:meet-0:"_s + key + u":570"_s);
    EXPECT_EQ(list[1].title(), u"회의 0"_s);
    EXPECT_EQ(list[1].place(), u"3층"_s);
    EXPECT_EQ(list[1].link(), u"https://example.org/m"_s);
    EXPECT_EQ(list[1].endMinute(), std::nullopt);
    for (const Entry& e : list) {
        EXPECT_TRUE(e.external());
        EXPECT_EQ(e.color(), 5);
        EXPECT_EQ(e.source(), u"학교 행사"_s);
        EXPECT_EQ(e.modifiedAt().toText(), u"2000-01-01T00:00:00.000Z"_s);
        EXPECT_EQ(e.memo(), QString());
    }
    // Outside the range: nothing.
    EXPECT_TRUE(feeds->entriesBetween(someDay().addDays(1), someDay().addDays(30)).isEmpty());

    // The timer refreshes every 900 seconds.
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->active);
    EXPECT_EQ(timer->period, std::chrono::seconds(900));
    // A count is taken first because the start already made requests; one tick has to add exactly
    // one, as there is one feed.
    const qsizetype before = server.requests.size();
    timer->tick();
    ASSERT_TRUE(spinUntil([&] { return refreshed > 1; }));
    EXPECT_EQ(server.requests.size(), before + 1);
    // A learnt name waits for the next save.
    EXPECT_FALSE(prefs.getString(u"calendar_feeds"_s)->contains(u"학교 행사"_s));
}

TEST_F(FeedsTest, UnnamedFeedWithoutCalendarNameIsTheSubscribedCalendar)
{
    serve(server, u"/a.ics"_s, calendar());
    subscribe({{.id = u"f1"_s, .url = server.url(u"/a.ics"_s)}});
    startAndRefresh();
    ASSERT_FALSE(entries().isEmpty());
    // The fallback is given to the entries only; the feed's own name stays empty.
    EXPECT_EQ(entries()[0].source(), u"구독 캘린더"_s);
    EXPECT_EQ(feed().name, QString());
}

TEST_F(FeedsTest, EventWithoutSummaryIsUntitled)
{
    const QByteArray day = someDay().toString(u"yyyyMMdd"_s).toLatin1();
    serve(server, u"/a.ics"_s,
          "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART;VALUE=DATE:" + day +
              "\r\nSUMMARY: \r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    subscribe({{.id = u"f1"_s, .url = server.url(u"/a.ics"_s)}});
    startAndRefresh();
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries()[0].title(), u"(제목 없음)"_s);
}

TEST_F(FeedsTest, FailedDownloadsKeepWhatWasShown)
{
    const QByteArray good = calendar();
    serve(server, u"/a.ics"_s, good);
    subscribe({{.id = u"f1"_s, .name = u"휴일"_s, .url = server.url(u"/a.ics"_s)}});
    startAndRefresh();
    ASSERT_EQ(feed().count, 2);
    // Kept to compare after each failure: a failed download must not move the time, nor the count,
    // entries or cache file.
    const auto fetchedAt = feed().lastFetch;

    struct Case
    {
        const char* what;
        int status;
        QByteArray body;
        QString error;
    };
    // 403 and 404 share one text, and the other failing codes are quoted in theirs. The last two
    // answer 200, so only the body gives them away; in the UTF-8 case 0xC7 opens a two-byte
    // sequence, but 0xD1 cannot continue it.
    const Case cases[] = {
        {"403", 403, "nope", kNotFound},
        {"404", 404, "gone", kNotFound},
        {"500", 500, "oops", u"받아 오지 못했어요 (500)."_s},
        {"302 without Location", 302, "", u"받아 오지 못했어요 (302)."_s},
        {"HTML page", 200, "<!doctype html><html><body>로그인</body></html>", kNotCalendar},
        {"not UTF-8", 200,
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:\xc7\xd1\xb1\xdb\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         kNotUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(server, u"/a.ics"_s, c.body, c.status);
        ASSERT_TRUE(finish(feeds->refreshAll()));
        EXPECT_EQ(feed().error, c.error);
        EXPECT_EQ(feed().count, 2);
        EXPECT_EQ(feed().lastFetch, fetchedAt);
        EXPECT_EQ(entries().size(), 2);
        EXPECT_EQ(cached(u"f1"_s), good);
    }
    // The next good download clears the text.
    serve(server, u"/a.ics"_s, calendar({}, 3));
    ASSERT_TRUE(finish(feeds->refreshAll()));
    EXPECT_EQ(feed().error, std::nullopt);
    EXPECT_EQ(feed().count, 6);
}

TEST_F(FeedsTest, RedirectsAreFollowedUpToFive)
{
    const QByteArray body = calendar();
    serve(server, u"/final.ics"_s, body);
    // Each hop points to the one below it and hop1 to the calendar, so hop5 takes five redirects
    // and hop6 takes six, one too many. Odd hops answer 302 with a relative address, even ones 308
    // with an absolute one.
    for (int i = 1; i <= 6; ++i) {
        const QString next = i == 1 ? u"/final.ics"_s : u"/hop%1"_s.arg(i - 1);
        // Relative and absolute locations both.
        const QByteArray location = i % 2 ? next.toUtf8() : server.url(next).toUtf8();
        const int status = i % 2 ? 302 : 308;
        server.on(u"/hop%1"_s.arg(i), [location, status](const HttpTestRequest&, HttpTestExchange& ex) {
            ex.reply(status, {}, {{"Location", location}});
        });
    }
    subscribe(
        {{.id = u"five"_s, .url = server.url(u"/hop5"_s)}, {.id = u"six"_s, .url = server.url(u"/hop6"_s)}});
    startAndRefresh();
    EXPECT_EQ(feed(0).error, std::nullopt);
    EXPECT_EQ(feed(0).count, 2);
    EXPECT_EQ(feed(1).error, kOffline);
    EXPECT_EQ(feed(1).count, 0);
}

TEST_F(FeedsTest, OnlyWebAddressesAreFetched)
{
    // The file holds a valid calendar, so if a feed did read it the count would be 2 rather than
    // 0.
    const QString secret = tmp.filePath(u"secret.ics"_s);
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(calendar());
    file.close();
    // webcal is https: against this plain server the TLS handshake fails.
    QUrl webcal(server.url(u"/a.ics"_s));
    webcal.setScheme(u"webcal"_s);
    serve(server, u"/a.ics"_s, calendar());
    // The first address is plain http and passes; the scheme has to be checked again on the
    // redirect's target.
    server.on(u"/to-file"_s, [secret](const HttpTestRequest&, HttpTestExchange& ex) {
        ex.reply(302, {}, {{"Location", QUrl::fromLocalFile(secret).toEncoded()}});
    });
    subscribe({{.id = u"file"_s, .url = QUrl::fromLocalFile(secret).toString()},
               {.id = u"ftp"_s, .url = u"ftp://127.0.0.1/a.ics"_s},
               {.id = u"redirect"_s, .url = server.url(u"/to-file"_s)},
               {.id = u"webcal"_s, .url = webcal.toString()}});
    startAndRefresh();
    for (const CalendarFeed& f : feeds->feeds()) {
        SCOPED_TRACE(f.id.toStdString());
        EXPECT_EQ(f.error, kOffline);
        EXPECT_EQ(f.count, 0);
    }
    for (const HttpTestRequest& r : server.requests)
        EXPECT_NE(r.path(), u"/a.ics"_s) << "webcal was fetched over plain http";
    EXPECT_EQ(server.refused, 1);
}

TEST_F(FeedsTest, StalledServersTimeOut)
{
    // Two limits for two stalls: silent never sends a header, so the response limit ends it; half
    // sends its headers and 17 of 5000 bytes, so the idle limit on the body does. 300 ms keeps the
    // test short.
    options.responseTimeout = std::chrono::milliseconds(300);
    options.bodyIdleTimeout = std::chrono::milliseconds(300);
    QList<HttpTestExchange> held;
    server.on(u"/silent"_s, [&](const HttpTestRequest&, HttpTestExchange& ex) { held.append(ex); });
    server.on(u"/half"_s, [&](const HttpTestRequest&, HttpTestExchange& ex) {
        ex.write("HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\nContent-Length: "
                 "5000\r\n\r\nBEGIN:VCALENDAR\r\n");
        held.append(ex);
    });
    serve(server, u"/fine.ics"_s, calendar());
    subscribe({{.id = u"silent"_s, .url = server.url(u"/silent"_s)},
               {.id = u"half"_s, .url = server.url(u"/half"_s)},
               {.id = u"fine"_s, .url = server.url(u"/fine.ics"_s)}});
    startAndRefresh();
    EXPECT_EQ(feed(0).error, kOffline);
    EXPECT_EQ(feed(1).error, kOffline);
    EXPECT_EQ(feed(1).count, 0);
    EXPECT_EQ(feed(2).error, std::nullopt);
    EXPECT_EQ(held.size(), 2);
}

TEST_F(FeedsTest, BodiesOverTheCapAreRefused)
{
    EXPECT_EQ(CalendarFeedsOptions().maxBodyBytes, 50LL * 1024 * 1024);
    // The cap is lowered so that the test body stays small; the expected text below names 2MB, so
    // it has to follow this option and not the default of 50.
    options.maxBodyBytes = 2LL * 1024 * 1024;
    // Each copy takes over 200 bytes, so 20,000 of them pass 4 million against a cap of 2,097,152.
    const QByteArray big = calendar({}, 20'000);
    ASSERT_GT(big.size(), options.maxBodyBytes);
    serve(server, u"/declared"_s, big);
    server.on(u"/chunked"_s, [big](const HttpTestRequest&, HttpTestExchange& ex) {
        // Chunked transfer declares no length, so the feeds can only find the excess by counting
        // what arrives.
        ex.write("HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (qsizetype at = 0; at < big.size(); at += 65536) {
            const QByteArray part = big.mid(at, 65536);
            ex.write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        }
        ex.write("0\r\n\r\n");
        ex.close();
    });
    serve(server, u"/small"_s, calendar());
    subscribe({{.id = u"declared"_s, .url = server.url(u"/declared"_s)},
               {.id = u"chunked"_s, .url = server.url(u"/chunked"_s)},
               {.id = u"small"_s, .url = server.url(u"/small"_s)}});
    startAndRefresh();
    const QString tooLarge = u"캘린더 파일이 너무 커서 받지 않았어요 (2MB까지 받아요)."_s;
    EXPECT_EQ(feed(0).error, tooLarge);
    EXPECT_EQ(feed(1).error, tooLarge);
    EXPECT_EQ(feed(0).count, 0);
    EXPECT_EQ(feed(1).count, 0);
    EXPECT_TRUE(cached(u"chunked"_s).isEmpty());
    EXPECT_EQ(feed(2).count, 2);
}

TEST_F(FeedsTest, OfflineStartShowsTheCache)
{
    quint16 deadPort = 0;
    {
        // The inner server is destroyed at once, leaving a port that was just in use and where
        // nothing is expected to listen, so the download fails.
        HttpTestServer gone;
        deadPort = gone.port();
    }
    ASSERT_TRUE(QDir().mkpath(feedDir()));
    QFile file(QDir(feedDir()).filePath(u"f1.ics"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(calendar());
    file.close();
    subscribe({{.id = u"f1"_s, .name = u"동아리"_s, .url = u"http://127.0.0.1:%1/a.ics"_s.arg(deadPort)}});
    make();
    ASSERT_TRUE(finish(feeds->start()));
    // Shown at once, before any download.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(feed().count, 2);
    EXPECT_EQ(entries().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return refreshed > 0; }));
    EXPECT_EQ(feed().error, kOffline);
    // Reading the cache is no fetch, so the time stays unset although entries are shown.
    EXPECT_EQ(feed().lastFetch, std::nullopt);
    EXPECT_EQ(entries().size(), 2);
    EXPECT_EQ(entries()[0].source(), u"동아리"_s);
}

TEST_F(FeedsTest, RemovingTheLastFeedDropsEverything)
{
    serve(server, u"/a.ics"_s, calendar());
    serve(server, u"/b.ics"_s, calendar("X-WR-CALNAME:새 이름\r\n"));
    subscribe({{.id = u"a"_s, .name = u"가"_s, .url = server.url(u"/a.ics"_s), .color = 1},
               {.id = u"b"_s, .url = server.url(u"/b.ics"_s), .color = 2}});
    startAndRefresh();
    ASSERT_FALSE(cached(u"a"_s).isEmpty());
    ASSERT_EQ(entries().size(), 4);

    const int before = notified;
    // Index 0 is feed a now; once it is gone, feed b moves to 0 and the second removal takes that
    // one.
    ASSERT_TRUE(finish(feeds->remove(feed(0))));
    EXPECT_EQ(notified, before + 1);
    EXPECT_TRUE(cached(u"a"_s).isEmpty());
    EXPECT_TRUE(timer->active);
    // The learnt name reaches the preference with this save.
    const QJsonArray stored = QJsonDocument::fromJson(prefs.getString(u"calendar_feeds"_s)->toUtf8()).array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(
        stored[0].toObject(),
        (QJsonObject{{"id", "b"}, {"name", u"새 이름"_s}, {"url", server.url(u"/b.ics"_s)}, {"color", 2}}));

    ASSERT_TRUE(finish(feeds->remove(feed(0))));
    EXPECT_TRUE(feeds->feeds().isEmpty());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(cached(u"b"_s).isEmpty());
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(prefs.getString(u"calendar_feeds"_s), u"[]"_s);
}

TEST_F(FeedsTest, PreferenceRowsAreReadLeniently)
{
    serve(server, u"/a.ics"_s, calendar());
    // Five rows, three of them listed: the fourth has a readable id that is refused later, while
    // the numeric id and the bare string are not read as feeds. A single arg call fills all places
    // marked %1.
    const QString text = uR"([{"id":"a","url":"%1","color":3.9},
        {"id":"b","url":"%1","name":null,"color":null},
        {"id":7,"url":"http://x"},
        {"id":"../../escape","url":"%1"},
        "not an object"])"_s.arg(server.url(u"/a.ics"_s));
    ASSERT_TRUE(prefs.setValue(u"calendar_feeds"_s, text));
    startAndRefresh();
    ASSERT_EQ(feeds->feeds().size(), 3);
    // 3.9 loses its fraction; a null name or colour takes the default of empty or 0.
    EXPECT_EQ(feed(0).color, 3);
    EXPECT_EQ(feed(1).name, QString());
    EXPECT_EQ(feed(1).color, 0);
    // An id that cannot name a file is listed with its text and never fetched.
    EXPECT_EQ(feed(2).error, kBadId);
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_FALSE(QFile::exists(tmp.filePath(u"escape.ics"_s)));
    EXPECT_EQ(feeds->cachePath(u"../../escape"_s), QString());

    // Removing it keeps what could not be read.
    ASSERT_TRUE(finish(feeds->remove(feed(2))));
    const QJsonArray stored = QJsonDocument::fromJson(prefs.getString(u"calendar_feeds"_s)->toUtf8()).array();
    // Saving writes back the rows it could not read, after the feeds it knows: a, b, the row with
    // id 7 and the string.
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(stored[2].toObject().value("id"), 7);
    EXPECT_EQ(stored[3].toString(), u"not an object"_s);

    struct IdCase
    {
        const char* id;
        bool valid;
    };
    // Letters, digits, hyphen, underscore and an inner dot pass. Empty, a leading dot, separators,
    // a colon and letters outside ASCII do not, as the id becomes a file name.
    for (const IdCase& c : {IdCase{"b0f1e2d3-aa", true},
                            {"Feed_1.cal", true},
                            {"", false},
                            {".hidden", false},
                            {"a/b", false},
                            {"a\\b", false},
                            {"a:b", false},
                            {"한글", false}})
        EXPECT_EQ(CalendarFeed::validId(QString::fromUtf8(c.id)), c.valid) << c.id;
}

TEST_F(FeedsTest, UnreadablePreferenceStartsNothing)
{
    ASSERT_TRUE(prefs.setValue(u"calendar_feeds"_s, u"{\"id\":\"a\"}"_s));
    ASSERT_TRUE(finish(make().start()));
    EXPECT_TRUE(feeds->feeds().isEmpty());
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(timer, nullptr);
}

TEST_F(FeedsTest, CacheWriteFailureHasItsOwnText)
{
    serve(server, u"/a.ics"_s, calendar());
    subscribe({{.id = u"f1"_s, .url = server.url(u"/a.ics"_s)}});
    // The feeds folder cannot be made: a file holds its name.
    QFile blocker(feedDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    startAndRefresh();
    // Failure to save does not lose the download: the entries are shown all the same, but the
    // error is set and the fetch time is not.
    EXPECT_EQ(feed().error, kCacheFailed);
    EXPECT_EQ(feed().count, 2);
    EXPECT_EQ(entries().size(), 2);
    EXPECT_EQ(feed().lastFetch, std::nullopt);
}

TEST_F(FeedsTest, RefreshesNeverOverlap)
{
    QList<HttpTestExchange> waiting;
    // The handler keeps the exchange without answering, which holds the refresh open until the
    // test replies.
    server.on(u"/slow"_s, [&](const HttpTestRequest&, HttpTestExchange& ex) { waiting.append(ex); });
    subscribe({{.id = u"f1"_s, .url = server.url(u"/slow"_s)}});
    make();
    ASSERT_TRUE(finish(feeds->start()));
    ASSERT_TRUE(spinUntil([&] { return waiting.size() == 1; }));
    EXPECT_TRUE(feeds->refreshing());
    // Both a direct call and a tick come while the first refresh runs. Neither may start a second:
    // one request is made, and the call's task ends with the refresh already under way.
    auto second = watch(feeds->refreshAll());
    timer->tick();
    EXPECT_FALSE(second->done);

    waiting[0].reply(200, calendar(), {{"Content-Type", "text/calendar"}});
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(feed().count, 2);
    EXPECT_FALSE(feeds->refreshing());
}

TEST_F(FeedsTest, FeedRemovedDuringItsDownloadStaysRemoved)
{
    QList<HttpTestExchange> waiting;
    server.on(u"/slow"_s, [&](const HttpTestRequest&, HttpTestExchange& ex) { waiting.append(ex); });
    subscribe({{.id = u"f1"_s, .url = server.url(u"/slow"_s)}});
    make();
    ASSERT_TRUE(finish(feeds->start()));
    ASSERT_TRUE(spinUntil([&] { return waiting.size() == 1; }));
    ASSERT_TRUE(finish(feeds->remove(feed())));
    // The answer arrives for a feed that is no longer listed; the refresh still finishes, but the
    // result must be dropped, or the entries and the cache file would come back.
    waiting[0].reply(200, calendar(), {{"Content-Type", "text/calendar"}});
    ASSERT_TRUE(spinUntil([&] { return refreshed > 0; }));
    EXPECT_TRUE(feeds->feeds().isEmpty());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(cached(u"f1"_s).isEmpty());
}

TEST_F(FeedsTest, AttachedToTheRepository)
{
    serve(server, u"/a.ics"_s, calendar());
    subscribe({{.id = u"f1"_s, .name = u"휴일"_s, .url = server.url(u"/a.ics"_s), .color = 4}});
    EntryRepository repo(SqliteLocalStore::open(tmp.filePath(u"mirovat.db"_s)));
    int repoChanged = 0;
    QObject::connect(&repo, &EntryRepository::changed, [&] { ++repoChanged; });
    CalendarFeeds& f = make();
    // The repository gets a range function and the feeds object, whose changes it passes on. The
    // captured reference holds because repo, a local, is destroyed before the feeds member.
    repo.attachExternal(&f, [&f](const QDate& from, const QDate& to) { return f.entriesBetween(from, to); });

    ASSERT_TRUE(finish(f.start()));
    ASSERT_TRUE(spinUntil([&] { return refreshed > 0; }));
    EXPECT_EQ(repoChanged, 2);
    const QList<Entry> shown = repo.entriesOn(someDay());
    ASSERT_EQ(shown.size(), 2);
    EXPECT_FALSE(repo.canEdit(shown[0]));
    // An update to an external entry is ignored without an error, so the title read back is the
    // old one.
    repo.update(shown[0].copyWith({.title = u"바꿈"_s}));
    EXPECT_EQ(repo.entriesOn(someDay())[0].title(), shown[0].title());
}

} // namespace

} // namespace tivomer

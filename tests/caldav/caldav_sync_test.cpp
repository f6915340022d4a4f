// Linked accounts, their cache and the write-back queue against Radicale on loopback, with the
// passwords in a real Secret Service. Each test links a user of its own.
#include "app/platform/preference_store.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/caldav/caldav_sync.h"
#include "caldav_test_support.h"
#include "tests/support/caldav_servers.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <memory>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::CalDavServer;
using testing::outcome;
using testing::SecretService;

namespace {

// Template whose %1 takes the start day as yyyyMMdd, so 20260302 gives an 01:00 UTC start on 2
// March. The LOCATION has no counterpart in the edits of the weekly test, so finding it again on
// the server shows that a write changes the existing text and does not rebuild it.
const QString kWeekly =
    u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//other client//EN\r\nBEGIN:VEVENT\r\n"
    "UID:weekly-1\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1T010000Z\r\nDURATION:PT1H\r\n"
    "RRULE:FREQ=WEEKLY\r\nSUMMARY:주간 회의\r\nLOCATION:3층\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s;
// Carries no LOCATION or DESCRIPTION, so a place or memo found later must come from another client
// or from an edit. Tests swap the literal UID and SUMMARY text to make variants, so changing
// either string here silently turns those replacements into no-ops.
const QString kSingle = u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//other client//EN\r\nBEGIN:VEVENT\r\n"
                        "UID:single-1\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1T030000Z\r\nDURATION:PT1H\r\n"
                        "SUMMARY:한 번\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s;

// A date in this month, so every occurrence sits inside the parse window.
QDate baseDay()
{
    const QDate today = QDate::currentDate();
    // Gives the second of the month: on 17 March this is 2 March. Starting early in the month
    // leaves room for the later occurrences that the weekly test counts.
    return QDate(today.year(), today.month(), 1).addDays(1);
}

QString utcDay(const QDate& d)
{
    return d.toString(u"yyyyMMdd"_s);
}

// What libical reads in a server's text.
struct Parsed
{
    // Stays false when the text does not parse or when its root is something other than a
    // VCALENDAR, so tests check it before trusting the counters.
    bool ok = false;
    // Counts every VEVENT, overrides included: a series with one moved occurrence gives events 2
    // and overrides 1.
    int events = 0;
    int overrides = 0;
    int exdates = 0;
    QString rrule;
    QString summary;
    QString location;
};

// Splits the VEVENTs into overrides, which are just counted, and the others, whose rule, summary,
// place and EXDATE properties fill the result. With several non-override events the summary and
// place of the last one win, so it suits files holding one event or one series.
Parsed readWithLibical(const QString& text)
{
    Parsed out;
    icalcomponent* root = icalparser_parse_string(text.toUtf8().constData());
    if (!root)
        return out;
    out.ok = icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT;
    for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        ++out.events;
        // A RECURRENCE-ID marks a VEVENT that replaces a single occurrence. Skipping it here keeps
        // a moved occurrence's title from overwriting the series' own, which the weekly test
        // compares after moving one.
        if (icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY)) {
            ++out.overrides;
            continue;
        }
        for (icalproperty* p = icalcomponent_get_first_property(e, ICAL_EXDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(e, ICAL_EXDATE_PROPERTY))
            ++out.exdates;
        if (icalproperty* r = icalcomponent_get_first_property(e, ICAL_RRULE_PROPERTY)) {
            icalrecurrencetype rule = icalproperty_get_rrule(r);
            out.rrule = QString::fromUtf8(icalrecurrencetype_as_string(&rule));
        }
        out.summary = QString::fromUtf8(icalcomponent_get_summary(e));
        out.location = QString::fromUtf8(icalcomponent_get_location(e) ? icalcomponent_get_location(e) : "");
    }
    // The strings libical returned belong to this tree, so it can be freed here because the
    // QString copies were made above.
    icalcomponent_free(root);
    return out;
}

// Runs the task to its end, or until a generous deadline: a queue or refresh that is stuck fails
// the test instead of hanging it.
bool finishes(QCoro::Task<> task)
{
    // Polls readiness under a deadline first; the waitFor below then gets a task that has already
    // ended and cannot block. Returning false leaves the caller to fail the test.
    if (!testing::waitUntil([&] { return task.isReady(); }))
        return false;
    QCoro::waitFor(std::move(task));
    return true;
}

class CalDavSyncTest : public ::testing::Test
{
protected:
    // The server and the Secret Service are shared between tests, so separation comes from the
    // user name: the static counter gives user1, user2 and so on within one process. A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(SecretService::shared().isRunning()) << SecretService::shared().error().toStdString();
        ASSERT_TRUE(server().isRunning()) << server().error().toStdString();
        static int n = 0;
        user = u"user%1"_s.arg(++n);
        calendar = server().addUser(user, u"일정"_s);
        prefs = std::make_unique<PreferenceStore>(root.filePath(u"preferences.json"_s));
    }

    static CalDavServer& server() { return CalDavServer::shared(CalDavServer::Kind::radicale); }

    // Each call uses the same folder, preferences and secret store, so a second instance sees what
    // the first one saved, as after a restart. The options hold raw pointers into the fixture:
    // replace secrets before calling this, and let no instance outlive the fixture. Without
    // periodic refresh, the request counts in the tests come from explicit calls alone.
    std::unique_ptr<CalDavSync> make(HttpTransport transport = {})
    {
        return std::make_unique<CalDavSync>(root.filePath(u"caldav"_s),
                                            CalDavSyncOptions{.preferences = prefs.get(),
                                                              .secrets = secrets.get(),
                                                              .transport = std::move(transport),
                                                              .periodicRefresh = false});
    }

    // A client as another program would use it.
    CalDavClient other() const
    {
        return CalDavClient({.base = server().base(), .user = user, .password = server().password()});
    }

    // Writes through a client of its own, past any transport a test gave to CalDavSync, so it
    // still works while that one is offline. Writing the same name again replaces the event, which
    // is how tests play another client's change. A failure is recorded but the href is returned
    // regardless.
    QString put(const QString& name, const QString& text)
    {
        CalDavClient c = other();
        const auto done = outcome(c.put(calendar + name, text, QString()));
        EXPECT_TRUE(done.ok()) << done.davMessage().toStdString();
        return calendar + name;
    }

    // Anything but a 200 reads as an empty string, so a deleted event and a failed request look
    // the same to the caller.
    QString serverText(const QString& href)
    {
        CalDavClient c = other();
        const auto got = outcome(c.get(href));
        return got.ok() && got.value->code == 200 ? got.value->body : QString();
    }

    // The padding around the user name and password is deliberate: the linking test later finds
    // both stored without it. An empty result means success, otherwise it holds the text for the
    // user.
    std::optional<QString> link(CalDavSync& sync)
    {
        return QCoro::waitFor(sync.connect(CalDavProvider::other, u"  "_s + user + u" "_s,
                                           u" "_s + server().password() + u"  "_s,
                                           server().base().toString()));
    }

    // Spans the day before baseDay to 40 days after it. With a base of 2 March that is 1 March to
    // 11 April, which holds the weekly occurrences of 2, 9, 16, 23 and 30 March and 6 April.
    QList<Entry> month(const CalDavSync& sync) const
    {
        return sync.entriesBetween(baseDay().addDays(-1), baseDay().addDays(40));
    }

    // Returns a copy of the first match in list order, which need not be the earliest day. Callers
    // that dereference the result at once depend on the title being there.
    static std::optional<Entry> withTitle(const QList<Entry>& entries, const QString& title)
    {
        for (const Entry& e : entries)
            if (e.title() == title)
                return e;
        return std::nullopt;
    }

    // Declared first, so it is destroyed last: the folder is still there while the preference
    // store goes away.
    QTemporaryDir root;
    QString user;
    QString calendar;
    std::unique_ptr<PreferenceStore> prefs;
    // Made with the fixture, before SetUp runs. A test may put in another store, as long as it
    // does so before make() takes the pointer.
    std::unique_ptr<SecureSecretStore> secrets = makeSecureSecretStore();
};

} // namespace

TEST_F(CalDavSyncTest, LinkingChecksItsInputStoresTheSecretAndSurvivesARestart)
{
    auto sync = make();
    // All three inputs are blank, yet the message is about the address, so the address has to be
    // checked before the login. The next call has an address and a password but a blank name and
    // gets the login message.
    EXPECT_EQ(QCoro::waitFor(sync->connect(CalDavProvider::other, u""_s, u""_s, u"   "_s)),
              std::optional<QString>(u"서버 주소를 넣어 주세요."_s));
    EXPECT_EQ(
        QCoro::waitFor(sync->connect(CalDavProvider::other, u" "_s, u"pw"_s, server().base().toString())),
        std::optional<QString>(u"아이디와 앱 암호를 넣어 주세요."_s));
    EXPECT_EQ(
        QCoro::waitFor(sync->connect(CalDavProvider::other, user, u"wrong"_s, server().base().toString())),
        std::optional<QString>(u"아이디나 앱 암호가 맞지 않아요."_s));
    // A text that is no usable address counts as a failed connection, not as a missing address.
    EXPECT_EQ(QCoro::waitFor(sync->connect(CalDavProvider::other, user, u"pw"_s, u"not a url"_s)),
              std::optional<QString>(u"연결하지 못했어요. 인터넷 연결과 서버 주소를 확인해 주세요."_s));
    // None of the four refused attempts may leave an account behind.
    EXPECT_TRUE(sync->accounts().isEmpty());

    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    ASSERT_EQ(link(*sync), std::nullopt);
    ASSERT_EQ(sync->accounts().size(), 1);
    const LinkedAccount account = sync->accounts().first();
    EXPECT_EQ(account.username, user);
    ASSERT_EQ(account.calendars.size(), 1);
    EXPECT_EQ(account.calendars[0].href, calendar);
    EXPECT_EQ(account.calendars[0].name, u"일정"_s);
    EXPECT_TRUE(account.lastSync);
    // The secret is kept under the prefix caldav: plus the account id, and it is the password
    // without the spaces that link() put around it.
    EXPECT_EQ(QCoro::waitFor(secrets->read(u"caldav:"_s + account.id)).secret, server().password());
    ASSERT_TRUE(withTitle(month(*sync), u"한 번"_s));
    // Pins the stored form to the letter, keys in alphabetical order as QJsonObject writes them.
    // The password is not part of it, nor are the sync time and the calendar's tags. Renaming or
    // adding a key fails here, and it would also meet accounts saved in the old form.
    EXPECT_EQ(
        prefs->getString(u"caldav_accounts"_s),
        u"[{\"calendars\":[{\"color\":1,\"enabled\":true,\"href\":\"%1\",\"name\":\"일정\"}],\"id\":\"%2\","
        "\"provider\":\"other\",\"server\":\"%3\",\"username\":\"%4\"}]"_s.arg(
            calendar, account.id, server().base().toString(), user));
    sync->setTarget(u"cal:"_s + calendar);
    // Brings the files up to date on disk before the second instance reads them, as the first one
    // is still alive and has not been torn down.
    sync->flushFiles();

    // Another run reads accounts, target and cache, and the same calendar refreshes again.
    auto again = make();
    QCoro::waitFor(again->start());
    ASSERT_EQ(again->accounts().size(), 1);
    EXPECT_EQ(again->accounts()[0].id, account.id);
    EXPECT_EQ(again->target(), std::optional<QString>(u"cal:"_s + calendar));
    // gtest evaluates the streamed text when the expectation fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(again->accounts()[0].error) << again->accounts()[0].error->toStdString();
    EXPECT_TRUE(withTitle(month(*again), u"한 번"_s));

    // Unlinking takes the secret, the cache and the default along.
    QCoro::waitFor(again->disconnect(account.id));
    EXPECT_TRUE(again->accounts().isEmpty());
    EXPECT_FALSE(again->target());
    // The key itself has to go: contains would still be true for a key left with an empty value.
    EXPECT_FALSE(prefs->contains(u"caldav_new_target"_s));
    EXPECT_FALSE(QCoro::waitFor(secrets->read(u"caldav:"_s + account.id)).secret);
    EXPECT_TRUE(month(*again).isEmpty());
}

TEST_F(CalDavSyncTest, EditsOfAWeeklyEventReachTheServerAsIntended)
{
    const QString weekly = put(u"weekly.ics"_s, kWeekly.arg(utcDay(baseDay())));
    auto sync = make();
    ASSERT_EQ(link(*sync), std::nullopt);
    QList<Entry> shown = month(*sync);
    ASSERT_GE(shown.size(), 5);
    // Sorts by day itself, so the test does not lean on the order in which entries come back.
    // Index 1 is the occurrence a week after the start: 9 March for a base of 2 March.
    const Entry second = [&] {
        QList<Entry> series;
        for (const Entry& e : shown)
            if (e.title() == u"주간 회의"_s)
                series.append(e);
        std::sort(series.begin(), series.end(),
                  [](const Entry& a, const Entry& b) { return a.day() < b.day(); });
        return series.value(1);
    }();
    // An occurrence is addressed as cal:, the event's href, a # and a part for the occurrence. The
    // same id without the # part stands for the whole series, which the removal at the end of this
    // test uses.
    ASSERT_TRUE(second.id().startsWith(u"cal:"_s + weekly + u"#"_s)) << second.id().toStdString();
    EXPECT_EQ(second.repeat(), Repeat::weekly);

    // Only a colour: kept here, nothing sent.
    sync->update(second.copyWith({.color = 4}));
    // The colour lives in local preferences, so changing it must not queue a write that would
    // alter the event for other clients.
    EXPECT_EQ(sync->pendingWriteBacks(), 0);

    // One occurrence moved a day: an override on the server, the series as it was.
    sync->update(second.copyWith({.day = second.day().addDays(1), .title = u"옮긴 회의"_s}));
    QCoro::waitFor(sync->writeBacksDone());
    Parsed p = readWithLibical(serverText(weekly));
    ASSERT_TRUE(p.ok);
    // The file now holds the series and the override as two VEVENTs with the same UID. The rule,
    // title and place below are read from the series and must be untouched by the move.
    EXPECT_EQ(p.events, 2);
    EXPECT_EQ(p.overrides, 1);
    EXPECT_EQ(p.rrule, u"FREQ=WEEKLY"_s);
    EXPECT_EQ(p.summary, u"주간 회의"_s);
    EXPECT_EQ(p.location, u"3층"_s);
    EXPECT_FALSE(sync->accounts()[0].error);

    // One occurrence deleted: an exception date.
    shown = month(*sync);
    // Takes an occurrence more than a week after the moved one: with the move made from 9 March,
    // that is 23 March or later. The moved one has another title and cannot match, so deleting
    // this one adds an exception date and leaves the override count at 1.
    std::optional<Entry> another;
    for (const Entry& e : shown)
        if (e.title() == u"주간 회의"_s && e.day() > second.day().addDays(7))
            another = e;
    ASSERT_TRUE(another);
    sync->remove(*another);
    QCoro::waitFor(sync->writeBacksDone());
    p = readWithLibical(serverText(weekly));
    EXPECT_EQ(p.exdates, 1);
    EXPECT_EQ(p.overrides, 1);

    // The repeat changed: a new rule for the whole series, its overrides and exceptions gone.
    const Entry first = *withTitle(month(*sync), u"주간 회의"_s);
    // The edit starts from one occurrence, but a changed repeat applies to the series. The old
    // override and exception date belong to weekly dates that the monthly rule no longer produces,
    // so neither may stay.
    sync->update(first.copyWith({.repeat = Repeat::monthly}));
    QCoro::waitFor(sync->writeBacksDone());
    p = readWithLibical(serverText(weekly));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.rrule, u"FREQ=MONTHLY"_s);
    EXPECT_EQ(p.overrides, 0);
    EXPECT_EQ(p.location, u"3층"_s);

    // The whole series, addressed without an occurrence.
    sync->remove(Entry({.id = u"cal:"_s + weekly}));
    // Checked before the queue is awaited: the removal has to show locally at once, without
    // waiting for the server.
    EXPECT_FALSE(withTitle(month(*sync), u"주간 회의"_s));
    QCoro::waitFor(sync->writeBacksDone());
    EXPECT_EQ(serverText(weekly), QString());
    EXPECT_FALSE(sync->accounts()[0].error);
}

TEST_F(CalDavSyncTest, AConflictMergesTheEditIntoTheServersText)
{
    const QString single = put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    auto sync = make();
    ASSERT_EQ(link(*sync), std::nullopt);
    // Taken before the other client writes, and no refresh follows, so the edit below is built on
    // text the server no longer has.
    const Entry shown = *withTitle(month(*sync), u"한 번"_s);

    // Another client changes the place; our tag is now stale.
    put(u"single.ics"_s, QString(kSingle)
                             .arg(utcDay(baseDay()))
                             .replace(u"SUMMARY:한 번"_s, u"SUMMARY:한 번\r\nLOCATION:회의실 B"_s));
    // The first write meets a changed resource. The title edit then has to be applied to the
    // server's current text: sending the local copy again would lose the place, and giving up
    // would lose the title.
    sync->update(shown.copyWith({.title = u"제목 바꿈"_s}));
    QCoro::waitFor(sync->writeBacksDone());
    const Parsed p = readWithLibical(serverText(single));
    EXPECT_EQ(p.summary, u"제목 바꿈"_s);
    EXPECT_EQ(p.location, u"회의실 B"_s);
    EXPECT_FALSE(sync->accounts()[0].error);
}

TEST_F(CalDavSyncTest, AConflictAppliesEveryQueuedEditOfTheEventAgainInOrder)
{
    const QString single = put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    bool offline = false;
    // The captures live in the closure, not in the coroutine frame, so they are valid while the
    // stored transport exists; offline is declared before sync and therefore outlives it. The
    // arguments come by value because the frame must own them across each suspension.
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        if (offline)
            throw TransportError(u"no network"_s);
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);

    // Offline: the title, then the memo.
    offline = true;
    sync->update(withTitle(month(*sync), u"한 번"_s)->copyWith({.title = u"새 제목"_s}));
    // writeBacksDone also ends when a job could not be sent. It means the queue has stopped trying
    // for now, not that it is empty, which is why two jobs are still pending afterwards.
    QCoro::waitFor(sync->writeBacksDone());
    // Finds the entry by its new title, so the memo edit is made on the local state that already
    // holds the first unsent edit.
    sync->update(withTitle(month(*sync), u"새 제목"_s)->copyWith({.memo = u"덧붙인 메모"_s}));
    QCoro::waitFor(sync->writeBacksDone());
    ASSERT_EQ(sync->pendingWriteBacks(), 2);

    // Another client changes the event meanwhile.
    put(u"single.ics"_s, QString(kSingle)
                             .arg(utcDay(baseDay()))
                             .replace(u"SUMMARY:한 번"_s, u"SUMMARY:한 번\r\nLOCATION:회의실 B"_s));
    offline = false;
    // The refresh sets the waiting jobs going again, and the next line waits for them. Both have a
    // deadline because two jobs meeting the same conflict could otherwise keep the queue busy
    // forever.
    ASSERT_TRUE(finishes(sync->refreshAll()));
    ASSERT_TRUE(finishes(sync->writeBacksDone()));
    EXPECT_EQ(sync->pendingWriteBacks(), 0);

    const QString text = serverText(single);
    const Parsed p = readWithLibical(text);
    // Title from the first job, place from the other client and memo from the second job:
    // replaying just the latest job, or replaying onto the old text, would lose one of the three.
    EXPECT_EQ(p.summary, u"새 제목"_s);
    EXPECT_EQ(p.location, u"회의실 B"_s);
    EXPECT_TRUE(text.contains(u"DESCRIPTION:덧붙인 메모"_s)) << text.toStdString();
    EXPECT_FALSE(sync->accounts()[0].error);
    // One more refresh shows that the cache agrees with the server and that the replayed edits are
    // not undone by what comes down.
    QCoro::waitFor(sync->refreshAll());
    const std::optional<Entry> local = withTitle(month(*sync), u"새 제목"_s);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->memo(), u"덧붙인 메모"_s);
    EXPECT_EQ(local->place(), u"회의실 B"_s);
}

// The Secret Service, counting what is read from it.
class CountingSecrets final : public SecureSecretStore
{
public:
    QCoro::Task<SecretRead> read(QString key) const override
    {
        // Counts calls, whether or not the store finds a secret. The interface makes read const,
        // hence the mutable counter.
        ++reads;
        return inner->read(std::move(key));
    }
    QCoro::Task<SecretWrite> write(QString key, QString secret) const override
    {
        return inner->write(std::move(key), std::move(secret));
    }
    QCoro::Task<> remove(QString key) const override { return inner->remove(std::move(key)); }

    std::unique_ptr<SecureSecretStore> inner = makeSecureSecretStore();
    mutable int reads = 0;
};

TEST_F(CalDavSyncTest, TheSecretIsReadForTheFirstClientAndAgainAfterAFailure)
{
    auto counting = std::make_unique<CountingSecrets>();
    // Ownership moves into the fixture on the next line; this pointer keeps the counter reachable
    // and stays valid because secrets is not replaced again.
    CountingSecrets* store = counting.get();
    secrets = std::move(counting);
    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    bool refuse = false;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers, std::optional<QByteArray> body) {
        // The code is passed as a parameter so that it is copied into the coroutine frame.
        // Captured instead, it would sit in the temporary closure, which is gone once this return
        // statement ends.
        if (refuse)
            return [](int code) -> QCoro::Task<DavResponse> { co_return DavResponse{.code = code}; }(401);
        return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    const int afterLink = store->reads;
    EXPECT_EQ(afterLink, 1) << "the first refresh builds the first client";

    QCoro::waitFor(sync->refreshAll());
    QCoro::waitFor(sync->refreshAll());
    // The client built after linking is used again, so two further refreshes do not touch the
    // Secret Service.
    EXPECT_EQ(store->reads, afterLink);
    EXPECT_FALSE(sync->accounts()[0].error);

    // A refused login (the password changed on the server) drops the client.
    refuse = true;
    QCoro::waitFor(sync->refreshAll());
    EXPECT_TRUE(sync->accounts()[0].error);
    refuse = false;
    QCoro::waitFor(sync->refreshAll());
    // One read more over the refused refresh and the one after it: the refusal makes the next
    // refresh fetch the password again, so a changed password can be picked up without linking
    // anew.
    EXPECT_EQ(store->reads, afterLink + 1);
    EXPECT_FALSE(sync->accounts()[0].error);
}

// A server slow to give the tag the first time, and slower to list changes every time: the tag
// wins, though its first answer alone would have chosen the changes.
TEST_F(CalDavSyncTest, TheChangeCheckWithTheSoonerAnswersIsChosenPastAColdFirstAnswer)
{
    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    int tags = 0;
    int syncs = 0;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        const QByteArray text = body.value_or(QByteArray());
        // Tells a plain tag check from a PROPFIND that also asks for the sync token; a request for
        // both is not counted. The body is copied into text beforehand because it is moved into
        // the real transport further down.
        if (method == u"PROPFIND"_s && text.contains("getctag") && !text.contains("sync-token")) {
            if (++tags == 1)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
        } else if (method == u"REPORT"_s && text.contains("sync-collection")) {
            ++syncs;
            // Far slower than a tag, even on a loaded machine.
            co_await QCoro::sleepFor(std::chrono::milliseconds(400));
        }
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    // These four refreshes have to try each way twice. Judged by one answer each, the tag takes
    // over 1000 ms against some 400 ms for the changes and would lose; its second answer has no
    // added delay, while the changes are slow again.
    for (int learning = 0; learning < 4; ++learning)
        QCoro::waitFor(sync->refreshAll());
    EXPECT_EQ(tags, 2);
    EXPECT_EQ(syncs, 2);
    for (int steady = 0; steady < 4; ++steady)
        QCoro::waitFor(sync->refreshAll());
    // All four steady refreshes use the tag: 2 + 4 = 6, with the count of change listings still at
    // 2.
    EXPECT_EQ(tags, 6);
    EXPECT_EQ(syncs, 2);
    EXPECT_FALSE(sync->accounts()[0].error);
    EXPECT_TRUE(withTitle(month(*sync), u"한 번"_s));
}

TEST_F(CalDavSyncTest, AnAnswerThatStallsEndsTheRefreshAndTheNextOneRuns)
{
    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    testing::HttpTestServer stalling;
    ASSERT_TRUE(stalling.ok());
    // Promises 5000 bytes, sends the first few and never finishes, so the client has a valid
    // status and headers but waits for the rest of the body.
    stalling.on(u"/stall"_s, [](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        exchange.write(
            "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: 5000\r\n\r\n<d:");
    });
    // The literal is split after \xe9 because a hex escape takes every hex digit that follows, and
    // the e of the next part would be read as one. The byte is é in Latin-1 and invalid here as
    // UTF-8.
    stalling.on(u"/latin1"_s, [](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        exchange.reply(500,
                       "Erreur: donn\xe9"
                       "es",
                       {{"Content-Type", "text/html; charset=iso-8859-1"}});
    });
    bool stall = false;
    bool latin1 = false;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers, std::optional<QByteArray> body) {
        // Only requests for the calendar itself are diverted. The others still reach the real
        // server, so the account stays usable and the failure is confined to the refresh.
        if (latin1 && url.toString() == calendar)
            return httpTransport(std::move(method), QUrl(stalling.url(u"/latin1"_s)), std::move(headers),
                                 std::move(body));
        // The idle limit of 300 ms is what ends the stalled answer, well inside the deadline that
        // finishes() allows.
        if (stall && url.toString() == calendar)
            return httpTransport(std::move(method), QUrl(stalling.url(u"/stall"_s)), std::move(headers),
                                 std::move(body), {.idle = std::chrono::milliseconds(300)});
        return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);

    stall = true;
    ASSERT_TRUE(finishes(sync->refreshAll())) << "the refresh still waits for the body";
    // A refresh that is still marked as running makes later ones return at once, so a flag left
    // set here would stop the account from ever refreshing again.
    EXPECT_FALSE(sync->syncing());
    EXPECT_EQ(sync->accounts()[0].error, std::optional<QString>(u"인터넷 연결을 확인해 주세요."_s));

    stall = false;
    // An error page that is not UTF-8 is the server's answer, not a lost network.
    latin1 = true;
    ASSERT_TRUE(finishes(sync->refreshAll()));
    EXPECT_EQ(sync->accounts()[0].error, std::optional<QString>(u"서버 응답을 읽지 못했어요."_s));

    latin1 = false;
    // The event changes after both failures. The last refresh has to notice it, so neither failed
    // attempt may have recorded the calendar as up to date.
    put(u"single.ics"_s, QString(kSingle).arg(utcDay(baseDay())).replace(u"한 번"_s, u"바뀜"_s));
    QCoro::waitFor(sync->refreshAll());
    EXPECT_TRUE(withTitle(month(*sync), u"바뀜"_s));
    EXPECT_FALSE(sync->accounts()[0].error);
}

TEST_F(CalDavSyncTest, AFailedWriteOfOneAccountHoldsOnlyItsOwnJobsAndSaysWhatHappened)
{
    const QString eventA = put(u"a.ics"_s, kSingle.arg(utcDay(baseDay())).replace(u"한 번"_s, u"가"_s));
    // The suffix keeps the name apart from the counted ones: user7 and user7b cannot clash with
    // another test's user.
    const QString userB = user + u"b"_s;
    const QString calendarB = server().addUser(userB, u"일정"_s);
    {
        // put() writes as the fixture's user, so account B's event needs a client with B's own
        // login.
        CalDavClient c({.base = server().base(), .user = userB, .password = server().password()});
        ASSERT_TRUE(outcome(c.put(calendarB + u"b.ics"_s,
                                  kSingle.arg(utcDay(baseDay()))
                                      .replace(u"single-1"_s, u"b-1"_s)
                                      .replace(u"한 번"_s, u"나"_s),
                                  QString()))
                        .ok());
    }
    // The answers of a broken server in front of account A's writes.
    testing::HttpTestServer broken;
    ASSERT_TRUE(broken.ok());
    broken.on(u"/latin1"_s, [](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        exchange.reply(500,
                       "Erreur interne: donn\xe9"
                       "es refus\xe9"
                       "es",
                       {{"Content-Type", "text/html; charset=iso-8859-1"}});
    });
    broken.on(u"/busy"_s, [](const testing::HttpTestRequest&, testing::HttpTestExchange& exchange) {
        exchange.reply(503, "busy");
    });
    // What happens to account A's next PUT: an error page that is not UTF-8, a readable 503, or an
    // exception of a type that no handler for std::exception catches.
    enum class Fault
    {
        none,
        latin1,
        busy,
        unknown
    } fault = Fault::none;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        // Matches by prefix because a PUT goes to an event below the calendar's address. Reads of
        // A and all traffic of B pass through untouched, so a stuck B can only be the queue's
        // doing.
        if (method == u"PUT"_s && url.toString().startsWith(calendar)) {
            if (fault == Fault::latin1)
                url = QUrl(broken.url(u"/latin1"_s));
            else if (fault == Fault::busy)
                url = QUrl(broken.url(u"/busy"_s));
            else if (fault == Fault::unknown)
                throw 42; // not even a std::exception
        }
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    ASSERT_EQ(QCoro::waitFor(sync->connect(CalDavProvider::other, userB, server().password(),
                                           server().base().toString())),
              std::nullopt);
    ASSERT_EQ(sync->accounts().size(), 2);

    // Shared by the unreadable answer and the unknown exception: both leave it open what the
    // server did, so the user is told that the edit is kept and will be sent again.
    const QString badAnswer =
        u"서버의 답을 읽지 못해 고친 내용을 아직 보내지 못했어요. 다음 새로 고침 때 다시 보내요."_s;
    const struct
    {
        Fault fault;
        QString error;
    } cases[] = {
        {Fault::latin1, badAnswer},
        {Fault::busy, u"서버가 지금 받지 못했어요 (503). 고친 내용은 다음 새로 고침 때 다시 보내요."_s},
        {Fault::unknown, badAnswer},
    };
    int round = 0;
    // The rounds build on each other: round 1 renames 가 to 가 1, round 2 renames 가 1 to 가 2. Each
    // round must therefore end with nothing pending and no error, or the next one starts from the
    // wrong state.
    for (const auto& c : cases) {
        ++round;
        const QString titleA = u"가 %1"_s.arg(round);
        const QString titleB = u"나 %1"_s.arg(round);
        fault = c.fault;
        // A's edit is queued before B's, so B's can arrive only if the failed job ahead of it does
        // not block the queue.
        sync->update(withTitle(month(*sync), round == 1 ? u"가"_s : u"가 %1"_s.arg(round - 1))
                         ->copyWith({.title = titleA}));
        sync->update(withTitle(month(*sync), round == 1 ? u"나"_s : u"나 %1"_s.arg(round - 1))
                         ->copyWith({.title = titleB}));
        QCoro::Task<> written = sync->writeBacksDone();
        ASSERT_TRUE(testing::waitUntil([&] { return written.isReady(); }))
            << "round " << round << ": the queue is stuck";
        QCoro::waitFor(std::move(written));

        // A's edit waits, with a text that says why; B's went out.
        EXPECT_EQ(sync->pendingWriteBacks(), 1) << round;
        EXPECT_EQ(sync->accounts()[0].error, std::optional<QString>(c.error)) << round;
        EXPECT_FALSE(sync->accounts()[1].error) << round;
        CalDavClient b({.base = server().base(), .user = userB, .password = server().password()});
        const auto gotB = outcome(b.get(calendarB + u"b.ics"_s));
        ASSERT_TRUE(gotB.ok());
        EXPECT_EQ(readWithLibical(gotB.value->body).summary, titleB) << round;
        // The unsent title stays visible locally; a failed write does not roll the edit back.
        EXPECT_TRUE(withTitle(month(*sync), titleA)) << round;

        // The server mended: the next refresh sends A's edit.
        fault = Fault::none;
        ASSERT_TRUE(finishes(sync->refreshAll())) << round;
        ASSERT_TRUE(finishes(sync->writeBacksDone())) << round;
        EXPECT_EQ(sync->pendingWriteBacks(), 0) << round;
        EXPECT_EQ(readWithLibical(serverText(eventA)).summary, titleA) << round;
        EXPECT_FALSE(sync->accounts()[0].error) << round;
    }
}

TEST_F(CalDavSyncTest, EditsWhileAWriteIsOutGoOnTopOfItsResult)
{
    const QString single = put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    // Filled in after linking, since it needs sync itself. The transport holds it by reference and
    // calls it once the first PUT is released.
    std::function<void()> duringFirstPut;
    bool released = false;
    int puts = 0;
    // The first PUT waits until the test lets it go, so the edits below are made while it is out
    // whether or not the job had to wait for anything before it.
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        // Linking sends no PUT, so the first one counted belongs to the first edit. The wait
        // sleeps in short steps to give the event loop back, without which the test could not go
        // on to queue the second edit.
        if (method == u"PUT"_s && ++puts == 1) {
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            duringFirstPut();
        }
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    const Entry shown = *withTitle(month(*sync), u"한 번"_s);

    // Two edits before the first PUT goes, and a third while it is out.
    sync->update(shown.copyWith({.title = u"첫째"_s}));
    // Made from the same old entry as the first edit, before any answer has come. The later title
    // has to win.
    sync->update(shown.copyWith({.title = u"둘째"_s}));
    // Set before released turns true, so the transport never calls an empty function. The title it
    // looks up shows that the second edit is already visible locally while the first write is
    // still out.
    duringFirstPut = [&] {
        const Entry now = *withTitle(month(*sync), u"둘째"_s);
        sync->update(now.copyWith({.memo = u"셋째 메모"_s}));
    };
    released = true;
    QCoro::waitFor(sync->writeBacksDone());
    // One PUT for each edit. Each later one has to start from the result of the write before it;
    // with the tag from before the first PUT it would run into a conflict of its own making.
    EXPECT_EQ(puts, 3);
    const QString text = serverText(single);
    const Parsed p = readWithLibical(text);
    EXPECT_EQ(p.summary, u"둘째"_s);
    EXPECT_TRUE(text.contains(u"DESCRIPTION:셋째 메모"_s)) << text.toStdString();
    EXPECT_FALSE(sync->accounts()[0].error);
    const std::optional<Entry> local = withTitle(month(*sync), u"둘째"_s);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->memo(), u"셋째 메모"_s);
}

TEST_F(CalDavSyncTest, APendingWriteBackWaitsOfflineAndReachesTheServerAfterARestart)
{
    const QString single = put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    {
        auto sync = make();
        ASSERT_EQ(link(*sync), std::nullopt);
        // The block ends the first instance, so its state has to be on disk by then for the next
        // one to start from.
        sync->flushFiles();
    }
    bool offline = true;
    // Both later instances get this transport, and it refers to the one offline flag, so clearing
    // the flag below brings the network back for the last instance.
    const HttpTransport cut = [&](QString method, QUrl url, DavHeaders headers,
                                  std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        if (offline)
            throw TransportError(u"no network"_s);
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    };
    {
        auto sync = make(cut);
        QCoro::waitFor(sync->start());
        // Offline start: the cached events and the offline text.
        const std::optional<Entry> shown = withTitle(month(*sync), u"한 번"_s);
        ASSERT_TRUE(shown);
        EXPECT_EQ(sync->accounts()[0].error, std::optional<QString>(u"인터넷 연결을 확인해 주세요."_s));

        sync->update(shown->copyWith({.title = u"오프라인에서 고침"_s}));
        QCoro::waitFor(sync->writeBacksDone());
        EXPECT_EQ(sync->pendingWriteBacks(), 1);
        // A failed write has its own text, different from the one a failed refresh left above, so
        // the user learns that an edit has not reached the server.
        EXPECT_EQ(
            sync->accounts()[0].error,
            std::optional<QString>(u"인터넷이 끊겨 서버에 쓰지 못했어요. 다시 연결되면 고쳐 주세요."_s));
        sync->flushFiles();
    }
    EXPECT_TRUE(readWithLibical(serverText(single)).summary == u"한 번"_s);

    offline = false;
    auto sync = make(cut);
    QCoro::waitFor(sync->start());
    // The refresh in start() sees the server's old title while the new one is still queued. Taking
    // the server's version over the waiting edit would make the user's change vanish from view.
    EXPECT_TRUE(withTitle(month(*sync), u"오프라인에서 고침"_s))
        << "the refresh keeps what waits for the server";
    QCoro::waitFor(sync->writeBacksDone());
    EXPECT_EQ(sync->pendingWriteBacks(), 0);
    EXPECT_EQ(readWithLibical(serverText(single)).summary, u"오프라인에서 고침"_s);
    QCoro::waitFor(sync->refreshAll());
    EXPECT_TRUE(withTitle(month(*sync), u"오프라인에서 고침"_s));
    EXPECT_FALSE(sync->accounts()[0].error);
}

TEST_F(CalDavSyncTest, AnEventWithoutSummaryIsUntitled)
{
    // A named copy, because replace changes the string in place. The whole SUMMARY line is removed
    // with its line break, so the event has no such property at all, not an empty one.
    QString untitled = kSingle.arg(utcDay(baseDay()));
    put(u"untitled.ics"_s, untitled.replace(u"SUMMARY:한 번\r\n"_s, QString()));
    auto sync = make();
    ASSERT_EQ(link(*sync), std::nullopt);
    const QList<Entry> entries = month(*sync);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].title(), u"(제목 없음)"_s);
}

TEST_F(CalDavSyncTest, ABrokenCacheFileLeavesTheCacheEmpty)
{
    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    {
        auto sync = make();
        ASSERT_EQ(link(*sync), std::nullopt);
        sync->flushFiles();
    }
    // The path follows from the folder that make() passes in. The first instance is gone by now
    // and cannot write its own version over the broken one.
    QFile cache(root.filePath(u"caldav/caldav_cache.json"_s));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write("{\"broken");
    cache.close();
    // The network stays down so that the refresh in start() cannot refill the cache and hide the
    // result. The co_return after the throw is never reached, but it makes the lambda a coroutine,
    // so the error arrives through the task and not at the call.
    auto sync = make([](QString, QUrl, DavHeaders, std::optional<QByteArray>) -> QCoro::Task<DavResponse> {
        throw TransportError(u"no network"_s);
        co_return DavResponse{};
    });
    QCoro::waitFor(sync->start());
    EXPECT_TRUE(month(*sync).isEmpty());
    // Accounts come from the preferences, so a lost cache costs the events until the next refresh
    // but not the link.
    EXPECT_EQ(sync->accounts().size(), 1);
}

TEST_F(CalDavSyncTest, ServerDeletionsPruneTheOverlayAndAGoneCalendarNeedsTwoAnswers)
{
    const QString single = put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    const QString keep = put(u"keep.ics"_s, QString(kSingle)
                                                .arg(utcDay(baseDay()))
                                                .replace(u"single-1"_s, u"keep-1"_s)
                                                .replace(u"한 번"_s, u"남음"_s));
    // While above zero, the calendar answers 404. A PROPFIND uses one up and a REPORT does not, so
    // with the value 1 the pretended loss ends with the first PROPFIND, whichever check the
    // refresh starts with.
    int missingOnce = 0;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        if (missingOnce > 0 && url.toString() == calendar &&
            (method == u"PROPFIND"_s || method == u"REPORT"_s)) {
            missingOnce -= method == u"PROPFIND"_s ? 1 : 0;
            co_return DavResponse{.code = 404};
        }
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    sync->update(withTitle(month(*sync), u"한 번"_s)->copyWith({.color = 3}));
    sync->update(withTitle(month(*sync), u"남음"_s)->copyWith({.color = 5}));
    // Local colours are stored under the event's href, so the test can look for the href in the
    // raw text to see whether an entry is there.
    EXPECT_TRUE(prefs->getString(u"caldav_overlay"_s)->contains(single));

    CalDavClient c = other();
    ASSERT_TRUE(outcome(c.remove(single, QString())).ok());
    QCoro::waitFor(sync->refreshAll());
    EXPECT_FALSE(withTitle(month(*sync), u"한 번"_s));
    EXPECT_EQ(withTitle(month(*sync), u"남음"_s)->color(), 5);
    // The colour of a deleted event has to go with it, or such entries would pile up in the
    // preferences. The entry for the event that is still there must survive the same clean-up.
    EXPECT_FALSE(prefs->getString(u"caldav_overlay"_s)->contains(single));
    EXPECT_TRUE(prefs->getString(u"caldav_overlay"_s)->contains(keep));

    // One 404 alone keeps the calendar.
    sync->setTarget(u"cal:"_s + calendar);
    missingOnce = 1;
    QCoro::waitFor(sync->refreshAccount(sync->accounts()[0].id));
    EXPECT_EQ(missingOnce, 0);
    ASSERT_EQ(sync->accounts()[0].calendars.size(), 1);
    // A 404 that is not confirmed is not shown to the user either.
    EXPECT_FALSE(sync->accounts()[0].error);
    EXPECT_TRUE(withTitle(month(*sync), u"남음"_s));

    // Gone for real: the calendar leaves the account, the preferences, the cache and the default.
    QDir(server().folderOf(user)).removeRecursively();
    // The folder was removed on disk, so each request for the calendar now meets a real 404. The
    // state is checked after two refreshes; whether the first one already drops the calendar is
    // not pinned here.
    QCoro::waitFor(sync->refreshAll());
    QCoro::waitFor(sync->refreshAll());
    EXPECT_TRUE(sync->accounts()[0].calendars.isEmpty());
    EXPECT_FALSE(sync->target());
    EXPECT_FALSE(prefs->getString(u"caldav_accounts"_s)->contains(calendar));
    EXPECT_FALSE(sync->cached(calendar));
}

// Crashes (heap corruption) somewhere in create or its write-back; under investigation.
TEST_F(CalDavSyncTest, NewEventsReachTheServerAndARepeatingOneAnswersWithItsFirstOccurrence)
{
    auto sync = make();
    ASSERT_EQ(link(*sync), std::nullopt);
    const QString target = u"cal:"_s + calendar;
    EXPECT_EQ(sync->targets(),
              QList<SaveTarget>({{target, u"일정"_s, sync->accounts()[0].calendars[0].color}}));

    // Targets this source does not hold give none, so the repository can ask the next source.
    for (const std::optional<QString>& other :
         {std::optional<QString>(), std::optional<QString>(u"local"_s),
          std::optional<QString>(u"cal:"_s + server().base().resolved(QUrl(u"/nobody/cal/"_s)).toString())})
        EXPECT_FALSE(sync->create({.day = baseDay(), .target = other, .title = u"어디에도"_s}));

    // Always differs from the calendar's colour, wrapping within 0 to 7: 7 gives 0. An entry that
    // merely inherited the calendar's colour would fail the comparisons below.
    const int ownColor = (sync->accounts()[0].calendars[0].color + 1) % 8;
    const std::optional<Entry> single = sync->create({.color = ownColor,
                                                      .day = baseDay().addDays(2),
                                                      .endMinute = 11 * 60,
                                                      .memo = u"메모"_s,
                                                      .place = u"2층"_s,
                                                      .startMinute = 10 * 60,
                                                      .target = target,
                                                      .title = u"새 일정"_s});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->id().count(u'#'), 0) << single->id().toStdString();
    EXPECT_EQ(single->day(), baseDay().addDays(2));
    EXPECT_EQ(single->startMinute(), std::optional<int>(10 * 60));
    EXPECT_EQ(single->endMinute(), std::optional<int>(11 * 60));
    EXPECT_EQ(single->color(), ownColor);
    EXPECT_EQ(single->source(), u"일정"_s);
    EXPECT_EQ(sync->targetOf(*single), std::optional<QString>(target));

    const std::optional<Entry> weekly = sync->create({.day = baseDay().addDays(3),
                                                      .repeat = Repeat::weekly,
                                                      .startMinute = 9 * 60,
                                                      .target = target,
                                                      .title = u"새 주간"_s});
    ASSERT_TRUE(weekly);
    // Cuts the href out of the id: mid(4) drops cal: and section keeps what stands before the #.
    // So cal:X#Y gives X.
    const QString weeklyHref = weekly->id().mid(4).section(u'#', 0, 0);
    EXPECT_TRUE(weekly->id().startsWith(u"cal:"_s + weeklyHref + u"#"_s)) << weekly->id().toStdString();
    EXPECT_TRUE(weeklyHref.startsWith(calendar)) << weeklyHref.toStdString();
    EXPECT_EQ(weekly->day(), baseDay().addDays(3));
    EXPECT_EQ(weekly->repeat(), Repeat::weekly);
    EXPECT_EQ(sync->targetOf(*weekly), std::optional<QString>(target));
    // An id with the right form but an unknown href has no target, and neither has an id of
    // another source, as the next line checks.
    EXPECT_FALSE(sync->targetOf(Entry({.id = u"cal:"_s + calendar + u"nothing.ics"_s})));
    EXPECT_FALSE(sync->targetOf(Entry({.id = u"local-1"_s})));

    QCoro::waitFor(sync->writeBacksDone());
    EXPECT_FALSE(sync->accounts()[0].error) << sync->accounts()[0].error->toStdString();
    Parsed p = readWithLibical(serverText(single->id().mid(4)));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.events, 1);
    EXPECT_EQ(p.summary, u"새 일정"_s);
    EXPECT_EQ(p.location, u"2층"_s);
    EXPECT_TRUE(p.rrule.isEmpty());
    p = readWithLibical(serverText(weeklyHref));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.summary, u"새 주간"_s);
    EXPECT_EQ(p.rrule, u"FREQ=WEEKLY"_s);

    // What the server gives back is what was made here; the first occurrence keeps its id.
    QCoro::waitFor(sync->refreshAccount(sync->accounts()[0].id));
    const std::optional<Entry> back = withTitle(month(*sync), u"새 일정"_s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), single->id());
    EXPECT_EQ(back->memo(), u"메모"_s);
    EXPECT_EQ(back->place(), u"2층"_s);
    EXPECT_EQ(back->color(), ownColor);
    QList<Entry> series;
    for (const Entry& e : month(*sync))
        if (e.title() == u"새 주간"_s)
            series.append(e);
    ASSERT_GE(series.size(), 4);
    std::sort(series.begin(), series.end(), [](const Entry& a, const Entry& b) { return a.day() < b.day(); });
    EXPECT_EQ(series[0].id(), weekly->id());
    // The series starts at baseDay plus 3, so its second weekly occurrence falls on plus 10.
    EXPECT_EQ(series[1].day(), baseDay().addDays(10));
}

TEST_F(CalDavSyncTest, ARefreshWhileOneRunsReturnsAtOnce)
{
    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    int propfinds = 0;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers, std::optional<QByteArray> body) {
        // Adds 1 for each request to the calendar's own address. The lambda is no coroutine: it
        // counts at the call and hands on the transport's task.
        propfinds += url.toString() == calendar; // the tag or, with a token, the changes
        return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    const int before = propfinds;
    int changed = 0;
    QObject::connect(sync.get(), &RemoteCalendar::changed, [&] { ++changed; });

    QCoro::Task<> first = sync->refreshAll();
    // A QCoro task runs from the call to its first suspension, so the refresh is already under way
    // and waiting for the network here. The second call therefore meets a running refresh and ends
    // at once, without a request or a signal of its own.
    ASSERT_FALSE(first.isReady());
    EXPECT_TRUE(sync->syncing());
    QCoro::Task<> second = sync->refreshAll();
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(changed, 0);
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    EXPECT_FALSE(sync->syncing());
    // Compared with the count after linking, which had made requests of its own. One request and
    // one changed signal for two calls show that the second refresh was not queued for later.
    EXPECT_EQ(propfinds - before, 1);
    EXPECT_EQ(changed, 1);
}

TEST_F(CalDavSyncTest, AServerWithoutTagsIsDownloadedAtEveryRefresh)
{
    put(u"single.ics"_s, kSingle.arg(utcDay(baseDay())));
    // Matches an element with or without a namespace prefix, either self-closed or up to its own
    // end tag; \2 ties that tag to the name that was opened. The dot also matches line breaks, so
    // a value spread over lines is removed whole. Being static, it is usable in the lambda without
    // a capture.
    static const QRegularExpression tags(
        u"<([\\w-]+:)?(getctag|sync-token)\\b[^>]*?(/>|>.*?</([\\w-]+:)?\\2\\s*>)"_s,
        QRegularExpression::DotMatchesEverythingOption);
    int reports = 0;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        // Noted before the call because method is moved into it, while the answer is edited
        // afterwards.
        const bool propfind = method == u"PROPFIND"_s;
        reports += method == u"REPORT"_s && url.toString() == calendar;
        DavResponse answer =
            co_await httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
        if (propfind)
            answer.body.remove(tags);
        co_return answer;
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    ASSERT_FALSE(sync->accounts()[0].calendars[0].ctag);
    ASSERT_FALSE(sync->accounts()[0].calendars[0].syncToken);

    for (int round = 1; round <= 2; ++round) {
        const int before = reports;
        QCoro::waitFor(sync->refreshAll());
        // With neither a tag nor a token there is nothing to compare, so the one REPORT goes out
        // even though the calendar has not changed.
        EXPECT_EQ(reports - before, 1) << "round " << round;
    }
    put(u"single.ics"_s, QString(kSingle).arg(utcDay(baseDay())).replace(u"한 번"_s, u"바뀜"_s));
    QCoro::waitFor(sync->refreshAll());
    EXPECT_TRUE(withTitle(month(*sync), u"바뀜"_s));
    EXPECT_FALSE(sync->accounts()[0].error);
}

TEST_F(CalDavSyncTest, ARefreshFailingInTheSecondOfThreeCalendarsKeepsTheRestAndWritesNoCache)
{
    // Two more calendars beside the user's first one.
    const QString home = QFileInfo(server().folderOf(user)).path();
    // Creates the calendars directly in Radicale's storage: a folder with a .Radicale.props file
    // that gives its type and display name. This happens before linking, so that linking finds all
    // three.
    for (const QString& name : {u"cal2"_s, u"cal3"_s}) {
        ASSERT_TRUE(QDir().mkpath(home + u'/' + name));
        QFile props(home + u'/' + name + u"/.Radicale.props"_s);
        ASSERT_TRUE(props.open(QIODevice::WriteOnly));
        props.write(u"{\"C:supported-calendar-component-set\": \"VEVENT\", \"D:displayname\": \"%1\", "
                    "\"tag\": \"VCALENDAR\"}"_s.arg(name)
                        .toUtf8());
    }
    std::optional<QString> failing;
    auto sync = make([&](QString method, QUrl url, DavHeaders headers,
                         std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        if (failing && url.toString() == *failing)
            throw TransportError(u"no network"_s);
        co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers),
                                         std::move(body));
    });
    ASSERT_EQ(link(*sync), std::nullopt);
    // A copy, so the hrefs stay put while refreshes update the account. The test takes the order
    // of this list as the order in which a refresh visits the calendars.
    const QList<LinkedCalendar> calendars = sync->accounts()[0].calendars;
    ASSERT_EQ(calendars.size(), 3);
    const auto event = [](const QString& uid, const QString& title) {
        return QString(kSingle).arg(utcDay(baseDay())).replace(u"single-1"_s, uid).replace(u"한 번"_s, title);
    };
    CalDavClient c = other();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(outcome(c.put(calendars[i].href + u"old.ics"_s,
                                  event(u"old-%1"_s.arg(i), u"예전 %1"_s.arg(i)), QString()))
                        .ok());
    QCoro::waitFor(sync->refreshAll());
    ASSERT_FALSE(sync->accounts()[0].error);
    sync->flushFiles();
    const std::optional<QDateTime> lastSync = sync->accounts()[0].lastSync;
    QFile cache(root.filePath(u"caldav/caldav_cache.json"_s));
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    // The exact bytes after a complete refresh, compared later with the file after a partial one.
    const QByteArray written = cache.readAll();
    cache.close();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(withTitle(month(*sync), u"예전 %1"_s.arg(i)));

    // Every calendar changes on the server; the second one cannot be reached.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(outcome(c.remove(calendars[i].href + u"old.ics"_s, QString())).ok());
        ASSERT_TRUE(outcome(c.put(calendars[i].href + u"new.ics"_s,
                                  event(u"new-%1"_s.arg(i), u"새로 %1"_s.arg(i)), QString()))
                        .ok());
    }
    // The first calendar can refresh, the second throws and the third is not reached. So the first
    // shows its new event, while the second and third keep the old ones they had.
    failing = calendars[1].href;
    QCoro::waitFor(sync->refreshAll());
    const QList<Entry> shown = month(*sync);
    EXPECT_TRUE(withTitle(shown, u"새로 0"_s));
    EXPECT_FALSE(withTitle(shown, u"예전 0"_s));
    EXPECT_TRUE(withTitle(shown, u"예전 1"_s));
    EXPECT_TRUE(withTitle(shown, u"예전 2"_s));
    EXPECT_FALSE(withTitle(shown, u"새로 2"_s));
    EXPECT_EQ(sync->accounts()[0].error, std::optional<QString>(u"인터넷 연결을 확인해 주세요."_s));
    // An incomplete refresh does not count as a sync, so the time shown to the user stays that of
    // the last complete one.
    EXPECT_EQ(sync->accounts()[0].lastSync, lastSync);
    sync->flushFiles();
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    // Even after an explicit flush the file keeps the state of the last complete refresh, although
    // the first calendar has already changed in memory.
    EXPECT_EQ(cache.readAll(), written);
    cache.close();

    // Reachable again: everything comes down and the file follows.
    failing.reset();
    QCoro::waitFor(sync->refreshAll());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(withTitle(month(*sync), u"새로 %1"_s.arg(i))) << i;
    EXPECT_FALSE(sync->accounts()[0].error);
    sync->flushFiles();
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    const QByteArray now = cache.readAll();
    // The cache file holds the events' UIDs, so it can be searched for them: the new ones of the
    // second and third calendar are in, and the third one's old event is gone.
    EXPECT_TRUE(now.contains("new-1") && now.contains("new-2") && !now.contains("old-2"));
}

} // namespace tivomer

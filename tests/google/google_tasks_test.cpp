/*
 * Runs the Google calendar and task code against a FakeGoogleServer and compares what the caller
 * gets with what the server logged. GoogleApiTest builds the chain that requests go through: the
 * server grants a refresh token, GoogleAuth is given that server's addresses, and a CalDavClient
 * is made from both. GoogleTasksTest adds a GoogleTasks loaded with two tasks, whose edits show at
 * once while the writes wait in a queue. Tests therefore check shown() first, then wait for
 * idle(), and read the server's log and bodies last. Server answers are steered through
 * scriptedApiStatus, expireAccessTokens() and holdPosts.
 */
#include "app/auth/google_auth.h"
#include "app/i18n/app_lang.h"
#include "app/net/dav_exception.h"
#include "app/sync/google/google_api.h"
#include "app/sync/google/google_tasks.h"
#include "tests/google/support/google_rows.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_google_server.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::day;
using testing::FakeGoogleServer;
using testing::finish;
using testing::spinUntil;
using testing::task;
using testing::watch;

namespace {

// Waits for the outcome and hands back its error. A call that succeeded gives a null pointer,
// which messageOf() turns into an empty string, so an unexpected success fails the text
// comparison.
template <typename T> std::exception_ptr failureOf(const std::shared_ptr<testing::TaskOutcome<T>>& outcome)
{
    EXPECT_TRUE(spinUntil([&] { return outcome->done; }));
    return outcome->error;
}

QString messageOf(std::exception_ptr error)
{
    // The error is rethrown because an exception_ptr can't be inspected directly. DavException is
    // tried first so that its own message is compared, not the text of what().
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const DavException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Members are destroyed in reverse order, so the client goes before the GoogleAuth it was built
// on, and the server goes last.
class GoogleApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected texts are Korean, so the language is pinned here and released again in
        // TearDown().
        setAppLangForTesting(AppLang::ko);
        ASSERT_TRUE(google.ok());
        refresh = google.grant();
        GoogleAuth::Options options;
        // Both the service addresses and the client id come from the fake server, so requests
        // built from these services go to it.
        options.services =
            GoogleServices::at(QUrl(google.base()), QString::fromLatin1(FakeGoogleServer::clientId));
        auth = std::make_unique<GoogleAuth>(options);
        services = options.services;
        client = std::make_unique<CalDavClient>(google::account(*auth, refresh));
    }
    void TearDown() override { setAppLangForTesting(std::nullopt); }

    // Log lines have the form "GET /path". The space added to the prefix makes the whole method
    // word match.
    QStringList apiCalls(const QString& method) const
    {
        QStringList out;
        for (const QString& line : google.apiLog) {
            if (line.startsWith(method + u' '))
                out << line;
        }
        return out;
    }

    FakeGoogleServer google;
    QString refresh;
    GoogleServices services;
    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<CalDavClient> client;
};

// Six rows go in and three come out: the free/busy one, the deleted one and the one without an id
// are dropped. The primary calendar is third in the answer but must come first, under its
// summaryOverride.
TEST_F(GoogleApiTest, CalendarListPutsThePrimaryFirstAndLeavesOutFreeBusy)
{
    google.calendarList = QJsonArray{
        QJsonObject{{"id", "team@group.calendar.google.com"},
                    {"summary", "팀"},
                    {"accessRole", "reader"},
                    {"backgroundColor", "#16a765"}},
        QJsonObject{{"id", "busy@example.com"}, {"summary", "바쁨"}, {"accessRole", "freeBusyReader"}},
        QJsonObject{{"id", "minji@example.com"},
                    {"summary", "민지"},
                    {"summaryOverride", "내 캘린더"},
                    {"accessRole", "owner"},
                    {"primary", true}},
        QJsonObject{{"id", "gone"}, {"summary", "지움"}, {"deleted", true}},
        QJsonObject{{"summary", "id 없음"}},
        QJsonObject{{"id", "shared/with slash"}, {"accessRole", "writer"}},
    };
    auto list = watch(google::calendars(*client, services));
    ASSERT_TRUE(finish(list));
    const QList<GoogleCalendarChoice>& got = *list->value;
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].calendar.name, u"내 캘린더"_s);
    // The id is percent-encoded as a single path segment: "@" becomes %40 here, and the slash in
    // "shared/with slash" becomes %2F below, as it would otherwise split the path.
    EXPECT_EQ(got[0].calendar.href, services.caldav.toString() + u"minji%40example.com/events/"_s);
    EXPECT_TRUE(got[0].writable);
    EXPECT_EQ(got[1].calendar.name, u"팀"_s);
    EXPECT_EQ(got[1].calendar.color, u"#16a765"_s);
    EXPECT_FALSE(got[1].writable);
    // This row has neither summary nor summaryOverride, so it gets the fallback name.
    EXPECT_EQ(got[2].calendar.name, u"구글 캘린더"_s);
    EXPECT_EQ(got[2].calendar.href, services.caldav.toString() + u"shared%2Fwith%20slash/events/"_s);
    EXPECT_TRUE(got[2].writable);

    google.scriptedApiStatus = {403};
    EXPECT_EQ(messageOf(failureOf(watch(google::calendars(*client, services)))),
              u"구글이 캘린더 접근을 막았어요. 연결할 때 캘린더 권한을 허용해 주세요."_s);
    google.scriptedApiStatus = {503};
    EXPECT_EQ(messageOf(failureOf(watch(google::calendars(*client, services)))),
              u"구글 캘린더 목록을 받지 못했어요 (503)."_s);
}

TEST_F(GoogleApiTest, A401IsRetriedOnceWithAFreshToken)
{
    auto first = watch(google::calendars(*client, services));
    ASSERT_TRUE(finish(first));
    // Counted after the first call has fetched its token, so the difference checked below is the
    // renewal alone.
    const int tokens = google.tokenRequests;
    google.expireAccessTokens();
    auto again = watch(google::calendars(*client, services));
    ASSERT_TRUE(finish(again));
    // Exactly one more token request: the refused call renews the token, repeats itself and
    // succeeds without the caller noticing.
    EXPECT_EQ(google.tokenRequests, tokens + 1);

    // Refused even with the fresh one.
    google.scriptedApiStatus = {};
    google.expireAccessTokens();
    // This handler answers 401 whatever token is sent, so the repeated request is refused too and
    // the call must end with the reconnect message.
    google.http.on(
        u"/calendar/v3/users/me/calendarList"_s,
        [](const testing::HttpTestRequest&, testing::HttpTestExchange& ex) { ex.json(401, "{}"); });
    EXPECT_EQ(messageOf(failureOf(watch(google::calendars(*client, services)))),
              u"구글 연결이 끊겼어요. 연동을 끊고 다시 연결해 주세요."_s);
}

TEST_F(GoogleApiTest, TaskListsAndTasksAcrossPages)
{
    // The list holds 254 rows, and at 100 a page the read takes three requests. The second "t7" is
    // the last row, so the duplicate has to be resolved between the first page and the third.
    FakeGoogleServer::List work{u"L1"_s, u"업무"_s, {}};
    for (int i = 0; i < 250; ++i)
        work.tasks.append(task(u"t%1"_s.arg(i), u"할 일 %1"_s.arg(i), day(1 + i % 28)));
    work.tasks.append(task(u"nodue"_s, u"날짜 없음"_s, std::nullopt));
    work.tasks.append(task(u"deleted"_s, u"지운 것"_s, day(3), {{"deleted", true}}));
    work.tasks.append(task(u"blank"_s, u"  "_s, day(4), {{"status", "completed"}, {"notes", "메모"}}));
    work.tasks.append(task(u"t7"_s, u"나중 사본"_s, day(9)));
    google.taskLists = {work, {u"L2"_s, QString(), {}}};

    auto lists = watch(google::taskLists(*client, services));
    ASSERT_TRUE(finish(lists));
    EXPECT_FALSE(lists->value->denied);
    ASSERT_TRUE(lists->value->lists.has_value());
    EXPECT_EQ(*lists->value->lists, (QList<GoogleTaskList>{{u"L1"_s, u"업무"_s}, {u"L2"_s, QString()}}));
    EXPECT_EQ(google.apiLog.last(), u"GET /tasks/v1/users/@me/lists?maxResults=100"_s);

    // Drops the task list request from the log, so that the GET lines counted below are the pages
    // of this read.
    google.apiLog.clear();
    auto read = watch(google::tasks(*client, services, u"L1"_s, day(1), day(28)));
    ASSERT_TRUE(finish(read));
    const QList<GoogleTask>& got = *read->value;
    EXPECT_EQ(got.size(), 251); // 250, the blank title; "t7" once, in its later form
    const QStringList pages = apiCalls(u"GET"_s);
    ASSERT_EQ(pages.size(), 3);
    // The times are compared in encoded form, since their colons travel as %3A:
    // 2025-03-07T00%3A00%3A00.000Z.
    EXPECT_TRUE(pages[0].endsWith(u"showCompleted=true&showHidden=true&maxResults=100&dueMin="_s +
                                  QString::fromLatin1(QUrl::toPercentEncoding(google::taskDue(day(1)))) +
                                  u"&dueMax="_s +
                                  QString::fromLatin1(QUrl::toPercentEncoding(google::taskDue(day(28))))))
        << pages[0].toStdString();
    EXPECT_TRUE(pages[1].endsWith(u"&pageToken=page-100"_s));
    EXPECT_TRUE(pages[2].endsWith(u"&pageToken=page-200"_s));
    const auto byId = [&](const QString& id) {
        return *std::find_if(got.begin(), got.end(), [&](const GoogleTask& t) { return t.id == id; });
    };
    EXPECT_EQ(byId(u"t7"_s).title, u"나중 사본"_s);
    EXPECT_EQ(byId(u"blank"_s).title, u"(제목 없음)"_s);
    EXPECT_TRUE(byId(u"blank"_s).done);
    EXPECT_EQ(byId(u"blank"_s).notes, u"메모"_s);

    // Unlike the calendar list, a refused task list is no exception: 403 comes back as a value
    // with denied set. A 500 leaves denied false and the lists unset, so callers can tell a
    // missing permission from a passing failure.
    google.scriptedApiStatus = {403};
    auto denied = watch(google::taskLists(*client, services));
    ASSERT_TRUE(finish(denied));
    EXPECT_TRUE(denied->value->denied);
    google.scriptedApiStatus = {500};
    auto other = watch(google::taskLists(*client, services));
    ASSERT_TRUE(finish(other));
    EXPECT_FALSE(other->value->denied);
    EXPECT_FALSE(other->value->lists.has_value());
    // A later page that fails fails the whole read.
    google.scriptedApiStatus = {0, 0, 502};
    EXPECT_EQ(messageOf(failureOf(watch(google::tasks(*client, services, u"L1"_s, day(1), day(28))))),
              u"구글 할 일을 받지 못했어요 (502)."_s);
}

// A row needs both an id and a readable due date to become a task; otherwise readTask() gives
// nullopt. A title with text in it keeps its outer spaces.
TEST(GoogleTaskText, DueAndReading)
{
    EXPECT_EQ(google::taskDue(QDate(2025, 3, 7)), u"2025-03-07T00:00:00.000Z"_s);
    EXPECT_EQ(google::readTask(task(u"a"_s, u"x"_s, std::nullopt)), std::nullopt);
    EXPECT_EQ(google::readTask(QJsonObject{{"id", "a"}, {"due", "soon"}}), std::nullopt);
    EXPECT_EQ(google::readTask(QJsonObject{{"due", "2025-03-07T00:00:00.000Z"}}), std::nullopt);
    EXPECT_EQ(
        google::readTask(QJsonObject{{"id", "a"}, {"due", "2025-03-07T00:00:00.000Z"}, {"title", " x "}})
            ->title,
        u" x "_s);
}

// The GoogleTasks member belongs to the derived class, so it is destroyed before the client it was
// built on.
class GoogleTasksTest : public GoogleApiTest
{
protected:
    void SetUp() override
    {
        GoogleApiTest::SetUp();
        google.taskLists = {
            {u"L1"_s, u"업무"_s, {task(u"a"_s, u"보고서"_s, day(5)), task(u"b"_s, u"장보기"_s, day(6))}}};
        tasks = std::make_unique<GoogleTasks>(*client, services);
        // The list is registered under "gtasks:L1" before the refresh, which names it by the same
        // id. The name and the colour 3 given here reappear on its entries.
        tasks->setList(u"gtasks:L1"_s, u"할 일 · 업무"_s, 3);
        QObject::connect(tasks.get(), &GoogleTasks::changed, [this] { ++changes; });
        QObject::connect(tasks.get(), &GoogleTasks::writeFailed, [this](const QString& m) { failures << m; });
        ASSERT_TRUE(finish(tasks->refresh(u"gtasks:L1"_s, day(1), day(28))));
        // The log and the bodies are emptied after the first load, so the tests can compare them
        // whole with the writes they cause.
        google.apiLog.clear();
        google.apiBodies.clear();
    }

    // Entries come in day order here: "a" on day 5 is [0], "b" on day 6 is [1], and a task created
    // on day 10 is [2].
    QList<Entry> shown() const { return tasks->entriesBetween(day(1), day(28)); }
    bool idle()
    {
        // An edit returns before its request is answered. The server's log and the failures are
        // complete only once the queue is empty.
        return spinUntil([this] { return tasks->queuedJobs() == 0; });
    }

    std::unique_ptr<GoogleTasks> tasks;
    int changes = 0;
    QStringList failures;
};

TEST_F(GoogleTasksTest, TasksAreAllDayEntries)
{
    const QList<Entry> list = shown();
    ASSERT_EQ(list.size(), 2);
    // Entry ids are built as "gtask:", the list id, a slash and the task id, while the list itself
    // is "gtasks:" plus its id.
    EXPECT_EQ(list[0].id(), u"gtask:L1/a"_s);
    EXPECT_EQ(list[0].day(), day(5));
    EXPECT_EQ(list[0].source(), u"할 일 · 업무"_s);
    EXPECT_EQ(list[0].color(), 3);
    EXPECT_EQ(list[0].startMinute(), std::nullopt);
    // The rows made by task() carry no modification time, and the entry then has this fixed early
    // one.
    EXPECT_EQ(list[0].modifiedAt().toText(), u"2000-01-01T00:00:00.000Z"_s);
    EXPECT_TRUE(tasks->entriesBetween(day(7), day(28)).isEmpty());
}

TEST_F(GoogleTasksTest, TickAndUntickPatchTheStatus)
{
    // This copy keeps the unticked state. Passing it to update() after the untick is therefore an
    // edit without a difference.
    const Entry a = shown()[0];
    tasks->update(a.copyWith({.flags = flagDone}));
    // Checked before idle(): the tick is visible without waiting for the server.
    EXPECT_TRUE(shown()[0].flags() & flagDone);
    ASSERT_TRUE(idle());
    tasks->update(a.copyWith({.flags = 0}));
    ASSERT_TRUE(idle());
    // Nothing changed: no request.
    tasks->update(a);
    ASSERT_TRUE(idle());

    // Two requests for three updates: the third one sent nothing.
    ASSERT_EQ(google.apiLog,
              (QStringList{u"PATCH /tasks/v1/lists/L1/tasks/a"_s, u"PATCH /tasks/v1/lists/L1/tasks/a"_s}));
    EXPECT_EQ(google.apiBodies[0], (QJsonObject{{"title", u"보고서"_s},
                                                {"notes", ""},
                                                {"due", google::taskDue(day(5))},
                                                {"status", "completed"}}));
    // Unticking sends an explicit null for "completed", because a PATCH leaves fields it doesn't
    // mention as they were. The tick above sends no such member.
    EXPECT_EQ(google.apiBodies[1], (QJsonObject{{"title", u"보고서"_s},
                                                {"notes", ""},
                                                {"due", google::taskDue(day(5))},
                                                {"status", "needsAction"},
                                                {"completed", QJsonValue::Null}}));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(GoogleTasksTest, EditBeforeTheCreationIsAnsweredGoesToTheNewId)
{
    // The server keeps the POST unanswered until releasePosts(), which holds the task in the state
    // where it has no server id yet.
    google.holdPosts = true;
    const Entry made = tasks->create(u"gtasks:L1"_s, day(10), u"새 일"_s, u"메모"_s, 0);
    EXPECT_TRUE(made.id().startsWith(u"gtask:L1/new-"_s));
    ASSERT_EQ(shown().size(), 3);
    // The edit is addressed to the provisional "new-" id. It has to wait for the POST's answer and
    // then go out as a PATCH to srv-1.
    tasks->update(made.copyWith({.title = u"고친 새 일"_s}));
    EXPECT_EQ(shown()[2].title(), u"고친 새 일"_s);
    ASSERT_TRUE(spinUntil([&] { return google.heldPosts() == 1; }));
    google.releasePosts();
    ASSERT_TRUE(idle());

    EXPECT_EQ(google.apiLog,
              (QStringList{u"POST /tasks/v1/lists/L1/tasks"_s, u"PATCH /tasks/v1/lists/L1/tasks/srv-1"_s}));
    // The creation still carries the first title, so the edit was not merged into it. With flags 0
    // no status is sent.
    EXPECT_EQ(google.apiBodies[0],
              (QJsonObject{{"title", u"새 일"_s}, {"notes", u"메모"_s}, {"due", google::taskDue(day(10))}}));
    EXPECT_EQ(google.apiBodies[1].value("title"), u"고친 새 일"_s);
    // The entry has exchanged its provisional id for the server's and kept the edited title.
    EXPECT_EQ(shown()[2].id(), u"gtask:L1/srv-1"_s);
    EXPECT_EQ(google.list(u"L1"_s)->tasks.last().value("title"), u"고친 새 일"_s);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(GoogleTasksTest, DeleteBeforeTheCreationIsAnsweredDoesNotComeBack)
{
    google.holdPosts = true;
    const Entry made = tasks->create(u"gtasks:L1"_s, day(10), u"잘못 만든 일"_s, {}, flagDone);
    // The entry disappears at once, but the POST can't be taken back. Once it is answered, a
    // DELETE for srv-1 must follow, and the answer must not put the entry back.
    tasks->remove(made);
    EXPECT_EQ(shown().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return google.heldPosts() == 1; }));
    google.releasePosts();
    ASSERT_TRUE(idle());

    EXPECT_EQ(google.apiLog,
              (QStringList{u"POST /tasks/v1/lists/L1/tasks"_s, u"DELETE /tasks/v1/lists/L1/tasks/srv-1"_s}));
    EXPECT_EQ(google.apiBodies[0].value("status"), u"completed"_s);
    EXPECT_EQ(shown().size(), 2);
    EXPECT_EQ(google.list(u"L1"_s)->tasks.size(), 2);
    // The next refresh agrees.
    ASSERT_TRUE(finish(tasks->refresh(u"gtasks:L1"_s, day(1), day(28))));
    EXPECT_EQ(shown().size(), 2);
}

TEST_F(GoogleTasksTest, FailedWritesAreReported)
{
    // The statuses are used up in order: 500 for the PATCH, 500 for the DELETE, 400 for the POST.
    // The failures arrive in that same order, each with the text for its kind of write.
    google.scriptedApiStatus = {500, 500, 400};
    const Entry a = shown()[0];
    tasks->update(a.copyWith({.title = u"x"_s}));
    tasks->remove(shown()[1]);
    tasks->create(u"gtasks:L1"_s, day(10), u"y"_s, {}, 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(failures,
              (QStringList{u"구글 할 일을 고치지 못했어요 (500)."_s, u"구글 할 일을 지우지 못했어요 (500)."_s,
                           u"구글 할 일을 만들지 못했어요 (400)."_s}));
    // A deletion of a task Google no longer has is done.
    failures.clear();
    // Emptied on the server alone, so the entry is still shown here and its DELETE names a task
    // the server doesn't know.
    google.list(u"L1"_s)->tasks.clear();
    tasks->remove(shown()[0]);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(failures.isEmpty());
}

} // namespace

} // namespace tivomer

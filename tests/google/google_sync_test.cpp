// A linked Google account inside the linked-calendar service, against the fake Google on
// loopback: its calendars over CalDAV with bearer tokens, its task lists as calendars, and the
// edits of both written back through the one queue.
#include "app/auth/google_auth.h"
#include "app/i18n/app_lang.h"
#include "app/net/dav_exception.h"
#include "app/platform/preference_store.h"
#include "app/sync/google/google_api.h"
#include "app/sync/google/google_link.h"
#include "tests/google/support/google_rows.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_google_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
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

QByteArray event(const QString& uid, const QDate& on, const QString& title)
{
    const QString date = on.toString(u"yyyyMMdd"_s);
    return (u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fake//google//EN\r\nBEGIN:VEVENT\r\nUID:"_s + uid +
            u"\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:"_s + date + u"T090000Z\r\nDTEND:"_s + date +
            u"T100000Z\r\nSUMMARY:"_s + title + u"\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s)
        .toUtf8();
}

// The network as a switch: while it is off, every request of the linked accounts fails to connect.
QCoro::Task<DavResponse> switchable(const bool* offline, QString method, QUrl url, DavHeaders headers,
                                    std::optional<QByteArray> body)
{
    if (*offline)
        throw TransportError(u"offline"_s);
    co_return co_await httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
}

class GoogleSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setAppLangForTesting(AppLang::ko);
        ASSERT_TRUE(google.ok());
        google.calendarList = QJsonArray{
            QJsonObject{
                {"id", "minji@example.com"}, {"summary", "민지"}, {"accessRole", "owner"}, {"primary", true}},
        };
        google.putEvent(u"minji@example.com"_s, u"standup.ics"_s, event(u"standup-1"_s, day(10), u"회의"_s));
        google.taskLists = {
            {u"inbox"_s,
             u"Inbox"_s,
             {task(u"t1"_s, u"우유"_s, day(3)), task(u"t2"_s, u"언젠가"_s, std::nullopt),
              task(u"t3"_s, u"지운 것"_s, day(4), {{"deleted", true}}), task(u"t4"_s, u"  "_s, day(5))}},
            {u"work"_s, u"Work"_s, {task(u"w1"_s, u"보고서"_s, day(6))}},
        };
        refresh = google.grant(u"rt-sync"_s);
        GoogleAuth::Options authOptions;
        authOptions.services =
            GoogleServices::at(QUrl(google.base()), QString::fromLatin1(FakeGoogleServer::clientId));
        auth = std::make_unique<GoogleAuth>(authOptions);
        prefs = std::make_unique<PreferenceStore>(dir.filePath(u"preferences.json"_s));
        options = {.preferences = prefs.get(), .secrets = &secrets, .periodicRefresh = false};
        options.transport = [flag = &offline](QString method, QUrl url, DavHeaders headers,
                                              std::optional<QByteArray> body) {
            return switchable(flag, std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        attachGoogle(options, *auth);
        sync = std::make_unique<CalDavSync>(dir.filePath(u"caldav"_s), options);
        auto linked = watch(sync->connectGoogle({.email = u"minji@example.com"_s, .refreshToken = refresh}));
        ASSERT_TRUE(finish(linked));
        ASSERT_EQ(*linked->value, std::nullopt);
        ASSERT_EQ(sync->accounts().size(), 1);
        calendarHref = authOptions.services.caldav.toString() + u"minji%40example.com/events/"_s;
    }
    void TearDown() override { setAppLangForTesting(std::nullopt); }

    const LinkedAccount& account() const { return sync->accounts()[0]; }
    QList<Entry> shown() const { return sync->entriesBetween(day(1), day(1).addMonths(1)); }
    std::optional<Entry> shownById(const QString& id) const
    {
        for (const Entry& e : shown())
            if (e.id() == id)
                return e;
        return std::nullopt;
    }
    Entry edited(const Entry& e, const std::function<void(EntryFields&)>& change) const
    {
        EntryFields f = e.fields();
        change(f);
        return Entry(std::move(f));
    }
    bool written() { return finish(watch(sync->writeBacksDone())); }
    // The calendar quit and started again over the same folder.
    bool restarted()
    {
        sync->flushFiles();
        sync.reset();
        sync = std::make_unique<CalDavSync>(dir.filePath(u"caldav"_s), options);
        return finish(watch(sync->start()));
    }
    QString pendingFile() const
    {
        return dir.filePath(u"caldav/"_s + QLatin1String(CalDavSync::pendingFileName));
    }
    const QJsonObject* serverTask(const QString& listId, const QString& title)
    {
        for (const QJsonObject& t : google.list(listId)->tasks)
            if (t.value("title").toString() == title && !t.value("deleted").toBool())
                return &t;
        return nullptr;
    }
    QStringList calls(const QString& prefix) const
    {
        QStringList out;
        for (const QString& line : google.apiLog)
            if (line.startsWith(prefix))
                out.append(line);
        return out;
    }

    QTemporaryDir dir;
    bool offline = false;
    FakeGoogleServer google;
    QString refresh;
    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<PreferenceStore> prefs;
    testing::MemorySecretStore secrets;
    CalDavSyncOptions options;
    std::unique_ptr<CalDavSync> sync;
    QString calendarHref;
};

TEST_F(GoogleSyncTest, EventsAndTaskListsShowAfterLinking)
{
    // The Google calendar first, then one calendar per task list, each list its own free colour.
    ASSERT_EQ(account().calendars.size(), 3);
    EXPECT_EQ(account().calendars[0].href, calendarHref);
    EXPECT_EQ(account().calendars[1].href, u"gtasks:inbox"_s);
    EXPECT_EQ(account().calendars[1].name, u"할 일 · Inbox"_s);
    EXPECT_EQ(account().calendars[2].name, u"할 일 · Work"_s);
    EXPECT_NE(account().calendars[1].color, account().calendars[2].color);
    EXPECT_NE(account().calendars[1].color, account().calendars[0].color);
    EXPECT_FALSE(account().tasksDenied);
    // The lists are kept with the account.
    EXPECT_TRUE(prefs->getString(u"caldav_accounts"_s).value_or(QString()).contains(u"gtasks:work"_s));

    // The event came over CalDAV with a bearer token.
    const std::optional<Entry> meeting = shownById(u"cal:"_s + calendarHref + u"standup.ics"_s);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title(), u"회의"_s);
    EXPECT_EQ(meeting->day(), day(10));
    EXPECT_EQ(meeting->source(), u"민지"_s);
    EXPECT_FALSE(calls(u"REPORT /caldav/v2/minji@example.com/events/"_s).isEmpty());

    // Tasks with a due day, not deleted; a blank title is worded.
    QStringList ids;
    for (const Entry& e : shown())
        if (e.id().startsWith(u"gtask:"))
            ids.append(e.id());
    ids.sort();
    EXPECT_EQ(ids, (QStringList{u"gtask:inbox/t1"_s, u"gtask:inbox/t4"_s, u"gtask:work/w1"_s}));
    EXPECT_EQ(shownById(u"gtask:inbox/t4"_s)->title(), u"(제목 없음)"_s);
    const Entry milk = *shownById(u"gtask:inbox/t1"_s);
    EXPECT_EQ(milk.day(), day(3));
    EXPECT_EQ(milk.color(), account().calendars[1].color);
    EXPECT_EQ(milk.source(), u"할 일 · Inbox"_s);
    EXPECT_EQ(sync->targetOf(milk), u"cal:gtasks:inbox"_s);

    // A switched-off list shows nothing and is not read.
    sync->setEnabled(u"gtasks:work"_s, false);
    ASSERT_TRUE(spinUntil([&] { return !sync->syncing(); }));
    EXPECT_FALSE(shownById(u"gtask:work/w1"_s));
}

TEST_F(GoogleSyncTest, TaskListsFollowTheServerAndADenialKeepsThem)
{
    const int inboxColor = account().calendars[1].color;
    google.list(u"inbox"_s)->title = u"받은 일"_s;
    google.taskLists.removeLast(); // "work" deleted on Google
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    ASSERT_EQ(account().calendars.size(), 2);
    EXPECT_EQ(account().calendars[1].name, u"할 일 · 받은 일"_s);
    EXPECT_EQ(account().calendars[1].color, inboxColor);
    EXPECT_FALSE(shownById(u"gtask:work/w1"_s));

    // The calendar's tag request goes through; the task lists are refused.
    google.scriptedApiStatus = {0, 403};
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    EXPECT_TRUE(account().tasksDenied);
    EXPECT_EQ(account().error, std::nullopt);
    EXPECT_TRUE(shownById(u"gtask:inbox/t1"_s));
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    EXPECT_FALSE(account().tasksDenied);

    // A failed page of tasks is the account's error.
    google.scriptedApiStatus = {0, 0, 500};
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    EXPECT_EQ(account().error, u"구글 할 일을 받지 못했어요 (500)."_s);
}

TEST_F(GoogleSyncTest, EditsGoToGoogleAndColoursStayHere)
{
    // Tick and untick: the task is patched; the colour and bold flag stay on this PC.
    const Entry milk = *shownById(u"gtask:inbox/t1"_s);
    sync->update(edited(milk, [](EntryFields& f) {
        f.flags = flagDone | flagBold;
        f.color = 4;
    }));
    ASSERT_TRUE(written());
    QJsonObject patched = google.apiBodies.last();
    EXPECT_EQ(google.apiLog.last(), u"PATCH /tasks/v1/lists/inbox/tasks/t1"_s);
    EXPECT_EQ(patched.value("status").toString(), u"completed"_s);
    Entry ticked = *shownById(milk.id());
    EXPECT_EQ(ticked.flags(), flagDone | flagBold);
    EXPECT_EQ(ticked.color(), 4);
    EXPECT_EQ(
        QJsonDocument::fromJson(prefs->getString(u"caldav_overlay"_s)->toUtf8()).object().value(milk.id()),
        (QJsonArray{4, flagBold}));
    sync->update(edited(ticked, [](EntryFields& f) { f.flags = flagBold; }));
    ASSERT_TRUE(written());
    patched = google.apiBodies.last();
    EXPECT_EQ(patched.value("status").toString(), u"needsAction"_s);
    EXPECT_TRUE(patched.contains("completed") && patched.value("completed").isNull());
    // A colour alone sends nothing.
    const qsizetype before = google.apiLog.size();
    sync->update(edited(*shownById(milk.id()), [](EntryFields& f) { f.color = 2; }));
    ASSERT_TRUE(written());
    EXPECT_EQ(google.apiLog.size(), before);
    EXPECT_EQ(shownById(milk.id())->color(), 2);

    // The Google calendar's event is written back over CalDAV.
    const Entry meeting = *shownById(u"cal:"_s + calendarHref + u"standup.ics"_s);
    sync->update(edited(meeting, [](EntryFields& f) { f.title = u"주간 회의"_s; }));
    ASSERT_TRUE(written());
    EXPECT_EQ(account().error, std::nullopt);
    EXPECT_TRUE(google.caldav[u"minji@example.com"_s][u"standup.ics"_s].ics.contains("SUMMARY:주간 회의"));

    // Deleting a task removes it here and on Google, and it stays gone.
    sync->remove(*shownById(u"gtask:work/w1"_s));
    EXPECT_FALSE(shownById(u"gtask:work/w1"_s));
    ASSERT_TRUE(written());
    EXPECT_TRUE(google.list(u"work"_s)->tasks.isEmpty());
}

TEST_F(GoogleSyncTest, NewTasksTakeGooglesIdWithTheirEditsAndColour)
{
    google.holdPosts = true;
    const std::optional<Entry> made = sync->create({.color = 5,
                                                    .day = day(12),
                                                    .flags = flagBold,
                                                    .memo = u"두 개"_s,
                                                    .target = u"cal:gtasks:inbox"_s,
                                                    .title = u"빵"_s});
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->id().startsWith(u"gtask:inbox/new-"_s));
    EXPECT_EQ(made->color(), 5);
    EXPECT_EQ(made->flags(), flagBold);
    // Edited, and a second one deleted, before Google answered the creations.
    sync->update(edited(*made, [](EntryFields& f) { f.title = u"식빵"_s; }));
    const std::optional<Entry> gone =
        sync->create({.day = day(13), .target = u"cal:gtasks:inbox"_s, .title = u"버릴 것"_s});
    ASSERT_TRUE(gone);
    sync->remove(*gone);
    ASSERT_TRUE(spinUntil([&] { return google.heldPosts() == 1; }));
    google.holdPosts = false;
    google.releasePosts();
    ASSERT_TRUE(written());

    EXPECT_EQ(calls(u"POST "_s).size(), 2);
    const QStringList patches = calls(u"PATCH "_s);
    ASSERT_EQ(patches.size(), 1);
    EXPECT_TRUE(patches[0].startsWith(u"PATCH /tasks/v1/lists/inbox/tasks/srv-"_s))
        << patches[0].toStdString();
    const QString serverId = patches[0].section(u'/', -1);
    EXPECT_EQ(calls(u"DELETE "_s).size(), 1);
    // The new task under Google's id keeps its colour; the deleted one does not come back.
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    const std::optional<Entry> bread = shownById(u"gtask:inbox/"_s + serverId);
    ASSERT_TRUE(bread);
    EXPECT_EQ(bread->title(), u"식빵"_s);
    EXPECT_EQ(bread->color(), 5);
    EXPECT_EQ(bread->flags(), flagBold);
    for (const Entry& e : shown())
        EXPECT_NE(e.title(), u"버릴 것"_s);
    EXPECT_FALSE(QJsonDocument::fromJson(prefs->getString(u"caldav_overlay"_s)->toUtf8())
                     .object()
                     .contains(made->id()));
}

TEST_F(GoogleSyncTest, ATaskMadeBeforeTheAccountsFirstRefreshIsKeptForItsList)
{
    // A run whose first refresh did not reach Google: no task service yet.
    offline = true;
    ASSERT_TRUE(restarted());
    ASSERT_TRUE(account().error);
    const std::optional<Entry> made = sync->create({.color = 5,
                                                    .day = day(12),
                                                    .memo = u"먼저"_s,
                                                    .target = u"cal:gtasks:inbox"_s,
                                                    .title = u"일찍 만든 일"_s});
    ASSERT_TRUE(made) << "none sends it to another calendar";
    EXPECT_TRUE(made->id().startsWith(u"gtask:inbox/"_s)) << made->id().toStdString();
    EXPECT_EQ(made->color(), 5);
    EXPECT_EQ(sync->targetOf(*made), std::optional<QString>(u"cal:gtasks:inbox"_s));
    ASSERT_TRUE(shownById(made->id()));
    // Edited and a second one deleted while they wait.
    sync->update(edited(*shownById(made->id()), [](EntryFields& f) { f.title = u"일찍 만든 일 (고침)"_s; }));
    EXPECT_EQ(shownById(made->id())->title(), u"일찍 만든 일 (고침)"_s);
    const std::optional<Entry> dropped =
        sync->create({.day = day(13), .target = u"cal:gtasks:inbox"_s, .title = u"버릴 것"_s});
    ASSERT_TRUE(dropped);
    sync->remove(*dropped);
    EXPECT_FALSE(shownById(dropped->id()));
    EXPECT_EQ(sync->pendingWriteBacks(), 1);

    // It survives a restart, and the first refresh that reaches Google makes it there once.
    ASSERT_TRUE(restarted());
    EXPECT_TRUE(shownById(made->id()));
    offline = false;
    ASSERT_TRUE(finish(watch(sync->refreshAll())));
    ASSERT_TRUE(written());
    EXPECT_EQ(calls(u"POST "_s).size(), 1);
    const QJsonObject* there = serverTask(u"inbox"_s, u"일찍 만든 일 (고침)"_s);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->value("notes").toString(), u"먼저"_s);
    EXPECT_FALSE(serverTask(u"inbox"_s, u"버릴 것"_s));
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    std::optional<Entry> shownThere;
    for (const Entry& e : shown())
        if (e.title() == u"일찍 만든 일 (고침)"_s)
            shownThere = e;
    ASSERT_TRUE(shownThere);
    EXPECT_EQ(shownThere->id(), u"gtask:inbox/"_s + there->value("id").toString());
    EXPECT_EQ(shownThere->color(), 5);
    EXPECT_EQ(sync->pendingWriteBacks(), 0);
}

TEST_F(GoogleSyncTest, ATaskGoogleRefusedToMakeShowsAsNotMadeAndAnEditMakesItAgain)
{
    google.scriptedApiStatus = {400};
    const std::optional<Entry> made =
        sync->create({.day = day(12), .target = u"cal:gtasks:inbox"_s, .title = u"거절될 일"_s});
    ASSERT_TRUE(made);
    ASSERT_TRUE(written());
    EXPECT_TRUE(calls(u"POST "_s).size() == 1);
    EXPECT_FALSE(serverTask(u"inbox"_s, u"거절될 일"_s));
    const std::optional<Entry> failed = shownById(made->id());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->source(), u"할 일 · Inbox · 구글에 만들지 못했어요"_s);
    EXPECT_EQ(account().error, std::optional<QString>(
                                   u"구글 할 일을 만들지 못했어요 (400). 고친 내용이 반영되지 않았어요."_s));

    // An edit asks Google again, with what the task holds now.
    sync->update(edited(*failed, [](EntryFields& f) { f.title = u"다시 만든 일"_s; }));
    ASSERT_TRUE(written());
    EXPECT_EQ(calls(u"POST "_s).size(), 2);
    ASSERT_TRUE(serverTask(u"inbox"_s, u"다시 만든 일"_s));
    EXPECT_FALSE(account().error);
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    for (const Entry& e : shown()) {
        EXPECT_NE(e.title(), u"거절될 일"_s);
        if (e.title() == u"다시 만든 일"_s) {
            EXPECT_EQ(e.source(), u"할 일 · Inbox"_s);
        }
    }
}

TEST_F(GoogleSyncTest, TaskEditsMadeOfflineOutliveARefreshAndReachGoogleLater)
{
    offline = true;
    const Entry milk = *shownById(u"gtask:inbox/t1"_s);
    sync->update(edited(milk, [](EntryFields& f) { f.flags = flagDone; }));
    sync->remove(*shownById(u"gtask:work/w1"_s));
    ASSERT_TRUE(spinUntil([&] { return account().error.has_value(); }));
    EXPECT_EQ(*account().error, u"인터넷이 끊겨 서버에 쓰지 못했어요. 다시 연결되면 고쳐 주세요."_s);
    EXPECT_EQ(sync->pendingWriteBacks(), 2);

    // Back online: the refresh reads Google's tasks, which do not know the edits yet; what this
    // PC shows stays, and the waiting writes go on after it.
    offline = false;
    ASSERT_TRUE(finish(watch(sync->refreshAll())));
    EXPECT_TRUE(shownById(milk.id())->flags() & flagDone);
    EXPECT_FALSE(shownById(u"gtask:work/w1"_s));
    ASSERT_TRUE(written());
    EXPECT_EQ(google.list(u"inbox"_s)->tasks[0].value("status").toString(), u"completed"_s);
    EXPECT_TRUE(google.list(u"work"_s)->tasks.isEmpty());
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    EXPECT_EQ(account().error, std::nullopt);
    EXPECT_TRUE(shownById(milk.id())->flags() & flagDone);
    EXPECT_FALSE(shownById(u"gtask:work/w1"_s));
}

TEST_F(GoogleSyncTest, TaskWritesMadeOfflineOutliveARestartAndAreSentOnce)
{
    google.list(u"inbox"_s)->tasks.append(task(u"t5"_s, u"버릴 것"_s, day(7)));
    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    const Entry milk = *shownById(u"gtask:inbox/t1"_s);
    const Entry report = *shownById(u"gtask:work/w1"_s);
    const Entry bin = *shownById(u"gtask:inbox/t5"_s);

    offline = true;
    const std::optional<Entry> made =
        sync->create({.day = day(12), .target = u"cal:gtasks:inbox"_s, .title = u"빵"_s});
    ASSERT_TRUE(made);
    sync->update(edited(*made, [](EntryFields& f) { f.title = u"식빵"_s; }));
    sync->update(edited(milk, [](EntryFields& f) { f.flags = flagDone; }));
    sync->update(edited(report, [](EntryFields& f) { f.title = u"보고서 초안"_s; }));
    sync->remove(bin);
    ASSERT_TRUE(spinUntil([&] { return account().error.has_value(); }));
    EXPECT_EQ(sync->pendingWriteBacks(), 5);

    // Quit offline, start online; Google's answer to the creation waits, so what shows is this
    // PC's state over Google's unchanged tasks.
    offline = false;
    google.holdPosts = true;
    ASSERT_TRUE(restarted());
    ASSERT_TRUE(spinUntil([&] { return google.heldPosts() == 1; }));
    EXPECT_TRUE(calls(u"PATCH "_s).isEmpty());
    EXPECT_TRUE(calls(u"DELETE "_s).isEmpty());
    EXPECT_TRUE(shownById(milk.id())->flags() & flagDone);
    EXPECT_EQ(shownById(report.id())->title(), u"보고서 초안"_s);
    EXPECT_FALSE(shownById(bin.id()));
    const std::optional<Entry> bread = shownById(made->id());
    ASSERT_TRUE(bread);
    EXPECT_EQ(bread->title(), u"식빵"_s);
    EXPECT_EQ(google.list(u"inbox"_s)->tasks[0].value("status").toString(), u"needsAction"_s);

    google.holdPosts = false;
    google.releasePosts();
    ASSERT_TRUE(written());
    EXPECT_EQ(calls(u"POST "_s).size(), 1);
    const QStringList patches = calls(u"PATCH "_s);
    ASSERT_EQ(patches.size(), 3) << patches.join(u'\n').toStdString();
    EXPECT_TRUE(patches[0].startsWith(u"PATCH /tasks/v1/lists/inbox/tasks/srv-"_s))
        << patches[0].toStdString();
    EXPECT_EQ(calls(u"DELETE "_s), QStringList{u"DELETE /tasks/v1/lists/inbox/tasks/t5"_s});
    EXPECT_EQ(google.list(u"inbox"_s)->tasks[0].value("status").toString(), u"completed"_s);
    EXPECT_TRUE(serverTask(u"work"_s, u"보고서 초안"_s));
    EXPECT_TRUE(serverTask(u"inbox"_s, u"식빵"_s));
    EXPECT_FALSE(serverTask(u"inbox"_s, u"빵"_s));
    EXPECT_FALSE(serverTask(u"inbox"_s, u"버릴 것"_s));

    ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    EXPECT_EQ(account().error, std::nullopt);
    EXPECT_TRUE(shownById(milk.id())->flags() & flagDone);
    EXPECT_EQ(shownById(u"gtask:inbox/"_s + patches[0].section(u'/', -1))->title(), u"식빵"_s);
    EXPECT_FALSE(shownById(made->id()));
    EXPECT_FALSE(shownById(bin.id()));

    // Sent is sent: another start writes nothing again.
    const qsizetype writes =
        calls(u"POST "_s).size() + calls(u"PATCH "_s).size() + calls(u"DELETE "_s).size();
    ASSERT_TRUE(restarted());
    ASSERT_TRUE(written());
    EXPECT_EQ(calls(u"POST "_s).size() + calls(u"PATCH "_s).size() + calls(u"DELETE "_s).size(), writes);
    EXPECT_EQ(sync->pendingWriteBacks(), 0);
}

TEST_F(GoogleSyncTest, RestoredTaskWritesWaitForTheirAccountWithoutHoldingEventWrites)
{
    offline = true;
    sync->update(edited(*shownById(u"gtask:inbox/t1"_s), [](EntryFields& f) { f.flags = flagDone; }));
    std::optional<Entry> meeting;
    for (const Entry& e : shown())
        if (e.title() == u"회의"_s)
            meeting = e;
    ASSERT_TRUE(meeting);
    sync->update(edited(*meeting, [](EntryFields& f) { f.title = u"주간 회의"_s; }));
    ASSERT_TRUE(spinUntil([&] { return account().error.has_value(); }));
    EXPECT_EQ(sync->pendingWriteBacks(), 2);

    // Started without the task service: the event goes, the tick waits on disk.
    offline = false;
    const std::optional<GoogleServices> services = options.googleServices;
    options.googleServices.reset();
    ASSERT_TRUE(restarted());
    ASSERT_TRUE(written());
    EXPECT_TRUE(google.caldav[u"minji@example.com"_s][u"standup.ics"_s].ics.contains("주간 회의"));
    EXPECT_TRUE(calls(u"PATCH "_s).isEmpty());
    EXPECT_EQ(sync->pendingWriteBacks(), 1);

    options.googleServices = services;
    ASSERT_TRUE(restarted());
    ASSERT_TRUE(written());
    EXPECT_EQ(calls(u"PATCH "_s), QStringList{u"PATCH /tasks/v1/lists/inbox/tasks/t1"_s});
    EXPECT_EQ(google.list(u"inbox"_s)->tasks[0].value("status").toString(), u"completed"_s);
    EXPECT_EQ(sync->pendingWriteBacks(), 0);
}

TEST_F(GoogleSyncTest, AnUnreadablePendingFileLosesNoLaterTaskWrite)
{
    const QList<QByteArray> unreadable = {
        "{not json",
        R"([{"kind":3,"calendar":"gtasks:inbox","task":{"op":"explode","id":"t1","title":"x","due":""}},)"
        R"({"kind":3,"calendar":"gtasks:inbox","task":{"op":"update","title":"x"}}])",
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.toStdString());
        sync->flushFiles();
        sync.reset();
        QFile file(pendingFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        const qsizetype writes = calls(u"PATCH "_s).size();
        sync = std::make_unique<CalDavSync>(dir.filePath(u"caldav"_s), options);
        ASSERT_TRUE(finish(watch(sync->start())));
        ASSERT_TRUE(written());
        EXPECT_EQ(sync->pendingWriteBacks(), 0);
        EXPECT_EQ(calls(u"PATCH "_s).size(), writes);
        EXPECT_FALSE(shownById(u"gtask:inbox/t1"_s)->flags() & flagDone);

        // The next write made offline replaces the file with one that reads back.
        offline = true;
        sync->update(edited(*shownById(u"gtask:inbox/t1"_s), [](EntryFields& f) { f.flags = flagDone; }));
        ASSERT_TRUE(spinUntil([&] { return account().error.has_value(); }));
        offline = false;
        ASSERT_TRUE(restarted());
        ASSERT_TRUE(written());
        EXPECT_EQ(calls(u"PATCH "_s).size(), writes + 1);
        EXPECT_EQ(google.list(u"inbox"_s)->tasks[0].value("status").toString(), u"completed"_s);
        // Back as it was for the next case.
        google.list(u"inbox"_s)->tasks[0].insert("status", "needsAction");
        ASSERT_TRUE(finish(watch(sync->refreshAccount(account().id))));
    }
}

} // namespace

} // namespace tivomer

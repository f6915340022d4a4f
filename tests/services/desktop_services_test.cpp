// The background services over a real database file, on a test clock: reminders (also just after
// midnight), the daily backup and its retention, the watch for another connection's writes, auto
// start and the memo program (a stand-in built with the tests).
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/platform/linux/xdg_auto_start.h"
#include "app/platform/preference_store.h"
#include "app/services/desktop_services.h"
#include "app/sync/sync_clock.h"
#include "common/sqlite_database.h"
#include "common/uuid.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace tivomer;
namespace {

// Not the screens' own waitUntil: its deadline is too short for a backup on a loaded machine.
using tivomer::testing::waitUntil;

// Stands in for the desktop's notifications and appends each one to a list it shares with
// ServicesRun. The services own the notifier and destroy it on a restart; the shared list outlives
// it and keeps counting.
class RecordingNotifier final : public SystemNotifier
{
public:
    explicit RecordingNotifier(std::shared_ptr<QList<SystemNotification>> shown, bool available = true)
        : _shown(std::move(shown)), _available(available)
    {
    }
    bool setUp(const QString& appName) override
    {
        // The result tells the services whether notifications can be shown. With false, the tests
        // expect that show is not called at all.
        _appName = appName;
        return _available;
    }
    void show(const SystemNotification& n) override { _shown->append(n); }

private:
    std::shared_ptr<QList<SystemNotification>> _shown;
    bool _available;
    QString _appName;
};

QDateTime local(const QDate& day, const QString& time)
{
    return QDateTime(day, QTime::fromString(time, QStringLiteral("HH:mm:ss")));
}

const QDate kDay(2026, 6, 10); // a Wednesday far from any change of summer time

// One run of the services in a folder of its own; restart() is the calendar started again.
struct ServicesRun
{
    // Members are destroyed in reverse order, so services goes before the repository, preferences,
    // clock and folder it works with. Keep it declared after them.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<PreferenceStore> prefs;
    // Not owned: the repository holds the store, and this pointer lets tests write past it. Both
    // survive restart(), which renews only the preferences and the services.
    SqliteLocalStore* store = nullptr;
    std::unique_ptr<EntryRepository> repository;
    std::shared_ptr<QList<SystemNotification>> shown = std::make_shared<QList<SystemNotification>>();
    std::unique_ptr<DesktopServices> services;
    QList<Reminder> reminded;
    bool notifierAvailable = true;

    // The data folder must exist before the database is opened in it, and the raw pointer has to
    // be taken before the store is moved into the repository.
    explicit ServicesRun(const QDateTime& start) : clock(start.toMSecsSinceEpoch())
    {
        prefs = std::make_unique<PreferenceStore>(path(QStringLiteral("data/preferences.json")));
        EXPECT_TRUE(QDir().mkpath(path(QStringLiteral("data"))));
        auto local = SqliteLocalStore::open(dbPath());
        store = local.get();
        repository = std::make_unique<EntryRepository>(std::move(local));
    }
    ~ServicesRun()
    {
        // A copy still running finishes before its folder goes.
        if (services) {
            EXPECT_TRUE(waitUntil([this] { return !services->backupRunning(); }));
        }
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString dbPath() const { return path(QStringLiteral("data/mirovat.db")); }
    QString backups() const { return path(QStringLiteral("documents/") + QString::fromUtf8(DesktopServices::backupFolderName)); }

    // Builds the services without starting them, so a test can attach a spy before the first
    // backup can finish, or call them while they have no database.
    DesktopServices& make()
    {
        DesktopServicesOptions o;
        o.clock = &clock;
        o.preferences = prefs.get();
        // Program, autostart entry, memo program and backups all lie under the test's own folder,
        // so a run leaves the user's real files alone.
        o.autoStart = std::make_unique<XdgAutoStart>(path(QStringLiteral("prog/mirovat_sync")), path(QStringLiteral("autostart")));
        o.memo = makeMemoLauncher(path(QStringLiteral("prog")));
        o.notifier = std::make_unique<RecordingNotifier>(shown, notifierAvailable);
        o.backupBase = path(QStringLiteral("documents"));
        services = std::make_unique<DesktopServices>(std::move(o));
        // Each new services object gets its own connection, which ends with it. The reminded list
        // is not cleared, so its counts run on across restarts.
        QObject::connect(services.get(), &DesktopServices::reminders, [this](const Reminder& r) { reminded.append(r); });
        return *services;
    }
    DesktopServices& start()
    {
        make().start(*repository, *store);
        return *services;
    }
    // The calendar quits and starts again, reading its preferences anew.
    DesktopServices& restart()
    {
        // A running copy is waited for first. The old services then go before the preferences they
        // point to are replaced; the other order would leave them with a dangling pointer.
        EXPECT_TRUE(waitUntil([this] { return !services->backupRunning(); }));
        services.reset();
        prefs = std::make_unique<PreferenceStore>(path(QStringLiteral("data/preferences.json")));
        return start();
    }
    // Waits in real time while the test clock stands still. True means only that no copy is
    // running, not that one succeeded; tests check the outcome separately.
    bool backupDone() { return waitUntil([this] { return !services->backupRunning(); }); }

    // Writes straight to the store, so the repository does not hear of it. An id is made when none
    // is given, and modifiedAt comes from the real clock, not from the test's.
    Entry put(EntryFields fields)
    {
        if (fields.id.isEmpty())
            fields.id = newUuid();
        fields.modifiedAt = UtcInstant::now();
        const Entry entry(fields);
        store->put(entry, true);
        return entry;
    }
    // One string per reminder in the form title@2026-06-10, so that a repeat or a multi-day entry
    // reminded on two days gives two different strings.
    QStringList remindedTitles() const
    {
        QStringList titles;
        for (const Reminder& r : reminded)
            titles << r.entry.title() + QLatin1Char('@') + dayKey(r.day);
        return titles;
    }
};

// Sorted by name, which for the dated copies is also their order in time, so the lists can be
// compared directly.
QStringList backupNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Reminders -----------------------------------------------------------------------------------

TEST(DesktopServicesReminders, DueFromTheLeadTimeUntilTheStartOnTheTickAfterIt)
{
    struct Case
    {
        const char* startAt; // the first tick comes 30 s later
        bool reminded;
    };
    // The entry starts at 09:30 and the default lead is 10 minutes. The window therefore includes
    // 09:20:00 and excludes 09:30:00; each row places the first tick on one side of an edge.
    const Case cases[] = {
        {"09:19:00", false}, // 09:19:30: too early
        {"09:19:30", true},  // 09:20:00: the lead time begins
        {"09:29:00", true},  // 09:29:30: still before the start
        {"09:29:30", false}, // 09:30:00: started
        {"09:45:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startAt);
        ServicesRun run(local(kDay, QString::fromLatin1(c.startAt)));
        run.put({.day = kDay, .title = QStringLiteral("회의"), .startMinute = 9 * 60 + 30});
        run.start();
        EXPECT_TRUE(run.reminded.isEmpty()) << "the first check comes with the first tick";
        run.clock.advance(DesktopServices::tickMs);
        EXPECT_EQ(run.reminded.size(), c.reminded ? 1 : 0);
        EXPECT_EQ(run.shown->size(), c.reminded ? 1 : 0);
    }
}

TEST(DesktopServicesReminders, NotificationNamesTheStartTheTitleAndTheSetMinutes)
{
    // The notification's body is compared as Korean text below, so the language must not depend on
    // the machine.
    ScopedAppLangForTesting lang{AppLang::ko};
    ServicesRun run(local(kDay, QStringLiteral("09:28:50")));
    const Entry meeting = run.put({.day = kDay, .title = QStringLiteral("회의"), .startMinute = 9 * 60 + 30});
    // Without a title, the memo text is expected to take its place in the notification.
    run.put({.day = kDay, .memo = QStringLiteral("메모만 있는 일정"), .startMinute = 9 * 60 + 35});
    run.put({.day = kDay, .title = QStringLiteral("하루 종일")}); // no start minute: never reminded
    run.start();
    run.clock.advance(DesktopServices::tickMs); // 09:29:20: one minute left of 10, and 09:35 is due too

    ASSERT_EQ(run.reminded.size(), 2);
    // The test does not fix the order in which two entries due on the same tick are reminded, so
    // the meeting is picked by its id.
    const Reminder& first = run.reminded[0].entry.id() == meeting.id() ? run.reminded[0] : run.reminded[1];
    EXPECT_EQ(first.day, kDay);
    EXPECT_EQ(first.start, local(kDay, QStringLiteral("09:30:00")));
    EXPECT_EQ(first.minutes, 10);

    QStringList titles;
    for (const SystemNotification& n : *run.shown) {
        titles << n.title;
        // The meeting is only 40 seconds away and the other entry under six minutes, yet both
        // bodies name the 10 minutes that are set.
        EXPECT_EQ(n.body, QStringLiteral("10분 뒤에 시작해요.")) << "the setting, not the minutes left";
        EXPECT_FALSE(n.silent);
        EXPECT_FALSE(n.id.isEmpty());
    }
    // Sorted for the same reason: either notification may have been shown first.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"09:30 회의", "09:35 메모만 있는 일정"}));
    EXPECT_NE(run.shown->at(0).id, run.shown->at(1).id);

    // Once per day and run, however many ticks follow.
    run.clock.advance(3 * DesktopServices::tickMs);
    EXPECT_EQ(run.reminded.size(), 2);
    // A restart inside the window reminds again.
    run.restart();
    // Three more ticks led to 09:30:50 and this one leads to 09:31:20. The meeting has started by
    // then, so only the 09:35 entry is reminded again, which makes three reminders and not four.
    run.clock.advance(DesktopServices::tickMs);
    EXPECT_EQ(run.reminded.size(), 3);
}

TEST(DesktopServicesReminders, AnEntryMadeInsideTheWindowIsRemindedByTheNextTick)
{
    // The ticks fall at 09:25:20 and 09:25:50, both inside the window of 09:20 to 09:30. The entry
    // is created between them, so it was never seen at the beginning of its window.
    ServicesRun run(local(kDay, QStringLiteral("09:24:50")));
    run.start();
    run.clock.advance(DesktopServices::tickMs);
    EXPECT_TRUE(run.reminded.isEmpty());
    run.repository->create(kDay, QStringLiteral("방금 만든 일정"), {.startMinute = 9 * 60 + 30});
    run.clock.advance(DesktopServices::tickMs);
    EXPECT_EQ(run.remindedTitles(), (QStringList{"방금 만든 일정@2026-06-10"}));
}

TEST(DesktopServicesReminders, RepeatsAndMultiDayEntriesAreRemindedOnEachDayTheyAreListed)
{
    ServicesRun run(local(kDay, QStringLiteral("09:21:00")));
    // Its first day is a week before kDay, so the reminder on kDay comes from the repeat rule and
    // not from the stored day.
    run.put({.day = kDay.addDays(-7), .title = QStringLiteral("주간회의"), .startMinute = 9 * 60 + 30, .repeat = Repeat::weekly});
    run.put({.day = kDay, .title = QStringLiteral("워크숍"), .startMinute = 9 * 60 + 25, .endDay = kDay.addDays(1)});
    run.start();
    // At 09:21:30 both are due: the workshop's window opened at 09:15 and the weekly meeting's at
    // 09:20.
    run.clock.advance(DesktopServices::tickMs);
    // Through the night (with its backup) to the next morning's window: only the workshop lasts.
    run.clock.advance(qint64(24) * 3600 * 1000);
    QStringList titles = run.remindedTitles();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"워크숍@2026-06-10", "워크숍@2026-06-11", "주간회의@2026-06-10"}));
    // A week later the weekly one again.
    run.reminded.clear();
    // With the services stopped, the days skipped below pass without ticks, reminders or backups.
    run.services->stop();
    // From 09:21:30 on 11 June, six days less one minute lead to 09:20:30 on 17 June. The tick
    // after the restart falls at 09:21:00, inside the weekly entry's window.
    run.clock.advance(qint64(6) * 24 * 3600 * 1000 - 60'000);
    run.restart();
    run.clock.advance(DesktopServices::tickMs);
    EXPECT_EQ(run.remindedTitles(), (QStringList{"주간회의@2026-06-17"}));
}

TEST(DesktopServicesReminders, AnEntryJustAfterMidnightIsRemindedTheEveningBefore)
{
    const QDate tomorrow = kDay.addDays(1);
    ServicesRun run(local(kDay, QStringLiteral("23:54:30")));
    // Five minutes past midnight, so the window of ten minutes opens on the day before and the
    // check has to look at the next day's entries too.
    run.put({.day = tomorrow, .title = QStringLiteral("자정 넘어"), .startMinute = 5});
    // Still 35 minutes away at 23:55, so looking ahead to the next day must not remind everything
    // on it.
    run.put({.day = tomorrow, .title = QStringLiteral("아직 멀어"), .startMinute = 30});
    run.start();
    run.clock.advance(DesktopServices::tickMs); // 23:55:00, ten minutes before 00:05
    // An ASSERT, as the next line reads the first element and an empty list must end the test
    // here.
    ASSERT_EQ(run.remindedTitles(), (QStringList{"자정 넘어@2026-06-11"}));
    EXPECT_EQ(run.reminded[0].start, local(tomorrow, QStringLiteral("00:05:00")));
    ASSERT_EQ(run.shown->size(), 1);
    EXPECT_EQ(run.shown->at(0).title, QStringLiteral("00:05 자정 넘어"));
    // After midnight the same entry is not reminded a second time; 00:30 comes in its own window.
    run.clock.advance(qint64(30) * 60 * 1000);
    // The clock now stands at 00:25. The window of the 00:30 entry opened at 00:20, and the 00:05
    // entry was still due just after midnight without being reminded again.
    EXPECT_EQ(run.remindedTitles(), (QStringList{"자정 넘어@2026-06-11", "아직 멀어@2026-06-11"}));
}

TEST(DesktopServicesReminders, OffWithZeroOrANegativeStoredValue)
{
    for (const int minutes : {0, -5}) {
        SCOPED_TRACE(minutes);
        ServicesRun run(local(kDay, QStringLiteral("09:25:00")));
        // Stored before start(), as a value left in the file would be. A negative number must act
        // like zero and not move the window past the entry's start.
        ASSERT_TRUE(run.prefs->setValue(QStringLiteral("reminder_minutes"), minutes));
        run.put({.day = kDay, .title = QStringLiteral("회의"), .startMinute = 9 * 60 + 30});
        run.start();
        // Four ticks lead from 09:25:00 to 09:27:00, inside the default window, so only the
        // setting can keep the services quiet.
        run.clock.advance(4 * DesktopServices::tickMs);
        EXPECT_TRUE(run.reminded.isEmpty());
        // Switched on again from the settings: stored, and the next tick reminds.
        ASSERT_TRUE(run.services->setReminderMinutes(30));
        EXPECT_EQ(run.prefs->getInt(QStringLiteral("reminder_minutes")), 30);
        // At 09:27:30, with the window now opening at 09:00, the entry is due and has not been
        // reminded before in this run.
        run.clock.advance(DesktopServices::tickMs);
        EXPECT_EQ(run.reminded.size(), 1);
    }
}

TEST(DesktopServicesReminders, WithoutANotificationServiceTheCalendarStillReminds)
{
    ServicesRun run(local(kDay, QStringLiteral("09:25:00")));
    // Has to be set before start(), because make() hands the value to the notifier it builds.
    run.notifierAvailable = false;
    run.put({.day = kDay, .title = QStringLiteral("회의"), .startMinute = 9 * 60 + 30});
    run.start();
    EXPECT_TRUE(run.backupDone());
    EXPECT_TRUE(run.services->lastBackup().has_value()) << "the backup step runs on";
    run.clock.advance(DesktopServices::tickMs);
    EXPECT_EQ(run.reminded.size(), 1);
    // The reminder signal still went out, so the calendar can show it itself; only the system
    // notification is left out.
    EXPECT_TRUE(run.shown->isEmpty());
}

// Backups -------------------------------------------------------------------------------------

TEST(DesktopServicesBackup, FirstStartOfADayBacksUpTheSecondDoesNotAndMidnightDoes)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    const Entry kept = run.put({.day = kDay, .title = QStringLiteral("백업될 일정")});
    // The spy is attached between make() and start(), so the signal of the first copy cannot be
    // missed.
    QSignalSpy finished(&run.make(), &DesktopServices::backupFinished);
    run.services->start(*run.repository, *run.store);
    ASSERT_TRUE(run.backupDone());
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool());

    const QString copy = QDir(run.backups()).filePath(QStringLiteral("일정-2026-06-10.db"));
    ASSERT_TRUE(QFile::exists(copy));
    EXPECT_EQ(backupNames(run.backups()), (QStringList{"일정-2026-06-10.db"})) << "no temporary file stays";
    // A real database with the entry in it.
    EXPECT_EQ(SqliteLocalStore::open(copy)->get(kept.id()).value().title(), kept.title());
    // Only this user reads the folder and the copy.
    EXPECT_EQ(QFileInfo(run.backups()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The time comes from the test clock, which stood still during the copy; that is why it can be
    // compared to the millisecond.
    EXPECT_EQ(run.prefs->getString(QStringLiteral("last_backup")), QStringLiteral("2026-06-10T08:00:00.000"));
    EXPECT_EQ(run.services->lastBackup(), local(kDay, QStringLiteral("08:00:00")));

    // A second start the same day: none.
    run.clock.advance(qint64(6) * 3600 * 1000);
    run.restart();
    // Checked directly after the restart, without waiting: at 14:00 on the same day no copy may
    // even have begun.
    EXPECT_FALSE(run.services->backupRunning());
    EXPECT_EQ(run.services->lastBackup(), local(kDay, QStringLiteral("08:00:00")));

    // Running across midnight: the new day's copy within 30 s of it.
    const QDateTime midnight(kDay.addDays(1), QTime(0, 0));
    // Advances from 14:00:00 to 23:59:59, the last second in which the day's copy still counts as
    // current.
    run.clock.advance(QDateTime::fromMSecsSinceEpoch(run.clock.nowMs()).msecsTo(midnight) - 1000);
    ASSERT_TRUE(run.backupDone());
    EXPECT_EQ(backupNames(run.backups()).size(), 1);
    // One second to midnight and one full tick interval: whatever the phase of the ticks, one of
    // them falls on the new day.
    run.clock.advance(1000 + DesktopServices::tickMs);
    ASSERT_TRUE(run.backupDone());
    EXPECT_EQ(backupNames(run.backups()), (QStringList{"일정-2026-06-10.db", "일정-2026-06-11.db"}));
    EXPECT_EQ(run.services->lastBackup()->date(), kDay.addDays(1));
}

TEST(DesktopServicesBackup, KeepsThe30NewestAndDeletesOnlyItsOwnFiles)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    ASSERT_TRUE(QDir().mkpath(run.backups()));
    // 30 older daily copies; with today's there are 31.
    for (int i = 1; i <= 30; ++i) {
        // Empty files are enough, since the clean-up goes by the names. The loop covers kDay-1 to
        // kDay-30; with today's copy, keeping 30 drops exactly kDay-30.
        QFile f(QDir(run.backups()).filePath(DesktopServices::backupFileName(kDay.addDays(-i))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Each name resembles the services' own in part: the ending alone, the prefix without a date,
    // a full name with something after it, or the ending of a temporary file. Only a match of the
    // whole name may lead to a deletion.
    const QStringList strangers{"다른 프로그램.db", "일정-메모.db", "일정-2026-06-10.db.bak", "notes.part", "notes.txt"};
    for (const QString& name : strangers + QStringList{"일정-2026-06-01.db.part"}) {
        QFile f(QDir(run.backups()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    run.start();
    ASSERT_TRUE(run.backupDone());
    const QStringList names = backupNames(run.backups());
    EXPECT_FALSE(names.contains(DesktopServices::backupFileName(kDay.addDays(-30)))) << "the oldest goes";
    EXPECT_TRUE(names.contains(DesktopServices::backupFileName(kDay.addDays(-29))));
    EXPECT_TRUE(names.contains(DesktopServices::backupFileName(kDay)));
    for (const QString& name : strangers)
        EXPECT_TRUE(names.contains(name)) << qPrintable(name);
    EXPECT_FALSE(names.contains(QStringLiteral("일정-2026-06-01.db.part"))) << "a copy cut short by a crash goes";
    // The total catches what the single checks would miss: 30 copies and the five foreign files
    // make 35, with nothing else lost or left over.
    EXPECT_EQ(names.size(), 30 + strangers.size());
}

TEST(DesktopServicesBackup, AFailedBackupKeepsTheLastTimeAndTheNextTickTriesAgain)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    // Yesterday's time makes a copy due today and gives the failure an old value that it must
    // leave unchanged, in memory and in the file.
    ASSERT_TRUE(run.prefs->setValue(QStringLiteral("last_backup"), QStringLiteral("2026-06-09T07:00:00.000")));
    // The backup folder cannot be made: a file has its name.
    ASSERT_TRUE(QDir().mkpath(run.path(QStringLiteral("documents"))));
    QFile blocker(run.backups());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    run.start();
    ASSERT_TRUE(run.backupDone());
    EXPECT_EQ(run.services->lastBackup(), local(kDay.addDays(-1), QStringLiteral("07:00:00")));
    EXPECT_EQ(run.prefs->getString(QStringLiteral("last_backup")), QStringLiteral("2026-06-09T07:00:00.000"));

    ASSERT_TRUE(QFile::remove(run.backups()));
    // Nothing but a tick happens between removing the obstacle and the new copy: the services
    // retry by themselves because the last backup is still yesterday's.
    run.clock.advance(DesktopServices::tickMs);
    ASSERT_TRUE(run.backupDone());
    EXPECT_EQ(run.services->lastBackup()->date(), kDay);
    EXPECT_TRUE(QFile::exists(QDir(run.backups()).filePath(QStringLiteral("일정-2026-06-10.db"))));
}

TEST(DesktopServicesBackup, BackupNowReplacesTheDaysCopyAndOldBackupsAreFound)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    run.start();
    ASSERT_TRUE(run.backupDone());
    // Written after the day's first copy, so it can be found in the file only if that copy is
    // replaced.
    const Entry later = run.put({.day = kDay, .title = QStringLiteral("나중에 쓴 일정")});
    // Moves the clock one minute, so the new stamp of 08:01 differs from that of the first copy.
    run.clock.advance(60'000);
    // backupNow() is a coroutine; waitFor runs the event loop until it has finished and returns
    // its result. Unlike start(), it copies although the day already has a backup.
    EXPECT_TRUE(QCoro::waitFor(run.services->backupNow()));
    const QString copy = QDir(run.backups()).filePath(QStringLiteral("일정-2026-06-10.db"));
    EXPECT_TRUE(SqliteLocalStore::open(copy)->get(later.id()).has_value());
    EXPECT_EQ(run.prefs->getString(QStringLiteral("last_backup")), QStringLiteral("2026-06-10T08:01:00.000"));

    EXPECT_FALSE(run.services->hasOldBackups());
    // A folder of another name beside the current one. The services report it only once it holds a
    // backup, and here they are asked again after each step.
    const QString old = run.path(QStringLiteral("documents/") + QString::fromUtf8(DesktopServices::oldBackupFolderName));
    ASSERT_TRUE(QDir().mkpath(old));
    EXPECT_FALSE(run.services->hasOldBackups()) << "an empty folder holds no backups";
    QFile f(QDir(old).filePath(QStringLiteral("일정-2025-01-01.db")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(run.services->hasOldBackups());
    EXPECT_EQ(run.services->oldBackupFolder(), old);
}

TEST(DesktopServicesBackup, OneCopyAtATimeAndNoneBeforeTheStart)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    // Only built, not started: without a store backupNow() must return false and must not create
    // the backup folder either.
    run.make();
    EXPECT_FALSE(QCoro::waitFor(run.services->backupNow())) << "no database yet";
    EXPECT_FALSE(QDir(run.backups()).exists());

    // The start's copy runs; the settings' button meanwhile waits for it and shares its outcome.
    QSignalSpy finished(run.services.get(), &DesktopServices::backupFinished);
    run.services->start(*run.repository, *run.store);
    // An ASSERT, because with the first copy already finished the next call would make one of its
    // own, and the sharing would go untested.
    ASSERT_TRUE(run.services->backupRunning());
    EXPECT_TRUE(QCoro::waitFor(run.services->backupNow()));
    // One signal for two requests shows that the second joined the running copy instead of
    // starting another.
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(backupNames(run.backups()), (QStringList{"일정-2026-06-10.db"}));
}

// Store watch ---------------------------------------------------------------------------------

TEST(DesktopServicesWatch, AnotherConnectionsWriteRefreshesWithin2sAndTheOwnNever)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    run.start();
    ASSERT_TRUE(run.backupDone());
    // Attached after the start and its backup, so the counts below hold only what the test itself
    // causes.
    QSignalSpy changed(run.repository.get(), &EntryRepository::changed);

    // The calendar's own write tells its listeners itself; the watch adds nothing.
    run.repository->create(kDay, QStringLiteral("내가 쓴 일정"));
    ASSERT_EQ(changed.size(), 1);
    // Five watch intervals give the watch ample chance to mistake the calendar's own write for a
    // foreign one.
    run.clock.advance(5 * DesktopServices::watchMs);
    EXPECT_EQ(changed.size(), 1);

    // The memo program's connection writes a row.
    {
        // A second connection to the same database file, as another process would have. The block
        // closes it before the clock moves on.
        std::unique_ptr<SqliteLocalStore> memo = SqliteLocalStore::open(run.dbPath());
        memo->put(Entry({.id = newUuid(), .day = kDay, .title = QStringLiteral("메모에서 온 일정"), .modifiedAt = UtcInstant::now()}),
                  true);
    }
    run.clock.advance(DesktopServices::watchMs);
    EXPECT_EQ(changed.size(), 2);
    run.clock.advance(5 * DesktopServices::watchMs);
    // The watch has to remember the state it has seen; otherwise every later interval would report
    // the same write again.
    EXPECT_EQ(changed.size(), 2) << "once per outside write";

    // After stop nothing more is watched.
    run.services->stop();
    {
        std::unique_ptr<SqliteLocalStore> memo = SqliteLocalStore::open(run.dbPath());
        memo->put(Entry({.id = newUuid(), .day = kDay, .title = QStringLiteral("그 뒤"), .modifiedAt = UtcInstant::now()}), true);
    }
    run.clock.advance(5 * DesktopServices::watchMs);
    EXPECT_EQ(changed.size(), 2);
    // stop() must also take its timers off the clock: nothing may be left waiting there to call
    // back into the stopped services.
    EXPECT_EQ(run.clock.pending(), 0);
}

// Auto start ----------------------------------------------------------------------------------

TEST(DesktopServicesAutoStart, WrittenAtEveryStartAndRemovedWhenTurnedOff)
{
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    const QString file = run.path(QStringLiteral("autostart/mirovat.desktop"));
    run.start();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "on by default";
    // The whole file is compared, with the quoted program path filled in. That program does not
    // exist in this test, so the entry is written without looking for it.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("[Desktop Entry]\n"
                                                             "Type=Application\n"
                                                             "Name=티보메르\n"
                                                             "Exec=\"%1\"\n"
                                                             "Terminal=false\n"
                                                             "X-GNOME-Autostart-enabled=true\n")
                                                  .arg(run.path(QStringLiteral("prog/mirovat_sync"))));
    f.close();

    QSignalSpy changed(run.services.get(), &DesktopServices::autoStartChanged);
    // One call is expected to do three things: remove the file, store the setting and emit the
    // signal once.
    EXPECT_TRUE(run.services->setAutoStart(false));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(run.prefs->getBool(QStringLiteral("auto_start")), false);
    EXPECT_EQ(changed.size(), 1);
    // Off stays off at the next start; on again writes it again.
    run.restart();
    // restart() reads the preferences from disk again, so this shows that the setting was saved
    // and not merely kept in memory.
    EXPECT_FALSE(run.services->autoStart());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(run.services->setAutoStart(true));
    EXPECT_TRUE(QFile::exists(file));
    // Removed behind the calendar's back, it comes back with the next start.
    ASSERT_TRUE(QFile::remove(file));
    // No setting changes here; the start alone writes the file again, because auto start is still
    // on.
    run.restart();
    EXPECT_TRUE(QFile::exists(file));
}

// The memo program ----------------------------------------------------------------------------

namespace {

// This user's processes that run exe.
QList<int> processesOf(const QString& path)
{
    // The links in /proc hold resolved paths, so the path is resolved as well before comparing.
    // The file must exist, as canonicalFilePath gives an empty string otherwise.
    const QString exe = QFileInfo(path).canonicalFilePath();
    QList<int> pids;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries that are no process, or whose link this user may not read, give an empty target
        // and so do not match.
        if (QFile::symLinkTarget(proc.filePath(pid + QStringLiteral("/exe"))) == exe)
            pids << pid.toInt();
    }
    return pids;
}

// Whether any process of this user runs a program of the memo program's name.
bool memoProgramRuns()
{
    // Compares only the file name, unlike processesOf, so a copy installed in any folder counts.
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo(QFile::symLinkTarget(proc.filePath(pid + QStringLiteral("/exe")))).fileName() ==
            QLatin1String("brimlote"))
            return true;
    return false;
}

} // namespace

TEST(DesktopServicesMemo, StartedOnceBesideTheCalendarAndNeverTwice)
{
    // The calendar looks for the memo program by name among all processes, as it should; one that
    // runs already (a person's, on a developer's machine) leaves nothing to start. The suite's own
    // tests that run it hold a lock against this one.
    if (memoProgramRuns())
        GTEST_SKIP() << "a memo program runs on this machine already";
    ServicesRun run(local(kDay, QStringLiteral("08:00:00")));
    // Not installed: nothing starts, nothing fails.
    run.start();
    // The setting is on by default, and it stays on although there is no program to start yet.
    EXPECT_TRUE(run.services->memoWithCalendar());
    EXPECT_TRUE(run.services->setMemoWithCalendar(true));

    const QString exe = run.path(QStringLiteral("prog/memo/brimlote"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRIMLOTE_STANDIN_PATH), exe));
    // The services start this copy as a program, so the owner needs the right to execute it.
    ASSERT_TRUE(QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString log = run.path(QStringLiteral("standin.log"));
    // A child process inherits the environment it finds when it starts, so both variables are set
    // before the memo program is first switched on.
    qputenv("BRIMLOTE_STANDIN_LOG", log.toLocal8Bit());
    qputenv("BRIMLOTE_STANDIN_OWNER", QByteArray::number(QCoreApplication::applicationPid()));

    // Switched off, a start leaves it alone.
    EXPECT_TRUE(run.services->setMemoWithCalendar(false));
    run.restart();
    // The program is installed now, so only the stored setting can have kept the restart from
    // starting it.
    EXPECT_TRUE(processesOf(exe).isEmpty());

    // On: started, in its own folder.
    EXPECT_TRUE(run.services->setMemoWithCalendar(true));
    EXPECT_EQ(run.prefs->getBool(QStringLiteral("memo_with_calendar")), true);
    const QList<int> first = processesOf(exe);
    // No waiting is needed: the process has to exist by the time setMemoWithCalendar returns. The
    // ASSERT protects first[0] below.
    ASSERT_EQ(first.size(), 1);
    // The program writes its log at its own pace. The closing line feed shows that the line is
    // complete, so the comparison below does not read half of it.
    ASSERT_TRUE(waitUntil([&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n');
    }));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The line holds the process id and the working folder, which must be the program's own folder
    // and not the one the calendar runs in.
    EXPECT_EQ(QString::fromLocal8Bit(f.readAll()).trimmed(),
              QString::number(first[0]) + QLatin1Char(' ') + QFileInfo(exe).absolutePath());

    // Already running: neither the setting nor a new start of the calendar starts a second one.
    EXPECT_TRUE(run.services->setMemoWithCalendar(true));
    run.restart();
    // The list must hold the same process id as before: a second process would lengthen it, and
    // one stopped and started anew would change the number.
    EXPECT_EQ(processesOf(exe), first);

    // The memo program outlives the services that started it, as the restart above shows, so the
    // test ends it itself and waits for that before its folder is removed.
    for (const int pid : first)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return processesOf(exe).isEmpty(); }));
    // The environment belongs to the whole test process; left set, the variables would reach
    // programs started by later tests.
    qunsetenv("BRIMLOTE_STANDIN_LOG");
    qunsetenv("BRIMLOTE_STANDIN_OWNER");
}

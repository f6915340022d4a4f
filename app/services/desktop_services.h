#pragma once

#include "app/models/entry.h"
#include "app/platform/auto_start.h"
#include "app/platform/memo_launcher.h"
#include "app/platform/system_notifier.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tivomer {

class ClockTimer;
class EntryRepository;
class PreferenceStore;
class SqliteLocalStore;
class SyncClock;

// One reminder that fell due: the entry as listed for its day, and when it starts. The day is
// today, or tomorrow for an entry just after midnight whose lead time began before it.
struct Reminder
{
    Entry entry;
    QDate day;
    QDateTime start;  // local time
    int minutes = 0;  // the lead time set when it fell due
};

// What the background services run on; every member left empty takes the platform's own.
struct DesktopServicesOptions
{
    SyncClock* clock = nullptr;              // the system clock
    PreferenceStore* preferences = nullptr;  // PreferenceStore::shared()
    std::unique_ptr<AutoStart> autoStart;    // the running program's registration
    std::unique_ptr<MemoLauncher> memo;      // brimlote beside the running program
    std::unique_ptr<SystemNotifier> notifier;
    QString backupBase;                      // defaultBackupBase()
};

// The calendar's periodic and system-facing work while it runs: the watch for another program's
// writes to the database, the memo program's start, auto start, reminders with their system
// notifications, and the daily backup with its retention. Every step of start() stands on its own:
// one that fails (no notification service, an unwritable autostart folder) leaves the others
// running. Time goes through the SyncClock, so tests drive the 2 s watch and the 30 s tick.
class DesktopServices final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopServices)

public:
    static constexpr qint64 watchMs = 2'000;
    static constexpr qint64 tickMs = 30'000;
    static constexpr int keptBackups = 30;
    static constexpr int defaultReminderMinutes = 10;
    static constexpr auto appName = "티보메르";
    static constexpr auto backupFolderName = "티보메르 백업";
    static constexpr auto oldBackupFolderName = "미로바트 백업";

    explicit DesktopServices(DesktopServicesOptions options = {}, QObject* parent = nullptr);
    ~DesktopServices() override;

    // On Windows the OneDrive folder, else the user's profile; on Linux the Documents folder.
    // Always a folder of this user.
    static QString defaultBackupBase();
    // "일정-" + day key + ".db": the only names the retention ever deletes.
    static QString backupFileName(const QDate& day);
    static bool isBackupFileName(const QString& fileName);

    // Once, right after the repository exists; the repository outlives the services. The store is
    // the repository's own, given by the start-up that opened it: the watch reads its file's
    // version on the repository's connection, and backups copy its file on one of their own.
    void start(EntryRepository& repository, SqliteLocalStore& store);
    // On quit: the timers stop, nothing else is undone.
    void stop();
    bool started() const { return _repository != nullptr; }

    bool memoWithCalendar() const { return _memoWithCalendar; }
    int reminderMinutes() const { return _reminderMinutes; }
    bool autoStart() const { return _autoStart; }
    std::optional<QDateTime> lastBackup() const { return _lastBackup; }

    // Each stores its preference first; false when that failed, and the value stays as it was.
    [[nodiscard]] bool setMemoWithCalendar(bool on);
    // True when stored and the registration followed.
    [[nodiscard]] bool setAutoStart(bool on);
    [[nodiscard]] bool setReminderMinutes(int minutes);

    // A copy of the database into the backup folder, made from a connection of its own on a
    // worker thread; true on success. One at a time: a second call while one runs waits for it
    // and gives its outcome.
    QCoro::Task<bool> backupNow();
    bool backupRunning() const { return _backupRunning; }
    QString backupFolder() const;
    QString oldBackupFolder() const;
    bool hasOldBackups() const;

    // A system notification; texts are plain and reach the system as such. Failures are ignored.
    void notify(const QString& title, const QString& body);

    // The steps, for the timers and tests.
    void _watchStore();
    void _checkReminders();
    void _backupIfDue();
    void _startMemo();
    void _applyAutoStart(bool on);

signals:
    // One per reminder that falls due; the home shows its alert.
    void reminders(const tivomer::Reminder& reminder);
    void memoWithCalendarChanged();
    void reminderMinutesChanged();
    void autoStartChanged();
    void lastBackupChanged();
    // After every backup, from the tick or backupNow.
    void backupFinished(bool ok);

private:
    QDateTime _now() const;
    void _armWatch();
    void _armTick();
    void _onWatch();
    void _onTick();
    void _remindFor(const QDate& day, const QDateTime& now);
    void _pruneBackups(const QString& folder);

    DesktopServicesOptions _options;
    SyncClock& _clock;
    PreferenceStore* _prefs = nullptr;
    EntryRepository* _repository = nullptr;
    SqliteLocalStore* _store = nullptr;
    bool _memoWithCalendar = true;
    int _reminderMinutes = defaultReminderMinutes;
    bool _autoStart = true;
    std::optional<QDateTime> _lastBackup;
    QSet<QString> _notified;
    std::optional<qint64> _dataVersion;
    std::unique_ptr<ClockTimer> _watchTimer;
    std::unique_ptr<ClockTimer> _tickTimer;
    bool _notifierReady = false;
    bool _backupRunning = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tivomer

Q_DECLARE_METATYPE(tivomer::Reminder)

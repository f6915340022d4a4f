/*
 * Does the calendar's background work on the desktop: it notices changes made to the store from
 * outside, announces entries about to start, backs up the database when the day has no copy yet,
 * and applies the auto start and memo program settings. start() loads the preferences and then
 * sets these pieces going one after another, each under guarded. Two single-shot timers that rearm
 * themselves drive the store watch and the tick until stop(). The copying itself happens on a pool
 * thread, and backupNow() picks up its result.
 */
#include "app/services/desktop_services.h"

#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/tr.h"
#include "app/platform/auto_start.h"
#include "app/platform/error_boundary.h"
#include "app/platform/memo_launcher.h"
#include "app/platform/preference_store.h"
#include "app/platform/system_notifier.h"
#include "app/sync/sync_clock.h"
#include "common/sqlite_database.h"
#include "common/utc_instant.h"
#include "common/uuid.h"
#include "app/platform/signal_wait.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(lcServices, "tivomer.services")

constexpr auto kMemoWithCalendar = "memo_with_calendar";
constexpr auto kReminderMinutes = "reminder_minutes";
constexpr auto kAutoStart = "auto_start";
constexpr auto kLastBackup = "last_backup";

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Anchored at both ends, so the .part file of a copy in progress does not match. Pruning deletes
// by this pattern, so widening it puts more of the folder's files at risk.
const QRegularExpression& backupNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^일정-\\d{4}-\\d{2}-\\d{2}\\.db$"));
    return pattern;
}

struct CopyResult
{
    bool ok = false;
    QString error;
};

// The file reaches the disk before it replaces the day's old copy: VACUUM INTO does not sync it.
bool syncFile(const QString& path, QString* error)
{
#ifdef Q_OS_UNIX
    // fsync needs no write access, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = QStringLiteral("the copy could not be written to the disk");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
#else
    QFile file(path);
    // _commit needs a handle with write access; ReadWrite gives that without truncating the
    // finished copy, as WriteOnly would.
    if (!file.open(QIODevice::ReadWrite) || _commit(file.handle()) != 0) {
        *error = QStringLiteral("the copy could not be written to the disk");
        return false;
    }
    return true;
#endif
}

// Runs on a worker thread with its own connection, so the UI's connection and thread stay free.
// A reader connection sees one consistent snapshot of the file, also while the calendar writes.
CopyResult copyDatabase(const QString& source, const QString& target)
{
    // The copy grows under another name beside the target: a failure before the rename leaves the
    // day's old copy in place, and the rename stays within one folder.
    const QString temporary = target + QStringLiteral(".part");
    CopyResult result;
    try {
        // VACUUM INTO refuses a file that already has content, and a run cut short may have left
        // one.
        QFile::remove(temporary);
        {
            // The inner scope closes the connection before the file is synced and renamed.
            std::unique_ptr<SqliteDatabase> db = SqliteDatabase::open(source, SqliteDatabase::Mode::ReadOnly);
            // A lock held by a writer is waited for, up to this time, instead of failing the copy
            // at once.
            db->exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(SqliteLocalStore::busyTimeoutMs));
            db->prepare(QStringLiteral("VACUUM INTO ?")).bind(1, temporary).run();
        }
        QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner);
        if (!syncFile(temporary, &result.error)) {
            QFile::remove(temporary);
            return result;
        }
#ifdef Q_OS_WIN
        // Windows renames only onto a free name.
        const bool renamed = (!QFile::exists(target) || QFile::remove(target)) && QFile::rename(temporary, target);
#else
        // rename() replaces the old copy in one step; QFile::rename would refuse an existing one.
        const bool renamed = std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
#endif
        if (!renamed) {
            QFile::remove(temporary);
            result.error = QStringLiteral("the copy could not replace %1").arg(target);
            return result;
        }
        result.ok = true;
    } catch (const std::exception& e) {
        // Exceptions end here as a text in the result; one that escaped on the pool thread would
        // leave the promise without its result.
        QFile::remove(temporary);
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace

DesktopServices::DesktopServices(DesktopServicesOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _clock(_options.clock ? *_options.clock : SyncClock::system())
{
    if (!_options.autoStart)
        _options.autoStart = makeAutoStart();
    if (!_options.memo)
        _options.memo = makeMemoLauncher();
    if (_options.backupBase.isEmpty())
        _options.backupBase = defaultBackupBase();
}

DesktopServices::~DesktopServices() = default;

QString DesktopServices::defaultBackupBase()
{
#ifdef Q_OS_WIN
    // OneDrive is asked first, so with both variables set the backups go to its folder and not to
    // the profile.
    for (const char* name : {"OneDrive", "USERPROFILE"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    // The Windows temporary folder lies in the user's own profile.
    return QDir::tempPath();
#else
    // The location is empty when the system names no such folder; the home folder then takes its
    // place.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
#endif
}

QString DesktopServices::backupFileName(const QDate& day)
{
    // This must keep the form that backupNamePattern() accepts, or _pruneBackups would neither
    // count nor delete the new copies.
    return QStringLiteral("일정-") + dayKey(day) + QStringLiteral(".db");
}

bool DesktopServices::isBackupFileName(const QString& fileName)
{
    return backupNamePattern().match(fileName).hasMatch();
}

QString DesktopServices::backupFolder() const
{
    return QDir(_options.backupBase).filePath(QString::fromUtf8(backupFolderName));
}

QString DesktopServices::oldBackupFolder() const
{
    return QDir(_options.backupBase).filePath(QString::fromUtf8(oldBackupFolderName));
}

bool DesktopServices::hasOldBackups() const
{
    const QDir folder(oldBackupFolder());
    if (!folder.exists())
        return false;
    // Any .db file counts here, not just names of the current backup form.
    return !folder.entryList({QStringLiteral("*.db")}, QDir::Files).isEmpty();
}

QDateTime DesktopServices::_now() const
{
    // Reminders and backups both take the time from _clock, so a clock given in the options
    // governs them together with the timers.
    return QDateTime::fromMSecsSinceEpoch(_clock.nowMs());
}

void DesktopServices::start(EntryRepository& repository, SqliteLocalStore& store)
{
    _repository = &repository;
    _store = &store;
    (void)guarded({}, QStringLiteral("store watch"), [this] { _watchStore(); });

    // The preferences must be loaded before the memo, auto start and backup steps below, which act
    // on the values read here.
    _prefs = _options.preferences ? _options.preferences : &PreferenceStore::shared();
    _memoWithCalendar = _prefs->getBool(key(kMemoWithCalendar)).value_or(true);
    // The lead is held between -1 and 1440 minutes, so a stored 5000 becomes 1440. One day is the
    // most that _checkReminders can serve, as it looks at today and tomorrow only; zero and below
    // turn reminders off.
    _reminderMinutes = int(std::clamp<qint64>(_prefs->getInt(key(kReminderMinutes)).value_or(defaultReminderMinutes),
                                              -1, 24 * 60));
    _autoStart = _prefs->getBool(key(kAutoStart)).value_or(true);
    _lastBackup.reset();
    // A time that is absent or cannot be parsed leaves _lastBackup empty, which makes a backup due
    // at once.
    if (const std::optional<QString> text = _prefs->getString(key(kLastBackup))) {
        if (const std::optional<UtcInstant> at = UtcInstant::fromLocalText(*text))
            _lastBackup = QDateTime::fromMSecsSinceEpoch(at->msecs());
    }

    (void)guarded({}, QStringLiteral("memo program"), [this] { _startMemo(); });
    (void)guarded({}, QStringLiteral("auto start"), [this] { _applyAutoStart(_autoStart); });
    (void)guarded({}, QStringLiteral("notifications"), [this] {
        // Made here, not with the services: the session bus it connects to takes a while.
        if (!_options.notifier)
            _options.notifier = makeSystemNotifier();
        _notifierReady = _options.notifier->setUp(QString::fromUtf8(appName));
        if (!_notifierReady)
            qCInfo(lcServices) << "no notification service; reminders show in the calendar only";
    });
    (void)guarded({}, QStringLiteral("backup"), [this] { _backupIfDue(); });
    // The backup has just been checked, while reminders wait for the first tick, tickMs from now.
    _armTick();
}

void DesktopServices::stop()
{
    // A backup already under way is not stopped here; it runs to its end.
    _watchTimer.reset();
    _tickTimer.reset();
}

// Store watch --------------------------------------------------------------------------------

void DesktopServices::_watchStore()
{
    _watchTimer.reset();
    if (!_store)
        return;
    // The version at this moment is the baseline, so only later changes are reported.
    _dataVersion = _store->dataVersion();
    _armWatch();
}

void DesktopServices::_armWatch()
{
    _watchTimer = _clock.singleShot(watchMs, [this] { _onWatch(); });
}

void DesktopServices::_onWatch()
{
    // Armed before the read, so a failure below does not end the watch.
    _armWatch();
    // A failed read is tried again by the next tick.
    (void)guarded({}, QStringLiteral("store watch"), [this] {
        if (!_store)
            return;
        const qint64 version = _store->dataVersion();
        if (_dataVersion == version)
            return;
        // Remembered before the call, so the same change is not reported again if the repository
        // throws.
        _dataVersion = version;
        _repository->storeChangedOutside();
    });
}

// Tick: reminders, then the backup ------------------------------------------------------------

void DesktopServices::_armTick()
{
    _tickTimer = _clock.singleShot(tickMs, [this] { _onTick(); });
}

void DesktopServices::_onTick()
{
    // Armed first: a listener that runs a nested event loop (a modal alert) must not stop the tick.
    _armTick();
    (void)guarded({}, QStringLiteral("reminders"), [this] { _checkReminders(); });
    (void)guarded({}, QStringLiteral("backup"), [this] { _backupIfDue(); });
}

void DesktopServices::_checkReminders()
{
    if (!_repository || _reminderMinutes <= 0)
        return;
    const QDateTime now = _now();
    const QDate today = now.date();
    _remindFor(today, now);
    // An entry just after midnight is reminded before it, on the day before.
    const QDate tomorrow = today.addDays(1);
    // With a lead of 30 minutes, tomorrow is searched once less than 1800 seconds are left. At
    // 23:45 there are 900, so an entry at 00:10, due for its reminder since 23:40, is found.
    if (now.secsTo(QDateTime(tomorrow, QTime(0, 0))) < qint64(_reminderMinutes) * 60)
        _remindFor(tomorrow, now);
}

void DesktopServices::_remindFor(const QDate& day, const QDateTime& now)
{
    const int minutes = _reminderMinutes;
    QList<Reminder> due;
    for (const Entry& entry : _repository->entriesOn(day)) {
        if (!entry.startMinute())
            continue;
        const QDateTime start = QDateTime(day, QTime(0, 0)).addSecs(qint64(*entry.startMinute()) * 60);
        const QDateTime remindAt = start.addSecs(-qint64(minutes) * 60);
        // For an entry at 09:00 and a lead of 10 minutes the window runs from 08:50 up to, but not
        // including, 09:00. A tick anywhere inside it will do, and an entry that has already begun
        // gets no late reminder.
        if (now < remindAt || now >= start)
            continue;
        // The day is part of the key, so an entry that appears on several days is reminded once
        // for each.
        const QString reminderKey = entry.id() + QLatin1Char('@') + dayKey(day);
        if (_notified.contains(reminderKey))
            continue;
        _notified.insert(reminderKey);
        due.append(Reminder{.entry = entry, .day = day, .start = start, .minutes = minutes});
    }
    // Every reminder is taken before any listener runs, so a modal alert cannot repeat one.
    for (const Reminder& reminder : due) {
        const QString what = reminder.entry.shownTitle();
        // The notification goes out before the signal, so a listener that blocks in a modal alert
        // does not hold back its own entry's notification.
        notify(formatMinute(*reminder.entry.startMinute()) + QLatin1Char(' ') + what,
               tivomer::tr(QStringLiteral("{minutes}분 뒤에 시작해요."), {{QStringLiteral("minutes"), minutes}}));
        emit reminders(reminder);
    }
}

void DesktopServices::notify(const QString& title, const QString& body)
{
    // Without a notification service this does nothing, but _remindFor still emits its signal, so
    // the calendar can show the reminder itself.
    if (!_notifierReady)
        return;
    (void)guarded({}, QStringLiteral("notification"), [&] {
        _options.notifier->show(SystemNotification{.id = newUuid(), .title = title, .body = body, .silent = false});
    });
}

// Backups -------------------------------------------------------------------------------------

void DesktopServices::_backupIfDue()
{
    if (_backupRunning)
        return;
    // Calendar days are compared, not 24 hours: a backup at 23:50 is followed by another soon
    // after midnight. A failed one leaves _lastBackup unchanged, so the next tick tries again.
    if (_lastBackup && _lastBackup->date() == _now().date())
        return;
    // The object is passed as an argument and not captured: a capture would live in the temporary
    // lambda, which is gone while the coroutine is still suspended, whereas a parameter is kept in
    // the coroutine's frame.
    guardedTask({}, QStringLiteral("backup"), [](DesktopServices* self) -> QCoro::Task<> {
        (void)co_await self->backupNow();
    }(this));
}

QCoro::Task<bool> DesktopServices::backupNow()
{
    // A second caller starts no copy of its own; it waits for the running one and shares its
    // outcome, and a wait that ends without a value counts as a failure.
    if (_backupRunning) {
        auto finished = awaitSignal(this, &DesktopServices::backupFinished);
        const std::optional<bool> ok = co_await finished;
        co_return ok.value_or(false);
    }
    if (!_store)
        co_return false;
    const QString folder = backupFolder();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcServices) << "the backup folder cannot be made:" << folder;
        emit backupFinished(false);
        co_return false;
    }
    // Other users of the machine read neither the folder nor the copies.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // One reading of the clock serves the file name, _lastBackup and the stored time, so a copy
    // that runs past midnight belongs to the day it began.
    const QDateTime now = _now();
    const QString target = QDir(folder).filePath(backupFileName(now.date()));
    // The worker is given plain strings, never this object or the store, since either may be gone
    // before the copy ends.
    const QString source = _store->database().path();

    // Set before the first wait of this path, so a call that comes in during the copy takes the
    // waiting branch above.
    _backupRunning = true;
    // A QPromise can only be moved; the shared pointer makes the callable handed to the pool
    // copyable.
    auto promise = std::make_shared<QPromise<CopyResult>>();
    QFuture<CopyResult> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, source, target] {
        promise->addResult(copyDatabase(source, target));
        promise->finish();
    });
    // This object can be destroyed while the coroutine waits, so after each wait its members may
    // be touched only if this pointer has not expired.
    const std::weak_ptr<bool> alive = _alive;
    const CopyResult result = co_await future;
    if (alive.expired())
        co_return false;

    if (!result.ok) {
        // Cleared before the signal, here and at the end, so a listener that asks for a new backup
        // is not sent to wait for the one just over.
        _backupRunning = false;
        qCWarning(lcServices) << "backup failed:" << result.error;
        emit backupFinished(false);
        co_return false;
    }
    // Set before the time is stored: if storing fails, this run still makes no second automatic
    // backup today, though a restart, which reads the older time, would.
    _lastBackup = now;
    emit lastBackupChanged();
    _pruneBackups(folder);
    // Storing the time syncs the disk: it gets a turn of its own, so a frame can come between.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The copy is in place by now, so the answer is true even though its time goes unstored.
    if (alive.expired())
        co_return true;
    const Result<void> stored =
        _prefs ? _prefs->setValue(key(kLastBackup), UtcInstant::fromDateTime(now).toLocalText())
               : Result<void>();
    if (!stored)
        qCWarning(lcServices) << "the time of the backup was not stored:" << stored.error();
    _backupRunning = false;
    emit backupFinished(true);
    co_return true;
}

void DesktopServices::_pruneBackups(const QString& folder)
{
    // Day keys sort as dates, so the names' order is the backups' order; other files stay.
    QStringList names;
    // The five characters of .part are cut off before the name is tested, so unfinished files of
    // other programs are left alone.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (isBackupFileName(name))
            names.append(name);
        // A copy cut short by a crash; no other copy runs while this one ends.
        else if (name.endsWith(QLatin1String(".part")) && isBackupFileName(name.chopped(5)))
            QFile::remove(QDir(folder).filePath(name));
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    // The names now run from newest to oldest. If three were kept and five found, indexes 3 and 4,
    // the two oldest, would go; with no more than the kept number the loop does nothing.
    for (qsizetype i = keptBackups; i < names.size(); ++i) {
        if (!QFile::remove(QDir(folder).filePath(names[i])))
            qCWarning(lcServices) << "an old backup could not be deleted:" << names[i];
    }
}

// Settings ------------------------------------------------------------------------------------

bool DesktopServices::setMemoWithCalendar(bool on)
{
    // Stored first, here and in the other setters: when that fails, neither the member nor its
    // listeners see a change, so memory does not run ahead of the stored setting.
    if (!_prefs || !_prefs->setValue(key(kMemoWithCalendar), on))
        return false;
    if (_memoWithCalendar != on) {
        _memoWithCalendar = on;
        emit memoWithCalendarChanged();
    }
    // Also done when the setting was on already, so switching it on again can restart a memo
    // program closed meanwhile. _startMemo reads the member, which must be updated before this.
    if (on)
        (void)guarded({}, QStringLiteral("memo program"), [this] { _startMemo(); });
    return true;
}

bool DesktopServices::setAutoStart(bool on)
{
    if (!_prefs || !_prefs->setValue(key(kAutoStart), on))
        return false;
    if (_autoStart != on) {
        _autoStart = on;
        emit autoStartChanged();
    }
    // Unlike the start-up, this uses the form that returns the system's answer. False can
    // therefore also mean that the setting was stored but the system did not take it.
    return _options.autoStart->apply(on);
}

bool DesktopServices::setReminderMinutes(int minutes)
{
    if (!_prefs || !_prefs->setValue(key(kReminderMinutes), minutes))
        return false;
    if (_reminderMinutes != minutes) {
        // The new lead counts from the next tick on; entries already in _notified for a day are
        // not reminded again for it.
        _reminderMinutes = minutes;
        emit reminderMinutesChanged();
    }
    return true;
}

// System pieces -------------------------------------------------------------------------------

// Neither waits on the system: the start-up goes on to the first frame.
void DesktopServices::_applyAutoStart(bool on)
{
    // start() comes here with the setting on or off, so the system's registration is brought into
    // line at each start.
    _options.autoStart->applyLater(on);
}

void DesktopServices::_startMemo()
{
    // The setting is checked here because start() calls this whatever its value.
    if (!_memoWithCalendar)
        return;
    _options.memo->startUnlessRunning();
}

} // namespace tivomer

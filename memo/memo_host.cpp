/*
 * Keeps the store, the calendar and the cloud in step while the program runs. Local saves restart
 * short timers on the UI thread, and when these run out the calendar push goes to a worker thread
 * and the sync to the cloud object. Polling finds calendar changes and reads them on a second
 * worker. Workers hand results back through runOnUI(), so views and timers are touched on the UI
 * thread. At the end shutdown() must run before the parts are destroyed.
 */
#include "memo/memo_host.h"

#include "app/platform/error_boundary.h"
#include "memo/memo_log.h"


#include <chrono>
#include <future>

namespace brimlote {

// The parts are borrowed and must outlive the host. No repeating timer runs until start(), but the
// change hook works from here on.
MemoHost::MemoHost(Parts parts, QObject* parent)
    : QObject(parent), _p(parts), _commands(*parts.store, *parts.views)
{
    _poll.setInterval(3000);
    _push.setSingleShot(true);
    _push.setInterval(600);
    _sync.setSingleShot(true);
    _sync.setInterval(1000);
    _periodic.setInterval(20000);
    // The two steps have separate guards, so trouble in the theme check does not cost the calendar
    // read.
    connect(&_poll, &QTimer::timeout, this,
            [this] {
        (void)tivomer::guarded({}, QStringLiteral("memo theme"), [this] {
            if (_pollHook)
                _pollHook();
        });
        (void)tivomer::guarded({}, QStringLiteral("calendar read"), [this] { pullCalendarIfChanged(); });
    });
    connect(&_push, &QTimer::timeout, this,
            [this] { (void)tivomer::guarded({}, QStringLiteral("calendar push"), [this] { pushInBackground(); }); });
    connect(&_sync, &QTimer::timeout, this, [this] {
        (void)tivomer::guarded({}, QStringLiteral("memo sync"), [this] {
            if (_p.cloud)
                _p.cloud->syncNow();
        });
    });
    connect(&_periodic, &QTimer::timeout, this, [this] {
        (void)tivomer::guarded({}, QStringLiteral("memo sync"), [this] {
            if (_p.cloud && _p.cloud->signedIn())
                _p.cloud->syncNow();
        });
    });
    _p.store->setLocalChangeHook([this](bool calendar) { onLocalChange(calendar); });
}

// The store may outlive the host, so the hook goes first. The worker threads use this object and
// must end before it does.
MemoHost::~MemoHost()
{
    _p.store->setLocalChangeHook({});
    for (auto* thread : {_pushThread.get(), _readThread.get()})
        if (thread)
            thread->wait();
}

// Queued even when called on the UI thread, so fn runs later. Qt drops calls still waiting when
// the host is destroyed.
void MemoHost::runOnUI(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        this, [fn = std::move(fn)] { (void)tivomer::guarded({}, QStringLiteral("memo UI work"), fn); },
        Qt::QueuedConnection);
}

void MemoHost::onLocalChange(bool calendar)
{
    // Saves come from every thread; the timers belong to the UI thread.
    QMetaObject::invokeMethod(
        this,
        [this, calendar] {
            // start() begins the wait anew, so a burst makes one push: saves at 0, 300 and 500 ms
            // lead to a push at 1100 ms.
            if (calendar)
                _push.start(600);
            if (_p.cloud && _p.cloud->signedIn())
                _sync.start(1000);
        },
        Qt::QueuedConnection);
}

void MemoHost::syncLater(int delayMs)
{
    if (!_p.cloud)
        return;
    // Zero or less skips the timer and asks for the sync at once.
    if (delayMs <= 0)
        _p.cloud->syncNow();
    else
        _sync.start(delayMs);
}

void MemoHost::start()
{
    _poll.start();
    _periodic.start();
    syncLater(0);
    _push.start(600);
}

void MemoHost::pushInBackground()
{
    if (_pushThread && !_pushThread->isFinished()) {
        // One push at a time; the running one takes what is queued by then, or this one follows.
        _push.start(600);
        return;
    }
    if (_pushThread)
        _pushThread->wait();
    // pushCalendar() runs off the UI thread, and the timer can be started only there, so a retry
    // goes through runOnUI().
    _pushThread.reset(QThread::create([this] {
        if (!_p.bridge->pushCalendar())
            // A busy calendar keeps the outbox; it is tried again, not only at the next save.
            runOnUI([this] { _push.start(pushRetryMs); });
    }));
    _pushThread->start();
}

void MemoHost::pullCalendarIfChanged()
{
    if (!_p.bridge->calendarChanged())
        return;
    const QStringList ids = _p.views->openIds();
    if (ids.isEmpty())
        return;
    if (_readThread && !_readThread->isFinished())
        return;
    if (_readThread)
        _readThread->wait();
    // The ids are copied on the UI thread beforehand, because the worker must not ask the views.
    _readThread.reset(QThread::create([this, ids] {
        const QList<EntryRow> rows = _p.bridge->readCalendar(ids);
        if (!rows.isEmpty())
            runOnUI([this, rows] {
                // Passing false arms the cloud sync alone; what came from the calendar is not
                // queued to go back to it.
                _p.bridge->applyCalendar(rows, *_p.views, [this] { onLocalChange(false); });
            });
    }));
    _readThread->start();
}

void MemoHost::onPulled(const QStringList& changed, const QStringList& created)
{
    // A changed memo without a window needs nothing here.
    for (const QString& id : changed)
        if (_p.views->isOpen(id))
            _p.views->reload(id);
    for (const QString& id : created.mid(0, 8))
        _p.views->showNote(id, false);
}

bool MemoHost::shutdown()
{
    // With the timers stopped and the running push awaited, the final push below does not overlap
    // another.
    _poll.stop();
    _push.stop();
    _sync.stop();
    _periodic.stop();
    if (_pushThread)
        _pushThread->wait();
    _p.bridge->pushCalendar();
    if (_p.cloud && _p.cloud->signedIn()) {
        // Shared with the thread, so the promise still exists if the sync ends after this function
        // has given up waiting.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::unique_ptr<QThread> last(QThread::create([cloud = _p.cloud, done] {
            (void)cloud->syncOnce();
            done->set_value();
        }));
        last->start();
        // Destroying a QThread that still runs would abort the program, so ownership is let go.
        if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // The process ends right after; a sync still under way dies with it.
            last.release();
            return false;
        }
        last->wait();
    }
    return true;
}

} // namespace brimlote

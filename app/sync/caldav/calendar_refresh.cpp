#include "app/sync/caldav/calendar_refresh.h"

#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"
#include "app/net/dav_failure.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <cstdint>

namespace tivomer {

using namespace Qt::StringLiterals;

CalendarCache::Items CalendarRefresh::_keepPendingLocal(const QString& calendarHref,
                                                        CalendarCache::Items fresh) const
{
    // Local changes that have not reached the server yet stay as they are here.
    const auto local = _cache.calendars().constFind(calendarHref);
    for (const WriteBackJob& job : _queue.jobs()) {
        if (job.calendar != calendarHref || job.kind == WriteBackJob::Kind::task)
            continue;
        if (job.kind == WriteBackJob::Kind::remove) {
            fresh.remove(job.href);
        } else if (local != _cache.calendars().cend() && local->contains(job.href)) {
            fresh.insert(job.href, local->value(job.href));
        }
    }
    return fresh;
}

namespace {

// A running mean of a way's recent answers: the fastest answer ever would let one lucky moment
// choose a way for good. A way's first answer often waits for the server to warm up (its caches,
// the first walk of a large calendar): the second replaces it.
qint64 blendedMicros(const std::optional<qint64>& before, int answersBefore, qint64 sample)
{
    return before && answersBefore >= 2 ? (*before * 3 + sample) / 4 : sample;
}

} // namespace

QCoro::Task<bool> CalendarRefresh::_calendar(CalDavClient& client, LinkedAccount& account, qsizetype index,
                                             const QDateTime& from, const QDateTime& to, bool* gone)
{
    auto& events = _cache.calendars();
    const QString accountId = account.id;
    const QString href = account.calendars[index].href;
    auto calendar = [&]() -> LinkedCalendar* {
        LinkedAccount* a = _accounts.find(accountId);
        if (!a)
            return nullptr;
        for (LinkedCalendar& c : a->calendars)
            if (c.href == href)
                return &c;
        return nullptr;
    };

    // With a token of this run: what changed since, in one request. Where the tag answers
    // sooner, it is asked first, and the changes only when it moved.
    if (const std::optional<QString> token = calendar()->syncToken; token && events.contains(href)) {
        std::optional<QString> tagSeen;
        // Each way is tried twice, in turn; afterwards the one that answered sooner, and every
        // 16th time the other, since a busy moment may have made it look slower than it is.
        LinkedCalendar* first = calendar();
        bool askTag = first->tagAnswers <= first->syncAnswers;
        if (first->tagAnswers >= 2 && first->syncAnswers >= 2) {
            const bool tagCheaper = *first->tagMicros <= *first->syncMicros;
            askTag = tagCheaper != (++first->checks % 16 == 0);
        }
        if (first->ctag && askTag) {
            QElapsedTimer asked;
            asked.start();
            std::optional<QString> tag;
            bool failed = false;
            try {
                tag = co_await client.ctag(href);
            } catch (const DavException& e) {
                if (e.code() != 404)
                    throw;
                failed = true; // the way below tells a gone calendar
            }
            LinkedCalendar* now = calendar();
            if (!now)
                co_return false;
            if (!failed) {
                now->tagMicros = blendedMicros(now->tagMicros, now->tagAnswers++, asked.nsecsElapsed() / 1000);
                if (tag && tag == now->ctag)
                    co_return true;
                tagSeen = tag;
            }
        }
        std::optional<DavChanges> changes;
        QElapsedTimer asked;
        asked.start();
        try {
            changes = co_await client.changesSince(href, *token);
        } catch (const DavSyncUnsupported&) {
        }
        if (LinkedCalendar* c = calendar(); c && changes) {
            c->syncMicros = blendedMicros(c->syncMicros, c->syncAnswers++, asked.nsecsElapsed() / 1000);
            // Taken before the changes: a change in between only makes the next check ask again.
            if (tagSeen)
                c->ctag = tagSeen;
            const CalendarCache::Items& old = events[href];
            QSet<QString> oldHrefs(old.keyBegin(), old.keyEnd());
            CalendarCache::Items next = old;
            for (const QString& removed : changes->removed)
                next.remove(removed);
            for (const DavResource& r : changes->changed) {
                QList<IcsEvent> parsed = CalendarCache::parse(r.ics);
                // As the range query would: nothing in the window, not in the cache.
                if (parsed.isEmpty())
                    next.remove(r.href);
                else
                    next.insert(r.href, CalDavItem{r, std::move(parsed)});
            }
            if (!changes->changed.isEmpty() || !changes->removed.isEmpty()) {
                next = _keepPendingLocal(href, std::move(next));
                events.insert(href, next);
                _cache.markDirty();
            }
            c->syncToken = changes->syncToken;
            _overlay.prune(oldHrefs, next);
            co_return true;
        }
        if (LinkedCalendar* c = calendar())
            c->syncToken.reset();
    }

    DavCollectionState state;
    bool missing = false;
    try {
        state = co_await client.state(href);
    } catch (const DavException& e) {
        if (e.code() != 404)
            throw;
        missing = true;
    }
    if (missing) {
        // One 404 may be a server's bad moment; a second one says the calendar is gone.
        try {
            state = co_await client.state(href);
        } catch (const DavException& e) {
            if (e.code() != 404)
                throw;
            *gone = true;
            co_return true;
        }
    }
    LinkedCalendar* c = calendar();
    if (!c)
        co_return false;
    if (state.ctag && state.ctag == c->ctag && events.contains(href)) {
        c->syncToken = state.syncToken;
        co_return true;
    }
    const QList<DavResource> resources = co_await client.events(href, from, to);
    c = calendar();
    if (!c)
        co_return false;
    QSet<QString> oldHrefs;
    if (const auto old = events.constFind(href); old != events.cend())
        oldHrefs = QSet<QString>(old->keyBegin(), old->keyEnd());
    CalendarCache::Items next;
    for (const DavResource& r : resources)
        next.insert(r.href, CalDavItem{r, CalendarCache::parse(r.ics)});
    next = _keepPendingLocal(href, std::move(next));
    events.insert(href, next);
    _cache.markDirty();
    c->ctag = state.ctag;
    c->syncToken = state.syncToken;
    _overlay.prune(oldHrefs, next);
    co_return true;
}

QCoro::Task<bool> CalendarRefresh::account(QString accountId)
{
    LinkedAccount* account = _accounts.find(accountId);
    if (!account)
        co_return false;
    std::optional<QString> failure;
    try {
        CalDavClient client = co_await _accounts.client(*account);
        const auto [from, to] = icsWindow();
        QStringList hrefs;
        if ((account = _accounts.find(accountId)))
            for (const LinkedCalendar& c : account->calendars)
                if (c.enabled && !c.isTasks())
                    hrefs.append(c.href);
        QStringList goneHrefs;
        for (const QString& href : hrefs) {
            account = _accounts.find(accountId);
            if (!account)
                co_return false;
            const auto at = _accounts.calendar(href);
            if (!at || _accounts.all()[at->first].id != accountId)
                continue;
            bool gone = false;
            co_await _calendar(client, *account, at->second, from, to, &gone);
            if (gone)
                goneHrefs.append(href);
        }
        account = _accounts.find(accountId);
        if (!account)
            co_return false;
        if (!goneHrefs.isEmpty()) {
            account->calendars.removeIf([&](const LinkedCalendar& c) { return goneHrefs.contains(c.href); });
            for (const QString& href : goneHrefs) {
                _cache.calendars().remove(href);
                _accounts.dropTarget(href);
            }
            _accounts.keep();
        }
        if (account->provider == CalDavProvider::google && _tasks.start(accountId, client)) {
            const QDate fromDay = from.date();
            const QDate toDay = to.date();
            co_await _tasks.refresh(accountId, fromDay, toDay);
            account = _accounts.find(accountId);
            if (!account)
                co_return false;
        }
        account->error.reset();
        account->lastSync = QDateTime::currentDateTime();
        if (_cache.dirty() || !goneHrefs.isEmpty())
            _cache.save();
        // The server answers again: the write-backs that waited for it go on.
        _queue.release(accountId);
        _queue.kick();
    } catch (const std::exception&) {
        // A changed password or a revoked grant shows first as a failure: the next try reads the
        // secret again.
        _accounts.dropClient(accountId);
        const DavFailure f = davFailure();
        // An answer that came but could not be read is the server's fault, not the network's.
        failure = f.fromServer()                          ? f.message
                  : f.kind == DavFailure::Kind::badAnswer ? tivomer::tr(u"서버 응답을 읽지 못했어요."_s)
                                                          : tivomer::tr(u"인터넷 연결을 확인해 주세요."_s);
    }
    if (failure)
        if ((account = _accounts.find(accountId)))
            account->error = failure;
    co_return true;
}

} // namespace tivomer

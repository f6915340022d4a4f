/*
 * Builds entries from cached events and turns edits of those entries back into changes of calendar
 * text. An edit takes one path: find the cached object, keep colour and flags in the overlay,
 * rewrite and reparse the local text, announce the change, then queue the server write. Ids tie it
 * together: cal: plus the object's href, with # and an occurrence key for a series, while gtask:
 * ids go to the task routing. Colour and flags stay out of the calendar text, so changing them
 * alone queues nothing.
 */
#include "app/sync/caldav/calendar_face.h"

#include "app/i18n/tr.h"
#include "app/sync/caldav/linked_support.h"

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

// No value stands for an event that does not repeat; update passes it on as an unset rrule when a
// repeat is switched off.
std::optional<QString> ruleOf(Repeat repeat)
{
    switch (repeat.value()) {
    case Repeat::daily:
        return u"FREQ=DAILY"_s;
    case Repeat::weekly:
        return u"FREQ=WEEKLY"_s;
    case Repeat::monthly:
        return u"FREQ=MONTHLY"_s;
    case Repeat::yearly:
        return u"FREQ=YEARLY"_s;
    case Repeat::none:
        break;
    }
    return std::nullopt;
}

} // namespace

// The parts are held by reference and must outlive this object; CalDavSync declares them before
// its face, so they are destroyed after it.
CalendarFace::CalendarFace(LinkedAccounts& accounts, CalendarCache& cache, EntryOverlay& overlay,
                           WriteBackQueue& queue, TaskRouting& tasks, Changed changed)
    : _accounts(accounts), _cache(cache), _overlay(overlay), _queue(queue), _tasks(tasks),
      _changed(std::move(changed)), _random(QRandomGenerator::securelySeeded())
{}

// The id built here is what the cache lookups take apart again and what the overlay is keyed by,
// so create has to build the same form. An overlay value wins over the calendar's colour, and
// without one the flags are 0.
Entry CalendarFace::_entryOf(const IcsEvent& event, const QString& href, const LinkedCalendar& calendar) const
{
    QString id = u"cal:"_s + href;
    if (event.occurrence)
        id += u'#' + occurrenceKey(*event.occurrence);
    const EntryOverlay::Values* overlay = _overlay.find(id);
    return Entry({.id = id,
                  .day = event.day,
                  .title = event.title.isEmpty() ? tivomer::tr(u"(제목 없음)"_s) : event.title,
                  .memo = event.description,
                  .color = overlay ? overlay->first : calendar.color,
                  .startMinute = event.startMinute,
                  .endMinute = event.startMinute
                                   ? shownEndMinute(event.startMinute, event.duration, event.endDay)
                                   : std::nullopt,
                  .endDay = event.endDay,
                  .repeat = Repeat::fromCode(event.repeatCode),
                  .flags = overlay ? overlay->second : 0,
                  .place = event.location,
                  .link = event.url,
                  .files = {},
                  .source = calendar.name,
                  .by = {},
                  .modifiedAt = linked::stamp(),
                  .deleted = false});
}

// The range includes from and excludes to. For 10 to 11 March, an event running 9 to 10 March is
// returned because its last day is not before the 10th, while one starting on the 11th is not.
QList<Entry> CalendarFace::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const LinkedAccount& a : _accounts.all()) {
        for (const LinkedCalendar& c : a.calendars) {
            if (!c.enabled)
                continue;
            if (c.isTasks()) {
                out.append(_tasks.entriesOf(a, c, from, to));
                continue;
            }
            const auto cache = _cache.calendars().constFind(c.href);
            if (cache == _cache.calendars().cend())
                continue;
            for (auto it = cache->cbegin(); it != cache->cend(); ++it) {
                for (const IcsEvent& e : it->events) {
                    const QDate last = e.endDay.value_or(e.day);
                    if (last < from || e.day >= to || e.url.startsWith(u"mirovat://"))
                        continue;
                    out.append(_entryOf(e, it.key(), c));
                }
            }
        }
    }
    return out;
}

QList<SaveTarget> CalendarFace::targets() const
{
    QList<SaveTarget> out;
    for (const LinkedAccount& a : _accounts.all())
        for (const LinkedCalendar& c : a.calendars)
            if (c.enabled)
                out.append({u"cal:"_s + c.href, c.name, c.color});
    return out;
}

std::optional<QString> CalendarFace::target() const
{
    if (!_accounts.newTarget())
        return std::nullopt;
    return u"cal:"_s + *_accounts.newTarget();
}

// An id without the cal: prefix clears the target just as no id does, since href then stays unset.
// Setting the current target again neither saves nor announces anything.
void CalendarFace::setTarget(const std::optional<QString>& id)
{
    std::optional<QString> href;
    if (id && id->startsWith(u"cal:"))
        href = id->mid(4);
    if (href == _accounts.newTarget())
        return;
    _accounts.setNewTarget(href);
    _accounts.keep();
    _changed();
}

std::optional<QString> CalendarFace::targetOf(const Entry& entry) const
{
    if (entry.id().startsWith(u"gtask:"))
        return _tasks.targetOf(entry);
    if (!entry.id().startsWith(u"cal:"))
        return std::nullopt;
    const auto found = _cache.find(entry);
    if (!found)
        return std::nullopt;
    return u"cal:"_s + found->first;
}

// Goes through entriesBetween for a single day, so the result carries the overlay's colour and
// flags, and an entry of a disabled calendar is not found.
std::optional<Entry> CalendarFace::_shownOn(const QDate& day, const QString& id) const
{
    for (const Entry& e : entriesBetween(day, nextDay(day)))
        if (e.id() == id)
            return e;
    return std::nullopt;
}

// The text has to be rewritten before it is parsed, or the events would still show the old values.
// Parsing replaces the event list, so any IcsEvent pointer into this item is dead afterwards;
// callers copy what they need into the edit first.
void CalendarFace::_applyLocal(CalDavItem& item, const CalDavEdit& edit)
{
    item.resource.ics = edit.applyTo(item.resource.ics);
    item.events = CalendarCache::parse(item.resource.ics);
    _queue.noteLocal(item.resource.href, edit);
}

void CalendarFace::update(const Entry& entry)
{
    if (entry.id().startsWith(u"gtask:")) {
        _tasks.update(entry);
        return;
    }
    auto found = _cache.find(entry);
    if (!found)
        return;
    const auto [calendarHref, item] = *found;
    // Stored before the comparison below, because a change of colour or flags alone returns early
    // without a server write.
    _overlay.set(entry.id(), entry.color(), entry.flags());

    const IcsEvent* occurrence = CalendarCache::occurrence(entry, *item);
    // The id names an occurrence that is no longer in the parsed events. Going on would fall back
    // to the first event and edit the object as a whole.
    if (entry.id().contains(u'#') && !occurrence)
        return;
    const IcsEvent* event =
        occurrence ? occurrence : (item->events.isEmpty() ? nullptr : &item->events.first());
    if (!event) {
        _changed();
        return;
    }
    const std::optional<int> shownEnd = shownEndMinute(event->startMinute, event->duration, event->endDay);
    bool differs = entry.title() != event->title || entry.day() != event->day ||
                   entry.startMinute() != event->startMinute || entry.endDay() != event->endDay ||
                   entry.memo() != event->description || entry.repeat().code() != event->repeatCode;
    // The end is compared with the end as shown, computed the same way as in _entryOf, and an
    // entry without an end minute does not count as a change.
    if (!differs && entry.endMinute() && entry.endMinute() != shownEnd)
        differs = true;
    if (!differs) {
        _changed();
        return;
    }
    CalDavEdit edit;
    edit.values.day = entry.day();
    edit.values.title = entry.title();
    edit.values.startMinute = entry.startMinute();
    edit.values.endDay = entry.endDay();
    // The description stays unset unless the memo changed, so the edit itself records whether the
    // text was touched.
    if (entry.memo() != event->description)
        edit.values.description = entry.memo();
    edit.values.duration = event->duration;
    // A start at 540 and an end at 630 give 90 minutes. With either missing, or the end not after
    // the start, the event's present duration stays.
    if (entry.startMinute() && entry.endMinute() && *entry.endMinute() - *entry.startMinute() >= 1)
        edit.values.duration = std::chrono::minutes(*entry.endMinute() - *entry.startMinute());
    // A changed repeat is tested first, so it wins even when the entry is one occurrence; the edit
    // then carries no occurrence time and addresses the series.
    if (entry.repeat().code() != event->repeatCode) {
        edit.kind = CalDavEdit::Kind::repeat;
        edit.rrule = ruleOf(entry.repeat());
    } else if (occurrence) {
        edit.kind = CalDavEdit::Kind::occurrence;
        edit.occurrence = *occurrence->occurrence;
    } else {
        edit.kind = CalDavEdit::Kind::event;
    }
    const QString href = item->resource.href;
    _applyLocal(*item, edit);
    _changed();
    // The job carries the edit, not the rewritten text. It is queued last, when the cache and the
    // view already show the result.
    _queue.push(WriteBackJob{0, WriteBackJob::Kind::update, calendarHref, href, edit, {}});
}

void CalendarFace::remove(const Entry& entry)
{
    if (entry.id().startsWith(u"gtask:")) {
        _tasks.remove(entry);
        return;
    }
    auto found = _cache.find(entry);
    if (!found)
        return;
    const auto [calendarHref, item] = *found;
    _overlay.remove(entry.id());
    const IcsEvent* occurrence = CalendarCache::occurrence(entry, *item);
    if (!occurrence) {
        // A key that matches no occurrence must stop here, or removing one stale date would delete
        // the whole series.
        if (entry.id().contains(u'#'))
            return;
        // Both are copied out before the removal below destroys the item they belong to.
        const QString href = item->resource.href;
        const QString etag = item->resource.etag;
        _cache.calendars()[calendarHref].remove(href);
        _changed();
        _queue.push(WriteBackJob{0, WriteBackJob::Kind::remove, calendarHref, href, {}, etag});
        return;
    }
    // Removing one date leaves the resource in place with changed text, so the server gets an
    // update and not a removal.
    CalDavEdit edit;
    edit.kind = CalDavEdit::Kind::removeOccurrence;
    edit.occurrence = *occurrence->occurrence;
    const QString href = item->resource.href;
    _applyLocal(*item, edit);
    _changed();
    _queue.push(WriteBackJob{0, WriteBackJob::Kind::update, calendarHref, href, edit, {}});
}

std::optional<Entry> CalendarFace::create(const NewEntry& fields)
{
    if (!fields.target || !fields.target->startsWith(u"cal:"))
        return std::nullopt;
    const QString calendarHref = fields.target->mid(4);
    const auto at = _accounts.calendar(calendarHref);
    if (!at)
        return std::nullopt;
    const LinkedCalendar& calendar = _accounts.all()[at->first].calendars[at->second];
    if (calendar.isTasks()) {
        const int color = calendar.color;
        const Entry made = _tasks.create(_accounts.all()[at->first].id, calendar, fields);
        // The done flag is masked out, so it never reaches the overlay from here; a task that is
        // merely done and has the list's colour needs no overlay value.
        if (fields.color != color || (fields.flags & ~flagDone) != 0) {
            _overlay.set(made.id(), fields.color, fields.flags & ~flagDone);
            _changed();
        }
        if (std::optional<Entry> shown = _shownOn(fields.day, made.id()))
            return shown;
        return _tasks.shown(made);
    }

    // The time in microseconds and a random number, both in base 36, make the uid, so two events
    // made in the same microsecond still differ unless the random numbers match too.
    const QString uid = QString::number(UtcInstant::now().micros(), 36) + u'-' +
                        QString::number(_random.generate(), 36) + u"@mirovat"_s;
    // The resource's name holds only characters no server percent-encodes, so the address this PC
    // made is the one the server lists back, and a refresh finds the same event, not a second one.
    const QString name = QString(uid).replace(u'@', u'-');
    const QString href = calendarHref + (calendarHref.endsWith(u'/') ? u""_s : u"/"_s) + name + u".ics"_s;
    // One hour is the fallback when a minute is missing or the end is not after the start: 600 to
    // 645 gives 45 minutes, 600 to 600 gives an hour.
    std::chrono::seconds duration = std::chrono::hours(1);
    if (fields.startMinute && fields.endMinute && *fields.endMinute > *fields.startMinute)
        duration = std::chrono::minutes(*fields.endMinute - *fields.startMinute);
    IcsEdit values{.day = fields.day,
                   .startMinute = fields.startMinute,
                   .endDay = fields.endDay,
                   .duration = duration,
                   .title = fields.title,
                   .description = fields.memo};
    const QString text = newEventIcs(values, fields.place, ruleOf(fields.repeat), uid);
    // The etag is empty because no server version exists yet.
    CalDavItem item{{href, QString(), text}, CalendarCache::parse(text)};
    QString id = u"cal:"_s + href;
    // A repeating event is shown under its occurrence ids, so the first occurrence's key is added;
    // otherwise the overlay value and the lookup below would miss it.
    if (!item.events.isEmpty() && item.events.first().occurrence)
        id += u'#' + occurrenceKey(*item.events.first().occurrence);
    _cache.calendars()[calendarHref].insert(href, item);
    if (fields.color != calendar.color || fields.flags != 0)
        _overlay.set(id, fields.color, fields.flags);
    _changed();
    _queue.push(WriteBackJob{0, WriteBackJob::Kind::create, calendarHref, href, {}, {}});

    if (std::optional<Entry> shown = _shownOn(fields.day, id))
        return shown;
    // Reached when the day's list does not hold the new event, for example because its calendar is
    // disabled. The entry is then built from the given fields under the same id, so the caller
    // still gets one.
    return Entry({.id = id,
                  .day = fields.day,
                  .title = fields.title,
                  .memo = fields.memo,
                  .color = fields.color,
                  .startMinute = fields.startMinute,
                  .endMinute = fields.startMinute
                                   ? shownEndMinute(fields.startMinute, duration, fields.endDay)
                                   : std::nullopt,
                  .endDay = fields.endDay,
                  .repeat = fields.repeat,
                  .flags = fields.flags,
                  .place = fields.place,
                  .link = {},
                  .files = {},
                  .source = calendar.name,
                  .by = {},
                  .modifiedAt = linked::stamp(),
                  .deleted = false});
}

} // namespace tivomer

/*
 * Checks and writes the changes that gestures ask for. move and resize round and limit the
 * minutes, stop if too many entries would overlap, and then either hand the result to the config's
 * callback or write it to the repository. Reads and writes run under guarded, which turns a
 * failure into a message for tell. The config is held by reference, so it must outlive this
 * object.
 */
#include "app/ui/timeline/timeline_edits.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/ui/timeline/timeline_layout.h"
#include "app/ui/timeline/timeline_config.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace timeline;

TimelineEdits::TimelineEdits(const DayTimelineConfig& config, Tell tell)
    : _config(config), _tell(std::move(tell))
{}

EntryRepository& TimelineEdits::_repo() const
{
    return *_config.repository;
}

bool TimelineEdits::read(const QString& what, const std::function<void()>& work)
{
    const Tell& tell = _tell;
    return guarded(
        [&tell](const ShownError& error) {
            tell(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s, {{u"error"_s, error.detail}}));
        },
        what, work);
}

bool TimelineEdits::tooMany(const Entry& entry, int start, int end)
{
    bool many = false;
    // Without the day's entries nothing moves: the read's failure is told instead.
    if (!read(u"timeline: reading the day"_s,
              [&] { many = timeline::tooMany(_repo().entriesOn(_config.day), entry.id(), start, end); }))
        return true;
    if (many)
        tellTooMany();
    return many;
}

void TimelineEdits::tellTooMany()
{
    _tell(tivomer::tr(u"같은 시간에는 일정을 셋까지만 겹쳐 놓을 수 있어요"_s));
}

void TimelineEdits::_write(const QString& what, const QString& id, const std::function<void()>& work)
{
    const Tell& tell = _tell;
    const bool written = guarded(
        [&tell](const ShownError& error) {
            tell(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, error.detail}}));
        },
        what, work);
    if (written && _config.onWrote)
        _config.onWrote(id);
}

bool TimelineEdits::move(const Entry& entry, int minute)
{
    const int m = std::clamp(snap(minute), 0, kLastStart);
    const bool both = entry.startMinute() && entry.endMinute();
    // An entry lacking a start or an end is checked as if it lasted 60 minutes. One from 600 to
    // 690 keeps its 90: placed at 720, it is checked as 720 to 810.
    const int length = both ? *entry.endMinute() - *entry.startMinute() : 60;
    if (tooMany(entry, m, m + length))
        return false;
    if (_config.onMove) {
        _config.onMove(entry, m);
        return true;
    }
    // This also returns true, since false is kept for a refused place, on which _acceptDrop puts
    // the old lane back.
    if (!_repo().canEdit(entry))
        return true;
    // The assumed 60 minutes are not stored: without both times the end is passed as empty. A real
    // end is cut at midnight, 1440.
    const Clearable<int> end =
        both ? Clearable<int>(std::min(m + length, 1440)) : Clearable<int>(std::nullopt);
    const Entry moved =
        entry.copyWith({.endMinute = end, .flags = entry.flags() | flagTimeHidden, .startMinute = m});
    _write(u"timeline: moving an entry"_s, moved.id(), [&] { _repo().update(moved); });
    return true;
}

void TimelineEdits::resize(const Entry& entry, double minutes)
{
    // The caller must make sure the entry has a start; finishResize checks this before calling.
    const int start = *entry.startMinute();
    const int length = std::clamp(snap(minutes), 15, 1440);
    // Start 1410 with length 60 ends at 1440, not 1470.
    const int end = std::min(start + length, 1440);
    if (tooMany(entry, start, end))
        return;
    if (_config.onResize) {
        _config.onResize(entry, end);
        return;
    }
    if (!_repo().canEdit(entry))
        return;
    const Entry resized = entry.copyWith({.endMinute = end, .flags = entry.flags() | flagTimeHidden});
    _write(u"timeline: resizing an entry"_s, resized.id(), [&] { _repo().update(resized); });
}

// The row as it stands now, or none when it is gone or deleted: writes never revive an entry
// that another writer removed meanwhile.
std::optional<Entry> TimelineEdits::_stillThere(const QString& id, const std::optional<Entry>& fallback)
{
    // When no opened entry was given, one holding just the id and this timeline's day serves for
    // the lookup.
    const auto current = _repo().current(fallback ? *fallback : Entry({.id = id, .day = _config.day}));
    return current && !current->deleted() ? current : std::nullopt;
}

void TimelineEdits::saveBody(const QString& id, const QString& text, const std::optional<Entry>& opened)
{
    _write(u"timeline: saving a description"_s, id, [&] {
        // The lookup sits inside the guarded work, so its failure is told as a failed save.
        // Unchanged text, or an entry without a title, causes no update.
        const auto entry = _stillThere(id, opened);
        if (!entry || !_repo().canEdit(*entry) || entry->title().isEmpty() || entry->memo() == text)
            return;
        _repo().update(entry->copyWith({.memo = text}));
    });
}

void TimelineEdits::trash(const QString& id, const Entry& entry)
{
    _write(u"timeline: moving an entry to the trash"_s, id, [&] {
        // The removal acts on the row as it stands now, not on the copy the caller holds.
        const auto current = _stillThere(id, entry);
        if (current && _repo().canEdit(*current))
            _repo().remove(*current);
    });
}

} // namespace tivomer

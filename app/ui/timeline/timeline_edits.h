#pragma once

#include "app/models/entry.h"

#include <QString>
#include <functional>
#include <optional>

namespace tivomer {

struct DayTimelineConfig;
class EntryRepository;

// What a day timeline's gestures write: a move, a resize, a description, a move to the trash,
// each through the caller's onMove and onResize where it gave them, each failure told through
// tell (the snack bar).
class TimelineEdits final
{
public:
    using Tell = std::function<void(const QString& text)>;

    TimelineEdits(const DayTimelineConfig& config, Tell tell);

    // Runs a read; a failure is told. True when it completed.
    bool read(const QString& what, const std::function<void()>& work);
    // True also when the day could not be read (told).
    bool tooMany(const Entry& entry, int start, int end);
    void tellTooMany();

    // False when the entry may not stand there (too many at that time, or the day unread).
    bool move(const Entry& entry, int minute);
    // minutes: the live length the handle was left at.
    void resize(const Entry& entry, double minutes);
    void saveBody(const QString& id, const QString& text, const std::optional<Entry>& opened);
    void trash(const QString& id, const Entry& entry);

private:
    EntryRepository& _repo() const;
    void _write(const QString& what, const QString& id, const std::function<void()>& work);
    std::optional<Entry> _stillThere(const QString& id, const std::optional<Entry>& fallback);

    const DayTimelineConfig& _config;
    Tell _tell;
};

} // namespace tivomer

#pragma once

#include "app/models/entry.h"

#include <QDate>
#include <QString>
#include <functional>
#include <optional>

namespace tivomer {

class EntryRepository;
class MinuteLookup;
class TimelineScroll;

// How a day timeline is set up (DayTimeline::Config); its parts read it, none changes it.
struct DayTimelineConfig
{
    MinuteLookup* minuteLookup = nullptr;
    bool fit = false;
    TimelineScroll* scrollController = nullptr;
    EntryRepository* repository = nullptr;
    QDate day;
    std::function<void(const Entry&)> onTapEntry;
    std::function<void(int minute)> onAddAt;
    std::function<void(const Entry&, int startMinute)> onMove;
    std::function<void(const Entry&, int endMinute)> onResize;
    // After every write the timeline made itself, with the id of the entry it wrote.
    std::function<void(const QString& id)> onWrote;
    // None: DayTimeline::hoursFor at every build.
    std::optional<int> startHour;
    std::optional<int> endHour;
    double hourHeight = 48;
};

} // namespace tivomer

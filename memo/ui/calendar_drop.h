#pragma once

#include "memo/store.h"

#include <QString>

#include <functional>

namespace brimlote {

class CalendarBridge;

// mirovat://memo/drop?color=..&id=..&text=..&x=..&y=.. with form-encoded values, blanks as %20.
QString dropLink(const Note& note, int x, int y);

// Hands a drop link to the calendar and tells `done` (on the UI thread) whether the calendar made
// the entry. The calendar gives no answer of its own, so its store is watched for the memo's id.
using CalendarHandOver = std::function<void(const QString& link, const QString& id, std::function<void(bool)> done)>;

// Opens a mirovat:// link with the calendar's registered handler (its XDG entry), else the
// desktop's opener; false when neither could start.
bool openCalendarLink(const QString& link);

// The hand-over through openLink, confirmed when the calendar's copy of the memo appears or changes
// within waitMs.
CalendarHandOver watchedHandOver(CalendarBridge& bridge, std::function<bool(const QString&)> openLink,
                                 int waitMs = 8000);

} // namespace brimlote

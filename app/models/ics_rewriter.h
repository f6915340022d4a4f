#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>

namespace tivomer {

// The values an edit writes into an event: its day, start minute (none for all-day), end day,
// duration, title and description (none leaves the resource's description as it is).
struct IcsEdit final
{
    QDate day;
    std::optional<int> startMinute;
    std::optional<QDate> endDay;
    std::chrono::seconds duration{0};
    QString title;
    std::optional<QString> description;
};

// A calendar object with one new event. `rrule` is the text after "RRULE:".
QString newEventIcs(const IcsEdit& edit, const QString& location, const std::optional<QString>& rrule,
                    const QString& uid);

// Line-preserving edits of an event resource: only the lines that carry the edited values are
// replaced; everything else goes back as it was, refolded at 75 octets with CR LF line ends.
QString rewriteEvent(const QString& text, const IcsEdit& edit);
// `occurrence` is the start the recurrence gave the occurrence (IcsEvent::occurrence).
QString rewriteOccurrence(const QString& text, const IcsEdit& edit, const QDateTime& occurrence);
// The rule replaced (none: a single event); overrides and exception dates of the event go.
QString rewriteRepeat(const QString& text, const IcsEdit& edit, const std::optional<QString>& rrule);
QString removeOccurrence(const QString& text, const QDateTime& occurrence);

// Local start and end of a timed entry.
std::pair<QDateTime, QDateTime> timedSpan(const QDate& day, int startMinute,
                                          const std::optional<QDate>& endDay, std::chrono::seconds duration);

// Folds one content line at 75 UTF-8 octets without splitting a character.
QString foldIcsLine(const QString& line);
// Escapes a TEXT value; line breaks become "\n" and other control characters are dropped, so
// no text can end the line it is written on.
QString escapeIcsText(const QString& text);

} // namespace tivomer

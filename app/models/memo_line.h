#pragma once

#include "app/models/entry.h"

#include <QDate>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace tivomer {

// One line of the day memo in its parsed form: an optional repeat word, a start time with an
// optional end time, the title, and an optional last day of a multi-day entry. The notation is
// Korean in every interface language. An immutable value.
class MemoLine final
{
public:
    MemoLine() = default;
    MemoLine(QString text, std::optional<int> startMinute, std::optional<int> endMinute,
             std::optional<QDate> endDay, Repeat repeat)
        : _text(std::move(text)), _startMinute(startMinute), _endMinute(endMinute), _endDay(endDay),
          _repeat(repeat)
    {
    }

    // What is left of the line once the recognised parts are cut off, trimmed; may be empty.
    const QString& text() const { return _text; }
    // Minutes after midnight, 0..1439.
    const std::optional<int>& startMinute() const { return _startMinute; }
    // Minutes after midnight, later than the start (1440 for an end of 24:00); only with a start.
    const std::optional<int>& endMinute() const { return _endMinute; }
    // Inclusive last day; only after the line's day.
    const std::optional<QDate>& endDay() const { return _endDay; }
    Repeat repeat() const { return _repeat; }

    // Reads one line of the memo of the given day. Never fails: what is not recognised stays in text.
    static MemoLine parse(QStringView line, const QDate& day);
    // The line that stands for the entry in the day memo.
    static QString format(const Entry& entry);
    // A line from its parts. An end is written only after a start and only when it is later.
    static QString compose(const std::optional<QDate>& endDay, Repeat repeat, QStringView title,
                           std::optional<int> startMinute = std::nullopt,
                           std::optional<int> endMinute = std::nullopt);

    friend bool operator==(const MemoLine&, const MemoLine&) = default;

private:
    QString _text;
    std::optional<int> _startMinute;
    std::optional<int> _endMinute;
    std::optional<QDate> _endDay;
    Repeat _repeat;
};

} // namespace tivomer

#pragma once

// What the memo-line tests and the fuzz target check of a line read, written back and read again.

#include "app/models/memo_line.h"

#include <QDate>
#include <QString>

namespace tivomer::test_support {

// The date a line's end day "~M/D" stops reaching: the same month and day number a year on,
// rolled forward as the parser rolls it.
inline QDate oneYearAfter(const QDate& day)
{
    return QDate(day.year() + 1, day.month(), 1).addDays(day.day() - 1);
}

// The entry a day memo would make of the line.
inline Entry entryFromLine(const MemoLine& m, const QDate& day)
{
    return Entry(EntryFields{.id = QStringLiteral("e"), .day = day, .title = m.text(),
                             .startMinute = m.startMinute(), .endMinute = m.endMinute(),
                             .endDay = m.endDay(), .repeat = m.repeat()});
}

// Lines whose parts the written form cannot keep apart, so that it reads differently; the grammar
// has no way to write them back:
// - a title that is only a repeat word, left when a glued end day was cut off ("매일~25");
// - a title that is only an end time, not read as one because a glued end day followed it
//   ("9:00~10:00~25"): written back, a blank stands between the two and the end is read;
// - an end day a year or more ahead, which only a month with an overflowing day number reaches
//   ("~12/99" in January): written back as month and day, it names the nearer date.
inline bool readsDifferentlyOnceWritten(const MemoLine& m, const QDate& day)
{
    if (m.repeat() == Repeat::none && !m.startMinute()) {
        for (QStringView w : {u"매일", u"매주", u"매달", u"매월", u"매년"}) {
            if (m.text() == w)
                return true;
        }
    }
    if (m.startMinute() && !m.endMinute() && m.endDay()) {
        const MemoLine alone = MemoLine::parse(MemoLine::compose(std::nullopt, Repeat::none, m.text(), m.startMinute()), day);
        if (alone.endMinute() && alone.text().isEmpty())
            return true;
    }
    return m.endDay() && *m.endDay() >= oneYearAfter(day);
}

} // namespace tivomer::test_support

// Reads arbitrary bytes as a memo line on a day chosen by the first two bytes, writes what was read
// back as an entry's line and reads that again: the second reading must equal the first (but for
// the kinds of line the grammar cannot write back), and must itself be written and read the same.
#include "app/models/memo_line.h"
#include "tests/support/memo_line_stability.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tivomer;

namespace {

QString lineOf(const MemoLine& m, const QDate& day)
{
    return MemoLine::format(test_support::entryFromLine(m, day));
}

[[noreturn]] void fail(const char* what, const QString& line, const QString& written, const QDate& day)
{
    std::fprintf(stderr, "%s\n  line:    '%s'\n  written: '%s'\n  day:     %s\n", what, line.toUtf8().constData(),
                 written.toUtf8().constData(), day.toString(Qt::ISODate).toUtf8().constData());
    std::abort();
}

void checkInvariants(const MemoLine& m, const QDate& day, const QString& line)
{
    if (m.startMinute() && (*m.startMinute() < 0 || *m.startMinute() > 1439))
        fail("start out of range", line, {}, day);
    if (m.endMinute() && (!m.startMinute() || *m.endMinute() <= *m.startMinute() || *m.endMinute() > 1440))
        fail("end without a start before it", line, {}, day);
    if (m.endDay() && (*m.endDay() <= day || m.repeat() != Repeat::none))
        fail("end day not after the day, or under a repeat", line, {}, day);
    if (m.text().size() > line.size())
        fail("title longer than the line", line, {}, day);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Days from 2020 to about 2031 cover leap years and year ends.
    QDate day(2020, 1, 1);
    if (size >= 2) {
        day = day.addDays((data[0] | (data[1] << 8)) % 4200);
        data += 2;
        size -= 2;
    }
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const MemoLine first = MemoLine::parse(line, day);
    checkInvariants(first, day, line);
    const QString written = lineOf(first, day);
    const MemoLine second = MemoLine::parse(written, day);
    checkInvariants(second, day, written);
    if (!test_support::readsDifferentlyOnceWritten(first, day) && !(second == first))
        fail("a written line reads differently", line, written, day);
    // What was read from a written line is written and read the same from then on.
    const QString rewritten = lineOf(second, day);
    if (!(MemoLine::parse(rewritten, day) == second) || lineOf(MemoLine::parse(rewritten, day), day) != rewritten)
        fail("a written line does not settle", line, written, day);
    return 0;
}

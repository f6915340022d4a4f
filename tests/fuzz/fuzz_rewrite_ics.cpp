// Feeds arbitrary resources to the rewriter: whatever it gets, what it writes is folded at 75
// octets with CR LF line ends, and no line that an edit does not replace is lost.
#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"
#include "app/models/ics_rewriter_lines.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void checkWritten(const QString& out)
{
    if (out.isEmpty())
        return;
    check(out.endsWith(QLatin1String("\r\n")));
    for (const QString& line : out.split(QStringLiteral("\r\n")))
        check(line.toUtf8().size() <= 75);
}

// Every line of `in` whose name is not in `replaced` is still in `out`.
void checkKept(const QString& in, const QString& out, const QSet<QString>& replaced)
{
    const QStringList after = tivomer::unfoldIcsLines(out);
    const QSet<QString> present(after.begin(), after.end());
    for (const QString& line : tivomer::unfoldIcsLines(in))
        if (!replaced.contains(tivomer::ics::lineName(line)))
            check(present.contains(line));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    tivomer::IcsEdit edit;
    edit.day = QDate(2025, 3, 7);
    edit.startMinute = 570;
    edit.duration = std::chrono::seconds(3600);
    edit.title = QStringLiteral("제목;\r\n,x");
    const QDateTime occurrence(QDate(2025, 3, 10), QTime(9, 30), Qt::LocalTime);

    static const QSet<QString> kEdited{QStringLiteral("DTSTART"),  QStringLiteral("DTEND"),
                                       QStringLiteral("DURATION"), QStringLiteral("SUMMARY"),
                                       QStringLiteral("DTSTAMP"),  QStringLiteral("LAST-MODIFIED"),
                                       QStringLiteral("SEQUENCE")};
    const QString edited = tivomer::rewriteEvent(text, edit);
    checkWritten(edited == text ? QString() : edited);
    checkKept(text, edited, kEdited);

    const QString occ = tivomer::rewriteOccurrence(text, edit, occurrence);
    checkWritten(occ == text ? QString() : occ);
    checkKept(text, occ, kEdited);

    checkWritten(tivomer::removeOccurrence(text, occurrence));

    const QString repeat = tivomer::rewriteRepeat(text, edit, QStringLiteral("FREQ=WEEKLY"));
    checkWritten(repeat == text ? QString() : repeat);

    const auto [from, to] = std::pair{QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime),
                                      QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime)};
    (void)tivomer::parseIcs(edited, from, to);
    return 0;
}

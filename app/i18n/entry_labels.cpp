#include "app/i18n/entry_labels.h"

#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"

#include <QDateTime>

namespace tivomer {

using namespace Qt::StringLiterals;

QString ddayLabel(const QDate& date)
{
    const qint64 n = daysBetween(dateOnly(UtcInstant::now()), date);
    if (n == 0)
        return u"D-day"_s;
    return n > 0 ? u"D-%1"_s.arg(n) : u"D+%1"_s.arg(-n);
}

QString editedAt(const Entry& entry)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(entry.modifiedAt().msecs(), Qt::LocalTime);
    return fmtMonthDay(local.date(), true) + u' ' + fmtTime(local.time().hour(), local.time().minute());
}

QString editedLabel(const Entry& entry)
{
    return tr(u"고친 사람: {name} · {time}"_s, {{u"name"_s, entry.by()}, {u"time"_s, editedAt(entry)}});
}

} // namespace tivomer

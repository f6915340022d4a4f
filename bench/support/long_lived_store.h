#pragma once

#include "app/data/sqlite_local_store.h"
#include "common/uuid.h"

#include <QDate>
#include <QRandomGenerator>

namespace tivomer::bench {

// A long-lived calendar: `rows` rows over the 20 years up to a year after `today`, 2 % repeating
// (mostly weekly and monthly, a few daily), 5 % spanning several days, 1 % D-days. The seed is
// fixed, so every benchmark that uses it reads the same data.
inline void fillLongLivedStore(SqliteLocalStore& store, QDate today, int rows)
{
    QRandomGenerator rng(20260617);
    const QDate first = today.addYears(-19);
    const int span = int(first.daysTo(today.addYears(1)));
    SqliteDatabase::Transaction transaction(store.database());
    for (int i = 0; i < rows; ++i) {
        EntryFields f;
        f.id = newUuid();
        f.day = first.addDays(rng.bounded(span));
        f.title = QStringLiteral("일정 %1").arg(i);
        f.memo = i % 3 == 0 ? QStringLiteral("메모 한 줄\n둘째 줄") : QString();
        f.color = int(rng.bounded(6));
        if (rng.bounded(10) < 6)
            f.startMinute = int(rng.bounded(24 * 60 / 5)) * 5;
        if (i % 50 == 0) {
            const int kind = int(rng.bounded(100));
            f.repeat = kind < 2    ? Repeat::daily
                       : kind < 50 ? Repeat::weekly
                       : kind < 80 ? Repeat::monthly
                                   : Repeat::yearly;
        } else if (i % 20 == 1) {
            f.endDay = f.day.addDays(1 + rng.bounded(6));
        }
        if (i % 97 == 0)
            f.flags = flagDday;
        f.modifiedAt = UtcInstant::fromMSecs(1'700'000'000'000LL + i);
        store.put(Entry(std::move(f)), false);
    }
    transaction.commit();
}

} // namespace tivomer::bench

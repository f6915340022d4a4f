#pragma once

#include "app/models/entry.h"
#include "common/utc_instant.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

namespace tivomer {

// The fields of an entry to be made, as the day memo, the repository and the remote calendars
// hand them over. A target of none stands for the local calendar.
struct NewEntry
{
    int color = 0;
    QDate day{};
    std::optional<QDate> endDay{};
    std::optional<int> endMinute{};
    QStringList files{};
    int flags = 0;
    QString link{};
    QString memo{};
    QString place{};
    Repeat repeat{};
    std::optional<int> startMinute{};
    std::optional<QString> target{};
    QString title{};

    // The new entry's fields under the id and change time its calendar gives it.
    EntryFields toFields(const QString& id, const UtcInstant& modifiedAt) const
    {
        return {.id = id,
                .day = day,
                .title = title,
                .memo = memo,
                .color = color,
                .startMinute = startMinute,
                .endMinute = endMinute,
                .endDay = endDay,
                .repeat = repeat,
                .flags = flags,
                .place = place,
                .link = link,
                .files = files,
                .modifiedAt = modifiedAt};
    }

    friend bool operator==(const NewEntry&, const NewEntry&) = default;
};

} // namespace tivomer

#pragma once

#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"
#include "app/sync/caldav/caldav_client.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace tivomer {

// One cached object and its occurrences over the parse window.
struct CalDavItem
{
    DavResource resource;
    QList<IcsEvent> events;
};

// One edit of a resource's text, as data so that it can wait on disk.
struct CalDavEdit
{
    enum class Kind
    {
        none, // the text as it is (a new event)
        event,
        occurrence,
        repeat,
        removeOccurrence
    };
    Kind kind = Kind::none;
    IcsEdit values{};
    QDateTime occurrence{};
    std::optional<QString> rrule{};

    QString applyTo(const QString& text) const;
    QJsonObject toJson() const;
    static std::optional<CalDavEdit> fromJson(const QJsonObject& o);
};

} // namespace tivomer

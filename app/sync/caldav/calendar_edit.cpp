/*
 * Turns one edit into changed calendar text and carries the edit to and from JSON. Because the
 * edit is kept apart from the text, it can be applied to whatever text is given at the time.
 */
#include "app/sync/caldav/calendar_edit.h"

namespace tivomer {

QString CalDavEdit::applyTo(const QString& text) const
{
    switch (kind) {
    case Kind::none:
        return text;
    case Kind::event:
        return rewriteEvent(text, values);
    case Kind::occurrence:
        return rewriteOccurrence(text, values, occurrence);
    case Kind::repeat:
        return rewriteRepeat(text, values, rrule);
    case Kind::removeOccurrence:
        return removeOccurrence(text, occurrence);
    }
    return text;
}

// The kind is stored as its number, so the order of the Kind values is part of the file format.
// Optional fields are written only when set, which lets fromJson tell an unset start from minute 0
// and an unset description from an empty one.
QJsonObject CalDavEdit::toJson() const
{
    QJsonObject o{{"kind", int(kind)},
                  {"day", values.day.toString(Qt::ISODate)},
                  {"title", values.title},
                  {"duration", qint64(values.duration.count())}};
    if (values.startMinute)
        o["startMinute"] = *values.startMinute;
    if (values.endDay)
        o["endDay"] = values.endDay->toString(Qt::ISODate);
    if (values.description)
        o["description"] = *values.description;
    if (occurrence.isValid())
        o["occurrence"] = occurrence.toString(Qt::ISODateWithMs);
    if (rrule)
        o["rrule"] = *rrule;
    return o;
}

std::optional<CalDavEdit> CalDavEdit::fromJson(const QJsonObject& o)
{
    CalDavEdit e;
    // A missing or non-numeric kind becomes -1 and is refused, as is 5 or more, so the cast below
    // yields only declared values.
    const int kind = o.value("kind").toInt(-1);
    if (kind < int(Kind::none) || kind > int(Kind::removeOccurrence))
        return std::nullopt;
    e.kind = Kind(kind);
    e.values.day = QDate::fromString(o.value("day").toString(), Qt::ISODate);
    e.values.title = o.value("title").toString();
    e.values.duration = std::chrono::seconds(o.value("duration").toInteger());
    if (o.contains("startMinute"))
        e.values.startMinute = o.value("startMinute").toInt();
    if (o.contains("endDay"))
        e.values.endDay = QDate::fromString(o.value("endDay").toString(), Qt::ISODate);
    if (o.contains("description"))
        e.values.description = o.value("description").toString();
    if (o.contains("occurrence"))
        e.occurrence = QDateTime::fromString(o.value("occurrence").toString(), Qt::ISODateWithMs);
    if (o.contains("rrule"))
        e.rrule = o.value("rrule").toString();
    // These two kinds address one occurrence by its time, so without a valid time there is nothing
    // to apply them to.
    if ((e.kind == Kind::occurrence || e.kind == Kind::removeOccurrence) && !e.occurrence.isValid())
        return std::nullopt;
    return e;
}

} // namespace tivomer

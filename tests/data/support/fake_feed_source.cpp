#include "fake_feed_source.h"

namespace tivomer {

FakeFeedSource::FakeFeedSource(QString feedId, QString name, int color, QObject* parent)
    : QObject(parent), _feedId(std::move(feedId)), _name(std::move(name)), _color(color)
{}

void FakeFeedSource::setEvents(QList<FakeFeedEvent> events)
{
    _events = std::move(events);
    emit changed();
}

QList<Entry> FakeFeedSource::entriesBetween(const QDate& from, const QDate& to)
{
    ++reads;
    QList<Entry> out;
    for (const FakeFeedEvent& ev : _events) {
        if (ev.endDay.value_or(ev.day) < from || !(ev.day < to))
            continue;
        const QString minute = ev.startMinute ? QString::number(*ev.startMinute) : QString();
        out.append(
            Entry({.id = QStringLiteral("ext:%1:%2:%3:%4").arg(_feedId, ev.uid, dayKey(ev.day), minute),
                   .day = ev.day,
                   .title = ev.summary,
                   .color = _color,
                   .startMinute = ev.startMinute,
                   .endDay = ev.endDay,
                   .source = _name.isEmpty() ? QStringLiteral("구독 캘린더") : _name,
                   .modifiedAt = *UtcInstant::fromText(u"2000-01-01T00:00:00Z")}));
    }
    return out;
}

} // namespace tivomer

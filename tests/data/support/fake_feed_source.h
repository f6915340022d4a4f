#pragma once

#include "app/models/entry.h"

#include <QList>
#include <QObject>
#include <QString>

namespace tivomer {

struct FakeFeedEvent
{
    QString uid{};
    QDate day{};
    std::optional<int> startMinute{};
    std::optional<QDate> endDay{};
    QString summary{};
};

// One subscribed feed with its cached events, read the way the feeds service hands them to the
// repository: read-only "ext:" entries, modifiedAt 1 January 2000 UTC.
class FakeFeedSource final : public QObject
{
    Q_OBJECT

public:
    explicit FakeFeedSource(QString feedId, QString name, int color, QObject* parent = nullptr);

    void setEvents(QList<FakeFeedEvent> events);
    QList<Entry> entriesBetween(const QDate& from, const QDate& to);

    int reads = 0;

signals:
    void changed();

private:
    QString _feedId;
    QString _name;
    int _color;
    QList<FakeFeedEvent> _events;
};

} // namespace tivomer

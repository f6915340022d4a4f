#pragma once

#include "app/models/entry.h"
#include "app/sync/caldav/calendar_edit.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <utility>

class QThreadPool;

namespace tivomer {

// The local mirror of the linked calendars: per calendar its objects by href, parsed over the
// window, kept in caldav_cache.json, which is built and written on the file thread.
class CalendarCache final
{
public:
    using Items = QMap<QString, CalDavItem>;

    static constexpr auto fileName = "caldav_cache.json";

    CalendarCache(QString dir, QThreadPool& files) : _dir(std::move(dir)), _files(files) {}

    QMap<QString, Items>& calendars() { return _events; }
    const QMap<QString, Items>& calendars() const { return _events; }
    const Items* cached(const QString& calendarHref) const;

    // The mirror changed since the file was last written.
    bool dirty() const { return _dirty; }
    void markDirty() { _dirty = true; }

    void load();
    void save();

    // The calendar and object of an event's entry.
    std::optional<std::pair<QString, CalDavItem*>> find(const Entry& entry);
    std::optional<std::pair<QString, const CalDavItem*>> find(const Entry& entry) const;
    // The occurrence an entry of a series stands for.
    static const IcsEvent* occurrence(const Entry& entry, const CalDavItem& item);
    static QList<IcsEvent> parse(const QString& text);

private:
    QString _dir;
    QThreadPool& _files;
    QMap<QString, Items> _events;
    bool _dirty = false;
};

} // namespace tivomer

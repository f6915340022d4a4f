/*
 * Keeps calendar objects in memory as nested maps, from calendar href to object href, and stores
 * just each object's text and etag on disk. Loading parses that text again, so occurrences are
 * never read from the file and follow the current window. Lookups turn an entry's id back into the
 * object behind it and, for a series, into the one occurrence it names. Callers edit the maps
 * directly; save then hands a snapshot to the file thread.
 */
#include "app/sync/caldav/calendar_cache.h"

#include "app/sync/caldav/linked_support.h"
#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

namespace tivomer {

using namespace Qt::StringLiterals;

const CalendarCache::Items* CalendarCache::cached(const QString& calendarHref) const
{
    const auto it = _events.constFind(calendarHref);
    return it == _events.cend() ? nullptr : &*it;
}

void CalendarCache::save()
{
    _dirty = false;
    // The maps are shared, not copied: the file is built and written on the file thread.
    const QMap<QString, Items> snapshot = _events;
    const QString dir = _dir;
    // The job captures the folder and the snapshot by value and not this, so it touches no member
    // of the cache. An edit made meanwhile detaches the live map and leaves the snapshot as it
    // was.
    _files.start([dir, snapshot] {
        QJsonObject root;
        for (auto cal = snapshot.cbegin(); cal != snapshot.cend(); ++cal) {
            QJsonObject items;
            for (auto it = cal->cbegin(); it != cal->cend(); ++it)
                items.insert(it.key(), QJsonObject{{"etag", it->resource.etag}, {"ics", it->resource.ics}});
            root.insert(cal.key(), items);
        }
        // The old cache stays on a failed write; the next refresh that changes something writes again.
        const Result<void> written =
            QDir().mkpath(dir)
                ? writeFileAtomically(dir + u'/' + QString::fromLatin1(fileName),
                                      QJsonDocument(root).toJson(QJsonDocument::Compact), FileAccess::Private)
                : Result<void>(Failure{QStringLiteral("cannot make the folder")});
        if (!written)
            qWarning("linked calendars: cache not saved in %s: %s", qPrintable(dir),
                     qPrintable(written.error()));
    });
}

void CalendarCache::load()
{
    QFile file(_dir + u'/' + QString::fromLatin1(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    const QJsonObject root = doc.object();
    for (auto cal = root.begin(); cal != root.end(); ++cal) {
        // A calendar or object of the wrong shape ends the load, while calendars inserted before
        // it stay. Each one is inserted only after all its objects were read, so none is half
        // filled.
        if (!cal->isObject())
            return;
        Items items;
        const QJsonObject objects = cal->toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (!it->isObject() || !it->toObject().value("ics").isString())
                return;
            const QString ics = it->toObject().value("ics").toString();
            items.insert(it.key(),
                         CalDavItem{{it.key(), it->toObject().value("etag").toString(), ics}, parse(ics)});
        }
        _events.insert(cal.key(), std::move(items));
    }
}

QList<IcsEvent> CalendarCache::parse(const QString& text)
{
    const auto [from, to] = icsWindow();
    return parseIcs(text, from, to);
}

std::optional<std::pair<QString, const CalDavItem*>> CalendarCache::find(const Entry& entry) const
{
    if (!entry.id().startsWith(u"cal:"))
        return std::nullopt;
    const QString href = linked::hrefOfId(entry.id());
    for (auto cal = _events.cbegin(); cal != _events.cend(); ++cal) {
        const auto it = cal->constFind(href);
        if (it != cal->cend())
            return std::pair{cal.key(), &*it};
    }
    return std::nullopt;
}

// The pointer leads into the map itself, so a change through it changes the mirror. It is good
// only until that object is removed.
std::optional<std::pair<QString, CalDavItem*>> CalendarCache::find(const Entry& entry)
{
    if (!entry.id().startsWith(u"cal:"))
        return std::nullopt;
    const QString href = linked::hrefOfId(entry.id());
    for (auto cal = _events.begin(); cal != _events.end(); ++cal) {
        const auto it = cal->find(href);
        if (it != cal->end())
            return std::pair{cal.key(), &*it};
    }
    return std::nullopt;
}

// For an id such as cal:/a/b.ics#K, K is compared with the key of each parsed occurrence. Null
// means either an id without # or a key that matches nothing in the window; callers that must tell
// these apart test the id for #.
const IcsEvent* CalendarCache::occurrence(const Entry& entry, const CalDavItem& item)
{
    const qsizetype hash = entry.id().indexOf(u'#');
    if (hash < 0)
        return nullptr;
    const QString key = entry.id().mid(hash + 1);
    for (const IcsEvent& e : item.events)
        if (e.occurrence && occurrenceKey(*e.occurrence) == key)
            return &e;
    return nullptr;
}

} // namespace tivomer

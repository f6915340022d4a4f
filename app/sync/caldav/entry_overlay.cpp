/*
 * Keeps a colour and flags for each entry id in memory and mirrors them as one JSON object in the
 * preferences. load() fills the map; after that, every change writes the whole object again
 * through save(). A write that fails is reported, and the change stays in memory.
 */
#include "app/sync/caldav/entry_overlay.h"

#include "app/platform/preference_store.h"
#include "app/sync/caldav/linked_support.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tivomer {

namespace {

constexpr auto kOverlayKey = "caldav_overlay";

} // namespace

const EntryOverlay::Values* EntryOverlay::find(const QString& entryId) const
{
    const auto it = _values.constFind(entryId);
    return it == _values.cend() ? nullptr : &*it;
}

void EntryOverlay::set(const QString& entryId, int color, int flags)
{
    _values.insert(entryId, {color, flags});
    save();
}

bool EntryOverlay::remove(const QString& entryId)
{
    if (!_values.remove(entryId))
        return false;
    save();
    return true;
}

void EntryOverlay::rename(const QString& from, const QString& to)
{
    const auto it = _values.constFind(from);
    if (it == _values.cend())
        return;
    // Copied first, because removing the entry invalidates the iterator. Values already held under
    // the new id are replaced.
    const Values pair = *it;
    _values.remove(from);
    _values.insert(to, pair);
    save();
}

// Works on the difference: with old hrefs a and b and items b and c, only entries of a go. An href
// that was never in the old set is left alone.
void EntryOverlay::prune(const QSet<QString>& oldHrefs, const QMap<QString, CalDavItem>& items)
{
    QSet<QString> gone;
    for (const QString& href : oldHrefs)
        if (!items.contains(href))
            gone.insert(href);
    if (gone.isEmpty())
        return;
    const qsizetype before = _values.size();
    _values.removeIf([&](const auto& it) {
        return it.key().startsWith(u"cal:") && gone.contains(linked::hrefOfId(it.key()));
    });
    if (_values.size() != before)
        save();
}

void EntryOverlay::load()
{
    const QJsonObject overlay = linked::readJson(_prefs.value(QString::fromLatin1(kOverlayKey))).object();
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        const QJsonArray pair = it->toArray();
        // Anything but a pair of numbers is skipped, so one damaged entry does not cost the
        // others.
        if (pair.size() == 2 && pair[0].isDouble() && pair[1].isDouble())
            _values.insert(it.key(), {int(pair[0].toDouble()), int(pair[1].toDouble())});
    }
}

void EntryOverlay::save()
{
    QJsonObject overlay;
    for (auto it = _values.cbegin(); it != _values.cend(); ++it)
        overlay.insert(it.key(), QJsonArray{it->first, it->second});
    if (const Result<void> saved = _prefs.setValue(QString::fromLatin1(kOverlayKey), linked::compact(overlay));
        !saved)
        _notSaved(saved.error());
}

} // namespace tivomer

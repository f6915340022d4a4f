#pragma once

#include "app/sync/caldav/calendar_edit.h"

#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>

namespace tivomer {

class PreferenceStore;

// What linked entries keep only on this PC, by entry id: their colour and their flags (for a
// task, those other than done), in the preferences.
class EntryOverlay final
{
public:
    using NotSaved = std::function<void(const QString& error)>;
    using Values = QPair<int, int>; // colour, flags

    EntryOverlay(PreferenceStore& prefs, NotSaved notSaved) : _prefs(prefs), _notSaved(std::move(notSaved)) {}

    const Values* find(const QString& entryId) const;
    void set(const QString& entryId, int color, int flags);
    // Whether there was one; writes only then.
    bool remove(const QString& entryId);
    // A task that got Google's id keeps what it had.
    void rename(const QString& from, const QString& to);
    // The event entries of objects that left a calendar's cache.
    void prune(const QSet<QString>& oldHrefs, const QMap<QString, CalDavItem>& items);

    void load();
    void save();

private:
    PreferenceStore& _prefs;
    NotSaved _notSaved;
    QHash<QString, Values> _values;
};

} // namespace tivomer

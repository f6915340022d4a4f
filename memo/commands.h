#pragma once

#include "memo/store.h"

#include <QString>
#include <QStringList>

namespace brimlote {

// The memo windows as the commands see them (NoteWindows in memo/ui; the tests record them).
class NoteViews
{
public:
    virtual ~NoteViews() = default;
    virtual void showNote(const QString& id, bool focus) = 0;
    virtual bool isOpen(const QString& id) const = 0;
    virtual bool anyOpen() const = 0;
    virtual QStringList openIds() const = 0;
    // Lifts an open memo out of the desktop layer and moves it to (x, y) in device pixels.
    virtual void moveTo(const QString& id, int x, int y) = 0;
    // Shows the memo's stored state again after a change from elsewhere.
    virtual void reload(const QString& id) = 0;
    // Device pixels per DIP.
    virtual double uiScale() const = 0;
};

// "new", "note:<id>", "url:<link>" or the empty command, from the arguments after the program name.
QString commandFromArgs(const QStringList& arguments);
// 36 characters, exactly four "-", the rest hexadecimal digits.
bool isUUID(const QString& text);

class Commands final
{
public:
    Commands(Store& store, NoteViews& views) : _store(store), _views(views) {}

    void run(const QString& command);
    // The memo a brimlote:// link names (made or revived for "new"), or empty.
    QString handleURL(const QString& link);
    void dropAt(const QString& id, const QString& x, const QString& y);

private:
    Store& _store;
    NoteViews& _views;
};

} // namespace brimlote

/*
 * Writes show, move and reload requests down as text, so a test can compare plain lists instead of
 * watching windows; showing a note also marks it open, and nothing here closes one again, so a
 * test edits the public set itself.
 */
#pragma once

#include "memo/commands.h"

#include <QSet>
#include <QString>

#include <ostream>
#include <QStringList>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace brimlote {

// Memo windows as the tests see them: what was shown, moved and reloaded.
class RecordingViews final : public NoteViews
{
public:
    void showNote(const QString& id, bool focus) override
    {
        open.insert(id);
        // The "!" marks a focused request: showNote("a", true) appends "a!", while open holds
        // plain "a".
        shown.append(id + (focus ? QStringLiteral("!") : QString()));
    }
    bool isOpen(const QString& id) const override { return open.contains(id); }
    bool anyOpen() const override { return !open.isEmpty(); }
    // In hash order, so sort before comparing.
    QStringList openIds() const override { return QStringList(open.begin(), open.end()); }
    void moveTo(const QString& id, int x, int y) override { moves.append(QStringLiteral("%1 %2 %3").arg(id).arg(x).arg(y)); }
    void reload(const QString& id) override { reloaded.append(id); }
    double uiScale() const override { return scale; }

    QSet<QString> open;
    QStringList shown;
    QStringList moves;
    QStringList reloaded;
    double scale = 1.0;
};


} // namespace brimlote

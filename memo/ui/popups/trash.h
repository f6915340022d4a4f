#pragma once

#include "memo/store.h"
#include "memo/ui/popups/popup_style.h"

#include <QRect>
#include <QString>

#include <functional>

namespace brimlote {

class PopupMenu;

// The list reaches back seven days, or to the last emptying when that is later.
UtcInstant trashSince(Store& store, UtcInstant now);
// The first line with text, trimmed; empty when there is none.
QString firstLine(const QString& text);
// "방금", "N시간 전" or "N일 전".
QString ago(UtcInstant t, UtcInstant now);

// Shows a memo with focus (the memo windows' showNote).
using ShowNote = std::function<void(const QString& id)>;

// Undeletes a memo (its calendar entry comes back when it has a day) and shows it. False when it
// is missing or not deleted.
bool restoreNote(Store& store, const QString& id, const ShowNote& show);

// The trash list of a memo, anchored to its trash icon (owner client pixels; an empty rectangle
// anchors to the client origin).
PopupMenu* openTrash(const MemoRef& memo, const QRect& trashIcon, Store& store, const PopupStyle& style,
                     ShowNote show, std::function<UtcInstant()> now = &UtcInstant::now);

} // namespace brimlote

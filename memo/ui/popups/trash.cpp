/*
 * Lists recently deleted memos in a popup menu and restores the one picked. openTrash runs the
 * memo's flush callback first, asks the store for up to 30 memos since trashSince, and gives each
 * row an action that calls restoreNote. The actions keep a bare pointer to the store, so it must
 * outlive the menu.
 */
#include "memo/ui/popups/trash.h"

#include "memo/ui/popups/popup_menu.h"

namespace brimlote {

namespace {
// In microseconds, 3,600,000,000, which is already too large for 32 bits.
constexpr qint64 kHour = qint64(3600) * 1000000;
}

UtcInstant trashSince(Store& store, UtcInstant now)
{
    const UtcInstant week = UtcInstant::fromMicros(now.micros() - 7 * 24 * kHour);
    const UtcInstant cleared = parseTime(store.meta(QStringLiteral("trash_cleared")));
    return cleared > week ? cleared : week;
}

QString firstLine(const QString& text)
{
    QString unified = text;
    // The pair goes first, so that it becomes one line end and not two.
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : unified.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

QString ago(UtcInstant t, UtcInstant now)
{
    // Division drops the remainder: 59 minutes give 0 hours, 47 hours give 1 day. A time after now
    // also counts as less than an hour.
    const qint64 hours = (now.micros() - t.micros()) / kHour;
    if (hours < 1)
        return QStringLiteral("방금");
    if (hours >= 24)
        return QStringLiteral("%1일 전").arg(hours / 24);
    return QStringLiteral("%1시간 전").arg(hours);
}

bool restoreNote(Store& store, const QString& id, const ShowNote& show)
{
    std::optional<Note> note = store.get(id);
    // Picking a memo that was restored meanwhile neither saves nor shows it.
    if (!note || !note->deleted)
        return false;
    note->deleted = false;
    store.save(*note, !note->day.isEmpty());
    if (show)
        show(id);
    return true;
}

PopupMenu* openTrash(const MemoRef& memo, const QRect& trashIcon, Store& store, const PopupStyle& style,
                     ShowNote show, std::function<UtcInstant()> now)
{
    if (memo.flush)
        memo.flush();
    // Read once, so the list's limit and every age shown refer to the same moment; the footer
    // reads the clock again when clicked.
    const UtcInstant at = now();
    MenuSpec spec;
    spec.title = QStringLiteral("휴지통");
    spec.empty = QStringLiteral("비어 있어요");
    Store* s = &store;
    for (const Note& n : store.trash(trashSince(store, at), 30)) {
        QString label = firstLine(n.text);
        if (label.isEmpty())
            label = QStringLiteral("(빈 메모)");
        spec.items.append({label, ago(n.modifiedAt, at), [s, id = n.id, show] { (void)restoreNote(*s, id, show); }});
    }
    if (!spec.items.isEmpty())
        spec.footer = MenuItem{QStringLiteral("휴지통 비우기"), {}, [s, now] {
                                   // Deletes nothing: the memos only leave the list and the reach of undo.
                                   s->setMeta(QStringLiteral("trash_cleared"), fmtTime(now()));
                               }};
    return PopupMenu::open(memo.window, trashIcon.isNull() ? QRect(0, 0, 0, 0) : trashIcon, std::move(spec), style);
}

} // namespace brimlote

#pragma once

#include "memo/commands.h"
#include "memo/store.h"
#include "memo/ui/calendar_drop.h"
#include "memo/ui/desktop_layer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

class QPlainTextEdit;

namespace brimlote {

class NoteWindows;

// Clickable places of a memo window.
enum Target : int
{
    kNone = 0,
    kDiscard = 1,
    kDay = 2,
    kColor = 3,
    kSignIn = 4,
    kNew = 5,
    kTrashList = 6,
    kShare = 7,
    kSwatchFirst = 8, // 8..14: no colour, then 0..5
    kSwatchLast = 14,
};

struct NoteTarget
{
    int id = 0;
    QRect r;
};

struct NoteButton
{
    int id = 0;
    QString label;
    QChar icon;
    bool on = false;
    bool open = false;
    bool dot = false;
};

// "3월 7일" for 2025-03-07; a day whose month cannot be read stays as it is.
QString dayLabel(const QString& day);
// CR LF and a lone CR become LF.
QString fromEditor(QString text);

// One memo: a frameless sticky window with its day as title, three icons, the text and a row of
// buttons. It moves and sizes itself (the face is its handle), so it knows when a move ends.
class NoteWindow final : public QWidget
{
public:
    NoteWindow(NoteWindows& owner, const Note& note);
    ~NoteWindow() override;

    QString id() const { return _id; }
    QPlainTextEdit* editor() const { return _edit; }
    const QList<NoteTarget>& targets() const { return _targets; }
    QRect editorRect() const { return _editorRect; }
    bool colorsOpen() const { return _colorsOpen; }
    bool sunk() const { return _sunk; }
    bool closing() const { return _closing; }
    QDateTime liftedAt() const { return _liftedAt; }
    QDateTime lastEdit() const { return _lastEdit; }
    QList<NoteButton> buttons() const;

    void layoutTargets();
    void styleEditor();
    void flush();
    void setColor(int color);
    void setDay(const QString& day);
    void trashNote(bool withCalendar);
    void close();
    void saveBounds();
    void reload();
    bool undoKey();
    void click(int target);
    int targetAt(QPoint p) const;

    // Moved by the desktop layer's owner.
    void markSunk(bool sunk);
    // The end of a move by the user: a drop on the calendar when the size stayed, else the bounds.
    void endMove(const QRect& from, QPoint cursorDevice);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Drag
    {
        None,
        Move,
        Size
    };
    std::optional<Note> note() const;
    void onEdited();
    Qt::Edges edgesAt(QPoint p) const;
    void setEditorText(const QString& text);

    NoteWindows& _owner;
    QString _id;
    QPlainTextEdit* _edit = nullptr;
    QTimer _autosave;
    bool _colorsOpen = false;
    bool _sunk = false;
    bool _closing = false;
    bool _loading = false;
    QDateTime _liftedAt;
    QDateTime _lastEdit;
    QString _text;
    QRect _editorRect;
    QList<NoteTarget> _targets;
    int _hover = 0;
    int _down = 0;
    Drag _drag = Drag::None;
    Qt::Edges _dragEdges;
    QPoint _dragStart;
    QRect _moveFrom;
};

// Where a memo window hands its popups and the calendar drop: the menus, toasts, date picker and
// sign-in window are windows of their own, joined here.
struct NoteHooks
{
    std::function<void(NoteWindow&)> openDatePicker;
    std::function<void(NoteWindow&)> openLogin;
    std::function<void(NoteWindow&)> openTrash;
    std::function<void(NoteWindow&)> openShare;
    // A toast at a memo's rectangle; undoId is the memo its undo button brings back (may be empty).
    std::function<void(const QString& message, const QString& undoId, const QRect& at)> showToast;
    // While a toast shows the program does not end; the toast calls NoteWindows::toastGone.
    std::function<bool()> toastShowing;
    // A memo whose own popup (its date picker) or the sign-in window is in front stays up.
    std::function<bool(const NoteWindow&)> keepsUp;
    // True while the cloud is configured and not signed in: the sign-in button shows.
    std::function<bool()> offerSignIn;
    std::function<void(const QString& command)> run;
    CalendarHandOver handOver;
    // The trash's start: the later of seven days ago and its last emptying.
    std::function<UtcInstant()> trashSince;
    // After the last memo window went and no toast is showing.
    std::function<void()> lastClosed;
    std::function<QDateTime()> now;
};

// Every memo window of the program, by id; at most one per memo.
class NoteWindows final : public QObject, public NoteViews
{
public:
    NoteWindows(Store& store, DesktopLayer& layer, NoteHooks hooks);
    ~NoteWindows() override;

    // NoteViews
    void showNote(const QString& id, bool focus) override;
    bool isOpen(const QString& id) const override { return _byId.contains(id); }
    bool anyOpen() const override { return !_byId.isEmpty(); }
    QStringList openIds() const override { return _order; }
    void moveTo(const QString& id, int x, int y) override;
    void reload(const QString& id) override;
    double uiScale() const override;

    NoteWindow* window(const QString& id) const { return _byId.value(id); }
    Store& store() { return _store; }
    DesktopLayer& layer() { return _layer; }
    NoteHooks& hooks() { return _hooks; }
    QDateTime now() const;

    void flushAll();
    void restyleAll();
    // Sinks every memo that is not in use: not active, not lifted within 1.5 s.
    void sinkInactive();
    void sink(NoteWindow& w);
    void lift(NoteWindow& w);
    // Undeletes a memo and shows it; false when it is missing or not deleted.
    bool restoreNote(const QString& id);
    bool restoreDiscarded();
    void noteDiscarded() { _lastDiscard = now(); }
    QDateTime lastDiscard() const { return _lastDiscard; }
    // Whether a hand-over to the calendar is waiting for its answer.
    bool dropping(const QString& id) const { return _dropping.contains(id); }
    // The memo was moved onto the calendar: hand it over; false when it was not the calendar's.
    bool dropOnCalendar(NoteWindow& w, QPoint cursorDevice);

    void forget(NoteWindow* w);
    // A closed window goes at the next turn of the event loop, or with its owner.
    void closed(NoteWindow* w);
    // The last toast went: the program ends when no memo window is left either.
    void toastGone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NoteWindow* noteOf(QObject* object) const;

    Store& _store;
    DesktopLayer& _layer;
    NoteHooks _hooks;
    QHash<QString, NoteWindow*> _byId;
    QStringList _order;
    QSet<QString> _dropping;
    QList<QPointer<NoteWindow>> _closed;
    QDateTime _lastDiscard;
    QTimer _sinkTimer;
};

} // namespace brimlote

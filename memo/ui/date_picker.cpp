/*
 * Shows a month as clickable cells and passes the picked day to the memo's setDay callback as
 * "yyyy-MM-dd", or as an empty string for removal. Opening reads the memo from the store, places
 * the window near the day button and lays out the cells; painting, hovering and clicking then work
 * from that one cell list, which is rebuilt when the month changes. At most one picker is current,
 * held in a global guarded pointer. Closing goes through dismiss, which hides the widget at once
 * and deletes it later.
 */
#include "memo/ui/date_picker.h"

#include "app/platform/error_boundary.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace brimlote {

namespace {
// Becomes null by itself when the picker is destroyed along with its parent window, so current()
// does not return a dead widget.
QPointer<DatePicker> g_picker;
const QString kToday = QStringLiteral("오늘");
const QString kRemove = QStringLiteral("캘린더에서 빼기");

// The pattern checks the shape and QDate the calendar: "2024-02-30" passes the first and still
// gives an invalid date. Callers must test isValid().
QDate readDay(const QString& day)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(day).hasMatch())
        return {};
    return QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
}
} // namespace

DatePicker::DatePicker(Request request, QString day, QDate month, const PopupStyle& style)
    : QWidget(request.memo.window), _req(std::move(request)), _style(style), _day(std::move(day)), _month(month)
{
    // Kept because a null window pointer later has two meanings, no owner from the start or an
    // owner destroyed since, and choose() treats them differently.
    _hadOwner = !_req.memo.window.isNull();
    preparePopup(this, true);
    setWindowTitle(QStringLiteral("날짜"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

DatePicker::~DatePicker() = default;

DatePicker* DatePicker::current()
{
    return g_picker.data();
}

QPoint DatePicker::place(QPoint a, QSize size, const PopupStyle& s, const QRect& work)
{
    // The picker goes above the anchor, or below it when the top would leave the work area. With
    // lengths unscaled, an anchor at y 200 and a work top of 0 give 200 - 269 - 6 = -75, so y
    // becomes 225.
    int y = a.y() - s.dip(269) - s.dip(6);
    if (y < work.top())
        y = a.y() + s.dip(25);
    const int x = a.x() - s.dip(12);
    // Left plus width is the edge just past the area; QRect::right() would be one pixel less.
    const int right = work.x() + work.width();
    const int bottom = work.y() + work.height();
    return {clampInto(x, work.left(), right - size.width()), clampInto(y, work.top(), bottom - size.height())};
}

DatePicker* DatePicker::open(Request request, Store& store, const PopupStyle& style)
{
    // The old picker closes before the memo is read, so it is gone even when this call returns
    // null.
    if (g_picker)
        g_picker->dismiss();
    const std::optional<Note> note = store.get(request.memo.id);
    if (!note)
        return nullptr;
    const QDate given = readDay(note->day);
    const QDate base = given.isValid() ? given : request.today();
    const QDate month(base.year(), base.month(), 1);
    // Owner and button are copied out first because the request is moved into the picker below.
    QWidget* owner = request.memo.window;
    const QRect button = request.dayButton;
    auto* picker = new DatePicker(std::move(request), note->day, month, style);
    QPoint anchor = button.isNull() ? QPoint(0, 0) : button.topLeft();
    if (owner)
        anchor = owner->mapToGlobal(anchor);
    const QSize size = sizeFor(style);
    picker->resize(size);
    picker->move(place(anchor, size, style, workAreaNear(anchor)));
    // Must follow resize(), as the cells are computed from the widget's width and height.
    picker->layoutCells();
    g_picker = picker;
    picker->show();
    picker->raise();
    picker->activateWindow();
    picker->setFocus();
    return picker;
}

void DatePicker::dismiss()
{
    // Closing can be asked for more than once, for instance when hiding after a pick also
    // deactivates the window. Only the first call acts.
    if (_gone)
        return;
    _gone = true;
    if (g_picker == this)
        g_picker = nullptr;
    hide();
    // Deletion is deferred because the call may come from one of this widget's own event handlers,
    // which still has to return through it.
    deleteLater();
}

void DatePicker::layoutCells()
{
    const PopupStyle& s = _style;
    const int pad = s.dip(12);
    const int R = width() - pad;
    const int H = height();
    _cells.clear();
    const int navTop = pad + s.dip(2);
    const int navBottom = pad + s.dip(24);
    // A QRect built from two points includes both corners, hence the - 1 on the right and bottom.
    // Unscaled, this button runs from R - 48 to R - 27 and is 22 wide.
    _cells.append({Previous, QRect(QPoint(R - s.dip(48), navTop), QPoint(R - s.dip(26) - 1, navBottom - 1))});
    _cells.append({Next, QRect(QPoint(R - s.dip(22), navTop), QPoint(R - 1, navBottom - 1))});
    // Qt numbers Monday 1 to Sunday 7, so the remainder moves Sunday to 0. In a month starting on
    // Wednesday w0 is 3, and day 5 gets k = 7: column 0 of the second row.
    const int w0 = _month.dayOfWeek() % 7; // Sunday first
    for (int i = 1; i <= _month.daysInMonth(); ++i) {
        const int k = w0 + i - 1;
        const int left = pad + (k % 7) * s.dip(30);
        const int top = pad + s.dip(50) + (k / 7) * s.dip(28);
        // The day number doubles as the cell id. Days stay within 1..31, clear of the Cell values
        // from 100 up and of 0, which means no cell.
        _cells.append({i, QRect(left, top, s.dip(30), s.dip(28))});
    }
    const int lineTop = H - pad - s.dip(19);
    const int todayRight = pad + s.textWidth(kToday, true, 11) + 2 * s.dip(6) + 2;
    _cells.append({Today, QRect(QPoint(pad, lineTop), QPoint(todayRight - 1, lineTop + s.dip(19) - 1))});
    // Without a day there is nothing to remove, so the cell is left out and can be neither painted
    // nor clicked.
    if (!_day.isEmpty()) {
        const int left = R - s.textWidth(kRemove, true, 11) - 2 * s.dip(6) - 2;
        _cells.append({Remove, QRect(QPoint(left, lineTop), QPoint(R - 1, lineTop + s.dip(19) - 1))});
    }
    update();
}

QRect DatePicker::cell(int id) const
{
    for (const Target& t : _cells)
        if (t.id == id)
            return t.r;
    return {};
}

int DatePicker::cellAt(QPoint p) const
{
    for (const Target& t : _cells)
        if (t.r.contains(p))
            return t.id;
    return 0;
}

void DatePicker::choose(const QString& day)
{
    // Copied before anything else runs: setDay may destroy the memo window, and the picker is its
    // child. The guarded pointer then turns null, which is why it is tested again before raising.
    QPointer<QWidget> window = _req.memo.window;
    auto setDay = _req.setDay;
    dismiss();
    // The memo window may have gone while the picker was open.
    if (_hadOwner && !window)
        return;
    if (setDay)
        setDay(day);
    if (window) {
        window->raise();
        window->activateWindow();
    }
}

bool DatePicker::event(QEvent* e)
{
    // Closing waits for the next turn of the event loop, so this event is finished first. The
    // guarded pointer and the timer's context cover a picker destroyed in between.
    if (e->type() == QEvent::WindowDeactivate && !_gone)
        QTimer::singleShot(0, this, [self = QPointer<DatePicker>(this)] {
            (void)tivomer::guarded({}, QStringLiteral("date picker: close"), [&] {
                if (self)
                    self->dismiss();
            });
        });
    return QWidget::event(e);
}

void DatePicker::paintEvent(QPaintEvent*)
{
    const PopupStyle& s = _style;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(s.surface()));
    paint::roundRect(p, s, QRectF(rect()), Qt::transparent, withAlpha(s.sub, 0x4D), 6);
    const int pad = s.dip(12);
    const QColor ink = QColor::fromRgba(s.ink);
    const QColor sub = QColor::fromRgba(s.sub);
    paint::text(p, QRect(QPoint(pad + s.dip(4), pad), QPoint(width() - s.dip(60) - 1, pad + s.dip(26) - 1)),
                QStringLiteral("%1년 %2월").arg(_month.year()).arg(_month.month()), s.font(true, 13), ink,
                Qt::AlignLeft | Qt::AlignVCenter);
    static const char16_t* const weekdays[] = {u"일", u"월", u"화", u"수", u"목", u"금", u"토"};
    for (int i = 0; i < 7; ++i)
        paint::text(p, QRect(pad + i * s.dip(30), pad + s.dip(30), s.dip(30), s.dip(20)), QString::fromUtf16(weekdays[i]),
                    s.font(true, 11), sub, Qt::AlignCenter);
    // Asked again at each paint, so a picker left open past midnight moves the ring with its next
    // repaint.
    const QString today = _req.today().toString(QStringLiteral("yyyy-MM-dd"));
    const double disc = 24 * s.scale;
    for (const Target& t : _cells) {
        if (t.id == Previous || t.id == Next) {
            if (_hover == t.id)
                paint::roundRect(p, s, QRectF(t.r), withAlpha(s.sub, 0x2E), Qt::transparent, 5);
            paint::chevron(p, s, t.r, sub, 10, t.id == Previous);
        } else if (t.id >= 1 && t.id <= 31) {
            // _month is the first of its month, so day 1 adds nothing. The text has the form of a
            // stored day and can be compared with _day directly.
            const QString d = _month.addDays(t.id - 1).toString(QStringLiteral("yyyy-MM-dd"));
            const QPointF c = QRectF(t.r).center();
            const QRectF discBox(c.x() - disc / 2, c.y() - disc / 2, disc, disc);
            QColor number = ink;
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            // The memo's own day takes precedence: its filled disc replaces both the hover disc
            // and the ring for today.
            if (d == _day) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(s.accent));
                p.drawEllipse(discBox);
                number = QColor::fromRgba(s.onAccent);
            } else {
                if (_hover == t.id) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(withAlpha(s.sub, 0x2E));
                    p.drawEllipse(discBox);
                }
                if (d == today) {
                    const double pen = s.scale;
                    p.setBrush(Qt::NoBrush);
                    p.setPen(QPen(QColor::fromRgba(s.accent), pen));
                    // Qt centres the pen on the outline, so the ring is drawn half a pen inwards
                    // to stay inside the disc's box.
                    p.drawEllipse(discBox.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2));
                }
            }
            p.restore();
            paint::text(p, t.r, QString::number(t.id), s.font(false, 12), number, Qt::AlignCenter);
        } else {
            paint::roundRect(p, s, QRectF(t.r), _hover == t.id ? withAlpha(s.sub, 0x1A) : QColor(Qt::transparent),
                             withAlpha(s.sub, 0x66), 5);
            paint::text(p, t.r, t.id == Today ? kToday : kRemove, s.font(true, 11), sub, Qt::AlignCenter);
        }
    }
}

void DatePicker::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        dismiss();
    e->accept();
}

void DatePicker::mouseMoveEvent(QMouseEvent* e)
{
    const int h = cellAt(e->position().toPoint());
    setCursor(h != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the pointer enters another cell, not on each move.
    if (h != _hover) {
        _hover = h;
        update();
    }
}

void DatePicker::leaveEvent(QEvent*)
{
    if (_hover != 0) {
        _hover = 0;
        update();
    }
}

void DatePicker::mouseReleaseEvent(QMouseEvent* e)
{
    // The pick happens on release, at the cell under the pointer then; where the button was
    // pressed plays no part.
    if (e->button() != Qt::LeftButton)
        return;
    const int id = cellAt(e->position().toPoint());
    (void)tivomer::guarded({}, QStringLiteral("date picker: pick"), [&] {
        switch (id) {
        case 0:
            return;
        case Previous:
            // Paging changes only the month shown. _day stays, so the memo's day is marked again
            // on returning to its month.
            _month = _month.addMonths(-1);
            layoutCells();
            return;
        case Next:
            _month = _month.addMonths(1);
            layoutCells();
            return;
        case Today:
            choose(_req.today().toString(QStringLiteral("yyyy-MM-dd")));
            return;
        case Remove:
            choose(QString());
            return;
        default:
            choose(_month.addDays(id - 1).toString(QStringLiteral("yyyy-MM-dd")));
        }
    });
}

} // namespace brimlote

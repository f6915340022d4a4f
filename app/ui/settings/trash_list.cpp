/*
 * Draws the list of deleted entries and turns clicks and keys into calls of the restore callback.
 * The constructor prepares each row's texts and colour once, and painting only places and shortens
 * them. restoreRect() is the one source of button geometry, shared by painting and hit testing, so
 * what is drawn is what reacts. Hover, press and current row are plain row indices, with -1 for no
 * hovered or pressed button. Restoring does not remove a row here.
 */
#include "app/ui/settings/trash_list.h"

#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

constexpr int kDayWidth = 46;
constexpr int kGap = 10;
constexpr int kButtonHeight = 32;

QString deletedDetail(const Entry& e)
{
    // Converted to local time before the month, day and hour are taken, so a change near midnight
    // shows the user's own date.
    const QDateTime when = e.modifiedAt().toDateTime().toLocalTime();
    // With no source and an empty by(), a change on 5 March starts "내 달력 · 3/5 ", followed by the
    // time.
    QString detail = (e.source().isEmpty() ? tivomer::tr(u"내 달력"_s) : e.source()) + u" · "_s;
    if (!e.by().isEmpty())
        detail += e.by() + u" · "_s;
    detail += tivomer::tr(u"{when} 지움"_s,
                          {{u"when"_s, u"%1/%2 "_s.arg(when.date().month()).arg(when.date().day()) +
                                           fmtTime(when.time().hour(), when.time().minute())}});
    return detail;
}

} // namespace

TrashList::TrashList(const DeskTheme& theme, QList<Entry> entries, std::function<void(const Entry&)> restore,
                     QWidget* parent)
    : QWidget(parent), _theme(theme), _onRestore(std::move(restore)),
      _restoreLabel(tivomer::tr(u"되살리기"_s)), _dayFont(deskFont(13, QFont::DemiBold, this)),
      _titleFont(deskFont(14, QFont::Normal, this)), _detailFont(deskFont(11, QFont::Normal, this)),
      _buttonFont(deskFont(14, QFont::DemiBold, this))
{
    _rows.reserve(entries.size());
    for (Entry& e : entries) {
        // An entry without a title shows the first line of its memo instead.
        Row row{.entry = e,
                .bar = theme.paletteColor(e.color()),
                .day = u"%1/%2"_s.arg(e.day().month()).arg(e.day().day()),
                .title = e.title().isEmpty() ? e.memo().section(u'\n', 0, 0) : e.title(),
                .detail = deletedDetail(e)};
        _rows.append(std::move(row));
    }
    // Rounded up so the label is not clipped; the centred text keeps about 17 pixels on either
    // side.
    _buttonWidth = qCeil(QFontMetricsF(_buttonFont).horizontalAdvance(_restoreLabel)) + 34;
    // Without tracking, move events come only while a button is held and hovering would show
    // nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tivomer::tr(u"지운 일정"_s));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

TrashList::~TrashList() = default;

QSize TrashList::sizeHint() const
{
    return {400, rowCount() * kRowHeight};
}

QRect TrashList::restoreRect(int row) const
{
    // Row 2 starts at 104, and its button at 114, since (52 - 32) / 2 leaves 10 above and below.
    return {width() - _buttonWidth - 1, row * kRowHeight + (kRowHeight - kButtonHeight) / 2, _buttonWidth,
            kButtonHeight};
}

int TrashList::_buttonAt(const QPoint& point) const
{
    const int row = point.y() / kRowHeight;
    // Division rounds toward zero, so a y of -5 gives row 0; the sign test drops such points,
    // which a drag above the widget can produce.
    return point.y() >= 0 && row < rowCount() && restoreRect(row).contains(point) ? row : -1;
}

void TrashList::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only rows touching the exposed area are drawn: y 60 to 150 gives rows 1 and 2. For an empty
    // list last is -1 and the loop does not run.
    const int first = std::max(0, event->rect().top() / kRowHeight);
    const int last = std::min(rowCount() - 1, event->rect().bottom() / kRowHeight);
    const QFontMetricsF titleMetrics(_titleFont);
    const QFontMetricsF detailMetrics(_detailFont);
    for (int i = first; i <= last; ++i) {
        const Row& row = _rows[i];
        const double top = i * kRowHeight;
        const double mid = top + kRowHeight / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(row.bar);
        p.drawRect(QRectF(0, mid - 7, 3, 14));
        p.setFont(_dayFont);
        p.setPen(_theme.text());
        p.drawText(QRectF(3 + kGap, top, kDayWidth, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter, row.day);

        const QRect button = restoreRect(i);
        const double textLeft = 3 + kGap + kDayWidth + kGap;
        // In a narrow widget the button can reach over the text column, and the width then stops
        // at zero.
        const double textWidth = std::max(0.0, button.left() - kGap - textLeft);
        const double titleH = titleMetrics.height();
        const double detailH = detailMetrics.height();
        // Title and detail are centred as one block: heights of 20 and 16 with the gap make 38, so
        // the title starts 19 above the middle.
        const double textTop = mid - (titleH + 2 + detailH) / 2;
        p.setFont(_titleFont);
        p.drawText(QRectF(textLeft, textTop, textWidth, titleH), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(row.title, Qt::ElideRight, textWidth));
        p.setFont(_detailFont);
        p.setPen(_theme.subtext());
        p.drawText(QRectF(textLeft, textTop + titleH + 2, textWidth, detailH),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   detailMetrics.elidedText(row.detail, Qt::ElideRight, textWidth));

        // The dialog's outlined button, drawn.
        const QRectF b = QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool focused = hasFocus() && i == _current;
        p.setPen(QPen(withOpacity(_theme.accent(), focused ? 1.0 : 0.5), focused ? 2 : 1));
        // Pressed comes before hovered, because the button under a held mouse is usually both.
        p.setBrush(i == _pressed   ? withOpacity(_theme.accent(), 0.18)
                   : i == _hovered ? withOpacity(_theme.accent(), 0.10)
                                   : QColor(Qt::transparent));
        p.drawRoundedRect(b, b.height() / 2, b.height() / 2);
        p.setFont(_buttonFont);
        p.setPen(_theme.accent());
        p.drawText(b, Qt::AlignCenter, _restoreLabel);
    }
}

void TrashList::mouseMoveEvent(QMouseEvent* event)
{
    const int at = _buttonAt(event->position().toPoint());
    // Repaints only when the pointer enters or leaves a button, not on every move.
    if (at != _hovered) {
        _hovered = at;
        setCursor(at >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void TrashList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press beside the buttons stores -1, so its release restores nothing, and the current row
    // stays.
    _pressed = _buttonAt(event->position().toPoint());
    if (_pressed >= 0)
        _current = _pressed;
    update();
}

void TrashList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // The press is cleared whatever follows. Restoring needs the release on the same row's button,
    // so sliding off cancels it.
    const int pressed = std::exchange(_pressed, -1);
    update();
    if (pressed >= 0 && _buttonAt(event->position().toPoint()) == pressed)
        _restore(pressed);
}

void TrashList::leaveEvent(QEvent*)
{
    _hovered = -1;
    update();
}

void TrashList::keyPressEvent(QKeyEvent* event)
{
    // Also guards the clamp below, whose upper bound would be -1 and so under its lower bound.
    if (rowCount() == 0)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int next = std::clamp(_current + (event->key() == Qt::Key_Up ? -1 : 1), 0, rowCount() - 1);
        if (next != _current) {
            _current = next;
            update();
        }
        // An arrow at the first or last row is still consumed, so it does not go on to the parent.
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (_current >= 0 && _current < rowCount())
            _restore(_current);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TrashList::focusInEvent(QFocusEvent*)
{
    // The current row's strong outline depends on focus, so it has to be redrawn.
    update();
}

void TrashList::focusOutEvent(QFocusEvent*)
{
    update();
}

// The row leaves the list when the repository tells the tab that the entry is back.
void TrashList::_restore(int row)
{
    // A copy, so the entry stays valid even if the callback leads to the rows being changed or
    // deleted.
    const Entry entry = _rows[row].entry;
    guarded({}, u"settings: restoring an entry"_s, [&] {
        if (_onRestore)
            _onRestore(entry);
    });
}

} // namespace tivomer

/*
 * Turns the day's all-day entries into wrapped chips beside the date, paints them and passes
 * pointer input on them to the gestures. layOut fills _chips with pairs of entry id and rectangle;
 * painting and hit testing work from those stored rectangles and look the entry up again in the
 * scene by id. An entry that has left the scene since the last layout is therefore neither drawn
 * nor pressable. layOut has to run again whenever the day, its all-day entries or the width
 * change.
 */
#include "app/ui/timeline/timeline_header.h"

#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/holidays.h"
#include "app/theme/desk_theme.h"
#include "app/ui/timeline/timeline_gestures.h"
#include "app/ui/timeline/timeline_paint.h"
#include "app/ui/timeline/timeline_scene.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace timeline;

TimelineHeader::TimelineHeader(const TimelineScene& scene, TimelineGestures& gestures, QWidget* timeline)
    : QWidget(timeline), _scene(scene), _gestures(gestures)
{}

// Chips flow rightwards from the end of the date column and wrap below it. With width 400 and a
// date 90 wide, left is 116 and right 388: a 150 wide chip stands at 116, and a 140 wide one would
// span 272 to 412, so it wraps to 116 one row down.
double TimelineHeader::layOut(double width)
{
    // Measured on the timeline, which the header is part of.
    const QWidget* on = parentWidget();
    const QDate day = _scene.day;
    _chips.clear();
    const QString date = fmtMonthDay(day) + u" "_s + weekdayShort(day.dayOfWeek());
    double dateW = QFontMetricsF(deskFont(15, QFont::Bold, on), on).horizontalAdvance(date);
    // The holiday name is drawn under the date, so the wider of the two sets the column.
    if (const auto holiday = holidayName(day))
        dateW =
            std::max(dateW, QFontMetricsF(deskFont(11, QFont::Normal, on), on).horizontalAdvance(*holiday));
    // paintEvent works out the same offset for its text on an empty day; change both together.
    const double left = 12 + std::ceil(dateW) + 14;
    const double right = width - 12;
    const double h = chipHeight(on);
    double x = left;
    double y = 10;
    for (const Entry& e : std::as_const(_scene.allDay)) {
        // A chip longer than a row is cut to the row. The floor of 1 keeps the width positive when
        // the date leaves no room.
        const double w = std::min(chipNaturalWidth(e, on), std::max(1.0, right - left));
        // Testing x > left keeps the first chip of a row in place even when it does not fit, so no
        // empty row is left above it.
        if (x > left && x + w > right) {
            x = left;
            y += h + 4;
        }
        _chips.append({e.id(), QRectF(x, y, w, h)});
        x += w + 6;
    }

    const QFont dateFont = deskFont(15, QFont::Bold, on);
    double dateH = QFontMetricsF(dateFont, on).height();
    if (holidayName(day))
        dateH += QFontMetricsF(deskFont(11, QFont::Normal, on), on).height();
    // Starts from one line of 12 px text, so an empty day still has room for its message.
    double chipsH = QFontMetricsF(deskFont(12, QFont::Normal, on), on).height();
    for (const auto& [id, r] : _chips)
        chipsH = std::max(chipsH, r.bottom() - 10);
    // The top margin of 10 was taken off each chip's bottom and is added back here: a date 22 high
    // and a lowest chip bottom of 64 give 10 + 54 + 8 = 72.
    return std::ceil(10 + std::max(dateH, chipsH) + 8);
}

std::optional<QRectF> TimelineHeader::chipRect(const QString& id) const
{
    for (const auto& [chip, r] : _chips)
        if (chip == id)
            return r;
    return std::nullopt;
}

std::optional<qsizetype> TimelineHeader::_chipAt(QPointF point) const
{
    for (qsizetype i = 0; i < _chips.size(); ++i)
        if (_chips[i].second.contains(point))
            return i;
    return std::nullopt;
}

// The index must be valid in _chips; the result is empty once the scene no longer lists the entry.
std::optional<Entry> TimelineHeader::_entryOf(qsizetype chip) const
{
    for (const Entry& e : _scene.allDay)
        if (e.id() == _chips[chip].first)
            return e;
    return std::nullopt;
}

void TimelineHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DeskTheme theme = DeskTheme::of(parentWidget());
    const QDate day = _scene.day;
    const auto holiday = holidayName(day);
    const QFont dateFont = deskFont(15, QFont::Bold, this);
    const QFontMetricsF fm(dateFont, this);
    p.setFont(dateFont);
    // In Qt day 7 is Sunday, which shares the holiday colour.
    p.setPen(holiday || day.dayOfWeek() == 7 ? theme.holiday() : theme.text());
    p.drawText(QPointF(12, 10 + fm.ascent()), fmtMonthDay(day) + u" "_s + weekdayShort(day.dayOfWeek()));
    if (holiday) {
        const QFont small = deskFont(11, QFont::Normal, this);
        p.setFont(small);
        p.setPen(theme.holiday());
        p.drawText(QPointF(12, 10 + fm.height() + QFontMetricsF(small, this).ascent()), *holiday);
    }
    if (_chips.isEmpty()) {
        const QString date = fmtMonthDay(day) + u" "_s + weekdayShort(day.dayOfWeek());
        double dateW = fm.horizontalAdvance(date);
        if (holiday)
            dateW = std::max(
                dateW, QFontMetricsF(deskFont(11, QFont::Normal, this), this).horizontalAdvance(*holiday));
        const QFont none = deskFont(12, QFont::Normal, this);
        p.setFont(none);
        p.setPen(theme.subtext());
        p.drawText(QPointF(12 + std::ceil(dateW) + 14, 10 + QFontMetricsF(none, this).ascent()),
                   tivomer::tr(u"종일 일정 없음"_s));
        return;
    }
    for (qsizetype i = 0; i < _chips.size(); ++i) {
        const auto entry = _entryOf(i);
        if (!entry)
            continue;
        // Set anew for each chip drawn, so the fading of the dragged one does not carry over to
        // the next.
        p.setOpacity(_scene.dragging && _scene.dragId == entry->id() ? 0.3 : 1.0);
        paintChip(p, theme, *entry, _chips[i].second);
    }
}

// A press that hits no chip ends here. The left button hands over the chip's rectangle in global
// coordinates, the same space as the pointer positions sent on move and release.
void TimelineHeader::mousePressEvent(QMouseEvent* e)
{
    const auto i = _chipAt(e->position());
    const auto entry = i ? _entryOf(*i) : std::nullopt;
    if (!entry)
        return;
    if (e->button() == Qt::RightButton) {
        _gestures.secondaryTap(*entry, e->globalPosition().toPoint());
        return;
    }
    if (e->button() == Qt::LeftButton)
        _gestures.press(*entry, e->globalPosition(),
                        QRectF(mapToGlobal(_chips[*i].second.topLeft()), _chips[*i].second.size()), true,
                        false);
}

void TimelineHeader::mouseMoveEvent(QMouseEvent* e)
{
    _gestures.pointerMove(e->globalPosition());
}

void TimelineHeader::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        _gestures.pointerRelease(e->globalPosition());
}

// Qt sends this event in place of the second press. The gestures hear of it before the hit is
// judged, for a double click with any button and also beside the chips.
void TimelineHeader::mouseDoubleClickEvent(QMouseEvent* e)
{
    const auto i = _chipAt(e->position());
    const auto entry = i ? _entryOf(*i) : std::nullopt;
    _gestures.doubleClicked();
    if (entry && e->button() == Qt::LeftButton)
        _gestures.doubleTapEntry(*entry, true);
}

} // namespace tivomer

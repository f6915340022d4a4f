/*
 * Shows one day as an hour grid under a header of all-day chips, and turns pointer input into
 * taps, drags, resizes, note edits and a trash menu. rebuild() reads the day, splits it into timed
 * and all-day entries, computes slots and places the child widgets; the grid and header then paint
 * from that state. Both only find what was hit and pass it on to _press, _pointerMove and
 * _pointerRelease, which must run in that order. Changes leave through a config callback or a
 * guarded repository write, and the repository's listener runs rebuild() again. Lanes, the hovered
 * minute and the drag and resize flags are shared by the whole process, so a drag may end on
 * another timeline.
 */
#include "app/ui/desktop/day_timeline.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/holidays.h"
#include "app/platform/error_boundary.h"
#include "app/platform/memo_link.h"
#include "app/platform/preference_store.h"
#include "app/theme/glass_panel.h"
#include "app/theme/notice_tag.h"
#include "app/ui/desktop/description_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

// The threshold is info, so the debug line in _saveLanes() appears only when logging rules switch
// it on.
Q_LOGGING_CATEGORY(timelineLog, "tivomer.timeline", QtInfoMsg)

namespace {

using namespace timeline;

// Handed out by reference so that usePreferences() can assign it. While it is null, loading and
// saving lanes do nothing; the store is never deleted here.
PreferenceStore*& lanePreferences()
{
    static PreferenceStore* store = nullptr;
    return store;
}

// Set before the store is asked, so lanes are read at most once per process, even when there is no
// store or no saved text.
bool& lanesLoadedMark()
{
    static bool loaded = false;
    return loaded;
}

bool& animationsOn()
{
    static bool on = true;
    return on;
}

// Every timeline of the process, oldest first: a drag is dropped on the newest one under it.
QList<QPointer<DayTimeline>>& registry()
{
    // A QPointer turns null when its timeline is destroyed, so readers have to skip null entries.
    // Order matters as well: the last element is the newest view.
    static QList<QPointer<DayTimeline>> all;
    return all;
}

// The usual ease-out curve: quick at the start, slowing into the end. It is built once and shared
// by all animations.
const QEasingCurve& easeOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

// Works on its own copy of the colour and limits the opacity to 0..1 before Qt sees it.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
    return c;
}

// Lines of text wrapped into a width, the last one cut with an ellipsis; returns the height used.
double drawLines(QPainter& p, const QFont& font, const QColor& color, const QString& text, QPointF topLeft,
                 double width, int maxLines, double lineHeight, double firstIndent = 0)
{
    // Nothing to draw takes no height, so a caller that adds the result to its y leaves no gap.
    if (text.isEmpty() || maxLines < 1 || width <= 0)
        return 0;
    const QFontMetricsF fm(font, p.device());
    QString flat = text;
    if (maxLines == 1)
        flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font, p.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    struct Line
    {
        int start;
        int length;
    };
    QList<Line> lines;
    // Ends at maxLines or when the text runs out, whichever comes first; the returned height
    // counts only the lines really made.
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The first line is shorter by firstIndent, the room taken by a tag painted in front of
        // it. The lower bound of 1 keeps the width positive in very narrow blocks.
        line.setLineWidth(std::max(1.0, width - (lines.isEmpty() ? firstIndent : 0)));
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    p.setFont(font);
    p.setPen(color);
    // Centres the font's own height within the line height. It may be negative when lines are set
    // tighter than the font, which moves the text up a little.
    const double leading = (lineHeight - fm.height()) / 2;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i == lines.size() - 1;
        const double indent = i == 0 ? firstIndent : 0;
        // The last line is given all the text that remains, not just its wrapped part. Otherwise
        // elidedText() would get a piece that already fits, and the cut would show no ellipsis.
        QString part = last ? flat.mid(lines[i].start) : flat.mid(lines[i].start, lines[i].length);
        part.replace(u'\n', u' ');
        part = fm.elidedText(last ? part : part.trimmed(), Qt::ElideRight, width - indent);
        const double baseline = topLeft.y() + i * lineHeight + leading + fm.ascent();
        p.drawText(QPointF(topLeft.x() + indent, baseline), part);
    }
    return lines.size() * lineHeight;
}

void paintEntryBox(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r)
{
    // The 3 pixel colour bar is clipped to the rounded path so that it follows the corners. save()
    // and restore() keep that clip from reaching the text the caller draws next.
    const QColor c = theme.paletteColor(e.color());
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, alpha(c, theme.isDark() ? 0.35 : 0.22));
    p.save();
    p.setClipPath(path);
    p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), c);
    p.restore();
}

QFont titleFont(double size, int weight, bool done, const QPaintDevice* device)
{
    QFont f = deskFont(size, weight, device);
    f.setStrikeOut(done);
    return f;
}

// A timed entry's block: m is the drawn length in minutes, h the hour height.
void paintBlock(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r, int m, double h, bool resizing)
{
    paintEntryBox(p, theme, e, r);
    // On the left, 3 pixels belong to the colour bar of paintEntryBox() and 6 are the gap before
    // the text.
    const QRectF inner = r.adjusted(3 + 6, 3, -4, -3);
    const double w = inner.width();
    // The height the minutes alone would give, not the height of r, so the text arrangement stays
    // put while r is still animating. With h = 48, 60 minutes give 48 and count as tall, while 45
    // minutes give 36 and do not.
    const double d = m / 60.0 * h;
    const bool narrow = w < 90;
    const bool tall = d >= 42;
    const QString time = blockTimeText(e, m, resizing);
    const QString title = e.shownTitle();
    // Empty parts are left out, so the joined line never starts or ends with a separator.
    QStringList metaParts;
    for (const QString& part : {time, e.place()})
        if (!part.isEmpty())
            metaParts << part;
    // Without a title there is no separate body, matching the note editor, which opens empty for
    // such an entry and does not save to it.
    const QString body = e.title().isEmpty() ? QString() : e.memo().trimmed();

    p.save();
    p.setClipRect(r);
    const double size = narrow ? 11.5 : 12.5;
    const QFont font = titleFont(size, entryTitleWeight(e, QFont::Bold), e.flags() & flagDone, p.device());
    const QFontMetricsF fm(font, p.device());
    const double lineHeight = narrow ? 1.25 * size : fm.height();
    // Only narrow blocks wrap the title. A height of 48 gives (48 - 6) / 15 = 2.8, so 2 lines;
    // very low blocks still get one.
    const int lines = narrow ? std::clamp(int(std::floor((d - 6) / 15)), 1, 20) : 1;
    double indent = 0;
    if (e.flags() & flagNotice) {
        const NoticeTag tag(9.0);
        // Laid out once just to learn the box height, then painted centred on the first title
        // line. The advance it returns becomes that line's indent.
        const auto g = tag.layout(inner.topLeft(), p.device());
        const QPointF at(inner.left(), inner.top() + (lineHeight - g.box.height()) / 2);
        indent = tag.paint(p, at, theme).advance;
    }
    // A wide but low block has no room for a second row, so the time joins the title. At h = 48
    // this is the case for 30 minutes, which are 24 pixels high.
    const QString titleLine = !tall && !narrow ? title + u"  "_s + time : title;
    double y = inner.top();
    y += drawLines(p, font, theme.text(), titleLine, QPointF(inner.left(), y), w, lines, lineHeight, indent);
    if (tall && !narrow) {
        const QFont small = deskFont(11, QFont::Normal, p.device());
        y += drawLines(p, small, theme.subtext(), metaParts.join(u" · "_s), QPointF(inner.left(), y), w, 1,
                       QFontMetricsF(small, p.device()).height());
        // What is left under the title and meta rows, in steps of 15 pixels: a height of 48 gives
        // 0 lines and draws no body, a height of 70 gives 2.
        const int bodyLines = int(std::floor((d - 40) / 15));
        if (!body.isEmpty() && bodyLines > 0)
            drawLines(p, small, alpha(theme.text(), 0.85), body, QPointF(inner.left(), y), w, bodyLines, 11 * 1.35);
    }
    p.restore();
}

QString chipText(const Entry& e)
{
    // The box shows the done flag only for checklist entries; other done entries are marked by the
    // struck-out font alone.
    QString text;
    if (e.flags() & flagChecklist)
        text = (e.flags() & flagDone ? u"☑"_s : u"☐"_s) + u" "_s;
    return text + e.shownTitle();
}

QFont chipFont(const Entry& e, const QPaintDevice* device)
{
    return titleFont(12, entryTitleWeight(e, QFont::DemiBold), e.flags() & flagDone, device);
}

// The 3 is the colour bar drawn by paintEntryBox(), the 8 the gap between it and the text.
constexpr double kChipLeft = 3 + 8;
constexpr double kChipRight = 2 + 6; // the inset and the gap after the text
constexpr double kChipVertical = 3;

// Measured with one fixed weight, whatever weight the chip's own title has, so all chips are
// equally high and the rows in _layoutChips() line up.
double chipHeight(const QPaintDevice* device)
{
    return QFontMetricsF(deskFont(12, QFont::DemiBold, device), device).height() + 2 * kChipVertical;
}

// Has to add up the same parts that paintChip() draws, with the same font and tag size; a part
// missing here would make the chip cut its text. Rounding up guards against losing the last letter
// to a fraction.
double chipNaturalWidth(const Entry& e, const QPaintDevice* device)
{
    double w = kChipLeft + kChipRight + QFontMetricsF(chipFont(e, device), device).horizontalAdvance(chipText(e));
    if (e.flags() & flagNotice)
        w += NoticeTag(9.5).layout(QPointF(), device).advance;
    return std::ceil(w);
}

void paintChip(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r)
{
    paintEntryBox(p, theme, e, r);
    p.save();
    p.setClipRect(r);
    double x = r.left() + kChipLeft;
    if (e.flags() & flagNotice) {
        const NoticeTag tag(9.5);
        const auto g = tag.layout(QPointF(), p.device());
        x += tag.paint(p, QPointF(x, r.center().y() - g.box.height() / 2), theme).advance;
    }
    const QFont font = chipFont(e, p.device());
    const QFontMetricsF fm(font, p.device());
    p.setFont(font);
    p.setPen(theme.text());
    // What remains after the tag. The text is shortened only when _layoutChips() limited the chip
    // to the row width or the rectangle is otherwise too small.
    const double room = r.right() - kChipRight - x;
    p.drawText(QPointF(x, r.top() + kChipVertical + fm.ascent()), fm.elidedText(chipText(e), Qt::ElideRight, room));
    p.restore();
}

// The pill with the time a drag would give: minutes long from the hovered minute.
void paintDragTime(QPainter& p, QPointF topRight, int minutes, const QColor& background, const QColor& foreground)
{
    // There is no hovered minute while the pointer is outside every timeline, and then no time is
    // shown.
    const auto m = DayTimelineShared::instance().hoverMinute();
    if (!m)
        return;
    // The end stops at midnight: 60 minutes from 1410 (23:30) show 1440, not 1470.
    const QString text = formatMinute(*m) + u"~"_s + formatMinute(std::min(*m + minutes, 1440));
    const QFont font = deskFont(12, QFont::ExtraBold, p.device());
    const QFontMetricsF fm(font, p.device());
    const QRectF box(topRight.x() - fm.horizontalAdvance(text) - 12, topRight.y(), fm.horizontalAdvance(text) + 12,
                     fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(box, 8, 8);
    p.setFont(font);
    p.setPen(foreground);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace

// --- shared holders ---

void MinuteLookup::set(Function function)
{
    // Signals on every call without comparing, since two std::function objects cannot be compared.
    _function = std::move(function);
    emit changed();
}

void TimelineScroll::setOffset(double offset)
{
    // Before attach() the greatest offset is unknown, so only negative values are held back and a
    // start position can be set early. Afterwards the offset stays within 0.._max.
    const double next = _attached ? std::clamp(offset, 0.0, std::max(0.0, _max)) : std::max(0.0, offset);
    // This early return also ends the exchange with the scroll bar, where each side sets the other
    // on change.
    if (next == _offset)
        return;
    _offset = next;
    emit offsetChanged(_offset);
}

// Runs on every layout. Passing the current offset through setOffset() again applies the new
// limit: with 384 stored and a maximum of 200, the view moves to 200.
void TimelineScroll::attach(double maxOffset)
{
    _attached = true;
    _max = std::max(0.0, maxOffset);
    setOffset(_offset);
}

DayTimelineShared& DayTimelineShared::instance()
{
    // Deliberately left undeleted: timelines destroyed late, while the process ends, can still
    // reach it from their destructors.
    static DayTimelineShared* shared = new DayTimelineShared;
    return *shared;
}

// An unchanged minute signals nothing, so pointer moves within one snapped step cause no repaint
// of the dragged item.
void DayTimelineShared::setHoverMinute(std::optional<int> minute)
{
    if (minute == _hoverMinute)
        return;
    _hoverMinute = minute;
    emit hoverMinuteChanged();
}

void DayTimelineShared::setDraggingNow(bool on)
{
    if (on == _draggingNow)
        return;
    _draggingNow = on;
    emit draggingNowChanged(on);
}

void DayTimelineShared::setResizingNow(bool on)
{
    if (on == _resizingNow)
        return;
    _resizingNow = on;
    emit resizingNowChanged(on);
}

// --- the parts of the view ---

class DayTimeline::Grid final : public QWidget
{
public:
    // Created without a parent because the scroll area takes ownership in setWidget().
    explicit Grid(DayTimeline& owner) : QWidget(nullptr), _t(owner)
    {
        // Delivers moves while no button is held; the resize cursor over a handle depends on them.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setAutoFillBackground(false);
    }

    // A slot of -1 means that nothing was hit. The index is valid only until the next rebuild(),
    // which replaces _slots.
    struct Hit
    {
        qsizetype slot = -1;
        bool handle = false;
    };

    // The grab strip reaches from 13 pixels above the lower edge to 5 below it: a block ending at
    // y = 200 can be taken from 187 to 205.
    QRectF handleRect(const QRectF& block) const { return QRectF(block.left(), block.bottom() - 13, block.width(), 18); }

    // A block cannot be resized while its note is open, while it is dragged, or when it is only
    // the ghost of a drag.
    bool hasHandle(const TimelineSlot& s) const
    {
        const QString& id = s.entry.id();
        return _t._noteId != id && _t._dragId != id && !(_t._ghostId && *_t._ghostId == id);
    }

    // Walks backwards because slots are painted in order and the last lies on top; rebuild() moves
    // the slot with the open note there. The handle is tried before the block, as the two overlap.
    Hit hitAt(QPointF point) const
    {
        for (qsizetype i = _t._slots.size() - 1; i >= 0; --i) {
            const TimelineSlot& s = _t._slots[i];
            const QString& id = s.entry.id();
            if ((_t._ghostId && *_t._ghostId == id) || _t._dragId == id)
                continue;
            const QRectF r = _t._slotRect(s);
            if (hasHandle(s) && handleRect(r).contains(point))
                return {i, true};
            if (r.contains(point))
                return {i, false};
        }
        return {};
    }

    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

    // Set by a double click and consumed by the release that follows, so that release is not taken
    // for another tap.
    bool afterDoubleClick = false;

private:
    DayTimeline& _t;
};

class DayTimeline::Header final : public QWidget
{
public:
    explicit Header(DayTimeline& owner) : QWidget(&owner), _t(owner) {}

    std::optional<qsizetype> chipAt(QPointF point) const
    {
        for (qsizetype i = 0; i < _t._chips.size(); ++i)
            if (_t._chips[i].second.contains(point))
                return i;
        return std::nullopt;
    }

    // Chips keep only an id and a rectangle, so the entry itself is looked up in _allDay.
    std::optional<Entry> entryOf(qsizetype chip) const
    {
        for (const Entry& e : _t._allDay)
            if (e.id() == _t._chips[chip].first)
                return e;
        return std::nullopt;
    }

    void paintEvent(QPaintEvent*) override;

    void mousePressEvent(QMouseEvent* e) override
    {
        const auto i = chipAt(e->position());
        const auto entry = i ? entryOf(*i) : std::nullopt;
        if (!entry)
            return;
        if (e->button() == Qt::RightButton) {
            _t._secondaryTap(*entry, e->globalPosition().toPoint());
            return;
        }
        // The rectangle is given in global coordinates because a drag may leave this widget and
        // end on another timeline.
        if (e->button() == Qt::LeftButton)
            _t._press(*entry, e->globalPosition(), QRectF(mapToGlobal(_t._chips[*i].second.topLeft()), _t._chips[*i].second.size()),
                      true, false);
    }
    void mouseMoveEvent(QMouseEvent* e) override { _t._pointerMove(e->globalPosition()); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            _t._pointerRelease(e->globalPosition());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        const auto i = chipAt(e->position());
        const auto entry = i ? entryOf(*i) : std::nullopt;
        // Withdraws the tap that the first click had armed, so a double click never runs
        // onTapEntry too. With _pressed empty, the closing release finds nothing to do.
        _t._pressed.reset();
        _t._pendingTap.reset();
        _t._tapTimer.stop();
        if (entry && e->button() == Qt::LeftButton)
            _t._doubleTapEntry(*entry, true);
    }

private:
    DayTimeline& _t;
};

// What follows the pointer during a drag: the dragged item with the time it would get.
class DayTimeline::Feedback final : public QWidget
{
public:
    // A separate top-level window, so it can follow the pointer beyond the calendar. It takes
    // neither input nor focus; otherwise it would lie under the pointer and disturb the drag it
    // shows.
    Feedback(const Entry& entry, QSizeF size, bool chip, double hourHeight, const DeskTheme& theme)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                               | Qt::WindowDoesNotAcceptFocus),
          _entry(entry), _chip(chip), _h(hourHeight), _theme(theme)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        resize(size.toSize());
        // The time shown can change without the item being resized or exposed, so a new hovered
        // minute asks for the repaint itself.
        connect(&DayTimelineShared::instance(), &DayTimelineShared::hoverMinuteChanged, this, qOverload<>(&QWidget::update));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.85);
        const QRectF r(0, 0, width(), height());
        if (_chip)
            paintChip(p, _theme, _entry, r);
        else
            paintBlock(p, _theme, _entry, r, ghostMinutes(_entry), _h, false);
        p.setOpacity(1);
        // An entry lacking a start or an end counts as one hour, the same length _move() uses for
        // its overlap check.
        const int minutes = _entry.startMinute() && _entry.endMinute() ? *_entry.endMinute() - *_entry.startMinute() : 60;
        paintDragTime(p, QPointF(width() - 4, 3), minutes, _theme.accent(), _theme.onAccent());
    }

private:
    Entry _entry;
    bool _chip;
    double _h;
    DeskTheme _theme;
};

// The note card's surface: a raised card in the entry's colour at its left edge.
class NoteCardFrame final : public QWidget
{
public:
    explicit NoteCardFrame(QWidget* parent) : QWidget(parent) {}

    // Both are set by _startBodyEdit() each time the card opens.
    DeskTheme theme;
    QColor color;

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 6, 4, 6 and 8 is the shadow's room. The layout margins in the constructor
        // and the geometry in _placeNoteCard() add the same numbers, so they must change together.
        const QRectF r = QRectF(rect()).adjusted(6, 4, -6, -8);
        paintBoxShadow(p, r, 8, GlassPanel::Shadow{alpha(Qt::black, 0.28), QPointF(0, 4), 12, 0});
        QPainterPath path;
        path.addRoundedRect(r, 8, 8);
        p.fillPath(path, theme.surface(theme.isDark() ? QColor(Qt::black) : QColor(Qt::white), 0.97));
        p.setClipPath(path);
        p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), color);
    }
};

// --- DayTimeline ---

DayTimeline::DayTimeline(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _now([] { return QDateTime::currentDateTime(); })
{
    // The repository is borrowed and required; nearly every method uses it without a null check.
    Q_ASSERT(_config.repository);
    _h = _config.hourHeight;
    // Starts from the hours of an empty day, so a failed read still leaves a usable range.
    std::pair<int, int> hours = timeline::hoursFor({});
    guarded({}, u"timeline: reading the day"_s, [&] { hours = hoursFor(_repo(), _config.day); });
    _startHour = _config.startHour.value_or(hours.first);
    // The end is never before the start, which gives the grid at least one row.
    _endHour = std::max(_startHour, _config.endHour.value_or(hours.second));
    // A controller passed in belongs to the caller. Otherwise an own one is made that starts at 8
    // o'clock: with a start hour of 6 and 48 pixels per hour the offset is 96, and with a start
    // after 8 it is 0.
    if (_config.scrollController) {
        _scroll = _config.scrollController;
    } else {
        _scroll = new TimelineScroll(this);
        _ownScroll = true;
        _scroll->setOffset(std::clamp(8 - _startHour, 0, 24) * _config.hourHeight);
    }
    _clock.start();

    _header = new Header(*this);
    _area = new QScrollArea(this);
    _area->setFrameShape(QFrame::NoFrame);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The grid gets its size from _layoutChildren(), not from the viewport.
    _area->setWidgetResizable(false);
    _area->viewport()->setAutoFillBackground(false);
    _area->setStyleSheet(u"QScrollArea { background: transparent; }"_s);
    _grid = new Grid(*this);
    _area->setWidget(_grid);
    _grid->setAutoFillBackground(false);

    // These two connections keep the bar and _scroll equal. They compare rounded values because
    // the bar holds whole numbers: an offset of 96.4 sets the bar to 96, and its echo must not
    // overwrite the fraction.
    connect(_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (int(std::lround(_scroll->offset())) != v)
            _scroll->setOffset(v);
    });
    connect(_scroll, &TimelineScroll::offsetChanged, this, [this](double offset) {
        QScrollBar* bar = _area->verticalScrollBar();
        if (bar->value() != int(std::lround(offset)))
            bar->setValue(int(std::lround(offset)));
    });

    // A child of the grid, so the card scrolls along with the block it belongs to.
    auto* frame = new NoteCardFrame(_grid);
    _noteCard = frame;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(6 + 12, 4 + 6, 6 + 4, 8 + 8);
    row->setSpacing(4);
    _noteField = new QPlainTextEdit(frame);
    _noteField->setObjectName(u"timeline-note-field"_s);
    _noteField->setFrameShape(QFrame::NoFrame);
    _noteField->setPlaceholderText(tivomer::tr(u"설명을 적어요. 다른 곳을 누르면 저장되고 접혀요."_s));
    _noteField->viewport()->setAutoFillBackground(false);
    _noteField->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    _noteField->installEventFilter(this);
    _noteDone = new QToolButton(frame);
    _noteDone->setObjectName(u"timeline-note-done"_s);
    _noteDone->setText(u"✓"_s);
    _noteDone->setToolTip(tivomer::tr(u"저장하고 접기"_s));
    _noteDone->setFixedSize(32, 26);
    _noteDone->setAutoRaise(true);
    row->addWidget(_noteField, 1, Qt::AlignTop);
    row->addWidget(_noteDone, 0, Qt::AlignTop);
    connect(_noteDone, &QToolButton::clicked, this, [this] { _finishBodyEdit(); });
    // The card's height depends on the number of lines, so it is placed again on every change of
    // text.
    connect(_noteField, &QPlainTextEdit::textChanged, this, &DayTimeline::_placeNoteCard);
    _noteCard->hide();

    _snack = new QWidget(this);
    // The notice lets clicks through to the grid. It has no paint code of its own; eventFilter()
    // draws it.
    _snack->setAttribute(Qt::WA_TransparentForMouseEvents);
    _snack->hide();
    _snack->installEventFilter(this);
    _snackTimer.setSingleShot(true);
    _snackTimer.setInterval(kSnackMs);
    connect(&_snackTimer, &QTimer::timeout, _snack, &QWidget::hide);

    _tapTimer.setSingleShot(true);
    // A tap is held back for the double-click interval, since only then is it certain that no
    // second click follows.
    _tapTimer.setInterval(QApplication::doubleClickInterval());
    connect(&_tapTimer, &QTimer::timeout, this, [this] {
        // The pending entry is taken out before the callback runs, so one tap is reported once
        // even if the callback comes back into this view.
        if (auto e = std::exchange(_pendingTap, std::nullopt); e && _config.onTapEntry)
            _config.onTapEntry(*e);
    });

    _frame.setInterval(16);
    connect(&_frame, &QTimer::timeout, this, [this] {
        // The repaint is requested before the check, so the final position is painted as well when
        // the timer stops.
        _grid->update();
        if (!_animating())
            _frame.stop();
    });

    _config.repository->listen(this, [this] { rebuild(); });
    // Connected before _loadLanes(), whose signal then reaches this view too. The rebuild() at the
    // end covers the usual case in which no lanes are loaded.
    connect(&DayTimelineShared::instance(), &DayTimelineShared::lanesLoaded, this, &DayTimeline::rebuild);
    registry().append(this);
    _loadLanes();
    rebuild();
}

DayTimeline::~DayTimeline()
{
    // Comes first, while the fields and the repository are still usable. Passing false saves an
    // open note but skips hiding the card and rebuilding a view that is going away.
    _finishBodyEdit(false);
    qApp->removeEventFilter(this);
    registry().removeIf([this](const QPointer<DayTimeline>& t) { return !t || t == this; });
    // The flags are shared by the process; a view destroyed during a drag or resize would
    // otherwise leave them on for all others.
    if (_dragging) {
        DayTimelineShared::instance().setHoverMinute(std::nullopt);
        DayTimelineShared::instance().setDraggingNow(false);
    }
    if (_resize)
        DayTimelineShared::instance().setResizingNow(false);
    if (_config.minuteLookup)
        _config.minuteLookup->set({});
    // The drag window has no parent, so no one else deletes it.
    delete _feedback;
    // An own controller is a child and goes with this object; one passed in lives on and is told
    // that its view is gone.
    if (!_ownScroll && _scroll)
        _scroll->detach();
}

// The read is not guarded here; the constructor wraps its call in guarded(), and other callers
// need to handle a failure themselves.
std::pair<int, int> DayTimeline::hoursFor(EntryRepository& repository, const QDate& day)
{
    return timeline::hoursFor(repository.entriesOn(day));
}

// Has to be called before the first timeline is built, because the constructor loads the lanes
// only once. A store set later is used for saving only.
void DayTimeline::usePreferences(PreferenceStore* preferences)
{
    lanePreferences() = preferences;
}

void DayTimeline::setAnimationsEnabled(bool on)
{
    animationsOn() = on;
}

void DayTimeline::resetSharedForTesting()
{
    DayTimelineShared::instance().lanes.clear();
    lanesLoadedMark() = false;
}

void DayTimeline::setNowClock(std::function<QDateTime()> clock)
{
    _now = std::move(clock);
    _grid->update();
}

DeskTheme DayTimeline::_theme() const
{
    return DeskTheme::of(this);
}

QWidget* DayTimeline::grid() const
{
    return _grid;
}

// The width shared by the block columns. It can reach zero or less in a very narrow view, so code
// that divides by it must check.
double DayTimeline::areaWidth() const
{
    return _grid->width() - kLabelColumn - kRightMargin;
}

// During a resize the live length wins. It is not snapped, so the block follows the pointer
// smoothly while the end label shows the snapped time.
double DayTimeline::_shownMinutes(const TimelineSlot& slot) const
{
    if (_resize && _resize->first == slot.entry.id())
        return _resize->second;
    return slot.minutes;
}

QRectF DayTimeline::_slotRect(const TimelineSlot& slot) const
{
    return timeline::blockRect(slot, _shownMinutes(slot), areaWidth(), _startHour, _h);
}

// A copy of the dragged entry, placed on this day at the hovered minute and cut off at midnight.
// It keeps the entry's id, which is how the other methods recognise it.
std::optional<Entry> DayTimeline::_ghostEntry() const
{
    if (!_ghostMinute || !_overEntry)
        return std::nullopt;
    const int start = *_ghostMinute;
    return _overEntry->copyWith({.day = _config.day,
                                 .endMinute = std::min(start + ghostMinutes(*_overEntry), 1440),
                                 .startMinute = start});
}

// The order matters: the header's height needs _allDay, and the note card's place needs _slots, so
// the children are laid out only after both are filled.
void DayTimeline::rebuild()
{
    QList<Entry> entries;
    // A failed read keeps what is shown and says so; the next change reads again.
    if (!_read(u"timeline: reading the day"_s, [&] { entries = _repo().entriesOn(_config.day); }))
        return;
    // With a configured start hour, both ends stay as the constructor set them. Otherwise the
    // range follows the entries at each read, and only a configured end hour remains fixed.
    if (!_config.startHour) {
        const auto hours = timeline::hoursFor(entries);
        _startHour = hours.first;
        _endHour = std::max(_startHour, _config.endHour.value_or(hours.second));
    }
    _allDay.clear();
    _timed.clear();
    // The test asks whether a start is set, not whether it is nonzero, so an entry at midnight is
    // still timed.
    for (const Entry& e : entries)
        (e.startMinute() ? _timed : _allDay).append(e);

    const auto ghost = _ghostEntry();
    _ghostId = ghost ? std::optional<QString>(ghost->id()) : std::nullopt;
    QList<Entry> laidOut;
    laidOut.reserve(_timed.size() + 1);
    // The ghost takes the place of its own entry in the layout. With both present, the entry would
    // overlap itself and take up an extra column.
    for (const Entry& e : std::as_const(_timed))
        if (!_ghostId || e.id() != *_ghostId)
            laidOut.append(e);
    if (ghost)
        laidOut.append(*ghost);
    _slots = timeline::layout(laidOut, DayTimelineShared::instance().lanes);
    // The block with the open note goes last, where it is painted over its neighbours and hit
    // first. It is copied before erase(), which invalidates the iterator.
    if (_noteId) {
        const auto it = std::find_if(_slots.begin(), _slots.end(),
                                     [this](const TimelineSlot& s) { return s.entry.id() == *_noteId; });
        if (it != _slots.end()) {
            TimelineSlot open = *it;
            _slots.erase(it);
            _slots.append(open);
        }
    }
    _layoutChildren();
    _header->update();
    _grid->update();
}

double DayTimeline::_headerHeight(double width) const
{
    // The chips are wrapped first, because the number of rows in this width decides the height.
    // The result is the taller of date and chips plus 10 above and 8 below.
    const_cast<DayTimeline*>(this)->_layoutChips(width);
    const QFont dateFont = deskFont(15, QFont::Bold, this);
    double dateH = QFontMetricsF(dateFont, this).height();
    if (holidayName(_config.day))
        dateH += QFontMetricsF(deskFont(11, QFont::Normal, this), this).height();
    double chipsH = QFontMetricsF(deskFont(12, QFont::Normal, this), this).height();
    for (const auto& [id, r] : _chips)
        chipsH = std::max(chipsH, r.bottom() - 10);
    return std::ceil(10 + std::max(dateH, chipsH) + 8);
}

void DayTimeline::_layoutChips(double width)
{
    _chips.clear();
    const QString date = fmtMonthDay(_config.day) + u" "_s + weekdayShort(_config.day.dayOfWeek());
    double dateW = QFontMetricsF(deskFont(15, QFont::Bold, this), this).horizontalAdvance(date);
    if (const auto holiday = holidayName(_config.day))
        dateW = std::max(dateW, QFontMetricsF(deskFont(11, QFont::Normal, this), this).horizontalAdvance(*holiday));
    // Chips begin to the right of the wider of date and holiday name. Header::paintEvent() places
    // its text for an empty day with the same sum.
    const double left = 12 + std::ceil(dateW) + 14;
    const double right = width - 12;
    const double h = chipHeight(this);
    double x = left;
    double y = 10;
    for (const Entry& e : std::as_const(_allDay)) {
        const double w = std::min(chipNaturalWidth(e, this), std::max(1.0, right - left));
        // Wraps like text. With left = 100 and right = 448, a chip of 200 is followed by one of
        // 180 at x = 306, which would end at 486, so it moves to the next row. The first chip of a
        // row never wraps, since its width is already limited to the row.
        if (x > left && x + w > right) {
            x = left;
            y += h + 4;
        }
        _chips.append({e.id(), QRectF(x, y, w, h)});
        x += w + 6;
    }
}

void DayTimeline::_layoutChildren()
{
    const double w = width();
    const double headerH = _headerHeight(w);
    _header->setGeometry(0, 0, int(w), int(headerH));
    _area->setGeometry(0, int(headerH), int(w), std::max(0, height() - int(headerH)));
    // The end hour has a row of its own: 8 to 20 makes 13 rows.
    const int rows = _endHour - _startHour + 1;
    const double available = _area->viewport()->height();
    // Fitting needs a known viewport height; until there is one, the configured hour height is
    // used.
    _h = _config.fit && available > 0 ? fittedHourHeight(available, rows, _config.hourHeight) : _config.hourHeight;
    const int contentH = int(std::ceil(rows * _h + kTopMargin));
    int gridW = _area->viewport()->width();
    // When the content is too high but the bar is not visible yet, its width is taken off
    // beforehand. Otherwise the right edge of the blocks would be covered once it appears.
    if (contentH > _area->height() && _area->verticalScrollBar()->isVisible() == false)
        gridW = std::max(0, int(w) - _area->verticalScrollBar()->sizeHint().width());
    _grid->resize(std::max(0, gridW), contentH);
    // Done after the grid has its size, because the greatest offset is content height minus
    // viewport height. attach() signals only if the offset changed, so the bar is compared and set
    // below as well.
    _scroll->attach(std::max(0, contentH - _area->viewport()->height()));
    QScrollBar* bar = _area->verticalScrollBar();
    if (bar->value() != int(std::lround(_scroll->offset())))
        bar->setValue(int(std::lround(_scroll->offset())));
    if (_config.minuteLookup) {
        // The function may outlive this view in the caller's hands; the QPointer then makes it
        // answer with no minute.
        QPointer<DayTimeline> self(this);
        _config.minuteLookup->set([self](QPointF global) -> std::optional<int> {
            return self ? self->_minuteAtGlobal(global) : std::nullopt;
        });
    }
    _placeNoteCard();
    if (_snack->isVisible()) {
        const QSize s = _snack->sizeHint();
        _snack->setGeometry((width() - s.width()) / 2, height() - s.height() - 12, s.width(), s.height());
    }
}

void DayTimeline::resizeEvent(QResizeEvent*)
{
    _layoutChildren();
}

void DayTimeline::showEvent(QShowEvent*)
{
    // Only the first show reads and lays out again; the constructor did so before the view was on
    // screen.
    if (!_started) {
        _started = true;
        rebuild();
    }
}

// Empty because the header, the grid and the other children do all the painting.
void DayTimeline::paintEvent(QPaintEvent*)
{
}

// Gives the final place in grid coordinates, even while the block is still moving there. A ghost
// is not reported.
std::optional<QRectF> DayTimeline::blockRect(const QString& id) const
{
    for (const TimelineSlot& s : _slots)
        if (s.entry.id() == id && !(_ghostId && *_ghostId == id))
            return _slotRect(s);
    return std::nullopt;
}

std::optional<QRectF> DayTimeline::chipRect(const QString& id) const
{
    for (const auto& [chip, r] : _chips)
        if (chip == id)
            return r;
    return std::nullopt;
}

std::optional<QPointF> DayTimeline::globalPointInGrid(QPointF contentPoint) const
{
    // Mapping works on whole pixels here, so the fraction lost by rounding is added back: 10.4 is
    // mapped as 10 and then moved by 0.4.
    return QPointF(_grid->mapToGlobal(contentPoint.toPoint())) + (contentPoint - contentPoint.toPoint());
}

std::optional<QString> DayTimeline::snackText() const
{
    if (!_snack->isVisible())
        return std::nullopt;
    return _snackText;
}

QImage DayTimeline::render(double devicePixelRatio)
{
    // The image has size times ratio in real pixels, while painting still uses the widget's own
    // coordinates. Only the widget and its children are drawn, on a transparent ground.
    QImage image((QSizeF(size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QRectF DayTimeline::_animated(const QString& key, const QRectF& target, int durationMs, bool immediate)
{
    const qint64 now = _clock.elapsed();
    auto it = _anims.find(key);
    // A key seen for the first time appears in place instead of sliding in. Jumps also store the
    // target, so the next ordinary change starts moving from there.
    if (!animationsOn() || immediate || it == _anims.end()) {
        _anims.insert(key, Anim{target, target, now, 0});
        return target;
    }
    Anim& a = *it;
    auto at = [&](const Anim& x) {
        if (x.durationMs <= 0 || now >= x.startMs + x.durationMs)
            return x.to;
        const double t = easeOut().valueForProgress(double(now - x.startMs) / x.durationMs);
        return QRectF(x.from.topLeft() + (x.to.topLeft() - x.from.topLeft()) * t,
                      QSizeF(x.from.width() + (x.to.width() - x.from.width()) * t,
                             x.from.height() + (x.to.height() - x.from.height()) * t));
    };
    if (a.to != target) {
        // Has to be computed before the other fields change. Starting from the position reached so
        // far lets a block change direction midway without a jump.
        a.from = at(a);
        a.to = target;
        a.startMs = now;
        a.durationMs = durationMs;
        if (!_frame.isActive())
            _frame.start();
    }
    return at(a);
}

bool DayTimeline::_animating() const
{
    const qint64 now = _clock.elapsed();
    for (const Anim& a : _anims)
        if (a.durationMs > 0 && now < a.startMs + a.durationMs)
            return true;
    return false;
}

// --- painting ---

void DayTimeline::Header::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DeskTheme theme = _t._theme();
    const QDate day = _t._config.day;
    const auto holiday = holidayName(day);
    const QFont dateFont = deskFont(15, QFont::Bold, this);
    const QFontMetricsF fm(dateFont, this);
    p.setFont(dateFont);
    // Qt counts Sunday as day 7; it gets the same colour as a holiday.
    p.setPen(holiday || day.dayOfWeek() == 7 ? theme.holiday() : theme.text());
    p.drawText(QPointF(12, 10 + fm.ascent()), fmtMonthDay(day) + u" "_s + weekdayShort(day.dayOfWeek()));
    if (holiday) {
        const QFont small = deskFont(11, QFont::Normal, this);
        p.setFont(small);
        p.setPen(theme.holiday());
        p.drawText(QPointF(12, 10 + fm.height() + QFontMetricsF(small, this).ascent()), *holiday);
    }
    // Starts where the first chip would be, so this sum must stay equal to the one in
    // _layoutChips().
    if (_t._chips.isEmpty()) {
        const QString date = fmtMonthDay(day) + u" "_s + weekdayShort(day.dayOfWeek());
        double dateW = fm.horizontalAdvance(date);
        if (holiday)
            dateW = std::max(dateW, QFontMetricsF(deskFont(11, QFont::Normal, this), this).horizontalAdvance(*holiday));
        const QFont none = deskFont(12, QFont::Normal, this);
        p.setFont(none);
        p.setPen(theme.subtext());
        p.drawText(QPointF(12 + std::ceil(dateW) + 14, 10 + QFontMetricsF(none, this).ascent()),
                   tivomer::tr(u"종일 일정 없음"_s));
        return;
    }
    for (qsizetype i = 0; i < _t._chips.size(); ++i) {
        const auto entry = entryOf(i);
        if (!entry)
            continue;
        // A dragged chip stays visible but faint, unlike a dragged block, which leaves its place
        // empty.
        p.setOpacity(_t._dragging && _t._dragId == entry->id() ? 0.3 : 1.0);
        paintChip(p, theme, *entry, _t._chips[i].second);
    }
}

void DayTimeline::Grid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DeskTheme theme = _t._theme();
    const double h = _t._h;
    const int rows = _t._endHour - _t._startHour + 1;
    const QFont labelFont = deskFont(11, QFont::Normal, this);
    const QFontMetricsF lfm(labelFont, this);
    p.setFont(labelFont);
    for (int i = 0; i < rows; ++i) {
        const int hour = _t._startHour + i;
        p.setPen(theme.subtext());
        // A label wider than its column (오전 10시) starts at the left edge instead of being cut.
        const QString label = hourLabel(hour);
        const double labelW = std::max(kLabelWidth, std::min(lfm.horizontalAdvance(label), kLabelColumn));
        p.drawText(QRectF(0, i * h, labelW, lfm.height()), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, label);
        p.fillRect(QRectF(kLabelColumn, i * h + 7, std::max(0.0, width() - kLabelColumn - kRightMargin), 1),
                   alpha(theme.subtext(), 0.18));
    }

    const auto drawSlot = [&](const TimelineSlot& s) {
        const QString& id = s.entry.id();
        // Over the timeline where a drag began, the ghost has the same id as the dragged entry.
        // Testing for it first keeps the ghost from being skipped along with the block.
        const bool ghost = _t._ghostId && *_t._ghostId == id;
        if (!ghost && _t._dragId == id)
            return; // the dragged block leaves its place empty
        const bool resizing = _t._resize && _t._resize->first == id;
        const QRectF target = _t._slotRect(s);
        // The ghost has one fixed key, so it glides from one hovered place to the next. A block
        // being resized is drawn at once, as any delay would let its edge trail behind the
        // pointer.
        const QRectF r = _t._animated(ghost ? u"ghost"_s : u"bar-"_s + id, target,
                                      ghost ? kGhostAnimationMs : kMoveAnimationMs, resizing);
        const int m = int(std::lround(_t._shownMinutes(s)));
        p.setOpacity(ghost ? 0.5 : 1.0);
        paintBlock(p, theme, s.entry, r, m, h, resizing);
        p.setOpacity(1.0);
        if (!ghost && hasHandle(s)) {
            const QRectF handle = handleRect(r);
            // The offset comes to 15 / 2 * 1.35 = 10.1 pixels into the strip, which starts 13
            // above the block's edge, so the grip lies just inside the lower edge.
            const QRectF grip(handle.center().x() - 14, handle.top() + (18 - 3) / 2.0 * 1.35, 28, 3);
            p.setPen(Qt::NoPen);
            p.setBrush(alpha(theme.text(), 0.45));
            p.drawRoundedRect(grip, 2, 2);
        }
    };
    for (const TimelineSlot& s : std::as_const(_t._slots))
        drawSlot(s);

    // The live end of a resize.
    if (_t._resize) {
        for (const TimelineSlot& s : std::as_const(_t._slots)) {
            if (s.entry.id() != _t._resize->first)
                continue;
            // The end is kept within the day: a start at 1380 with 90 minutes gives 1470, shown as
            // 1440.
            const int end = std::clamp(snap(_t._resize->second) + s.start(), 0, 1440);
            const double top = yOf(end, _t._startHour, h) - 8;
            const QFont f = deskFont(11, QFont::ExtraBold, this);
            p.setFont(f);
            p.setPen(theme.accent());
            p.drawText(QRectF(0, top, 48, QFontMetricsF(f, this).height()), Qt::AlignRight | Qt::AlignTop,
                       formatMinute(end));
            p.fillRect(QRectF(52, top + 7, std::max(0.0, width() - 8.0 - 52), 1.5), theme.accent());
        }
    }

    // The current-time line, placed when the view was built.
    const QDateTime now = _t._now ? _t._now() : QDateTime::currentDateTime();
    // The clock is read at each paint, so the line moves on with the next repaint, and only for
    // the day that is today.
    if (now.date() == _t._config.day) {
        const double top = yOf(now.time().hour() * 60 + now.time().minute(), _t._startHour, h) - 1;
        p.setPen(Qt::NoPen);
        p.setBrush(theme.holiday());
        p.drawEllipse(QRectF(48, top, 8, 8));
        // The 1.5 pixel line is centred on the dot, whose middle lies 4 pixels below top.
        p.fillRect(QRectF(56, top + 4 - 0.75, std::max(0.0, width() - 8.0 - 56), 1.5), theme.holiday());
    }
}

// --- pointer input ---

void DayTimeline::Grid::mousePressEvent(QMouseEvent* e)
{
    afterDoubleClick = false;
    const Hit hit = hitAt(e->position());
    if (hit.slot < 0)
        return;
    const TimelineSlot& s = _t._slots[hit.slot];
    if (e->button() == Qt::RightButton) {
        _t._secondaryTap(s.entry, e->globalPosition().toPoint());
        return;
    }
    // The block with the open note cannot be pressed, so it is neither dragged nor resized while
    // being edited.
    if (e->button() != Qt::LeftButton || _t._noteId == s.entry.id())
        return;
    const QRectF r = _t._slotRect(s);
    _t._press(s.entry, e->globalPosition(), QRectF(QPointF(mapToGlobal(QPoint(0, 0))) + r.topLeft(), r.size()), false,
              hit.handle);
}

void DayTimeline::Grid::mouseMoveEvent(QMouseEvent* e)
{
    // Without a press a move only picks the cursor; with one it belongs to the drag or resize.
    if (!_t._pressed) {
        const Hit hit = hitAt(e->position());
        setCursor(hit.slot >= 0 && hit.handle ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    _t._pointerMove(e->globalPosition());
}

void DayTimeline::Grid::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Qt sends press, release, double click, release. The last one must not arm a new tap.
    if (std::exchange(afterDoubleClick, false)) {
        _t._pressed.reset();
        return;
    }
    _t._pointerRelease(e->globalPosition());
}

void DayTimeline::Grid::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    afterDoubleClick = true;
    _t._pressed.reset();
    _t._pendingTap.reset();
    _t._tapTimer.stop();
    const Hit hit = hitAt(e->position());
    if (hit.slot >= 0) {
        // A double click on the resize strip is ignored; only the block itself opens the note.
        if (!hit.handle)
            _t._doubleTapEntry(_t._slots[hit.slot].entry, false);
        return;
    }
    if (e->position().x() >= kLabelColumn)
        _t._doubleTapGrid(e->position());
}

void DayTimeline::_press(const Entry& entry, QPointF global, QRectF globalRect, bool chip, bool resize)
{
    // A block keeps the point where it was taken under the pointer. For a chip the offset is zero,
    // so the dragged item hangs with its corner at the pointer.
    _pressed = Press{entry, global, chip ? QPointF() : global - globalRect.topLeft(), globalRect.width(),
                     globalRect.height(), chip, resize, global.y()};
}

void DayTimeline::_pointerMove(QPointF global)
{
    if (!_pressed)
        return;
    Press& p = *_pressed;
    if (p.resize) {
        const double dy = global.y() - p.lastY;
        p.lastY = global.y();
        // The resize starts with the first vertical movement, from the length the block is drawn
        // with. The 60 minutes apply only if its slot has gone meanwhile.
        if (!_resize) {
            if (dy == 0)
                return;
            double minutes = 60;
            for (const TimelineSlot& s : std::as_const(_slots))
                if (s.entry.id() == p.entry.id())
                    minutes = s.minutes;
            DayTimelineShared::instance().setResizingNow(true);
            _resize = std::pair<QString, double>(p.entry.id(), minutes);
        }
        // Pixels become minutes through the hour height: 24 pixels at 48 per hour add 30. The
        // length stays between 15 minutes and a full day.
        _resize->second = std::clamp(_resize->second + dy / _h * 60, 15.0, 1440.0);
        _grid->update();
        return;
    }
    if (!_dragging) {
        // Shorter movements still count as a tap when the button is released.
        if ((global - p.global).manhattanLength() < QApplication::startDragDistance())
            return;
        _dragging = true;
        _pendingTap.reset();
        _tapTimer.stop();
        DayTimelineShared::instance().setDraggingNow(true);
        // Set before rebuild(), so that the next paint already leaves out the block or fades the
        // chip.
        _dragId = p.entry.id();
        _dragWidth = p.chip ? 0 : p.width;
        const QSizeF size = p.chip ? QSizeF(160, chipHeight(this)) : QSizeF(p.width, p.height);
        _feedback = new Feedback(p.entry, size, p.chip, _h, _theme());
        rebuild();
    }
    _dragOver(global);
}

DayTimeline* DayTimeline::_targetAt(QPointF global) const
{
    const auto& all = registry();
    // Searches from the newest view, so a timeline in a dialog wins over one behind it. Only the
    // scrolling area counts; the header accepts no drop.
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        DayTimeline* t = all[i];
        if (!t || !t->isVisible() || !t->_area->viewport()->isVisible())
            continue;
        QWidget* vp = t->_area->viewport();
        const QRectF r(QPointF(vp->mapToGlobal(QPoint(0, 0))), QSizeF(vp->size()));
        if (r.contains(global))
            return t;
    }
    return nullptr;
}

void DayTimeline::_dragOver(QPointF global)
{
    const Press& p = *_pressed;
    // The pointer decides which timeline is meant, but the time comes from the item's upper edge,
    // hence the grab offset.
    const QPointF dragPoint = global - p.grabOffset;
    DayTimeline* target = _targetAt(global);
    // The old timeline is left before the new one is entered. In reverse order, _dragLeave() would
    // wipe the shared minute that _dragEnter() has just set.
    if (target != _over) {
        if (_over)
            _over->_dragLeave();
        _over = target;
    }
    if (target)
        target->_dragEnter(p.entry, dragPoint);
    else
        DayTimelineShared::instance().setHoverMinute(std::nullopt);
    if (_feedback) {
        _feedback->move(dragPoint.toPoint());
        if (!_feedback->isVisible())
            _feedback->show();
    }
}

void DayTimeline::_dragEnter(const Entry& entry, QPointF dragPoint)
{
    const QPointF local = _grid->mapFromGlobal(dragPoint);
    // Height to minute: 72 pixels below the top margin at 48 per hour are 90 minutes, and with a
    // start hour of 6 that makes 450, or 7:30, before snapping. The limit is the latest start
    // allowed, not the end of the day.
    const int m = std::clamp(snap((local.y() - kTopMargin) / _h * 60 + _startHour * 60), 0, kLastStart);
    DayTimelineShared::instance().setHoverMinute(m);
    _overEntry = entry;
    // The layout is redone only when the snapped minute changes, not on every pointer move.
    if (_ghostMinute != m) {
        _ghostMinute = m;
        rebuild();
    }
}

void DayTimeline::_dragLeave()
{
    DayTimelineShared::instance().setHoverMinute(std::nullopt);
    // Clearing the minute is enough to remove the ghost, since _ghostEntry() needs both it and the
    // entry.
    if (_ghostMinute) {
        _ghostMinute.reset();
        rebuild();
    }
}

void DayTimeline::_pointerRelease(QPointF global)
{
    if (!_pressed)
        return;
    // Taken out first, so callbacks run from here see no press in progress.
    const Press p = *std::exchange(_pressed, std::nullopt);
    if (p.resize) {
        if (_resize)
            _finishResize(p.entry);
        return;
    }
    if (!_dragging) {
        if (_config.onTapEntry) {
            // The tap is only armed; the timer reports it unless a double click or a drag
            // withdraws it first.
            _pendingTap = p.entry;
            _tapTimer.start();
        }
        return;
    }
    _dragging = false;
    delete _feedback;
    DayTimeline* target = _targetAt(global);
    if (_over && _over != target)
        _over->_dragLeave();
    _over = nullptr;
    // A drop can run callbacks and repository writes, which may delete this view; nothing below
    // may touch it without the check.
    QPointer<DayTimeline> self(this);
    if (target)
        target->_acceptDrop(p.entry, global - p.grabOffset, p.chip ? 0 : p.width);
    if (!self)
        return;
    _dragId.reset();
    DayTimelineShared::instance().setHoverMinute(std::nullopt);
    DayTimelineShared::instance().setDraggingNow(false);
    rebuild();
    // Outside every drop target: the memo program gets it when the pointer left the calendar's
    // windows; over the header or another panel nothing happens.
    if (!target)
        guarded({}, u"timeline: handing an entry to the memo program"_s, [&] { (void)MemoLink::dropOutside(p.entry); });
}

// Ends a drag or resize without writing anything: the block returns to its stored place and the
// shared flags are switched off.
void DayTimeline::_cancelPointer()
{
    _pressed.reset();
    if (_resize) {
        DayTimelineShared::instance().setResizingNow(false);
        _resize.reset();
    }
    if (_dragging) {
        _dragging = false;
        delete _feedback;
        if (_over)
            _over->_dragLeave();
        _over = nullptr;
        _dragId.reset();
        DayTimelineShared::instance().setHoverMinute(std::nullopt);
        DayTimelineShared::instance().setDraggingNow(false);
    }
    rebuild();
}

void DayTimeline::_acceptDrop(const Entry& entry, QPointF dragPoint, double dragWidth)
{
    DayTimelineShared::instance().setHoverMinute(std::nullopt);
    // The ghost is removed before anything else, so a refused drop leaves the day as it was.
    _ghostMinute.reset();
    rebuild();
    if (!_grid->isVisible() || _grid->width() <= 0)
        return;
    const QPointF local = _grid->mapFromGlobal(dragPoint);
    const int c = int(std::lround((local.y() - kTopMargin) / _h * 60));
    const int minute = _startHour * 60 + c;
    const double w = areaWidth();
    // The lane is where the middle of the item lies across the area, kept below 1. With an area of
    // 400, an item 200 wide that starts 100 into it gives 0.5. Chips pass a width of 0, so for
    // them the pointer counts.
    const double lane = w > 0 ? std::clamp((local.x() + dragWidth / 2 - kLabelColumn) / w, 0.0, 0.999) : 0.0;
    TimelineLanes& lanes = DayTimelineShared::instance().lanes;
    // The new lane is stored before the move because the write may rebuild the view at once. The
    // old value is kept so that a refused move can put it back.
    const auto old = lanes.lane(entry.id());
    lanes.set(entry.id(), lane);
    if (_move(entry, minute)) {
        _saveLanes();
    } else if (old) {
        lanes.set(entry.id(), *old);
    } else {
        lanes.remove(entry.id());
    }
    rebuild();
}

std::optional<int> DayTimeline::_minuteAtGlobal(QPointF globalPoint) const
{
    QWidget* vp = _area->viewport();
    if (!isVisible() || vp->width() <= 0 || vp->height() <= 0)
        return std::nullopt;
    const QPointF local = QPointF(vp->mapFromGlobal(globalPoint.toPoint())) + (globalPoint - globalPoint.toPoint());
    // The hour labels and everything outside the visible area belong to no minute.
    if (local.x() < kLabelColumn || local.x() > vp->width() || local.y() < 0 || local.y() > vp->height())
        return std::nullopt;
    // The point is relative to the viewport; adding the scroll offset turns it into a height in
    // the whole grid.
    const double y = local.y() + (_scroll->hasPosition() ? _scroll->offset() : 0);
    return std::clamp(snap((y - kTopMargin) / _h * 60 + _startHour * 60), 0, kLastStart);
}

bool DayTimeline::_tooMany(const Entry& entry, int start, int end)
{
    bool many = false;
    // Without the day's entries nothing moves: the read's failure is told instead.
    if (!_read(u"timeline: reading the day"_s,
               [&] { many = timeline::tooMany(_repo().entriesOn(_config.day), entry.id(), start, end); }))
        return true;
    if (many)
        _tellTooMany();
    return many;
}

bool DayTimeline::_read(const QString& what, const std::function<void()>& work)
{
    // The error handler holds a guarded pointer rather than this, so it stays valid if the view
    // goes away while the work runs.
    QPointer<DayTimeline> self(this);
    return guarded(
        [self](const ShownError& error) {
            if (self)
                self->_showSnack(
                    tivomer::tr(u"일정을 읽지 못했어요: {error}"_s, {{u"error"_s, error.detail}}));
        },
        what, work);
}

void DayTimeline::_tellTooMany()
{
    _showSnack(tivomer::tr(u"같은 시간에는 일정을 셋까지만 겹쳐 놓을 수 있어요"_s));
}

void DayTimeline::_showSnack(const QString& text)
{
    _snackText = text;
    const QFont font = deskFont(13, QFont::Normal, this);
    const QFontMetricsF fm(font, this);
    // The text plus 16 pixels on both sides, matching the inset in eventFilter(), but never wider
    // than the view less 24.
    const int w = int(std::min(fm.horizontalAdvance(text) + 32, width() - 24.0));
    const int h = int(fm.height() + 20);
    _snack->setGeometry((width() - w) / 2, height() - h - 12, w, h);
    _snack->show();
    _snack->raise();
    _snack->update();
    // Restarting gives a new message its full time even when it replaces one still showing.
    _snackTimer.start();
}

void DayTimeline::_write(const QString& what, const QString& id, const std::function<void()>& work)
{
    QPointer<DayTimeline> self(this);
    const bool written = guarded(
        [self](const ShownError& error) {
            if (self)
                self->_showSnack(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, error.detail}}));
        },
        what, work);
    // Reported whenever the work ran without failure, including when it found nothing to change.
    if (written && _config.onWrote)
        _config.onWrote(id);
}

bool DayTimeline::_move(const Entry& entry, int minute)
{
    // The minute is snapped and limited here, so callers may pass the raw position of a drop.
    const int m = std::clamp(snap(minute), 0, kLastStart);
    const bool both = entry.startMinute() && entry.endMinute();
    const int length = both ? *entry.endMinute() - *entry.startMinute() : 60;
    // False is returned only from here, and it is what makes _acceptDrop() restore the old lane.
    // An entry that cannot be edited gives true, although nothing is written.
    if (_tooMany(entry, m, m + length))
        return false;
    if (_config.onMove) {
        _config.onMove(entry, m);
        return true;
    }
    if (!_repo().canEdit(entry))
        return true;
    // An entry without both times keeps an empty end after the move, even though it counted as 60
    // minutes in the check. Otherwise the length is kept, cut off at midnight.
    const Clearable<int> end = both ? Clearable<int>(std::min(m + length, 1440)) : Clearable<int>(std::nullopt);
    const Entry moved = entry.copyWith({.endMinute = end, .flags = entry.flags() | flagTimeHidden, .startMinute = m});
    _write(u"timeline: moving an entry"_s, moved.id(), [&] { _repo().update(moved); });
    return true;
}

void DayTimeline::_finishResize(const Entry& entry)
{
    DayTimelineShared::instance().setResizingNow(false);
    // Taken out before rebuild(), so the block falls back to its stored length; it gets the new
    // one only through a successful change.
    const auto record = std::exchange(_resize, std::nullopt);
    rebuild();
    if (!record || record->first != entry.id() || !entry.startMinute())
        return;
    const int start = *entry.startMinute();
    // The live length is snapped only now. An entry starting at 1410 and pulled to 60 minutes ends
    // at 1440.
    const int length = std::clamp(snap(record->second), 15, 1440);
    const int end = std::min(start + length, 1440);
    if (_tooMany(entry, start, end))
        return;
    // With a callback set, storing the change is left entirely to the caller.
    if (_config.onResize) {
        _config.onResize(entry, end);
        return;
    }
    if (!_repo().canEdit(entry))
        return;
    const Entry resized = entry.copyWith({.endMinute = end, .flags = entry.flags() | flagTimeHidden});
    _write(u"timeline: resizing an entry"_s, resized.id(), [&] { _repo().update(resized); });
}

void DayTimeline::_doubleTapGrid(QPointF contentPoint)
{
    int minute = _startHour * 60 + int(std::lround((contentPoint.y() - kTopMargin) / _h * 60));
    // Rounds down to the half hour: 100 pixels below the margin at 48 per hour, with a start hour
    // of 6, give 485, which becomes 480, or 8:00.
    minute = (minute / 30) * 30;
    if (_config.onAddAt)
        _config.onAddAt(minute);
}

void DayTimeline::_doubleTapEntry(const Entry& entry, bool chip)
{
    if (!_repo().canEdit(entry) || !_repo().canHoldBody(entry))
        return;
    // A chip has no block in the grid for the card to sit on, so its text is edited in a dialog.
    if (chip)
        guardedTask({}, u"timeline: the description dialog"_s, _editBodyDialog(entry));
    else
        _startBodyEdit(entry);
}

void DayTimeline::_secondaryTap(const Entry& entry, QPoint global)
{
    _trashMenu(entry, global);
}

// The row as it stands now, or none when it is gone or deleted: writes never revive an entry
// that another writer removed meanwhile.
std::optional<Entry> DayTimeline::_stillThere(const QString& id, const std::optional<Entry>& fallback)
{
    // If the entry is not at hand, a bare one with id and day is enough for the lookup.
    const auto current = _repo().current(fallback ? *fallback : Entry({.id = id, .day = _config.day}));
    return current && !current->deleted() ? current : std::nullopt;
}

void DayTimeline::_startBodyEdit(const Entry& entry)
{
    _noteId = entry.id();
    // Kept so that saving can look up the current row even after the entry has left _slots.
    _noteEntry = entry;
    _noteField->setPlainText(entry.title().isEmpty() ? QString() : entry.memo());
    if (auto* frame = static_cast<NoteCardFrame*>(_noteCard)) {
        const DeskTheme theme = _theme();
        frame->theme = theme;
        frame->color = theme.paletteColor(entry.color());
        QPalette pal = _noteField->palette();
        pal.setColor(QPalette::Text, theme.text());
        pal.setColor(QPalette::PlaceholderText, alpha(theme.subtext(), 0.7));
        _noteField->setPalette(pal);
        _noteField->setFont(deskFont(13, QFont::Normal, this));
        QPalette bp = _noteDone->palette();
        bp.setColor(QPalette::ButtonText, theme.accent());
        _noteDone->setPalette(bp);
        QFont bf = deskFont(18, QFont::Bold, this);
        _noteDone->setFont(bf);
    }
    // Runs with _noteId already set, so the block moves to the top and the card is placed before
    // it is shown.
    rebuild();
    _noteCard->show();
    _noteCard->raise();
    // Installed on the application because a press anywhere, even in another window, has to close
    // the card. _finishBodyEdit() removes it.
    qApp->installEventFilter(this);
    QPointer<QPlainTextEdit> field(_noteField);
    // Focus is set after the current mouse event is done, so that event cannot take it away again.
    // The check covers a card closed in between.
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible())
            field->setFocus(Qt::OtherFocusReason);
    });
}

void DayTimeline::_placeNoteCard()
{
    if (!_noteId) {
        _noteCard->hide();
        return;
    }
    // Without a slot of that id the card stays where it was.
    for (const TimelineSlot& s : std::as_const(_slots)) {
        if (s.entry.id() != *_noteId)
            continue;
        const double W = areaWidth();
        const QRectF block = _slotRect(s);
        // At least 300 wide but never wider than the area. A block in one of two columns of a 700
        // area gives 348; in a 400 area it would be 198, so 300 is used.
        const double width = std::min(std::max(s.span * W / s.cols - 2, 300.0), W);
        // Moves the card left as far as needed to keep its right edge inside the area.
        const double left = std::clamp(block.left(), kLabelColumn, std::max(kLabelColumn, kLabelColumn + W - width));
        // Leaves the block's own text readable: 42 pixels clear the title and time rows of a tall
        // block, 24 the single row of a low one.
        const double top = block.top() + (_shownMinutes(s) / 60 * _h >= 42 ? 42 : 24);
        const QFontMetricsF fm(_noteField->font(), this);
        // Four lines give a field 4 * 18.2 + 8 = 80.8 pixels high. Beyond 14 lines the card stops
        // growing and the field scrolls.
        const int lines = std::clamp(_noteField->document()->lineCount(), 4, 14);
        const double fieldH = lines * 13 * 1.4 + 8;
        // The frame reaches past the card by its shadow's room: 6 at the sides, 4 above, 8 below.
        _noteCard->setGeometry(QRectF(left - 6, top - 4, width + 12, fieldH + 6 + 8 + 12).toRect());
        return;
    }
}

void DayTimeline::_finishBodyEdit(bool shown)
{
    if (!_noteId)
        return;
    qApp->removeEventFilter(this);
    const QString text = _noteField->toPlainText().trimmed();
    // Emptying _noteId first makes further calls harmless; a hide event and a queued close can
    // both arrive for the same note.
    const QString id = *std::exchange(_noteId, std::nullopt);
    const auto opened = std::exchange(_noteEntry, std::nullopt);
    if (shown) {
        _noteCard->hide();
        rebuild();
    }
    _write(u"timeline: saving a description"_s, id, [&] {
        const auto entry = _stillThere(id, opened);
        // The row is judged as it stands now, not as it was when the card opened. Unchanged text
        // is not written.
        if (!entry || !_repo().canEdit(*entry) || entry->title().isEmpty() || entry->memo() == text)
            return;
        _repo().update(entry->copyWith({.memo = text}));
    });
}

void DayTimeline::hideEvent(QHideEvent* event)
{
    // Spontaneous hiding comes from the window system, such as minimising, and leaves the note
    // open. Hiding by the program saves and closes it.
    if (!event->spontaneous())
        _finishBodyEdit();
    QWidget::hideEvent(event);
}

bool DayTimeline::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _snack && event->type() == QEvent::Paint) {
        QPainter p(_snack);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x32, 0x32, 0x32));
        p.drawRoundedRect(QRectF(_snack->rect()), 6, 6);
        p.setFont(deskFont(13, QFont::Normal, this));
        p.setPen(Qt::white);
        p.drawText(QRectF(_snack->rect()).adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, _snackText);
        // Stops the event here, as the notice is now fully painted.
        return true;
    }
    if (watched == _noteField && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape saves as well. The key is consumed, since a surrounding dialog would otherwise
        // close on it.
        _finishBodyEdit();
        return true;
    }
    // Any press outside the text field closes the card.
    if (_noteId && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w != _noteField && !_noteField->isAncestorOf(w) && w != _noteDone)
            QTimer::singleShot(0, this, [this] { _finishBodyEdit(); });
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* DayTimeline::_trashMenu(const Entry& entry, QPoint globalPoint)
{
    // No menu at all for entries that may not be edited.
    if (!_repo().canEdit(entry))
        return nullptr;
    const DeskTheme theme = _theme();
    auto* menu = new QMenu(this);
    menu->setObjectName(u"timeline-trash-menu"_s);
    // The menu is shown without blocking, so it has to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPixmap icon(17, 17);
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the icon.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.holiday(), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(3, 4.5), QPointF(14, 4.5));
        p.drawLine(QPointF(6.5, 4.5), QPointF(7, 2.5));
        p.drawLine(QPointF(7, 2.5), QPointF(10, 2.5));
        p.drawLine(QPointF(10, 2.5), QPointF(10.5, 4.5));
        p.drawRoundedRect(QRectF(4.5, 4.5, 8, 10), 1.5, 1.5);
    }
    QAction* trash = menu->addAction(QIcon(icon), tivomer::tr(u"휴지통으로"_s));
    trash->setObjectName(u"timeline-trash"_s);
    menu->setStyleSheet(
        u"QMenu::item { min-height: 34px; padding: 0 16px 0 8px; color: %1; font-size: 13px; } QMenu::icon { padding-left: 8px; }"_s
            .arg(theme.holiday().name()));
    QPointer<DayTimeline> self(this);
    const QString id = entry.id();
    // The menu may stay open while the data changes, so the row is read again before it is
    // removed, and nothing happens if the view is gone or hidden.
    connect(trash, &QAction::triggered, this, [self, id, entry] {
        if (!self || !self->isVisible())
            return;
        self->_write(u"timeline: moving an entry to the trash"_s, id, [&] {
            const auto current = self->_stillThere(id, entry);
            if (current && self->_repo().canEdit(*current))
                self->_repo().remove(*current);
        });
    });
    menu->popup(globalPoint);
    return menu;
}

// The entry is taken by value: the coroutine is suspended while the dialog is open, long after the
// caller's reference may have ended.
QCoro::Task<> DayTimeline::_editBodyDialog(Entry entry)
{
    QPointer<DayTimeline> self(this);
    std::function<bool()> stillShown = [self] { return self && self->isVisible(); };
    co_await editEntryBody(this, entry, _repo(), std::move(stillShown));
    // Reported once the dialog has ended, without asking whether the text changed.
    if (self && self->_config.onWrote)
        self->_config.onWrote(entry.id());
}

void DayTimeline::_loadLanes()
{
    if (lanesLoadedMark())
        return;
    lanesLoadedMark() = true;
    PreferenceStore* prefs = lanePreferences();
    if (!prefs)
        return;
    const auto text = prefs->getString(u"timeline_lanes"_s);
    if (!text)
        return;
    DayTimelineShared::instance().lanes.addFromJson(text->toUtf8());
    // Timelines already on screen were laid out without the stored lanes and rebuild on this
    // signal.
    emit DayTimelineShared::instance().lanesLoaded();
}

void DayTimeline::_saveLanes()
{
    TimelineLanes& lanes = DayTimelineShared::instance().lanes;
    // Trimmed before saving, so the stored text cannot grow without limit.
    lanes.trimTo(TimelineLanes::kMaxLanes);
    PreferenceStore* prefs = lanePreferences();
    if (!prefs)
        return;
    QString error;
    if (!prefs->setValue(u"timeline_lanes"_s, QString::fromUtf8(lanes.toJson()), &error))
        qCDebug(timelineLog) << "lanes not saved:" << error;
}

// --- the dialog ---

QCoro::Task<> showDayTimeline(QWidget* context, QDate day, std::function<void(const Entry&)> onTapEntry,
                              std::function<void(const Entry&, int)> onMove,
                              std::function<void(const Entry&, int)> onResize,
                              std::function<void(int)> addLineAt, EntryRepository& repository,
                              std::function<void(const QString&)> onWrote)
{
    // The dialog belongs to context and may be destroyed with it while this coroutine waits, so it
    // is checked before each later use.
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(u"day-timeline-dialog"_s);
    dialog->setModal(true);
    dialog->setFixedSize(460, 640);
    const DeskTheme theme = DeskTheme::of(context);
    DeskTheme::install(dialog, theme);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, theme.surfaceColor());
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);

    // What the dialog hands back runs after it has closed.
    std::function<void()> after;
    DayTimeline::Config config;
    config.repository = &repository;
    config.day = day;
    config.hourHeight = 48;
    // Hours keep their 48 pixels in the fixed-size dialog, and the view scrolls instead.
    config.fit = false;
    config.onMove = std::move(onMove);
    config.onResize = std::move(onResize);
    config.onWrote = std::move(onWrote);
    // The callback only notes what to do and closes the dialog. after lives in the coroutine's
    // frame, which is kept while waiting, so holding it by reference works.
    config.onTapEntry = [dialog, &after, onTapEntry](const Entry& e) {
        if (!dialog)
            return;
        after = [onTapEntry, e] {
            if (onTapEntry)
                onTapEntry(e);
        };
        dialog->accept();
    };
    config.onAddAt = [dialog, &after, addLineAt](int minute) {
        if (!dialog)
            return;
        after = [addLineAt, minute] {
            if (addLineAt)
                addLineAt(minute);
        };
        dialog->accept();
    };
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);
    auto* view = new DayTimeline(std::move(config), dialog);
    view->setObjectName(u"day-timeline"_s);
    layout->addWidget(view, 1);
    auto* close = new QPushButton(tivomer::tr(u"닫기"_s), dialog);
    close->setObjectName(u"day-timeline-close"_s);
    close->setFlat(true);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 8, 0);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    // open() returns at once; the coroutine waits for the finished signal without blocking the
    // event loop.
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // Deleted only now: a dialog deleted on close would drop the queued resumption with it.
    if (dialog)
        dialog->deleteLater();
    // Stays empty when the dialog was simply closed. Otherwise the chosen action runs now, with
    // this dialog no longer in front of whatever it opens.
    if (after)
        after();
}

} // namespace tivomer

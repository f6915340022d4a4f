/*
 * Lays out and paints a calendar of weeks, one cell per day with its entry chips, and turns clicks
 * into signals. _schedule marks the rows stale, _read fetches them and indexes entries by day,
 * _layout builds _cells, _prepareChips lays out the chip texts, and _paintLayer draws into a
 * cached image copied to the painter. Hit tests and painting start with _ensureLaidOut, which runs
 * a due read and layout at once. _chipPaints and _chipComments refer to positions in _cells, so
 * they hold for one layout. _layerCells and _layerComments record what the image shows, so a later
 * paint redraws just the cells that differ.
 */
#include "app/ui/home/month_grid.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/holidays.h"
#include "app/platform/error_boundary.h"
#include "app/theme/notice_tag.h"
#include "common/large_page_image.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(gridLog, "tivomer.month_grid", QtInfoMsg)

namespace tivomer {

namespace {

// Taken off each side of a cell, so neighbours lie one logical pixel apart. dayAt and dayCells add
// it back, and _repaintCells relies on the gap to clear one cell without touching the next.
constexpr double kSurround = 0.5;
constexpr double kPadLeft = 7, kPadTop = 6, kPadRight = 6, kPadBottom = 4;
constexpr double kLabelGap = 3; // between the pieces of the label row
constexpr double kBarGap = 4;   // between a chip's colour bar and its text

QColor over(const QColor& top, const QColor& base)
{
    return alphaBlend(top, base);
}

// The palette colour mixed a share of the way to black.
QColor towardBlack(const QColor& c, double share)
{
    // A share of 0.45 leaves 0.55 of each channel, so 0.8 becomes 0.44. Alpha is kept.
    const double k = 1.0 - share;
    return QColor::fromRgbF(float(c.redF() * k), float(c.greenF() * k), float(c.blueF() * k), float(c.alphaF()));
}

double lineHeight(const QFont& font)
{
    return QFontMetricsF(font).height();
}

// A rounded box whose left and right corners are rounded apart.
QPainterPath segmentPath(const QRectF& r, double left, double right)
{
    QPainterPath path;
    path.moveTo(r.left() + left, r.top());
    path.lineTo(r.right() - right, r.top());
    // The outline runs clockwise from the top edge. Qt counts arc angles counter-clockwise from
    // three o'clock, hence the negative sweeps. With a radius of 0 the lines meet in the corner
    // itself and the arc is left out.
    if (right > 0)
        path.arcTo(QRectF(r.right() - 2 * right, r.top(), 2 * right, 2 * right), 90, -90);
    path.lineTo(r.right(), r.bottom() - right);
    if (right > 0)
        path.arcTo(QRectF(r.right() - 2 * right, r.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
    path.lineTo(r.left() + left, r.bottom());
    if (left > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
    path.lineTo(r.left(), r.top() + left);
    if (left > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * left, 2 * left), 180, -90);
    path.closeSubpath();
    return path;
}

QString firstLine(const QString& text)
{
    // Text that begins with a line break gives an empty result, which the callers treat as having
    // no memo line.
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return (nl < 0 ? text : text.left(nl)).trimmed();
}

} // namespace

// The index is the grid column, Sunday first. _paintFrame reads entries 0 to 6, so each list needs
// all seven. Korean leaves the switch and shares the final return with any value that has no case.
QStringList gridWeekdayNames(AppLang lang)
{
    switch (lang) {
    case AppLang::en:
        return {u"Sun"_s, u"Mon"_s, u"Tue"_s, u"Wed"_s, u"Thu"_s, u"Fri"_s, u"Sat"_s};
    case AppLang::ja:
        return {u"日"_s, u"月"_s, u"火"_s, u"水"_s, u"木"_s, u"金"_s, u"土"_s};
    case AppLang::zhTW:
    case AppLang::zhHK:
        return {u"日"_s, u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s};
    case AppLang::ko:
        break;
    }
    return {u"일"_s, u"월"_s, u"화"_s, u"수"_s, u"목"_s, u"금"_s, u"토"_s};
}

MonthGrid::MonthGrid(EntryRepository& repository, QWidget* parent)
    : QWidget(parent), _repository(repository), _today([] { return QDate::currentDate(); })
{
    // Gaps between the cells stay transparent in the layer, so Qt has to paint what lies behind
    // the widget before the grid is drawn.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
    _repository.listen(this, [this] { _schedule(); });
    // The first read is queued rather than done here, so setters called before the event loop
    // turns are covered by the same read.
    _schedule();
}

MonthGrid::~MonthGrid() = default;

void MonthGrid::setFirstDay(const QDate& day)
{
    if (day == _firstDay)
        return;
    _firstDay = day;
    // Other days need other rows, so this asks for a read. The setters that change only the look
    // of the same rows mark the layout dirty or repaint instead.
    _schedule();
}

void MonthGrid::setWeeks(int weeks)
{
    // Clamped before the comparison, so asking for 12 weeks while 8 are shown changes nothing and
    // causes no read.
    weeks = std::clamp(weeks, 1, 8);
    if (weeks == _weeks)
        return;
    _weeks = weeks;
    _schedule();
}

void MonthGrid::setMaxChips(int chips)
{
    chips = std::clamp(chips, 1, 12);
    if (chips == _maxChips)
        return;
    _maxChips = chips;
    // The rows in _entries stay valid, so the next _ensureLaidOut rebuilds the cells from them
    // without asking the repository.
    _dirtyLayout = true;
    update();
}

void MonthGrid::setShowTimes(bool on)
{
    if (on == _showTimes)
        return;
    _showTimes = on;
    _dirtyLayout = true;
    update();
}

void MonthGrid::setRoomy(bool on)
{
    if (on == _roomy)
        return;
    _roomy = on;
    _dirtyLayout = true;
    update();
}

void MonthGrid::setSelected(const std::optional<QDate>& day)
{
    if (day == _selected)
        return;
    _selected = day;
    // Selection moves nothing, so the flag is patched into the existing cells and no layout is
    // needed. A layout that is still due sets the same flag from _selected.
    for (CellView& c : _cells)
        c.selected = _selected && c.day == *_selected;
    update();
}

void MonthGrid::setTextScale(double scale)
{
    if (scale == _scale)
        return;
    _scale = scale;
    _dirtyLayout = true;
    update();
}

void MonthGrid::setTheme(const DeskTheme& theme)
{
    if (_theme && *_theme == theme)
        return;
    _theme = theme;
    // Colours are chosen while painting, so no layout is due. _paintLayer sees that the theme
    // differs from _layerTheme and draws the whole layer anew.
    update();
}

void MonthGrid::setTodayClock(TodayClock clock)
{
    _today = std::move(clock);
    // The clock is asked in _read and the answer kept in _todayAtRead, so a new clock takes effect
    // through a read.
    _schedule();
}

// Many notifications in one turn of the event loop (a sync applying rows, a batch) make one read.
void MonthGrid::_schedule()
{
    if (_pending)
        return;
    // The flag both merges later requests and tells _ensureLaidOut that the rows are stale.
    _pending = true;
    // With the widget as context, Qt drops the queued call if the widget is destroyed first. If
    // _ensureLaidOut has done the read meanwhile, the call finds nothing pending and returns.
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

// Does the pending read now instead of waiting for the event loop, and returns whether there was
// one to do.
bool MonthGrid::flush()
{
    if (!_pending)
        return false;
    _read();
    return true;
}

void MonthGrid::_read()
{
    // Cleared before the repository is asked, so a notification during the read can schedule
    // another. _updateChanged below also ends in flush, which would start this read over again if
    // the flag were still set.
    _pending = false;
    _cellDays = weekCells(_firstDay, _weeks);
    _rows = weekRows(_cellDays);
    // One slot more than there are days: the entries of day d are the positions in _dayEntries
    // from _dayStarts[d] up to, not including, _dayStarts[d + 1]. Without days a single 0 remains.
    _dayStarts.assign(std::size_t(_cellDays.size()) + 1, 0);
    _dayEntries.clear();
    _entries.clear();
    _dayColors.clear();
    if (!_cellDays.isEmpty()) {
        const QDate first = _cellDays.first();
        const QDate last = _cellDays.last();
        const QDate end = last.addDays(1);
        ++_reads;
        // A failed read shows the empty weeks (and is logged); the next notification reads again.
        if (!guarded(_errorSink, u"month grid: reading the shown weeks"_s, [&] {
                _entries = _repository.entriesBetween(first, end);
                _dayColors = _repository.dayColorsBetween(first, end);
            })) {
            // If the second query fails, the first may already have filled _entries. Both are
            // emptied so that entries are not shown without their day colours.
            _entries.clear();
            _dayColors.clear();
        }
        // Each entry under every shown day it reaches, in the read's order: counted, then placed.
        const qint64 firstJd = first.toJulianDay();
        const qint64 lastCell = last.toJulianDay() - firstJd;
        // First and last shown cell an entry covers, cut to the grid. In a grid of 35 days, an
        // entry from three days before the first cell to one day after it gives 0 and 1. An entry
        // wholly outside gives a first greater than its last, and the loops below then do nothing.
        const auto shownDays = [&](const Entry& e) {
            const QDate& lastDay = e.spansDays() ? *e.endDay() : e.day();
            return std::pair(std::max(e.day().toJulianDay() - firstJd, qint64(0)),
                             std::min(lastDay.toJulianDay() - firstJd, lastCell));
        };
        // Each count is stored one slot above its day, so that the running sum turns counts into
        // starts. Three days with 2, 0 and 1 entries are counted as 0, 2, 0, 1 and become 0, 2, 2,
        // 3.
        for (const Entry& e : std::as_const(_entries)) {
            const auto [from, to] = shownDays(e);
            for (qint64 d = from; d <= to; ++d)
                ++_dayStarts[std::size_t(d) + 1];
        }
        for (std::size_t d = 1; d < _dayStarts.size(); ++d)
            _dayStarts[d] += _dayStarts[d - 1];
        _dayEntries.resize(std::size_t(_dayStarts.back()));
        // A write position per day, copied so that _dayStarts itself stays as it is. Both passes
        // must use the same shownDays, or a day would write into its neighbour's run. Going
        // through the entries in ascending order keeps the read's order within each day.
        std::vector<int> next(_dayStarts.begin(), _dayStarts.end() - 1);
        for (qsizetype i = 0; i < _entries.size(); ++i) {
            const auto [from, to] = shownDays(_entries.at(i));
            for (qint64 d = from; d <= to; ++d)
                _dayEntries[std::size_t(next[std::size_t(d)]++)] = int(i);
        }
    }
    // Sampled once per read, so all cells of a layout agree on which day is today. An empty clock
    // falls back to the system date.
    _todayAtRead = _today ? _today() : QDate::currentDate();
    qCDebug(gridLog) << "grid read" << _entries.size() << "entries";
    // Must be set before _updateChanged, which for a visible grid lays out at once and would
    // otherwise compare the old cells with the layer.
    _dirtyLayout = true;
    _updateChanged();
}

// May read and lay out before it returns. The reference is to the live list, which the next layout
// clears and fills again.
const QList<MonthGrid::CellView>& MonthGrid::cells() const
{
    _ensureLaidOut();
    return _cells;
}

void MonthGrid::_ensureLaidOut() const
{
    // The const queries have to be able to bring rows and cells up to date first, so the work is
    // done through a non-const pointer.
    auto* self = const_cast<MonthGrid*>(this);
    if (_pending)
        _loadFonts();
    self->flush();
    // A hidden widget gets no resize event: its size is compared too.
    if (_dirtyLayout || size() != _laidOutSize)
        self->_layout();
}

// The fonts that a layout and its paint measure and draw with need no rows: loaded before the rows
// are asked for, they take the time in which a large calendar's first read is still running.
void MonthGrid::_loadFonts() const
{
    // The sizes and weights here should follow those that _layout and the paint methods ask for.
    // One missing from the list still works, but is loaded later.
    const double s = _scale;
    const std::pair<double, int> fonts[] = {
        {12, QFont::Bold},      {12, QFont::Medium},   {12, QFont::ExtraBold}, {_chipFontPx(), QFont::Normal},
        {11, QFont::Normal},    {11, QFont::DemiBold}, {10, QFont::Normal},    {15, QFont::ExtraBold},
    };
    // The heights are thrown away. Asking for them makes Qt resolve and load the font, which
    // merely creating a QFont does not do.
    for (const auto& [px, weight] : fonts)
        (void)lineHeight(_fontOf(px * s, weight));
}

double MonthGrid::_chipFontPx() const
{
    return _roomy ? 13 : (_showTimes ? 11 : 10);
}

// Fonts are asked for per chip and per cell; making each anew costs more than drawing the text.
const QFont& MonthGrid::_fontOf(double pixelSize, int weight) const
{
    // Hundredths of a pixel sit above 16 bits of weight: 12 pixels at weight 700 gives 1200
    // shifted left by 16, plus 700. Sizes that round to the same hundredth share one font.
    const quint64 key = (quint64(std::llround(pixelSize * 100)) << 16) | quint64(weight);
    auto it = _fonts.constFind(key);
    if (it == _fonts.constEnd())
        it = _fonts.insert(key, deskFontAsDrawn(pixelSize, weight, this));
    // The reference points into _fonts, which a later call may grow. _layout therefore copies the
    // fonts it holds across other calls.
    return *it;
}

QString MonthGrid::_chipText(const Entry& e) const
{
    // The order is check mark, start time, title, joined by single spaces. A finished checklist
    // entry without a shown time reads as the ticked box followed by its title. Entries over
    // several days do not come through here; their segments carry the bare title.
    QStringList parts;
    if (e.flags() & flagChecklist)
        parts << ((e.flags() & flagDone) ? u"☑"_s : u"☐"_s);
    if (_showTimes && e.startMinute())
        parts << shortMinute(*e.startMinute());
    parts << e.shownTitle();
    return parts.join(QLatin1Char(' '));
}

void MonthGrid::_layout()
{
    // Tells _prepareChips that its chip texts and cell positions belong to an older layout.
    ++_layoutGeneration;
    _dirtyLayout = false;
    // Compared with size() in _ensureLaidOut, which is how a size change without a resize event is
    // noticed.
    _laidOutSize = size();
    _cells.clear();
    _monthLabels.clear();
    const double s = _scale;
    const double w = width();
    const double h = height();
    const QFont weekdayFont = _fontOf(12 * s, QFont::Bold);
    // The 4 above and below the text are taken off again in _paintFrame, so the two must change
    // together.
    const double weekdayH = 4 + lineHeight(weekdayFont) + 4;
    _weekdayRow = QRectF(0, 0, w, weekdayH);

    // A week row is two units high and a month label one. Five weeks and one label make 11 units,
    // so with 550 pixels below the weekday row a unit is 50, a label 50 and a week 100. A widget
    // shorter than the weekday row gives 0 instead of a negative height.
    int units = 0;
    for (const WeekRow& r : _rows)
        units += r.isLabel() ? 1 : 2;
    const double unit = units > 0 ? std::max(0.0, h - weekdayH) / units : 0;

    const QFont labelFont = _fontOf(12 * s, QFont::Medium);
    const QFont labelTodayFont = _fontOf(12 * s, QFont::ExtraBold);
    const double labelBoxH = 20 * s;
    const double chipFontPx = _chipFontPx();
    const QFont chipFont = _fontOf(chipFontPx * s, QFont::Normal);
    const double chipLineH = lineHeight(chipFont);
    const QFont detailFont = _fontOf(11 * s, QFont::Normal);
    const double detailLineH = lineHeight(detailFont);
    const QFont segmentFont = _fontOf(11 * s, QFont::DemiBold);
    const double segmentH = std::max(16.0, lineHeight(segmentFont));
    const QFont moreFont = _fontOf(10 * s, QFont::Normal);
    const double moreH = lineHeight(moreFont);
    const QFontMetricsF moreMetrics(moreFont);
    // Labels are measured in the heavier weight used for today, so the label box of a day does not
    // change width when it becomes today.
    const QFontMetricsF labelMetrics(labelTodayFont);
    // Widths are cached by label text alone, so they have to go when the scale or language
    // changes. The size limit keeps the cache from growing without end while someone pages through
    // months.
    if (_labelWidthsFor != std::pair(s, appLang().index()) || _labelWidths.size() > 1024) {
        _labelWidths.clear();
        _labelWidthsFor = {s, appLang().index()};
    }

    // _paintFrame divides the width in the same way, which keeps the weekday names above their
    // columns.
    const double colW = w / 7.0;
    double y = weekdayH;
    const QDate first = _cellDays.isEmpty() ? QDate() : _cellDays.first();
    _cells.reserve(_cellDays.size());
    for (const WeekRow& row : _rows) {
        const double rowH = unit * (row.isLabel() ? 1 : 2);
        if (row.isLabel()) {
            _monthLabels.append({QRectF(0, y, w, rowH), *row.month});
            y += rowH;
            continue;
        }
        for (int col = 0; col < 7; ++col) {
            // A slot without a day leaves its column blank and adds no cell, so positions in
            // _cells are not row times seven plus column.
            const auto& slot = row.days[std::size_t(col)];
            if (!slot)
                continue;
            CellView c;
            c.day = *slot;
            c.column = col;
            c.rect = QRectF(col * colW, y, colW, rowH).adjusted(kSurround, kSurround, -kSurround, -kSurround);
            c.isToday = c.day == _todayAtRead;
            c.selected = _selected && *_selected == c.day;
            const auto color = _dayColors.constFind(dayKey(c.day));
            if (color != _dayColors.constEnd())
                c.dayColor = *color;
            c.holiday = holidayName(c.day);
            // The first shown cell and the first of a month also name the month; the other days
            // show just their number.
            c.label = (c.day == first || c.day.day() == 1) ? fmtMonthDay(c.day) : QString::number(c.day.day());

            const QRectF content = c.rect.adjusted(kPadLeft, kPadTop, -kPadRight, -kPadBottom);
            auto width = _labelWidths.constFind(c.label);
            if (width == _labelWidths.constEnd())
                width = _labelWidths.insert(c.label, labelMetrics.horizontalAdvance(c.label));
            // The text plus 8, but at least 20 and at most the content width, all but the last
            // times the scale. At scale 1 a text of 30 gives 38, or 33 where the content is 33
            // wide. The upper bound is lifted to 20 in a very narrow cell because std::clamp needs
            // its low bound not above its high one.
            const double labelW = std::clamp(*width + 8 * s, 20 * s, std::max(20 * s, content.width()));
            c.labelBox = QRectF(content.left(), content.top(), std::min(labelW, std::max(0.0, c.rect.width())),
                                labelBoxH);
            double cy = content.top() + labelBoxH;

            // Positions in _entries, in the read's order. The day's index is its distance from the
            // first cell, the same numbering _read used.
            const std::span<const int> list = _entriesOn(first.daysTo(c.day));
            const int shown = std::min<int>(int(list.size()), _maxChips);
            c.hidden = int(list.size()) - shown;
            for (int k = 0; k < shown; ++k) {
                const Entry& e = _entries[list[k]];
                ChipView chip;
                chip.entry = e;
                if (e.spansDays()) {
                    cy += 2;
                    chip.segment = true;
                    chip.rect = QRectF(content.left(), cy, content.width(), segmentH);
                    // Rounded just at the entry's true ends, so a segment that goes on in the next
                    // cell or week keeps a square edge there.
                    chip.roundLeft = c.day == e.day();
                    chip.roundRight = c.day == *e.endDay();
                    // The title appears on the first day and again at the start of each further
                    // week. An entry from Friday to Tuesday shows it on Friday and on Sunday.
                    if (c.day == e.day() || col == 0)
                        chip.text = e.shownTitle();
                    chip.fontPixelSize = 11 * s;
                    cy += segmentH;
                } else {
                    cy += 3;
                    chip.text = _chipText(e);
                    chip.fontPixelSize = chipFontPx * s;
                    double contentH = chipLineH;
                    // These conditions for a detail line come again in _prepareChips and
                    // _paintChip. All three must agree, or the text is painted at a height the
                    // chip was not given. The memo's first line counts only when the entry has a
                    // title of its own.
                    if (_roomy) {
                        QStringList detail;
                        if (!e.place().isEmpty())
                            detail << e.place();
                        if (!e.title().isEmpty() && !firstLine(e.memo()).isEmpty())
                            detail << firstLine(e.memo());
                        if (!e.link().isEmpty())
                            detail << linkLabel(e.link());
                        if (!detail.isEmpty())
                            contentH += detailLineH;
                    }
                    // Content taller than one line means there is a detail line, which gets the
                    // long bar. A roomy chip with lines of 17 and 15 has 32 of content against 28
                    // + 2 for the bar, so it is 32 high; without the detail line it is 17 against
                    // 16.
                    const double barH = contentH > chipLineH ? 28 : (_roomy ? 14 : 11);
                    const double chipH = std::max(barH + (_roomy ? 2 : 0), contentH);
                    chip.rect = QRectF(content.left(), cy, content.width(), chipH);
                    cy += chipH;
                }
                c.chips.append(chip);
            }
            // A chip the cell's edge would cut is not drawn half: it joins the count of the rest.
            int drawn = 0;
            for (ChipView& chip : c.chips) {
                // A chip also needs all chips before it to be visible, so the visible ones are an
                // unbroken run from the start. The lookup of the last drawn chip below depends on
                // that. Half a pixel of overhang is allowed.
                chip.visible = chip.rect.bottom() <= c.rect.bottom() + 0.5 && drawn == int(&chip - c.chips.data());
                if (chip.visible)
                    ++drawn;
            }
            // Counts entries beyond the chip limit as well as chips that did not fit: with 9
            // entries, a limit of 6 and room for 4, the cell shows +5.
            c.hidden = int(list.size()) - drawn;
            if (c.hidden > 0) {
                const double below = drawn > 0 ? c.chips[drawn - 1].rect.bottom() : content.top() + labelBoxH;
                c.moreRect = QRectF(content.left(), below, content.width(), moreH);
                // The count first goes directly under the last visible chip, or under the label if
                // there is none, and moves up when it would pass the cell's lower edge.
                c.moreAtTop = c.moreRect.bottom() > c.rect.bottom() + 0.5;
                if (c.moreAtTop) {
                    // The count takes the end of the label row; the label and the holiday name
                    // give way to it, so nothing is drawn over anything else.
                    const double moreW =
                        std::min(content.width(),
                                 moreMetrics.horizontalAdvance(QStringLiteral("+%1").arg(c.hidden)) + 2 * s);
                    // At scale 1, with content 80 wide and a count of 12, the box is 14 wide at
                    // the right end. The label may then be at most 80 - 14 - 3 = 63 wide.
                    c.moreRect = QRectF(content.right() - moreW, content.top(), moreW, labelBoxH);
                    const double labelRoom =
                        std::max(0.0, c.moreRect.left() - kLabelGap * s - c.labelBox.left());
                    if (c.labelBox.width() > labelRoom)
                        c.labelBox.setWidth(labelRoom);
                }
            }
            // The holiday name gets what is left between the label and the count or the content's
            // edge. With nothing left, holidayRect stays empty and _paintCell leaves the name out.
            if (c.holiday) {
                const double right = c.moreAtTop ? c.moreRect.left() - kLabelGap * s : content.right();
                const double left = c.labelBox.right() + kLabelGap * s;
                if (right > left)
                    c.holidayRect = QRectF(left, c.labelBox.top(), right - left, c.labelBox.height());
            }
            _cells.append(std::move(c));
        }
        y += rowH;
    }
}

std::optional<QDate> MonthGrid::dayAt(const QPointF& point) const
{
    _ensureLaidOut();
    // The rectangles are grown to meet each other, so a click in the gap still finds a day. On a
    // shared edge the earlier cell wins. Month labels, the weekday row and blank slots give no
    // day.
    for (const CellView& c : _cells)
        if (c.rect.adjusted(-kSurround, -kSurround, kSurround, kSurround).contains(point))
            return c.day;
    return std::nullopt;
}

std::optional<Entry> MonthGrid::entryAt(const QPointF& point) const
{
    _ensureLaidOut();
    for (const CellView& c : _cells) {
        if (!c.rect.contains(point))
            continue;
        // Only drawn chips can be hit, and only where they lie within the cell, since a visible
        // chip may hang over its edge by half a pixel.
        for (const ChipView& chip : c.chips)
            if (chip.visible && chip.rect.intersected(c.rect).contains(point))
                return chip.entry;
        // Cells do not overlap, so once one contains the point the search can stop.
        return std::nullopt;
    }
    return std::nullopt;
}

QList<std::pair<QDate, QRectF>> MonthGrid::dayCells() const
{
    _ensureLaidOut();
    QList<std::pair<QDate, QRectF>> out;
    out.reserve(_cells.size());
    // The same grown rectangles that dayAt tests, so a day found there matches the area returned
    // here.
    for (const CellView& c : _cells)
        out.append({c.day, c.rect.adjusted(-kSurround, -kSurround, kSurround, kSurround)});
    return out;
}

void MonthGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintTo(p);
}

void MonthGrid::paintTo(QPainter& p)
{
    _ensureLaidOut();
    const DeskTheme theme = _theme ? *_theme : DeskTheme::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Has to follow the layout and precede _paintLayer, which compares _chipComments with the
    // cells position by position.
    _prepareChips();
    _paintLayer(p, theme);
}

// The weekday names and month labels; with a region, only those that may reach into it.
void MonthGrid::_paintFrame(QPainter& p, const DeskTheme& theme, const QRegion* only) const
{
    const double s = _scale;
    // Glyphs may stand out of their boxes a little.
    const auto reaches = [&](const QRectF& box) {
        if (!only)
            return true;
        // The region is in device pixels, so the box is scaled by the layer's ratio before the
        // test, with a margin of 8 logical pixels. This is why a region makes sense only for a
        // layer that already exists.
        const qreal r = _layerKey.ratio;
        const QRectF device(box.x() * r, box.y() * r, box.width() * r, box.height() * r);
        return only->intersects(device.adjusted(-8 * r, -8 * r, 8 * r, 8 * r).toAlignedRect());
    };
    const QStringList names = gridWeekdayNames();
    const double colW = width() / 7.0;
    if (reaches(_weekdayRow)) {
        p.setFont(_fontOf(12 * s, QFont::Bold));
        for (int col = 0; col < 7; ++col) {
            p.setPen(col == 0 ? theme.holiday() : col == 6 ? theme.saturday() : theme.subtext());
            p.drawText(QRectF(col * colW, _weekdayRow.top() + 4, colW, _weekdayRow.height() - 8),
                       Qt::AlignCenter | Qt::TextSingleLine, names[col]);
        }
    }

    p.setFont(_fontOf(15 * s, QFont::ExtraBold));
    p.setPen(theme.text());
    for (const auto& [rect, month] : std::as_const(_monthLabels))
        if (reaches(rect))
            p.drawText(rect.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       fmtMonth(month));
}

// The weekday names, month labels and cells without their chips.
void MonthGrid::_paintStatic(QPainter& p, const DeskTheme& theme) const
{
    // _repaintCells follows the same order of frame, cells and chips, so that a patched cell looks
    // like one from a whole paint.
    _paintFrame(p, theme);
    for (const CellView& c : std::as_const(_cells))
        _paintCell(p, c, theme);
}

// Copies the layer of the whole grid. The layer is drawn anew when what all of it depends on
// changed (size, scale, theme, language, the rows); otherwise only the cells that differ from
// what it shows are drawn again, so a rebuild that changed one day repaints that day.
void MonthGrid::_paintLayer(QPainter& p, const DeskTheme& theme)
{
    // This includes the device pixel ratio: on a screen at 150 percent m11 is 1.5, which becomes
    // the ratio of the layer.
    const QTransform t = p.deviceTransform();
    // Rotated or unevenly scaled painters (renders of tests) get the layer's contents directly.
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) {
        _paintStatic(p, theme);
        _paintChips(p, theme);
        return;
    }
    LayerKey key{size(), t.m11(), appLang().index(), _scale, _roomy, _weekdayRow, _monthLabels};
    // Below one device pixel per logical one, neighbouring cells may share edge pixels.
    bool whole = _layer.isNull() || !(key == _layerKey) || !_layerTheme || !(*_layerTheme == theme) ||
                 _layerCells.size() != _cells.size() || key.ratio < 1;
    QList<qsizetype> changed;
    if (!whole) {
        // Comment counts are compared separately because they come from the repository in
        // _prepareChips and are not part of a cell.
        for (qsizetype ci = 0; ci < _cells.size(); ++ci)
            if (!(_cells.at(ci) == _layerCells.at(ci)) || _chipComments.at(ci) != _layerComments.at(ci))
                changed.append(ci);
        // Many changed cells: one clear and a whole paint cost less than clipping each.
        whole = changed.size() * 2 > _cells.size();
    }
    if (whole) {
        // Rounded up so a fractional last column or row still has pixels, and at least 1 by 1 so
        // an empty widget yields a valid image.
        const QSize pixels =
            QSize(int(std::ceil(width() * key.ratio)), int(std::ceil(height() * key.ratio))).expandedTo(QSize(1, 1));
        bool zeroed = false;
        if (_layer.size() != pixels) {
            // Fresh and zeroed; on large pages, since its first write would otherwise take a page
            // fault every 4 KB.
            _layer = largePageImage(pixels);
            zeroed = !_layer.isNull();
            // Falls back to an ordinary image, whose contents start undefined and are therefore
            // cleared below. If that fails too, nothing is drawn and the record of shown cells is
            // left alone.
            if (_layer.isNull())
                _layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            if (_layer.isNull())
                return;
        }
        // Cleared by hand: QImage::fill of an image this size spreads over the thread pool, and
        // waits for it on a busy machine.
        if (!zeroed)
            std::memset(_layer.bits(), 0, size_t(_layer.sizeInBytes()));
        QPainter lp(&_layer);
        // Scaled by the painter, not by the image's pixel ratio: the copy below is then one to one
        // in device pixels, which the raster engine blends as a plain blit.
        lp.scale(key.ratio, key.ratio);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setRenderHint(QPainter::TextAntialiasing);
        _paintStatic(lp, theme);
        _paintChips(lp, theme);
        // Painting on the layer has to end before the layer is itself drawn from below.
        lp.end();
        _layerKey = std::move(key);
        _layerTheme = theme;
    } else if (!changed.isEmpty()) {
        _repaintCells(changed, theme);
    }
    // Recorded after the layer is up to date; both _paintLayer and _updateChanged compare against
    // these. QList shares its data, so the copy is cheap until the next layout.
    _layerCells = _cells;
    _layerComments = _chipComments;
    p.save();
    // Cancels the device scale: at a ratio of 1.5 the layer is 1.5 times as large, and drawing it
    // at 2/3 puts one layer pixel on one device pixel.
    p.setWorldTransform(QTransform::fromScale(1 / _layerKey.ratio, 1 / _layerKey.ratio), true);
    p.drawImage(QPointF(0, 0), _layer);
    p.restore();
}

// Asks for a repaint of what a read changed: the cells that differ from what the layer shows, or
// the whole grid when the layer is drawn anew. Whatever was asked before stays asked, so the screen
// gets every cell that differs from what it shows.
void MonthGrid::_updateChanged()
{
    // There is nothing to compare with, or nothing on screen, so the layout is left to the next
    // paint or query.
    if (_layer.isNull() || !isVisible()) {
        update();
        return;
    }
    // Called from _read after the pending flag was cleared, so this lays out the new rows without
    // reading them again.
    _ensureLaidOut();
    _prepareChips();
    const DeskTheme theme = _theme ? *_theme : DeskTheme::of(this);
    // No painter is at hand to give a ratio, so the layer's own is used. If the screen's ratio has
    // changed, _paintLayer notices it.
    const LayerKey key{size(), _layerKey.ratio, appLang().index(), _scale, _roomy, _weekdayRow, _monthLabels};
    if (!(key == _layerKey) || !_layerTheme || !(*_layerTheme == theme) || _layerCells.size() != _cells.size()) {
        update();
        return;
    }
    QRegion area;
    qsizetype changed = 0;
    for (qsizetype ci = 0; ci < _cells.size(); ++ci) {
        if (_cells.at(ci) == _layerCells.at(ci) && _chipComments.at(ci) == _layerComments.at(ci))
            continue;
        ++changed;
        // Both the old and the new place are asked for, since a cell that moved must also vanish
        // from where it was.
        area += _layerCells.at(ci).rect.toAlignedRect();
        area += _cells.at(ci).rect.toAlignedRect();
    }
    if (changed * 2 > _cells.size())
        update();
    else if (changed > 0)
        update(area);
}

// Clears the pixels of the changed cells, as they were and as they are, and paints into them
// what a whole paint puts there, in the same order. Cells lie at least a device pixel apart, so
// no other cell reaches into those pixels.
void MonthGrid::_repaintCells(const QList<qsizetype>& changed, const DeskTheme& theme)
{
    const qreal r = _layerKey.ratio;
    QRegion region;
    for (const qsizetype ci : changed) {
        for (const QRectF& box : {_layerCells.at(ci).rect, _cells.at(ci).rect}) {
            // Rounded outward so partly covered edge pixels are cleared too, then cut to the image
            // so the row writes below stay inside its memory.
            const QRect px = QRectF(box.x() * r, box.y() * r, box.width() * r, box.height() * r)
                                 .toAlignedRect()
                                 .intersected(_layer.rect());
            if (px.isEmpty())
                continue;
            // The offset and length count on four bytes per pixel: a box starting at pixel 100
            // begins at byte 400 of each row.
            for (int y = px.top(); y <= px.bottom(); ++y)
                std::memset(_layer.scanLine(y) + qsizetype(px.left()) * 4, 0, size_t(px.width()) * 4);
            region += px;
        }
    }
    QPainter lp(&_layer);
    lp.setClipRegion(region); // in device pixels: set before the scale
    lp.scale(r, r);
    lp.setRenderHint(QPainter::Antialiasing);
    lp.setRenderHint(QPainter::TextAntialiasing);
    // The frame comes first because glyphs of a weekday name or month label may reach into the
    // cleared pixels. The clip keeps what was not cleared from being painted twice.
    _paintFrame(lp, theme, &region);
    for (const qsizetype ci : changed)
        _paintCell(lp, _cells.at(ci), theme);
    for (const qsizetype ci : changed)
        _paintChips(lp, theme, ci);
}

// Per layout: each chip's text laid out, its box, and its comment count.
void MonthGrid::_prepareChips()
{
    // Comment counts are fetched here as well, so they are refreshed with a new layout, not with
    // each paint.
    if (_chipPaintsFor == _layoutGeneration)
        return;
    _chipPaintsFor = _layoutGeneration;
    _chipPaints.clear();
    // One list per cell in the order of _cells, even for cells without chips, so both can be
    // walked with one index.
    _chipComments = QList<QList<int>>(_cells.size());
    if (_staticTexts.size() > 4096)
        _staticTexts.clear();
    const double s = _scale;
    const quint64 lang = quint64(appLang().index()) << 48;
    const auto staticText = [&](const QString& text, double pixelSize, int weight) {
        const QFont& font = _fontOf(pixelSize, weight);
        // The language sits from bit 48, the size in hundredths of a pixel from bit 16 and the
        // weight below it, so the three parts do not overlap.
        const std::pair<quint64, QString> key{lang | (quint64(std::llround(pixelSize * 100)) << 16) | quint64(weight),
                                              text};
        auto it = _staticTexts.constFind(key);
        if (it == _staticTexts.constEnd()) {
            QStaticText laidOut(text);
            // By default QStaticText guesses from its contents whether a text is rich, and a title
            // holding markup would then lose its literal characters.
            laidOut.setTextFormat(Qt::PlainText);
            // Lays the text out in the font it will be drawn with, so the size read from it
            // afterwards is right for the clip test.
            laidOut.prepare(QTransform(), font);
            it = _staticTexts.insert(key, laidOut);
        }
        return *it;
    };
    for (qsizetype ci = 0; ci < _cells.size(); ++ci) {
        const CellView& c = _cells.at(ci);
        for (qsizetype k = 0; k < c.chips.size(); ++k) {
            const ChipView& chip = c.chips.at(k);
            if (!chip.visible)
                continue;
            const Entry& e = chip.entry;
            ChipPaint cp;
            cp.cell = ci;
            cp.chip = k;
            if (chip.segment) {
                cp.fast = true;
                const QFont& font = _fontOf(11 * s, QFont::DemiBold);
                const QRectF box = chip.rect.adjusted(4, 0, -2, 0);
                const double lineH = lineHeight(font);
                // Centres the line in the segment: a line of 14 in a segment of 16 starts 1 below
                // its top.
                cp.textBox = QRectF(box.left(), box.top() + (box.height() - lineH) / 2, box.width(), lineH);
                cp.clipBox = box;
                if (!chip.text.isEmpty()) {
                    cp.text = staticText(chip.text, 11 * s, QFont::DemiBold);
                    cp.textWidth = cp.text.size().width();
                }
            } else {
                cp.comments = _repository.commentCount(e);
                const bool detail = _roomy && (!e.place().isEmpty() || !e.link().isEmpty() ||
                                               (!e.title().isEmpty() && !firstLine(e.memo()).isEmpty()));
                // A notice tag shifts the title and a detail line adds a second text, so such
                // chips are left to _paintChip, which works out their geometry while drawing.
                cp.fast = !(e.flags() & flagNotice) && !detail;
                if (cp.fast) {
                    const QFont& font = _fontOf(chip.fontPixelSize, entryTitleWeight(e));
                    const double lineH = lineHeight(font);
                    // The bar's width of 3 plus the gap, so text starts 7 from the chip's left
                    // edge. It must match the bar that _paintFastChip draws.
                    const double x = chip.rect.left() + 3 + kBarGap;
                    const double markW =
                        cp.comments > 0 ? QFontMetricsF(_fontOf(9 * s, QFont::Normal)).horizontalAdvance(u"💬"_s) + 2
                                        : 0;
                    cp.textBox = QRectF(x, chip.rect.top(), std::max(0.0, chip.rect.right() - x - markW), lineH);
                    cp.clipBox = cp.textBox;
                    cp.markW = markW;
                    cp.text = staticText(chip.text, chip.fontPixelSize, entryTitleWeight(e));
                    cp.textWidth = cp.text.size().width();
                }
            }
            // Only a chip with a text has a size to clip; the size of an empty one would be laid
            // out in the toolkit's default font, loaded for nothing.
            cp.clip = !cp.text.text().isEmpty() &&
                      (cp.textWidth > cp.clipBox.width() || cp.text.size().height() > cp.clipBox.height() + 0.01);
            // One number per visible chip, so the list also differs when the number of drawn chips
            // changes.
            _chipComments[ci].append(cp.comments);
            _chipPaints.append(std::move(cp));
        }
    }
}

void MonthGrid::_paintChips(QPainter& p, const DeskTheme& theme, qsizetype onlyCell) const
{
    for (const ChipPaint& cp : _chipPaints) {
        // A negative cell index means all cells; _repaintCells passes one cell at a time.
        if (onlyCell >= 0 && cp.cell != onlyCell)
            continue;
        if (cp.fast) {
            _paintFastChip(p, cp, theme);
            continue;
        }
        p.save();
        const CellView& cell = _cells.at(cp.cell);
        // The clip keeps a tag or detail line from reaching into a neighbouring cell, which a
        // repaint of this cell alone would not clear.
        p.setClipRect(cell.rect);
        _paintChip(p, cell.chips.at(cp.chip), theme, cp.comments);
        p.restore();
    }
}

// A chip as _paintChip draws it, from what _prepareChips kept: a bar segment, or a chip without a
// notice tag or detail line. Such chips lie wholly inside their cell, so only a text wider than
// its box is clipped.
void MonthGrid::_paintFastChip(QPainter& p, const ChipPaint& cp, const DeskTheme& theme) const
{
    // These positions are valid only while _chipPaints and _cells come from the same layout, which
    // holds because _prepareChips runs after _ensureLaidOut.
    const ChipView& chip = _cells.at(cp.cell).chips.at(cp.chip);
    const Entry& e = chip.entry;
    const bool dark = theme.isDark();
    const double s = _scale;
    const QColor color = theme.paletteColor(e.color());
    const auto drawText = [&](const QFont& font) {
        p.setFont(font);
        if (!cp.clip) {
            p.drawStaticText(cp.textBox.topLeft(), cp.text);
            return;
        }
        p.save();
        p.setClipRect(cp.clipBox, Qt::IntersectClip);
        p.drawStaticText(cp.textBox.topLeft(), cp.text);
        p.restore();
    };

    if (chip.segment) {
        p.setPen(Qt::NoPen);
        // Bar, glow, ink and strike-through repeat those of _paintChip, so a change to one method
        // belongs in the other too.
        p.setBrush(withOpacity(color, dark ? 0.32 : 0.24));
        p.drawPath(segmentPath(chip.rect, chip.roundLeft ? 4 : 0, chip.roundRight ? 4 : 0));
        if (!chip.text.isEmpty()) {
            p.setPen(dark ? theme.text() : towardBlack(color, 0.45));
            drawText(_fontOf(11 * s, QFont::DemiBold));
        }
        return;
    }

    const bool roomy = _roomy;
    const QRectF bar(chip.rect.left(), chip.rect.top() + (roomy ? 2 : 0), 3, roomy ? 14 : 11);
    if (theme.glass()) {
        p.setPen(Qt::NoPen);
        // Three boxes are laid over each other, the widest first. Next to the bar all three
        // overlap, which at 0.10 each comes to about 27 percent, and the glow fades in steps to 10
        // percent at its outer edge.
        for (int i = 3; i >= 1; --i) {
            p.setBrush(withOpacity(color, 0.10));
            p.drawRoundedRect(bar.adjusted(-i, -i, i, i), 2 + i, 2 + i);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(bar, 2, 2);

    QColor ink = (e.flags() & flagTextColor) ? color : theme.text();
    const bool done = e.flags() & flagDone;
    // Fades relative to the ink's own alpha: ink at 0.8 becomes 0.36.
    if (done)
        ink = withOpacity(ink, 0.45 * ink.alphaF());
    p.setPen(ink);
    drawText(_fontOf(chip.fontPixelSize, entryTitleWeight(e)));
    if (done) {
        // The strike-through ends with the text, or at the box where the text is cut off.
        const double tw = std::min(cp.textWidth, cp.textBox.width());
        p.setPen(QPen(theme.subtext(), 1));
        const double my = cp.textBox.center().y();
        p.drawLine(QPointF(cp.textBox.left(), my), QPointF(cp.textBox.left() + tw, my));
    }
    if (cp.comments > 0) {
        p.setFont(_fontOf(9 * s, QFont::Normal));
        p.setPen(theme.subtext());
        // The text box was made narrower by markW in _prepareChips, so the mark has this strip to
        // itself.
        p.drawText(QRectF(chip.rect.right() - cp.markW, cp.textBox.top(), cp.markW, cp.textBox.height()),
                   Qt::AlignRight | Qt::AlignVCenter, u"💬"_s);
    }
}

void MonthGrid::_paintCell(QPainter& p, const CellView& c, const DeskTheme& theme) const
{
    const bool dark = theme.isDark();
    const double s = _scale;

    // The layers build up in a fixed order: the plain or today fill, then the day's own colour,
    // then a white veil for the selection, so a selected day still shows the other two.
    QColor fill = c.isToday ? theme.todayFill() : theme.cellFill();
    if (c.dayColor)
        fill = over(theme.surface(theme.paletteColor(*c.dayColor), dark ? 0.28 : 0.22), fill);
    if (c.selected)
        fill = over(withOpacity(Qt::white, dark ? 0.06 : 0.35), fill);
    p.fillRect(c.rect, fill);
    if (const auto line = theme.cellLine()) {
        // The half-pixel outline as four thin fills: a stroked rectangle at fractional positions
        // costs more than the rest of the cell.
        const QRectF r = c.rect;
        constexpr double w = 0.5;
        p.fillRect(QRectF(r.left(), r.top(), r.width(), w), *line);
        p.fillRect(QRectF(r.left(), r.bottom() - w, r.width(), w), *line);
        // The side strips leave out the corners already filled by the top and bottom ones; a
        // translucent line colour would otherwise be darker there.
        p.fillRect(QRectF(r.left(), r.top() + w, w, r.height() - 2 * w), *line);
        p.fillRect(QRectF(r.right() - w, r.top() + w, w, r.height() - 2 * w), *line);
    }

    p.save();
    // Holds label, holiday name and count inside the cell. _repaintCells clears no more than the
    // cell's own pixels, so anything outside would be painted over itself on each patch.
    p.setClipRect(c.rect);

    // Day label, with the pill of today on light themes.
    const bool today = c.isToday;
    QColor labelColor;
    if (today) {
        if (!dark) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.accent());
            p.drawRoundedRect(c.labelBox, 10 * s, 10 * s);
            labelColor = theme.onAccent();
        } else {
            labelColor = theme.accent();
        }
    } else if (c.holiday) {
        // Today comes first, then a holiday, then the colour of the column, so a holiday on a
        // Saturday has the holiday colour.
        labelColor = theme.holiday();
    } else {
        labelColor = c.column == 0 ? theme.holiday() : c.column == 6 ? theme.saturday() : theme.text();
    }
    QFont labelFont = _fontOf(12 * s, today ? QFont::ExtraBold : QFont::Medium);
    const double natural = QFontMetricsF(labelFont).horizontalAdvance(c.label);
    if (natural > c.labelBox.width() && natural > 0)
        labelFont.setPointSizeF(labelFont.pointSizeF() * c.labelBox.width() / natural);
    p.setFont(labelFont);
    p.setPen(labelColor);
    p.drawText(c.labelBox, Qt::AlignCenter | Qt::TextSingleLine, c.label);
    if (c.holiday) {
        p.setFont(_fontOf(10 * s, QFont::Normal));
        p.setPen(theme.holiday());
        const QRectF rest = c.holidayRect;
        if (rest.width() > 0) {
            p.save();
            // A name that is too long is cut at the box's edge, so it cannot run into a count at
            // the end of the label row.
            p.setClipRect(rest, Qt::IntersectClip);
            p.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *c.holiday);
            p.restore();
        }
    }

    // The chips are drawn over the layer by _paintChips.

    if (c.hidden > 0) {
        p.setFont(_fontOf(10 * s, QFont::Normal));
        p.setPen(theme.subtext());
        // Without room below the chips the count sits at the right end of the label row.
        p.drawText(c.moreRect, (c.moreAtTop ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                   QStringLiteral("+%1").arg(c.hidden));
    }
    p.restore();
}

// Draws a chip from its entry without prepared text, measuring as it goes. It must fill the same
// box that _layout sized, and it adds the notice tag and detail line that _paintFastChip lacks.
void MonthGrid::_paintChip(QPainter& p, const ChipView& chip, const DeskTheme& theme, int comments) const
{
    const bool dark = theme.isDark();
    const double s = _scale;
    const Entry& e = chip.entry;
    const QColor color = theme.paletteColor(e.color());

    if (chip.segment) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(color, dark ? 0.32 : 0.24));
        p.drawPath(segmentPath(chip.rect, chip.roundLeft ? 4 : 0, chip.roundRight ? 4 : 0));
        if (!chip.text.isEmpty()) {
            p.setFont(_fontOf(11 * s, QFont::DemiBold));
            p.setPen(dark ? theme.text() : towardBlack(color, 0.45));
            const QRectF textBox = chip.rect.adjusted(4, 0, -2, 0);
            p.save();
            p.setClipRect(textBox, Qt::IntersectClip);
            p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.text);
            p.restore();
        }
        return;
    }

    const bool roomy = _roomy;
    // Gathered by the same conditions as in _layout, which added the height for this line.
    QStringList detail;
    if (roomy) {
        if (!e.place().isEmpty())
            detail << e.place();
        if (!e.title().isEmpty() && !firstLine(e.memo()).isEmpty())
            detail << firstLine(e.memo());
        if (!e.link().isEmpty())
            detail << linkLabel(e.link());
    }
    const double barH = !detail.isEmpty() ? 28 : (roomy ? 14 : 11);
    const QRectF bar(chip.rect.left(), chip.rect.top() + (roomy ? 2 : 0), 3, barH);
    if (theme.glass()) {
        // A soft glow of the bar's own colour.
        p.setPen(Qt::NoPen);
        for (int i = 3; i >= 1; --i) {
            p.setBrush(withOpacity(color, 0.10));
            p.drawRoundedRect(bar.adjusted(-i, -i, i, i), 2 + i, 2 + i);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(bar, 2, 2);

    const QFont font = _fontOf(chip.fontPixelSize, entryTitleWeight(e));
    const QFontMetricsF fm(font);
    const double lineH = fm.height();
    double x = bar.right() + kBarGap;
    const double right = chip.rect.right();
    const QRectF line(x, chip.rect.top(), right - x, lineH);

    if (e.flags() & flagNotice) {
        const NoticeTag tag(roomy ? 8.5 * s : 7.5 * s);
        const NoticeTag::Geometry g = tag.layout(QPointF(x, line.top()), this);
        // Moves the tag so that its middle lies on the middle of the title's line.
        const QRectF box = g.box.translated(0, (lineH - g.box.height()) / 2);
        p.setPen(QPen(theme.accent(), NoticeTag::kBorderWidth));
        p.setBrush(withOpacity(theme.accent(), NoticeTag::kFillOpacity));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.setFont(tag.font(this));
        p.setPen(theme.accent());
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, tag.text());
        // The title starts after the tag, while the detail line below still starts beside the bar.
        x += g.advance;
    }
    const QFont markFont = _fontOf(9 * s, QFont::Normal);
    const QString mark = u"💬"_s;
    const double markW = comments > 0 ? QFontMetricsF(markFont).horizontalAdvance(mark) + 2 : 0;

    QColor ink = (e.flags() & flagTextColor) ? color : theme.text();
    const bool done = e.flags() & flagDone;
    if (done)
        ink = withOpacity(ink, 0.45 * ink.alphaF());
    // The title gets the room between the tag and the comment mark, and a width of 0 rather than a
    // negative one when those take it all.
    const QRectF textBox(x, line.top(), std::max(0.0, right - x - markW), lineH);
    p.save();
    p.setClipRect(textBox, Qt::IntersectClip);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.text);
    if (done) {
        const double tw = std::min(fm.horizontalAdvance(chip.text), textBox.width());
        p.setPen(QPen(theme.subtext(), 1));
        const double my = textBox.center().y();
        p.drawLine(QPointF(textBox.left(), my), QPointF(textBox.left() + tw, my));
    }
    p.restore();
    if (comments > 0) {
        p.setFont(markFont);
        p.setPen(theme.subtext());
        p.drawText(QRectF(right - markW, line.top(), markW, lineH), Qt::AlignRight | Qt::AlignVCenter, mark);
    }
    if (!detail.isEmpty()) {
        const QFont detailFont = _fontOf(11 * s, QFont::Normal);
        p.setFont(detailFont);
        p.setPen(theme.subtext());
        // Placed directly under the title's line and measured from the bar, so a notice tag does
        // not push it to the right.
        const QRectF dbox(bar.right() + kBarGap, line.bottom(), right - bar.right() - kBarGap,
                          QFontMetricsF(detailFont).height());
        // The parts are joined first and shortened as one string, so the later ones, such as the
        // link, are the first to go.
        p.drawText(dbox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(detailFont).elidedText(detail.join(u" · "_s), Qt::ElideRight, dbox.width()));
    }
}

void MonthGrid::resizeEvent(QResizeEvent*)
{
    // Just marks the layout; Qt sends a paint event after a resize of a visible widget, and that
    // paint rebuilds the cells once.
    _dirtyLayout = true;
}

void MonthGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A release on the weekday row, a month label or a blank slot selects nothing and leaves the
    // selection as it is.
    if (const auto day = dayAt(event->position()))
        emit selectDay(*day);
}

// Qt delivers a release before the double click and another after it, so selectDay is emitted
// around the signal sent here.
void MonthGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const auto day = dayAt(event->position());
    if (!day)
        return;
    for (const auto& [d, rect] : dayCells()) {
        if (d != *day)
            continue;
        // Without an area there is nothing to open the day from, so the signal without a rectangle
        // is used.
        if (rect.isEmpty()) {
            emit open(*day);
            return;
        }
        // Receivers get the rectangle in the window's coordinates: a cell at 100, 200 in a grid
        // placed at 20, 50 is reported at 120, 250.
        const QPointF origin = mapTo(window(), QPoint(0, 0));
        emit openAt(*day, rect.translated(origin));
        return;
    }
    emit open(*day);
}

} // namespace tivomer

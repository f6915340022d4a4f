/*
 * Draws the desktop header row and handles its mouse input: buttons on the left and right,
 * calendar chips, and a D-day strip in the space between them. The controls are not widgets but
 * rectangles that _layout() caches, and painting, tooltips, hover and clicks all read that same
 * list. Setters and window signals that change what is laid out mark the cache dirty, and the next
 * call to controls() rebuilds it. D-days are also read late, by a queued call or by the paint,
 * whichever comes first. Fades are stored as start values and times, and a timer only asks for
 * repaints while one is running.
 */
#include "app/ui/home/desktop_header.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/sync/lan/lan_teams.h"
#include "channel/window_manager.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// These sizes do not follow the text scale. In _layout() the scale enlarges the today label and
// the strip, so those two can outgrow the row's fixed minimum heights.
constexpr double kButton = 28;
constexpr double kIcon = 18;
constexpr double kPillIcon = 15;
constexpr double kPillHeight = 26;
constexpr double kPillPadding = 10;
constexpr double kSyncIcon = 20;
constexpr double kStripHeight = 28;
// Shared by ddayText() and the painted strip, so that both put the same gap between entries.
const auto kSeparator = u"   ·   "_s;

// Milliseconds counted from the first call, so a value means something only as a difference from
// another one. Unlike wall time it does not jump when the system clock is set, which would cut a
// fade short or stretch it.
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

HeaderIcon iconOf(DesktopHeader::Control c, bool dayView, std::optional<SyncState> sync)
{
    using C = DesktopHeader::Control;
    switch (c) {
    case C::previousWeek: return HeaderIcon::chevronLeft;
    case C::nextWeek: return HeaderIcon::chevronRight;
    // The icon shows where a click leads, not the present view: in the day view it is the month
    // grid.
    case C::dayView: return dayView ? HeaderIcon::monthGrid : HeaderIcon::singleDay;
    case C::undo: return HeaderIcon::undo;
    case C::sync:
        // An empty sync state compares unequal to both values and ends at cloudCheck; _layout()
        // leaves the sync control out in that case.
        return sync == SyncState::syncing ? HeaderIcon::cloudSync
             : sync == SyncState::offline ? HeaderIcon::cloudOff
                                              : HeaderIcon::cloudCheck;
    case C::finishAdjusting: return HeaderIcon::check;
    case C::agenda: return HeaderIcon::list;
    case C::search: return HeaderIcon::search;
    case C::account: return HeaderIcon::account;
    case C::settings: return HeaderIcon::gear;
    // These are drawn by paintTo() itself, as text, swatches or speech bubbles, and have no header
    // icon.
    case C::today:
    case C::chip:
    case C::chat:
    case C::ddays: break;
    }
    return HeaderIcon::check;
}

// Two outlined speech bubbles, the front one with its tail down-left.
void paintChatBubbles(QPainter& p, const QRectF& box, const QColor& color)
{
    // The shape is drawn on a grid of 24 units, scaled by the width of the box. A box 12 wide
    // gives u = 0.5, where the stroke of 1.8 units would be 0.9, so it is raised to 1 to stay
    // visible.
    const double u = box.width() / 24;
    const auto at = [&](double x, double y) { return QPointF(box.left() + x * u, box.top() + y * u); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, std::max(1.0, 1.8 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath front;
    front.addRoundedRect(QRectF(at(2, 4), at(16, 14)), 3 * u, 3 * u);
    QPainterPath tail;
    tail.moveTo(at(5, 14));
    tail.lineTo(at(4, 18.5));
    tail.lineTo(at(9, 14));
    // Uniting the two paths removes the bubble's bottom edge where the tail joins it; drawn apart,
    // a line would cross the tail's opening.
    p.drawPath(front.united(tail));
    // Left open on the side of the front bubble: it starts and ends near that bubble's right and
    // lower edges, so no outline shows through the front one.
    QPainterPath back;
    back.moveTo(at(18.5, 8));
    back.lineTo(at(19, 8));
    back.cubicTo(at(21, 8), at(22, 9), at(22, 11));
    back.lineTo(at(22, 15));
    back.cubicTo(at(22, 17), at(21, 18), at(19, 18));
    back.lineTo(at(19, 21));
    back.lineTo(at(16, 18));
    back.lineTo(at(12, 18));
    back.cubicTo(at(10.5, 18), at(9.5, 17.4), at(9.2, 16.5));
    p.drawPath(back);
    p.restore();
}

} // namespace

DesktopHeader::DesktopHeader(EntryRepository& repository, DesktopWindow& window, QWidget* parent)
    : QWidget(parent), _repository(repository), _window(window), _clock(monotonicMs)
{
    // Without tracking, move events arrive only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    _tick.setInterval(16);
    connect(&_tick, &QTimer::timeout, this, [this] {
        // The repaint is asked for before the check for the end, so the tick that stops the timer
        // still paints the final opacity.
        update();
        const qint64 now = _clock();
        bool running = now - _fade.start < kFadeMs;
        for (const Fade& f : std::as_const(_chipFades))
            running = running || now - f.start < kChipFadeMs;
        if (!running)
            _tick.stop();
    });
    // D-days are put off to the event loop, while the chips are compared at once. Without teams
    // there are no chips to refresh.
    _repository.listen(this, [this] {
        _scheduleDdays();
        if (_teams)
            _readChips();
    });
    // Hovering changes nothing but the opacity, so the cached layout stays valid.
    connect(&_window, &DesktopWindow::headerHoverChanged, this, [this] { _retarget(true); });
    connect(&_window, &DesktopWindow::pinnedChanged, this, [this] {
        _dirty = true;
        _retarget(true);
    });
    connect(&_window, &DesktopWindow::adjustingChanged, this, [this] {
        _dirty = true;
        _retarget(true);
    });
    connect(&_window, &DesktopWindow::dayViewChanged, this, [this] {
        _dirty = true;
        update();
    });
    // The text scale changes the preferred height too, so the parent layout has to ask for the
    // size hint again.
    connect(&_window, &DesktopWindow::textScaleChanged, this, [this] {
        _dirty = true;
        updateGeometry();
        update();
    });
    // Read by the first paint, not here: on a large calendar the store is still reading them
    // while the rest of the home is made.
    _ddaysPending = true;
    // Starts at the target opacity with no fade.
    _retarget(false);
}

DesktopHeader::~DesktopHeader() = default;

void DesktopHeader::setTeams(LanTeams* teams, PreferenceStore* preferences)
{
    // Drops the connections to the earlier teams, so that they no longer refresh this header and
    // setting the same object twice does not connect it twice.
    if (_teams)
        disconnect(_teams, nullptr, this, nullptr);
    _teams = teams;
    _preferences = preferences;
    if (_teams)
        connect(_teams, &RemoteCalendar::changed, this,
                [this] { guarded(_errorSink, u"header: calendar chips"_s, [this] { _readChips(); }); });
    // Also runs when teams is null; the chips are then cleared.
    _readChips();
}

// The local calendar's switch follows the repository, the teams' follow LanTeams.
void DesktopHeader::_readChips()
{
    // Stays empty when there are no teams: a switch for the local calendar has a use only beside
    // others.
    QList<CalendarChip> chips;
    if (_teams && !_teams->teams().isEmpty()) {
        // The empty key stands for the local calendar. tapChip() and the chat icons in _layout()
        // depend on that.
        chips.append({QString(), tivomer::tr(u"내 달력"_s), std::nullopt, _repository.showLocal()});
        for (const TeamCalendar* t : _teams->teams())
            chips.append({t->id, t->name, t->color, t->visible});
    }
    // Leaving here keeps running fades untouched and makes repeated calls cheap, as when a signal
    // and tapChip() both ask for a reading.
    if (chips == _chips)
        return;
    const qint64 now = _clock();
    // Built anew from the current chips, so the fade of a calendar that has gone is dropped with
    // it.
    QHash<QString, Fade> fades;
    for (const CalendarChip& c : chips) {
        const double target = c.visible ? 1.0 : kHiddenChipOpacity;
        const auto old = _chipFades.constFind(c.key);
        // A chip seen for the first time starts where it belongs; a switched one eases there.
        if (old == _chipFades.constEnd()) {
            fades.insert(c.key, {target, target, now});
        } else if (old->to != target) {
            // Starts from the opacity drawn at this moment, so switching back in the middle of a
            // fade does not jump. chipOpacity() still reads the old fades here, which is why
            // _chipFades is replaced only after the loop.
            fades.insert(c.key, {chipOpacity(c.key), target, now});
            _tick.start();
        } else {
            fades.insert(c.key, *old);
        }
    }
    _chips = chips;
    _chipFades = fades;
    _dirty = true;
    update();
}

// Moves in a straight line from the old opacity to the new one, and clamping holds the end value
// once the time is over. A key without a fade counts as fully opaque.
double DesktopHeader::chipOpacity(const QString& key) const
{
    const auto f = _chipFades.constFind(key);
    if (f == _chipFades.constEnd())
        return 1.0;
    const double t = std::clamp(double(_clock() - f->start) / kChipFadeMs, 0.0, 1.0);
    return f->from + (f->to - f->from) * t;
}

// The function does two jobs: it supplies the tooltips, and its presence makes _layout() place a
// chat icon beside each team's chip. An empty function removes the icons.
void DesktopHeader::setChat(ChatTooltip tooltip)
{
    _chatTooltip = std::move(tooltip);
    refreshChat();
}

// Chat tooltips are stored in the controls when they are laid out, so a changed text needs a new
// layout as well as a repaint.
void DesktopHeader::refreshChat()
{
    _dirty = true;
    update();
}

void DesktopHeader::tapChip(const QString& key)
{
    // The local calendar is switched in the repository first and then stored. If storing fails the
    // error is reported, but the switch stays as the user set it.
    if (key.isEmpty()) {
        const bool show = !_repository.showLocal();
        _repository.setShowLocal(show);
        if (_preferences)
            if (const Result<void> stored = _preferences->setValue(u"show_local"_s, show); !stored && _errorSink)
                _errorSink({tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, stored.error()}}), {}});
    } else if (_teams) {
        // The calendar is looked up again by key; when none is found the tap does nothing.
        if (TeamCalendar* t = _teams->team(key))
            _teams->setVisible(*t, !t->visible);
    }
    // Brings the chips up to date without waiting for a signal. If one has already done so, the
    // lists are equal and this returns early.
    _readChips();
}

void DesktopHeader::setTheme(const DeskTheme& theme)
{
    // A theme changes colours but no rectangles, so the layout is kept.
    _theme = theme;
    update();
}

void DesktopHeader::setShowUndo(bool show)
{
    if (show == _showUndo)
        return;
    _showUndo = show;
    _dirty = true;
    update();
}

void DesktopHeader::setLatestVersion(const std::optional<QString>& version)
{
    if (version == _latestVersion)
        return;
    // A known version reaches three places: the settings tooltip, hence the new layout; the dot on
    // the gear; and targetOpacity(), which then keeps the header from fading.
    _latestVersion = version;
    _dirty = true;
    _retarget(true);
}

void DesktopHeader::setSyncState(const std::optional<SyncState>& state)
{
    if (state == _sync)
        return;
    _sync = state;
    _dirty = true;
    update();
}

void DesktopHeader::setAccount(const std::optional<QString>& label)
{
    if (label == _account)
        return;
    _account = label;
    _dirty = true;
    update();
}

void DesktopHeader::setTodayClock(std::function<QDate()> today)
{
    _today = std::move(today);
    update();
}

QDate DesktopHeader::_todayDate() const
{
    return _today ? _today() : dateOnly(UtcInstant::now());
}

// The rule of ddayLabel, from the header's own today.
QString DesktopHeader::ddayLabelOf(const QDate& day) const
{
    // The sign of the day count picks the form: 3 gives "D-3", 0 gives "D-day" and -2 gives "D+2".
    // The minus in front of n keeps the past form from showing two signs.
    const QDate today = _todayDate();
    const qint64 n = daysBetween(today, day);
    if (n == 0)
        return u"D-day"_s;
    return n > 0 ? u"D-%1"_s.arg(n) : u"D+%1"_s.arg(-n);
}

// An empty clock restores the built-in one. The header's fade began on the old clock, whose times
// cannot be compared with the new one's, so it is set straight to its target.
void DesktopHeader::setClock(Clock clock)
{
    _clock = clock ? std::move(clock) : Clock(monotonicMs);
    _retarget(false);
}

// The header fades only while it is pinned, not hovered and has no new version to show; any one of
// the three keeps it at full opacity.
double DesktopHeader::targetOpacity() const
{
    return (!_window.pinned() || _window.headerHover() || _latestVersion) ? 1.0 : kFadedOpacity;
}

void DesktopHeader::_retarget(bool animate)
{
    const double target = targetOpacity();
    const qint64 now = _clock();
    // A fade already heading for this target goes on undisturbed; restarting it would stretch it
    // with every repeated signal.
    if (target == _fade.to && animate)
        return;
    // The current opacity has to be read before the target and start time are overwritten, since
    // groupOpacity() computes it from all three. This lets a fade turn round midway without a
    // jump.
    _fade.from = animate ? groupOpacity(0) : target;
    _fade.to = target;
    _fade.start = now;
    if (animate && _fade.from != _fade.to)
        _tick.start();
    update();
}

// Both fading groups share one fade, so the argument is not used. A quarter of the way through a
// fade from 1.0 to 0.6, for example, the result is 1.0 - 0.4 * 0.25 = 0.9.
double DesktopHeader::groupOpacity(int) const
{
    const double t = std::clamp(double(_clock() - _fade.start) / kFadeMs, 0.0, 1.0);
    return _fade.from + (_fade.to - _fade.from) * t;
}

void DesktopHeader::_scheduleDdays()
{
    // One pending read covers any number of changes, so a burst of them queues a single call.
    // Before the first paint the flag is already set, and changes queue nothing.
    if (_ddaysPending)
        return;
    _ddaysPending = true;
    // If a paint reads the D-days before this call runs, flush() finds nothing pending. With this
    // as its context, the call is dropped when the header is destroyed.
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

// Does a waiting read now, and tells whether there was one.
bool DesktopHeader::flush()
{
    if (!_ddaysPending)
        return false;
    _readDdays();
    return true;
}

void DesktopHeader::_readDdays(bool repaint)
{
    // Cleared before the read, so that a failed one is not tried again by each paint but waits for
    // the next change.
    _ddaysPending = false;
    QList<Entry> ddays;
    if (!guarded(_errorSink, u"header: reading the D-days"_s,
                 [&] { ddays = _repository.upcomingDdays().mid(0, kMaxDdays); }))
        ddays.clear();
    // Most changes of entries leave the strip as it was (its count-downs too): no repaint then.
    const QDate today = _todayDate();
    if (ddays == _ddays && today == _ddaysToday)
        return;
    _ddays = std::move(ddays);
    _ddaysToday = today;
    if (repaint)
        update();
}

QList<Entry> DesktopHeader::shownDdays() const
{
    // The read is put off, so it has to be caught up here for the caller to get current entries;
    // the cast allows that from a const method.
    const_cast<DesktopHeader*>(this)->flush();
    return _ddays;
}

// The strip's content as one plain string, whole even where the painted line is cut off. Two
// entries read like "A D-3   ·   B D-day".
QString DesktopHeader::ddayText() const
{
    QString text;
    for (const Entry& e : shownDdays()) {
        if (!text.isEmpty())
            text += kSeparator;
        text += e.shownTitle() + u' ' + ddayLabelOf(e.day());
    }
    return text;
}

double DesktopHeader::_scale() const
{
    return _window.textScale();
}

QFont DesktopHeader::_font(double px, int weight) const
{
    return deskFontAsDrawn(px, weight, this);
}

const DeskTheme& DesktopHeader::_themeRef() const
{
    // Static so that a reference can be returned. The next call on this thread that finds no theme
    // set overwrites it, even a call from another header, so the reference should not be kept for
    // long.
    static thread_local DeskTheme ambient;
    if (_theme)
        return *_theme;
    ambient = DeskTheme::of(this);
    return ambient;
}

// The tallest control plus a margin of 4 above and below: when nothing is taller than a button, 4
// + 28 + 4 = 36. The font heights repeat those in _layout() and have to change together with them,
// or controls would overrun the row.
int DesktopHeader::preferredHeight() const
{
    const double s = _scale();
    const double todayH = QFontMetricsF(_font(13 * s, QFont::Bold)).height() + 8;
    const double stripH = std::max(kStripHeight, QFontMetricsF(_font(13 * s, QFont::ExtraBold)).height());
    return int(std::ceil(4 + std::max({kButton, kPillHeight, todayH, stripH}) + 4));
}

QSize DesktopHeader::sizeHint() const
{
    return QSize(640, preferredHeight());
}

void DesktopHeader::resizeEvent(QResizeEvent*)
{
    // The right group is placed from the right edge and the strip fills the rest, so both depend
    // on the width.
    _dirty = true;
}

// Places the left group from the left edge, the right group from the right edge, and the strip in
// between. Controls with group 0 or 1 fade with the header; those with -1 do not.
void DesktopHeader::_layout() const
{
    _dirty = false;
    _controls.clear();
    const double s = _scale();
    const double h = height();
    const double cy = 4 + (h - 8) / 2; // the row's centre line
    const auto centred = [cy](double x, double w, double hh) { return QRectF(x, cy - hh / 2, w, hh); };
    const bool dayView = _window.dayView();

    // Left group.
    double x = 6;
    _controls.append({Control::previousWeek, centred(x, kButton, kButton), 0, tivomer::tr(u"지난주"_s)});
    x += kButton;
    _controls.append({Control::nextWeek, centred(x, kButton, kButton), 0, tivomer::tr(u"다음 주"_s)});
    x += kButton;
    const QFont todayFont = _font(13 * s, QFont::Bold);
    const QString todayLabel = tivomer::tr(u"오늘"_s);
    // The 16 is room for 8 on either side of the centred label.
    const double todayW = QFontMetricsF(todayFont).horizontalAdvance(todayLabel) + 16;
    _controls.append({Control::today, centred(x, todayW, std::max(kButton, QFontMetricsF(todayFont).height() + 8)), 0,
                      QString(), todayLabel, 13 * s});
    x += todayW;
    _controls.append({Control::dayView, centred(x, kButton, kButton), 0,
                      dayView ? tivomer::tr(u"달력으로"_s) : tivomer::tr(u"하루 보기"_s)});
    x += kButton;
    const QFont chipFont = _font(kChipPx, QFont::Bold);
    for (const CalendarChip& c : _chips) {
        x += 4;
        // Left padding, swatch, gap, name and right padding: a name 40 wide gives a chip of 70.
        // paintTo() uses the same 8, 8 and 5 to place the swatch and name.
        const double w = 8 + 8 + 5 + QFontMetricsF(chipFont).horizontalAdvance(c.name) + 9;
        const QString tip = c.visible ? tivomer::tr(u"{name} 숨기기"_s, {{u"name"_s, c.name}})
                                      : tivomer::tr(u"{name} 보이기"_s, {{u"name"_s, c.name}});
        _controls.append({Control::chip, centred(x, w, kChipHeight), -1, tip, c.name, kChipPx, c.key});
        x += w;
        // The local calendar, with its empty key, gets no chat icon.
        if (_chatTooltip && !c.key.isEmpty()) {
            // The icon with a little room around it, so it is easy to hit.
            const double iw = kChatIcon + 6;
            x += 1;
            _controls.append({Control::chat, centred(x, iw, iw), -1, _chatTooltip(c.key, c.name), {}, 0, c.key});
            x += iw;
        }
    }

    // Right group, laid out from the right edge.
    const QFont pillFont = _font(kPillLabelPx, QFont::Bold);
    const auto pillWidth = [&](const QString& label) {
        // Padding, icon, a gap of 6, label and padding, so 41 plus the label's width. The drawing
        // of the pills follows the same order.
        return kPillPadding + kPillIcon + 6 + QFontMetricsF(pillFont).horizontalAdvance(label) + kPillPadding;
    };
    QList<ControlView> right;
    double rx = width() - 4;
    // Works from right to left, with gapAfter as the space to the control's right; prepending
    // keeps the list in left-to-right order. At a width of 640, settings takes 608 to 636 and
    // account, after a gap of 2, takes 578 to 606.
    const auto place = [&](ControlView v, double w, double hh, double gapAfter) {
        rx -= gapAfter;
        v.rect = centred(rx - w, w, hh);
        rx -= w;
        right.prepend(v);
    };
    const QString gearTip = _latestVersion ? tivomer::tr(u"설정 · 새 버전 {version}"_s, {{u"version"_s, *_latestVersion}})
                                           : tivomer::tr(u"설정"_s);
    place({Control::settings, {}, 1, gearTip}, kButton, kButton, 0);
    place({Control::account, {}, 1, _account.value_or(tivomer::tr(u"로그인"_s))}, kButton, kButton, 2);
    place({Control::search, {}, 1, tivomer::tr(u"일정 찾기"_s)}, kButton, kButton, 2);
    place({Control::agenda, {}, 1, tivomer::tr(u"일정 목록 (날짜순)"_s)}, kButton, kButton, 2);
    if (_window.adjusting()) {
        const QString label = tivomer::tr(u"조절 끝"_s);
        place({Control::finishAdjusting, {}, 1, QString(), label, kPillLabelPx}, pillWidth(label), kPillHeight, 6);
    }
    if (_sync) {
        const QString tip = _sync == SyncState::syncing ? tivomer::tr(u"동기화 중"_s)
                          : _sync == SyncState::offline ? tivomer::tr(u"오프라인 (연결되면 자동으로 동기화)"_s)
                                                            : tivomer::tr(u"동기화됨"_s);
        place({Control::sync, {}, 1, tip}, kSyncIcon, kSyncIcon, 4);
    }
    if (_showUndo) {
        const QString label = tivomer::tr(u"되돌리기"_s);
        // Group -1 keeps undo at full opacity while the controls around it fade.
        place({Control::undo, {}, -1, label, label, kPillLabelPx}, pillWidth(label), kPillHeight, 6);
    }
    // The strip takes what is left between the groups.
    const double stripRight = std::max(x, rx);
    const double stripH = std::max(kStripHeight, QFontMetricsF(_font(13 * s, QFont::ExtraBold)).height());
    _controls.append({Control::ddays, centred(x, stripRight - x, stripH), -1, QString()});
    _controls.append(right);
}

QList<DesktopHeader::ControlView> DesktopHeader::controls() const
{
    // Several changes before the next use cost one layout. The list is returned by value, so a
    // caller's loop is not disturbed when a handler causes a new layout.
    if (_dirty)
        _layout();
    return _controls;
}

// Gives the first match, which is enough for controls that occur once. Chips and chat icons
// repeat, so the mouse handlers find those by key as well.
std::optional<DesktopHeader::ControlView> DesktopHeader::control(Control which) const
{
    for (const ControlView& v : controls())
        if (v.control == which)
            return v;
    return std::nullopt;
}

void DesktopHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintTo(p);
}

void DesktopHeader::paintTo(QPainter& p)
{
    const QList<ControlView> views = controls();
    const DeskTheme& theme = _themeRef();
    const double s = _scale();
    const double faded = groupOpacity(0);
    const bool dark = theme.isDark();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    for (const ControlView& v : views) {
        p.save();
        // The opacity is set per control and undone by the restore at the end of the loop, so one
        // control's settings do not leak into the next.
        p.setOpacity(v.group >= 0 ? faded : 1.0);
        // Every chat icon has the same control value, so the key is needed to highlight just the
        // one under the pointer.
        const bool hovered = _hovered == v.control && (v.control != Control::chat || _hoveredKey == v.key);
        switch (v.control) {
        case Control::today:
            if (hovered) {
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(theme.accent(), 0.10));
                p.drawRoundedRect(v.rect, 6, 6);
            }
            p.setFont(_font(v.labelPx, QFont::Bold));
            p.setPen(theme.accent());
            p.drawText(v.rect, Qt::AlignCenter | Qt::TextSingleLine, v.label);
            break;
        case Control::ddays: {
            // Read here, this paint shows them: no second paint for them.
            if (_ddaysPending)
                _readDdays(false);
            const QList<Entry> ddays = _ddays;
            if (ddays.isEmpty())
                break;
            // One centred line, each entry's title in the text colour and its label in the accent.
            const QFont plain = _font(13 * s, QFont::Normal);
            const QFont strong = _font(13 * s, QFont::ExtraBold);
            // Holds pointers to the two fonts above, which outlive the list.
            struct Run
            {
                QString text;
                const QFont* font;
                QColor color;
            };
            QList<Run> runs;
            for (const Entry& e : ddays) {
                if (!runs.isEmpty())
                    runs.append({kSeparator, &plain, theme.subtext()});
                runs.append({e.shownTitle() + u' ', &plain, theme.text()});
                runs.append({ddayLabelOf(e.day()), &strong, theme.accent()});
            }
            double total = 0;
            for (const Run& r : runs)
                total += QFontMetricsF(*r.font).horizontalAdvance(r.text);
            const QRectF box = v.rect.adjusted(4, 0, -4, 0);
            // Centres the line, or starts it at the left edge when it is too long: in a box of
            // 200, a line of 120 starts at 40 and one of 260 at 0.
            double x = box.left() + std::max(0.0, (box.width() - total) / 2);
            const double ellipsisW = QFontMetricsF(plain).horizontalAdvance(u"…"_s);
            p.setClipRect(box);
            for (const Run& r : runs) {
                const QFontMetricsF fm(*r.font);
                const double w = fm.horizontalAdvance(r.text);
                p.setFont(*r.font);
                p.setPen(r.color);
                // The first run that would pass the right edge is cut with an ellipsis, and the
                // rest are left out.
                if (x + w > box.right()) {
                    // The room left can be next to nothing, so the width given for eliding is
                    // never less than that of the ellipsis.
                    const QString cut = fm.elidedText(r.text + u"…"_s, Qt::ElideRight,
                                                      std::max(ellipsisW, box.right() - x));
                    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()),
                               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cut);
                    break;
                }
                // One pixel more than measured, so that rounding does not clip the last letter.
                p.drawText(QRectF(x, box.top(), w + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                           r.text);
                x += w;
            }
            break;
        }
        case Control::undo:
        case Control::finishAdjusting: {
            const bool filled = v.control == Control::finishAdjusting;
            // Half a pixel inwards, so that the one-pixel outline falls on whole pixels and stays
            // inside the control.
            const QRectF r = v.rect.adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(withOpacity(theme.accent(), 0.6), 1));
            p.setBrush(filled ? theme.accent() : withOpacity(theme.card(), dark ? 0.14 : 0.50));
            p.drawRoundedRect(r, 6, 6);
            const QColor ink = filled ? theme.onAccent() : theme.text();
            const QRectF icon(r.left() + kPillPadding, r.center().y() - kPillIcon / 2, kPillIcon, kPillIcon);
            paintHeaderIcon(p, iconOf(v.control, false, _sync), icon, ink);
            p.setFont(_font(kPillLabelPx, QFont::Bold));
            p.setPen(ink);
            p.drawText(QRectF(icon.right() + 6, r.top(), r.right() - icon.right() - 6, r.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, v.label);
            break;
        }
        case Control::sync:
            paintHeaderIcon(p, iconOf(v.control, false, _sync), v.rect, theme.text());
            break;
        case Control::chip: {
            const auto chip = std::find_if(_chips.cbegin(), _chips.cend(),
                                           [&](const CalendarChip& c) { return c.key == v.key; });
            if (chip == _chips.cend())
                break;
            // Replaces the opacity set above: a chip follows its own visibility fade, not the
            // header's.
            p.setOpacity(chipOpacity(v.key));
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(theme.card(), dark ? 0.12 : 0.45));
            p.drawRoundedRect(v.rect, kChipHeight / 2, kChipHeight / 2);
            const QColor ink = chip->color ? theme.paletteColor(*chip->color) : theme.text();
            const QRectF swatch(v.rect.left() + 8, v.rect.center().y() - 4, 8, 8);
            p.setPen(QPen(ink, 1.4));
            // A hidden calendar has a hollow swatch and a struck-out name, so its state can be
            // told without judging the opacity.
            p.setBrush(chip->visible ? QBrush(ink) : QBrush(Qt::NoBrush));
            // 0.7 is half the pen's width, which keeps the outline within the 8 by 8 swatch.
            p.drawRoundedRect(swatch.adjusted(0.7, 0.7, -0.7, -0.7), 2, 2);
            QFont font = _font(kChipPx, QFont::Bold);
            font.setStrikeOut(!chip->visible);
            p.setFont(font);
            p.setPen(theme.text());
            // The name comes from another PC: drawn as plain text.
            p.drawText(QRectF(swatch.right() + 5, v.rect.top(), v.rect.right() - swatch.right() - 5, v.rect.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip->name);
            break;
        }
        case Control::chat: {
            const auto chip = std::find_if(_chips.cbegin(), _chips.cend(),
                                           [&](const CalendarChip& c) { return c.key == v.key; });
            if (chip == _chips.cend())
                break;
            if (hovered) {
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(theme.text(), 0.08));
                p.drawRoundedRect(v.rect, 6, 6);
            }
            const QColor ink = chip->color ? theme.paletteColor(*chip->color) : theme.text();
            const QRectF icon(v.rect.center().x() - kChatIcon / 2, v.rect.center().y() - kChatIcon / 2, kChatIcon,
                              kChatIcon);
            paintChatBubbles(p, icon, ink);
            break;
        }
        default: {
            if (hovered) {
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(theme.text(), 0.08));
                p.drawRoundedRect(v.rect, 6, 6);
            }
            const QRectF icon(v.rect.center().x() - kIcon / 2, v.rect.center().y() - kIcon / 2, kIcon, kIcon);
            // With an account label set, the icon is filled and takes the accent colour.
            if (v.control == Control::account && _account)
                paintHeaderIcon(p, HeaderIcon::accountFilled, icon, theme.accent());
            else
                paintHeaderIcon(p, iconOf(v.control, _window.dayView(), _sync), icon, theme.text());
            if (v.control == Control::settings && _latestVersion) {
                p.setPen(Qt::NoPen);
                p.setBrush(theme.accent());
                // A dot in the gear's upper right corner marks a new version.
                p.drawEllipse(QRectF(v.rect.right() - 9, v.rect.top() + 1, 8, 8));
            }
            break;
        }
        }
        p.restore();
    }
}

bool DesktopHeader::event(QEvent* event)
{
    // The controls are not widgets, so their tooltips are looked up here. The rectangle passed
    // along lets Qt hide the tip once the pointer leaves that control.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const ControlView& v : controls()) {
            if (v.rect.contains(help->pos()) && !v.tooltip.isEmpty()) {
                QToolTip::showText(help->globalPos(), v.tooltip, this, v.rect.toRect());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void DesktopHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Forgets a press whose release was never handled, so that it cannot be completed by this one.
    _pressed.reset();
    for (const ControlView& v : controls()) {
        if (!v.rect.contains(event->position()))
            continue;
        if (v.control == Control::ddays) {
            // Adjusting: the strip is the window's handle.
            if (_window.adjusting() && _windowManager)
                _windowManager->startMove();
            // Nothing is remembered as pressed, so the release after a press on the strip does
            // nothing.
            return;
        }
        _pressed = v.control;
        _pressedKey = v.key;
        return;
    }
}

void DesktopHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !_pressed)
        return;
    // A click counts only if it is released over the control it began on; dragging off cancels it.
    // The press is cleared before acting, so whatever the action sets off sees no press in
    // progress.
    const Control pressed = *_pressed;
    _pressed.reset();
    if (pressed == Control::chip) {
        for (const ControlView& v : controls())
            if (v.control == Control::chip && v.key == _pressedKey && v.rect.contains(event->position())) {
                // Copied because the action may lead to code that changes _pressedKey or lays the
                // controls out again.
                const QString key = _pressedKey;
                guarded(_errorSink, u"header: switching a calendar"_s, [&] { tapChip(key); });
                return;
            }
        return;
    }
    if (pressed == Control::chat) {
        for (const ControlView& v : controls())
            if (v.control == Control::chat && v.key == _pressedKey && v.rect.contains(event->position())) {
                const QString key = _pressedKey;
                emit openTeamChat(key);
                return;
            }
        return;
    }
    // Looked up again, because the layout may have changed since the press. A control that has
    // gone, such as undo, then does nothing.
    if (const auto v = control(pressed); v && v->rect.contains(event->position()))
        _activate(pressed);
}

void DesktopHeader::mouseMoveEvent(QMouseEvent* event)
{
    std::optional<Control> over;
    QString overKey;
    // The strip is passed over, as it is no button and should show neither highlight nor hand
    // cursor.
    for (const ControlView& v : controls())
        if (v.rect.contains(event->position()) && v.control != Control::ddays) {
            over = v.control;
            overKey = v.key;
        }
    // The key is compared too, or moving straight from one chat icon to another would leave the
    // first highlighted.
    if (over != _hovered || overKey != _hoveredKey) {
        _hovered = over;
        _hoveredKey = overKey;
        setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void DesktopHeader::leaveEvent(QEvent*)
{
    if (_hovered) {
        // The old key may stay behind: paintTo() looks at it only when the hovered control
        // matches.
        _hovered.reset();
        update();
    }
}

void DesktopHeader::_activate(Control control)
{
    switch (control) {
    case Control::previousWeek: emit previousWeek(); break;
    case Control::nextWeek: emit nextWeek(); break;
    case Control::today: emit today(); break;
    case Control::dayView: emit toggleDayView(); break;
    case Control::undo: emit undo(); break;
    case Control::finishAdjusting: emit finishAdjusting(); break;
    case Control::agenda: emit openAgenda(); break;
    case Control::search: emit openSearch(); break;
    case Control::account: emit openAccount(); break;
    // Tells the receiver whether a new version was known at the time of the click.
    case Control::settings: emit openSettings(_latestVersion.has_value()); break;
    // Chips and chat icons are handled in mouseReleaseEvent(), where their key is at hand, and the
    // strip is never remembered as pressed. A click on the sync icon has no action.
    case Control::sync:
    case Control::chip:
    case Control::chat:
    case Control::ddays: break;
    }
}

} // namespace tivomer

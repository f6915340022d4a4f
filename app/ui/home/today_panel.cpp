/*
 * Paints the entries of today and tomorrow into an image and hands it to the desktop window as a
 * panel frame. Changes of the settings, the repository or the theme, and a repeating tick, all
 * lead to _schedule, which waits briefly and then runs _draw; that reads the entries, calls render
 * and sends the pixels. Switching off drops the waiting draw and hides the panel. The drawing
 * itself is static and depends only on the View and pixel ratio it is given, while heightFor and
 * render must agree on the space each day takes.
 */
#include "app/ui/home/today_panel.h"

#include "app/ui/settings/today_panel_settings.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/sync/sync_clock.h"
#include "app/theme/notice_tag.h"
#include "app/theme/theme_controller.h"
#include "app/ui/settings/today_panel_settings.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

Q_LOGGING_CATEGORY(todayPanelLog, "tivomer.today_panel", QtInfoMsg)

namespace {

// Sizes are in logical pixels. heightFor, render and paintDay share them, so a row or heading
// changes in all three together.
constexpr double kMargin = 16;
constexpr double kRadius = 16;
constexpr double kHeading = 34;
constexpr double kRow = 26;
constexpr double kDayGap = 14;
constexpr double kDimmed = 0.45;

// An empty day still takes one row for its "nothing planned" line. The line counting entries
// beyond kMaxRows is not included; callers add it themselves.
int rowsOf(const QList<Entry>& entries)
{
    return entries.isEmpty() ? 1 : int(std::min<qsizetype>(entries.size(), TodayPanel::kMaxRows));
}

// Text drawn with its baseline on y, left at x; returns its advance.
double drawText(QPainter& p, double x, double baseline, const QFont& font, const QColor& color, const QString& text)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPointF(x, baseline), text);
    return QFontMetricsF(font).horizontalAdvance(text);
}

void paintDay(QPainter& p, const DeskTheme& theme, const QDate& date, const QList<Entry>& entries, bool isToday,
              const QDateTime& now, double top, const QPaintDevice* device)
{
    const double left = kMargin;
    const double right = TodayPanel::kWidth - kMargin;
    // The heading sits on the bottom of its row: the name, then the date 2 px higher.
    const QFont nameFont = deskFont(isToday ? 20 : 16, 800, device);
    const double bottom = top + kHeading;
    const double nameBase = bottom - QFontMetricsF(nameFont).descent();
    double x = left + drawText(p, left, nameBase, nameFont, isToday ? theme.accent() : theme.text(),
                               tivomer::tr(isToday ? u"오늘"_s : u"내일"_s));
    x += 8;
    const QFont dateFont = deskFont(13, QFont::Normal, device);
    drawText(p, x, bottom - 2 - QFontMetricsF(dateFont).descent(), dateFont, theme.subtext(),
             fmtMonthDay(date) + u' ' + weekdayLong(date.dayOfWeek()));

    double y = bottom;
    // Returns the baseline that centres a font's full height in a row. With height 18 and ascent
    // 14 it lies (26 - 18) / 2 + 14 = 18 below the row's top.
    const auto centred = [](const QFont& font, double rowTop) {
        const QFontMetricsF fm(font);
        return rowTop + (kRow - fm.height()) / 2 + fm.ascent();
    };
    if (entries.isEmpty()) {
        const QFont f = deskFont(14, QFont::Normal, device);
        drawText(p, left, centred(f, y), f, theme.subtext(), tivomer::tr(u"일정 없음"_s));
        return;
    }
    // y moves on with each row, so after the loop it is at the row where the overflow line goes.
    for (qsizetype i = 0; i < entries.size() && i < TodayPanel::kMaxRows; ++i, y += kRow) {
        const Entry& e = entries[i];
        // The opacity covers the whole row, bar and source included; restoring it keeps a dimmed
        // last row from fading the overflow line and the next day.
        p.save();
        p.setOpacity(TodayPanel::dimmed(e, isToday, now) ? kDimmed : 1.0);
        double cx = left;
        p.setPen(Qt::NoPen);
        p.setBrush(theme.paletteColor(e.color()));
        p.drawRoundedRect(QRectF(cx, y + (kRow - 16) / 2, 3.5, 16), 2, 2);
        cx += 3.5 + 9;
        if (e.startMinute()) {
            const QFont f = deskFont(14, 700, device);
            cx += drawText(p, cx, centred(f, y), f, theme.text(), formatMinute(*e.startMinute())) + 8;
        }
        if (e.flags() & flagNotice) {
            const NoticeTag tag(10.5);
            // This layout is needed only for the tag's height, which centres it in the row;
            // painting then returns how far to move right.
            const auto g = tag.layout(QPointF(cx, 0), device);
            cx += tag.paint(p, QPointF(cx, y + (kRow - g.box.height()) / 2), theme).advance;
        }
        const QFont titleFont = deskFont(15, entryTitleWeight(e, QFont::Normal), device);
        QFont sourceFont = deskFont(11, QFont::Normal, device);
        // The source's full width and a 6 px gap are set aside before the title is cut. With 200
        // px left and a source 60 px wide, the title gets at most 134. The source follows the
        // title directly and is shortened only if it exceeds what remains.
        const double sourceW = e.source().isEmpty() ? 0 : QFontMetricsF(sourceFont).horizontalAdvance(e.source()) + 6;
        QFont shownTitle = titleFont;
        shownTitle.setStrikeOut(e.flags() & flagDone);
        const double room = std::max(0.0, right - cx - sourceW);
        const QString title = QFontMetricsF(shownTitle).elidedText(e.shownTitle(), Qt::ElideRight, room);
        const double titleW = drawText(p, cx, centred(shownTitle, y), shownTitle, theme.text(), title);
        if (!e.source().isEmpty()) {
            const double sx = cx + titleW + 6;
            const QString source = QFontMetricsF(sourceFont).elidedText(e.source(), Qt::ElideRight, std::max(0.0, right - sx));
            drawText(p, sx, centred(sourceFont, y), sourceFont, theme.subtext(), source);
        }
        p.restore();
    }
    if (entries.size() > TodayPanel::kMaxRows) {
        const QFont f = deskFont(13, QFont::Normal, device);
        drawText(p, left, centred(f, y), f, theme.subtext(),
                 tivomer::tr(u"그 밖에 {n}개"_s, {{u"n"_s, QString::number(entries.size() - TodayPanel::kMaxRows)}}));
    }
}

} // namespace

TodayPanel::TodayPanel(EntryRepository& repository, ThemeController* themes, DesktopWindow& window, SyncClock* clock,
                       QObject* parent)
    : QObject(parent), _repository(repository), _themes(themes), _window(window),
      _clock(clock ? *clock : SyncClock::system())
{
}

TodayPanel::~TodayPanel()
{
    dispose();
}

// Reads the stored switch and corner, off and 1 when nothing is stored, then connects the
// listeners and asks for a first draw. Call it once per dispose(): another call would add a second
// set of listeners. The preferences and their settings object must outlive the connections made
// here.
void TodayPanel::start(PreferenceStore& prefs)
{
    _prefs = &prefs;
    _on = prefs.getBool(QString::fromLatin1(kOnKey)).value_or(false);
    // Passed on as stored, also outside 0..3: the host decides what it places where.
    _corner = int(prefs.getInt(QString::fromLatin1(kCornerKey)).value_or(1));
    _started = true;
    // The settings' switch and corner chips reach the panel at once.
    TodayPanelSettings& settings = TodayPanelSettings::of(prefs);
    _listeners << connect(&settings, &TodayPanelSettings::changed, this, [this, &settings] {
        guarded({}, u"today panel: its settings changed"_s, [&] { _follow(settings.on(), settings.corner()); });
    });
    _listeners << _repository.listen(this, [this] { _schedule(); });
    if (_themes)
        _listeners << connect(_themes, &ThemeController::changed, this, [this] {
            guarded({}, u"today panel: the theme changed"_s, [this] { _schedule(); });
        });
    _armTick();
    _schedule();
}

// Takes over values from the settings object without writing them back, unlike setOn and
// setCorner. The corner comes first, so that a draw scheduled below sends the new one. Signals are
// emitted only for a real change.
void TodayPanel::_follow(bool on, int corner)
{
    if (_corner != corner) {
        _corner = corner;
        emit cornerChanged(corner);
    }
    if (_on == on) {
        _schedule();
        return;
    }
    _on = on;
    emit onChanged(on);
    if (on) {
        _schedule();
        return;
    }
    // The waiting draw is dropped before hiding, or it could send a frame after the panel was
    // hidden.
    _debounce.reset();
    guardedTask({}, u"today panel: hiding"_s, _window.hidePanel());
}

// Ends the timers and connections but neither hides the panel nor changes the switch.
void TodayPanel::dispose()
{
    _started = false;
    _tick.reset();
    _debounce.reset();
    for (const QMetaObject::Connection& c : std::as_const(_listeners))
        disconnect(c);
    _listeners.clear();
}

void TodayPanel::_armTick()
{
    // The timer fires once, so the callback arms the next one, and does so first: a failure while
    // scheduling cannot end the ticking. The tick dims past entries and moves to the new day at
    // midnight even when no data changes.
    _tick = _clock.singleShot(kTickMs, [this] {
        guarded({}, u"today panel: the minute tick"_s, [this] {
            _armTick();
            _schedule();
        });
    });
}

// The switch changes and is announced before it is stored, and stays changed when storing fails;
// the result tells only whether it was stored. Before start() there is nowhere to store it, so
// that result is a failure.
QCoro::Task<Result<void>> TodayPanel::setOn(bool on)
{
    if (_on != on) {
        _on = on;
        emit onChanged(on);
    }
    Result<void> stored = _prefs ? _prefs->setValue(QString::fromLatin1(kOnKey), on)
                                 : Result<void>(Failure{u"the preferences are not read yet"_s});
    if (on) {
        _schedule();
    } else {
        _debounce.reset();
        // The panel may be destroyed while hiding is awaited. The result is a local of the
        // coroutine, so it can be returned either way.
        QPointer<TodayPanel> self(this);
        co_await _window.hidePanel();
        if (!self)
            co_return stored;
    }
    co_return stored;
}

QCoro::Task<Result<void>> TodayPanel::setCorner(int corner)
{
    if (_corner != corner) {
        _corner = corner;
        emit cornerChanged(corner);
    }
    Result<void> stored = _prefs ? _prefs->setValue(QString::fromLatin1(kCornerKey), corner)
                                 : Result<void>(Failure{u"the preferences are not read yet"_s});
    // The corner travels with a frame, so a new one is needed to move the panel; while the panel
    // is off this does nothing.
    _schedule();
    co_return stored;
}

void TodayPanel::_schedule()
{
    if (!_on)
        return;
    // A new timer replaces the waiting one, so a burst of changes gives one draw, kDebounceMs
    // after the last of them.
    _debounce = _clock.singleShot(kDebounceMs, [this] {
        _debounce.reset();
        guardedTask({}, u"today panel: a draw"_s, _draw());
    });
}

// Only one draw runs at a time, since it suspends while the frame is sent. A call in between just
// sets _redraw, and however many such calls come, the running draw schedules one more at its end,
// which reads the entries afresh.
QCoro::Task<> TodayPanel::_draw()
{
    if (_drawing) {
        _redraw = true;
        co_return;
    }
    _drawing = true;
    ++_draws;
    QPointer<TodayPanel> self(this);
    // Whatever fails here leaves the last picture at the host; the next change or tick draws again.
    try {
        const double ratio = _pixelRatio ? *_pixelRatio
                                         : (qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0);
        // The time is taken once, so both dates and the dimming agree even when midnight passes
        // during the draw.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMs());
        const QDate today = now.date();
        const QDate tomorrow = today.addDays(1);
        View view{_themes ? _themes->theme() : DeskTheme::planner(),
                  {{today, _repository.entriesOn(today)}, {tomorrow, _repository.entriesOn(tomorrow)}},
                  now};
        const QImage image = render(view, ratio);
        // The image's rows are width × 4 bytes already: handed over as they lie, without a copy.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()),
                                                         image.sizeInBytes());
        if (!bytes.isEmpty() && _on)
            (void)co_await _window.sendPanelFrame(image.width(), image.height(), _corner, bytes);
    } catch (const std::exception& e) {
        qCWarning(todayPanelLog) << "the today panel was not drawn:" << e.what();
    }
    if (!self)
        co_return;
    // Reached after a failure too; if _drawing stayed set, every later draw would only mark
    // _redraw and return.
    _drawing = false;
    emit drawn();
    if (std::exchange(_redraw, false))
        _schedule();
}

// The 18 is two margins of 16 less one gap of 14, because the loop adds a gap for each day while
// render puts gaps only between days. Three entries today and none tomorrow give 18 + 126 + 74 =
// 218.
double TodayPanel::heightFor(const Days& days)
{
    double h = 18;
    for (const auto& [date, entries] : days) {
        h += kRow * rowsOf(entries) + kHeading + kDayGap;
        if (entries.size() > kMaxRows)
            h += kRow;
    }
    return h;
}

// A finished entry is dimmed on either day. Otherwise it must be today's and have started more
// than 60 minutes ago: a start at 540 is still full at minute 600 and dimmed from 601. Without a
// start time only the done flag counts.
bool TodayPanel::dimmed(const Entry& entry, bool today, const QDateTime& now)
{
    if (entry.flags() & flagDone)
        return true;
    const int nowMinute = now.time().hour() * 60 + now.time().minute();
    return today && entry.startMinute() && *entry.startMinute() + 60 < nowMinute;
}

QImage TodayPanel::render(const View& view, double pixelRatio)
{
    const double h = heightFor(view.days);
    QImage image(QSizeF(kWidth * pixelRatio, h * pixelRatio).toSize(), QImage::Format_RGBA8888_Premultiplied);
    // Set before the painter opens, so that drawing uses logical pixels: at ratio 1.5 a height of
    // 218 becomes 327 image rows.
    image.setDevicePixelRatio(pixelRatio);
    // A new QImage holds undefined pixels, and those outside the rounded corners are not painted
    // later.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setLayoutDirection(Qt::LeftToRight);
    const DeskTheme& theme = view.theme;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.isDark() ? QColor(24, 27, 32, 247) : QColor(251, 251, 252, 247));
    p.drawRoundedRect(QRectF(0, 0, kWidth, h), kRadius, kRadius);
    double top = kMargin;
    for (qsizetype i = 0; i < view.days.size(); ++i) {
        if (i > 0)
            top += kDayGap;
        const auto& [date, entries] = view.days[i];
        // The first day in the list is treated as today, so the order in the View matters.
        paintDay(p, theme, date, entries, i == 0, view.now, top, &image);
        // Must add up the same parts as heightFor, or the last rows would run past the image or
        // leave a gap below.
        top += kHeading + kRow * rowsOf(entries) + (entries.size() > kMaxRows ? kRow : 0);
    }
    return image;
}

} // namespace tivomer

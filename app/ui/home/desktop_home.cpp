/*
 * Builds the desktop calendar page out of a header, a month grid, an optional day panel and a
 * transparent overlay, and turns widget signals, host input, links and service news into changes
 * of that page. Nearly every state change ends in _rebuild, which applies the theme, lays out the
 * children and tells the window the header height and mouse area. Host points arrive in window
 * coordinates and go through _hitAt to find a day or an entry. Dialogs and the day memo are opened
 * from here, with the window told when a modal dialog opens and closes. While the window is pinned
 * in the desktop layer, each finished frame may start _shoot, which draws the page and sends it to
 * the host.
 */
#include "app/ui/home/desktop_home.h"
#include "app/ui/chat/home_chat.h"

#include "app/app_services.h"
#include "app/data/entry_repository.h"
#include "app/i18n/entry_labels.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/team_cloud.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/team_links.h"
#include "app/theme/glass_panel.h"
#include "app/theme/theme_controller.h"
#include "app/ui/account/account_dialog.h"
#include "app/ui/account_change/account_change_dialog.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/home/day_panel.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/layer_frames.h"
#include "app/ui/home/month_grid.h"
#include "app/ui/home/reminder_alert.h"
#include "app/ui/home/today_panel.h"
#include "app/ui/lists/agenda_dialog.h"
#include "app/ui/lists/search_dialog.h"
#include "app/ui/settings/language_restart.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/teams/team_join_dialog.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "app/ui/timeline/timeline_shared.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/theme_fade.h"
#include "channel/window_manager.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDialog>
#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QShortcut>
#include <QUuid>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tivomer {

Q_LOGGING_CATEGORY(homeLog, "tivomer.home", QtInfoMsg)

namespace {

// The page margin applies to the left, right and bottom; the header starts at the very top.
// _layoutChildren and the glass panel in paintEvent both use it, so a change moves the contents
// and the panel's padding together.
constexpr double kPageMargin = 8;
constexpr double kPanelGap = 8;
// Minutes in a day; _dropMemo cuts an entry's end here so that a moved entry doesn't run past
// midnight.
constexpr int kDayEnd = 1440;

// Waits on the home's clock, so that tests drive the wait.
QCoro::Task<> clockWait(SyncClock& clock, int ms)
{
    // The promise is shared because the timer's callback holds it as well as this frame. The timer
    // is a local, so it stays alive in the coroutine frame for as long as the wait lasts.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    const std::unique_ptr<ClockTimer> timer = clock.singleShot(ms, [promise] { promise->finish(); });
    co_await future;
}

// The values of a form-encoded query ("+" a blank); the first of a repeated key counts.
QHash<QString, QString> formQuery(const QUrl& url)
{
    // The query is split while still fully encoded, so an escaped "&" or "=" inside a value can't
    // be taken for a separator. "+" is replaced before decoding for the same reason:
    // "text=a+b%2Bc" becomes "a b%2Bc" and then "a b+c". A part without "=" is kept with a null
    // value, and one with an empty key is dropped.
    QHash<QString, QString> out;
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (QByteArray pair : query.split('&')) {
        pair.replace('+', ' ');
        const qsizetype eq = pair.indexOf('=');
        const QString key = QUrl::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1));
        if (!key.isEmpty() && !out.contains(key))
            out.insert(key, value);
    }
    return out;
}

std::optional<double> numberIn(const QHash<QString, QString>& query, const QString& key)
{
    bool ok = false;
    const double v = query.value(key).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// A drop's id names an entry only as a UUID; a team, linked or feed entry never has one.
std::optional<QString> memoId(const QString& id)
{
    // Parsing and printing again brings different spellings of one UUID, with or without braces or
    // in capitals, to a single form for the repository lookup. The all-zero UUID counts as null
    // and so names nothing.
    const QUuid uuid = QUuid::fromString(id.trimmed());
    if (uuid.isNull())
        return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces);
}

// hoverLabelRect measures with this font and hoverLineFont, and the overlay paints with them. Both
// must keep using the same pair, or the text no longer fits the box made for it.
QFont hoverTitleFont(const QPaintDevice* device)
{
    return deskFont(13, QFont::Bold, device);
}

QFont hoverLineFont(const QPaintDevice* device)
{
    return deskFont(12, QFont::Normal, device);
}

// The padding lies inside the maximum width, so a label at the full 320 has 320 - 2 * 12 = 296
// pixels for its text.
constexpr double kHoverPadH = 12;
constexpr double kHoverPadV = 9;
constexpr double kHoverMaxWidth = 320;
constexpr double kCarryPadH = 10;
constexpr double kCarryPadV = 5;

// The first line is the title. Measuring and painting both treat index 0 as the bold line with 3
// extra pixels under it, so another order here needs both of them changed.
QStringList hoverLines(const Entry& e)
{
    return {e.shownTitle(),
            tivomer::tr(u"{source} · 고친 사람: {by}"_s, {{u"source"_s, e.source()}, {u"by"_s, e.by()}}),
            editedAt(e)};
}

} // namespace

// Above the page and transparent to the pointer: the adjusting hint and the banner column.
class DesktopHome::Overlay final : public QWidget
{
public:
    explicit Overlay(DesktopHome& home) : QWidget(&home), _home(home)
    {
        // The overlay covers the whole page, so without this attribute it would take every click
        // and move meant for the header, grid and panel below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Later parts are painted over earlier ones: the carry label lies lowest, then the banners,
    // the hover label and the adjusting hint. The rectangles come from the home, so what is
    // painted agrees with the areas the home asks to repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const DeskTheme theme = _home._currentTheme();
        if (_home._carried)
            paintCarryLabel(p, theme);
        if (!_home._banners->isEmpty())
            _home._banners->paint(p, size(), theme, _home._window.textScale(), this);
        if (!_home.hoverLabelRect().isEmpty())
            paintHoverLabel(p, theme);
        if (_home._window.adjusting()) {
            const QRectF r = _home.hintRect();
            p.setPen(Qt::NoPen);
            p.setBrush(theme.accent());
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            p.setFont(deskFont(12, QFont::Bold, this));
            p.setPen(theme.onAccent());
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, adjustHint());
        }
    }

private:
    void paintCarryLabel(QPainter& p, const DeskTheme& theme)
    {
        // The rectangle is measured from the same text and bold 12 font, plus the padding on both
        // sides. The inset given to drawText below takes that padding off again and leaves exactly
        // the measured width.
        const QRectF r = _home.carryLabelRect();
        paintBoxShadow(p, r, 6, {QColor(0, 0, 0, 70), QPointF(0, 3), 10, 0}, &_shadows);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.accent());
        p.drawRoundedRect(r, 6, 6);
        p.setFont(deskFont(12, QFont::Bold, this));
        p.setPen(theme.onAccent());
        p.drawText(r.adjusted(kCarryPadH, 0, -kCarryPadH, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   _home._carryText());
    }

    void paintHoverLabel(QPainter& p, const DeskTheme& theme)
    {
        const QRectF r = _home.hoverLabelRect();
        paintBoxShadow(p, r, 8, {QColor(0, 0, 0, 60), QPointF(0, 4), 14, 0}, &_shadows);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.isDark() ? QColor(44, 46, 52, 245) : QColor(255, 255, 255, 245));
        p.drawRoundedRect(r, 8, 8);
        const QStringList lines = hoverLines(*_home._hoverEntry);
        const QRectF inner = r.adjusted(kHoverPadH, kHoverPadV, -kHoverPadH, -kHoverPadV);
        // y is the top of the current line, while drawText at a point wants the baseline, hence
        // the added ascent. Eliding matters only when the width limit made the box narrower than
        // its longest line.
        double y = inner.top();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QFont f = i == 0 ? hoverTitleFont(this) : hoverLineFont(this);
            const QFontMetricsF fm(f);
            p.setFont(f);
            p.setPen(i == 0 ? theme.text() : theme.subtext());
            p.drawText(QPointF(inner.left(), y + fm.ascent()), fm.elidedText(lines[i], Qt::ElideRight, inner.width()));
            y += fm.height() + (i == 0 ? 3 : 0);
        }
    }

    DesktopHome& _home;
    // The labels are painted on screen and again into the desktop-layer picture.
    BoxShadowCache _shadows;
};

// One edge or corner of the band that resizes the window while adjusting; drawn transparent.
class DesktopHome::ResizeBand final : public QWidget
{
public:
    ResizeBand(DesktopHome& home, Qt::Edges edges) : QWidget(&home), _home(home), _edges(edges)
    {
        // Both axes set means a corner. The top-left and bottom-right corners get the cursor of
        // the falling diagonal and the other two the rising one: for Top|Right, h and v are true
        // and diag is false, which gives SizeBDiagCursor.
        const bool h = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool v = edges & (Qt::TopEdge | Qt::BottomEdge);
        const bool diag = (edges == (Qt::TopEdge | Qt::LeftEdge)) || (edges == (Qt::BottomEdge | Qt::RightEdge));
        setCursor(h && v ? (diag ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor) : h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }

    Qt::Edges edges() const { return _edges; }

    void mousePressEvent(QMouseEvent* event) override
    {
        // The band only starts the resize and hands it to the window manager; it follows no moves
        // itself. Without a window manager a press does nothing.
        if (event->button() == Qt::LeftButton && _home._services.windowManager)
            _home._services.windowManager->startResize(_edges);
    }

private:
    DesktopHome& _home;
    Qt::Edges _edges;
};

// The repository and window pointers are dereferenced here, so the caller must supply both, and
// they must outlive the home. The other services may be null unless noted by their use, and each
// is checked before it is called. Without a clock of its own the home takes the system one.
DesktopHome::DesktopHome(const HomeServices& services, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _repository(*services.repository),
      _window(*services.window),
      _today([] { return QDate::currentDate(); }),
      _clock(services.clock ? *services.clock : SyncClock::system())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // The first week depends on the window's week count and on _today, both set by the initialiser
    // list.
    _firstWeek = _thisWeek();
    _panelDay = _todayDate();

    _header = new DesktopHeader(_repository, _window, this);
    _header->setWindowManager(_services.windowManager);
    _header->setTeams(_services.teams, _services.preferences);
    _grid = new MonthGrid(_repository, this);
    _dayPanel = new DayPanel(this);
    _banners = new HomeBanners(_clock, this);
    _snack = new SnackBar(this);
    // _toldAtFoot captures the snack bar's pointer as it is at the call, so the snack bar has to
    // be created before these sinks. The text is translated without arguments, which leaves
    // "{error}" in place until a failure fills it.
    _grid->setErrorSink(_toldAtFoot(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s)));
    _header->setErrorSink(_toldAtFoot(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s)));
    connect(_banners, &HomeBanners::changed, this, &DesktopHome::_rebuild);
    // The home's own pointer over the grid hovers as the host's does while click-through.
    _grid->setMouseTracking(true);
    // eventFilter turns the grid's moves and leaves into calls of _onHover. Tracking is needed
    // because a widget otherwise gets moves only while a button is held.
    _grid->installEventFilter(this);
    _layerFrames = std::make_unique<LayerFrames>(*this, true);
    _minuteLookup = new MinuteLookup(this);
    _timelineScroll = new TimelineScroll(this);
    DayTimeline::usePreferences(_services.preferences);
    _overlay = new Overlay(*this);
    _themeFade = new ThemeFade(this);
    // The order of the bands is free: _layoutChildren pairs each band with its rectangle by
    // comparing the edges, not by index. An edge combination added here also needs its entry in
    // resizeBands.
    for (Qt::Edges e : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                        Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                        Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge})
        _bands.append(new ResizeBand(*this, e));

    // The header's and the grid's callbacks.
    connect(_header, &DesktopHeader::previousWeek, this, [this] { _shift(-1); });
    connect(_header, &DesktopHeader::nextWeek, this, [this] { _shift(1); });
    connect(_header, &DesktopHeader::today, this, &DesktopHome::_goToday);
    connect(_header, &DesktopHeader::toggleDayView, this, [this] { _window.setDayView(!_window.dayView()); });
    connect(_header, &DesktopHeader::undo, this, &DesktopHome::_undo);
    connect(_header, &DesktopHeader::finishAdjusting, this, [this] {
        // A refusal of the host keeps the window as it is; an error of the call is logged.
        guardedTask({}, u"home: pinning the window"_s, [](DesktopWindow* window) -> QCoro::Task<> {
            // The window is passed as a parameter instead of being captured. A coroutine copies
            // its parameters into its frame, whereas the captures belong to the lambda object,
            // which can be gone by the time the wait resumes.
            co_await window->setPinned(true);
        }(&_window));
    });
    connect(_header, &DesktopHeader::openAgenda, this, &DesktopHome::_openAgenda);
    connect(_header, &DesktopHeader::openSearch, this, &DesktopHome::_openSearch);
    connect(_header, &DesktopHeader::openAccount, this, &DesktopHome::_openAccount);
    connect(_header, &DesktopHeader::openSettings, this, &DesktopHome::_openSettings);
    connect(_grid, &MonthGrid::selectDay, this, &DesktopHome::_showDay);
    connect(_grid, &MonthGrid::openAt, this, [this](const QDate& day, const QRectF& rect) {
        _showDay(day);
        // _doubleTapAt leaves the entry id here just before its taps reach the grid. Taking it out
        // with exchange uses it once, so a later double click with the home's own mouse doesn't
        // open that notice again.
        std::optional<QString> notice = std::exchange(_openNotice, std::nullopt);
        _openDayMemo(day, rect, notice);
    });
    connect(_grid, &MonthGrid::open, this, [this](const QDate& day) {
        _showDay(day);
        _openDayMemo(day, std::nullopt, std::nullopt);
    });
    connect(_dayPanel, &DayPanel::shiftDay, this, &DesktopHome::_shiftDay);
    connect(_dayPanel, &DayPanel::showToday, this, [this] {
        _panelDay = _todayDate();
        _rebuild();
    });

    // Set-up in its order: the window's state, the host's streams, the services' listeners, and
    // the preferences step last.
    _connections << connect(&_window, &DesktopWindow::headerHoverChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::layerModeChanged, this, &DesktopHome::_rebuild);
    // A new layer, or one shown again, holds no picture of ours yet.
    for (auto signal : {&DesktopWindow::layerModeChanged, &DesktopWindow::pinnedChanged})
        _connections << connect(&_window, signal, this, [this] { _layerFrames->forget(); });
    _connections << connect(&_window, &DesktopWindow::doubleClicks, this, &DesktopHome::_doubleTapAt)
                 << connect(&_window, &DesktopWindow::clicks, this, &DesktopHome::_clickAt)
                 << connect(&_window, &DesktopWindow::tray, this, &DesktopHome::_onTray)
                 << connect(&_window, &DesktopWindow::links, this, &DesktopHome::_openLink);
    if (_services.teams)
        _connections << connect(_services.teams, &LanTeams::teamChange, this, [this](const TeamChange& change) {
            _showTeamNews({change.team, change.who, change.text});
        });
    _connections << connect(&_window, &DesktopWindow::hoverChanged, this, &DesktopHome::_onNativeHover)
                 << connect(&_window, &DesktopWindow::wheels, this, &DesktopHome::_onNativeWheel);
    if (_services.desktopServices)
        _connections << connect(_services.desktopServices, &DesktopServices::reminders, this, &DesktopHome::_showReminder);
    if (_services.updater)
        _connections << connect(_services.updater, &UpdateSource::changed, this, &DesktopHome::_onUpdater);
    _connections << _repository.listen(this, [this] { _onRepo(); });
    // A window setting that could not be stored stays in force for the run; the person is told.
    _connections << connect(
        &_window, &DesktopWindow::preferenceNotSaved, this, [this](const QString&, const QString& error) {
            _snack->showText(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, error}}));
        });
    // So do the team calendars and the linked accounts whose files could not be written.
    const auto notSaved = [this](const QString& error) {
        _snack->showText(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, error}}));
    };
    if (_services.teams)
        _connections << connect(_services.teams, &LanTeams::notSaved, this, notSaved);
    if (_services.app && _services.app->calDav())
        _connections << connect(_services.app->calDav(), &CalDavSync::notSaved, this, notSaved);
    // What the page layout follows.
    for (auto signal : {&DesktopWindow::pinnedChanged, &DesktopWindow::adjustingChanged, &DesktopWindow::dayViewChanged})
        _connections << connect(&_window, signal, this, &DesktopHome::_rebuild);
    _connections << connect(&_window, &DesktopWindow::weeksChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::cellTimesChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::opacityChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::textScaleChanged, this, &DesktopHome::_rebuild);
    if (_services.themes)
        _connections << connect(_services.themes, &ThemeController::changed, this, [this] {
            guarded({}, u"home: a new theme"_s, [this] {
                _themeFade->start(); // the old look, before the rebuild gives the new one
                _rebuild();
            });
        });
    if (_services.app)
        _connections << connect(_services.app, &AppServices::syncChanged, this, &DesktopHome::_followSync);
    // The signal reports later changes only, so the engine that may already be running is picked
    // up by this direct call. The account label below is set once by hand for the same reason.
    _followSync();
    if (_services.app) {
        // The account button shows who is signed in.
        const auto showAccount = [this] {
            const std::optional<CloudSession>& session = _services.app->cloud().session();
            _header->setAccount(session ? std::optional<QString>(accountLabel(session->user)) : std::nullopt);
        };
        showAccount();
        _connections << connect(&_services.app->cloud(), &CloudClient::authStateChanged, this,
                                [showAccount] { guarded({}, u"home: account button"_s, showAccount); });
    }
    if (_services.app)
        _connections << connect(&_services.app->cloud(), &CloudClient::sessionEndedByCloud, this, [this] {
            _showTeamNews({tivomer::tr(u"클라우드 계정"_s), QString(),
                           tivomer::tr(u"계정에서 로그아웃되어 동기화를 멈췄어요. 다시 로그인해 주세요."_s)});
        });

    // Team chat needs both the cloud client and the teams; without either, _chat stays null and
    // its users check for that. chatTeams asks for the list at each call, so teams that are joined
    // or left later are seen without rebuilding the chat.
    if (_services.app && _services.teams) {
        LanTeams* teams = _services.teams;
        auto chatTeams = [teams] {
            QList<ChatTeam> out;
            for (const TeamCalendar* t : teams->teams())
                out.append(ChatTeam{t->id, t->name, t->key, t->color});
            return out;
        };
        _chat = new HomeChat(_services.app->cloud(), *this, _window, chatTeams, [teams] { return teams->myName(); },
                             [this] { return _dialogTheme(); }, _services.clock, this);
        _connections << connect(teams, &RemoteCalendar::changed, this,
                                [this] { guarded({}, u"home: the teams' lobbies"_s, [this] { _joinLobbies(); }); });
        // The chat icon after each team chip.
        _header->setChat([this](const QString& id, const QString& name) {
            // The tooltip is asked for with the id and name alone; the key is left empty and the
            // colour 0. Opening a chat, below, looks up the full record instead.
            return _chat->chatTooltip(ChatTeam{id, name, QString(), 0});
        });
        connect(_chat, &HomeChat::peersChanged, _header,
                [this] { guarded({}, u"home: the chat icons"_s, [this] { _header->refreshChat(); }); });
        // The header knows just the team's id, so the record with its key is looked up at the
        // click. An id that is no longer in the list opens nothing.
        connect(_header, &DesktopHeader::openTeamChat, this, [this, chatTeams](const QString& teamId) {
            guarded({}, u"home: the chat icon"_s, [&] {
                for (const ChatTeam& t : chatTeams())
                    if (t.id == teamId)
                        guardedTask({}, u"home: starting a team chat"_s, _chat->openTeamChat(t));
            });
        });
    }

    // With this context the shortcut works while the focus is on the home or a child inside its
    // window, and not in dialogs, which are windows of their own. Auto-repeat lets a held key go
    // back step by step.
    _undoShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    _undoShortcut->setAutoRepeat(true);
    connect(_undoShortcut, &QShortcut::activated, this, &DesktopHome::_undo);

    // This has to follow the creation of _chat: it decides by that pointer whether a chat id is
    // made, and then joins the lobbies with it.
    _preferencesStep();
    // An updater that knew the running version before the home existed has nothing left to say.
    if (_services.updater)
        _onUpdater();
    _rebuild();
}

// Tear-down in the order of the set-up's listeners; the banner timers check that the home is
// still there, so they are left to run out.
DesktopHome::~DesktopHome()
{
    // The handlers capture this and the services can outlive the home, so the links are cut before
    // any member goes. _syncState is kept apart from the list because _followSync replaces it with
    // each engine.
    for (const QMetaObject::Connection& c : std::as_const(_connections))
        disconnect(c);
    disconnect(_syncState);
    // The undo timer's callback captures a bare this, so the timer must go while the home is still
    // whole.
    _undoTimer.reset();
    // Cuts just the links from the dialog to the home, whose finished handler would call _rebuild
    // on a half-destroyed page. The link to the window stays, so the window still hears that the
    // dialog has closed.
    if (_dialog)
        _dialog->disconnect(this);
}

void DesktopHome::setTodayClock(TodayClock clock)
{
    // The home, grid and header get the same clock, so they agree on which day is today. The shown
    // week and the panel's day are computed anew, which drops any paging done before.
    _today = std::move(clock);
    _grid->setTodayClock(_today);
    _header->setTodayClock(_today);
    _firstWeek = _thisWeek();
    _panelDay = _todayDate();
    _rebuild();
}

QDate DesktopHome::_todayDate() const
{
    return _today ? _today() : QDate::currentDate();
}

QDate DesktopHome::_thisWeek() const
{
    return _weekShowing(_todayDate());
}

QDate DesktopHome::_weekShowing(const QDate& date) const
{
    return weekShowing(date, _window.weeks());
}

void DesktopHome::_shift(int weeks)
{
    // Moves the shown weeks only; the panel's day stays where it was. The wheel during a carry
    // uses this too, and relies on the rebuild having given the grid its new first day by the time
    // it returns.
    _firstWeek = _firstWeek.addDays(7 * qint64(weeks));
    _rebuild();
}

void DesktopHome::_shiftDay(int days)
{
    _panelDay = _panelDay.addDays(days);
    _rebuild();
}

void DesktopHome::_showDay(const QDate& day)
{
    // Without the day view the click leaves _panelDay untouched. The comparison with the current
    // day spares a full rebuild for each further click in the same cell.
    if (!_window.dayView() || day == _panelDay)
        return;
    _panelDay = day;
    _rebuild();
}

void DesktopHome::_goToday()
{
    _firstWeek = _thisWeek();
    _panelDay = _todayDate();
    _rebuild();
}

void DesktopHome::_undo()
{
    // Two outcomes must be kept apart: guarded returns false when the undo threw, and then the
    // person has been told already; reverted stays false when there was nothing to undo, and then
    // no news is shown.
    bool reverted = false;
    // A failed undo is told; the step stays for another try.
    if (!guarded(_toldAtFoot(tivomer::tr(u"저장하지 못했어요: {error}"_s)), u"home: undo"_s,
                 [&] { reverted = _repository.undo(); }))
        return;
    qCDebug(homeLog) << "undo" << (reverted ? "reverted a step" : "had nothing to undo");
    if (reverted)
        _showTeamNews({tivomer::tr(u"되돌리기"_s), QString(), tivomer::tr(u"방금 한 일을 되돌렸어요."_s)});
}

ErrorSink DesktopHome::_toldAtFoot(const QString& text)
{
    // A sink can be kept and called by others after the snack bar has gone, so it holds a guarded
    // pointer and then stays silent.
    QPointer<SnackBar> snack(_snack);
    return [snack, text](const ShownError& error) {
        if (snack)
            snack->showText(QString(text).replace(u"{error}"_s, error.detail));
    };
}

void DesktopHome::_onRepo()
{
    // Keeps the undo pill for kUndoPillMs after the latest change. A notice that repeats a change
    // already seen returns early, so it neither prolongs the pill nor brings back one that has run
    // out. When nothing can be undone any more, the pill goes at once.
    const auto last = _repository.lastChange();
    if (last && _repository.canUndo()) {
        if (last == _seenChange)
            return;
        _seenChange = last;
        // Assigning the new timer releases the previous one, so the time counts from the newest
        // change. With a second change halfway through, the pill stays for a full period from that
        // second change.
        _undoTimer = _clock.singleShot(kUndoPillMs, [this] {
            _showUndo = false;
            _rebuild();
        });
        if (!_showUndo) {
            _showUndo = true;
            _rebuild();
        }
    } else if (_showUndo) {
        _showUndo = false;
        _rebuild();
    }
}

void DesktopHome::_showTeamNews(const HomeNews& item)
{
    _banners->show(item);
    _notify(item);
}

// Every banner item is also a desktop notification; one that cannot be shown is skipped.
void DesktopHome::_notify(const HomeNews& item)
{
    // The notify callback takes precedence, and the desktop services are used only when there is
    // none, so an item isn't announced twice.
    if (_services.notify)
        guarded({}, u"home: notification"_s, [&] { _services.notify(notificationTitle(item), item.text); });
    else if (_services.desktopServices)
        _services.desktopServices->notify(notificationTitle(item), item.text);
}

void DesktopHome::_showReminder(const Reminder& reminder)
{
    const Entry& entry = reminder.entry;
    // An entry without a start time has nothing to count down to, so no alert is made.
    if (!entry.startMinute())
        return;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMs());
    // Counted from today's midnight, so an entry just after midnight reminded the evening
    // before is minutes ahead, not already started.
    const int start = *entry.startMinute() + 1440 * int(daysBetween(now.date(), reminder.day));
    // Both arguments of untilText are minutes from today's midnight. At 23:50 an entry for 00:05
    // tomorrow has start = 5 + 1440 = 1445 against 1430 now, which is 15 minutes ahead.
    auto* alert = new ReminderAlert(entry, untilText(start, now.time().hour() * 60 + now.time().minute()), _dialogTheme(), this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    // Each push needs exactly one pop. The pop is tied to the alert's finished signal with the
    // window as receiver, so it doesn't depend on the home's own connections.
    _window.routePushed(true);
    connect(alert, &QDialog::finished, &_window, [window = &_window] { window->routePopped(); });
    alert->show();
    alert->raise();
    alert->activateWindow();
}

void DesktopHome::_onUpdater()
{
    UpdateSource* updater = _services.updater;
    _header->setLatestVersion(updater->latestVersion());
    _rebuild();
    const QString v = updater->currentVersion();
    // The updater can signal many times in a run, but the version is compared once. As long as the
    // running version is empty the flag stays unset, so a later signal can still do it.
    if (_updateShown || v.isEmpty())
        return;
    _updateShown = true;
    PreferenceStore* prefs = _services.preferences;
    // An unreadable preferences file says nothing about the last version, and is not written
    // over for it.
    if (!prefs || !prefs->loadError().isEmpty())
        return;
    // Three cases: no stored version, as on a first run, is stored silently; a different one is
    // announced and stored; an equal one does nothing.
    const std::optional<QString> last = prefs->getString(QString::fromLatin1(kLastVersionKey));
    if (last && *last != v)
        _showTeamNews({tivomer::tr(u"티보메르"_s), QString(), tivomer::tr(u"{version} 버전으로 업데이트했어요."_s, {{u"version"_s, v}})});
    if (last != v && !prefs->setValue(QString::fromLatin1(kLastVersionKey), v))
        qCWarning(homeLog) << "the running version could not be stored";
}

// The sync icon shows the current engine's state, and nothing while signed out.
void DesktopHome::_followSync()
{
    // The link to the previous engine goes first, so that an engine being replaced can no longer
    // set the icon. Without an engine the icon is cleared and nothing is connected.
    disconnect(_syncState);
    SyncEngine* engine = _services.app ? _services.app->sync() : nullptr;
    if (!engine) {
        _header->setSyncState(std::nullopt);
        return;
    }
    _header->setSyncState(engine->state());
    _syncState = connect(engine, &SyncEngine::stateChanged, this, [this](SyncState state) { _header->setSyncState(state); });
    // Another account than the one whose rows this PC holds: the person chooses what becomes of them.
    const auto askAccount = [this, engine = QPointer<SyncEngine>(engine)] {
        // The engine is held by a guarded pointer because it may be replaced while this handler
        // still exists. Looking for an open dialog among the children keeps a repeated signal from
        // asking the same question twice.
        if (!engine || !engine->accountChange() || findChild<AccountChangeDialog*>())
            return;
        const QString folder = _services.desktopServices ? _services.desktopServices->backupFolder() : QString();
        _openModal(new AccountChangeDialog(*engine, _dialogTheme(), folder, this), [] { return std::optional<QDate>(); });
    };
    connect(engine, &SyncEngine::accountChanged, this, askAccount);
    // The account change may have been found before the listener above was connected, so it is
    // also asked about right away.
    askAccount();
}

void DesktopHome::_preferencesStep()
{
    if (!_services.preferences)
        return;
    // With no stored choice the local calendar is shown.
    _repository.setShowLocal(_services.preferences->getBool(u"show_local"_s).value_or(true));
    // The chat id is made (and stored) only where there is team chat to use it.
    _myChatId = _chat ? HomeChat::ensureChatId(*_services.preferences)
                      : _services.preferences->getString(u"chat_id"_s).value_or(QString());
    _joinLobbies();
}

DeskTheme DesktopHome::_currentTheme() const
{
    // The surface opacity is applied afresh at each call, so the page follows the window's setting
    // after any rebuild. For dialogs use _dialogTheme, which leaves it out.
    const DeskTheme base = _services.themes ? _services.themes->theme() : DeskTheme::planner();
    return base.withSurfaceOpacity(_window.opacity());
}

// Dialogs are windows of their own: the window's opacity is the page's, not theirs.
DeskTheme DesktopHome::_dialogTheme() const
{
    return _services.themes ? _services.themes->theme() : DeskTheme::planner();
}

void DesktopHome::_applyTheme()
{
    const DeskTheme theme = _currentTheme();
    // paintEvent draws with this copy instead of asking for the theme again. A theme fade can
    // therefore still picture the old look after the controller has changed, until the next
    // rebuild.
    _shownTheme = theme;
    DeskTheme::install(this, theme);
    _header->setTheme(theme);
    _grid->setTheme(theme);
    _dayPanel->setTheme(theme);
    if (_timeline)
        _timeline->rebuild();
}

void DesktopHome::_rebuild()
{
    // The order matters: the theme and the undo pill are given to the header before the layout
    // asks for its preferred height, and the two reports at the end read the geometry the layout
    // has just set. Call this after changing any state the page shows.
    _applyTheme();
    _header->setShowUndo(_showUndo);
    _layoutChildren();
    update();
    _overlay->update();
    _reportHeaderHeight();
    _reportMouseArea();
}

void DesktopHome::_layoutChildren()
{
    const double s = _window.textScale();
    const double w = width();
    const double h = height();
    const int n = _window.weeks();
    // While adjusting, the hint has a band of its own below the grid, so it never covers the last
    // week's entries.
    const double hintBand = !_window.adjusting() ? 0.0 : std::max(0.0, h - hintRect().top() + 4 - kPageMargin);
    // The grid's row layout is computed for the height left above the hint band. At a height of
    // 800 and a 16 pixel font, the hint is 26 high with its top at 756, so the band is 800 - 756 +
    // 4 - 8 = 40. The page contents then end at 752, 4 above the hint.
    const PageLayout l = pageLayout(h - hintBand, n, monthGaps(_firstWeek, n), s, _window.cellTimes());

    const QRectF inner = QRectF(0, 0, w, h).adjusted(kPageMargin, 0, -kPageMargin, -kPageMargin - hintBand);
    const int headerH = _header->preferredHeight();
    _header->setGeometry(QRectF(inner.left(), 0, inner.width(), headerH).toRect());
    const QRectF content(inner.left(), headerH, inner.width(), std::max(0.0, inner.bottom() - headerH));
    QRectF gridRect = content;
    if (_window.dayView()) {
        const double panelW = dayPanelWidth(w, s);
        // The panel keeps its width at the right and the grid gets the rest less the gap. In a
        // narrow window that rest can be negative, and the limit turns it into an empty grid
        // rather than an inverted rectangle.
        gridRect.setRight(std::max(content.left(), content.right() - panelW - kPanelGap));
        // The panel needs its geometry, day and text scale before _placeTimeline runs, since the
        // timeline is placed in the panel's timelineRect.
        _dayPanel->setGeometry(QRectF(content.right() - panelW, content.top(), panelW, content.height()).toRect());
        _dayPanel->setDay(_panelDay);
        _dayPanel->setTextScale(s);
        _dayPanel->show();
        _placeTimeline();
    } else {
        _dayPanel->hide();
        if (_timeline) {
            delete _timeline;
            _timeline = nullptr;
            // With the timeline gone its lookup is cleared too, so that a memo drop can't be given
            // a minute from a timeline that is no longer shown.
            _minuteLookup->set({});
        }
    }
    _grid->setGeometry(gridRect.toRect());
    _grid->setFirstDay(_firstWeek);
    _grid->setWeeks(n);
    _grid->setMaxChips(l.maxChips);
    _grid->setRoomy(l.roomy);
    _grid->setShowTimes(l.showTimes);
    _grid->setTextScale(s);
    // When the host draws the highlight itself, in the pinned desktop layer, the grid gets no
    // selection; otherwise the day would be marked twice.
    _grid->setSelected(_window.layerMode() && _window.pinned() ? std::nullopt : _hoverDay);

    _overlay->setGeometry(rect());
    // The stacking is set anew at each layout: the overlay goes above the page, the resize bands
    // above the overlay so that they get the presses, and the day memo last, above everything.
    _overlay->raise();
    const bool adjusting = _window.adjusting();
    for (ResizeBand* band : std::as_const(_bands)) {
        band->setVisible(adjusting);
        if (!adjusting)
            continue;
        for (const auto& [edges, r] : resizeBands())
            if (edges == band->edges())
                band->setGeometry(r.toRect());
        band->raise();
    }
    // The day memo card is a route above the whole page.
    if (_dayMemo)
        _dayMemo->raise();
}

// The timeline is keyed by its day (and hour height): another day gets a fresh one.
void DesktopHome::_placeTimeline()
{
    const double hourHeight = 44 * _window.textScale();
    // The hour heights can be compared exactly because both come from the same expression, so an
    // unchanged text scale gives an equal number. If neither day nor scale changed, the timeline
    // is kept and only moved.
    if (_timeline && (_timeline->day() != _panelDay || _timeline->config().hourHeight != hourHeight)) {
        delete _timeline;
        _timeline = nullptr;
    }
    if (!_timeline) {
        DayTimeline::Config config;
        // The lookup and the scroll controller belong to the home and are handed to each new
        // timeline, so _dropMemo and _onNativeWheel keep one object to ask while timelines come
        // and go.
        config.minuteLookup = _minuteLookup;
        config.fit = true;
        config.scrollController = _timelineScroll;
        config.repository = &_repository;
        config.day = _panelDay;
        config.hourHeight = hourHeight;
        QPointer<DesktopHome> self(this);
        // The day is captured by value: the callback adds to the day this timeline was made for,
        // whatever _panelDay says later.
        const QDate day = _panelDay;
        config.onAddAt = [self, day](int minute) {
            if (!self)
                return;
            // The dialog above the home makes the window interactive while it is open.
            guardedTask({}, u"home: a new entry"_s,
                        [](QWidget* context, QDate d, int m, EntryRepository* repo, DesktopWindow* window) -> QCoro::Task<> {
                            window->routePushed(true);
                            // The scope guard pops the route on every way out of the coroutine, an
                            // exception included; a missed pop would leave the window believing
                            // that a dialog is open. The lambda's inputs are parameters so that
                            // they live in the coroutine frame.
                            const auto popped = qScopeGuard([window] { window->routePopped(); });
                            (void)co_await showNewEntryDialog(context, d, m, *repo);
                        }(self, day, minute, &self->_repository, &self->_window));
        };
        _timeline = new DayTimeline(std::move(config), _dayPanel);
        _timeline->show();
    }
    _timeline->setGeometry(_dayPanel->timelineRect().toRect());
}

QString DesktopHome::adjustHint()
{
    return tivomer::tr(u"가장자리를 끌면 크기, 맨 윗줄 빈 곳을 끌면 위치가 바뀝니다 · 다 되면 ✓"_s);
}

QRectF DesktopHome::hintRect() const
{
    const QFontMetricsF fm(deskFont(12, QFont::Bold, this));
    // The width is the text plus 14 on either side, but leaves at least 8 to each window edge. The
    // font has to match the one the overlay paints the hint with.
    const double w = std::min(fm.horizontalAdvance(adjustHint()) + 28, width() - 16.0);
    const double h = fm.height() + 10;
    return QRectF((width() - w) / 2, height() - 18 - h, w, h);
}

QList<std::pair<Qt::Edges, QRectF>> DesktopHome::resizeBands() const
{
    if (!_window.adjusting())
        return {};
    // The four corners are squares of side b, and each edge strip is shortened by b at both ends.
    // The rectangles so meet without overlapping, and a press near a corner can't land on a plain
    // edge.
    const double b = kResizeBand;
    const double w = width();
    const double h = height();
    return {
        {Qt::LeftEdge, QRectF(0, b, b, h - 2 * b)},
        {Qt::RightEdge, QRectF(w - b, b, b, h - 2 * b)},
        {Qt::TopEdge, QRectF(b, 0, w - 2 * b, b)},
        {Qt::BottomEdge, QRectF(b, h - b, w - 2 * b, b)},
        {Qt::TopEdge | Qt::LeftEdge, QRectF(0, 0, b, b)},
        {Qt::TopEdge | Qt::RightEdge, QRectF(w - b, 0, b, b)},
        {Qt::BottomEdge | Qt::LeftEdge, QRectF(0, h - b, b, b)},
        {Qt::BottomEdge | Qt::RightEdge, QRectF(w - b, h - b, b, b)},
    };
}

QImage DesktopHome::grabPage(double devicePixelRatio, QImage::Format format)
{
    QImage image;
    renderPage(image, devicePixelRatio, format);
    return image;
}

void DesktopHome::renderPage(QImage& target, double devicePixelRatio, QImage::Format format)
{
    // The grid and header may hold reads that were put off; flushing first gets their result into
    // this picture instead of a later one.
    _grid->flush();
    _header->flush();
    _layerFrames->renderWhole(target, devicePixelRatio, format);
}

void DesktopHome::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Nothing lies below the page in a layer picture: the fill replaces the old pixels, so the
    // picture needs no clearing first. On screen the window may paint a background of its own.
    if (_layerFrames->drawing())
        p.setCompositionMode(QPainter::CompositionMode_Source);
    GlassPanel panel;
    panel.radius = 0;
    panel.padding = QMarginsF(kPageMargin, 0, kPageMargin, kPageMargin);
    panel.paint(p, rect(), _shownTheme); // the look of the last rebuild, also for a theme fade's picture
}

void DesktopHome::resizeEvent(QResizeEvent*)
{
    // A new size changes neither theme nor undo pill, so only the layout and the two reports that
    // depend on it are repeated.
    _layoutChildren();
    _reportHeaderHeight();
    _reportMouseArea();
}

void DesktopHome::showEvent(QShowEvent*)
{
    // Watching starts at each show because the top-level window is looked up then and may have
    // changed. The focus is taken the first time only, so showing the home again doesn't pull it
    // away from another widget.
    _watchFrames();
    if (!_focusTaken) {
        _focusTaken = true;
        setFocus(Qt::OtherFocusReason);
        qCDebug(homeLog) << "home shown";
    }
}

void DesktopHome::_reportHeaderHeight()
{
    // QRect's bottom is the last row inside the rectangle, so a header 40 high at the top has
    // bottom 39 and a height of 40 is reported.
    _window.setHeaderHeight(_header->geometry().bottom() + 1);
}

DayMemoOverlay* DesktopHome::dayMemo() const
{
    return _dayMemo;
}

void DesktopHome::closeEverythingOpen()
{
    if (_dayMemo)
        _dayMemo->closeForExit();
    if (_chat)
        _chat->closeWindow();
    // Looks through the parents only, so it is false for the home itself and for dialogs that
    // belong to another window.
    const auto ours = [this](const QWidget* w) {
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (p == this)
                return true;
        return false;
    };
    // The count limits the rounds: a window that refuses to close would otherwise be found again
    // forever. Each round takes the topmost candidate, first a popup, then our modal dialog, then
    // any visible dialog of ours, so that children close before what lies below them.
    for (int left = 16; left > 0; --left) {
        QWidget* top = QApplication::activePopupWidget();
        if (!top) {
            QWidget* modal = QApplication::activeModalWidget();
            top = modal && modal->isVisible() && ours(modal) ? modal : nullptr;
        }
        if (!top) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && qobject_cast<QDialog*>(w) && ours(w)) {
                    top = w;
                    break;
                }
        }
        if (!top)
            break;
        closeSaving(top);
        // The awaits the close ended (a new entry being created) run before the next close.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}

void DesktopHome::_openDayMemo(const QDate& day, const std::optional<QRectF>& anchor, const std::optional<QString>& openNotice)
{
    qCDebug(homeLog) << "day memo" << day.toString(Qt::ISODate) << (anchor ? "anchored" : "unanchored")
                     << openNotice.value_or(QString());
    // One card at a time: a request while a card is open is ignored, and the open card keeps its
    // day.
    if (_dayMemo)
        return;
    // The grid gives the cell in window coordinates; the card lies over the home.
    std::optional<QRectF> cell;
    if (anchor)
        cell = anchor->translated(mapFrom(window(), QPoint(0, 0)));
    QPointer<DesktopHome> self(this);
    const MemoCarry carry = [self](const Entry& entry, const QPointF& global) {
        if (self)
            guarded({}, u"home: starting a carry"_s,
                    [&] { self->_startCarry(entry, self->window()->mapFromGlobal(global)); });
    };
    // The card reads the day as it opens: a failed read is told and no card opens.
    guarded(
        _toldAtFoot(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s)), u"home: opening the day memo"_s, [&] {
            // If opening throws, the assignment never happens and _dayMemo stays null, which the
            // check after this call relies on.
            _dayMemo = showDayMemo(
                this, {.repository = &_repository,
                       .window = &_window,
                       .windowManager = _services.windowManager,
                       .day = day,
                       .anchor = cell,
                       .openNoticeFor = openNotice,
                       .onCarry = carry,
                       .openTimeline =
                           [this](const QDate& d, const TimelineCallbacks& c) {
                               // Over the card, so that a close of the card closes the dialog first.
                               QWidget* context = _dayMemo ? static_cast<QWidget*>(_dayMemo->card()) : this;
                               guardedTask({}, u"day memo: the day timeline"_s,
                                           showDayTimeline(context, d, c.onTapEntry, c.onMove, c.onResize,
                                                           c.onAddAt, _repository, c.onWrote));
                           },
                       .showSnack = [this](const QString& text) { _snack->showText(text); }});
        });
    if (_dayMemo)
        connect(_dayMemo, &DayMemoOverlay::closed, this, [] { qCDebug(homeLog) << "day memo closed"; });
}

void DesktopHome::_openSearch()
{
    auto* dialog = new SearchDialog(_repository, _dialogTheme(), this);
    // The callback reads the choice from the dialog while its finished signal is being handled,
    // when the dialog still exists.
    _openModal(dialog, [dialog] { return dialog->chosen(); });
}

void DesktopHome::_openAgenda()
{
    auto* dialog = new AgendaDialog(_repository, _dialogTheme(), this);
    dialog->setTodayClock(_today);
    _openModal(dialog, [dialog] { return dialog->chosen(); });
}

// A day chosen in the dialog moves the weeks so that it shows in its row; the panel's day stays.
void DesktopHome::_openModal(HomeDialog* dialog, std::function<std::optional<QDate>()> chosen)
{
    // Rejecting the earlier dialog runs its finished handlers at once, so its pop reaches the
    // window before the new push and the two stay in pairs. _dialog is replaced only after that.
    if (_dialog)
        _dialog->reject();
    _dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    _window.routePushed(true);
    connect(dialog, &QDialog::finished, &_window, [window = &_window] { window->routePopped(); });
    connect(dialog, &QDialog::finished, this, [this, chosen = std::move(chosen)] {
        // Dialogs that choose no day pass a callback that gives none, and closing them leaves the
        // weeks alone.
        if (const std::optional<QDate> day = chosen()) {
            _firstWeek = _weekShowing(*day);
            _rebuild();
        }
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void DesktopHome::_openSettings(bool jumpToUpdate)
{
    // Unlike search and agenda, which replace an open dialog through _openModal, settings and
    // account don't open while the window reports one. A second press therefore can't discard what
    // is being edited.
    if (_window.dialogOpen())
        return;
    SettingsServices services;
    services.window = &_window;
    services.preferences = _services.preferences;
    services.themes = _services.themes;
    services.desktopServices = _services.desktopServices;
    services.repository = &_repository;
    services.teams = _services.teams;
    if (AppServices* app = _services.app) {
        services.teamCloud.notifier = app->teamCloud();
        // The relay is fetched at each read instead of being captured, because it can be absent at
        // one moment and present at another. None stands for no relay.
        services.teamCloud.read = [app]() -> std::optional<TeamCloudLine> {
            const TeamCloud* relay = app->teamCloud();
            if (!relay)
                return std::nullopt;
            return TeamCloudLine{.error = relay->error(), .lastSync = relay->lastSync()};
        };
    }
    services.calDav = _services.app ? _services.app->calDav() : nullptr;
    services.feeds = _services.app ? _services.app->feeds() : nullptr;
    services.clock = _services.clock;
    if (_services.updater)
        services.latestVersion = _services.updater->latestVersion();
    services.updater = _services.app ? _services.app->updater() : nullptr;
    services.restart = startRestart;
    services.quit = [] { QCoreApplication::exit(0); };
    _openModal(new SettingsDialog(std::move(services), jumpToUpdate, _firstWeek, _dialogTheme(), this),
               [] { return std::optional<QDate>(); });
}

void DesktopHome::_openAccount()
{
    if (!_services.app || _window.dialogOpen())
        return;
    _openModal(new AccountDialog(*_services.app, _dialogTheme(), this), [] { return std::optional<QDate>(); });
}

QDialog* DesktopHome::accountDialog() const
{
    // The cast gives null when the open dialog is of another kind, or when there is none.
    return qobject_cast<AccountDialog*>(_dialog.data());
}

void DesktopHome::_joinLobbies()
{
    if (!_chat)
        return;
    // The id is set before joining, so the lobbies are joined under it. This also runs whenever
    // the teams change.
    _chat->setChatId(_myChatId);
    _chat->joinLobbies();
}

// ---- Host input

QPointF DesktopHome::_windowPoint(const QWidget* widget, QPointF point) const
{
    return widget->mapTo(window(), point);
}

DesktopHome::Hit DesktopHome::_hitAt(QPointF windowPoint) const
{
    // A hidden or zero-width grid has no cells to hit. The result can carry a day without an
    // entry, for an empty part of a cell, and is empty for a point outside the grid.
    if (!_grid->isVisible() || _grid->width() <= 0)
        return {};
    const QPointF p = _grid->mapFrom(window(), windowPoint);
    if (!QRectF(_grid->rect()).contains(p))
        return {};
    return {_grid->entryAt(p), _grid->dayAt(p)};
}

std::optional<QDate> DesktopHome::_dayAt(QPointF windowPoint) const
{
    return _hitAt(windowPoint).day;
}

void DesktopHome::_clickAt(QPointF point)
{
    if (_window.dialogOpen())
        return;
    if (const std::optional<QDate> day = _dayAt(point))
        _showDay(*day);
}

// Two taps through the window, 80 ms apart, as real input would come: the grid's own double-click
// handling opens the day memo at the cell.
void DesktopHome::_doubleTapAt(QPointF point)
{
    // Hides any hover label before the memo opens, because the pointer may send no further move to
    // do it.
    _onHover(std::nullopt);
    const Hit hit = _hitAt(point);
    _openNotice.reset();
    // An entry is opened directly when it has the notice flag, or when it has both a title and a
    // memo. Any other entry opens just its day. The id is kept for the grid's openAt handler,
    // which takes it when the second tap arrives.
    if (hit.entry && ((hit.entry->flags() & flagNotice) || (!hit.entry->title().isEmpty() && !hit.entry->memo().isEmpty())))
        _openNotice = hit.entry->id();
    _tap(point, false);
    // Timers that have fired are swept at the next double tap and not in their own callback, which
    // would destroy the timer while it is still running. The shared flag says which ones are done.
    std::erase_if(_taps, [](const PendingTap& t) { return *t.fired; });
    auto fired = std::make_shared<bool>(false);
    QPointer<DesktopHome> self(this);
    _taps.push_back({_clock.singleShot(kDoubleTapGapMs,
                                       [self, point, fired] {
                                           *fired = true;
                                           if (self)
                                               guarded({}, u"home: a host double click"_s, [&] { self->_tap(point, true); });
                                       }),
                     fired});
}

void DesktopHome::_tap(QPointF point, bool second)
{
    // The events go to the native window, so Qt picks the widget under the point as for real
    // input. Before the native window exists there is nothing to send to.
    QWindow* target = window()->windowHandle();
    if (!target)
        return;
    const QPointF global = target->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // The second tap is press, double-click, release, the sequence a native window gets for a real
    // double click; the grid relies on the middle event.
    if (second) {
        QMouseEvent twice(QEvent::MouseButtonDblClick, point, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &twice);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, point, point, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

void DesktopHome::_onNativeHover()
{
    _onHover(_window.hover());
}

void DesktopHome::_onHover(std::optional<QPointF> point)
{
    if (!isVisible())
        return;
    Hit hit;
    // During a carry no hit is looked up, so the highlight and the label both disappear until the
    // entry is dropped.
    if (point && !_carried)
        hit = _hitAt(*point);
    if (hit.day != _hoverDay) {
        _hoverDay = hit.day;
        // The host draws the highlight in the desktop layer; elsewhere the grid does.
        if (!(_window.layerMode() && _window.pinned()))
            _rebuild();
    }
    // The label names who changed an entry last; an entry without an editor has none.
    if (hit.entry && hit.entry->by().isEmpty())
        hit.entry.reset();
    // The day is compared as well as the id, so the same id found on two days counts as two hovers
    // and the label starts again.
    const auto same = [](const std::optional<Entry>& a, const std::optional<Entry>& b) {
        return (!a && !b) || (a && b && a->id() == b->id() && a->day() == b->day());
    };
    // Moving about within one entry returns here. The label therefore stays where the pointer
    // entered, and its delay isn't restarted by each move.
    if (same(hit.entry, _hoverEntry))
        return;
    // The old area is taken before the state changes, because it is computed from _hoverShown and
    // _hoverEntry and would be empty afterwards, leaving the old label on screen.
    const QRect shownBefore = _hoverLabelArea();
    _hoverTimer.reset();
    _hoverEntry = hit.entry;
    _hoverShown = false;
    if (point)
        _hoverAt = *point;
    _overlay->update(shownBefore);
    if (!_hoverEntry)
        return;
    QPointer<DesktopHome> self(this);
    const Entry shown = *_hoverEntry;
    _hoverTimer = _clock.singleShot(kHoverLabelMs, [self, shown, same] {
        guarded({}, u"home: the hover label"_s, [&] {
            // Checked again when the delay ends: the home may have gone or been hidden, or the
            // pointer may be on another entry by then.
            if (!self || !self->isVisible() || !same(self->_hoverEntry, shown))
                return;
            self->_hoverShown = true;
            self->_overlay->update(self->_hoverLabelArea());
        });
    });
}

QRect DesktopHome::_hoverLabelArea() const
{
    // With its shadow (blur 14, 4 down), so a label coming or going repaints that much only.
    const QRectF r = hoverLabelRect();
    return r.isEmpty() ? QRect() : r.adjusted(-32, -32, 32, 32).toAlignedRect();
}

QRectF DesktopHome::hoverLabelRect() const
{
    // An empty rectangle means no label; the overlay's painting and the repaint area both go by
    // it. An open dialog hides the label without clearing the hover.
    if (!_hoverShown || !_hoverEntry || _window.dialogOpen())
        return {};
    const QStringList lines = hoverLines(*_hoverEntry);
    double w = 0;
    double h = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QFontMetricsF fm(i == 0 ? hoverTitleFont(this) : hoverLineFont(this));
        w = std::max(w, fm.horizontalAdvance(lines[i]));
        h += fm.height() + (i == 0 ? 3 : 0);
    }
    w = std::min(kHoverMaxWidth, w + 2 * kHoverPadH);
    // Keeps the widest label inside the window: with a width of 1000 and the pointer at 900,
    // min(914, 670) puts the left edge at 670, so a 320 wide label ends at 990. In a window
    // narrower than 338 the lower limit of 8 wins.
    const double left = std::max(8.0, std::min(_hoverAt.x() + 14, width() - 330.0));
    return QRectF(left, _hoverAt.y() + 18, w, h + 2 * kHoverPadV);
}

void DesktopHome::_onNativeWheel(QPointF point, double delta)
{
    if (!_window.dayView() || !_timelineScroll->hasPosition() || !_dayPanel->isVisible())
        return;
    if (!QRectF(_dayPanel->rect()).contains(_dayPanel->mapFrom(window(), point)))
        return;
    const double s = _window.textScale();
    // A wheel notch is 120, and each moves the timeline by 66 scaled pixels, one and a half of the
    // 44 pixel hours set in _placeTimeline. A positive delta goes up: from 200 at scale 1, one
    // notch leads to 134. The clamp then keeps the offset in range, with a maximum below 0 read as
    // 0.
    const double next = _timelineScroll->offset() - delta / 120 * 66 * s;
    _timelineScroll->setOffset(std::clamp(next, 0.0, std::max(0.0, _timelineScroll->maxOffset())));
}

void DesktopHome::_onTray(const QString& command)
{
    if (!isVisible())
        return;
    if (command == u"settings") {
        // Settings open at the update section only when a newer version has been reported to the
        // home's updater.
        _openSettings(_services.updater && _services.updater->latestVersion().has_value());
    } else if (command == u"today") {
        _goToday();
    } else if (command == u"adjust") {
        guardedTask({}, u"home: adjusting the window"_s, [](DesktopWindow* window) -> QCoro::Task<> {
            co_await window->setPinned(false);
        }(&_window));
    } else if (command == u"quit") {
        // The background services and the today panel are ended before the window is closed.
        if (_services.desktopServices)
            _services.desktopServices->stop();
        if (_services.todayPanel)
            _services.todayPanel->dispose();
        _window.close();
    }
}

// ---- Links and memo drops

void DesktopHome::_openLink(const QString& link)
{
    if (!isVisible())
        return;
    const QUrl url(link, QUrl::StrictMode);
    // The kinds of link are tried in order: a memo drop, an account link, then a team invitation.
    // Each of the first two returns, so a link is handled once.
    if (url.isValid() && url.host() == u"memo" && url.path() == u"/drop") {
        _openMemoDrop(url);
        return;
    }
    // The start-up completes a sign-in link itself; the account shows how it went.
    if (isAccountLink(link)) {
        _openAccount();
        return;
    }
    if (_services.teams)
        openTeamInviteLinkOn(this, *_services.teams, link, _dialogTheme(), _snack, [this](TeamJoinDialog* dialog) {
            // A dialog already open keeps what is typed in it: the question goes above it.
            if (_dialog) {
                // _openModal would reject the dialog that is open, so the question is made its
                // child instead. _dialog keeps pointing to the one below.
                dialog->setParent(_dialog, Qt::Dialog);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->open();
                return;
            }
            _openModal(dialog, [] { return std::optional<QDate>(); });
        });
}

void DesktopHome::_openMemoDrop(const QUrl& url)
{
    guarded(_toldAtFoot(tivomer::tr(u"저장하지 못했어요: {error}"_s)), u"home: a memo drop"_s, [&] { _dropMemo(url); });
}

void DesktopHome::_dropMemo(const QUrl& url)
{
    const QHash<QString, QString> query = formQuery(url);
    const QString given = query.value(u"id"_s);
    const QString text = query.value(u"text"_s).trimmed();
    const std::optional<double> x = numberIn(query, u"x"_s);
    const std::optional<double> y = numberIn(query, u"y"_s);
    // All four values are required. A link lacking one, or with a coordinate that isn't a number,
    // is ignored without a message.
    if (given.isEmpty() || text.isEmpty() || !x || !y)
        return;
    // The drop point in the window: physical screen pixels over the window's logical origin.
    const QPointF origin = _services.windowManager ? _services.windowManager->bounds().topLeft()
                                                   : QPointF(window()->geometry().topLeft());
    const double r = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // The division by the pixel ratio comes first, as the origin is already logical. With x 1500,
    // a ratio of 1.5 and an origin at 200, the point is 1000 - 200 = 800.
    const QPointF at(*x / r - origin.x(), *y / r - origin.y());

    std::optional<int> minute;
    if (_window.dayView() && _minuteLookup->isSet())
        minute = _minuteLookup->minuteAt(window()->mapToGlobal(at));
    // A drop on the timeline takes the panel's day and a minute; elsewhere the grid cell gives the
    // day and there is no minute. A point on neither is ignored.
    const std::optional<QDate> day = minute ? std::optional<QDate>(_panelDay) : _dayAt(at);
    if (!day)
        return;

    bool colorOk = false;
    // Text that isn't a number gives 0, and a negative one is raised to 0, so the colour is never
    // below 0.
    const int color = std::max(0, query.value(u"color"_s).trimmed().toInt(&colorOk));
    QStringList lines = text.split(u'\n');
    // "Milk\n2 l\nfresh" gives the title "Milk" and the memo "2 l\nfresh". The text was trimmed
    // and checked before, so its first line isn't blank.
    const QString title = lines.takeFirst().trimmed();
    const QString memo = lines.join(u'\n').trimmed();

    // Only a UUID names an entry already kept; any other id makes a new one.
    const std::optional<QString> id = memoId(given);
    std::optional<Entry> stored;
    if (id) {
        // The repository is asked with an entry that has nothing but the id filled in. If the kept
        // entry is marked deleted, the branch below writes a new one under the same id.
        EntryFields probe;
        probe.id = *id;
        stored = _repository.current(Entry(probe));
    }
    if (stored && !stored->deleted()) {
        // Moved: a timed entry keeps its length; one dropped on the grid loses both times.
        std::optional<int> end;
        if (minute && stored->startMinute() && stored->endMinute())
            end = std::min(kDayEnd, *minute + (*stored->endMinute() - *stored->startMinute()));
        else if (minute)
            end = stored->endMinute();
        // Only the day and times change here; title, text and colour given in the link are ignored
        // for an entry already kept. With 540 to 630 dropped at 1400, the end would be 1400 + 90 =
        // 1490 and is cut to 1440.
        _repository.update(stored->copyWith({.day = *day, .endMinute = end, .startMinute = minute}));
    } else {
        EntryFields f;
        f.id = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces);
        f.day = *day;
        f.title = title;
        f.memo = memo;
        f.color = colorOk ? color : 0;
        f.startMinute = minute;
        f.modifiedAt = UtcInstant::fromMSecs(_clock.nowMs());
        _repository.update(Entry(std::move(f)));
    }
    _showDay(*day);
}

// ---- Carrying an entry to another day

void DesktopHome::_startCarry(const Entry& entry, QPointF windowPoint)
{
    // The hover is cleared before the carry begins, so its label doesn't stay behind while the
    // entry moves.
    _onHover(std::nullopt);
    _carried = entry;
    _carryAt = windowPoint;
    _carryDay = _dayAt(windowPoint);
    // Every pointer event of the window, whatever lies under it, until the button comes up.
    qApp->installEventFilter(this);
    _overlay->update();
}

QString DesktopHome::_carryText() const
{
    if (!_carried)
        return {};
    QString text = _carried->shownTitle();
    if (_carryDay)
        text += u"  →  "_s + fmtMonthDay(*_carryDay);
    return text;
}

QRectF DesktopHome::carryLabelRect() const
{
    if (!_carried)
        return {};
    const QFontMetricsF fm(deskFont(12, QFont::Bold, this));
    return QRectF(_carryAt.x() + 12, _carryAt.y() + 10, fm.horizontalAdvance(_carryText()) + 2 * kCarryPadH,
                  fm.height() + 2 * kCarryPadV);
}

void DesktopHome::_onCarryEvent(QEvent* event)
{
    if (!_carried)
        return;
    switch (event->type()) {
    case QEvent::Wheel: {
        const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (dy == 0)
            return;
        // A turn towards the user goes on by a week, whatever its size; the pointer stands still.
        _shift(dy < 0 ? 1 : -1);
        // The rows have moved under a pointer that hasn't, so the target day is read again at the
        // same point.
        _carryDay = _dayAt(_carryAt);
        _overlay->update();
        return;
    }
    case QEvent::MouseMove:
        _carryAt = static_cast<QMouseEvent*>(event)->position();
        _carryDay = _dayAt(_carryAt);
        _overlay->update();
        return;
    case QEvent::MouseButtonRelease:
        // The drop day is taken from the release itself, not from the last move, which may lie a
        // little behind. Outside the grid it is none, and nothing is moved.
        _endCarry(_dayAt(static_cast<QMouseEvent*>(event)->position()));
        return;
    case QEvent::TouchCancel:
        _endCarry(std::nullopt);
        return;
    default:
        return;
    }
}

void DesktopHome::_endCarry(std::optional<QDate> target)
{
    // Copied before the reset below destroys the original. The filter and carry state go first
    // too, so the rebuild and any error message find the carry already ended.
    const Entry entry = *_carried;
    qApp->removeEventFilter(this);
    _carried.reset();
    _carryDay.reset();
    if (target && *target != entry.day()) {
        // Counted between calendar dates, so a change of daylight-saving time moves nothing more.
        const qint64 d = entry.day().daysTo(*target);
        // The whole span moves: an entry from the 3rd to the 5th dropped on the 10th gives d = 7
        // and ends on the 12th. An entry without an end day stays without one.
        EntryChanges changes{.day = *target};
        if (entry.endDay())
            changes.endDay = entry.endDay()->addDays(d);
        guarded(_toldAtFoot(tivomer::tr(u"저장하지 못했어요: {error}"_s)), u"home: carrying an entry"_s,
                [&] { _repository.update(entry.copyWith(changes)); });
    }
    _rebuild();
    // The card the carry came from closes once the release has reached the widgets.
    QPointer<DayMemoOverlay> card(_dayMemo);
    QMetaObject::invokeMethod(
        this,
        [card] {
            if (card)
                guarded({}, u"home: closing the carried card"_s, [&] { card->closeTopmost(); });
        },
        Qt::QueuedConnection);
}

bool DesktopHome::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The application-wide filter sees one pointer event at the native window and again at the
    // widgets. Taking it only at the native window handles it once and gives positions in window
    // coordinates.
    if (_carried && window() && watched == window()->windowHandle()) {
        guarded({}, u"home: a carry's pointer"_s, [&] { _onCarryEvent(event); });
        // The wheel pages the weeks only; it scrolls nothing under the pointer meanwhile.
        return type == QEvent::Wheel;
    }
    if (watched == _grid && (type == QEvent::MouseMove || type == QEvent::Leave)) {
        const std::optional<QPointF> at = type == QEvent::MouseMove
                                              ? std::optional<QPointF>(_windowPoint(_grid, static_cast<QMouseEvent*>(event)->position()))
                                              : std::nullopt;
        guarded({}, u"home: the pointer's hover"_s, [&] { _onHover(at); });
    } else if (watched == _frameSource && type == QEvent::UpdateRequest) {
        // Runs once this frame is drawn.
        QPointer<DesktopHome> self(this);
        // The filter runs before the window has drawn, so the capture is queued to run after the
        // event has been dealt with.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    guarded({}, u"home: a frame"_s, [&] { self->_onFrame(); });
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Desktop layer frames

void DesktopHome::_watchFrames()
{
    QWidget* source = window();
    // The home can be moved to another top-level window, so the filter is taken off the old one
    // before it is put on the new. The early return keeps repeated shows from doing the work
    // again.
    if (source == _frameSource)
        return;
    if (_frameSource)
        _frameSource->removeEventFilter(this);
    _frameSource = source;
    source->installEventFilter(this);
}

bool DesktopHome::_mayShoot() const
{
    // A picture is wanted only while the page is pinned in the desktop layer with no dialog over
    // it. A timeline resize in progress holds it back as well.
    return isVisible() && _window.layerMode() && _window.pinned() && !_window.dialogOpen() &&
           !DayTimelineShared::instance().resizingNow();
}

void DesktopHome::_onFrame()
{
    if (!_mayShoot())
        return;
    guardedTask({}, u"home: a layer frame"_s, _shoot());
}

QCoro::Task<> DesktopHome::_shoot()
{
    // One capture runs at a time. Frames arriving meanwhile just set the flag, so five of them
    // lead to a single further capture, which picks up their combined result.
    if (_capturing) {
        _captureAgain = true;
        co_return;
    }
    _capturing = true;
    QPointer<DesktopHome> self(this);
    const int settle = DayTimelineShared::instance().draggingNow() ? kCaptureDragSettleMs : kCaptureSettleMs;
    co_await clockWait(_clock, settle);
    // The home can be destroyed during any wait, so self is checked after each co_await before a
    // member is touched.
    if (!self)
        co_return;
    // A picture that fails leaves the last one at the host; the next frame tries again. A dialog
    // may have opened during the wait: nothing is taken under it.
    try {
        if (_mayShoot()) {
            _sendCells();
            ++_captures;
            // What flushing reads now is painted only later: drawn now, it must count as changed.
            if (_grid->flush())
                _layerFrames->invalidate(_grid->geometry());
            if (_header->flush())
                _layerFrames->invalidate(_header->geometry());
            // When draw reports nothing to send, the host isn't called and the frame isn't
            // counted.
            if (_layerFrames->draw(devicePixelRatioF())) {
                ++_framesSent;
                const bool taken = co_await _window.sendLayerFrame(_layerFrames->current());
                if (!self)
                    co_return;
                // Not taken (an error or no answer in time): the picture goes again next time.
                _layerFrames->taken(taken);
            }
        }
    } catch (const std::exception& e) {
        qCWarning(homeLog) << "a layer frame failed:" << e.what();
    }
    if (!self)
        co_return;
    // Reached after a caught exception as well; otherwise one failed frame would block all later
    // captures. The request flag is cleared before the next run starts, so it is answered once.
    _capturing = false;
    if (std::exchange(_captureAgain, false))
        guardedTask({}, u"home: a layer frame"_s, _shoot());
}

void DesktopHome::_sendCells()
{
    QList<double> cells;
    for (const auto& [day, rect] : _grid->dayCells()) {
        // Each remaining cell adds four numbers in a row: left, top, width and height in window
        // coordinates. Cells without an area are left out.
        if (rect.isEmpty())
            continue;
        const QPointF at = _windowPoint(_grid, rect.topLeft());
        cells << at.x() << at.y() << rect.width() << rect.height();
    }
    const double alpha = _currentTheme().isDark() ? 0.06 : 0.35;
    // Every capture comes through here, so an unchanged set of cells and alpha isn't sent again. A
    // switch between dark and light changes the alpha and sends even when the cells stayed put.
    if (alpha == _sentAlpha && cells == _sentCells)
        return;
    // Kept before the call: a failed call does not make an unchanged layout go again.
    _sentCells = cells;
    _sentAlpha = alpha;
    guardedTask({}, u"home: the day cells"_s, _window.sendCells(cells, alpha));
}

void DesktopHome::_reportMouseArea()
{
    if (!_window.dayView() || !_dayPanel->isVisible()) {
        _window.setMouseArea(std::nullopt);
        return;
    }
    // The area runs from the panel's top left to the window's bottom right corner, so it also
    // covers the margins beside and below the panel. Without a visible day panel there is no area.
    const QPointF at = _windowPoint(_dayPanel, QPointF(0, 0));
    const QWidget* w = window();
    _window.setMouseArea(QRectF(QPointF(std::round(at.x()), std::round(at.y())),
                                QPointF(std::round(double(w->width())), std::round(double(w->height())))));
}

} // namespace tivomer

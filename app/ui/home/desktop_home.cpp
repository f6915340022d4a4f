#include "app/ui/home/desktop_home.h"

#include "app/app_services.h"
#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/team_links.h"
#include "app/theme/glass_panel.h"
#include "app/theme/theme_controller.h"
#include "app/ui/account/account_dialog.h"
#include "app/ui/account_change/account_change_dialog.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/home/day_panel.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/month_grid.h"
#include "app/ui/home/reminder_alert.h"
#include "app/ui/lists/agenda_dialog.h"
#include "app/ui/lists/search_dialog.h"
#include "app/ui/settings/language_restart.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "app/ui/widgets/snack_bar.h"
#include "channel/window_manager.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>
#include <QShortcut>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

Q_LOGGING_CATEGORY(homeLog, "tivomer.home", QtInfoMsg)

namespace {

constexpr double kPageMargin = 8;
constexpr double kPanelGap = 8;

} // namespace

// Above the page and transparent to the pointer: the adjusting hint and the banner column.
class DesktopHome::Overlay final : public QWidget
{
public:
    explicit Overlay(DesktopHome& home) : QWidget(&home), _home(home)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const DeskTheme theme = _home._currentTheme();
        // The carry label and the hover label join here, in that order around the banners.
        if (!_home._banners->isEmpty())
            _home._banners->paint(p, size(), theme, _home._window.textScale(), this);
        if (!_home._window.pinned()) {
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
    DesktopHome& _home;
};

// One edge or corner of the band that resizes the window while adjusting; drawn transparent.
class DesktopHome::ResizeBand final : public QWidget
{
public:
    ResizeBand(DesktopHome& home, Qt::Edges edges) : QWidget(&home), _home(home), _edges(edges)
    {
        const bool h = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool v = edges & (Qt::TopEdge | Qt::BottomEdge);
        const bool diag = (edges == (Qt::TopEdge | Qt::LeftEdge)) || (edges == (Qt::BottomEdge | Qt::RightEdge));
        setCursor(h && v ? (diag ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor) : h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }

    Qt::Edges edges() const { return _edges; }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && _home._services.windowManager)
            _home._services.windowManager->startResize(_edges);
    }

private:
    DesktopHome& _home;
    Qt::Edges _edges;
};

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
    _firstWeek = _thisWeek();
    _panelDay = _todayDate();

    _header = new DesktopHeader(_repository, _window, this);
    _header->setWindowManager(_services.windowManager);
    _grid = new MonthGrid(_repository, this);
    _dayPanel = new DayPanel(this);
    _banners = new HomeBanners(_clock, this);
    _snack = new SnackBar(this);
    _grid->setErrorSink(_toldAtFoot(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s)));
    _header->setErrorSink(_toldAtFoot(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s)));
    connect(_banners, &HomeBanners::changed, this, &DesktopHome::_rebuild);
    _minuteLookup = new MinuteLookup(this);
    _timelineScroll = new TimelineScroll(this);
    DayTimeline::usePreferences(_services.preferences);
    _overlay = new Overlay(*this);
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
    for (auto signal : {&DesktopWindow::pinnedChanged, &DesktopWindow::dayViewChanged})
        _connections << connect(&_window, signal, this, &DesktopHome::_rebuild);
    _connections << connect(&_window, &DesktopWindow::weeksChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::cellTimesChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::opacityChanged, this, &DesktopHome::_rebuild)
                 << connect(&_window, &DesktopWindow::textScaleChanged, this, &DesktopHome::_rebuild);
    if (_services.themes)
        _connections << connect(_services.themes, &ThemeController::changed, this, &DesktopHome::_rebuild);
    if (_services.app)
        _connections << connect(_services.app, &AppServices::syncChanged, this, &DesktopHome::_followSync);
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

    _undoShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    _undoShortcut->setAutoRepeat(true);
    connect(_undoShortcut, &QShortcut::activated, this, &DesktopHome::_undo);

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
    for (const QMetaObject::Connection& c : std::as_const(_connections))
        disconnect(c);
    disconnect(_syncState);
    _undoTimer.reset();
    if (_dialog)
        _dialog->disconnect(this);
}

void DesktopHome::setTodayClock(TodayClock clock)
{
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
    QPointer<SnackBar> snack(_snack);
    return [snack, text](const ShownError& error) {
        if (snack)
            snack->showText(QString(text).replace(u"{error}"_s, error.detail));
    };
}

void DesktopHome::_onRepo()
{
    const auto last = _repository.lastChange();
    if (last && _repository.canUndo()) {
        if (last == _seenChange)
            return;
        _seenChange = last;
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
    if (_services.notify)
        guarded({}, u"home: notification"_s, [&] { _services.notify(notificationTitle(item), item.text); });
    else if (_services.desktopServices)
        _services.desktopServices->notify(notificationTitle(item), item.text);
}

void DesktopHome::_showReminder(const Reminder& reminder)
{
    const Entry& entry = reminder.entry;
    if (!entry.startMinute())
        return;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMs());
    // Counted from today's midnight, so an entry just after midnight reminded the evening
    // before is minutes ahead, not already started.
    const int start = *entry.startMinute() + 1440 * int(daysBetween(now.date(), reminder.day));
    auto* alert = new ReminderAlert(entry, untilText(start, now.time().hour() * 60 + now.time().minute()), _dialogTheme(), this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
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
    if (_updateShown || v.isEmpty())
        return;
    _updateShown = true;
    PreferenceStore* prefs = _services.preferences;
    // An unreadable preferences file says nothing about the last version, and is not written
    // over for it.
    if (!prefs || !prefs->loadError().isEmpty())
        return;
    const std::optional<QString> last = prefs->getString(QString::fromLatin1(kLastVersionKey));
    if (last && *last != v)
        _showTeamNews({tivomer::tr(u"티보메르"_s), QString(), tivomer::tr(u"{version} 버전으로 업데이트했어요."_s, {{u"version"_s, v}})});
    if (last != v && !prefs->setValue(QString::fromLatin1(kLastVersionKey), v))
        qCWarning(homeLog) << "the running version could not be stored";
}

// The sync icon shows the current engine's state, and nothing while signed out.
void DesktopHome::_followSync()
{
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
        if (!engine || !engine->accountChange() || findChild<AccountChangeDialog*>())
            return;
        const QString folder = _services.desktopServices ? _services.desktopServices->backupFolder() : QString();
        _openModal(new AccountChangeDialog(*engine, _dialogTheme(), folder, this), [] { return std::optional<QDate>(); });
    };
    connect(engine, &SyncEngine::accountChanged, this, askAccount);
    askAccount();
}

void DesktopHome::_preferencesStep()
{
    if (!_services.preferences)
        return;
    _repository.setShowLocal(_services.preferences->getBool(u"show_local"_s).value_or(true));
    _myChatId = _services.preferences->getString(u"chat_id"_s).value_or(QString());
    // A missing chat id is made by the team chat, and the lobbies are joined, once it exists.
    _joinLobbies();
}

DeskTheme DesktopHome::_currentTheme() const
{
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
    DeskTheme::install(this, theme);
    _header->setTheme(theme);
    _grid->setTheme(theme);
    _dayPanel->setTheme(theme);
    if (_timeline)
        _timeline->rebuild();
}

void DesktopHome::_rebuild()
{
    _applyTheme();
    _header->setShowUndo(_showUndo);
    _layoutChildren();
    update();
    _overlay->update();
    _reportHeaderHeight();
}

void DesktopHome::_layoutChildren()
{
    const double s = _window.textScale();
    const double w = width();
    const double h = height();
    const int n = _window.weeks();
    const PageLayout l = pageLayout(h, n, monthGaps(_firstWeek, n), s, _window.cellTimes());

    const QRectF inner = QRectF(0, 0, w, h).adjusted(kPageMargin, 0, -kPageMargin, -kPageMargin);
    const int headerH = _header->preferredHeight();
    _header->setGeometry(QRectF(inner.left(), 0, inner.width(), headerH).toRect());
    const QRectF content(inner.left(), headerH, inner.width(), std::max(0.0, inner.bottom() - headerH));
    QRectF gridRect = content;
    if (_window.dayView()) {
        const double panelW = dayPanelWidth(w, s);
        gridRect.setRight(std::max(content.left(), content.right() - panelW - kPanelGap));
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
    _grid->setSelected(_window.layerMode() && _window.pinned() ? std::nullopt : _hoverDay);

    _overlay->setGeometry(rect());
    _overlay->raise();
    const bool adjusting = !_window.pinned();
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
    if (_timeline && (_timeline->day() != _panelDay || _timeline->config().hourHeight != hourHeight)) {
        delete _timeline;
        _timeline = nullptr;
    }
    if (!_timeline) {
        DayTimeline::Config config;
        config.minuteLookup = _minuteLookup;
        config.fit = true;
        config.scrollController = _timelineScroll;
        config.repository = &_repository;
        config.day = _panelDay;
        config.hourHeight = hourHeight;
        QPointer<DesktopHome> self(this);
        const QDate day = _panelDay;
        config.onAddAt = [self, day](int minute) {
            if (!self)
                return;
            // The dialog above the home makes the window interactive while it is open.
            guardedTask({}, u"home: a new entry"_s,
                        [](QWidget* context, QDate d, int m, EntryRepository* repo, DesktopWindow* window) -> QCoro::Task<> {
                            window->routePushed(true);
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
    const double w = std::min(fm.horizontalAdvance(adjustHint()) + 28, width() - 16.0);
    const double h = fm.height() + 10;
    return QRectF((width() - w) / 2, height() - 18 - h, w, h);
}

QList<std::pair<Qt::Edges, QRectF>> DesktopHome::resizeBands() const
{
    if (_window.pinned())
        return {};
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

QImage DesktopHome::grabPage(double devicePixelRatio)
{
    _grid->flush();
    _header->flush();
    QImage image((QSizeF(size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void DesktopHome::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    GlassPanel panel;
    panel.radius = 0;
    panel.padding = QMarginsF(kPageMargin, 0, kPageMargin, kPageMargin);
    panel.paint(p, rect(), _currentTheme());
}

void DesktopHome::resizeEvent(QResizeEvent*)
{
    _layoutChildren();
    _reportHeaderHeight();
}

void DesktopHome::showEvent(QShowEvent*)
{
    if (!_focusTaken) {
        _focusTaken = true;
        setFocus(Qt::OtherFocusReason);
        qCDebug(homeLog) << "home shown";
    }
}

void DesktopHome::_reportHeaderHeight()
{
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
    const auto ours = [this](const QWidget* w) {
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (p == this)
                return true;
        return false;
    };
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
    if (_dayMemo)
        return;
    // The grid gives the cell in window coordinates; the card lies over the home.
    std::optional<QRectF> cell;
    if (anchor)
        cell = anchor->translated(mapFrom(window(), QPoint(0, 0)));
    // Carrying a line's entry to another day joins once the home's carry exists.
    // The card reads the day as it opens: a failed read is told and no card opens.
    guarded(
        _toldAtFoot(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s)), u"home: opening the day memo"_s, [&] {
            _dayMemo = showDayMemo(
                this, {.repository = &_repository,
                       .window = &_window,
                       .windowManager = _services.windowManager,
                       .day = day,
                       .anchor = cell,
                       .openNoticeFor = openNotice,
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
    if (_dialog)
        _dialog->reject();
    _dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    _window.routePushed(true);
    connect(dialog, &QDialog::finished, &_window, [window = &_window] { window->routePopped(); });
    connect(dialog, &QDialog::finished, this, [this, chosen = std::move(chosen)] {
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
    if (_window.dialogOpen())
        return;
    SettingsServices services;
    services.window = &_window;
    services.preferences = _services.preferences;
    services.themes = _services.themes;
    services.desktopServices = _services.desktopServices;
    services.repository = &_repository;
    services.teams = _services.teams;
    services.calDav = _services.app ? _services.app->calDav() : nullptr;
    services.feeds = _services.app ? _services.app->feeds() : nullptr;
    services.clock = _services.clock;
    if (_services.updater)
        services.latestVersion = _services.updater->latestVersion();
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
    return qobject_cast<AccountDialog*>(_dialog.data());
}

void DesktopHome::_joinLobbies()
{
}

void DesktopHome::_doubleTapAt(QPointF point)
{
    qCDebug(homeLog) << "host double click" << point;
}

void DesktopHome::_clickAt(QPointF point)
{
    qCDebug(homeLog) << "host click" << point;
}

void DesktopHome::_onTray(const QString& command)
{
    qCDebug(homeLog) << "tray" << command;
}

void DesktopHome::_openLink(const QString& link)
{
    if (!isVisible())
        return;
    // The start-up completes a sign-in link itself; the account shows how it went.
    if (isAccountLink(link)) {
        _openAccount();
        return;
    }
    if (_services.teams)
        openTeamInviteLink(
            *_services.teams, link,
            [this](const QString& name, const std::function<void(bool)>& answer) {
                // The join confirmation is not built yet: say so, join nothing.
                _snack->showText(tivomer::tr(u"{name} 팀 초대를 받았어요. 참여 확인은 아직 준비 중이에요."_s,
                                             {{u"name"_s, name}}));
                answer(false);
            },
            [this](const QString& message) { _snack->showText(message); });
}

void DesktopHome::_onNativeHover()
{
}

void DesktopHome::_onNativeWheel(QPointF, double)
{
}

} // namespace tivomer

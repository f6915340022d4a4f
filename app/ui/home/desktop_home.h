#pragma once

#include "app/models/entry.h"
#include "app/platform/error_boundary.h"
#include "app/services/desktop_services.h"
#include "app/sync/sync_clock.h"
#include "app/theme/desk_theme.h"
#include "app/ui/home/home_banners.h"
#include "app/ui/home/month_layout.h"
#include "app/ui/widgets/home_dialog.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QShortcut;

namespace tivomer {

class AppServices;
class DayMemoOverlay;
class DayPanel;
class DayTimeline;
class MinuteLookup;
class TimelineScroll;
class DesktopHeader;
class LayerFrames;
class DesktopServices;
class SnackBar;
class DesktopWindow;
class EntryRepository;
class HomeChat;
class LanTeams;
class MonthGrid;
class PreferenceStore;
class ThemeController;
class ThemeFade;
class TodayPanel;
class WindowManager;

// What the home takes from the run's services.
struct HomeServices
{
    EntryRepository* repository = nullptr;
    DesktopWindow* window = nullptr;
    ThemeController* themes = nullptr;            // none: the planner theme
    PreferenceStore* preferences = nullptr;       // none: the preferences step is skipped
    WindowManager* windowManager = nullptr;       // none: no moving and resizing
    AppServices* app = nullptr;                   // none: no account, so no sync icon
    DesktopServices* desktopServices = nullptr;   // none: no reminders, notifications through notify only
    LanTeams* teams = nullptr;                    // none: no team news
    UpdateSource* updater = nullptr;              // none: no update notice
    HomeNotifier notify{};                        // none: the desktop services' notifications
    SyncClock* clock = nullptr;                   // none: real time
    TodayPanel* todayPanel = nullptr;             // none: no today panel to end at quit
};

// The single main screen: the header over the month grid and, in the day view, the day panel
// beside it. It holds which weeks and which day are shown and listens to the window's state,
// the repository and the host's events.
class DesktopHome final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopHome)

public:
    using TodayClock = std::function<QDate()>;

    static constexpr int kBannerMs = int(HomeBanners::kLifeMs);
    static constexpr int kUndoPillMs = 20'000;
    static constexpr int kMaxNews = HomeBanners::kMaxItems;
    static constexpr auto kLastVersionKey = "last_version";
    static constexpr double kResizeBand = 10;

    // DesktopWindow's weeks must be loaded before the home is made: the first week follows them.
    explicit DesktopHome(const HomeServices& services, QWidget* parent = nullptr);
    ~DesktopHome() override;

    void setTodayClock(TodayClock clock);

    QDate firstWeek() const { return _firstWeek; }
    QDate panelDay() const { return _panelDay; }
    bool showUndo() const { return _showUndo; }
    const QList<HomeNews>& news() const { return _banners->items(); }
    const HomeBanners& banners() const { return *_banners; }
    // The screen's snack bar (copy notices, refused links).
    const SnackBar& snackBar() const { return *_snack; }
    // The search or agenda dialog while one is open.
    HomeDialog* openDialog() const { return _dialog; }
    // The fade from one theme to the next.
    ThemeFade* themeFade() const { return _themeFade; }
    QString myChatId() const { return _myChatId; }
    // Team chat: lobbies, invitations and the chat window; none without an account or teams.
    HomeChat* chat() const { return _chat; }

    MonthGrid* grid() const { return _grid; }
    DesktopHeader* header() const { return _header; }
    DayPanel* dayPanel() const { return _dayPanel; }
    // The open day memo card, or null.
    DayMemoOverlay* dayMemo() const;
    // The program's way out: the day memo card and what it opened save and close, then every
    // dialog over the home (each that holds typed text by its own save).
    void closeEverythingOpen();
    // A mirovat:// link handed to the home: forwarded by the host, or the one the program started with.
    void openLink(const QString& link) { _openLink(link); }
    // The account dialog when it is open, else null.
    QDialog* accountDialog() const;
    // The day panel's timeline while the day view is on.
    DayTimeline* dayTimeline() const { return _timeline; }
    // The day timeline's point-to-minute function (memo drops) and its scroll position (wheel turns).
    MinuteLookup& minuteLookup() const { return *_minuteLookup; }
    TimelineScroll& timelineScroll() const { return *_timelineScroll; }
    // The hint drawn while adjusting, and its place.
    static QString adjustHint();
    QRectF hintRect() const;
    // The bands along the edges that resize the window while adjusting; empty while pinned.
    QList<std::pair<Qt::Edges, QRectF>> resizeBands() const;
    // The page as it is now, at its size (renders, tests and the desktop-layer pictures).
    QImage grabPage(double devicePixelRatio = 1.0, QImage::Format format = QImage::Format_ARGB32_Premultiplied);
    // The same into target, whose pixels are reused when nothing else shares them and the size fits.
    void renderPage(QImage& target, double devicePixelRatio, QImage::Format format);

    // Navigation, also for the tray, the host's input and the dialogs.
    QDate _thisWeek() const;
    QDate _weekShowing(const QDate& date) const;
    void _shift(int weeks);
    void _shiftDay(int days);
    void _showDay(const QDate& day);
    void _goToday();
    void _undo();
    void _openSearch();
    void _openAgenda();

    // The hit test of a window point (logical pixels from the window's client origin): the entry
    // chip and the day cell under it; both none over the header, the day panel and the margins.
    struct Hit
    {
        std::optional<Entry> entry;
        std::optional<QDate> day;
    };
    Hit _hitAt(QPointF windowPoint) const;
    std::optional<QDate> _dayAt(QPointF windowPoint) const;
    // Hover from the host or the home's own pointer (none: the pointer left).
    void _onHover(std::optional<QPointF> windowPoint);
    // Carrying an entry to another day; the point is in window coordinates.
    void _startCarry(const Entry& entry, QPointF windowPoint);
    // Builds the desktop-layer picture now when the home is pinned into the layer.
    void _onFrame();
    bool _mayShoot() const;

    static constexpr int kHoverLabelMs = 400;
    static constexpr int kDoubleTapGapMs = 80;
    static constexpr int kCaptureSettleMs = 30;
    static constexpr int kCaptureDragSettleMs = 120;

    std::optional<QDate> hoverDay() const { return _hoverDay; }
    const std::optional<Entry>& hoverEntry() const { return _hoverEntry; }
    bool hoverShown() const { return _hoverShown; }
    // Where the hover label is drawn; empty while none is shown.
    QRectF hoverLabelRect() const;
    const std::optional<Entry>& carried() const { return _carried; }
    std::optional<QDate> carryDay() const { return _carryDay; }
    QRectF carryLabelRect() const;
    // Pictures built and pictures handed to the host, for tests and benchmarks.
    int captures() const { return _captures; }
    int framesSent() const { return _framesSent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Overlay;
    class ResizeBand;

    QDate _todayDate() const;
    void _rebuild();
    void _layoutChildren();
    DeskTheme _currentTheme() const;
    DeskTheme _dialogTheme() const;
    void _applyTheme();
    void _onRepo();
    void _showTeamNews(const HomeNews& item);
    void _showReminder(const Reminder& reminder);
    void _onUpdater();
    void _notify(const HomeNews& item);
    void _openModal(HomeDialog* dialog, std::function<std::optional<QDate>()> chosen);
    void _preferencesStep();
    void _reportHeaderHeight();
    void _reportMouseArea();
    void _followSync();
    void _placeTimeline();

    // Screens of later work: each is called where the home hands over to it.
    void _openDayMemo(const QDate& day, const std::optional<QRectF>& anchor, const std::optional<QString>& openNotice);
    // Tells a failure in the snack bar: text with {error} standing for the failure's words.
    ErrorSink _toldAtFoot(const QString& text);
    void _openSettings(bool jumpToUpdate);
    void _openAccount();
    void _joinLobbies();
    void _doubleTapAt(QPointF point);
    void _clickAt(QPointF point);
    void _onTray(const QString& command);
    void _openLink(const QString& link);
    void _onNativeHover();
    void _onNativeWheel(QPointF point, double delta);
    // The memo program's drop link: an entry at the day and minute under the drop point.
    void _openMemoDrop(const QUrl& url);
    void _dropMemo(const QUrl& url);
    void _tap(QPointF windowPoint, bool second);
    void _onCarryEvent(QEvent* event);
    void _endCarry(std::optional<QDate> target);
    QCoro::Task<> _shoot();
    void _sendCells();
    void _watchFrames();
    QPointF _windowPoint(const QWidget* widget, QPointF point) const;
    QString _carryText() const;
    QRect _hoverLabelArea() const;

    HomeServices _services;
    EntryRepository& _repository;
    DesktopWindow& _window;
    TodayClock _today;

    QDate _firstWeek;
    QDate _panelDay;
    bool _showUndo = false;
    std::optional<UtcInstant> _seenChange;
    SyncClock& _clock;
    std::unique_ptr<ClockTimer> _undoTimer;
    HomeBanners* _banners = nullptr;
    SnackBar* _snack = nullptr;
    bool _updateShown = false;
    QPointer<HomeDialog> _dialog;
    QString _myChatId;
    HomeChat* _chat = nullptr;
    std::optional<QDate> _hoverDay;
    std::optional<Entry> _hoverEntry;
    QPointF _hoverAt;
    bool _hoverShown = false;
    std::unique_ptr<ClockTimer> _hoverTimer;
    std::optional<QString> _openNotice;
    std::optional<Entry> _carried;
    QPointF _carryAt;
    std::optional<QDate> _carryDay;
    bool _capturing = false;
    bool _captureAgain = false;
    QList<double> _sentCells;
    double _sentAlpha = -1;
    std::unique_ptr<LayerFrames> _layerFrames;
    int _captures = 0;
    int _framesSent = 0;
    QPointer<QWidget> _frameSource;
    struct PendingTap
    {
        std::unique_ptr<ClockTimer> timer;
        std::shared_ptr<bool> fired;
    };
    std::vector<PendingTap> _taps;
    bool _focusTaken = false;

    DesktopHeader* _header = nullptr;
    MonthGrid* _grid = nullptr;
    DayPanel* _dayPanel = nullptr;
    DayTimeline* _timeline = nullptr;
    MinuteLookup* _minuteLookup = nullptr;
    TimelineScroll* _timelineScroll = nullptr;
    Overlay* _overlay = nullptr;
    ThemeFade* _themeFade = nullptr;
    DeskTheme _shownTheme;
    QPointer<DayMemoOverlay> _dayMemo;
    QList<ResizeBand*> _bands;
    QShortcut* _undoShortcut = nullptr;
    QList<QMetaObject::Connection> _connections;
    QMetaObject::Connection _syncState;
};

} // namespace tivomer

#pragma once

#include "app/models/entry.h"
#include "app/platform/error_boundary.h"
#include "app/sync/sync_engine.h"
#include "app/theme/desk_theme.h"
#include "app/ui/widgets/header_icons.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

namespace tivomer {

class DesktopWindow;
class EntryRepository;
class LanTeams;
class PreferenceStore;
class WindowManager;

// The top row of the home: week navigation, the day-view switch, the D-day strip, the undo pill,
// the sync state and the buttons of the dialogs. One painted widget; while the window is pinned
// its two control groups fade to a quarter until the host reports the cursor over the header.
class DesktopHeader final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopHeader)

public:
    // Milliseconds of a monotonic clock; tests drive the fade with their own.
    using Clock = std::function<qint64()>;

    static constexpr double kFadedOpacity = 0.25;
    static constexpr int kFadeMs = 200;
    static constexpr double kPillLabelPx = 12; // never scaled with the text
    static constexpr int kMaxDdays = 3;

    enum class Control {
        previousWeek,
        nextWeek,
        today,
        dayView,
        chip,
        chat, // after each team chip, while chat is available
        ddays,
        undo,
        sync,
        finishAdjusting,
        agenda,
        search,
        account,
        settings,
    };
    struct ControlView
    {
        Control control;
        QRectF rect{};
        int group = -1; // 0 or 1 for the fading groups, -1 for what never fades
        QString tooltip{};
        QString label{}; // text buttons and pills
        double labelPx = 0;  // the label's font size in pixels
        QString key{};       // a calendar chip's (or chat icon's) team id, empty for the local calendar
    };
    // One calendar switch: the local calendar (empty key, no colour) or a team calendar.
    struct CalendarChip
    {
        QString key;
        QString name;
        std::optional<int> color;
        bool visible = true;
        friend bool operator==(const CalendarChip&, const CalendarChip&) = default;
    };
    static constexpr double kChipHeight = 22;
    static constexpr double kChipPx = 11; // never scaled with the text
    static constexpr double kHiddenChipOpacity = 0.4;
    static constexpr int kChipFadeMs = 150;
    static constexpr double kChatIcon = 15;
    // The chat icon's tooltip of a team, given its id and name.
    using ChatTooltip = std::function<QString(const QString& teamId, const QString& name)>;

    DesktopHeader(EntryRepository& repository, DesktopWindow& window, QWidget* parent = nullptr);
    ~DesktopHeader() override;

    void setWindowManager(WindowManager* windowManager) { _windowManager = windowManager; }
    // The team calendars whose chips switch them on and off; with no team calendar there are no
    // chips at all. The local calendar's choice is stored in preferences, when given.
    void setTeams(LanTeams* teams, PreferenceStore* preferences);
    QList<CalendarChip> calendarChips() const { return _chips; }
    // As a tap on the chip of that key.
    void tapChip(const QString& key);
    // A chip's opacity now: it fades while its calendar is hidden.
    double chipOpacity(const QString& key) const;
    // Team chat is available: every team chip is followed by its chat icon. None takes them away.
    void setChat(ChatTooltip tooltip);
    // The chat icons' tooltips changed (members came or went).
    void refreshChat();
    void setTheme(const DeskTheme& theme);
    void setShowUndo(bool show);
    void setLatestVersion(const std::optional<QString>& version);
    void setSyncState(const std::optional<SyncState>& state);
    // The signed-in account's label, or none while signed out.
    void setAccount(const std::optional<QString>& label);
    void setClock(Clock clock);
    // The day the D-day labels count from; the system's date unless set.
    void setTodayClock(std::function<QDate()> today);
    // Where a failed read is told; without one it is only logged.
    void setErrorSink(ErrorSink sink) { _errorSink = std::move(sink); }
    // "D-day", "D-3" or "D+2" of a day, counted from the header's today.
    QString ddayLabelOf(const QDate& day) const;

    // Laid out for the present width.
    QList<ControlView> controls() const;
    std::optional<ControlView> control(Control which) const;
    // The opacity of a fading group (0 or 1) now, on the header's clock.
    double groupOpacity(int group) const;
    double targetOpacity() const;
    // The text of the D-day strip: the first three upcoming D-days, empty when none.
    QString ddayText() const;
    QList<Entry> shownDdays() const;
    int preferredHeight() const;
    // Reads the pending D-days now; true when it read.
    bool flush();
    void paintTo(QPainter& painter);

    QSize sizeHint() const override;

signals:
    void previousWeek();
    void nextWeek();
    void today();
    void toggleDayView();
    void undo();
    void finishAdjusting();
    void openAgenda();
    void openSearch();
    void openAccount();
    void openSettings(bool jumpToUpdate);
    void openTeamChat(const QString& teamId);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ErrorSink _errorSink;
    struct Fade
    {
        double from = 1;
        double to = 1;
        qint64 start = 0;
    };

    void _readChips();
    void _readDdays(bool repaint = true);
    QDate _todayDate() const;
    void _scheduleDdays();
    void _retarget(bool animate);
    void _layout() const;
    void _activate(Control control);
    double _scale() const;
    QFont _font(double px, int weight) const;
    const DeskTheme& _themeRef() const;

    EntryRepository& _repository;
    DesktopWindow& _window;
    WindowManager* _windowManager = nullptr;
    std::optional<DeskTheme> _theme;
    bool _showUndo = false;
    std::optional<QString> _latestVersion;
    std::optional<QString> _account;
    std::optional<SyncState> _sync;
    Clock _clock;
    std::function<QDate()> _today;
    Fade _fade;
    QTimer _tick;

    LanTeams* _teams = nullptr;
    PreferenceStore* _preferences = nullptr;
    QList<CalendarChip> _chips;
    QHash<QString, Fade> _chipFades;
    ChatTooltip _chatTooltip;

    QList<Entry> _ddays;
    QDate _ddaysToday; // the day whose count-downs the strip shows
    bool _ddaysPending = false;

    mutable QList<ControlView> _controls;
    mutable bool _dirty = true;
    std::optional<Control> _hovered;
    QString _hoveredKey;
    std::optional<Control> _pressed;
    QString _pressedKey;
};

} // namespace tivomer

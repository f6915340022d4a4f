#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"
#include "app/ui/timeline/timeline_lanes.h"
#include "app/ui/timeline/timeline_layout.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;

namespace tivomer {

class EntryRepository;
class PreferenceStore;

// The home's holder of the day timeline's point-to-minute function: the timeline puts it in at
// every layout, memo drops read it.
class MinuteLookup final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinuteLookup)

public:
    using Function = std::function<std::optional<int>(QPointF globalPoint)>;

    explicit MinuteLookup(QObject* parent = nullptr) : QObject(parent) {}

    void set(Function function);
    // None while no timeline has put its function in, or where the timeline has no minute.
    std::optional<int> minuteAt(QPointF globalPoint) const { return _function ? _function(globalPoint) : std::nullopt; }
    bool isSet() const { return bool(_function); }

signals:
    void changed();

private:
    Function _function;
};

// The vertical scroll position of a timeline's grid, shared with its owner: the home moves it for
// the host's wheel turns.
class TimelineScroll final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimelineScroll)

public:
    explicit TimelineScroll(QObject* parent = nullptr) : QObject(parent) {}

    bool hasPosition() const { return _attached; }
    double offset() const { return _offset; }
    double maxOffset() const { return _max; }
    void setOffset(double offset);
    void scrollBy(double delta) { setOffset(_offset + delta); }

    // The view's side.
    void attach(double maxOffset);
    void detach() { _attached = false; }

signals:
    void offsetChanged(double offset);

private:
    double _offset = 0;
    double _max = 0;
    bool _attached = false;
};

// What every day timeline of the process shares: the saved lanes and the state of a drag or a
// resize (the desktop-layer capture reads the last two).
class DayTimelineShared final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayTimelineShared)

public:
    static DayTimelineShared& instance();

    TimelineLanes lanes;

    std::optional<int> hoverMinute() const { return _hoverMinute; }
    bool draggingNow() const { return _draggingNow; }
    bool resizingNow() const { return _resizingNow; }
    void setHoverMinute(std::optional<int> minute);
    void setDraggingNow(bool on);
    void setResizingNow(bool on);

signals:
    void hoverMinuteChanged();
    void draggingNowChanged(bool on);
    void resizingNowChanged(bool on);
    void lanesLoaded();

private:
    DayTimelineShared() = default;

    std::optional<int> _hoverMinute;
    bool _draggingNow = false;
    bool _resizingNow = false;
};

// The hour timeline of one day: a header with the date and the all-day entries as chips over a
// scrolling grid of hour rows with a block per timed entry, side by side where they overlap.
// It owns no entries: every build reads the repository, every change of the repository rebuilds.
class DayTimeline final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayTimeline)

public:
    struct Config
    {
        MinuteLookup* minuteLookup = nullptr;
        bool fit = false;
        TimelineScroll* scrollController = nullptr;
        EntryRepository* repository = nullptr;
        QDate day;
        std::function<void(const Entry&)> onTapEntry;
        std::function<void(int minute)> onAddAt;
        std::function<void(const Entry&, int startMinute)> onMove;
        std::function<void(const Entry&, int endMinute)> onResize;
        // After every write the timeline made itself, with the id of the entry it wrote.
        std::function<void(const QString& id)> onWrote;
        // None: DayTimeline::hoursFor at every build.
        std::optional<int> startHour;
        std::optional<int> endHour;
        double hourHeight = 48;
    };

    static constexpr int kMoveAnimationMs = 180;
    static constexpr int kGhostAnimationMs = 120;
    static constexpr int kSnackMs = 3000;

    explicit DayTimeline(Config config, QWidget* parent = nullptr);
    ~DayTimeline() override;

    // The hour rows of a day (first, last), from the repository's entries of that day.
    static std::pair<int, int> hoursFor(EntryRepository& repository, const QDate& day);
    // Where the saved lanes are kept (the preference timeline_lanes); none keeps them for the run.
    static void usePreferences(PreferenceStore* preferences);
    // Moves and size changes animate unless switched off (renders and tests that look at a frame).
    static void setAnimationsEnabled(bool on);
    // Forgets the lanes and lets the next timeline load them again.
    static void resetSharedForTesting();

    const Config& config() const { return _config; }
    QDate day() const { return _config.day; }
    int startHour() const { return _startHour; }
    int endHour() const { return _endHour; }
    double hourHeight() const { return _h; }
    // Width of the block area.
    double areaWidth() const;
    // The local time the current-time line follows.
    void setNowClock(std::function<QDateTime()> clock);

    // The slots of the last build, in drawing order.
    const QList<TimelineSlot>& timelineSlots() const { return _slots; }
    // A block's place in the grid content, and a chip's in the header; both in global coordinates too.
    std::optional<QRectF> blockRect(const QString& id) const;
    std::optional<QRectF> chipRect(const QString& id) const;
    std::optional<QPointF> globalPointInGrid(QPointF contentPoint) const;
    QWidget* grid() const;
    QWidget* header() const { return _header; }
    QScrollArea* scrollArea() const { return _area; }
    std::optional<QString> snackText() const;
    std::optional<QString> noteId() const { return _noteId; }
    QPlainTextEdit* noteField() const { return _noteField; }
    std::optional<int> ghostMinute() const { return _ghostMinute; }
    // The whole timeline as it is now.
    QImage render(double devicePixelRatio = 1.0);

    // Gestures and the operations behind them.
    std::optional<int> _minuteAtGlobal(QPointF globalPoint) const;
    bool _move(const Entry& entry, int minute);
    // True also when the day could not be read (told in the snack bar).
    bool _tooMany(const Entry& entry, int start, int end);
    // Runs a read; a failure is told in the snack bar. True when it completed.
    bool _read(const QString& what, const std::function<void()>& work);
    void _tellTooMany();
    void _finishResize(const Entry& entry);
    void _startBodyEdit(const Entry& entry);
    // Writes the note card's text and closes it; shown false leaves the widgets alone (the
    // timeline is going away).
    void _finishBodyEdit(bool shown = true);
    QMenu* _trashMenu(const Entry& entry, QPoint globalPoint);
    QCoro::Task<> _editBodyDialog(Entry entry);
    static void _loadLanes();
    static void _saveLanes();

    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing the timeline (its dialog's title-bar button, the card that closes it) keeps what
    // the note card holds.
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Grid;
    class Header;
    class Feedback;
    friend class Grid;
    friend class Header;

    struct Press
    {
        Entry entry;
        QPointF global;
        QPointF grabOffset; // pointer minus the block's top-left; zero for a chip
        double width = 0;
        double height = 0;
        bool chip = false;
        bool resize = false;
        double lastY = 0;
    };
    struct Anim
    {
        QRectF from;
        QRectF to;
        qint64 startMs = 0;
        int durationMs = 0;
    };

    EntryRepository& _repo() const { return *_config.repository; }
    DeskTheme _theme() const;
    void _layoutChildren();
    double _headerHeight(double width) const;
    void _layoutChips(double width);
    std::optional<Entry> _stillThere(const QString& id, const std::optional<Entry>& fallback);
    double _shownMinutes(const TimelineSlot& slot) const;
    QRectF _slotRect(const TimelineSlot& slot) const;
    std::optional<Entry> _ghostEntry() const;
    QRectF _animated(const QString& key, const QRectF& target, int durationMs, bool immediate);
    bool _animating() const;
    void _showSnack(const QString& text);
    void _placeNoteCard();
    void _write(const QString& what, const QString& id, const std::function<void()>& work);

    // Pointer handling shared by the header and the grid.
    void _press(const Entry& entry, QPointF global, QRectF globalRect, bool chip, bool resize);
    void _pointerMove(QPointF global);
    void _pointerRelease(QPointF global);
    void _cancelPointer();
    void _dragOver(QPointF global);
    void _dropOn(DayTimeline* target, QPointF global);
    DayTimeline* _targetAt(QPointF global) const;
    void _dragEnter(const Entry& entry, QPointF dragPoint);
    void _dragLeave();
    void _acceptDrop(const Entry& entry, QPointF dragPoint, double dragWidth);
    void _doubleTapGrid(QPointF contentPoint);
    void _doubleTapEntry(const Entry& entry, bool chip);
    void _secondaryTap(const Entry& entry, QPoint global);

    Config _config;
    int _startHour = 7;
    int _endHour = 22;
    double _h = 48;
    TimelineScroll* _scroll = nullptr;
    bool _ownScroll = false;
    std::function<QDateTime()> _now;

    QList<Entry> _allDay;
    QList<Entry> _timed;
    QList<TimelineSlot> _slots;
    QList<std::pair<QString, QRectF>> _chips; // header coordinates
    std::optional<QString> _noteId;
    std::optional<Entry> _noteEntry;
    std::optional<QString> _dragId;
    double _dragWidth = 0;
    std::optional<QString> _ghostId;
    std::optional<int> _ghostMinute;
    std::optional<Entry> _overEntry;
    std::optional<std::pair<QString, double>> _resize;

    std::optional<Press> _pressed;
    bool _dragging = false;
    QPointer<DayTimeline> _over; // the timeline a drag of this one is over
    QPointer<Feedback> _feedback;
    QTimer _tapTimer;
    std::optional<Entry> _pendingTap;

    QHash<QString, Anim> _anims;
    QElapsedTimer _clock;
    QTimer _frame;

    QWidget* _header = nullptr;
    QScrollArea* _area = nullptr;
    Grid* _grid = nullptr;
    QWidget* _noteCard = nullptr;
    QPlainTextEdit* _noteField = nullptr;
    QToolButton* _noteDone = nullptr;
    QWidget* _snack = nullptr;
    QString _snackText;
    QTimer _snackTimer;
    bool _started = false;
};

// The timeline of a day in a dialog of 460 × 640 above the day memo; completes when it closes.
// onTapEntry and addLineAt run after the dialog has closed; onMove and onResize take over the
// timeline's writes.
QCoro::Task<> showDayTimeline(QWidget* context, QDate day, std::function<void(const Entry&)> onTapEntry,
                              std::function<void(const Entry&, int startMinute)> onMove,
                              std::function<void(const Entry&, int endMinute)> onResize,
                              std::function<void(int minute)> addLineAt, EntryRepository& repository,
                              std::function<void(const QString& id)> onWrote = {});

} // namespace tivomer

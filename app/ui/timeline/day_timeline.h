#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"
#include "app/ui/timeline/timeline_lanes.h"
#include "app/ui/timeline/timeline_layout.h"
#include "app/ui/timeline/timeline_config.h"
#include "app/ui/timeline/timeline_grid.h"
#include "app/ui/timeline/timeline_scene.h"
#include "app/ui/timeline/timeline_shared.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPlainTextEdit;
class QScrollArea;

namespace tivomer {

class EntryRepository;
class PreferenceStore;
class TimelineEdits;
class TimelineGestures;
class TimelineHeader;
class TimelineNoteCard;
class TimelineSnack;

// The hour timeline of one day: a header with the date and the all-day entries as chips over a
// scrolling grid of hour rows with a block per timed entry, side by side where they overlap.
// It owns no entries: every build reads the repository, every change of the repository rebuilds.
class DayTimeline final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayTimeline)

public:
    using Config = DayTimelineConfig;

    static constexpr int kMoveAnimationMs = TimelineGrid::kMoveAnimationMs;
    static constexpr int kGhostAnimationMs = TimelineGrid::kGhostAnimationMs;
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
    int startHour() const { return _scene.startHour; }
    int endHour() const { return _scene.endHour; }
    double hourHeight() const { return _scene.hourHeight; }
    // Width of the block area.
    double areaWidth() const;
    // The local time the current-time line follows.
    void setNowClock(std::function<QDateTime()> clock);

    // The slots of the last build, in drawing order.
    const QList<TimelineSlot>& timelineSlots() const { return _scene.placed; }
    // A block's place in the grid content, and a chip's in the header; both in global coordinates too.
    std::optional<QRectF> blockRect(const QString& id) const;
    std::optional<QRectF> chipRect(const QString& id) const;
    std::optional<QPointF> globalPointInGrid(QPointF contentPoint) const;
    QWidget* grid() const;
    QWidget* header() const;
    QScrollArea* scrollArea() const { return _area; }
    std::optional<QString> snackText() const;
    std::optional<QString> noteId() const { return _scene.noteId; }
    QPlainTextEdit* noteField() const;
    std::optional<int> ghostMinute() const { return _scene.ghostMinute; }
    // The whole timeline as it is now.
    QImage render(double devicePixelRatio = 1.0);

    // Gestures and the operations behind them: the parts do them, the tests drive them from here.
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
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing the timeline (its dialog's title-bar button, the card that closes it) keeps what
    // the note card holds.
    void hideEvent(QHideEvent* event) override;

private:
    EntryRepository& _repo() const { return *_config.repository; }
    DeskTheme _theme() const;
    void _layoutChildren();
    void _placeNoteCard();
    void _editBody(const Entry& entry, bool chip);

    Config _config;
    // The parts below read _config and _scene: both outlive them.
    TimelineScene _scene;
    TimelineScroll* _scroll = nullptr;
    bool _ownScroll = false;
    std::unique_ptr<TimelineEdits> _edits;
    std::unique_ptr<TimelineGestures> _gestures;

    TimelineHeader* _header = nullptr;
    QScrollArea* _area = nullptr;
    TimelineGrid* _grid = nullptr;
    TimelineNoteCard* _noteCard = nullptr;
    TimelineSnack* _snack = nullptr;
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

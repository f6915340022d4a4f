#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"
#include "common/result.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>

#include <memory>
#include <utility>

namespace tivomer {

class ClockTimer;
class DesktopWindow;
class EntryRepository;
class PreferenceStore;
class SyncClock;
class ThemeController;

// The small card of today's and tomorrow's entries that the host shows in a corner of the screen,
// drawn off screen and handed over as a picture. Made at start-up and kept for the run; it redraws
// 400 ms after the last change of the entries, the theme or the corner, and once a minute, never
// two draws at a time.
class TodayPanel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayPanel)

public:
    static constexpr int kTickMs = 60'000;
    static constexpr int kDebounceMs = 400;
    static constexpr double kWidth = 320;
    static constexpr int kMaxRows = 7;
    static constexpr auto kOnKey = "panel_on";
    static constexpr auto kCornerKey = "panel_corner";

    using Days = QList<std::pair<QDate, QList<Entry>>>;

    // themes none: the planner theme; clock none: real time.
    TodayPanel(EntryRepository& repository, ThemeController* themes, DesktopWindow& window,
               SyncClock* clock = nullptr, QObject* parent = nullptr);
    ~TodayPanel() override;

    // Reads the preferences, then listens to the entries and the theme and starts the minute tick.
    void start(PreferenceStore& prefs);
    // Ends the tick, the pending draw and the listening; tells the host nothing.
    void dispose();

    bool on() const { return _on; }
    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; passed to the host as stored.
    int corner() const { return _corner; }
    // Each stores its preference (a failure is returned to the caller; the value holds for the
    // run). Off asks the host to remove the panel.
    QCoro::Task<Result<void>> setOn(bool on);
    QCoro::Task<Result<void>> setCorner(int corner);

    // Draws started, for tests.
    int draws() const { return _draws; }
    // The pixel ratio of the pictures; none: the primary screen's.
    void setPixelRatio(std::optional<double> ratio) { _pixelRatio = ratio; }

    // What one picture shows.
    struct View
    {
        DeskTheme theme;
        Days days;      // today first, tomorrow second
        QDateTime now;  // local time of the draw
    };
    // The card's height in logical pixels for these days.
    static double heightFor(const Days& days);
    // The card at 320 × heightFor, in device pixels at pixelRatio: RGBA, premultiplied.
    static QImage render(const View& view, double pixelRatio);
    // The row of an entry is dimmed: done, or (today only) begun more than an hour before now.
    static bool dimmed(const Entry& entry, bool today, const QDateTime& now);

signals:
    void onChanged(bool on);
    void cornerChanged(int corner);
    // A draw ended (sent or not), for tests.
    void drawn();

private:
    void _schedule();
    void _armTick();
    QCoro::Task<> _draw();

    EntryRepository& _repository;
    ThemeController* _themes;
    DesktopWindow& _window;
    SyncClock& _clock;
    // What the settings changed: shown, moved or hidden without storing again.
    void _follow(bool on, int corner);

    PreferenceStore* _prefs = nullptr;
    bool _on = false;
    int _corner = 1;
    std::unique_ptr<ClockTimer> _tick;
    std::unique_ptr<ClockTimer> _debounce;
    bool _drawing = false;
    bool _redraw = false;
    bool _started = false;
    int _draws = 0;
    std::optional<double> _pixelRatio;
    QList<QMetaObject::Connection> _listeners;
};

} // namespace tivomer

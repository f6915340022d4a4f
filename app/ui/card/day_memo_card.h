#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"
#include "app/ui/card/day_tools.h"
#include "app/ui/card/link_opening.h"
#include "app/ui/card/memo_card_host.h"
#include "app/ui/card/memo_card_model.h"
#include "app/ui/card/memo_card_placement.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace tivomer {

class DesktopWindow;
class EntryRepository;
class MemoCardRow;
class MemoCardTools;
class WindowManager;

// Starts carrying an entry to another day from a global pointer position (the home's carry).
using MemoCarry = std::function<void(const Entry& entry, const QPointF& globalPosition)>;

// The body of the day memo card: the day's header with the day tools, a scrolling list with the
// read-only rows, one row per line and an empty area below them, and the bottom tools. It edits
// its MemoCardModel and writes nothing until save() runs (when the card closes, before a carry,
// or when it is destroyed without either).
class DayMemoCard final : public MemoCardHost
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayMemoCard)

public:
    struct Options
    {
        MemoCarry onCarry{};                      // none: lines cannot be carried
        std::optional<QString> openNoticeFor{};   // the entry whose description opens at once
        bool boldText = false;                    // the system's bold-text setting
        UrlLauncher launcher = systemUrlLauncher(); // opens links and share addresses
        DayTimelineOpener openTimeline{};         // none: the day-view button opens nothing
        std::function<void(const QString&)> showSnack{}; // none: no snack-bar host
    };

    DayMemoCard(EntryRepository& repository, const QDate& day, Options options, QWidget* parent = nullptr);
    // Saves what no close saved.
    ~DayMemoCard() override;

    MemoCardModel& model() override { return _model; }
    const MemoCardModel& model() const { return _model; }
    EntryRepository& repository() const override { return _repository; }

    // The rows in the order of the model's lines.
    qsizetype rowCount() const { return _rows.size(); }
    MemoCardRow* row(qsizetype i) const override { return _rows.value(i); }

    // Places the card's tools fill (both start empty): the day tools right of the header, the
    // read-only rows above the lines, the bottom tools under the list.
    QHBoxLayout* dayTools() const override { return _dayTools; }
    QVBoxLayout* readOnlyRows() const override { return _readOnlyRows; }
    QVBoxLayout* bottomTools() const override { return _bottomTools; }
    QLabel* errorLabel() const { return _error; }

    // Runs the card's save unless it saved already; true when nothing is left to write. A
    // failure shows in the card, and the lines not written stay as they are.
    bool save();
    bool carrying() const { return _model.carrying(); }

    // The line's field takes the focus with the caret at offset (at the end for none), again
    // after the next turn of the event loop, when the line is still on the card.
    void focusLine(qsizetype i, std::optional<int> offset) override;
    using MemoCardHost::focusLine;

    // The paper under the lines.
    QColor paper(const DeskTheme& theme) const override;
    // Takes the colours of the theme installed above the card now.
    void applyTheme();
    // The context menu of line i: the notice switch first, then the field's standard items.
    QMenu* lineMenu(qsizetype i);

    // The tools on the card (palettes, descriptions, targets, comments, day tools).
    MemoCardTools* tools() const { return _tools; }
    // Shows the model's lines again after a tool added or changed lines.
    void refreshLines() override;
    // Restyles every row and repaints the paper.
    void restyle() override;

signals:
    // Escape inside the card: the topmost route above the home should close.
    void closeRequested();
    // A carry started; the card shows nothing until its route closes.
    void carryStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab move between the lines and never leave the card.
    bool focusNextPrevChild(bool next) override;

private:
    void _syncRows();
    void _styleRow(qsizetype i);
    void _styleRows();
    qsizetype _indexOfRow(const MemoCardRow* row) const;
    bool _onKey(MemoCardRow* row, QKeyEvent* event);
    void _newLineAfter(qsizetype i);
    void _onLineChanged(MemoCardRow* row, const QString& text);
    void _toggleNotice(qsizetype i);
    void _startMove(qsizetype i, const QPointF& globalPosition);
    void _toLastLineEnd();
    void _showSaveFailure(const QStringList& failures);
    DeskTheme _theme() const;
    QColor _textColor(const DeskTheme& theme, qsizetype i) const;
    int _lineWeight(qsizetype i) const;

    EntryRepository& _repository;
    Options _options;
    MemoCardModel _model;
    QList<MemoCardRow*> _rows;

    QLabel* _date = nullptr;
    QHBoxLayout* _dayTools = nullptr;
    QLabel* _error = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QVBoxLayout* _readOnlyRows = nullptr;
    QVBoxLayout* _lineRows = nullptr;
    QWidget* _filler = nullptr;
    QVBoxLayout* _bottomTools = nullptr;
    MemoCardTools* _tools = nullptr;
    std::optional<DeskTheme> _appliedTheme;
};

// The day memo card as a route over the home: a transparent barrier over the whole host widget
// (a press on it closes the card), the card at its placement with its shadow, the resize grip,
// and the open and close animation. Every close but the barrier's goes through closeTopmost, so
// a menu or dialog opened from the card closes before the card does. The card saves when its
// close completes; a save that fails keeps the card open with the failure shown. The overlay
// deletes itself once closed.
class DayMemoOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayMemoOverlay)

public:
    static constexpr int kAnimationMs = 160;

    struct Args
    {
        EntryRepository* repository = nullptr;
        DesktopWindow* window = nullptr;            // the stored size, the route count
        WindowManager* windowManager = nullptr;     // the blur notification; none: no blur close
        QDate day{};
        std::optional<QRectF> anchor{};             // the cell in the host's coordinates
        std::optional<QString> openNoticeFor{};
        MemoCarry onCarry{};
        bool boldText = false;
        UrlLauncher launcher{};                     // none: the system's
        DayTimelineOpener openTimeline{};
        std::function<void(const QString&)> showSnack{};
    };

    DayMemoOverlay(QWidget* host, Args args);
    ~DayMemoOverlay() override;

    DayMemoCard* card() const { return _card; }
    QWidget* grip() const { return _grip; }
    MemoCardPlacement placement() const { return _placement; }
    // The size chosen with the grip for this card; none is the automatic size.
    std::optional<QSizeF> chosenSize() const { return _size; }
    bool closing() const { return _closing; }

    // Closes the topmost route: a popup menu or dialog opened from the card, else the card.
    void closeTopmost();
    // The program lost the focus: as closeTopmost, but a dialog over the card keeps what was typed
    // in it (its save path), since the person did not ask to cancel it.
    void closeTopmostKeeping();
    // Closes the card (the barrier's press): saves, then plays the closing animation. False when
    // the save failed and the card stays.
    bool closeCard();
    // The way out of the program: every menu and dialog opened from the card closes by its own
    // save (closeSaving), then the card saves and closes at once, without its animation.
    void closeForExit();

    // Grip handling (the grip widget calls these; tests may too).
    void _dragGrip(const QPointF& delta);
    void _endGripDrag();
    void _resetSize();

signals:
    // Once, when the card's route has closed (after the closing animation).
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _closeTopmost(bool keeping);
    class Grip;
    class ScaleFade;

    void _layout();
    void _animate(bool opening);
    void _finishClose();
    QWidget* _topChild() const;

    Args _args;
    QPointer<QWidget> _host;
    DayMemoCard* _card = nullptr;
    QWidget* _grip = nullptr;
    ScaleFade* _effect = nullptr;
    QVariantAnimation _animation;
    std::optional<QSizeF> _size;
    MemoCardPlacement _placement;
    bool _closing = false;
    bool _closed = false;
    bool _routeCounted = false;
};

// Closes a popup menu or a dialog as the program's way out does: a dialog that holds typed text
// (the new-entry and description dialogs) by its own save, any other as a cancel does.
void closeSaving(QWidget* window);

// Opens the day memo card over host and returns its overlay (owned by host).
DayMemoOverlay* showDayMemo(QWidget* host, DayMemoOverlay::Args args);

} // namespace tivomer

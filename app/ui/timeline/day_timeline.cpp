/*
 * Shows one day as a header over a scrolling hour grid and joins the parts that draw, edit and
 * handle gestures. A change in the repository or the loaded lanes leads to rebuild, which reads
 * the entries, builds the shared _scene and then lays out and repaints the children. Gestures come
 * back through intents and the edit object, whose messages go to the snack bar. Text in the note
 * card is saved when the card closes, the timeline is hidden or it is destroyed. showDayTimeline
 * wraps all this in a dialog and runs the chosen follow-up after it closes.
 */
#include "app/ui/timeline/day_timeline.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"
#include "app/ui/timeline/description_dialog.h"
#include "app/ui/timeline/timeline_animator.h"
#include "app/ui/timeline/timeline_edits.h"
#include "app/ui/timeline/timeline_gestures.h"
#include "app/ui/timeline/timeline_header.h"
#include "app/ui/timeline/timeline_note_card.h"
#include "app/ui/timeline/timeline_snack.h"
#include "app/ui/timeline/timeline_trash_menu.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace timeline;

// The order of construction matters: the edits and gestures take references to _config and _scene,
// the header and grid need the gestures, and the note card needs the grid. The first rebuild comes
// last because it touches all of them.
DayTimeline::DayTimeline(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config))
{
    Q_ASSERT(_config.repository);
    _scene.day = _config.day;
    _scene.hourHeight = _config.hourHeight;
    // The hours of an empty day stand in if the read below fails, so the scene has a valid range
    // either way.
    std::pair<int, int> hours = timeline::hoursFor({});
    guarded({}, u"timeline: reading the day"_s, [&] { hours = hoursFor(_repo(), _config.day); });
    _scene.startHour = _config.startHour.value_or(hours.first);
    // The last hour never lies before the first: a start of 9 with an end of 7 becomes 9 to 9,
    // which is one row.
    _scene.endHour = std::max(_scene.startHour, _config.endHour.value_or(hours.second));
    if (_config.scrollController) {
        _scroll = _config.scrollController;
    } else {
        _scroll = new TimelineScroll(this);
        _ownScroll = true;
        // Opens with 8 o'clock at the top where the range allows it. With a start hour of 6 and
        // rows of 48 the offset is 2 * 48 = 96; a start hour of 9 gives -1, clamped to 0.
        _scroll->setOffset(std::clamp(8 - _scene.startHour, 0, 24) * _config.hourHeight);
    }

    QPointer<DayTimeline> self(this);
    // _snack is created further down; the lambda looks it up when a message comes, not now.
    _edits = std::make_unique<TimelineEdits>(_config, [self](const QString& text) {
        if (self)
            self->_snack->tell(text);
    });
    _gestures = std::make_unique<TimelineGestures>(
        _config, _scene, *_edits, *this,
        TimelineGestures::Intents{.rebuild = [this] { rebuild(); },
                                  .editBody = [this](const Entry& e, bool chip) { _editBody(e, chip); },
                                  .menu = [this](const Entry& e, QPoint global) { _trashMenu(e, global); }});

    _header = new TimelineHeader(_scene, *_gestures, this);
    _area = new QScrollArea(this);
    _area->setFrameShape(QFrame::NoFrame);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _area->setWidgetResizable(false);
    _area->viewport()->setAutoFillBackground(false);
    _area->setStyleSheet(u"QScrollArea { background: transparent; }"_s);
    _grid = new TimelineGrid(_scene, *_gestures, this);
    _grid->setNowClock([] { return QDateTime::currentDateTime(); });
    _area->setWidget(_grid);
    _grid->setAutoFillBackground(false);
    _gestures->attach(_grid, _area);

    // The scroll bar and _scroll follow each other. The bar holds whole pixels and the offset is a
    // double, so both sides compare rounded values. An offset of 100.4 sets the bar to 100, which
    // then matches and is not written back; this ends the loop and keeps the fraction.
    connect(_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (int(std::lround(_scroll->offset())) != v)
            _scroll->setOffset(v);
    });
    connect(_scroll, &TimelineScroll::offsetChanged, this, [this](double offset) {
        QScrollBar* bar = _area->verticalScrollBar();
        if (bar->value() != int(std::lround(offset)))
            bar->setValue(int(std::lround(offset)));
    });

    // As a child of the grid the card scrolls with the blocks. Its place is worked out again on
    // each text change.
    _noteCard = new TimelineNoteCard(_scene, _grid);
    _noteCard->onDone = [this] { _finishBodyEdit(); };
    connect(_noteCard->field(), &QPlainTextEdit::textChanged, this, &DayTimeline::_placeNoteCard);
    _snack = new TimelineSnack(this, kSnackMs);

    _config.repository->listen(this, [this] { rebuild(); });
    connect(&DayTimelineShared::instance(), &DayTimelineShared::lanesLoaded, this, &DayTimeline::rebuild);
    _loadLanes();
    rebuild();
}

DayTimeline::~DayTimeline()
{
    // Saves an open note while the parts still exist, without hiding or rebuilding widgets that
    // are about to go.
    _finishBodyEdit(false);
    _gestures->leave();
    if (_config.minuteLookup)
        _config.minuteLookup->set({});
    // A scroll controller from the config belongs to someone else and lives on, so it is only
    // detached. The timeline's own one is a child and is deleted with it.
    if (!_ownScroll && _scroll)
        _scroll->detach();
}

std::pair<int, int> DayTimeline::hoursFor(EntryRepository& repository, const QDate& day)
{
    return timeline::hoursFor(repository.entriesOn(day));
}

void DayTimeline::usePreferences(PreferenceStore* preferences)
{
    DayTimelineShared::instance().usePreferences(preferences);
}

void DayTimeline::setAnimationsEnabled(bool on)
{
    TimelineAnimator::setEnabled(on);
}

void DayTimeline::resetSharedForTesting()
{
    DayTimelineShared::instance().forgetLanes();
}

void DayTimeline::setNowClock(std::function<QDateTime()> clock)
{
    _grid->setNowClock(std::move(clock));
}

DeskTheme DayTimeline::_theme() const
{
    return DeskTheme::of(this);
}

QWidget* DayTimeline::grid() const
{
    return _grid;
}

QWidget* DayTimeline::header() const
{
    return _header;
}

QPlainTextEdit* DayTimeline::noteField() const
{
    return _noteCard->field();
}

double DayTimeline::areaWidth() const
{
    return _grid->areaWidth();
}

void DayTimeline::rebuild()
{
    QList<Entry> entries;
    // A failed read keeps what is shown and says so; the next change reads again.
    if (!_read(u"timeline: reading the day"_s, [&] { entries = _repo().entriesOn(_config.day); }))
        return;
    // A start hour set in the config pins the whole range from the constructor, the end included.
    // Otherwise the range follows the entries with each build.
    if (!_config.startHour) {
        const auto hours = timeline::hoursFor(entries);
        _scene.startHour = hours.first;
        _scene.endHour = std::max(_scene.startHour, _config.endHour.value_or(hours.second));
    }
    // Layout and painting below use the scene, so it has to be built first.
    _scene.build(entries, DayTimelineShared::instance().lanes);
    _layoutChildren();
    _header->update();
    _grid->update();
}

void DayTimeline::_layoutChildren()
{
    const double w = width();
    // The header is measured first, since its height decides what is left for the scroll area.
    const double headerH = _header->layOut(w);
    _header->setGeometry(0, 0, int(w), int(headerH));
    _area->setGeometry(0, int(headerH), int(w), std::max(0, height() - int(headerH)));
    // Both ends count: hours 8 to 20 make 13 rows.
    const int rows = _scene.endHour - _scene.startHour + 1;
    const double available = _area->viewport()->height();
    _scene.hourHeight = _config.fit && available > 0 ? fittedHourHeight(available, rows, _config.hourHeight)
                                                     : _config.hourHeight;
    const int contentH = int(std::ceil(rows * _scene.hourHeight + kTopMargin));
    int gridW = _area->viewport()->width();
    // The bar may be needed but not shown yet, in which case the viewport still has its full
    // width. Its width is taken off in advance so the blocks do not end up beneath it: 460 with a
    // bar of 14 leaves 446.
    if (contentH > _area->height() && _area->verticalScrollBar()->isVisible() == false)
        gridW = std::max(0, int(w) - _area->verticalScrollBar()->sizeHint().width());
    _grid->resize(std::max(0, gridW), contentH);
    // The range is the content that does not fit: 1200 high in a viewport of 560 gives 640. This
    // follows the grid's resize because the bar clamps its value to the range that the content
    // size sets.
    _scroll->attach(std::max(0, contentH - _area->viewport()->height()));
    QScrollBar* bar = _area->verticalScrollBar();
    if (bar->value() != int(std::lround(_scroll->offset())))
        bar->setValue(int(std::lround(_scroll->offset())));
    if (_config.minuteLookup) {
        // The lookup is held outside this widget, so it checks that the timeline still exists. The
        // destructor clears it as well.
        QPointer<DayTimeline> self(this);
        _config.minuteLookup->set([self](QPointF global) -> std::optional<int> {
            return self ? self->_minuteAtGlobal(global) : std::nullopt;
        });
    }
    _placeNoteCard();
    _snack->place();
}

void DayTimeline::resizeEvent(QResizeEvent*)
{
    _layoutChildren();
}

void DayTimeline::showEvent(QShowEvent*)
{
    // The first show builds again, as the constructor's build ran before the widget had its final
    // size. Later shows do not.
    if (!_started) {
        _started = true;
        rebuild();
    }
}

void DayTimeline::hideEvent(QHideEvent* event)
{
    // Spontaneous hides come from the window system, such as minimizing the window, and leave the
    // note open. Hides made by the program save and close it.
    if (!event->spontaneous())
        _finishBodyEdit();
    QWidget::hideEvent(event);
}

std::optional<QRectF> DayTimeline::blockRect(const QString& id) const
{
    return _scene.blockRect(id, areaWidth());
}

std::optional<QRectF> DayTimeline::chipRect(const QString& id) const
{
    return _header->chipRect(id);
}

std::optional<QPointF> DayTimeline::globalPointInGrid(QPointF contentPoint) const
{
    // mapToGlobal is given whole pixels here, so the rounding difference is added back: 10.6 is
    // mapped as 11 and then corrected by -0.4.
    return QPointF(_grid->mapToGlobal(contentPoint.toPoint())) + (contentPoint - contentPoint.toPoint());
}

std::optional<QString> DayTimeline::snackText() const
{
    return _snack->text();
}

QImage DayTimeline::render(double devicePixelRatio)
{
    // The image is sized in device pixels: 460 x 640 at a ratio of 2 becomes 920 x 1280. Without
    // the window background flag in the call below, uncovered parts stay transparent.
    QImage image((QSizeF(size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::optional<int> DayTimeline::_minuteAtGlobal(QPointF globalPoint) const
{
    QWidget* vp = _area->viewport();
    if (!isVisible() || vp->width() <= 0 || vp->height() <= 0)
        return std::nullopt;
    const QPointF local =
        QPointF(vp->mapFromGlobal(globalPoint.toPoint())) + (globalPoint - globalPoint.toPoint());
    // Points over the hour labels or outside the viewport have no minute, even if the grid
    // continues there out of sight.
    if (local.x() < kLabelColumn || local.x() > vp->width() || local.y() < 0 || local.y() > vp->height())
        return std::nullopt;
    // Viewport coordinates become content coordinates by adding the scroll offset: y 100 at offset
    // 96 is 196 in the grid.
    return _scene.snappedMinuteAt(local.y() + (_scroll->hasPosition() ? _scroll->offset() : 0));
}

bool DayTimeline::_move(const Entry& entry, int minute)
{
    return _edits->move(entry, minute);
}

bool DayTimeline::_tooMany(const Entry& entry, int start, int end)
{
    return _edits->tooMany(entry, start, end);
}

bool DayTimeline::_read(const QString& what, const std::function<void()>& work)
{
    return _edits->read(what, work);
}

void DayTimeline::_tellTooMany()
{
    _edits->tellTooMany();
}

void DayTimeline::_finishResize(const Entry& entry)
{
    _gestures->finishResize(entry);
}

void DayTimeline::_editBody(const Entry& entry, bool chip)
{
    if (!_repo().canEdit(entry) || !_repo().canHoldBody(entry))
        return;
    // Chips in the header are edited in a dialog, blocks in the note card placed over the grid.
    if (chip)
        guardedTask({}, u"timeline: the description dialog"_s, _editBodyDialog(entry));
    else
        _startBodyEdit(entry);
}

void DayTimeline::_startBodyEdit(const Entry& entry)
{
    // The id and the card's content are set before the rebuild, whose layout places the card. It
    // is shown after that, so it does not appear at an old place.
    _scene.noteId = entry.id();
    _noteCard->open(entry, _theme());
    rebuild();
    _noteCard->showOpen();
}

void DayTimeline::_placeNoteCard()
{
    _noteCard->place(areaWidth());
}

void DayTimeline::_finishBodyEdit(bool shown)
{
    // Makes repeated calls harmless: a hide followed by the destructor saves once.
    if (!_scene.noteId)
        return;
    const auto [text, opened] = _noteCard->close();
    // The id is cleared before the save, because a write to the repository can trigger a rebuild,
    // which must no longer find an open note.
    const QString id = *std::exchange(_scene.noteId, std::nullopt);
    if (shown) {
        _noteCard->hide();
        rebuild();
    }
    _edits->saveBody(id, text, opened);
}

QMenu* DayTimeline::_trashMenu(const Entry& entry, QPoint globalPoint)
{
    if (!_repo().canEdit(entry))
        return nullptr;
    // The menu's action runs later, so it works on copies of the id and entry and does nothing if
    // the timeline is gone or hidden by then.
    QPointer<DayTimeline> self(this);
    const QString id = entry.id();
    return popUpTimelineTrashMenu(this, _theme(), globalPoint, [self, id, entry] {
        if (!self || !self->isVisible())
            return;
        self->_edits->trash(id, entry);
    });
}

// The entry is taken by value because a coroutine keeps only its own copies across a suspension; a
// reference could dangle once the caller returns. After the await, members are reached through the
// guarded pointer for the same reason.
QCoro::Task<> DayTimeline::_editBodyDialog(Entry entry)
{
    QPointer<DayTimeline> self(this);
    std::function<bool()> stillShown = [self] { return self && self->isVisible(); };
    co_await editEntryBody(this, entry, _repo(), std::move(stillShown));
    if (self && self->_config.onWrote)
        self->_config.onWrote(entry.id());
}

void DayTimeline::_loadLanes()
{
    DayTimelineShared::instance().loadLanes();
}

void DayTimeline::_saveLanes()
{
    DayTimelineShared::instance().saveLanes();
}

// --- the dialog ---

QCoro::Task<> showDayTimeline(QWidget* context, QDate day, std::function<void(const Entry&)> onTapEntry,
                              std::function<void(const Entry&, int)> onMove,
                              std::function<void(const Entry&, int)> onResize,
                              std::function<void(int)> addLineAt, EntryRepository& repository,
                              std::function<void(const QString&)> onWrote)
{
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(u"day-timeline-dialog"_s);
    dialog->setModal(true);
    dialog->setFixedSize(460, 640);
    const DeskTheme theme = DeskTheme::of(context);
    DeskTheme::install(dialog, theme);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, theme.surfaceColor());
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);

    // What the dialog hands back runs after it has closed.
    std::function<void()> after;
    DayTimeline::Config config;
    config.repository = &repository;
    config.day = day;
    config.hourHeight = 48;
    config.fit = false;
    config.onMove = std::move(onMove);
    config.onResize = std::move(onResize);
    config.onWrote = std::move(onWrote);
    // Only notes what to do and closes the dialog. The reference to after holds while the dialog
    // is open, since the suspended coroutine keeps its locals alive.
    config.onTapEntry = [dialog, &after, onTapEntry](const Entry& e) {
        if (!dialog)
            return;
        after = [onTapEntry, e] {
            if (onTapEntry)
                onTapEntry(e);
        };
        dialog->accept();
    };
    config.onAddAt = [dialog, &after, addLineAt](int minute) {
        if (!dialog)
            return;
        after = [addLineAt, minute] {
            if (addLineAt)
                addLineAt(minute);
        };
        dialog->accept();
    };
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);
    auto* view = new DayTimeline(std::move(config), dialog);
    view->setObjectName(u"day-timeline"_s);
    layout->addWidget(view, 1);
    auto* close = new QPushButton(tivomer::tr(u"닫기"_s), dialog);
    close->setObjectName(u"day-timeline-close"_s);
    close->setFlat(true);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 8, 0);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    // open returns at once, and the await is set up before control goes back to the event loop, so
    // the finished signal cannot be missed.
    dialog->open();
    auto finished = awaitSignal(dialog.data(), &QDialog::finished);
    co_await finished;
    // The dialog is a child of context and may have been deleted along with it during the wait.
    if (dialog)
        dialog->deleteLater();
    // Empty when the dialog was closed without tapping an entry or a free time.
    if (after)
        after();
}

} // namespace tivomer

/*
 * Shows one day's entries as editable lines on a card and lays that card over a host widget with
 * an opening and a closing animation. Typing changes the card's model; _syncRows matches the row
 * widgets to the model's lines by key, and _styleRow derives a row's look from its line. The model
 * is written by save, which runs before a line is carried away and before the overlay closes, or
 * by the card's destructor if edits are left. The overlay closes one layer at a time, popups and
 * child windows before the card. closeCard stays open when the save fails, while closeForExit
 * closes either way.
 */
#include "app/ui/card/day_memo_card.h"

#include "app/data/entry_repository.h"
#include "app/i18n/entry_labels.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/theme/glass_panel.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/card/memo_card_save.h"
#include "app/ui/card/memo_card_tools.h"
#include "app/ui/timeline/description_dialog.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "channel/window_manager.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

Q_LOGGING_CATEGORY(memoCardLog, "tivomer.memo.card", QtInfoMsg)

namespace {

// The weight of ordinary lines; nothing changes it.
constexpr int kMemoLineWeight = QFont::Normal;

} // namespace

// ---- Card

DayMemoCard::DayMemoCard(EntryRepository& repository, const QDate& day, Options options, QWidget* parent)
    : MemoCardHost(parent), _repository(repository), _options(std::move(options)), _model(repository, day)
{
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    _date = new QLabel(fmtMonthDay(day), this);
    _date->setTextFormat(Qt::PlainText);
    header->addWidget(_date, 0, Qt::AlignVCenter);
    header->addSpacing(8);
    header->addStretch(1);
    _dayTools = new QHBoxLayout;
    _dayTools->setContentsMargins(0, 0, 0, 0);
    header->addLayout(_dayTools);
    column->addLayout(header);

    _error = new QLabel(this);
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    column->addSpacing(6);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    _list = new QWidget;
    _list->setAutoFillBackground(false);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    _readOnlyRows = new QVBoxLayout;
    _readOnlyRows->setSpacing(0);
    _listLayout->addLayout(_readOnlyRows);
    _lineRows = new QVBoxLayout;
    _lineRows->setSpacing(0);
    _listLayout->addLayout(_lineRows);
    _filler = new QWidget(_list);
    _filler->setMinimumHeight(28);
    _filler->setCursor(Qt::IBeamCursor);
    _filler->setFocusPolicy(Qt::NoFocus);
    _filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A press on the empty space below the lines goes to the card's eventFilter, which puts the
    // cursor at the end of the last line.
    _filler->installEventFilter(this);
    _listLayout->addWidget(_filler, 1);
    _scroll->setWidget(_list);
    // The scroll area fills what it holds; the lines lie on the card's paper.
    _list->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
    column->addSpacing(6);

    _bottomTools = new QVBoxLayout;
    _bottomTools->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_bottomTools);

    // Works while the focus is in the card or its children. The card only asks to be closed; the
    // overlay decides what lies topmost.
    auto* escape =
        new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &DayMemoCard::closeRequested);

    applyTheme();

    _syncRows();
    _tools = new MemoCardTools(*this, {.launcher = _options.launcher,
                                       .openTimeline = _options.openTimeline,
                                       .showSnack = _options.showSnack,
                                       .openNoticeFor = _options.openNoticeFor});
    // The first sync ran while _tools was still null and placed the rows alone. This one adds the
    // tools' widget under each row.
    _syncRows();
    focusLine(_model.lineCount() - 1);
}

void DayMemoCard::refreshLines()
{
    _syncRows();
}

void DayMemoCard::restyle()
{
    // Unlike applyTheme, this does not stop when the theme is the same, so it also serves changes
    // in the lines or the day's colour.
    _styleRows();
    update();
}

DayMemoCard::~DayMemoCard()
{
    // Gone without a close: the edits are written now. A failure is logged by the save; there is
    // no card left to show it in.
    if (!_model.saved())
        (void)saveMemoCard(_model, _repository);
}

void DayMemoCard::applyTheme()
{
    const DeskTheme theme = _theme();
    // The overlay calls this for any property change on its host, so an unchanged theme must cost
    // nothing.
    if (_appliedTheme == theme)
        return;
    _appliedTheme = theme;
    _date->setFont(deskFont(13, QFont::Bold, this));
    QPalette datePal = _date->palette();
    datePal.setColor(QPalette::WindowText, theme.subtext());
    _date->setPalette(datePal);
    QPalette errorPal = _error->palette();
    errorPal.setColor(QPalette::WindowText, theme.paletteColor(1));
    _error->setPalette(errorPal);
    _error->setFont(deskFont(12, QFont::DemiBold, this));
    _styleRows();
    update();
}

DeskTheme DayMemoCard::_theme() const
{
    return DeskTheme::of(this);
}

QColor DayMemoCard::paper(const DeskTheme& theme) const
{
    const QColor base = theme.isDark() ? QColor::fromRgba(0xFF22262D) : QColor::fromRgba(0xFFFCF8EC);
    // Until the tools exist the model's day colour counts; afterwards the tools decide. The colour
    // is laid over the base at 22% on a dark theme and 20% on a light one.
    const std::optional<int> tint = _tools ? _tools->paperColor() : _model.dayColor();
    if (!tint)
        return base;
    return alphaBlend(withOpacity(theme.paletteColor(*tint), theme.isDark() ? 0.22 : 0.20), base);
}

void DayMemoCard::paintEvent(QPaintEvent*)
{
    if (_model.carrying())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(paper(_theme()));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

bool DayMemoCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _filler && event->type() == QEvent::MouseButtonPress) {
        _toLastLineEnd();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Tab and Shift+Tab move between the lines and do not leave the card. True is returned in every
// case, which tells Qt that the key was used; on the first or last line the focus simply stays.
bool DayMemoCard::focusNextPrevChild(bool next)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < _rows.size(); ++i)
        if (_rows[i]->field()->hasFocus())
            at = i;
    if (at < 0) {
        // From the description box or a tool: back to the current line.
        focusLine(std::clamp<qsizetype>(_model.currentLine(), 0, _model.lineCount() - 1));
        return true;
    }
    const qsizetype to = at + (next ? 1 : -1);
    if (to >= 0 && to < _model.lineCount())
        focusLine(to);
    return true;
}

qsizetype DayMemoCard::_indexOfRow(const MemoCardRow* row) const
{
    return _model.indexOf(row->key());
}

// Brings the rows in step with the model's lines. Rows are found again by key and reused, so a
// field keeps its cursor and focus when lines around it come or go. Each match is taken out of
// existing; what remains there belongs to lines that are gone. The text of a reused row is not
// refreshed here, so callers that changed it call showText themselves.
void DayMemoCard::_syncRows()
{
    QHash<quint64, MemoCardRow*> existing;
    for (MemoCardRow* row : std::as_const(_rows))
        existing.insert(row->key(), row);
    QList<MemoCardRow*> next;
    for (const MemoCardLine& line : _model.lines()) {
        MemoCardRow* row = existing.take(line.key);
        if (!row) {
            row = new MemoCardRow(line.key, _list);
            // Filled before textChanged is connected, so the first text does not come back through
            // _onLineChanged as an edit.
            row->showText(line.text);
            MemoLineField* field = row->field();
            // The hooks and handlers capture the row and look its index up when they run, because
            // an index stored now would be wrong after a line is added or merged above.
            field->keyHook = [this, row](QKeyEvent* event) { return _onKey(row, event); };
            field->menuHook = [this, row] { return lineMenu(_indexOfRow(row)); };
            connect(field, &QLineEdit::textChanged, this,
                    [this, row](const QString& text) { _onLineChanged(row, text); });
            connect(field, &QLineEdit::returnPressed, this, [this, row] { _newLineAfter(_indexOfRow(row)); });
            connect(field, &MemoLineField::focusChanged, this, [this, row](bool in) {
                if (in)
                    _model.setCurrentLine(int(_indexOfRow(row)));
                // All rows are styled again, since the check box of a blank line and the hint
                // depend on which line has the focus.
                _styleRows();
            });
            connect(row->checkBox(), &MemoCheckBox::toggled, this, [this, row] {
                const qsizetype i = _indexOfRow(row);
                _model.line(i).flags ^= flagDone;
                _styleRow(i);
            });
            connect(row->checkBox(), &MemoCheckBox::dragStarted, this,
                    [this, row](const QPointF& at) { _startMove(_indexOfRow(row), at); });
        }
        next.append(row);
    }
    // Rows of lines merged away go after this turn of the event loop, not under a running handler.
    for (MemoCardRow* gone : std::as_const(existing)) {
        gone->hide();
        _lineRows->removeWidget(gone);
        gone->deleteLater();
    }
    // Every row is taken out and added again in the model's order, each followed by its tool
    // widget: row A, below A, row B, below B. removeWidget only takes a widget out of the layout;
    // it keeps its parent and stays alive.
    for (MemoCardRow* row : std::as_const(_rows)) {
        _lineRows->removeWidget(row);
        if (_tools)
            _lineRows->removeWidget(_tools->below(row->key()));
    }
    for (MemoCardRow* row : std::as_const(next)) {
        _lineRows->addWidget(row);
        row->show();
        // The description box and the comment panel of the line, when open.
        if (_tools) {
            QWidget* below = _tools->below(row->key());
            below->setParent(_list);
            _lineRows->addWidget(below);
            // A tool widget without content is hidden.
            below->setVisible(below->layout() && below->layout()->count() > 0);
        }
    }
    _rows = next;
    _styleRows();
}

int DayMemoCard::_lineWeight(qsizetype i) const
{
    const int flags = _model.line(i).flags;
    // A notice or a weight above 2 makes the line heavy. The boldText option lifts both levels:
    // ordinary lines go from Normal to Bold, heavy ones from ExtraBold to Black.
    const bool heavy = (flags & flagNotice) || Entry::weightOf(flags) > 2;
    if (heavy)
        return _options.boldText ? QFont::Black : QFont::ExtraBold;
    return _options.boldText ? QFont::Bold : kMemoLineWeight;
}

QColor DayMemoCard::_textColor(const DeskTheme& theme, qsizetype i) const
{
    if (_tools)
        return _tools->textColor(theme, i);
    const MemoCardLine& line = _model.line(i);
    return (line.flags & flagTextColor) ? theme.paletteColor(line.color) : theme.text();
}

void DayMemoCard::_styleRows()
{
    for (qsizetype i = 0; i < _rows.size(); ++i)
        _styleRow(i);
}

void DayMemoCard::_styleRow(qsizetype i)
{
    // The index can be -1 when a row's key has left the model, or lie past the rows while a new
    // line has none yet.
    if (i < 0 || i >= _rows.size())
        return;
    const DeskTheme theme = _theme();
    const MemoCardLine& line = _model.line(i);
    MemoCardRow* row = _rows[i];
    const bool focused = row->field()->hasFocus();
    MemoRowLook look;
    look.paletteColor = theme.paletteColor(line.color);
    look.text = _textColor(theme, i);
    look.subtext = theme.subtext();
    look.accent = theme.accent();
    look.dark = theme.isDark();
    look.done = (line.flags & flagDone) != 0;
    look.weight = _lineWeight(i);
    // A blank line shows its check box only while it has the focus, so the empty line at the end
    // looks like plain paper.
    look.checkBoxVisible = !line.blank() || focused;
    // The hint shows in the focused line, and also without focus when the card has a single line.
    look.hint = focused || _model.lineCount() == 1 ? tivomer::tr(u"새 일정"_s) : QString();
    if (line.entry && !line.entry->by().isEmpty())
        look.tooltip = editedLabel(*line.entry);
    if (line.entry && !line.entry->source().isEmpty() && _repository.saveTargets().isEmpty())
        look.source = line.entry->source();
    if (line.flags & flagDday)
        look.dday = ddayLabel(_model.day());
    // Carrying needs an entry to hand over and someone to take it, so a line without an entry or a
    // card without onCarry cannot be dragged.
    row->checkBox()->setDraggable(line.entry.has_value() && bool(_options.onCarry));
    row->applyLook(look);
    if (_tools)
        _tools->styleRow(i);
}

// Backspace at the very start of a line joins it to the line above. False leaves the key to the
// field, which then deletes as usual.
bool DayMemoCard::_onKey(MemoCardRow* row, QKeyEvent* event)
{
    if (event->type() != QEvent::KeyPress || event->key() != Qt::Key_Backspace)
        return false;
    const qsizetype i = _indexOfRow(row);
    MemoLineField* field = row->field();
    // The first line has nothing above it, and during composition the key belongs to the input
    // method, which takes back part of the syllable.
    if (i <= 0 || field->composing())
        return false;
    // An empty field may always join; one with text only when the cursor is at 0 and nothing is
    // selected.
    if (!field->text().isEmpty() && (field->hasSelectedText() || field->cursorPosition() != 0))
        return false;
    const std::optional<int> join = _model.mergeIntoPrevious(i);
    if (!join)
        return false;
    _syncRows();
    // The row above is a reused one, so the sync left its old text; the joined text is shown here
    // before the cursor goes to the join.
    _rows[i - 1]->showText(_model.line(i - 1).text);
    focusLine(i - 1, join);
    return true;
}

void DayMemoCard::_newLineAfter(qsizetype i)
{
    if (i < 0)
        return;
    // The model may answer with a line that is already there instead of adding one, so the rows
    // are synced only when the count changed.
    const qsizetype before = _model.lineCount();
    const qsizetype focus = _model.newLineAfter(i);
    if (_model.lineCount() != before)
        _syncRows();
    focusLine(focus);
}

void DayMemoCard::_onLineChanged(MemoCardRow* row, const QString& text)
{
    const qsizetype i = _indexOfRow(row);
    if (i < 0)
        return;
    // True means the field has to take over the model's text, which can differ from what was
    // typed.
    if (_model.textChanged(i, text))
        row->showText(_model.line(i).text);
    _styleRow(i);
}

// Puts the cursor into line i, at the offset or, without one, at the end. An index out of range is
// ignored.
void DayMemoCard::focusLine(qsizetype i, std::optional<int> offset)
{
    if (i < 0 || i >= _model.lineCount())
        return;
    // The key is kept instead of the index, because the second run comes later and the line may
    // have moved or gone by then.
    const quint64 key = _model.line(i).key;
    auto apply = [this, key, offset] {
        const qsizetype at = _model.indexOf(key);
        if (at < 0 || at >= _rows.size() || _model.carrying())
            return;
        MemoLineField* field = _rows[at]->field();
        field->setFocus(Qt::OtherFocusReason);
        field->deselect();
        field->setCursorPosition(offset.value_or(int(field->text().size())));
    };
    apply();
    // Runs once more after the current event, in case its handling moves the focus elsewhere. With
    // this as context the call is dropped if the card is destroyed first.
    QTimer::singleShot(0, this, apply);
}

void DayMemoCard::_toLastLineEnd()
{
    focusLine(_model.lineCount() - 1);
}

// The field's own edit menu with the notice switch put on top. Null for an index without a row;
// otherwise the caller owns the menu.
QMenu* DayMemoCard::lineMenu(qsizetype i)
{
    if (i < 0 || i >= _rows.size())
        return nullptr;
    QMenu* menu = _rows[i]->field()->createStandardContextMenu();
    const bool notice = _model.line(i).flags & flagNotice;
    auto* toggle = new QAction(notice ? tivomer::tr(u"공지 해제"_s) : tivomer::tr(u"공지로 만들기"_s), menu);
    const quint64 key = _model.line(i).key;
    // Found by key when chosen, as the lines can change while the menu is open; a line that is
    // gone gives -1, which _toggleNotice ignores.
    connect(toggle, &QAction::triggered, this, [this, key] { _toggleNotice(_model.indexOf(key)); });
    QAction* first = menu->actions().value(0);
    menu->insertAction(first, toggle);
    if (first)
        menu->insertSeparator(first);
    return menu;
}

void DayMemoCard::_toggleNotice(qsizetype i)
{
    if (i < 0 || i >= _model.lineCount())
        return;
    if (_tools) {
        _tools->toggleNotice(i);
        return;
    }
    _model.line(i).flags ^= flagNotice;
    _styleRow(i);
}

// Hands the line's entry to onCarry and hides the card. The card is saved first so that the entry
// carries the latest typing; when that fails, the card stays with its error and nothing is
// carried.
void DayMemoCard::_startMove(qsizetype i, const QPointF& globalPosition)
{
    if (!_options.onCarry || i < 0 || i >= _model.lineCount() || !_model.line(i).entry || _model.carrying())
        return;
    const quint64 key = _model.line(i).key;
    if (!save())
        return;
    // Saving can change the lines, so the index passed in is no longer relied on.
    const qsizetype at = _model.indexOf(key);
    // The save brings each line's entry up to what it wrote; a line whose entry it deleted has
    // none left, and a deleted entry is never carried.
    if (at < 0 || !_model.line(at).entry)
        return;
    const Entry& written = *_model.line(at).entry;
    // The repository's present copy is carried, not the model's, since the entry may have changed
    // or been deleted elsewhere.
    const std::optional<Entry> carried = _repository.current(written);
    if (!carried || carried->deleted()) {
        qCInfo(memoCardLog) << "carry refused: the entry is gone";
        return;
    }
    // Set before hide and the signal: painting, focusLine and the overlay all ask carrying() to
    // tell a carried card from an open one.
    _model.setCarrying(true);
    hide();
    emit carryStarted();
    _options.onCarry(*carried, globalPosition);
}

bool DayMemoCard::save()
{
    // A syllable still being composed is part of what was typed.
    for (MemoCardRow* row : std::as_const(_rows))
        row->field()->commitComposition();
    const MemoCardSaveResult result = saveMemoCard(_model, _repository);
    // A save that did not run counts as success, so it does not keep the card from closing.
    if (!result.ran || result.ok())
        return true;
    // The card stays with what it could not write; the written lines now show their new form.
    _syncRows();
    for (qsizetype i = 0; i < _rows.size(); ++i)
        _rows[i]->showText(_model.line(i).text);
    _showSaveFailure(result.failures);
    return false;
}

void DayMemoCard::_showSaveFailure(const QStringList& failures)
{
    _error->setText(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, failures.join(u'\n')}}));
    _error->show();
}

// ---- Overlay

// Fades the card in and scales it from 0.94 to 1 about its centre, drawing a snapshot, so the
// card's fields stay live (and keep the focus) while it plays.
class DayMemoOverlay::ScaleFade final : public QGraphicsEffect
{
public:
    using QGraphicsEffect::QGraphicsEffect;

    void setProgress(double t)
    {
        _t = t;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        // At progress 0.5 the card is drawn at 0.97 of its size and half its opacity. The
        // overlay's paintEvent scales the shadow by the same formula, so the two must change
        // together.
        const double scale = 0.94 + 0.06 * _t;
        painter->save();
        painter->setOpacity(painter->opacity() * _t);
        painter->translate(centre);
        painter->scale(scale, scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double _t = 0;
};

// The 22 × 22 resize square in the card's bottom-right corner.
class DayMemoOverlay::Grip final : public QWidget
{
public:
    explicit Grip(DayMemoOverlay& overlay) : QWidget(&overlay), _overlay(overlay)
    {
        setCursor(Qt::SizeFDiagCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0, 0, 0, 0x66), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double s = width() - 6;
        p.drawLine(QPointF(s - 8, s), QPointF(s, s - 8));
        p.drawLine(QPointF(s - 3, s), QPointF(s, s - 3));
    }

    // The grip's mouse handlers accept every event, because a press passed on to the overlay
    // closes the card when it falls outside the card's rectangle.
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (event->button() != Qt::LeftButton)
            return;
        // Global positions are used because the grip moves along with the corner, which would
        // shift local ones during the drag.
        _last = event->globalPosition();
        _moved = false;
        _pressed = true;
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        event->accept();
        if (!_pressed)
            return;
        const QPointF delta = event->globalPosition() - _last;
        _last = event->globalPosition();
        if (delta.isNull())
            return;
        _moved = true;
        _overlay._dragGrip(delta);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // A click without movement stores no size. The release that follows a double click finds
        // _pressed false, so it does not store a size over the reset.
        if (_pressed && _moved)
            _overlay._endGripDrag();
        _pressed = false;
        _moved = false;
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        event->accept();
        _overlay._resetSize();
    }

private:
    DayMemoOverlay& _overlay;
    QPointF _last;
    bool _pressed = false;
    bool _moved = false;
};

// Covers the whole host and follows its size through the event filter. The card and the grip must
// both exist before _layout, which places them.
DayMemoOverlay::DayMemoOverlay(QWidget* host, Args args) : QWidget(host), _args(std::move(args)), _host(host)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);
    // The size last stored by the user; when empty, placeMemoCard gets no size and picks one
    // itself.
    _size = _args.window ? _args.window->memoSize() : std::nullopt;

    _card = new DayMemoCard(*_args.repository, _args.day,
                            {.onCarry = _args.onCarry,
                             .openNoticeFor = _args.openNoticeFor,
                             .boldText = _args.boldText,
                             .launcher = _args.launcher ? _args.launcher : systemUrlLauncher(),
                             .openTimeline = _args.openTimeline,
                             .showSnack = _args.showSnack},
                            this);
    connect(_card, &DayMemoCard::closeRequested, this, &DayMemoOverlay::closeTopmost);
    connect(_card, &DayMemoCard::carryStarted, this, [this] {
        _grip->hide();
        update();
    });
    _grip = new Grip(*this);
    _layout();

    _animation.setDuration(kAnimationMs);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (_effect)
            _effect->setProgress(v.toDouble());
        update();
    });
    // Both directions end here, and _closing tells them apart. After opening, the effect is
    // removed so that the card paints directly again; closing creates a new one.
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (_closing) {
            _finishClose();
            return;
        }
        _card->setGraphicsEffect(nullptr); // deletes the effect
        _effect = nullptr;
        _grip->setVisible(!_card->carrying());
        update();
    });

    show();
    raise();
    if (_args.window) {
        // Each routePushed needs exactly one routePopped. _routeCounted records the open one, so
        // _finishClose and the destructor cannot both pop it.
        _args.window->routePushed(true);
        _routeCounted = true;
    }
    if (_args.windowManager) {
        // The listener is held by the window manager and may be called after the overlay is gone,
        // which the guarded pointer turns into a no-op.
        QPointer<DayMemoOverlay> self(this);
        _args.windowManager->setFocusLostListener([self] {
            if (!self || self->_closing)
                return;
            qCDebug(memoCardLog) << "the program lost the focus: closing the topmost route";
            (void)guarded({}, u"day memo: closing on focus loss"_s, [&self] { self->closeTopmostKeeping(); });
        });
    }
    _animate(true);
    _card->focusLine(_card->model().lineCount() - 1);
}

// Also covers an overlay destroyed without a close, for example together with its host.
DayMemoOverlay::~DayMemoOverlay()
{
    if (_host)
        _host->removeEventFilter(this);
    // Once closing has begun the listener is already cleared, and a newer overlay may have set its
    // own, which must not be removed here.
    if (!_closing && _args.windowManager)
        _args.windowManager->setFocusLostListener({});
    if (_routeCounted && _args.window)
        _args.window->routePopped();
}

// The overlay is a child of the host and deletes itself after closing, so the caller does not
// delete it.
DayMemoOverlay* showDayMemo(QWidget* host, DayMemoOverlay::Args args)
{
    return new DayMemoOverlay(host, std::move(args));
}

void DayMemoOverlay::_layout()
{
    _placement = placeMemoCard(size(), _args.anchor, _size);
    _card->setGeometry(_placement.card.toAlignedRect());
    _grip->setGeometry(_placement.grip.toAlignedRect());
    _grip->raise();
    update();
}

bool DayMemoOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _host && event->type() == QEvent::Resize) {
        setGeometry(_host->rect());
        _layout();
    }
    // A new theme is installed on the host as a property.
    if (watched == _host && event->type() == QEvent::DynamicPropertyChange)
        _card->applyTheme();
    return QWidget::eventFilter(watched, event);
}

// Paints the card's shadow alone; the card paints itself. While the animation runs, the shadow
// grows and darkens with it: its alpha is 57 at half way and 114 when fully open.
void DayMemoOverlay::paintEvent(QPaintEvent*)
{
    if (_card->carrying() || !_card->isVisible())
        return;
    const double t = _animation.state() == QAbstractAnimation::Running ? _animation.currentValue().toDouble()
                                                                       : (_closed ? 0.0 : 1.0);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = _placement.card;
    const double scale = 0.94 + 0.06 * t;
    p.translate(card.center());
    p.scale(scale, scale);
    p.translate(-card.center());
    paintBoxShadow(p, card, 6, {QColor(0, 0, 0, int(0.45 * 255 * t)), QPointF(0, 8), 22, 0});
}

// Accepts every press, so the host below does not react to it. A press outside the card closes it;
// while a line is carried the hidden card's place counts as outside too.
void DayMemoOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (_placement.card.contains(event->position()) && !_card->carrying())
        return;
    closeCard();
}

void DayMemoOverlay::_animate(bool opening)
{
    // An effect is still there when closing starts before the opening has ended; it is used again.
    if (!_effect) {
        _effect = new ScaleFade(_card);
        _effect->setProgress(opening ? 0.0 : 1.0);
        _card->setGraphicsEffect(_effect);
    }
    _grip->hide();
    _animation.stop();
    if (!opening) {
        _animation.setDirection(QAbstractAnimation::Backward);
        // Closing plays the same 0 to 1 backwards from its end, so a card closed half way through
        // its opening first jumps to full size.
        _animation.setCurrentTime(_animation.duration());
    } else {
        _animation.setDirection(QAbstractAnimation::Forward);
    }
    _animation.start();
}

// Finds a visible window opened from the card or the overlay, by following the parents up to this.
// The search starts at the parent, so the overlay never finds itself. The active modal window is
// asked for first, as it is the one on top when dialogs are nested.
QWidget* DayMemoOverlay::_topChild() const
{
    const auto fromCard = [this](QWidget* w) {
        for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
            if (p == this)
                return true;
        return false;
    };
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible() && fromCard(modal))
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && fromCard(w))
            return w;
    }
    return nullptr;
}

void DayMemoOverlay::closeTopmost()
{
    _closeTopmost(false);
}

void DayMemoOverlay::closeTopmostKeeping()
{
    _closeTopmost(true);
}

// Closes one layer per call: an open popup, else a child window, else the card. With keeping, a
// child's input is saved as it closes; without it, a dialog is rejected. Once the card is closing,
// calls do nothing.
void DayMemoOverlay::_closeTopmost(bool keeping)
{
    if (_closing)
        return;
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    if (QWidget* child = _topChild()) {
        if (keeping)
            closeSaving(child);
        else if (auto* dialog = qobject_cast<QDialog*>(child))
            dialog->reject();
        else
            child->close();
        return;
    }
    (void)closeCard();
}

// Returns false only when the save failed; the card then stays open with its error. A repeated
// call while closing returns true without saving again.
bool DayMemoOverlay::closeCard()
{
    if (_closing)
        return true;
    if (!_card->save())
        return false;
    // Set after the save, so that a failed one leaves the overlay fully usable.
    _closing = true;
    if (_args.windowManager)
        _args.windowManager->setFocusLostListener({});
    // The card is already hidden during a carry, so there is nothing to animate.
    if (_card->carrying()) {
        _finishClose();
        return true;
    }
    _animate(false);
    return true;
}

// Closes everything at once, without animation. At most 16 windows are closed, so one that refuses
// to go cannot hold up the exit. A card that is already closing was saved by closeCard and is not
// saved again; a failed save is logged and the exit goes on.
void DayMemoOverlay::closeForExit()
{
    // Innermost first: a description over the card's timeline dialog saves before the dialog
    // under it closes. Each close lets the awaits it ends run before the next one.
    for (int left = 16; left > 0; --left) {
        QWidget* top = QApplication::activePopupWidget();
        if (!top)
            top = _topChild();
        if (!top)
            break;
        closeSaving(top);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    if (!_closing && !_card->save())
        qCWarning(memoCardLog) << "the card could not save on the way out";
    _closing = true;
    if (_args.windowManager)
        _args.windowManager->setFocusLostListener({});
    // An animation stopped before its end does not emit finished, so _finishClose is called
    // directly.
    _animation.stop();
    _finishClose();
}

// Clicks the window's own save button, so its checks and writing run as if the user had pressed
// it. The buttons are found by object name, which must match the names set in the two dialogs. If
// the window is still visible after the click, or has no such button, it is rejected or closed
// without saving.
void closeSaving(QWidget* window)
{
    const char* save = nullptr;
    if (qobject_cast<NewEntryDialog*>(window))
        save = "new-entry-ok";
    else if (qobject_cast<DescriptionDialog*>(window))
        save = "description-save";
    if (save) {
        if (auto* button = window->findChild<QPushButton*>(QLatin1String(save))) {
            button->click();
            if (!window->isVisible())
                return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->reject();
    else
        window->close();
}

// Reached from the end of the animation, a carry and the exit; _closed lets it run once. The
// overlay may be inside one of its own handlers here, hence deleteLater.
void DayMemoOverlay::_finishClose()
{
    if (_closed)
        return;
    _closed = true;
    hide();
    if (_routeCounted && _args.window) {
        _routeCounted = false;
        _args.window->routePopped();
    }
    emit closed();
    deleteLater();
}

void DayMemoOverlay::_dragGrip(const QPointF& delta)
{
    // The drag starts from the size on screen, as _size is empty until the user has chosen one. A
    // card of 300 × 200 moved by (10, -5) asks for 310 × 195, which is then clamped to the
    // placement.
    const QSizeF now = _placement.card.size();
    _size = clampMemoCardSize(QSizeF(now.width() + delta.x(), now.height() + delta.y()), _placement);
    _layout();
}

void DayMemoOverlay::_endGripDrag()
{
    // Stored once at the end of the drag, not at each step.
    if (_args.window)
        _args.window->setMemoSize(_size);
}

void DayMemoOverlay::_resetSize()
{
    // Without a size _layout returns to the default placement, and the empty value is stored so
    // that the next card opens that way too.
    _size.reset();
    _layout();
    if (_args.window)
        _args.window->setMemoSize(std::nullopt);
}

} // namespace tivomer

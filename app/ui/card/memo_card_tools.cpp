/*
 * Connects the parts of a memo card beyond its text fields to the card's model. A callback changes
 * a model line and then asks the card to restyle or lay out its lines, and the card comes back
 * through styleRow() and below() to bring the widgets up to date. Callbacks set on a row's parts
 * hold the line's key or entry id and look the index up anew, because lines can move or go before
 * a queued click arrives. What is open under a line is kept as a line key and an entry id, so
 * boxes and panels can be thrown away and rebuilt from that state.
 */
#include "app/ui/card/memo_card_tools.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/models/memo_line.h"
#include "app/platform/error_boundary.h"
#include "app/ui/card/line_comments.h"
#include "app/ui/card/line_description.h"
#include "app/ui/card/line_target.h"
#include "app/ui/card/memo_card_host.h"
#include "app/ui/card/memo_card_row.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Finds the part of a row that is already a widget of type T, so a restyle on every keystroke
// updates it instead of making it again.
template <typename T>
T* partAs(MemoCardRow* row, MemoCardRow::Part part)
{
    // The cast gives null for an empty slot and also for a widget of another type, so callers make
    // a new part in both cases.
    return qobject_cast<T*>(row->part(part));
}

} // namespace

// The card is the QObject parent, so these tools are deleted with it at the latest. Styling and
// the colour queries use the two bars without a null check, so the card may call them only once
// this constructor has made both.
MemoCardTools::MemoCardTools(MemoCardHost& card, Options options)
    : QObject(&card), _card(card), _options(std::move(options))
{
    MemoCardModel& model = _card.model();
    EntryRepository& repository = _card.repository();
    const DeskTheme theme = DeskTheme::of(&_card);

    // Only the key is set here, not _setBodyOpen(), because no holder exists yet: the box is built
    // when the card first calls below(). When no line has an entry with this id, nothing is
    // opened.
    if (_options.openNoticeFor)
        for (const MemoCardLine& line : model.lines())
            if (line.entry && line.entry->id() == *_options.openNoticeFor) {
                _bodyOpen = line.key;
                break;
            }

    // Read-only rows, above the lines.
    for (const Entry& e : model.external()) {
        auto* row = new ExternalRow(e, theme, &_card);
        connect(row, &ExternalRow::openLink, this, &MemoCardTools::openLink);
        _card.readOnlyRows()->addWidget(row);
    }

    // The day tools.
    _dayTools = new DayTools(model.day(), theme, &_card);
    _dayTools->setUrlLauncher(_options.launcher);
    _dayTools->showSnack = _options.showSnack;
    // The day tools pull a fresh copy of the current line through this reader, so nothing has to
    // be pushed to them when the current line changes. A card without lines gives nullopt, and a
    // line without an entry has an empty place.
    _dayTools->setReader([this]() -> std::optional<DayTools::Current> {
        const qsizetype i = _current();
        if (i < 0)
            return std::nullopt;
        const MemoCardLine& line = _card.model().line(i);
        return DayTools::Current{.flags = line.flags,
                                 .blank = line.blank(),
                                 .share = {.text = line.text,
                                           .place = line.entry ? line.entry->place() : QString(),
                                           .description = line.description(),
                                           .link = line.link}};
    });
    _dayTools->onToggleNotice = [this] { toggleNotice(_current()); };
    _dayTools->onOpenDayView = [this] {
        if (_options.openTimeline)
            _options.openTimeline(_card.model().day(), timelineCallbacks());
    };
    _card.dayTools()->addWidget(_dayTools);

    // The tool bar.
    _bar = new LineToolsBar(repository, model.day(), theme, &_card);
    // The colour is set before stateChanged is connected below, so loading it cannot run the
    // handler that writes the model and restyles the card.
    _bar->setDayColor(model.dayColor());
    // The bar works on a copy of the current line. The second function writes back colour, flags
    // and text only; an entry or target changed in the copy is ignored.
    _bar->setLineAccess(
        [this]() -> ToolLine {
            const qsizetype i = _current();
            if (i < 0)
                return {};
            const MemoCardLine& l = _card.model().line(i);
            return {.color = l.color, .flags = l.flags, .text = l.text, .entry = l.entry, .target = l.target};
        },
        [this](const ToolLine& tool, LineToolsBar::Focus focus) {
            const qsizetype i = _current();
            if (i < 0)
                return;
            MemoCardLine& l = _card.model().line(i);
            l.color = tool.color;
            l.flags = tool.flags;
            // The row's field is rewritten only when the text differs, so a mere colour change
            // leaves it alone. lastLength has to follow a text set from code, as it does in
            // hideTimeOf().
            if (tool.text != l.text) {
                l.text = tool.text;
                l.lastLength = int(l.text.size());
                if (MemoCardRow* row = _card.row(i))
                    row->showText(l.text);
            }
            _card.restyle();
            if (focus != LineToolsBar::Focus::none)
                _card.focusLine(i);
        });
    connect(_bar, &LineToolsBar::stateChanged, this, [this] {
        _card.model().setDayColor(_bar->state().dayColor);
        _card.restyle();
    });
    _card.bottomTools()->addWidget(_bar);

    // Comments come and go with the team service's notifications.
    repository.listen(this, [this] { _card.restyle(); });
}

MemoCardTools::~MemoCardTools() = default;

const LineToolsState& MemoCardTools::toolsState() const
{
    return _bar->state();
}

// Forces the model's current line into range: with 3 lines, 5 becomes 2 and -1 becomes 0. Without
// lines it returns -1, which callers must test; the early exit also keeps std::clamp from getting
// an upper bound below its lower one, which is undefined.
qsizetype MemoCardTools::_current() const
{
    const qsizetype n = _card.model().lineCount();
    return n == 0 ? -1 : std::clamp<qsizetype>(_card.model().currentLine(), 0, n - 1);
}

QColor MemoCardTools::textColor(const DeskTheme& theme, qsizetype i) const
{
    const MemoCardLine& line = _card.model().line(i);
    return lineTextColor(theme, _bar->state(), i == _current(), line.flags, line.color);
}

std::optional<int> MemoCardTools::paperColor() const
{
    return shownDayColor(_bar->state());
}

void MemoCardTools::_refreshBars()
{
    _bar->refresh();
    _dayTools->refresh();
}

// Brings one row's parts in line with its model line, and can run again at any time: a wanted part
// is made only when missing or out of date, and an unwanted one is taken out with a null
// setPart(). Clicks are therefore connected once per widget, not once per restyle.
void MemoCardTools::styleRow(qsizetype i)
{
    MemoCardRow* row = _card.row(i);
    if (!row || i >= _card.model().lineCount())
        return;
    MemoCardLine& line = _card.model().line(i);
    EntryRepository& repository = _card.repository();
    const DeskTheme theme = DeskTheme::of(&_card);
    const quint64 key = line.key;

    // Notice tag in front of a notice line.
    if (line.flags & flagNotice) {
        if (!partAs<NoticeTagButton>(row, MemoCardRow::Part::notice)) {
            auto* tag = new NoticeTagButton(theme);
            // Queued, because toggling restyles the row and takes this tag out; a direct call
            // could remove the button while its own click is still being handled. If the line has
            // gone by then, indexOf() gives -1 and toggleNotice() returns at once.
            connect(tag, &NoticeTagButton::clicked, this, [this, key] { toggleNotice(_card.model().indexOf(key)); },
                    Qt::QueuedConnection);
            row->setPart(MemoCardRow::Part::notice, tag);
        }
    } else if (row->part(MemoCardRow::Part::notice)) {
        row->setPart(MemoCardRow::Part::notice, nullptr);
    }

    // The link label.
    auto* link = partAs<LineLinkLabel>(row, MemoCardRow::Part::link);
    if (line.link.isEmpty()) {
        if (link)
            row->setPart(MemoCardRow::Part::link, nullptr);
    } else if (!link || link->property("link").toString() != line.link) {
        // A label is made for one link text, remembered in its "link" property. When the line's
        // link changes from "a" to "b", the property still says "a", so a new label replaces the
        // old one; with equal texts the label is kept.
        link = new LineLinkLabel(line.link, theme);
        link->setProperty("link", line.link);
        connect(link, &LineLinkLabel::openLink, this, &MemoCardTools::openLink);
        connect(link, &LineLinkLabel::removeLink, this, [this, key] {
            const qsizetype at = _card.model().indexOf(key);
            if (at < 0)
                return;
            _card.model().line(at).link.clear();
            _card.restyle();
        }, Qt::QueuedConnection);
        row->setPart(MemoCardRow::Part::link, link);
    }

    // The save-target tag, while any target exists and the line is not blank.
    if (!repository.saveTargets().isEmpty() && !line.blank()) {
        auto* tag = partAs<TargetTag>(row, MemoCardRow::Part::target);
        if (!tag) {
            tag = new TargetTag(repository, theme);
            connect(tag, &TargetTag::chosen, this, [this, key](const std::optional<QString>& target) {
                const qsizetype at = _card.model().indexOf(key);
                if (at < 0)
                    return;
                _card.model().line(at).target = target;
                _card.restyle();
                _card.focusLine(at);
            }, Qt::QueuedConnection);
            row->setPart(MemoCardRow::Part::target, tag);
        }
        // Set on each pass and not only when the tag is made, so a kept tag also follows a target
        // changed elsewhere.
        tag->setTarget(line.target);
    } else if (row->part(MemoCardRow::Part::target)) {
        row->setPart(MemoCardRow::Part::target, nullptr);
    }

    // The comment button of a team entry with a comment source.
    if (line.entry && repository.commentsFor(*line.entry)) {
        auto* button = partAs<CommentButton>(row, MemoCardRow::Part::comment);
        if (!button) {
            button = new CommentButton(repository, *line.entry, theme);
            const QString id = line.entry->id();
            connect(button, &CommentButton::clicked, this, [this, id] {
                // One id is held for the whole card, so opening the comments of "b" while "a" is
                // open closes "a". The state changes first because both the restyle and the
                // rebuild read it. The focus step tests !open as well, since after closing, _panel
                // can still point at the old panel, which _fill() deletes only later.
                const bool open = _commentsOpen == id;
                _commentsOpen = open ? std::nullopt : std::optional<QString>(id);
                _card.restyle();
                _rebuildBelow();
                if (!open && _panel)
                    _panel->input()->setFocus();
            }, Qt::QueuedConnection);
            row->setPart(MemoCardRow::Part::comment, button);
        }
        button->setOpen(_commentsOpen == line.entry->id());
    } else if (row->part(MemoCardRow::Part::comment)) {
        row->setPart(MemoCardRow::Part::comment, nullptr);
    }

    _placeArrow(i);
    // Both bars show the current line, so restyling another row does not need to refresh them.
    if (i == _current())
        _refreshBars();
}

void MemoCardTools::_placeArrow(qsizetype i)
{
    MemoCardRow* row = _card.row(i);
    const MemoCardLine& line = _card.model().line(i);
    QLineEdit* field = row->field();
    // The arrow is a direct child of the text field, not a part of the row. It is found again by
    // type and hidden when not wanted, so it and its connection are reused.
    auto* arrow = field->findChild<DescriptionArrow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!showsArrow(_card.repository(), line.entry, line.text)) {
        if (arrow)
            arrow->hide();
        // Gives the text back the width that was reserved for the arrow.
        field->setTextMargins(0, 0, 0, 0);
        return;
    }
    const DeskTheme theme = DeskTheme::of(&_card);
    const quint64 key = line.key;
    if (!arrow) {
        arrow = new DescriptionArrow(theme, field);
        connect(arrow, &DescriptionArrow::clicked, this, [this, key] {
            const qsizetype at = _card.model().indexOf(key);
            if (at < 0)
                return;
            // pressArrow() works with line indexes while the state here is a key. The open key is
            // turned into an index for the call, and an open result is stored as this line's key,
            // so it stays right when lines are inserted above.
            const BodyState next = pressArrow(_bodyOpenIndex(), int(at), _card.model().line(at).description());
            _setBodyOpen(next.bodyOpen ? std::optional<quint64>(key) : std::nullopt, next.focusBody);
        }, Qt::QueuedConnection);
    }
    field->setTextMargins(0, 0, int(kArrowRoom), 0);
    // A description of blanks only counts as none.
    arrow->setState(_bodyOpen == key, !line.description().trimmed().isEmpty());
    arrow->setPaper(_card.paper(theme));
    // The arrow follows the text, so its place is worked out from the text's width in the field's
    // own font. It is centred in height: a field 30 high and an arrow 18 high give a top of (30 -
    // 18) / 2 = 6.
    const QFontMetricsF fm(field->font(), field);
    const double w = fm.horizontalAdvance(field->text());
    const double left = arrowLeft(w, field->width()) + 2;
    const QSize size = arrow->sizeHint();
    arrow->setGeometry(int(left), (field->height() - size.height()) / 2, size.width(), size.height());
    arrow->show();
    arrow->raise();
}

// The key has to be stored before the rebuild, because _fill() reads it to decide which line gets
// a box.
void MemoCardTools::_setBodyOpen(std::optional<quint64> key, bool focus)
{
    _bodyOpen = key;
    _rebuildBelow();
    _card.restyle();
    // Focus waits for the next turn of the event loop, after the current rebuild is done. The box
    // is the timer's context, so the call is dropped if another rebuild deletes the box first.
    if (focus && _box)
        QTimer::singleShot(0, _box, [box = _box] {
            if (box)
                box->field()->setFocus();
        });
}

// Gives the line its holder, making it on first use or again when the old one was deleted. A line
// with nothing open gets a hidden holder, not null. The reference points into the hash, where
// inserting another key could leave it dangling, so _fill() must not add to _below.
QWidget* MemoCardTools::below(quint64 key)
{
    QPointer<QWidget>& holder = _below[key];
    if (!holder) {
        holder = new QWidget(&_card);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(23, 0, 0, 0);
        column->setSpacing(0);
        holder->hide();
        _fill(holder, key);
    }
    return holder;
}

// Refills each living holder, not just one, since opening a box under one line closes the box
// under another. A holder whose line has left the model ends up empty and hidden.
void MemoCardTools::_rebuildBelow()
{
    for (auto it = _below.begin(); it != _below.end(); ++it)
        if (it.value())
            _fill(it.value(), it.key());
    _card.refreshLines();
}

void MemoCardTools::_fill(QWidget* holder, quint64 key)
{
    const DeskTheme theme = DeskTheme::of(&_card);
    QLayout* column = holder->layout();
    while (QLayoutItem* item = column->takeAt(0)) {
        // Taking an item out of a layout leaves its widget alive, so both have to be disposed of.
        // The widget goes with deleteLater() because a signal of its own may have led here, and it
        // is hidden now so that it does not show beside its replacement.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const qsizetype i = _card.model().indexOf(key);
    bool any = false;
    if (i >= 0) {
        MemoCardLine& line = _card.model().line(i);
        if (_bodyOpen == key) {
            auto* box = new DescriptionBox(line.description(), theme, holder);
            // Typing updates the model and the arrow only. A rebuild from here would throw away
            // the box being typed into.
            connect(box, &DescriptionBox::textChanged, this, [this, key](const QString& text) {
                const qsizetype at = _card.model().indexOf(key);
                if (at < 0)
                    return;
                _card.model().line(at).body = text;
                _placeArrow(at);
            });
            connect(box, &DescriptionBox::openLink, this, &MemoCardTools::openLink);
            column->addWidget(box);
            _box = box;
            any = true;
        }
        // If the comment source goes away, the next fill leaves the panel out, though
        // _commentsOpen keeps the id.
        if (line.entry && _commentsOpen == line.entry->id() && _card.repository().commentsFor(*line.entry)) {
            auto* panel = new CommentPanel(_card.repository(), *line.entry, theme, _commentDraft, holder);
            column->addWidget(panel);
            _panel = panel;
            any = true;
        }
    }
    // A hidden holder takes no room in the layout, so lines with nothing open stay close together.
    holder->setVisible(any);
}

void MemoCardTools::toggleNotice(qsizetype i)
{
    if (i < 0 || i >= _card.model().lineCount())
        return;
    MemoCardLine& line = _card.model().line(i);
    // Qualified because the member of the same name hides the free function, which works out the
    // new flags and whether the box should open.
    const NoticeToggle next = tivomer::toggleNotice(line.flags, _bodyOpenIndex(), int(i));
    line.flags = next.flags;
    // The box opens only when the result names this line and asks for focus; any other result
    // leaves the open box as it is. _setBodyOpen() restyles by itself, so each branch restyles
    // once.
    if (next.body.bodyOpen == int(i) && next.body.focusBody)
        _setBodyOpen(line.key, true);
    else
        _card.restyle();
}

// Gives nullopt both when nothing is open and when the open line has left the model.
std::optional<int> MemoCardTools::_bodyOpenIndex() const
{
    if (!_bodyOpen)
        return std::nullopt;
    const qsizetype i = _card.model().indexOf(*_bodyOpen);
    return i < 0 ? std::nullopt : std::optional<int>(int(i));
}

void MemoCardTools::openLink(const QString& text)
{
    const LinkOpening result = openLinkText(text, _options.launcher);
    if (!result.message.isEmpty() && _options.showSnack)
        _options.showSnack(result.message);
}

// The callbacks can be called after these tools are gone, so they hold a QPointer instead of this.
// It is tested before the work starts and again before an error is shown.
TimelineCallbacks MemoCardTools::timelineCallbacks()
{
    QPointer<MemoCardTools> self(this);
    auto guardedWrite = [self](const QString& what, const std::function<void()>& work) {
        if (!self)
            return;
        (void)guarded(
            [self](const ShownError& e) {
                if (self && self->_options.showSnack)
                    self->_options.showSnack(e.message);
            },
            what, work);
    };
    return {
        .onTapEntry =
            [self](const Entry& entry) {
                if (!self)
                    return;
                // Only the first line with this entry id gets the focus; without a match the tap
                // does nothing.
                const auto& lines = self->_card.model().lines();
                for (qsizetype i = 0; i < lines.size(); ++i)
                    if (lines[i].entry && lines[i].entry->id() == entry.id()) {
                        self->_card.focusLine(i);
                        return;
                    }
            },
        .onMove =
            [self, guardedWrite](const Entry& entry, int start) {
                guardedWrite(tivomer::tr(u"시간을 바꾸지 못했어요."_s), [&] {
                    // The repository is written first; only a returned entry touches the card. The
                    // model is then told of the outside write, and the line takes over the new
                    // time. A move to 540 sets hiddenStart to 540, with the end read from the
                    // moved entry.
                    if (auto moved = moveFromTimeline(self->_card.repository(), entry, start)) {
                        self->_card.model().noteWrittenElsewhere(moved->id());
                        self->_setHiddenTime(moved->id(), start, moved->endMinute());
                    }
                });
            },
        .onResize =
            [self, guardedWrite](const Entry& entry, int end) {
                guardedWrite(tivomer::tr(u"시간을 바꾸지 못했어요."_s), [&] {
                    if (auto resized = resizeFromTimeline(self->_card.repository(), entry, end)) {
                        self->_card.model().noteWrittenElsewhere(resized->id());
                        // Here the end is the given value and the start comes from the entry, with
                        // 0 standing in when it has none.
                        self->_setHiddenTime(resized->id(), resized->startMinute().value_or(0), end);
                    }
                });
            },
        .onAddAt =
            [self](int minute) {
                if (self)
                    self->addLineAt(minute);
            },
        .onWrote =
            [self](const QString& id) {
                if (self)
                    self->_card.model().noteWrittenElsewhere(id);
            },
    };
}

// Puts the time into the line's hidden fields. If the text also holds a start time, the text is
// composed again without it, so that the line does not carry two times; other text stays as typed.
// It does not restyle, so the caller has to, and i must be an existing line.
void MemoCardTools::hideTimeOf(qsizetype i, int start, std::optional<int> end)
{
    MemoCardLine& line = _card.model().line(i);
    line.hiddenStart = start;
    line.hiddenEnd = end;
    line.flags |= flagTimeHidden;
    const MemoLine parsed = MemoLine::parse(line.text, _card.model().day());
    if (parsed.startMinute()) {
        line.text = MemoLine::compose(parsed.endDay(), parsed.repeat(), parsed.text());
        line.lastLength = int(line.text.size());
        if (MemoCardRow* row = _card.row(i))
            row->showText(line.text);
    }
}

void MemoCardTools::_setHiddenTime(const QString& id, int start, std::optional<int> end)
{
    // The entry has been written by now, so leaving a card that is not visible as it is loses no
    // data.
    if (!_card.isVisible())
        return;
    for (qsizetype i = 0; i < _card.model().lineCount(); ++i)
        if (_card.model().line(i).entry && _card.model().line(i).entry->id() == id)
            hideTimeOf(i, start, end);
    _card.restyle();
}

void MemoCardTools::addLineAt(int minute)
{
    MemoCardModel& model = _card.model();
    qsizetype at = model.lineCount() - 1;
    if (at >= 0 && model.line(at).blank()) {
        hideTimeOf(at, minute, std::nullopt);
    } else {
        const int color = at >= 0 ? model.line(at).color : 0;
        model.insertLine(model.lineCount(), QString(), color, 0, QString(), model.defaultTarget());
        // Lets the card lay out the new line before it is styled and focused below.
        _card.refreshLines();
        at = model.lineCount() - 1;
        hideTimeOf(at, minute, std::nullopt);
    }
    _card.restyle();
    _card.focusLine(at);
}

} // namespace tivomer

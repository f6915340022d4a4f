/*
 * Decides how a line's colour, weight and repeat are shown and runs the buttons that change them.
 * The bar keeps no copy of the line: each press reads it through the reader, changes that value,
 * hands it to the writer and then rebuilds the buttons from a fresh read. What the bar does keep
 * is the open palette, the hovered swatch and the day colour, and the free colour functions turn
 * that state into previews. One set of swatches serves both palettes, so the open palette decides
 * what a swatch means.
 */
#include "app/ui/card/line_tools.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/models/memo_line.h"
#include "app/ui/widgets/flow_row.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// A stored colour index as the palette shows it.
int paletteSlot(int index)
{
    // The remainder keeps the sign of the index in C++, so 6 is added before the second one: -1
    // becomes 5, 8 becomes 2. The result can be compared with the swatch indexes 0 to 5.
    return ((index % 6) + 6) % 6;
}

} // namespace

QColor lineTextColor(const DeskTheme& theme, const LineToolsState& state, bool current, int flags, int color)
{
    // Hovering the "none" swatch (-1) previews the theme's text colour, even on a line that has
    // its own.
    if (state.palette == ToolPalette::text && current && state.hoverSwatch)
        return *state.hoverSwatch >= 0 ? theme.paletteColor(*state.hoverSwatch) : theme.text();
    // The flag, not the number, says whether the line has a colour; the number may be left over
    // from an earlier choice.
    if (flags & flagTextColor)
        return theme.paletteColor(color);
    return theme.text();
}

std::optional<int> shownDayColor(const LineToolsState& state)
{
    // Hovering "none" returns no colour as a preview, while no hover at all falls through to the
    // stored day colour.
    if (state.palette == ToolPalette::day && state.hoverSwatch)
        return *state.hoverSwatch >= 0 ? std::optional<int>(*state.hoverSwatch) : std::nullopt;
    return state.dayColor;
}

bool lineIsBold(int flags)
{
    return Entry::weightOf(flags) > 2;
}

int lineWeight(int flags, bool boldText)
{
    // A notice line is drawn heavy without counting as bold, so the weight button still shows it
    // as normal.
    if ((flags & flagNotice) || lineIsBold(flags))
        return boldText ? 900 : 800;
    return boldText ? 700 : QFont::Normal;
}

int pressedWeight(int flags)
{
    // Writes just 2 or 3, whatever the weight was: 3 or more goes to 2, and 2 or less goes to 3.
    return Entry::withWeight(flags, lineIsBold(flags) ? 2 : 3);
}

QString repeatButtonWord(Repeat repeat)
{
    switch (repeat.value()) {
    case Repeat::none: return tivomer::tr(u"반복"_s);
    case Repeat::daily: return tivomer::tr(u"매일"_s);
    case Repeat::weekly: return tivomer::tr(u"매주"_s);
    case Repeat::monthly: return tivomer::tr(u"매달"_s);
    case Repeat::yearly: return tivomer::tr(u"매년"_s);
    }
    return tivomer::tr(u"반복"_s);
}

Repeat nextRepeat(Repeat repeat)
{
    switch (repeat.value()) {
    case Repeat::none: return Repeat::daily;
    case Repeat::daily: return Repeat::weekly;
    case Repeat::weekly: return Repeat::monthly;
    case Repeat::monthly: return Repeat::yearly;
    case Repeat::yearly: return Repeat::none;
    }
    return Repeat::none;
}

QString withNextRepeat(const QString& text, const QDate& day)
{
    // The repeat is stored in the text itself, so the line is taken apart and composed again with
    // the other parts passed through. A weekly line comes back monthly, and a yearly one comes
    // back without repeat.
    const MemoLine parsed = MemoLine::parse(text, day);
    return MemoLine::compose(parsed.endDay(), nextRepeat(parsed.repeat()), parsed.text(), parsed.startMinute(),
                             parsed.endMinute());
}

bool canRepeat(const EntryRepository& repository, const ToolLine& line)
{
    // A line with an entry is judged by that entry; a new line has none yet, so its save target
    // decides.
    return line.entry ? repository.canRepeat(*line.entry) : repository.targetStoresExtras(line.target);
}

// ---- Swatch

ToolSwatch::ToolSwatch(int index, const DeskTheme& theme, QWidget* parent)
    : QAbstractButton(parent), _index(index), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(14, 14);
}

void ToolSwatch::setSelected(bool selected)
{
    _selected = selected;
    update();
}

void ToolSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = _selected ? 2 : 1;
    // The pen is centred on the outline, so the circle is inset by half its width to stay inside
    // the widget: in 14 px, a border of 2 leaves a 12 px outline and a border of 1 leaves 13.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    p.setPen(QPen(_selected ? _theme.text() : withOpacity(_theme.subtext(), 0.5), border));
    p.setBrush(_index >= 0 ? QBrush(_theme.paletteColor(_index)) : QBrush(Qt::transparent));
    p.drawEllipse(box);
}

void ToolSwatch::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    emit hovered(_index);
}

void ToolSwatch::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    emit unhovered(_index);
}

// ---- Bar

LineToolsBar::LineToolsBar(EntryRepository& repository, const QDate& day, const DeskTheme& theme, QWidget* parent)
    : QWidget(parent), _repository(repository), _day(day), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    _paletteRow = new QWidget(this);
    auto* swatchRow = new FlowRow(7, 6, FlowRow::Align::center, _paletteRow);
    // Starts at -1 so that the "none" swatch comes first, followed by the six colours.
    for (int i = -1; i < 6; ++i) {
        auto* s = new ToolSwatch(i, _theme, _paletteRow);
        swatchRow->addWidget(s);
        _swatches.append(s);
        connect(s, &ToolSwatch::clicked, this, [this, i] { _pick(i); });
        connect(s, &ToolSwatch::hovered, this, [this](int index) { _hover(index); });
        connect(s, &ToolSwatch::unhovered, this, [this](int index) {
            // Clears the hover only if this swatch still holds it. Should the next swatch report
            // its enter first, say 3 before 2 reports its leave, the new hover stays.
            if (_state.hoverSwatch == index)
                _hover(std::nullopt);
        });
    }
    column->addWidget(_paletteRow);

    auto* buttons = new QWidget(this);
    auto* row = new FlowRow(5, 6, FlowRow::Align::start, buttons);
    _textColor = new ToolPill(_theme, buttons);
    _textColor->setKind(ToolPill::Kind::color);
    _textColor->setLabel(tivomer::tr(u"글자 색"_s));
    _dayColor = new ToolPill(_theme, buttons);
    _dayColor->setKind(ToolPill::Kind::color);
    _dayColor->setLabel(tivomer::tr(u"칸 색"_s));
    _dday = new ToolPill(_theme, buttons);
    _dday->setLabel(u"D-day"_s);
    _dday->setToolTip(tivomer::tr(u"이 날까지 남은 날을 맨 위에 세기"_s));
    _weight = new ToolPill(_theme, buttons);
    _weight->setObjectName(u"weight-button"_s);
    _repeat = new ToolPill(_theme, buttons);
    _repeat->setObjectName(u"repeat-button"_s);
    _repeat->setIcon(CardIcon::repeat);
    _repeat->setToolTip(tivomer::tr(u"누를 때마다 매일 → 매주 → 매달 → 매년 → 없음"_s));
    for (ToolPill* b : {_textColor, _dayColor, _dday, _weight, _repeat})
        row->addWidget(b);
    column->addWidget(buttons);

    connect(_textColor, &ToolPill::clicked, this, [this] { _togglePalette(ToolPalette::text); });
    connect(_dayColor, &ToolPill::clicked, this, [this] { _togglePalette(ToolPalette::day); });
    connect(_dday, &ToolPill::clicked, this, [this] {
        ToolLine line = _line();
        line.flags ^= flagDday;
        _write(line, Focus::field);
    });
    connect(_weight, &ToolPill::clicked, this, [this] {
        ToolLine line = _line();
        line.flags = pressedWeight(line.flags);
        _write(line, Focus::field);
    });
    connect(_repeat, &ToolPill::clicked, this, [this] {
        ToolLine line = _line();
        line.text = withNextRepeat(line.text, _day);
        // This press rewrites the text rather than a flag, and asks for the focus at the end of
        // the field.
        _write(line, Focus::fieldEnd);
    });
    // No reader is set yet, so this first build shows the tools for a default, empty line.
    _build();
}

LineToolsBar::~LineToolsBar() = default;

void LineToolsBar::setLineAccess(Reader reader, Writer writer)
{
    _reader = std::move(reader);
    _writer = std::move(writer);
    _build();
}

void LineToolsBar::setDayColor(std::optional<int> color)
{
    // Does not emit stateChanged; a caller that sets the colour redraws the paper itself.
    _state.dayColor = color;
    _build();
}

void LineToolsBar::refresh()
{
    _build();
}

QList<ToolSwatch*> LineToolsBar::swatches() const
{
    // The swatches exist all the time and are merely hidden, so the open palette decides whether
    // they are handed out.
    return _state.palette ? _swatches : QList<ToolSwatch*>{};
}

ToolLine LineToolsBar::_line() const
{
    return _reader ? _reader() : ToolLine{};
}

void LineToolsBar::_write(const ToolLine& line, Focus focus)
{
    if (_writer)
        _writer(line, focus);
    // Reads the line again, so the buttons show what the card holds after the write, not what was
    // passed to it.
    _build();
}

void LineToolsBar::_build()
{
    const ToolLine line = _line();
    _paletteRow->setVisible(_state.palette.has_value());
    for (ToolSwatch* s : _swatches) {
        const int i = s->index();
        bool selected = false;
        // With no palette open neither comparison holds and every swatch ends unselected. With one
        // open, a missing colour selects -1; otherwise the stored index is wrapped first, so 8
        // marks swatch 2.
        if (_state.palette == ToolPalette::text)
            selected = (line.flags & flagTextColor) ? i == paletteSlot(line.color) : i < 0;
        else if (_state.palette == ToolPalette::day)
            selected = _state.dayColor ? i == paletteSlot(*_state.dayColor) : i < 0;
        s->setSelected(selected);
    }
    _textColor->setOn(_state.palette == ToolPalette::text);
    _textColor->setDot((line.flags & flagTextColor) ? std::optional<QColor>(_theme.paletteColor(line.color)) : std::nullopt);
    _dayColor->setOn(_state.palette == ToolPalette::day);
    _dayColor->setDot(_state.dayColor ? std::optional<QColor>(_theme.paletteColor(*_state.dayColor)) : std::nullopt);
    _dday->setOn(line.flags & flagDday);

    const bool bold = lineIsBold(line.flags);
    _weight->setOn(bold);
    _weight->setLabel(bold ? tivomer::tr(u"굵게"_s) : tivomer::tr(u"보통"_s));
    _weight->setLabelWeight(bold ? 800 : 500);
    // The label names the present weight, the tooltip the one a press leads to.
    _weight->setToolTip(bold ? tivomer::tr(u"보통으로"_s) : tivomer::tr(u"굵게"_s));

    // Taken from the text as it stands in the field, so a repeat just typed counts before the
    // entry is saved.
    const Repeat repeat = MemoLine::parse(line.text, _day).repeat();
    _repeat->setLabel(repeatButtonWord(repeat));
    _repeat->setOn(repeat != Repeat::none);
    _repeat->setVisible(canRepeat(_repository, line));
    // Hiding the palette or changing a label alters the size needed, so the cached layout is
    // dropped before the parent is told to ask again.
    if (layout())
        layout()->invalidate();
    updateGeometry();
}

void LineToolsBar::_togglePalette(ToolPalette palette)
{
    // Pressing the open palette's button closes it; the other button switches over. The hover goes
    // too, or it would preview in a palette the pointer never chose from.
    _state.palette = _state.palette == palette ? std::nullopt : std::optional<ToolPalette>(palette);
    _state.hoverSwatch.reset();
    _build();
    emit stateChanged();
}

void LineToolsBar::_hover(std::optional<int> index)
{
    // An unchanged hover is not announced, which spares the card a redraw.
    if (_state.hoverSwatch == index)
        return;
    _state.hoverSwatch = index;
    emit stateChanged();
}

void LineToolsBar::_pick(int index)
{
    // Remembered before the state is cleared, because it says what the pick applies to. The
    // palette closes before the write so that anything redrawn by the writer shows the stored
    // colour and not a preview.
    const auto palette = _state.palette;
    _state.hoverSwatch.reset();
    _state.palette.reset();
    if (palette == ToolPalette::text) {
        ToolLine line = _line();
        if (index < 0) {
            // Only the flag is dropped; the old colour number stays in the line and is ignored
            // while the flag is off.
            line.flags &= ~flagTextColor;
        } else {
            line.color = index;
            line.flags |= flagTextColor;
        }
        _write(line, Focus::field);
    } else if (palette == ToolPalette::day) {
        // Kept in the bar's state and not written through the line writer; the card learns of it
        // from stateChanged below.
        _state.dayColor = index < 0 ? std::nullopt : std::optional<int>(index);
        _build();
    }
    emit stateChanged();
}

} // namespace tivomer

#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"
#include "app/ui/widgets/tool_pill.h"

#include <QAbstractButton>
#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tivomer {

class EntryRepository;
class FlowRow;

// What the line tools read and change of one line of the day memo card.
struct ToolLine
{
    int color = 0;  // palette index of the entry colour
    int flags = 0;  // entry flags as edited on the line
    QString text{}; // the memo-line text
    std::optional<Entry> entry{};
    std::optional<QString> target{}; // save target; none is the local calendar
};

enum class ToolPalette { text, day };

// What the tools keep in the card while it is open.
struct LineToolsState
{
    std::optional<ToolPalette> palette{};
    // The swatch under the pointer while a palette is open: 0..5, or -1 for "none".
    std::optional<int> hoverSwatch{};
    // The day's cell colour as edited in the card.
    std::optional<int> dayColor{};
};

// Colour of a line's text: the hovered swatch previews on the current line while the text palette
// is open; otherwise the line's own colour when it has one, else the theme's text colour.
QColor lineTextColor(const DeskTheme& theme, const LineToolsState& state, bool current, int flags, int color);
// The day colour the card's paper shows: the hovered swatch while the cell palette is open.
std::optional<int> shownDayColor(const LineToolsState& state);
// Font weight of a line's text: 800 for a bold or notice line (900 under the bold-text setting),
// else 700 under the setting, else the normal weight.
int lineWeight(int flags, bool boldText);
bool lineIsBold(int flags);
// The weight button's press: bold goes to normal, anything else to bold.
int pressedWeight(int flags);
// The repeat word of the button ("반복" for none), translated.
QString repeatButtonWord(Repeat repeat);
Repeat nextRepeat(Repeat repeat);
// The line rewritten with the next repeat in the cycle none, daily, weekly, monthly, yearly.
QString withNextRepeat(const QString& text, const QDate& day);
// Google Tasks keep no repeat: neither their entries nor new lines bound for one of their lists.
bool canRepeat(const EntryRepository& repository, const ToolLine& line);

// One 14 px swatch of a palette: a colour, or none ("none" swatch, transparent).
class ToolSwatch final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolSwatch)

public:
    ToolSwatch(int index, const DeskTheme& theme, QWidget* parent = nullptr);

    int index() const { return _index; }
    void setSelected(bool selected);
    bool selected() const { return _selected; }

    QSize sizeHint() const override { return {14, 14}; }

signals:
    void hovered(int index);
    void unhovered(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int _index;
    DeskTheme _theme;
    bool _selected = false;
};

// The tool bar at the foot of the day memo card: the two colour palettes with their hover
// preview, the D-day toggle, the weight button and the repeat button, all acting on the card's
// current line through the reader and writer the card gives. Nothing of it takes focus.
class LineToolsBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineToolsBar)

public:
    // Where the focus goes after a tool changed the line.
    enum class Focus { none, field, fieldEnd };
    using Reader = std::function<ToolLine()>;
    using Writer = std::function<void(const ToolLine& line, Focus focus)>;

    LineToolsBar(EntryRepository& repository, const QDate& day, const DeskTheme& theme,
                 QWidget* parent = nullptr);
    ~LineToolsBar() override;

    void setLineAccess(Reader reader, Writer writer);
    const LineToolsState& state() const { return _state; }
    void setDayColor(std::optional<int> color);
    // Shows the current line's state again (after the card changed lines or focus).
    void refresh();

    ToolPill* textColorButton() const { return _textColor; }
    ToolPill* dayColorButton() const { return _dayColor; }
    ToolPill* ddayButton() const { return _dday; }
    ToolPill* weightButton() const { return _weight; }
    ToolPill* repeatButton() const { return _repeat; }
    // The open palette's seven swatches ("none" first); empty while none is open.
    QList<ToolSwatch*> swatches() const;

signals:
    // The palette, the hovered swatch or the day colour changed: the card redraws its lines and paper.
    void stateChanged();

private:
    void _build();
    void _togglePalette(ToolPalette palette);
    void _pick(int index);
    void _hover(std::optional<int> index);
    ToolLine _line() const;
    void _write(const ToolLine& line, Focus focus);

    EntryRepository& _repository;
    QDate _day;
    DeskTheme _theme;
    Reader _reader;
    Writer _writer;
    LineToolsState _state;

    QWidget* _paletteRow = nullptr;
    QList<ToolSwatch*> _swatches;
    ToolPill* _textColor = nullptr;
    ToolPill* _dayColor = nullptr;
    ToolPill* _dday = nullptr;
    ToolPill* _weight = nullptr;
    ToolPill* _repeat = nullptr;
};

} // namespace tivomer

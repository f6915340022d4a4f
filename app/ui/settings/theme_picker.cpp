/*
 * Shows the desk themes as a grid of preview cards and lets the user apply one, and draws the rows
 * of pills used for choosing one option. A click on a card goes to the theme controller, and the
 * picker then tells its cards which theme is applied; the controller's change signal leads to the
 * same refresh. A card stores that state, eases its outline and repaints, with its own theme
 * inside and the applied theme's accent around it. The pills work alike: the row owns the selected
 * index and passes it down to its buttons before it reports the choice.
 */
#include "app/ui/settings/theme_picker.h"

#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/theme/desk_background.h"
#include "app/theme/glass_panel.h"
#include "app/theme/theme_controller.h"
#include "app/ui/widgets/home_dialog.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

constexpr double kOuterRadius = 26;
constexpr double kOuterMargin = 3;
constexpr double kBorder = 2.5;
constexpr double kInnerRadius = 22;
constexpr double kInnerMargin = 10;
constexpr int kToday = 18;
// Also the height that a second name line adds, which lets a name and a description trade lines
// without moving the month.
constexpr double kNoteLine = 13.5;
constexpr double kNotePx = 11;
constexpr double kNamePx = 15;
constexpr double kNameOneLineMinPx = 11; // smaller than this, a name takes two lines instead
constexpr double kNameTwoLinesPx = 13;
constexpr double kNameLine = 20;
// The tick's circle of 20 plus a gap of 4, taken off the name's width on the selected card.
constexpr double kCheckWidth = 24;

// Sample entries of the small month: day and palette index.
constexpr std::pair<int, int> kDots[] = {{4, 1}, {9, 0}, {12, 4}, {17, 3}, {20, 1}, {25, 0}};

// The backdrop is the image that p is painting on, so the glass panel gets the card background
// drawn before this call. Calling it before the background is painted would leave the panel
// nothing to show through.
void paintMiniMonth(QPainter& p, const QRectF& box, const DeskTheme& theme, QImage* backdrop)
{
    GlassPanel panel;
    panel.radius = 18;
    panel.padding = QMarginsF(8, 8, 8, 6);
    panel.theme = theme;
    panel.border = true;
    panel.shadow = true;
    panel.blur = true;
    panel.paint(p, box, theme, backdrop);
    const QRectF inner = panel.childRect(box);
    p.save();
    // This replaces the card's own clip while the month is drawn; the restore at the end brings
    // the card's clip back for the name and description.
    p.setClipPath(panel.clipPath(box, theme));
    const QFont label = deskFont(16, QFont::Bold);
    p.setFont(label);
    p.setPen(theme.text());
    const double labelHeight = 16 * 1.2;
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), labelHeight),
               Qt::AlignLeft | Qt::AlignVCenter, fmtMonth(10));
    const double top = inner.top() + labelHeight + 4;
    const double cellW = inner.width() / 7;
    // The sample month is four full weeks, so the rest of the height is split in four. On a very
    // small card the rest can be negative, and the rows then get height 0.
    const double cellH = std::max(0.0, (inner.bottom() - top) / 4);
    p.setFont(deskFont(7, QFont::DemiBold));
    for (int i = 0; i < 28; ++i) {
        const int day = i + 1;
        const int column = i % 7;
        const QRectF cell(inner.left() + column * cellW, top + (i / 7) * cellH, cellW, cellH);
        // The number box gives way first when the card is small, so the rows never overlap.
        const double side = std::clamp(cellH - 3, 9.0, 14.0);
        // The block is the number box, a gap of 1 and a dot of 4. It is centred as a whole, also
        // on days without a dot, so the numbers of a week stay on one line.
        const double blockTop = cell.center().y() - (side + 1 + 4) / 2.0;
        const QRectF number(cell.center().x() - side / 2, blockTop, side, side);
        QColor color = column == 0 ? theme.holiday() : column == 6 ? theme.saturday() : theme.text();
        if (day == kToday) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.accent());
            // Two digits can be wider than the number box, so the circle grows to the text's width
            // plus 3 when that is larger.
            const double d =
                std::max(side, QFontMetricsF(p.font()).horizontalAdvance(QString::number(day)) + 3);
            p.drawEllipse(QRectF(number.center().x() - d / 2, number.center().y() - d / 2, d, d));
            color = theme.onAccent();
        }
        p.setPen(color);
        p.drawText(number, Qt::AlignCenter, QString::number(day));
        for (const auto& [dotDay, index] : kDots) {
            // Today shows its circle instead of a dot, even if the samples were to name that day.
            if (dotDay == day && day != kToday) {
                p.setPen(Qt::NoPen);
                p.setBrush(theme.paletteColor(index));
                p.drawEllipse(QRectF(cell.center().x() - 2, number.bottom() + 1, 4, 4));
            }
        }
    }
    p.restore();
}

// Up to the given number of lines of text in the box, each lineHeight tall; the last ends with an
// ellipsis when more would follow.
void drawLines(QPainter& p, const QRectF& box, const QString& text, const QFont& font, int lines, double lineHeight)
{
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = box.top();
    for (int n = 0; n < lines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        QString part = text.mid(line.textStart(), line.textLength());
        // The last allowed line measures all the remaining text, not just its own part; otherwise
        // the part would fit the width and no ellipsis would appear.
        if (n == lines - 1 && line.textStart() + line.textLength() < text.size())
            part = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, box.width());
        // Drawing at a point places the baseline, so this centres ascent plus descent in the line.
        // With a line height of 20, ascent 14 and descent 4, the baseline is 15 below y, leaving 1
        // above and 1 below. Trimming drops the space or line separator at which the text broke.
        p.drawText(QPointF(box.left(), y + (lineHeight + metrics.ascent() - metrics.descent()) / 2), part.trimmed());
        y += lineHeight;
    }
    layout.endLayout();
}

// How many lines the text takes at the width.
int linesOf(const QString& text, const QFont& font, double width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the next createLine, since it decides where the following
        // line starts.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

void drawCheckInCircle(QPainter& p, const QRectF& box, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    QColor mark = Qt::white;
    p.setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The tick's points are given on a grid of 20 by 20 and scaled by the width alone, so the box
    // has to be square.
    const double s = box.width() / 20;
    p.drawPolyline(
        QPolygonF({box.topLeft() + QPointF(6 * s, 10.5 * s), box.topLeft() + QPointF(9 * s, 13.5 * s),
                   box.topLeft() + QPointF(14.5 * s, 7 * s)}));
}

} // namespace

// The outline starts at 0, and its animation repaints the card as the value changes.
ThemeCard::ThemeCard(const DeskTheme& theme, QWidget* parent)
    : QAbstractButton(parent), _theme(theme), _border(kAnimationMs, 0, [this] { update(); })
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(theme.displayName());
    // Being checkable, the button flips its own check on a click before the clicked signal, so
    // setApplied has to set it again afterwards.
    setCheckable(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ThemeCard::~ThemeCard() = default;

// The picker calls this for its cards whenever the applied theme may have changed, also for cards
// whose selection stays the same.
void ThemeCard::setApplied(const DeskTheme& applied, bool selected)
{
    // The first look of a card comes at once; later changes ease in and out.
    const bool first = !_placed;
    _placed = true;
    _applied = applied;
    _selected = selected;
    setChecked(selected); // announced as selected
    if (first)
        _border.jumpTo(selected ? 1 : 0);
    else
        _border.setTarget(selected ? 1 : 0);
    // Needed even when the outline has nothing to animate: the accent may be new, and the
    // selection changes the tick and the room for the name.
    update();
}

double ThemeCard::_bodyWidth() const
{
    // Must match the body rectangle in paintEvent, or the line counts would not fit what is drawn.
    // A card 124 wide leaves 124 - 8.5 - 20 = 95.5.
    return width() - 2 * (kOuterMargin + kBorder / 2) - 2 * kInnerMargin;
}

double ThemeCard::_nameWidth() const
{
    // Selecting a card narrows its name, from 95.5 to 71.5 at a width of 124, so the same name can
    // get a smaller font or a second line.
    return std::max(0.0, _bodyWidth() - (_selected ? kCheckWidth : 0));
}

int ThemeCard::noteLines() const
{
    // Name and description share three lines. A one-line name leaves two for the description and a
    // two-line name leaves one; a description that needs more gets one extra line, which the month
    // pays for.
    const int lines = 3 - nameFit().lines;
    return linesOf(_theme.displayDescription(), deskFont(kNotePx), _bodyWidth()) > lines ? lines + 1 : lines;
}

bool ThemeCard::noteCut() const
{
    // True when the description still does not fit after the extra line, which is when drawLines
    // ends it with an ellipsis.
    return linesOf(_theme.displayDescription(), deskFont(kNotePx), _bodyWidth()) > noteLines();
}

ThemeCard::NameFit ThemeCard::nameFit() const
{
    const QString& name = _theme.displayName();
    const double width = _nameWidth();
    // Tries one line from 15 down to 11 in steps of 0.5, and the first size that fits wins. The
    // step is exact in binary, so 11 itself is tried too.
    for (double px = kNamePx; px >= kNameOneLineMinPx; px -= 0.5) {
        const QFont font = deskFont(px, QFont::Bold);
        if (QFontMetricsF(font).horizontalAdvance(name) <= width)
            return {font, 1, false, name};
    }
    const QFont font = deskFont(kNameTwoLinesPx, QFont::Bold);
    // Two words break between them when both lines fit (a Japanese name's middle dot stays on the
    // first line); elsewhere the text breaks where the line fills.
    const QFontMetricsF metrics(font);
    // The last gap counts, so of three words the first two stay together on the upper line.
    // Without a space or middle dot the result is -1.
    const qsizetype gap = std::max(name.lastIndexOf(u' '), name.lastIndexOf(QChar(0x30FB)));
    if (gap > 0) {
        // A space is dropped at the break, while a middle dot is kept by cutting after it. In
        // "Deep Night" the gap is 4, giving "Deep" and "Night".
        const qsizetype cut = name[gap] == u' ' ? gap : gap + 1;
        const QString first = name.left(cut);
        const QString second = name.mid(gap + 1);
        // Both halves must fit for this break to be used. The line separator put between them
        // makes the text layout break there when the name is drawn.
        if (metrics.horizontalAdvance(first) <= width && metrics.horizontalAdvance(second) <= width)
            return {font, 2, false, first + QChar(QChar::LineSeparator) + second};
    }
    // The flag tells that the name needs more than two lines at this width and will be drawn with
    // an ellipsis.
    return {font, 2, linesOf(name, font, width) > 2, name};
}

int ThemeCard::heightForWidth(int width) const
{
    // The ratio is width divided by height; the picker uses the same one for its rows.
    return qRound(width / kRatio);
}

QSize ThemeCard::sizeHint() const
{
    return {124, heightForWidth(124)};
}

void ThemeCard::paintEvent(QPaintEvent*)
{
    const double dpr = devicePixelRatioF();
    // The card is painted into an image first, because the glass panel needs the pixels behind it.
    // The size is in device pixels, and the ratio set next keeps the coordinates below logical.
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, and the corners outside the card are never painted.
    image.fill(Qt::transparent);
    {
        // This painter lives in its own block so that it has finished before the image is drawn on
        // the widget.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so half the border is taken off to keep the outline inside
        // the widget.
        const QRectF outer = QRectF(rect()).adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
        if (const double b = _border.value(); b > 0) {
            p.setPen(QPen(withOpacity(_applied.accent(), _applied.accent().alphaF() * b), kBorder));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(outer, kOuterRadius, kOuterRadius);
        }
        const QRectF inner =
            QRectF(rect()).adjusted(kOuterMargin + kBorder / 2, kOuterMargin + kBorder / 2,
                                    -kOuterMargin - kBorder / 2, -kOuterMargin - kBorder / 2);
        QPainterPath clip;
        clip.addRoundedRect(inner, kInnerRadius, kInnerRadius);
        p.setClipPath(clip);
        DeskBackground(_theme).paint(p, inner);
        const QRectF body = inner.adjusted(kInnerMargin, kInnerMargin, -kInnerMargin, -kInnerMargin);
        const NameFit name = nameFit();
        const QFont noteFont = deskFont(kNotePx);
        // A second line of the name takes one of the description's.
        const double nameH = kNameLine + (name.lines - 1) * kNoteLine;
        const int noteLines = this->noteLines();
        const double noteH = noteLines * kNoteLine;
        // The month gets what the text leaves. A one-line name with two description lines takes 20
        // + 27 = 47, and a two-line name with one takes 33.5 + 13.5 = 47, so the month is equally
        // tall in both; an extra description line costs it 13.5.
        const double monthH = std::max(0.0, body.height() - 8 - nameH - noteH);
        paintMiniMonth(p, QRectF(body.left(), body.top(), body.width(), monthH), _theme, &image);
        const double nameTop = body.top() + monthH + 8;
        p.setFont(name.font);
        p.setPen(_theme.text());
        const QRectF nameBox(body.left(), nameTop, _nameWidth(), nameH);
        // A two-line name shares 33.5, so its lines are 16.75 tall rather than 20.
        drawLines(p, nameBox, name.text, name.font, name.lines, nameH / name.lines);
        if (_selected) {
            const double firstLine = nameH / name.lines;
            // The circle is centred on the first name line, even when the name has two. Unlike the
            // outline it appears at once, without easing.
            drawCheckInCircle(p, QRectF(body.right() - 20, nameTop + (firstLine - 20) / 2, 20, 20), _theme.accent());
        }
        p.setFont(noteFont);
        p.setPen(_theme.subtext());
        drawLines(p, QRectF(body.left(), nameTop + nameH, body.width(), noteH), _theme.displayDescription(), noteFont,
                  noteLines, kNoteLine);
    }
    QPainter(this).drawImage(QPointF(0, 0), image);
}

ThemePicker::ThemePicker(ThemeController& themes, QWidget* parent) : QWidget(parent), _themes(themes)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const DeskTheme& theme : DeskTheme::all()) {
        auto* card = new ThemeCard(theme, this);
        connect(card, &QAbstractButton::clicked, this, [this, id = theme.id()] {
            guarded({}, u"settings: choosing a theme"_s, [&] {
                // The result is held until the cards are refreshed, so they show the controller's
                // actual theme even when storing failed, and notSaved comes last.
                const bool stored = _themes.select(id).ok();
                _refresh(); // a tap on the applied card toggled its check back off
                if (!stored)
                    emit notSaved();
            });
        });
        _cards << card;
    }
    // Also covers theme changes that did not start with a tap here. Refreshing twice with the same
    // theme sets the same state again.
    connect(&_themes, &ThemeController::changed, this,
            [this] { guarded({}, u"settings: theme"_s, [this] { _refresh(); }); });
    // The first refresh gives the cards their state without animation.
    _refresh();
}

ThemePicker::~ThemePicker() = default;

int ThemePicker::heightForWidth(int width) const
{
    // Rounds up, so a part-filled last row counts: with 4 columns, 9 cards would give (9 + 3) / 4
    // = 3 rows. The card size here must agree with _place, or the last row would be cut off or
    // leave a gap.
    const int rows = (int(_cards.size()) + kColumns - 1) / kColumns;
    const double cardW = (width - kSpacing * (kColumns - 1)) / double(kColumns);
    return qRound(rows * (cardW / ThemeCard::kRatio) + (rows - 1) * kSpacing);
}

QSize ThemePicker::sizeHint() const
{
    return {540, heightForWidth(540)};
}

void ThemePicker::resizeEvent(QResizeEvent*)
{
    // The cards are in no layout, so they are placed by hand at each new size.
    _place();
}

void ThemePicker::_refresh()
{
    const DeskTheme& applied = _themes.theme();
    // Cards are matched by theme id, so with distinct ids at most one is selected.
    for (ThemeCard* card : std::as_const(_cards))
        card->setApplied(applied, card->cardTheme().id() == applied.id());
}

void ThemePicker::_place()
{
    const double cardW = (width() - kSpacing * (kColumns - 1)) / double(kColumns);
    const double cardH = cardW / ThemeCard::kRatio;
    for (int i = 0; i < _cards.size(); ++i) {
        const int row = i / kColumns;
        const int column = i % kColumns;
        // Positions are worked out in fractions and rounded at the end, so rounding errors do not
        // add up along a row.
        _cards[i]->setGeometry(
            QRectF(column * (cardW + kSpacing), row * (cardH + kSpacing), cardW, cardH).toRect());
    }
}

PillTabs::PillTabs(const DeskTheme& theme, const QStringList& labels, int selected,
                   std::function<void(int index)> changed, double fontPx, QWidget* parent)
    : QWidget(parent), _theme(theme), _selected(selected)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* pill = new Pill(theme, labels[i], i == selected, fontPx, this);
        // The pills are checkable but in no button group, so this handler is what keeps a single
        // one selected. Each pill's handler holds its own copy of the callback.
        connect(pill, &QAbstractButton::clicked, this, [this, i, changed] {
            guarded({}, u"settings: choosing a pill"_s, [&] {
                // The selection moves before the callback runs, so the callback sees the new
                // state. It also runs for a tap on the pill already selected.
                setSelectedIndex(i);
                if (changed)
                    changed(i);
            });
        });
        row->addWidget(pill);
        _pills << pill;
    }
}

PillTabs::~PillTabs() = default;

void PillTabs::setSelectedIndex(int index)
{
    // Also for the pill already selected: its tap toggled its check off.
    _selected = index;
    // An index outside the row is not refused; it leaves no pill selected.
    for (int i = 0; i < _pills.size(); ++i)
        static_cast<Pill*>(_pills[i])->setSelected(i == _selected);
}

// The fill starts at its final value, so a new row shows its selection without easing.
Pill::Pill(const DeskTheme& theme, const QString& label, bool selected, double fontPx, QWidget* parent)
    : QAbstractButton(parent), _theme(theme), _fill(kAnimationMs, selected ? 1 : 0, [this] { update(); })
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setFont(deskFont(fontPx, QFont::Bold, this));
}

Pill::~Pill() = default;

void Pill::setSelected(bool selected)
{
    // Setting the check does not send clicked, so this cannot call back into the row's handler.
    setChecked(selected);
    _fill.setTarget(selected ? 1 : 0);
}

QSize Pill::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 4};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = _fill.value();
    if (t > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(_theme.accent(), _theme.accent().alphaF() * t));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setFont(font());
    // The text colour follows the same value as the fill, so it stays matched to the background
    // halfway through the change.
    p.setPen(blend(_theme.subtext(), _theme.onAccent(), t));
    p.drawText(rect(), Qt::AlignCenter, text());
}

void PillTabs::paintEvent(QPaintEvent*)
{
    // The row paints the frame behind its pills, since child widgets are drawn after their parent.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(_theme.line(), 0.6), 1));
    p.setBrush(withOpacity(_theme.card(), _theme.isDark() ? 0.08 : 0.35));
    // The half-pixel inset puts the 1-wide line on whole pixels at a scale of 1.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

namespace {

QStringList weekLabels()
{
    QStringList labels;
    for (int n = 1; n <= WeekCountTabs::kMax; ++n)
        labels << tivomer::tr(u"{n}주"_s, {{u"n"_s, n}});
    return labels;
}

} // namespace

// Weeks count from 1 and pills from 0, so both directions shift by one: 3 weeks selects index 2,
// and a tap on index 2 reports 3.
WeekCountTabs::WeekCountTabs(const DeskTheme& theme, int selected, std::function<void(int weeks)> changed,
                             QWidget* parent)
    : PillTabs(
          theme, weekLabels(), selected - 1,
          [changed = std::move(changed)](int index) {
              // The wrapper passed to the row is never empty, so the row's own test always
              // succeeds and a missing callback has to be caught here.
              if (changed)
                  changed(index + 1);
          },
          14, parent)
{
    setToolTip(tivomer::tr(u"보이는 주 수"_s));
}

WeekCountTabs::~WeekCountTabs() = default;

} // namespace tivomer

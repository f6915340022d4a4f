/*
 * Decides when a line's description box is open and draws the widgets around it: arrow, box, link
 * chips, link label and notice tag. The free functions at the top hold the rules and change
 * nothing themselves; they return the new state for the caller to apply. The widgets report
 * presses and edits by signals and leave opening or removing a link to the receiver. In
 * DescriptionBox an edit updates the chips, then the height, and only then is passed on, so
 * receivers find the box up to date.
 */
#include "app/ui/card/line_description.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/ui/widgets/flow_row.h"
#include "app/ui/widgets/tool_pill.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

QStringList distinctLinks(const QString& description)
{
    QStringList links;
    auto it = linkPattern().globalMatch(description);
    while (it.hasNext()) {
        const QString link = it.next().captured(0);
        if (!links.contains(link))
            links.append(link);
    }
    return links;
}

double arrowLeft(double textWidth, double fieldWidth)
{
    // In a field 200 wide the limit is 174: a text of 100 puts the arrow at 102, one of 190 at
    // 174. The inner max() keeps the limit from going below 0 in a field narrower than the arrow's
    // room, which std::clamp() does not allow.
    return std::clamp(textWidth + 2, 0.0, std::max(0.0, fieldWidth - kArrowRoom));
}

QString arrowTooltip(bool open, bool written)
{
    return open ? tivomer::tr(u"설명 접기"_s) : written ? tivomer::tr(u"설명 펼치기"_s) : tivomer::tr(u"설명 적기"_s);
}

bool showsArrow(const EntryRepository& repository, const std::optional<Entry>& entry, const QString& text)
{
    // Blank means unsaved and without text. A new line with text shows the arrow before it is
    // saved; a saved entry is decided by the repository even when its text is empty.
    const bool blank = !entry && text.isEmpty();
    return !blank && (!entry || repository.canHoldBody(*entry));
}

BodyState pressArrow(std::optional<int> bodyOpen, int line, const QString& description)
{
    if (bodyOpen == line)
        return {};
    return {.bodyOpen = line, .focusBody = description.trimmed().isEmpty()};
}

NoticeToggle toggleNotice(int flags, std::optional<int> bodyOpen, int line)
{
    const int next = flags ^ flagNotice;
    if (next & flagNotice)
        return {.flags = next, .body = {.bodyOpen = line, .focusBody = true}};
    return {.flags = next, .body = {.bodyOpen = bodyOpen}};
}

// ---- DescriptionArrow

DescriptionArrow::DescriptionArrow(const DeskTheme& theme, QWidget* parent)
    : QAbstractButton(parent), _theme(theme), _paper(theme.card())
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setState(false, false);
}

void DescriptionArrow::setState(bool open, bool written)
{
    _open = open;
    _written = written;
    setToolTip(arrowTooltip(open, written));
    update();
}

void DescriptionArrow::setPaper(const QColor& paper)
{
    _paper = paper;
    update();
}

void DescriptionArrow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_paper);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    const QColor ink = (_open || _written) ? _theme.accent() : withOpacity(_theme.subtext(), 0.7);
    const QRectF icon(QRectF(rect()).center() - QPointF(9, 9), QSizeF(18, 18));
    paintCardIcon(p, _open ? CardIcon::chevronUp : CardIcon::chevronDown, icon, ink);
}

// ---- LinkChip

LinkChip::LinkChip(const QString& link, const DeskTheme& theme, QWidget* parent)
    : QAbstractButton(parent), _link(link), _label(linkLabel(link)), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setText(_label);
    setToolTip(tivomer::tr(u"열기: {link}"_s, {{u"link"_s, link}}));
}

QSize LinkChip::sizeHint() const
{
    const QFontMetricsF fm(deskFont(12, QFont::Normal, this), this);
    // Padding 8, icon 12, gap 4, label, padding 8: a label 50 wide makes 82. paintEvent() places
    // icon and label by the same numbers, so change them together.
    return QSize(int(std::ceil(8 + 12 + 4 + fm.horizontalAdvance(_label) + 8)), int(std::ceil(std::max(12.0, fm.height()) + 6)));
}

void LinkChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor accent = _theme.accent();
    const double k = _theme.surfaceOpacity();
    p.setPen(QPen(withOpacity(accent, 0.45 * k), 1));
    p.setBrush(withOpacity(accent, 0.12 * k));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const double cy = height() / 2.0;
    paintCardIcon(p, CardIcon::link, QRectF(8, cy - 6, 12, 12), accent);
    p.setFont(deskFont(12, QFont::Normal, this));
    p.setPen(accent);
    p.drawText(QRectF(8 + 12 + 4, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _label);
}

// ---- DescriptionBox

DescriptionBox::DescriptionBox(const QString& text, const DeskTheme& theme, QWidget* parent)
    : QWidget(parent), _theme(theme)
{
    auto* column = new QVBoxLayout(this);
    // On the left, 3 for the accent bar drawn by paintEvent(), then 10 of space.
    column->setContentsMargins(3 + 10, 6, 10, 6);
    column->setSpacing(4);

    _field = new QPlainTextEdit(this);
    _field->setFrameShape(QFrame::NoFrame);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setFont(deskFont(13.5, QFont::Normal, this));
    _field->setPlaceholderText(tivomer::tr(u"설명을 적어요. 주소를 붙여 넣으면 링크가 돼요."_s));
    QPalette pal = _field->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, theme.text());
    pal.setColor(QPalette::PlaceholderText, withOpacity(theme.subtext(), 0.6));
    _field->setPalette(pal);
    _field->viewport()->setAutoFillBackground(false);
    _field->document()->setDocumentMargin(0);
    // Set while textChanged is still unconnected, so filling the box is not reported as an edit;
    // the chips and the height therefore need their own calls at the end.
    _field->setPlainText(text);
    column->addWidget(_field);

    _chipArea = new QWidget(this);
    _chipRow = new FlowRow(6, 4, FlowRow::Align::start, _chipArea);
    column->addWidget(_chipArea);

    // Line height 1.5.
    QTextBlockFormat spacing;
    spacing.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    QTextCursor all(_field->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spacing);
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        _rebuildChips();
        _fitHeight();
        emit textChanged(this->text());
    });
    _rebuildChips();
    _fitHeight();
}

QString DescriptionBox::text() const
{
    return _field->toPlainText();
}

void DescriptionBox::_rebuildChips()
{
    const QStringList links = distinctLinks(text());
    // An edit that leaves the links as they were keeps the chips, so typing plain words does not
    // recreate them.
    if (links == _links && !_chips.isEmpty() == !links.isEmpty())
        return;
    _links = links;
    // Deleting a widget also takes it out of its parent and layout, so the row needs no removal
    // call; the list still holds the dead pointers until it is cleared.
    for (LinkChip* chip : std::as_const(_chips))
        delete chip;
    _chips.clear();
    for (const QString& link : links) {
        auto* chip = new LinkChip(link, _theme, _chipArea);
        connect(chip, &LinkChip::clicked, this, [this, link] { emit openLink(link); });
        _chipRow->addWidget(chip);
        _chips.append(chip);
    }
    _chipArea->setVisible(!links.isEmpty());
}

void DescriptionBox::_fitHeight()
{
    // One line high at first, growing with the text as it wraps; line height 1.5.
    const QFontMetricsF fm(_field->font(), _field);
    // Counts wrapped lines, not paragraphs, and at least 1 for a block not laid out yet: a
    // paragraph wrapped to 3 lines and an empty one make 4. With a line spacing of 20 the height
    // is 4 * 20 + 10 = 90.
    int lines = 0;
    for (QTextBlock b = _field->document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() ? std::max(1, b.layout()->lineCount()) : 1;
    lines = std::max(1, lines);
    _field->setFixedHeight(int(std::ceil(lines * fm.lineSpacing() + fm.lineSpacing() * 0.5)));
}

// The refit is queued so that the field's height is not changed in the middle of this resize. With
// this widget as context, the call is dropped if the box is deleted first.
void DescriptionBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Wrapping depends on the width.
    QMetaObject::invokeMethod(this, [this] { _fitHeight(); }, Qt::QueuedConnection);
}

void DescriptionBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    // The left edge stays square under the accent bar.
    path.addRect(QRectF(box.left(), box.top(), 6, box.height()));
    // The strip overlaps the rounded shape; the default odd-even rule would leave that overlap
    // unpainted.
    path.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(_theme.text(), 0.05));
    p.drawPath(path.simplified());
    p.setBrush(_theme.accent());
    p.drawRect(QRectF(box.left(), box.top(), 3, box.height()));
}

// ---- LineLinkLabel

LineLinkLabel::LineLinkLabel(const QString& link, const DeskTheme& theme, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* label = new TextButton(linkLabel(link), deskFont(12, QFont::Normal, this), theme.accent(), this);
    label->setUnderline(true);
    label->setMaxTextWidth(130);
    label->setToolTip(tivomer::tr(u"열기: {link}"_s, {{u"link"_s, link}}));
    auto* remove = new TextButton(u"×"_s, deskFont(13, QFont::Normal, this), theme.subtext(), this);
    remove->setToolTip(tivomer::tr(u"링크 떼기"_s));
    row->addWidget(label);
    row->addWidget(remove);
    _label = label;
    _remove = remove;
    connect(label, &TextButton::clicked, this, [this, link] { emit openLink(link); });
    // Only reports the press; the label stays until its owner acts on the signal.
    connect(remove, &TextButton::clicked, this, &LineLinkLabel::removeLink);
}

// ---- NoticeTagButton

NoticeTagButton::NoticeTagButton(const DeskTheme& theme, QWidget* parent) : QAbstractButton(parent), _theme(theme)
{
    setObjectName(u"notice-tag"_s);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setText(tivomer::tr(u"공지"_s));
    setToolTip(tivomer::tr(u"공지 해제"_s));
    // 6 px between the tag and the line's field.
    setContentsMargins(0, 0, 6, 0);
}

QSize NoticeTagButton::sizeHint() const
{
    const QFontMetricsF fm(deskFont(10.5, QFont::Bold, this), this);
    // Text, 5 of padding on both sides, 2 for the outline, then the gap kept as right margin: a
    // text 20 wide gives 32 + 6 = 38. The height comes from the font size alone: 12.6 + 2 + 2,
    // rounded up to 17.
    return QSize(int(std::ceil(fm.horizontalAdvance(text()) + 2 * 5 + 2)) + contentsMargins().right(),
                 int(std::ceil(10.5 * 1.2 + 2 * 1 + 2)));
}

void NoticeTagButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor accent = _theme.accent();
    p.setPen(QPen(accent, 1));
    p.setBrush(withOpacity(accent, 0.12));
    // contentsRect() leaves out the right margin, so the gap stays unpainted though it still
    // belongs to the button.
    const QRectF box(contentsRect());
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(deskFont(10.5, QFont::Bold, this));
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace tivomer

/*
 * Shows where a line is saved, lets a menu change that, and lays out the row for an entry that
 * cannot be edited. The tag stores just the target's id; its name and colour are looked up in the
 * repository's current targets on each paint and size request, so the tag holds no copy of them. A
 * menu choice runs through one path that updates the tag, then the repository's default, then
 * tells listeners. The read-only row works the other way: its labels are filled once, at
 * construction, from an entry it copies.
 */
#include "app/ui/card/line_target.h"

#include "app/data/entry_repository.h"
#include "app/i18n/entry_labels.h"
#include "app/i18n/tr.h"
#include "app/models/memo_line.h"
#include "app/ui/widgets/tool_pill.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// The pixmap is 20 device pixels at ratio 2, so the painter works in a 10 by 10 logical area,
// which the square fills exactly.
QIcon squareIcon(const QColor& color)
{
    QPixmap pixmap(20, 20);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(0, 0, 10, 10), 2, 2);
    return QIcon(pixmap);
}

} // namespace

TargetTagView targetTagView(const DeskTheme& theme, const QList<SaveTarget>& targets, const std::optional<QString>& target)
{
    // Points into the caller's list, so it is good only during this call; the view returned below
    // holds its own copy of the name.
    const SaveTarget* match = nullptr;
    for (const SaveTarget& t : targets)
        if (target && t.id == *target)
            match = &t; // the last of several that match
    // Reached without a target and also with an id that no offered target has; both look like the
    // local calendar, and matched stays false.
    if (!match)
        return {.label = tivomer::tr(u"내 달력"_s), .color = theme.subtext()};
    return {.label = match->name, .color = theme.paletteColor(match->color), .matched = true};
}

TargetTag::TargetTag(EntryRepository& repository, const DeskTheme& theme, QWidget* parent)
    : QAbstractButton(parent), _repository(repository), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tivomer::tr(u"넣을 달력 바꾸기"_s));
    connect(this, &TargetTag::clicked, this, [this] { buildMenu()->popup(mapToGlobal(QPoint(0, height()))); });
}

// Changes the tag alone: the repository's default is not written and chosen is not emitted, so a
// caller can show another line's target without side effects. The label's width feeds sizeHint,
// hence the geometry update before the repaint.
void TargetTag::setTarget(const std::optional<QString>& target)
{
    _target = target;
    updateGeometry();
    update();
}

TargetTagView TargetTag::view() const
{
    return targetTagView(_theme, _repository.saveTargets(), _target);
}

QMenu* TargetTag::buildMenu()
{
    // A menu returned by an earlier call dies here, so callers must not keep that pointer across
    // calls.
    delete _menu;
    _menu = new QMenu(this);
    _menu->setStyleSheet(u"QMenu::item { padding: 8px 16px 8px 8px; }"_s);
    // The local calendar's item carries an empty value, so a line without target checks that item.
    const QString selected = _target.value_or(QString());
    auto addItem = [&](const QString& value, const QString& name, const QColor& color) {
        QAction* action = _menu->addAction(squareIcon(color), name);
        action->setData(value);
        action->setCheckable(true);
        action->setChecked(value == selected);
        // The value is captured by copy because the action outlives this call of addItem.
        connect(action, &QAction::triggered, this, [this, value] { _choose(value); });
    };
    addItem(QString(), tivomer::tr(u"내 달력"_s), _theme.subtext());
    for (const SaveTarget& t : _repository.saveTargets())
        addItem(t.id, t.name, _theme.paletteColor(t.color));
    return _menu;
}

void TargetTag::_choose(const QString& value)
{
    // Turns the menu's empty value back into "no target", the form in which tag, repository and
    // listeners take the local calendar.
    const std::optional<QString> target = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    setTarget(target);
    _repository.setSaveTarget(target);
    emit chosen(target);
}

QSize TargetTag::sizeHint() const
{
    const QFontMetricsF fm(deskFont(10.5, QFont::DemiBold, this), this);
    // Left margin, square, gap and right margin add 23 to the text: a label 40.2 wide gives 63.2,
    // rounded up to 64, plus one spare pixel makes 65. The first three must match the offsets in
    // paintEvent.
    const double w = 6 + 7 + 4 + fm.horizontalAdvance(view().label) + 6;
    return QSize(int(std::ceil(w)) + 1, int(std::ceil(fm.height() + 4)));
}

void TargetTag::paintEvent(QPaintEvent*)
{
    const TargetTagView v = view();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(v.color, 0.14));
    p.drawRoundedRect(QRectF(rect()), 9, 9);
    const double cy = height() / 2.0;
    p.setBrush(v.color);
    // Centred on the height: at 18 high, cy is 9 and the square runs from 5.5 to 12.5.
    p.drawRoundedRect(QRectF(6, cy - 3.5, 7, 7), 2, 2);
    p.setFont(deskFont(10.5, QFont::DemiBold, this));
    p.setPen(_theme.subtext());
    p.drawText(QRectF(6 + 7 + 4, 0, width() - 17, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, v.label);
}

// ---- ExternalRow

ExternalRow::ExternalRow(const Entry& entry, const DeskTheme& theme, QWidget* parent) : QWidget(parent), _entry(entry)
{
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);

    auto* square = new QLabel(this);
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(theme.paletteColor(entry.color()), 0.35));
        p.drawRoundedRect(QRectF(0, 0, 14, 14), 3, 3);
    }
    square->setPixmap(pixmap);
    square->setFixedSize(14, 14);
    row->addWidget(square);
    row->addSpacing(9);

    // Texts from feeds and other PCs are shown as they are, never as markup.
    _line = new QLabel(this);
    _line->setTextFormat(Qt::PlainText);
    _line->setFont(deskFont(16, QFont::Normal, this));
    QPalette pal = _line->palette();
    pal.setColor(QPalette::WindowText, withOpacity(theme.text(), 0.8));
    _line->setPalette(pal);
    _line->setMinimumWidth(20);
    // Ignoring the text's width keeps a long line from widening the card; the label takes what the
    // stretch gives it, down to 20.
    _line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const QString text = MemoLine::format(entry);
    _line->setText(text);
    _line->setProperty("fullText", text);
    row->addWidget(_line, 1);

    // Without a link no button is made, so linkButton() returns null.
    if (!entry.link().isEmpty()) {
        row->addSpacing(6);
        auto* link = new TextButton(linkLabel(entry.link()), deskFont(12, QFont::Normal, this), theme.accent(), this);
        link->setUnderline(true);
        link->setToolTip(tivomer::tr(u"열기: {link}"_s, {{u"link"_s, entry.link()}}));
        // Reads the row's own copy, since the constructor's argument may be gone by the time of a
        // press.
        connect(link, &TextButton::clicked, this, [this] { emit openLink(_entry.link()); });
        row->addWidget(link);
        _link = link;
    }
    row->addSpacing(6);
    _source = new QLabel(entry.source(), this);
    _source->setTextFormat(Qt::PlainText);
    _source->setFont(deskFont(10, QFont::Normal, this));
    QPalette sp = _source->palette();
    sp.setColor(QPalette::WindowText, theme.subtext());
    _source->setPalette(sp);
    row->addWidget(_source);

    if (!entry.by().isEmpty())
        setToolTip(editedLabel(entry));
}

QString ExternalRow::lineText() const
{
    return _line->text();
}

QString ExternalRow::sourceText() const
{
    return _source->text();
}

} // namespace tivomer

/*
 * Builds one memo row from a done box, a text field and slots that stay empty until setPart fills
 * them. Input travels outward: the field offers keys and context menus to its hooks and signals
 * focus changes, while the box turns mouse movement into either a toggle or a drag. Display
 * travels inward through applyLook and showText, which change widgets only, so whoever handles the
 * signals has to call them to make a new state visible.
 */
#include "app/ui/card/memo_card_row.h"

#include "app/theme/desk_theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolTip>

namespace tivomer {

// ---- Field

MemoLineField::MemoLineField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(false);
    _tooltipTimer.setSingleShot(true);
    _tooltipTimer.setInterval(kTooltipDelayMs);
    connect(&_tooltipTimer, &QTimer::timeout, this, [this] {
        // The tooltip and pointer are checked again here, because applyLook may have emptied the
        // text while the timer ran.
        if (!toolTip().isEmpty() && underMouse())
            QToolTip::showText(QCursor::pos() - QPoint(0, 32), toolTip(), this);
    });
}

bool MemoLineField::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        return true; // shown by the field's own, shorter delay
    case QEvent::Enter:
        if (!toolTip().isEmpty())
            _tooltipTimer.start();
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
        _tooltipTimer.stop();
        QToolTip::hideText();
        break;
    default:
        break;
    }
    // Enter, Leave and presses still go to the base class, which needs them for caret and
    // selection; only the ToolTip event ends above.
    return QLineEdit::event(event);
}

void MemoLineField::keyPressEvent(QKeyEvent* event)
{
    if (keyHook && keyHook(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void MemoLineField::inputMethodEvent(QInputMethodEvent* event)
{
    // Stored before the base class runs, because its handling can emit text signals whose
    // receivers may ask composing(). An event that only commits has an empty preedit string and so
    // ends the composition here.
    _preedit = event->preeditString();
    QLineEdit::inputMethodEvent(event);
}

void MemoLineField::commitComposition()
{
    // The input method commits what it composes for the field that has the focus; what is left
    // (no input method answered, or the field lost the focus meanwhile) is committed here.
    if (composing() && hasFocus())
        QGuiApplication::inputMethod()->commit();
    // The commit above may already have come back through inputMethodEvent and emptied _preedit;
    // sending the text again would insert it twice.
    if (!composing())
        return;
    // This event carries a commit string and no preedit, so inputMethodEvent clears _preedit while
    // the base class inserts the text.
    QInputMethodEvent commit;
    commit.setCommitString(_preedit);
    QCoreApplication::sendEvent(this, &commit);
    // Makes the input method drop its own copy of the composition, which it could otherwise commit
    // a second time.
    if (hasFocus())
        QGuiApplication::inputMethod()->reset();
}

void MemoLineField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    emit focusChanged(true);
}

void MemoLineField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    emit focusChanged(false);
}

void MemoLineField::contextMenuEvent(QContextMenuEvent* event)
{
    // A hook that returns null suppresses the menu; the standard one appears only when no hook is
    // set. popup returns at once, so the menu has to outlive this call and deletes itself on
    // closing.
    QMenu* menu = menuHook ? menuHook() : createStandardContextMenu();
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Done box

MemoCheckBox::MemoCheckBox(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
}

void MemoCheckBox::setLook(const QColor& color, bool done, bool dark)
{
    if (color == _color && done == _done && dark == _dark)
        return;
    _color = color;
    _done = done;
    _dark = dark;
    update();
}

// The points are fractions of the size: for 14 × 14 the stroke runs from (2.8, 7.28) through
// (5.88, 10.36) to (11.2, 3.92). The pen width does not scale.
void paintMemoTick(QPainter& p, const QSizeF& s, const QColor& color)
{
    QPainterPath path;
    path.moveTo(0.2 * s.width(), 0.52 * s.height());
    path.lineTo(0.42 * s.width(), 0.74 * s.height());
    path.lineTo(0.8 * s.width(), 0.28 * s.height());
    QPen pen(color, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void MemoCheckBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half the 1.6 pen width; a stroke is centred on its path, so without it the
    // outer half would be cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8);
    p.setPen(QPen(_color, 1.6));
    p.setBrush(_done ? _color : withOpacity(_color, _dark ? 0.35 : 0.28));
    p.drawRoundedRect(box, 3, 3);
    if (_done)
        paintMemoTick(p, size(), Qt::white);
}

void MemoCheckBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A press only arms the box; whether it becomes a toggle or a drag is decided by later
    // movement and the release.
    _pressed = true;
    _dragging = false;
    _pressAt = event->globalPosition();
    event->accept();
}

void MemoCheckBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!_pressed || _dragging)
        return;
    if ((event->globalPosition() - _pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Set even when dragging is not allowed, so the release after such a movement does not toggle.
    // It also limits dragStarted to one emission per press.
    _dragging = true;
    if (_draggable)
        emit dragStarted(event->globalPosition());
}

void MemoCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (!_pressed || event->button() != Qt::LeftButton)
        return;
    _pressed = false;
    // A drag that went nowhere (a new line has nothing to carry) is no press either.
    if (!_dragging && rect().contains(event->position().toPoint()))
        emit toggled();
    _dragging = false;
}

// ---- Row

namespace {

// The layout has no parent yet; addLayout gives it one, and with it an owner. Zero margins and
// spacing let an unfilled slot take no width.
QHBoxLayout* emptySlot()
{
    auto* slot = new QHBoxLayout;
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    return slot;
}

} // namespace

MemoCardRow::MemoCardRow(quint64 key, QWidget* parent) : QWidget(parent), _key(key)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _check = new MemoCheckBox(this);
    row->addWidget(_check, 0, Qt::AlignVCenter);
    row->addSpacing(9);

    _fieldBox = new QWidget(this);
    _fieldBox->setFixedHeight(kFieldHeight);
    auto* box = new QHBoxLayout(_fieldBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    _noticeSlot = emptySlot();
    box->addLayout(_noticeSlot);
    _field = new MemoLineField(_fieldBox);
    box->addWidget(_field, 1, Qt::AlignVCenter);
    row->addWidget(_fieldBox, 1);

    _linkSlot = emptySlot();
    row->addLayout(_linkSlot);
    _targetSlot = emptySlot();
    row->addLayout(_targetSlot);
    _source = new QLabel(this);
    _source->setContentsMargins(4, 0, 0, 0);
    // Plain text keeps a source that looks like markup from being rendered as rich text, which a
    // label's automatic format would do.
    _source->setTextFormat(Qt::PlainText);
    _source->hide();
    row->addWidget(_source, 0, Qt::AlignVCenter);
    _dday = new QLabel(this);
    _dday->setTextFormat(Qt::PlainText);
    _dday->hide();
    row->addWidget(_dday, 0, Qt::AlignVCenter);
    _commentSlot = emptySlot();
    row->addLayout(_commentSlot);
}

QHBoxLayout* MemoCardRow::_slotOf(Part part) const
{
    switch (part) {
    case Part::notice:
        return _noticeSlot;
    case Part::link:
        return _linkSlot;
    case Part::target:
        return _targetSlot;
    case Part::comment:
        return _commentSlot;
    }
    return _linkSlot;
}

void MemoCardRow::setPart(Part part, QWidget* widget)
{
    QHBoxLayout* slot = _slotOf(part);
    // takeAt hands over the layout item but not its widget, so both are dealt with here. The old
    // widget goes through deleteLater because the call may come from one of its own signals.
    // Passing the widget already in the slot keeps it.
    while (QLayoutItem* item = slot->takeAt(0)) {
        if (QWidget* old = item->widget(); old && old != widget)
            old->deleteLater();
        delete item;
    }
    if (widget) {
        // The notice slot's layout belongs to _fieldBox, so its widget needs that parent. Changing
        // the parent hides a widget, hence the show() below.
        widget->setParent(part == Part::notice ? _fieldBox : this);
        slot->addWidget(widget, 0, Qt::AlignVCenter);
        widget->show();
    }
}

QWidget* MemoCardRow::part(Part part) const
{
    QLayoutItem* item = _slotOf(part)->itemAt(0);
    return item ? item->widget() : nullptr;
}

void MemoCardRow::applyLook(const MemoRowLook& look)
{
    _look = look;
    _check->setLook(look.paletteColor, look.done, look.dark);
    _check->setVisible(look.checkBoxVisible);

    QFont font = deskFont(16, look.weight, this);
    font.setStrikeOut(look.done);
    _field->setFont(font);
    _field->setFixedHeight(24); // 16 px at a line height of 1.5
    QPalette pal = _field->palette();
    // Only the normal text fades when done; selected text keeps full strength through
    // HighlightedText.
    const QColor text = look.done ? withOpacity(look.text, 0.45) : look.text;
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::PlaceholderText, withOpacity(look.subtext, 0.6));
    pal.setColor(QPalette::Highlight, withOpacity(look.accent, 0.35));
    pal.setColor(QPalette::HighlightedText, look.text);
    _field->setPalette(pal);
    _field->setPlaceholderText(look.hint);
    _field->setToolTip(look.tooltip);

    _source->setText(look.source);
    _source->setFont(deskFont(10, QFont::Normal, this));
    QPalette sourcePal = _source->palette();
    sourcePal.setColor(QPalette::WindowText, look.subtext);
    _source->setPalette(sourcePal);
    _source->setVisible(!look.source.isEmpty());

    _dday->setText(look.dday);
    _dday->setFont(deskFont(12, QFont::Bold, this));
    QPalette ddayPal = _dday->palette();
    ddayPal.setColor(QPalette::WindowText, look.accent);
    _dday->setPalette(ddayPal);
    _dday->setVisible(!look.dday.isEmpty());
}

void MemoCardRow::showText(const QString& text)
{
    // Equal text returns early so that a refresh while typing leaves the caret in place; setText
    // would move it to the end.
    if (_field->text() == text)
        return;
    const QSignalBlocker block(_field);
    _field->setText(text);
    _field->setCursorPosition(int(text.size()));
}

} // namespace tivomer

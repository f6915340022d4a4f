/*
 * Edits an entry's memo in a card floating over the grid. open takes a copy of the entry and fills
 * the field, place positions the card from the scene's slots, and showOpen makes it visible and
 * starts watching presses across the application. The done button, Escape or a press elsewhere
 * calls onDone; nothing here stores the text, which close hands back together with the entry as it
 * was opened. Hiding is left to place, once the scene has no note id.
 */
#include "app/ui/timeline/timeline_note_card.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/theme/glass_panel.h"
#include "app/ui/timeline/timeline_layout.h"
#include "app/ui/timeline/timeline_paint.h"
#include "app/ui/timeline/timeline_scene.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace timeline;

TimelineNoteCard::TimelineNoteCard(const TimelineScene& scene, QWidget* grid) : QWidget(grid), _scene(scene)
{
    auto* row = new QHBoxLayout(this);
    // The first number of each sum is the shadow's room, the same 6, 4, 6, 8 that paintEvent
    // insets; the second is the padding inside the card.
    row->setContentsMargins(6 + 12, 4 + 6, 6 + 4, 8 + 8);
    row->setSpacing(4);
    _field = new QPlainTextEdit(this);
    _field->setObjectName(u"timeline-note-field"_s);
    _field->setFrameShape(QFrame::NoFrame);
    _field->setPlaceholderText(tivomer::tr(u"설명을 적어요. 다른 곳을 누르면 저장되고 접혀요."_s));
    _field->viewport()->setAutoFillBackground(false);
    _field->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    _field->installEventFilter(this);
    _done = new QToolButton(this);
    _done->setObjectName(u"timeline-note-done"_s);
    _done->setText(u"✓"_s);
    _done->setToolTip(tivomer::tr(u"저장하고 접기"_s));
    _done->setFixedSize(32, 26);
    _done->setAutoRaise(true);
    row->addWidget(_field, 1, Qt::AlignTop);
    row->addWidget(_done, 0, Qt::AlignTop);
    connect(_done, &QToolButton::clicked, this, [this] {
        guarded({}, u"timeline: closing the note"_s, [this] {
            if (onDone)
                onDone();
        });
    });
    hide();
}

TimelineNoteCard::~TimelineNoteCard()
{
    qApp->removeEventFilter(this);
}

void TimelineNoteCard::open(const Entry& entry, const DeskTheme& theme)
{
    _opened = entry;
    // An entry without a title opens with an empty field even if it has a memo.
    _field->setPlainText(entry.title().isEmpty() ? QString() : entry.memo());
    _theme = theme;
    _color = theme.paletteColor(entry.color());
    QPalette pal = _field->palette();
    pal.setColor(QPalette::Text, theme.text());
    pal.setColor(QPalette::PlaceholderText, alpha(theme.subtext(), 0.7));
    _field->setPalette(pal);
    _field->setFont(deskFont(13, QFont::Normal, parentWidget()));
    QPalette bp = _done->palette();
    bp.setColor(QPalette::ButtonText, theme.accent());
    _done->setPalette(bp);
    QFont bf = deskFont(18, QFont::Bold, parentWidget());
    _done->setFont(bf);
}

void TimelineNoteCard::showOpen()
{
    show();
    raise();
    // Installed on the application so that presses on other widgets are seen; close and the
    // destructor take it off again.
    qApp->installEventFilter(this);
    QPointer<QPlainTextEdit> field(_field);
    // Focus waits for the next turn of the event loop, when the event that opened the card has
    // been dealt with. The card may be closed by then, hence the checks.
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible())
            field->setFocus(Qt::OtherFocusReason);
    });
}

// Empties the stored entry, so a second call returns no entry. The text loses white space at both
// ends.
std::pair<QString, std::optional<Entry>> TimelineNoteCard::close()
{
    qApp->removeEventFilter(this);
    const QString text = _field->toPlainText().trimmed();
    return {text, std::exchange(_opened, std::nullopt)};
}

void TimelineNoteCard::place(double areaWidth)
{
    if (!_scene.noteId) {
        hide();
        return;
    }
    // With no slot for the note's id the card stays where it was.
    for (const TimelineSlot& s : std::as_const(_scene.placed)) {
        if (s.entry.id() != *_scene.noteId)
            continue;
        const double W = areaWidth;
        const QRectF block = _scene.slotRect(s, W);
        // At least 300 wide, but never wider than the area. In an area of 600, a block in column 2
        // of 3 starts at 453; a card 300 wide is moved back to 52 + 600 - 300 = 352 to stay
        // inside.
        const double width = std::min(std::max(s.span * W / s.cols - 2, 300.0), W);
        const double left =
            std::clamp(block.left(), kLabelColumn, std::max(kLabelColumn, kLabelColumn + W - width));
        // A block at least 42 pixels high keeps that much of its top uncovered, a lower one 24.
        const double top = block.top() + (_scene.shownMinutes(s) / 60 * _scene.hourHeight >= 42 ? 42 : 24);
        // Between 4 and 14 lines are shown, so 4 lines give 4 * 13 * 1.4 + 8 = 80.8. The 13
        // matches the font size set in open, and the height follows the text only when place runs
        // again.
        const int lines = std::clamp(_field->document()->lineCount(), 4, 14);
        const double fieldH = lines * 13 * 1.4 + 8;
        // The frame reaches past the card by its shadow's room: 6 at the sides, 4 above, 8 below.
        setGeometry(QRectF(left - 6, top - 4, width + 12, fieldH + 6 + 8 + 12).toRect());
        return;
    }
}

// A raised card in the entry's colour at its left edge.
void TimelineNoteCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(6, 4, -6, -8);
    paintBoxShadow(p, r, 8, GlassPanel::Shadow{alpha(Qt::black, 0.28), QPointF(0, 4), 12, 0});
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    p.fillPath(path, _theme.surface(_theme.isDark() ? QColor(Qt::black) : QColor(Qt::white), 0.97));
    // The clip makes the colour strip follow the rounded corners.
    p.setClipPath(path);
    p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), _color);
}

// Serves both the field's filter and the application's. Consuming Escape keeps it from passing
// both filters and calling onDone twice.
bool TimelineNoteCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (onDone)
            onDone();
        return true;
    }
    // Any press outside the text field closes the card.
    if (_scene.noteId && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // The done button is left out because its own click closes the card. Closing waits a turn
        // of the event loop, so the press still reaches the widget it was meant for while the card
        // is open.
        auto* w = static_cast<QWidget*>(watched);
        if (w != _field && !_field->isAncestorOf(w) && w != _done)
            QTimer::singleShot(0, this, [this] {
                guarded({}, u"timeline: closing the note"_s, [this] {
                    if (onDone)
                        onDone();
                });
            });
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tivomer

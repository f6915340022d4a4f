/*
 * Shows each open note as a frameless window with an editor, and keeps the set of these windows
 * for the program. Typing restarts a timer in NoteWindow; flush then writes the text to the Store,
 * which holds the truth, and every change of colour, day or trash state flushes first and re-reads
 * the note. NoteWindows maps note ids to windows, sinks inactive ones through the DesktopLayer and
 * lifts them on a press. Layout, hit tests and painting work in device pixels, Qt geometry in
 * logical ones, stored bounds in DIP. A window closes by leaving the map first and being deleted
 * later, from the event loop.
 */
#include "memo/ui/note_window.h"

#include "app/platform/error_boundary.h"
#include "memo/memo_log.h"
#include "memo/ui/drawing.h"
#include "memo/ui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace brimlote {

namespace {

// Each edit restarts the wait, so a save comes 400 ms after the last keystroke, not every 400 ms.
constexpr int kAutosaveMs = 400;
// For this long after a lift sinkInactive leaves a memo up, even if it is not the active window.
constexpr int kLiftGraceMs = 1500;

// In logical pixels. A point outside every screen falls back to the primary one, and without any
// screen to a fixed rectangle, so callers can clamp to the result unchecked.
QRect screenWorkArea(QPoint p)
{
    QScreen* s = QGuiApplication::screenAt(p);
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// Multiply logical pixels by this to get device pixels, divide to go back: at a ratio of 1.5, a
// 200 wide window has targets up to x = 300.
double devicePerLogical(const QWidget* w)
{
    const double r = w ? w->devicePixelRatioF() : 1.0;
    return r > 0 ? r : 1.0;
}

bool fontKnown(const QString& face)
{
    // Read once, as paintEvent asks on each repaint; a font added after the first call is not
    // noticed.
    static const QStringList families = QFontDatabase::families();
    return families.contains(face);
}

} // namespace

// "2025-03-07" gives "3월 7일". A text without a month from 1 to 12 comes back unchanged; the day
// part is not checked.
QString dayLabel(const QString& day)
{
    const QStringList parts = day.split(u'-');
    auto number = [&](int i) { return i < parts.size() ? parts[i].toInt() : 0; };
    const int month = number(1);
    if (month < 1 || month > 12)
        return day;
    return QStringLiteral("%1월 %2일").arg(month).arg(number(2));
}

QString fromEditor(QString text)
{
    // The pair goes first: after the single "\r" rule it would have become two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // The editor's own paragraph and line separators.
    text.replace(QChar(0x2029), u'\n');
    text.replace(QChar(0x2028), u'\n');
    return text;
}

// ---- NoteWindow

NoteWindow::NoteWindow(NoteWindows& owner, const Note& note)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), _owner(owner), _id(note.id), _text(note.text)
{
    // NoteWindows owns the deletion: closed() schedules it and its destructor does the rest.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("메모"));
    // Hover and the resize cursors need move events with no button held.
    setMouseTracking(true);
    // 170 × 130 DIP in device pixels, in the widget's logical pixels.
    const double ratio = devicePerLogical(this);
    setMinimumSize(int(std::ceil(dip(170) / ratio)), int(std::ceil(dip(130) / ratio)));
    _liftedAt = owner.now();
    _edit = new QPlainTextEdit(this);
    _edit->setFrameShape(QFrame::NoFrame);
    _edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _edit->document()->setDocumentMargin(0);
    // Keys and focus changes arrive at the editor, mouse presses at its viewport, so both are
    // watched.
    _edit->installEventFilter(this);
    _edit->viewport()->installEventFilter(this);
    _autosave.setSingleShot(true);
    connect(&_autosave, &QTimer::timeout, this,
            [this] { (void)tivomer::guarded({}, QStringLiteral("memo autosave"), [this] { flush(); }); });
    connect(_edit, &QPlainTextEdit::textChanged, this,
            [this] { (void)tivomer::guarded({}, QStringLiteral("memo typing"), [this] { onEdited(); }); });
    styleEditor();
    setEditorText(note.text);
    styleEditor();
}

NoteWindow::~NoteWindow()
{
    _autosave.stop();
    // A closed window was forgotten at its close, and its owner may be gone by now.
    if (!_closing)
        _owner.forget(this);
}

// Read from the store at each call, so nothing here works on a stale copy. A note in the trash
// counts as missing, and callers must handle the empty result.
std::optional<Note> NoteWindow::note() const
{
    std::optional<Note> n = _owner.store().get(_id);
    if (!n || n->deleted)
        return std::nullopt;
    return n;
}

void NoteWindow::setEditorText(const QString& text)
{
    // textChanged fires during setPlainText as well; the flag keeps onEdited from taking the load
    // for typing and starting an autosave.
    _loading = true;
    _edit->setPlainText(text);
    // Exact spacing of 18 pt for every line; new lines take it from the line they split.
    QTextCursor all(_edit->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    // Points to pixels by the editor's DPI: at 96 that is 18 * 96 / 72 = 24 pixels.
    block.setLineHeight(18.0 * _edit->logicalDpiY() / 72.0, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(block);
    // Loading is no typing to undo.
    _edit->document()->clearUndoRedoStacks();
    _loading = false;
}

void NoteWindow::onEdited()
{
    if (_loading)
        return;
    // undoKey compares this time with the last discard to decide what Ctrl+Z undoes.
    _lastEdit = _owner.now();
    _autosave.start(kAutosaveMs);
}

// Built anew for both layoutTargets and paintEvent, which pair the results by id. The order here
// is the order on screen, and a change in labels or in the sign-in offer needs a new layout.
QList<NoteButton> NoteWindow::buttons() const
{
    const std::optional<Note> n = note();
    const bool dated = n && !n->day.isEmpty();
    QList<NoteButton> out;
    if (_owner.hooks().offerSignIn && _owner.hooks().offerSignIn())
        out.append({kSignIn, QStringLiteral("로그인"), QChar(0xE895), false, false, false});
    out.append({kDay, dated ? QStringLiteral("캘린더 날짜") : QStringLiteral("캘린더로"), QChar(0xE787), dated, false,
                false});
    out.append({kColor, QStringLiteral("칸 색"), QChar(), false, _colorsOpen, true});
    out.append({kShare, QStringLiteral("공유"), QChar(), false, false, false});
    return out;
}

// Must agree with the steps in paintEvent. At scale 1, a 40 pixel label takes 6 + 40 + 6 + 18 = 70
// with an icon, and 6 + 40 + 6 + 2 + 13 = 67 with a dot.
static int buttonWidth(const NoteButton& b)
{
    return dip(6) + textWidth(b.label, brimlote::font(uiFace(), true, 11)) + dip(6) + (b.icon.isNull() ? 2 : dip(16) + 2) +
           (b.dot ? dip(13) : 0);
}

// Recomputes every clickable rectangle and the editor's place, from the bottom edge upwards. Run
// it after a change of size, day, sign-in state or open colour row, because targetAt, paintEvent
// and the popups all read the stored rectangles. Without a live note the old ones stay.
void NoteWindow::layoutTargets()
{
    if (!note())
        return;
    const double r = devicePerLogical(this);
    const int W = int(width() * r);
    const int H = int(height() * r);
    const int P = dip(14);
    const int R = W - P;
    _targets.clear();
    const int top = dip(11), bottom = dip(33);
    // QRect's second corner is inclusive, hence the - 1. At scale 1 and W = 300, R is 286 and this
    // button covers x 264 to 285, 22 pixels; the next two lie 26 pixels further left each.
    _targets.append({kDiscard, QRect(QPoint(R - dip(22), top), QPoint(R - 1, bottom - 1))});
    _targets.append({kNew, QRect(QPoint(R - dip(48), top), QPoint(R - dip(26) - 1, bottom - 1))});
    _targets.append({kTrashList, QRect(QPoint(R - dip(74), top), QPoint(R - dip(52) - 1, bottom - 1))});

    struct Placed
    {
        NoteButton b;
        int x;
        int row;
        int w;
    };
    QList<Placed> placed;
    int x = P;
    int row = 0;
    for (const NoteButton& b : buttons()) {
        const int w = buttonWidth(b);
        // The test on x keeps a button wider than the row in the row it starts, instead of leaving
        // an empty row. With R = 156 and widths of 70, the first sits at 14; the second would end
        // at 89 + 70 = 159 and wraps.
        if (x != P && x + w > R) {
            ++row;
            x = P;
        }
        placed.append({b, x, row, w});
        x += w + dip(5);
    }
    const int n = row + 1;
    // Top of the first button row, so that the last one ends 12 DIP above the bottom. At scale 1
    // with H = 200 and two rows: 200 - 12 - 38 - 5 = 145, the rows start at 145 and 169, and the
    // second ends at 188.
    const int U = H - dip(12) - n * dip(19) - (n - 1) * dip(5);
    for (const Placed& p : placed) {
        const int y = U + p.row * (dip(19) + dip(5));
        _targets.append({p.b.id, QRect(p.x, y, p.w, dip(19))});
    }
    int editorEnd = U - dip(8);
    if (_colorsOpen) {
        // The swatches take their space from the editor: with U = 145 they start at 123 and the
        // editor ends at 115 instead of 137.
        const int swTop = U - dip(8) - dip(14);
        // At scale 1 the seventh ends at 14 + 120 + 14 = 148, still inside the right margin of the
        // narrowest window, 170 - 14 = 156.
        for (int j = 0; j < 7; ++j)
            _targets.append({kSwatchFirst + j, QRect(P + j * dip(20), swTop, dip(14), dip(14))});
        editorEnd = swTop - dip(8);
    }
    // A low window can leave no room above the buttons; the maximum keeps the rectangle from
    // turning upside down, and the editor gets height 0.
    _editorRect = QRect(QPoint(P, dip(40)), QPoint(R - 1, std::max(dip(40), editorEnd) - 1));
    if (editorEnd <= dip(40))
        _editorRect.setHeight(0);
    // The child widget is placed in logical pixels, unlike the targets.
    _edit->setGeometry(QRect(int(_editorRect.x() / r), int(_editorRect.y() / r), int(_editorRect.width() / r),
                             std::max(0, int(_editorRect.height() / r))));
    update();
}

// Takes paper and ink from the current theme and the note's colour, so it has to run again after a
// change of either. A missing note is styled like one without a colour, -1.
void NoteWindow::styleEditor()
{
    const std::optional<Note> n = note();
    const int c = n ? n->color : -1;
    const Theme& t = currentTheme();
    QPalette pal = _edit->palette();
    pal.setColor(QPalette::Base, qcolor(t.paper(c)));
    pal.setColor(QPalette::Window, qcolor(t.paper(c)));
    pal.setColor(QPalette::Text, qcolor(t.ink));
    pal.setColor(QPalette::Highlight, qcolor(withAlpha(t.accent, 0x80)));
    _edit->setPalette(pal);
    _edit->setAutoFillBackground(true);
    _edit->viewport()->setAutoFillBackground(true);
    QFont f(uiFace());
    f.setPointSizeF(12);
    f.setBold(false);
    _edit->setFont(f);
}

// The way typed text reaches the store. It may be called at any time and as often as wanted: text
// equal to _text, the last one loaded or saved, causes no write. If the note is gone or in the
// trash, nothing is saved, so a late flush cannot bring it back.
void NoteWindow::flush()
{
    _autosave.stop();
    const QString typed = fromEditor(_edit->toPlainText());
    if (typed == _text)
        return;
    _text = typed;
    std::optional<Note> n = note();
    if (!n)
        return;
    n->text = typed;
    // The second argument is true for a note with a day, so that the calendar is involved in the
    // save.
    _owner.store().save(*n, !n->day.isEmpty());
}

void NoteWindow::setColor(int color)
{
    // Before note() is read: a copy taken earlier would carry the old text, and saving it would
    // overwrite what was just typed.
    flush();
    std::optional<Note> n = note();
    if (!n || n->color == color)
        return;
    n->color = color;
    _owner.store().save(*n, !n->day.isEmpty());
    styleEditor();
    update();
}

void NoteWindow::setDay(const QString& day)
{
    flush();
    std::optional<Note> n = note();
    if (!n || n->day == day)
        return;
    // Looks at both the old and the new day. Clearing "2025-03-07" leaves no day, yet the calendar
    // still has to learn of it.
    const bool calendar = !n->day.isEmpty() || !day.isEmpty();
    n->day = day;
    _owner.store().save(*n, calendar);
    // The day button's label depends on whether there is a day, so widths and rows may change.
    layoutTargets();
}

// Pass false for withCalendar when the calendar has just taken the memo over, so that the save
// leaves it out. The window closes even if the note was already gone.
void NoteWindow::trashNote(bool withCalendar)
{
    flush();
    // Taken while the window is still shown, as the place for the toast.
    const QRect at = frameGeometry();
    if (std::optional<Note> n = note()) {
        n->deleted = true;
        _owner.store().save(*n, withCalendar && !n->day.isEmpty());
        _owner.noteDiscarded();
        logf(QStringLiteral("trash %1").arg(_id));
        // Shown before close(): forget() asks whether a toast is up, and without one the last
        // memo's closing would call lastClosed before the undo could be used.
        if (_owner.hooks().showToast)
            _owner.hooks().showToast(QStringLiteral("메모를 버렸어요"), _id, at);
    }
    close();
}

// Hides QWidget::close, which would only send a close event that closeEvent refuses. It does not
// flush, so callers with text to keep must do that first.
void NoteWindow::close()
{
    if (_closing)
        return;
    // Set before hide(), since losing activation would otherwise make changeEvent flush and queue
    // a sinking; it also tells the destructor not to call forget() again.
    _closing = true;
    _autosave.stop();
    WindowState state = _owner.store().window(_id);
    state.open = false;
    _owner.store().putWindow(_id, state);
    hide();
    _owner.closed(this);
    _owner.forget(this);
}

// Logical pixels times the ratio give device pixels, divided by the scale DIP: at ratio 1 and
// scale 1.5, x = 300 is stored as 200. showNote reverses this. The state is read first so that its
// other fields survive.
void NoteWindow::saveBounds()
{
    const double s = _owner.uiScale();
    const double r = devicePerLogical(this);
    const QRect g = geometry();
    WindowState state = _owner.store().window(_id);
    state.x = g.x() * r / s;
    state.y = g.y() * r / s;
    state.width = g.width() * r / s;
    state.height = g.height() * r / s;
    _owner.store().putWindow(_id, state);
}

// Called when the stored note may have changed elsewhere; a note deleted meanwhile closes its
// window.
void NoteWindow::reload()
{
    const std::optional<Note> n = note();
    if (!n) {
        close();
        return;
    }
    // The stored text replaces the editor's only if nothing unsaved is there. Otherwise the typed
    // text stays, and the next flush writes it over the stored one.
    if (n->text != _text && fromEditor(_edit->toPlainText()) == _text) {
        _text = n->text;
        QTextCursor cursor = _edit->textCursor();
        const int anchor = cursor.anchor(), position = cursor.position();
        setEditorText(n->text);
        QTextCursor back(_edit->document());
        const int end = int(n->text.size());
        // Setting the anchor and then the position with KeepAnchor rebuilds the selection in its
        // direction. Both are cut to the new length: a caret at 50 in a text now 20 long goes to
        // 20.
        back.setPosition(std::min(anchor, end));
        back.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
        _edit->setTextCursor(back);
    }
    styleEditor();
    layoutTargets();
}

// True means a discarded memo came back and the key is used up; false leaves Ctrl+Z to the editor.
// The later action is undone first: after a discard at 10:05, an edit at 10:06 is undone as text,
// while one at 10:03 lets the memo return. With nothing to undo in the editor, the trash is tried
// at once.
bool NoteWindow::undoKey()
{
    const QDateTime discarded = _owner.lastDiscard();
    if (_edit->document()->isUndoAvailable() && (!discarded.isValid() || discarded <= _lastEdit))
        return false;
    return _owner.restoreDiscarded();
}

void NoteWindow::click(int target)
{
    NoteHooks& h = _owner.hooks();
    switch (target) {
    case kDiscard:
        trashNote(true);
        return;
    case kDay:
        // The store has the typed text before the picker or, below, a new memo comes up.
        flush();
        if (h.openDatePicker)
            h.openDatePicker(*this);
        return;
    case kColor:
        _colorsOpen = !_colorsOpen;
        layoutTargets();
        return;
    case kSignIn:
        if (h.openLogin)
            h.openLogin(*this);
        return;
    case kNew:
        flush();
        if (h.run)
            h.run(QStringLiteral("new"));
        return;
    case kTrashList:
        if (h.openTrash)
            h.openTrash(*this);
        return;
    case kShare:
        if (h.openShare)
            h.openShare(*this);
        return;
    default:
        if (target >= kSwatchFirst && target <= kSwatchLast)
            setColor(target - 9);
    }
}

// Expects device pixels relative to the window; if targets overlap, the first one laid out wins.
int NoteWindow::targetAt(QPoint p) const
{
    for (const NoteTarget& t : _targets)
        if (t.r.contains(p))
            return t.id;
    return kNone;
}

// A band of 6 DIP inside the frame, in device pixels. At scale 1 and W = 200, x 0 to 5 is the left
// edge and 194 to 199 the right; in a corner two flags are set, and resizing then moves both
// sides.
Qt::Edges NoteWindow::edgesAt(QPoint p) const
{
    const double r = devicePerLogical(this);
    const int b = dip(6);
    const int W = int(width() * r), H = int(height() * r);
    Qt::Edges e;
    if (p.x() < b)
        e |= Qt::LeftEdge;
    if (p.x() >= W - b)
        e |= Qt::RightEdge;
    if (p.y() < b)
        e |= Qt::TopEdge;
    if (p.y() >= H - b)
        e |= Qt::BottomEdge;
    return e;
}

// Keeps only the window's own state; NoteWindows::sink and lift call the layer as well. Lifting
// again renews the grace period.
void NoteWindow::markSunk(bool sunk)
{
    _sunk = sunk;
    if (!sunk)
        _liftedAt = _owner.now();
    else
        _hover = 0;
}

void NoteWindow::endMove(const QRect& from, QPoint cursorDevice)
{
    const QRect to = geometry();
    // Only a plain move can be a drop on the calendar, not a press without movement or a resize.
    if (to == from || to.size() != from.size()) {
        saveBounds();
        return;
    }
    // A drop that was handed over has stored the bounds itself.
    if (!_owner.dropOnCalendar(*this, cursorDevice))
        saveBounds();
}

void NoteWindow::paintEvent(QPaintEvent*)
{
    const std::optional<Note> n = note();
    if (!n)
        return;
    const Theme& t = currentTheme();
    QPainter p(this);
    const double r = devicePerLogical(this);
    // From here on everything is drawn in device pixels, matching _targets.
    p.scale(1 / r, 1 / r);
    const int W = int(width() * r);
    // The extra row covers the fraction int() cuts off: a height of 201 at ratio 1.25 is 251.25
    // pixels.
    p.fillRect(QRect(0, 0, W, int(height() * r) + 1), qcolor(t.paper(n->color)));
    // Texts are gathered and drawn after all shapes, so no fill covers them.
    struct Label
    {
        QString s;
        QRect r;
        QFont f;
        Argb color;
        int flags;
        bool elide;
    };
    QList<Label> labels;
    labels.append({n->day.isEmpty() ? QStringLiteral("메모") : dayLabel(n->day),
                   QRect(QPoint(dip(14), dip(10)), QPoint(W - dip(92) - 1, dip(34) - 1)), brimlote::font(uiFace(), true, 13), t.sub,
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, true});
    const bool glyphs = fontKnown(iconFace());
    for (const NoteTarget& target : _targets) {
        if (target.id == kDiscard || target.id == kNew || target.id == kTrashList) {
            if (_hover == target.id)
                roundRect(p, target.r, withAlpha(t.sub, 0x2E), 0, 5);
            if (glyphs) {
                const QChar g = target.id == kDiscard ? QChar(0xE711) : target.id == kNew ? QChar(0xE710) : QChar(0xE74D);
                labels.append({QString(g), target.r, brimlote::font(iconFace(), false, target.id == kNew ? 11 : 10.5), t.sub,
                               Qt::AlignCenter, false});
            } else {
                // Drawn strokes where the icon face is missing.
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(qcolor(t.sub), 1.3 * uiScale(), Qt::SolidLine, Qt::RoundCap));
                const QPointF c = QRectF(target.r).center();
                const double h = 4.5 * uiScale();
                if (target.id == kDiscard) {
                    p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
                    p.drawLine(c + QPointF(-h, h), c + QPointF(h, -h));
                } else if (target.id == kNew) {
                    p.drawLine(c + QPointF(-h, 0), c + QPointF(h, 0));
                    p.drawLine(c + QPointF(0, -h), c + QPointF(0, h));
                } else {
                    // Three level lines, at -3.6, 0 and 3.6 DIP from the centre.
                    for (int i = -1; i <= 1; ++i)
                        p.drawLine(c + QPointF(-h, i * h * 0.8), c + QPointF(h, i * h * 0.8));
                }
                p.restore();
            }
        }
    }
    const QList<NoteButton> bs = buttons();
    for (const NoteButton& b : bs) {
        QRect br;
        for (const NoteTarget& target : _targets)
            if (target.id == b.id)
                br = target.r;
        // buttons() may offer one that was not there at the last layout, such as sign-in; it has
        // no place until the next one.
        if (br.isNull())
            continue;
        // A set day outranks the open colour row, and that outranks hovering.
        const Argb fill = b.on ? t.accent
                          : b.open ? withAlpha(t.sub, 0x2E)
                          : _hover == b.id ? withAlpha(t.sub, 0x1A)
                                           : 0;
        roundRect(p, br, fill, withAlpha(t.sub, 0x66), 5);
        const Argb ink = b.on ? t.onAccent : t.sub;
        int x = br.left() + dip(6) + 1;
        if (!b.icon.isNull()) {
            if (glyphs)
                labels.append({QString(b.icon), QRect(x, br.top(), dip(12), br.height()), brimlote::font(iconFace(), false, 10), ink,
                               Qt::AlignCenter, false});
            else
                circle(p, 0, ink, x + dip(12) / 2.0, br.center().y() + 0.5, 8 * uiScale(), 1);
            x += dip(16);
        }
        const QFont& lf = brimlote::font(uiFace(), true, 11);
        const int tw = textWidth(b.label, lf);
        labels.append({b.label, QRect(x, br.top(), tw + 2, br.height()), lf, ink,
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, false});
        if (b.dot) {
            // The dot's centre: 4 DIP of gap plus half of its 9 DIP, together the 13 that
            // buttonWidth reserves.
            const double cx = x + tw + dip(4) + 4.5 * uiScale();
            const double cy = br.top() + br.height() / 2.0;
            // No colour is shown as an empty ring; the remainder keeps higher numbers inside the
            // six colours used here.
            if (n->color < 0)
                circle(p, 0, ink, cx, cy, 9 * uiScale(), 1);
            else
                circle(p, t.events[std::size_t(n->color % 6)], 0, cx, cy, 9 * uiScale(), 0);
        }
    }
    if (_colorsOpen) {
        for (const NoteTarget& target : _targets) {
            if (target.id < kSwatchFirst || target.id > kSwatchLast)
                continue;
            const int color = target.id - 9;
            const Argb fill = color < 0 ? t.paperBase() : t.events[std::size_t(color)];
            const QPointF c = QRectF(target.r).center();
            const bool current = color == n->color;
            circle(p, fill, current ? t.ink : withAlpha(t.sub, 0x80), c.x(), c.y(), 14 * uiScale(), current ? 2 : 1);
        }
    }
    for (const Label& l : labels)
        text(p, l.s, l.r, l.f, l.color, l.flags, l.elide);
}

void NoteWindow::resizeEvent(QResizeEvent*)
{
    layoutTargets();
}

void NoteWindow::mousePressEvent(QMouseEvent* event)
{
    // Any button lifts a sunk memo, before the test for the left one.
    if (_sunk)
        _owner.lift(*this);
    if (event->button() != Qt::LeftButton)
        return;
    const double r = devicePerLogical(this);
    const QPoint p = (event->position() * r).toPoint();
    const Qt::Edges edges = edgesAt(p);
    // The resize band goes before the buttons. A press on a target starts no drag, so a button
    // cannot move the window; its action waits for the release.
    _down = edges ? 0 : targetAt(p);
    if (_down)
        return;
    _drag = edges ? Drag::Size : Drag::Move;
    _dragEdges = edges;
    // Moves are measured from this point and the starting geometry, not from the last event, so
    // clamping and rounding do not add up.
    _dragStart = event->globalPosition().toPoint();
    _moveFrom = geometry();
}

void NoteWindow::mouseMoveEvent(QMouseEvent* event)
{
    const double r = devicePerLogical(this);
    if (_drag == Drag::Move) {
        move(_moveFrom.topLeft() + (event->globalPosition().toPoint() - _dragStart));
        return;
    }
    if (_drag == Drag::Size) {
        const QPoint d = event->globalPosition().toPoint() - _dragStart;
        QRect g = _moveFrom;
        const QSize min = minimumSize();
        if (_dragEdges & Qt::LeftEdge)
            g.setLeft(std::min(g.left() + d.x(), g.right() - min.width() + 1));
        if (_dragEdges & Qt::RightEdge)
            g.setRight(std::max(g.right() + d.x(), g.left() + min.width() - 1));
        if (_dragEdges & Qt::TopEdge)
            g.setTop(std::min(g.top() + d.y(), g.bottom() - min.height() + 1));
        if (_dragEdges & Qt::BottomEdge)
            g.setBottom(std::max(g.bottom() + d.y(), g.top() + min.height() - 1));
        setGeometry(g);
        return;
    }
    const QPoint p = (event->position() * r).toPoint();
    const Qt::Edges edges = edgesAt(p);
    // Top left and bottom right share one diagonal cursor, the other two corners the other; single
    // edges come after the corners.
    if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges)
        setCursor(Qt::SizeVerCursor);
    const int hover = edges ? 0 : targetAt(p);
    if (!edges)
        setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (hover != _hover) {
        _hover = hover;
        update();
    }
}

void NoteWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (_drag != Drag::None) {
        // The drag is over before endMove, which may hand the memo to the calendar.
        _drag = Drag::None;
        const double r = devicePerLogical(this);
        endMove(_moveFrom, (event->globalPosition() * r).toPoint());
        return;
    }
    const double r = devicePerLogical(this);
    const int target = targetAt((event->position() * r).toPoint());
    const int down = _down;
    _down = 0;
    // Sliding off a button before releasing cancels the click.
    if (target && target == down)
        click(target);
}

void NoteWindow::leaveEvent(QEvent*)
{
    if (_hover) {
        _hover = 0;
        update();
    }
}

void NoteWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && !_closing) {
        flush();
        // Queued, so that the newly activated window is known when sinkInactive looks for it.
        // NoteWindows is the context object, and the call is dropped if it is destroyed first.
        QMetaObject::invokeMethod(
            &_owner, [o = &_owner] { (void)tivomer::guarded({}, QStringLiteral("memo sinking"), [o] { o->sinkInactive(); }); },
            Qt::QueuedConnection);
    }
    QWidget::changeEvent(event);
}

void NoteWindow::closeEvent(QCloseEvent* event)
{
    // Nothing outside the memo closes it; what was typed is kept all the same.
    flush();
    if (!_closing)
        event->ignore();
}

void NoteWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        flush();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The window has no keyboard use of its own, so the focus goes on to the text.
void NoteWindow::focusInEvent(QFocusEvent*)
{
    _edit->setFocus();
}

bool NoteWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        flush();
        return true;
    }
    if (event->type() == QEvent::FocusOut && watched == _edit)
        flush();
    // Presses on the text do not reach mousePressEvent of the window. The event still goes on, so
    // the same press sets the caret.
    if (event->type() == QEvent::MouseButtonPress && _sunk)
        _owner.lift(*this);
    return QWidget::eventFilter(watched, event);
}

// ---- NoteWindows

NoteWindows::NoteWindows(Store& store, DesktopLayer& layer, NoteHooks hooks)
    : _store(store), _layer(layer), _hooks(std::move(hooks))
{
    // Catches memos that lost activation during their grace period: lifted at 0 and left at 500
    // ms, one is passed over until a tick after 1500 ms.
    _sinkTimer.setInterval(700);
    connect(&_sinkTimer, &QTimer::timeout, this,
            [this] { (void)tivomer::guarded({}, QStringLiteral("memo sinking"), [this] { sinkInactive(); }); });
    _sinkTimer.start();
    // Application-wide, because the shortcuts and the middle button must be seen before the
    // editors handle them.
    qApp->installEventFilter(this);
}

NoteWindows::~NoteWindows()
{
    qApp->removeEventFilter(this);
    const QList<NoteWindow*> windows = _byId.values();
    // Emptied before the deletions: each destructor calls forget(), which then finds no entry and
    // does not report a last closed memo.
    _byId.clear();
    _order.clear();
    for (NoteWindow* w : windows)
        delete w;
    // Closed windows still waiting for deleteLater go now, since they refer to this object. Those
    // already deleted have become null.
    for (const QPointer<NoteWindow>& w : std::as_const(_closed))
        delete w.data();
}

// Deletion waits for the event loop because close() may run inside one of the window's own event
// handlers.
void NoteWindows::closed(NoteWindow* w)
{
    _closed.removeIf([](const QPointer<NoteWindow>& gone) { return gone.isNull(); });
    _closed.append(QPointer<NoteWindow>(w));
    w->deleteLater();
}

QDateTime NoteWindows::now() const
{
    return _hooks.now ? _hooks.now() : QDateTime::currentDateTimeUtc();
}

double NoteWindows::uiScale() const
{
    return brimlote::uiScale();
}

// Opens a window for a live note, or lifts the one it already has, so that an id has at most one
// window in the map. Unknown and trashed notes are ignored.
void NoteWindows::showNote(const QString& id, bool focus)
{
    if (NoteWindow* w = _byId.value(id)) {
        lift(*w);
        return;
    }
    const std::optional<Note> n = _store.get(id);
    if (!n || n->deleted)
        return;
    WindowState state = _store.window(id);
    const double s = uiScale();
    auto* w = new NoteWindow(*this, *n);
    const double r = devicePerLogical(w);
    const int width = int(state.width * s + 0.5), height = int(state.height * s + 0.5);
    QPoint at;
    if (state.x && state.y) {
        at = QPoint(int(*state.x * s), int(*state.y * s));
    } else {
        const QRect work = screenWorkArea(QCursor::pos());
        // Cascades new windows by 24 DIP, starting over after eight: with three open the offset is
        // 72, with nine it is 24 again.
        const int offset = dip(24) * int(_byId.size() % 8);
        at = QPoint((int(work.left() * r) + int((work.right() + 1) * r)) / 2 - width / 2 + offset,
                    (int(work.top() * r) + int((work.bottom() + 1) * r)) / 2 - height / 2 + offset);
    }
    // The screen is chosen by a point at the middle of the window's top, 10 DIP down, where the
    // title is.
    const QRect work = screenWorkArea(QPoint(int((at.x() + width / 2) / r), int((at.y() + dip(10)) / r)));
    const QRect dev(int(work.left() * r), int(work.top() * r), int(work.width() * r), int(work.height() * r));
    // In a work area from 0 to 1920, a 300 wide window at 1800 moves to 1620. The left and top
    // limits are applied last, so a window larger than the area keeps its title visible.
    at.setX(std::max(std::min(at.x(), dev.left() + dev.width() - width), dev.left()));
    at.setY(std::max(std::min(at.y(), dev.top() + dev.height() - height), dev.top()));
    w->setGeometry(QRect(int(at.x() / r), int(at.y() / r), int(width / r), int(height / r)));
    _byId.insert(id, w);
    _order.append(id);
    w->layoutTargets();
    state.open = true;
    _store.putWindow(id, state);
    w->show();
    if (focus) {
        w->markSunk(false);
        w->raise();
        w->activateWindow();
        w->editor()->setFocus();
        w->editor()->moveCursor(QTextCursor::End);
        logf(QStringLiteral("show %1 focus").arg(id));
    } else {
        logf(QStringLiteral("show %1").arg(id));
        // Without focus it joins the sunk memos at once, with no grace period.
        sink(*w);
    }
}

// Takes device pixels, and lifts the memo even if it is already there.
void NoteWindows::moveTo(const QString& id, int x, int y)
{
    NoteWindow* w = _byId.value(id);
    if (!w)
        return;
    lift(*w);
    const double r = devicePerLogical(w);
    w->move(int(x / r), int(y / r));
}

void NoteWindows::reload(const QString& id)
{
    if (NoteWindow* w = _byId.value(id))
        w->reload();
}

void NoteWindows::flushAll()
{
    for (NoteWindow* w : _byId)
        w->flush();
}

// For a new theme or sign-in state; the layout is redone too, because the sign-in button may come
// or go.
void NoteWindows::restyleAll()
{
    for (NoteWindow* w : _byId) {
        w->styleEditor();
        w->layoutTargets();
    }
}

void NoteWindows::sink(NoteWindow& w)
{
    if (w.sunk() || w.closing())
        return;
    // Text and bounds are stored before the layer takes the window.
    w.flush();
    w.saveBounds();
    w.markSunk(true);
    _layer.sink(w);
    logf(QStringLiteral("sink %1").arg(w.id()));
}

// Also runs for a memo already up: that renews its grace period and calls the layer again, but
// only a real change is logged.
void NoteWindows::lift(NoteWindow& w)
{
    const bool was = w.sunk();
    w.markSunk(false);
    _layer.lift(w);
    if (was)
        logf(QStringLiteral("lift %1").arg(w.id()));
}

void NoteWindows::sinkInactive()
{
    const QWidget* active = QApplication::activeWindow();
    const QDateTime t = now();
    for (NoteWindow* w : _byId) {
        // A memo on its way to the calendar stays up until the answer arrives.
        if (w->sunk() || w->closing() || w == active || _dropping.contains(w->id()))
            continue;
        if (w->liftedAt().isValid() && w->liftedAt().msecsTo(t) < kLiftGraceMs)
            continue;
        // A popup of this memo in front (its date picker, the sign-in window) keeps it up.
        if ((active && active->parentWidget() == w) || (_hooks.keepsUp && _hooks.keepsUp(*w)))
            continue;
        sink(*w);
    }
}

// Returns false for a note that is not in the trash, so a second undo of the same one does
// nothing. The old window has left the map by then, and showNote makes a new one.
bool NoteWindows::restoreNote(const QString& id)
{
    std::optional<Note> n = _store.get(id);
    if (!n || !n->deleted)
        return false;
    n->deleted = false;
    _store.save(*n, !n->day.isEmpty());
    showNote(id, true);
    return true;
}

bool NoteWindows::restoreDiscarded()
{
    // Without the hook, only notes of the last seven days are considered.
    const UtcInstant since = _hooks.trashSince
                                 ? _hooks.trashSince()
                                 : UtcInstant::now().addSecs(-7 * 86400);
    const QList<Note> last = _store.trash(since, 1);
    return !last.isEmpty() && restoreNote(last.first().id);
}

// True only if the memo was handed over; on false the caller stores the new bounds. Blank memos
// and those still awaiting an answer are refused.
bool NoteWindows::dropOnCalendar(NoteWindow& w, QPoint cursorDevice)
{
    if (!_layer.overCalendar(cursorDevice))
        return false;
    // The link is built from the stored note, which must hold the latest typing.
    w.flush();
    const std::optional<Note> n = _store.get(w.id());
    if (!n || n->deleted || n->text.trimmed().isEmpty())
        return false;
    if (!_hooks.handOver || _dropping.contains(n->id))
        return false;
    const QString link = dropLink(*n, cursorDevice.x(), cursorDevice.y());
    logf(QStringLiteral("drop on calendar %1").arg(n->id));
    // The memo stays where it was dropped until the calendar shows it took it.
    w.saveBounds();
    // Entered before handOver, so that even an immediate answer finds the id to remove.
    _dropping.insert(n->id);
    const QString id = n->id;
    _hooks.handOver(link, id, [this, id](bool took) {
        _dropping.remove(id);
        // Looked up again by id, since the memo may have been closed while the calendar was
        // working.
        NoteWindow* now = _byId.value(id);
        if (!now)
            return;
        if (took) {
            logf(QStringLiteral("calendar took %1").arg(id));
            now->trashNote(false);
        } else {
            logf(QStringLiteral("calendar did not take %1").arg(id));
            // The empty id makes a toast without undo.
            if (_hooks.showToast)
                _hooks.showToast(QStringLiteral("캘린더에 넣지 못했어요"), QString(), now->frameGeometry());
        }
    });
    return true;
}

void NoteWindows::forget(NoteWindow* w)
{
    const QString id = w->id();
    // The note may have been reopened in a new window under the same id; an old window's late call
    // must not remove that one.
    if (_byId.value(id) != w)
        return;
    _byId.remove(id);
    _order.removeAll(id);
    if (_byId.isEmpty() && !(_hooks.toastShowing && _hooks.toastShowing()) && _hooks.lastClosed)
        _hooks.lastClosed();
}

void NoteWindows::toastGone()
{
    // A toast that was replaced goes after its successor shows: the successor still holds the end.
    if (_byId.isEmpty() && !(_hooks.toastShowing && _hooks.toastShowing()) && _hooks.lastClosed)
        _hooks.lastClosed();
}

// Events arrive at the editor or its viewport, so the search climbs the parents. A window already
// out of the map gives null and gets no more shortcuts.
NoteWindow* NoteWindows::noteOf(QObject* object) const
{
    for (QObject* o = object; o; o = o->parent())
        if (auto* w = dynamic_cast<NoteWindow*>(o))
            return _byId.value(w->id()) == w ? w : nullptr;
    return nullptr;
}

bool NoteWindows::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        if (ctrl && key->key() == Qt::Key_N) {
            if (type == QEvent::KeyPress && _hooks.run)
                (void)tivomer::guarded({}, QStringLiteral("memo new"), [this] { _hooks.run(QStringLiteral("new")); });
            // ShortcutOverride is swallowed as well, in any window of the program; the command
            // itself runs on KeyPress only, so one press makes one memo.
            return true;
        }
        if (ctrl && key->key() == Qt::Key_Z && !(key->modifiers() & Qt::ShiftModifier)) {
            NoteWindow* w = noteOf(watched);
            if (w && type == QEvent::KeyPress) {
                bool consumed = false;
                (void)tivomer::guarded({}, QStringLiteral("memo undo"), [&] { consumed = w->undoKey(); });
                // If no memo was restored, the key passes on and the editor undoes text. With
                // Shift it is left alone.
                if (consumed)
                    return true;
            }
        }
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton) {
            if (NoteWindow* w = noteOf(watched)) {
                // Acts on release, while press and double click are only kept from the editor. The
                // discard is queued and finds the memo by id again, as it closes the window this
                // event is being delivered to.
                if (type == QEvent::MouseButtonRelease)
                    QMetaObject::invokeMethod(
                        this,
                        [this, id = w->id()] {
                            (void)tivomer::guarded({}, QStringLiteral("memo discard"), [&] {
                                if (NoteWindow* still = _byId.value(id))
                                    still->trashNote(true);
                            });
                        },
                        Qt::QueuedConnection);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace brimlote

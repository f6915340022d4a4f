/*
 * Draws the chat panel over its host widget and keeps it in step with a TeamChat until either side
 * ends the conversation. The constructor builds the widgets and connects the chat's change signal.
 * Each signal marks a refresh as pending, and the next turn of the event loop rebuilds titles,
 * bubbles and read marks from the chat's current state. Typed text flows into the shared drafts at
 * each edit and leaves through sending. showTeamChat ties it together: it shows the window, opens
 * the chat, waits for the finished signal, then closes the chat and deletes the window.
 */
#include "app/ui/chat/team_chat_window.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"
#include "app/sync/chat/team_chat.h"
#include "app/theme/desk_common.h"
#include "app/ui/widgets/home_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

constexpr int kWindowMargin = 24;
constexpr int kPanelWidth = 360;
constexpr int kMinHeight = 160;
constexpr int kMaxHeight = 440;
// A host narrower than this has its whole area covered by the panel; from this width on the panel
// floats in the corner with a margin and a shadow.
constexpr int kWideFrom = 600;
constexpr double kPanelRadius = 10;

enum class Glyph { bubbles, cross, plane };

QPixmap glyph(Glyph g, const QColor& color, int size, double dpr)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPen pen(color, s / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (g) {
    case Glyph::bubbles: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.12, s * 0.6, s * 0.46), s * 0.14, s * 0.14);
        QPainterPath tail;
        tail.moveTo(s * 0.22, s * 0.58);
        tail.lineTo(s * 0.16, s * 0.74);
        tail.lineTo(s * 0.36, s * 0.58);
        p.drawPath(tail);
        p.drawRoundedRect(QRectF(s * 0.42, s * 0.4, s * 0.5, s * 0.38), s * 0.12, s * 0.12);
        break;
    }
    case Glyph::cross:
        p.setPen(pen);
        p.drawLine(QPointF(s * 0.28, s * 0.28), QPointF(s * 0.72, s * 0.72));
        p.drawLine(QPointF(s * 0.72, s * 0.28), QPointF(s * 0.28, s * 0.72));
        break;
    case Glyph::plane: {
        QPainterPath path;
        path.moveTo(s * 0.1, s * 0.45);
        path.lineTo(s * 0.9, s * 0.12);
        path.lineTo(s * 0.62, s * 0.88);
        path.lineTo(s * 0.48, s * 0.56);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    }
    return pm;
}


} // namespace

// Blank text removes the entry, so an emptied input leaves no draft behind. Other text is stored
// as typed, with its outer spaces.
void ChatDrafts::keep(const QString& channel, const QString& text)
{
    if (text.trimmed().isEmpty())
        _drafts.remove(channel);
    else
        _drafts.insert(channel, text);
}

// The chat, the drafts and the clock are held by reference or pointer and must outlive the window;
// the theme is copied. The host is the Qt parent, so it deletes the window if it goes first.
TeamChatWindow::TeamChatWindow(TeamChat& chat, const DeskTheme& theme, QWidget* host, ChatDrafts* drafts,
                               SyncClock* clock)
    : QWidget(host), _chat(chat), _theme(theme), _drafts(drafts), _clock(clock ? *clock : SyncClock::system())
{
    setObjectName(u"teamChatWindow"_s);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    // The window is a child and does not follow its host's size by itself; eventFilter listens for
    // the host's resize events.
    if (host)
        host->installEventFilter(this);

    _panel = new QWidget(this);
    _panel->setObjectName(u"teamChatPanel"_s);
    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    const QString text = cssColor(theme.text());
    const QString subtext = cssColor(theme.subtext());
    const QString line = cssColor(withOpacity(theme.text(), 0.12));
    const double dpr = host ? host->devicePixelRatioF() : 1.0;

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(_panel);
    icon->setPixmap(glyph(Glyph::bubbles, theme.accent(), 22, dpr));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title = new QLabel(_panel);
    _title->setTextFormat(Qt::PlainText);
    _title->setStyleSheet(u"color:%1;font-size:14px;font-weight:700;"_s.arg(text));
    _state = new QLabel(_panel);
    _state->setTextFormat(Qt::PlainText);
    _state->setStyleSheet(u"color:%1;font-size:11px;"_s.arg(subtext));
    titles->addWidget(_title);
    titles->addWidget(_state);
    header->addLayout(titles, 1);
    _close = new QToolButton(_panel);
    _close->setObjectName(u"chatClose"_s);
    _close->setAutoRaise(true);
    _close->setIcon(QIcon(glyph(Glyph::cross, theme.subtext(), 18, dpr)));
    _close->setToolTip(tivomer::tr(u"대화 끝내기 (상대 창도 닫혀요)"_s));
    _close->setCursor(Qt::PointingHandCursor);
    _close->setStyleSheet(u"QToolButton{border:none;background:transparent;}"_s);
    header->addWidget(_close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto divider = [&] {
        auto* d = new QWidget(_panel);
        d->setFixedHeight(1);
        d->setStyleSheet(u"background:%1;"_s.arg(line));
        column->addWidget(d);
    };
    divider();

    _scroll = new QScrollArea(_panel);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(listStyleSheet(theme) + u"QScrollArea{background:transparent;}"_s);
    _scroll->viewport()->setAutoFillBackground(false);
    _list = new QWidget;
    _list->setAttribute(Qt::WA_TranslucentBackground);
    _list->setStyleSheet(u"background:transparent;"_s);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 4, 0);
    _listLayout->setSpacing(8);
    // The stretch is the first item and bubbles are added after it, so a short conversation sits
    // at the bottom of the list, next to the input.
    _listLayout->addStretch(1);
    _scroll->setWidget(_list);
    // The list's new height is known only once its layout has run: the end is followed then.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        guarded({}, u"chat: following the end"_s, [&] {
            if (_stickToEnd)
                _scroll->verticalScrollBar()->setValue(max);
        });
    });
    // Scrolling up turns following off, so a later change in the list's height does not pull the
    // reader down. _scrollToEnd turns it on again.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        guarded({}, u"chat: scrolling"_s, [&] {
            if (value < _scroll->verticalScrollBar()->maximum())
                _stickToEnd = false;
        });
    });
    column->addWidget(_scroll, 1);

    _empty = new QLabel(_panel);
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setStyleSheet(u"color:%1;font-size:12px;"_s.arg(subtext));
    column->addWidget(_empty, 1);

    _endedLine = new QLabel(_panel);
    _endedLine->setTextFormat(Qt::PlainText);
    _endedLine->setStyleSheet(u"color:%1;font-size:12px;"_s.arg(cssColor(theme.holiday())));
    column->addWidget(_endedLine);
    divider();

    auto* inputRow = new QHBoxLayout;
    _input = new QLineEdit(_panel);
    _input->setObjectName(u"chatInput"_s);
    _input->setPlaceholderText(tivomer::tr(u"글 적기"_s));
    _input->setStyleSheet(u"QLineEdit{color:%1;background:%2;border:1px solid %3;border-radius:8px;padding:5px 8px;"
                          "font-size:13px;}"_s.arg(text, cssColor(withOpacity(theme.text(), 0.05)), line));
    _input->installEventFilter(this);
    inputRow->addWidget(_input, 1);
    _send = new QToolButton(_panel);
    _send->setObjectName(u"chatSend"_s);
    _send->setAutoRaise(true);
    _send->setIcon(QIcon(glyph(Glyph::plane, theme.accent(), 20, dpr)));
    _send->setToolTip(tivomer::tr(u"보내기"_s));
    _send->setCursor(Qt::PointingHandCursor);
    _send->setStyleSheet(u"QToolButton{border:none;background:transparent;}"_s);
    inputRow->addWidget(_send);
    column->addLayout(inputRow);

    // The draft is put back before textChanged is connected, so restoring it does not store it
    // again. It is peeked, not taken, and so stays in the drafts until the text is edited or sent.
    if (_drafts)
        _input->setText(_drafts->peek(_chat.channel()));

    // Every change of the text is kept at once, so whatever ends the window leaves it behind.
    connect(_input, &QLineEdit::textChanged, this, [this](const QString& t) {
        guarded({}, u"chat: keeping the typed text"_s, [&] {
            if (_drafts)
                _drafts->keep(_chat.channel(), t);
        });
    });
    connect(_input, &QLineEdit::returnPressed, this,
            [this] { guarded({}, u"chat: sending"_s, [this] { sendTyped(); }); });
    connect(_send, &QToolButton::clicked, this,
            [this] { guarded({}, u"chat: sending"_s, [this] { sendTyped(); }); });
    connect(_close, &QToolButton::clicked, this,
            [this] { guarded({}, u"chat: closing the window"_s, [this] { finish(); }); });
    // These two connections have senders that can outlive the window. They are remembered so that
    // the destructor can cut them before anything else.
    _connections.append(connect(&_chat, &TeamChat::changed, this, [this] {
        guarded({}, u"chat: showing a change"_s, [this] { _changed(); });
    }));
    _connections.append(connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                [this](Qt::ApplicationState state) {
                                    guarded({}, u"chat: the application's state changed"_s,
                                            [&] { _chat.setVisible(state == Qt::ApplicationActive); });
                                }));

    if (host)
        setGeometry(host->rect());
    // A hidden widget gets its resize event only once it is shown, so the panel is placed here
    // directly and has a valid rectangle from the start.
    _place();
    _rebuild();
}

// Covers the case where the window is deleted without finish(), for example along with its host.
// The signals are cut first so that no change reaches a window being torn down. The input is a
// child and still exists here, because children are deleted later, in the base destructor.
// Emitting finished lets a waiting showTeamChat go on.
TeamChatWindow::~TeamChatWindow()
{
    for (const QMetaObject::Connection& c : std::as_const(_connections))
        disconnect(c);
    if (!_finished) {
        if (_drafts && _input)
            _drafts->keep(_chat.channel(), _input->text());
        _finished = true;
        emit finished();
    }
}

QString TeamChatWindow::title() const
{
    return tivomer::tr(u"{name}님과 대화"_s, {{u"name"_s, _chat.peerName()}});
}

// The checks run in order of precedence: a chat that is not connected shows the connecting text
// whatever its other states are, and an ended one no longer reports whether the peer is there.
QString TeamChatWindow::stateLine() const
{
    const TrArgs name{{u"name"_s, _chat.peerName()}};
    if (!_chat.connected())
        return tivomer::tr(u"연결하는 중…"_s);
    if (_chat.ended())
        return tivomer::tr(u"대화가 끝났어요"_s);
    if (_chat.peerHere())
        return tivomer::tr(u"{name}님이 보고 있어요"_s, name);
    return tivomer::tr(u"{name}님 창이 열리길 기다리는 중…"_s, name);
}

QString TeamChatWindow::bodyText() const
{
    if (!_chat.messages().isEmpty())
        return {};
    if (_chat.ended())
        return tivomer::tr(u"{name}님이 대화를 끝냈어요"_s, {{u"name"_s, _chat.peerName()}});
    return tivomer::tr(u"글을 적고 Enter를 누르면 바로 전해져요.\n둘 중 누가 닫아도 대화는 사라져요."_s);
}

// With no messages, bodyText already tells of the end in the centre of the panel, so the separate
// line is kept for conversations that have some.
bool TeamChatWindow::endedLineShown() const
{
    return _chat.ended() && !_chat.messages().isEmpty();
}

// Turns the rich text of the foot labels back into plain text: the tags go and each &nbsp; becomes
// a space, so a read message gives the mark, two spaces and the time. Labels holding just a time
// come through unchanged.
QStringList TeamChatWindow::footLines() const
{
    QStringList out;
    for (const Bubble& b : _bubbles)
        out.append(b.foot->text().remove(QRegularExpression(u"<[^>]*>"_s)).replace(u"&nbsp;"_s, u" "_s));
    return out;
}

// Loops because one turn may lay out just part of the messages and mark itself pending again: 100
// new messages take turns of 40, 40 and 20. A zero timer still queued afterwards finds nothing
// pending and does nothing.
void TeamChatWindow::flush()
{
    while (_pending)
        _flushTurn();
}

void TeamChatWindow::_flushTurn()
{
    if (!_pending)
        return;
    // Cleared before the rebuild, which may set it again when messages are left over; clearing it
    // afterwards would lose that request and leave them unshown.
    _pending = false;
    _rebuild();
}

void TeamChatWindow::_changed()
{
    // The flag lets the closing be scheduled once, so further changes after the end do not restart
    // the delay.
    if (_chat.ended() && !_autoClose) {
        _autoClose = true;
        QPointer<TeamChatWindow> self(this);
        _autoCloseTimer = _clock.singleShot(kAutoCloseMs, [self] {
            guarded({}, u"chat: closing after the peer ended"_s, [&] {
                if (self)
                    self->finish();
            });
        });
    }
    // Changes that arrive together are shown together, at the next turn of the event loop.
    if (_pending)
        return;
    _pending = true;
    QTimer::singleShot(0, this, [this] { guarded({}, u"chat: showing changes"_s, [this] { _flushTurn(); }); });
}

// Builds the row for one message and appends its record, so it has to be called with index equal
// to the number of bubbles. The foot stays empty here; _rebuild fills it in because the record
// starts as not shown.
QWidget* TeamChatWindow::_bubble(qsizetype index)
{
    const ChatMessage& m = _chat.messages()[index];
    auto* row = new QWidget(_list);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    const Qt::Alignment side = m.mine ? Qt::AlignRight : Qt::AlignLeft;
    if (!m.mine) {
        auto* from = new QLabel(row);
        from->setTextFormat(Qt::PlainText);
        from->setText(m.from);
        from->setStyleSheet(u"color:%1;font-size:10px;"_s.arg(cssColor(_theme.subtext())));
        col->addWidget(from, 0, side);
    }
    auto* body = new QLabel(row);
    body->setObjectName(u"chatBubble"_s);
    // Plain text shows a message containing "<b>" as it was typed; the label's default mode could
    // take it for markup.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setText(m.text);
    body->setMaximumWidth(kBubbleMaxWidth);
    const QColor fill = m.mine ? withOpacity(_theme.accent(), _theme.isDark() ? 0.45 : 0.25)
                               : withOpacity(_theme.text(), 0.08);
    body->setStyleSheet(u"QLabel{color:%1;background:%2;border-radius:10px;padding:7px 10px;font-size:13px;}"_s.arg(
        cssColor(_theme.text()), cssColor(fill)));
    col->addWidget(body, 0, side);
    auto* foot = new QLabel(row);
    foot->setStyleSheet(u"color:%1;font-size:10px;"_s.arg(cssColor(_theme.subtext())));
    col->addWidget(foot, 0, side);
    // The stretch goes on the side opposite the text: before the column for my own messages, which
    // pushes them right, and after it for the peer's.
    if (m.mine)
        h->addStretch(1);
    h->addLayout(col);
    if (!m.mine)
        h->addStretch(1);
    _bubbles.append(Bubble{row, foot, m.mine, false, false, {}});
    return row;
}

// Brings the widgets in line with the chat, adding bubbles only for new messages and rewriting
// only the feet that changed. It reads the current state instead of a list of changes, so one call
// can stand for many signals.
void TeamChatWindow::_rebuild()
{
    _title->setText(title());
    _state->setText(stateLine());
    const QList<ChatMessage>& messages = _chat.messages();
    // Messages only ever grow at the end, or all go at once when the chat closes.
    if (messages.size() < _bubbles.size()) {
        // Deleting a row also deletes its labels and takes it out of the layout, while the leading
        // stretch stays. Bubbles then restart at index 0, which keeps bubble i matched to message
        // i in the loops below.
        for (const Bubble& b : std::as_const(_bubbles))
            delete b.row;
        _bubbles.clear();
    }
    const bool grew = messages.size() > _bubbles.size();
    // A flood of messages is laid out a few dozen per turn of the event loop, so typing and
    // painting go on between them.
    const qsizetype upTo = std::min(messages.size(), _bubbles.size() + kBubblesPerTurn);
    for (qsizetype i = _bubbles.size(); i < upTo; ++i)
        _listLayout->addWidget(_bubble(i));
    if (upTo < messages.size() && !_pending) {
        _pending = true;
        QTimer::singleShot(0, this, [this] { guarded({}, u"chat: showing changes"_s, [this] { _flushTurn(); }); });
    }
    // Read marks change only on my own messages: the k-th of mine is read once the peer has
    // seen k messages.
    qint64 mine = 0;
    for (qsizetype i = 0; i < _bubbles.size(); ++i) {
        Bubble& b = _bubbles[i];
        if (b.clock.isEmpty())
            b.clock = fmtClock(messages[i].at);
        // The count goes up on my messages alone. With mine, theirs, mine and a peer who has seen
        // 1, the first gives 1 >= 1 and is read, and the third gives 1 >= 2 and is not.
        mine += b.mine;
        const bool read = b.mine && _chat.peerSeen() >= mine;
        // The shown flag forces the first write, since a new bubble is unread and would otherwise
        // look unchanged and keep an empty foot.
        if (b.shown && read == b.read)
            continue;
        b.shown = true;
        b.read = read;
        if (!b.mine) {
            b.foot->setTextFormat(Qt::PlainText);
            b.foot->setText(b.clock);
        } else if (read) {
            b.foot->setTextFormat(Qt::RichText);
            // The label parses this as HTML, so the translated word and the time are escaped
            // before they are put in.
            b.foot->setText(u"<b style=\"color:%1\">%2</b>&nbsp;&nbsp;%3"_s.arg(
                cssColor(_theme.accent()), tivomer::tr(u"읽음"_s).toHtmlEscaped(), b.clock.toHtmlEscaped()));
        } else {
            b.foot->setTextFormat(Qt::RichText);
            b.foot->setText(
                u"%1&nbsp;&nbsp;%2"_s.arg(tivomer::tr(u"안 읽음"_s).toHtmlEscaped(), b.clock.toHtmlEscaped()));
        }
    }
    const QString empty = bodyText();
    _empty->setText(empty);
    // The centred text and the message list share the same place in the column, and exactly one of
    // them is visible.
    _empty->setVisible(messages.isEmpty());
    _scroll->setVisible(!messages.isEmpty());
    _endedLine->setText(tivomer::tr(u"{name}님이 대화를 끝냈어요"_s, {{u"name"_s, _chat.peerName()}}));
    _endedLine->setVisible(endedLineShown());
    _input->setEnabled(!_chat.ended());
    _send->setEnabled(!_chat.ended());
    // Put off to the next turn so the new bubbles can be laid out. If the range still grows later,
    // the rangeChanged handler follows it, as _scrollToEnd turns following on. Any growth does
    // this, even when the reader had scrolled up.
    if (grew)
        QTimer::singleShot(0, this, [this] { guarded({}, u"chat: scrolling to the end"_s, [this] { _scrollToEnd(); }); });
}

void TeamChatWindow::_scrollToEnd()
{
    _stickToEnd = true;
    _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum());
}

// Blank text is refused, but other text is sent untrimmed. The text is copied before the input is
// cleared, and the clearing fires textChanged, which removes the draft of what is now being sent.
// The send is started without waiting for it.
void TeamChatWindow::sendTyped()
{
    const QString text = _input->text();
    if (text.trimmed().isEmpty() || _chat.ended())
        return;
    _input->clear();
    guardedTask({}, u"chat: sending"_s, _chat.send(text));
    _input->setFocus();
}

// Hides the window without deleting it; showTeamChat does that afterwards. The flag is set before
// the signal goes out, so a second call, or the destructor, does not emit finished again.
void TeamChatWindow::finish()
{
    if (_finished)
        return;
    _finished = true;
    if (_drafts)
        _drafts->keep(_chat.channel(), _input->text());
    hide();
    emit finished();
}

// Places the panel for the current size. A host of 1000 by 700 allows 700 - 48 = 652, limited to
// 440, so the panel starts at x = 1000 - 24 - 360 = 616 and y = 700 - 24 - 440 = 236. A host 300
// high gives a panel of 252.
void TeamChatWindow::_place()
{
    const QSize size = this->size();
    _narrow = size.width() < kWideFrom;
    if (_narrow) {
        _panelRect = QRect(QPoint(0, 0), size);
    } else {
        const int height = std::clamp(size.height() - 2 * kWindowMargin, kMinHeight, kMaxHeight);
        _panelRect = QRect(size.width() - kWindowMargin - kPanelWidth, size.height() - kWindowMargin - height, kPanelWidth, height);
    }
    _panel->setGeometry(_panelRect);
}

void TeamChatWindow::resizeEvent(QResizeEvent*)
{
    _place();
}

bool TeamChatWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // With the focus in the input, key presses reach the line edit before the window, so Escape is
    // caught here. Returning true keeps the line edit from handling it as well.
    if (watched == _input && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        guarded({}, u"chat: closing the window"_s, [this] { finish(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TeamChatWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        guarded({}, u"chat: closing the window"_s, [this] { finish(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

// The barrier takes clicks outside the panel and does nothing with them.
void TeamChatWindow::mousePressEvent(QMouseEvent* event)
{
    // A press that is not accepted would be passed on to the parent, which is the host behind the
    // barrier.
    event->accept();
}

// The panel widget has no background of its own; the window paints it here, beneath its children.
// The area outside the panel and its shadow stays unpainted and lets the host show through.
void TeamChatWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = _theme.isDark() ? QColor(0, 0, 0) : QColor(255, 255, 255);
    if (_narrow) {
        QColor opaque = base;
        p.fillRect(_panelRect, opaque);
        return;
    }
    // A soft shadow: a few widening, fading rounded rectangles under the panel.
    for (int i = 6; i >= 1; --i) {
        QColor shade(0, 0, 0, _theme.isDark() ? 14 : 8);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(QRectF(_panelRect).adjusted(-i, -i + 2, i, i + 2), kPanelRadius + i, kPanelRadius + i);
    }
    p.setBrush(_theme.surface(base, 0.96));
    p.setPen(QPen(withOpacity(_theme.text(), 0.08), 1));
    // The half-pixel inset centres the 1-pixel border on whole pixels, which keeps it sharp and
    // inside the panel's rectangle.
    p.drawRoundedRect(QRectF(_panelRect).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
}

QImage TeamChatWindow::grabPanel(double devicePixelRatio)
{
    // All waiting bubbles are built first, then the event loop runs so that layouts and the queued
    // scroll to the end are done before the picture is taken.
    flush();
    QApplication::processEvents();
    QImage image(_panelRect.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(_panelRect));
    return image;
}

// The theme reference is used only before the first wait, as the window keeps its own copy. Both
// the chat and the window are held in QPointers, since either may be deleted while this coroutine
// is suspended.
QCoro::Task<> showTeamChat(QWidget* host, TeamChat* chat, const DeskTheme& theme, ChatDrafts* drafts,
                           SyncClock* clock, std::function<void(TeamChatWindow*)> opened)
{
    QPointer<TeamChat> guard(chat);
    QPointer<TeamChatWindow> window = new TeamChatWindow(*chat, theme, host, drafts, clock);
    // Closing the chat runs however the wait below ends.
    struct CloseAfter
    {
        QPointer<TeamChat> chat;
        ~CloseAfter()
        {
            if (chat && !chat->closed())
                guardedTask({}, u"chat: ending the conversation"_s, chat->close());
        }
    } closeAfter{guard};
    window->show();
    window->raise();
    window->input()->setFocus();
    if (opened)
        opened(window);
    // Started after the window has connected to the chat, so the changes that opening brings are
    // shown. It is not awaited: the window can be used and closed while the connection is still
    // being made.
    guardedTask({}, u"chat: joining the conversation"_s, chat->open());
    // The opened callback may already have ended the window. Its finished signal comes once, so
    // waiting for it after that would not end.
    if (window && !window->isFinished()) {
        // Also ends when the window goes with its host.
        auto closed = awaitSignal(window.data(), &TeamChatWindow::finished);
        co_await closed;
    }
    if (window)
        window->deleteLater();
}

} // namespace tivomer

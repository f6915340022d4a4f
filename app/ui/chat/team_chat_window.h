#pragma once

#include "app/sync/sync_clock.h"
#include "app/theme/desk_theme.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tivomer {

class TeamChat;

// Typed but unsent text per conversation, for this run: every way out of a chat window leaves
// its text here, and the next window of the same conversation takes it up again. Sent
// messages are never kept; a draft is the person's own text, kept only in memory like them.
class ChatDrafts final
{
public:
    QString take(const QString& channel) { return _drafts.take(channel); }
    void keep(const QString& channel, const QString& text);
    QString peek(const QString& channel) const { return _drafts.value(channel); }

private:
    QHash<QString, QString> _drafts;
};

// The chat panel over the calendar: it covers its host widget with a transparent barrier (the
// screen behind stays visible; clicks on it do nothing) and shows the panel in the bottom-right
// corner. It closes on the close button, Escape, or 1800 ms after the peer ended.
class TeamChatWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamChatWindow)

public:
    static constexpr int kAutoCloseMs = 1800;
    static constexpr int kBubbleMaxWidth = 260;
    static constexpr qsizetype kBubblesPerTurn = 40;

    TeamChatWindow(TeamChat& chat, const DeskTheme& theme, QWidget* host, ChatDrafts* drafts = nullptr,
                   SyncClock* clock = nullptr);
    ~TeamChatWindow() override;

    TeamChat& chat() const { return _chat; }
    QRect panelRect() const { return _panelRect; }
    QString title() const;
    QString stateLine() const;
    QString bodyText() const; // the centred text while there are no messages, else ""
    bool endedLineShown() const;
    QLineEdit* input() const { return _input; }
    QToolButton* sendButton() const { return _send; }
    QToolButton* closeButton() const { return _close; }
    // The bubbles' texts under them ("읽음  09:12" or the time).
    QStringList footLines() const;
    bool autoCloseScheduled() const { return _autoClose; }
    bool isFinished() const { return _finished; }
    // Processes pending chat changes now (they are otherwise gathered until the event loop runs).
    void flush();
    QImage grabPanel(double devicePixelRatio = 1.0);

    void sendTyped();
    // Ends the window; its typed text goes to the drafts.
    void finish();

signals:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _changed();
    void _flushTurn();
    void _rebuild();
    void _place();
    QWidget* _bubble(qsizetype index);
    void _scrollToEnd();

    TeamChat& _chat;
    DeskTheme _theme;
    ChatDrafts* _drafts;
    SyncClock& _clock;
    QRect _panelRect;
    bool _narrow = false;
    QWidget* _panel = nullptr;
    QLabel* _title = nullptr;
    QLabel* _state = nullptr;
    QToolButton* _close = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QLabel* _empty = nullptr;
    QLabel* _endedLine = nullptr;
    QLineEdit* _input = nullptr;
    QToolButton* _send = nullptr;
    struct Bubble
    {
        QWidget* row = nullptr;
        QLabel* foot = nullptr;
        bool mine = false;
        bool shown = false; // the foot has been written
        bool read = false;
        QString clock;
    };
    QList<Bubble> _bubbles;
    bool _autoClose = false;
    bool _stickToEnd = true;
    bool _pending = false;
    bool _finished = false;
    std::unique_ptr<ClockTimer> _autoCloseTimer;
    QList<QMetaObject::Connection> _connections;
};

// Shows the chat over the host until the window closes, in whichever way; the chat is then
// closed (which ends it for the peer too). `opened` hears of the window once it is shown.
QCoro::Task<> showTeamChat(QWidget* host, TeamChat* chat, const DeskTheme& theme, ChatDrafts* drafts = nullptr,
                           SyncClock* clock = nullptr, std::function<void(TeamChatWindow*)> opened = {});

} // namespace tivomer

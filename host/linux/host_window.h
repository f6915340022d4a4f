#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QList>
#include <QRect>
#include <functional>
#include <optional>

namespace tivomer {

// The frameless main window. Its one child, the view, holds the application's screens; the window
// stays hidden until the view has drawn its first frame.
class HostWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostWindow)

public:
    static constexpr const char* kWindowClass = "CALENDAR_HOST_WINDOW";

    HostWindow();

    // Places the hidden window at the origin with the size, both logical pixels (the screen's ratio
    // turns them into device pixels), frameless, with the window class on X11.
    bool createScaled(const QString& title, QPoint origin, QSize size);

    QWidget* view() const { return _view; }

    // Shows the window once the view holds the application's screen and has drawn it.
    void showAfterFirstFrame();
    bool firstFrameShown() const { return _firstFrameShown; }
    // Draws a new frame of the view even when nothing changed.
    void forceFrame();

    // Leaves or rejoins the taskbar through the window manager's state, without touching the window
    // flags: a flag change unmaps and re-creates the window, which a window manager can lose.
    void setSkipTaskbar(bool skip);
    // Adds or removes EWMH states (_NET_WM_STATE_BELOW, ...) the same way.
    void setNetWmStates(const QList<QByteArray>& states, bool on);
    // Shown on every virtual desktop (EWMH _NET_WM_DESKTOP 0xFFFFFFFF), or back on the current one.
    void setOnAllDesktops(bool on);
    // The part of the window that takes the pointer (an input shape), in device pixels of the window;
    // none for the whole window.
    void setInputRegion(const std::optional<QList<QRect>>& rects);
    // The part of the window that is drawn at all (a bounding shape); none for the whole window.
    void setShownRegion(const std::optional<QList<QRect>>& rects);

signals:
    void firstFrameShownChanged();
    // Once, a turn after the first frame on the screen: the time for what the frame did not need.
    void firstFramePainted();
    // A close of the window (its button, Alt+F4, the window manager, close()): the window stays
    // until the host's way out has let what is open save.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How long the window waits for the application's screen before it shows what it has.
    static constexpr int kScreenWaitMs = 5000;
    // How long the shown window waits for its first paint before it says it has drawn.
    static constexpr int kPaintWaitMs = 3000;

    void setWindowClass();
    void _showFirstFrame();
    void _firstPaintOnScreen();
    void _markFirstFramePainted();
    // The view drawn into an image of its size (none when it has no size).
    QImage _drawHidden();

    QWidget* _view = nullptr;
    bool _firstFrameShown = false;
    bool _waitingForScreen = false;
    bool _paintSeen = false;
    bool _firstFramePainted = false;
    // The hidden first frame, on the view until the frame has reached the screen.
    QPointer<QWidget> _still;
};

} // namespace tivomer

#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <functional>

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

    // Draws the view once, then shows the window.
    void showAfterFirstFrame();
    bool firstFrameShown() const { return _firstFrameShown; }
    // Draws a new frame of the view even when nothing changed.
    void forceFrame();

    // Leaves or rejoins the taskbar through the window manager's state, without touching the window
    // flags: a flag change unmaps and re-creates the window, which a window manager can lose.
    void setSkipTaskbar(bool skip);

signals:
    void firstFrameShownChanged();
    // A close of the window (its button, Alt+F4, the window manager, close()): the window stays
    // until the host's way out has let what is open save.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setWindowClass();

    QWidget* _view = nullptr;
    bool _firstFrameShown = false;
};

} // namespace tivomer

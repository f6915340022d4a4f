#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>

namespace tivomer {

// What the application may ask of its main window; the host implements it over its own window.
// Geometry is in logical pixels of the virtual desktop.
class WindowManager
{
public:
    struct Options
    {
        QSizeF size;
        QSizeF minimumSize;
        QString title;
        bool titleBarHidden = true;
    };

    virtual ~WindowManager() = default;

    virtual void applyOptions(const Options& options) = 0;
    // Runs the callback once the window may be shown (at once when it already may).
    virtual void whenReadyToShow(std::function<void()> callback) = 0;
    virtual void show() = 0;
    virtual void close() = 0;
    virtual QRectF bounds() const = 0;
    virtual void setBounds(const QRectF& bounds) = 0;
    virtual void center() = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void setBackgroundColor(std::uint32_t argb) = 0;
    // Makes the screens draw a new frame even when nothing changed.
    virtual void forceFrame() = 0;
    // The available geometry of every present screen.
    virtual QList<QRectF> screens() const = 0;

    // Called on a press of the left button: the window follows the pointer until the button is
    // let go (the window manager moves it, so it snaps and stays on screen as the system does).
    // A facility without a movable window ignores these three.
    virtual void startMove() {}
    // The same for resizing by the given edges (one edge, or two for a corner).
    virtual void startResize(Qt::Edges) {}
    // One listener, told whenever the window loses the focus; a new one replaces the last.
    virtual void setFocusLostListener(std::function<void()>) {}
};

} // namespace tivomer

#pragma once

#include "memo/ui/popups/popup_style.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace brimlote {

struct ToastSpec
{
    QString id;  // the memo the undo button restores; empty: no undo button
    QString msg;
    std::function<void(const QString& id)> undo;
};

// The one toast: a short report that goes 2 s after it was shown or after the mouse last moved
// over it, without ever taking the focus.
class Toast final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int lifetimeMs = 2000;

    // Replaces an open toast; placed at the top-left of a rectangle in global coordinates.
    static Toast* show(ToastSpec spec, const QRect& at, const PopupStyle& style);
    static Toast* current();
    // Called whenever a toast goes, after it is no longer current: the program may end then when
    // no memo window is left.
    static void setGoneHook(std::function<void()> hook);
    ~Toast() override;

    const ToastSpec& spec() const { return _spec; }
    QRect button() const;
    bool hover() const { return _hover; }
    QTimer& timer() { return _timer; }
    static QSize sizeFor(const ToastSpec& spec, const PopupStyle& style);
    static QPoint place(const QRect& at, QSize size, const QRect& work);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    Toast(ToastSpec spec, const PopupStyle& style);
    void dismiss();

    ToastSpec _spec;
    PopupStyle _style;
    QTimer _timer;
    bool _hover = false;
    bool _gone = false;
};

// A toast without undo over a window.
Toast* showNotice(QWidget* window, const QString& msg, const PopupStyle& style);

} // namespace brimlote

#pragma once

#include "memo/ui/popups/popup_style.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace brimlote {

struct MenuItem
{
    QString label;
    QString sub; // right-aligned, may be empty
    std::function<void()> action;
};

struct MenuSpec
{
    QString title; // empty: no title line
    QString empty; // shown without items
    QList<MenuItem> items;
    std::optional<MenuItem> footer; // one button under the rows
};

// The one open menu: a small list beside a memo window. It closes when an item is picked, on
// Esc, on close, and as soon as another window is activated.
class PopupMenu final : public QWidget
{
    Q_OBJECT

public:
    // Replaces an open menu. The anchor is a rectangle of the owner's client area (the button
    // that opened it); without an owner it is in global coordinates.
    static PopupMenu* open(QWidget* owner, const QRect& anchor, MenuSpec spec, const PopupStyle& style);
    static PopupMenu* current();
    ~PopupMenu() override;

    const MenuSpec& spec() const { return _spec; }
    QRect rowRect(int i) const;
    QRect footerRect() const;
    // 1-based row, -1 for the footer, 0 elsewhere.
    int at(QPoint p) const;
    int hover() const { return _hover; }
    // Where a menu of that size goes for that anchor (global), inside the work area.
    static QPoint place(const QRect& anchorGlobal, QSize size, const PopupStyle& style, const QRect& work);
    static QSize sizeFor(const MenuSpec& spec, const PopupStyle& style);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;

private:
    PopupMenu(QWidget* owner, MenuSpec spec, const PopupStyle& style);
    void dismiss();

    MenuSpec _spec;
    PopupStyle _style;
    int _hover = 0;
    bool _gone = false;
};

} // namespace brimlote

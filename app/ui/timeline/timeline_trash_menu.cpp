/*
 * Builds a one-item popup menu with an icon drawn in code, and hands the item's trigger to the
 * caller's callback. The menu opens without blocking, so the function returns while it is still on
 * screen.
 */
#include "app/ui/timeline/timeline_trash_menu.h"

#include "app/i18n/tr.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

QPixmap trashIcon(const DeskTheme& theme)
{
    QPixmap icon(17, 17);
    icon.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is returned.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.holiday(), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(3, 4.5), QPointF(14, 4.5));
        p.drawLine(QPointF(6.5, 4.5), QPointF(7, 2.5));
        p.drawLine(QPointF(7, 2.5), QPointF(10, 2.5));
        p.drawLine(QPointF(10, 2.5), QPointF(10.5, 4.5));
        p.drawRoundedRect(QRectF(4.5, 4.5, 8, 10), 1.5, 1.5);
    }
    return icon;
}

} // namespace

QMenu* popUpTimelineTrashMenu(QWidget* timeline, const DeskTheme& theme, QPoint globalPoint,
                              std::function<void()> onTrash)
{
    auto* menu = new QMenu(timeline);
    menu->setObjectName(u"timeline-trash-menu"_s);
    // The returned pointer is good only until the menu closes; a caller keeping it longer needs a
    // guarded pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* trash = menu->addAction(QIcon(trashIcon(theme)), tivomer::tr(u"휴지통으로"_s));
    trash->setObjectName(u"timeline-trash"_s);
    menu->setStyleSheet(
        u"QMenu::item { min-height: 34px; padding: 0 16px 0 8px; color: %1; font-size: 13px; } QMenu::icon { padding-left: 8px; }"_s
            .arg(theme.holiday().name()));
    // With the timeline as context, the callback is dropped if that widget is destroyed first.
    QObject::connect(trash, &QAction::triggered, timeline, std::move(onTrash));
    menu->popup(globalPoint);
    return menu;
}

} // namespace tivomer

#pragma once

#include "app/theme/desk_theme.h"

#include <QPoint>
#include <functional>

class QMenu;
class QWidget;

namespace tivomer {

// The menu of an entry's secondary tap on the timeline: one item, "휴지통으로", which runs onTrash.
// Pops up at globalPoint and deletes itself when closed.
QMenu* popUpTimelineTrashMenu(QWidget* timeline, const DeskTheme& theme, QPoint globalPoint,
                              std::function<void()> onTrash);

} // namespace tivomer

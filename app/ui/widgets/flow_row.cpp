/*
 * Breaks the items into runs with one routine, _place, that both measures and positions.
 * heightForWidth calls it with apply off to learn the height for a width, and setGeometry calls it
 * with apply on to move the items. Sharing the run-breaking code keeps the measured height and the
 * placed runs in step for the same width. The items in _items belong to the layout until takeAt
 * hands them out.
 */
#include "app/ui/widgets/flow_row.h"

#include <QWidget>

#include <algorithm>

namespace tivomer {

FlowRow::FlowRow(int itemGap, int runGap, Align align, QWidget* parent)
    : QLayout(parent), _itemGap(itemGap), _runGap(runGap), _align(align)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow()
{
    // takeAt(0) gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowRow::addItem(QLayoutItem* item)
{
    _items.append(item);
}

int FlowRow::count() const
{
    return int(_items.size());
}

QLayoutItem* FlowRow::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowRow::heightForWidth(int width) const
{
    return _place(QRect(0, 0, width, 0), false);
}

QSize FlowRow::minimumSize() const
{
    QSize size;
    // The widest and the tallest single item are enough, since a run may hold just one.
    for (QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowRow::sizeHint() const
{
    int w = 0;
    int h = 0;
    bool first = true;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // The preferred size puts everything on one run: widths 50 and 30 with a gap of 8 ask for
        // 88.
        w += (first ? 0 : _itemGap) + s.width();
        h = std::max(h, s.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void FlowRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _place(rect, true);
}

// Lays the items out run by run; the height they take.
int FlowRow::_place(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : _items)
        if (!item->isEmpty())
            visible.append(item);
    int y = area.top();
    int i = 0;
    bool firstRun = true;
    while (i < visible.size()) {
        // One run: as many items as fit, at least one.
        int runWidth = 0;
        int runHeight = 0;
        int j = i;
        while (j < visible.size()) {
            const int w = visible[j]->sizeHint().width();
            const int next = runWidth + (j > i ? _itemGap : 0) + w;
            // The j > i test gives an item wider than the area a run of its own; without it i
            // would never advance. Width 100, gap 8, items 60, 30, 20: 60, then 98, then 126
            // breaks the run.
            if (j > i && next > area.width())
                break;
            runWidth = next;
            runHeight = std::max(runHeight, visible[j]->sizeHint().height());
            ++j;
        }
        if (!firstRun)
            y += _runGap;
        if (apply) {
            int x = area.left();
            if (_align == Align::center)
                x += std::max(0, (area.width() - runWidth) / 2);
            else if (_align == Align::end)
                x += std::max(0, area.width() - runWidth);
            for (int k = i; k < j; ++k) {
                const QSize s = visible[k]->sizeHint();
                visible[k]->setGeometry(QRect(QPoint(x, y + (runHeight - s.height()) / 2), s));
                x += s.width() + _itemGap;
            }
        }
        y += runHeight;
        firstRun = false;
        i = j;
    }
    const QMargins m = contentsMargins();
    // The area had the margins taken off, so they are added back; without visible items only they
    // remain.
    return y - area.top() + m.top() + m.bottom();
}

} // namespace tivomer

#pragma once

#include "app/models/entry.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

namespace tivomer {

class TimelineGestures;
class TimelineScene;

// The day timeline's header: the date (and its holiday) and the day's all-day entries as chips,
// wrapped into rows; the pointer on a chip goes to the gestures.
class TimelineHeader final : public QWidget
{
public:
    TimelineHeader(const TimelineScene& scene, TimelineGestures& gestures, QWidget* timeline);

    // Lays the chips out for the width; the height the header then needs.
    double layOut(double width);
    // In header coordinates.
    std::optional<QRectF> chipRect(const QString& id) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    std::optional<qsizetype> _chipAt(QPointF point) const;
    std::optional<Entry> _entryOf(qsizetype chip) const;

    const TimelineScene& _scene;
    TimelineGestures& _gestures;
    QList<std::pair<QString, QRectF>> _chips;
};

} // namespace tivomer

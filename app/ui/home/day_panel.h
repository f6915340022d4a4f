#pragma once

#include "app/theme/desk_theme.h"
#include "app/ui/widgets/header_icons.h"

#include <QDate>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace tivomer {

// The column beside the grid in the day view: a row of "어제", "오늘" and "내일" over the day's
// timeline, which fills the rest.
class DayPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayPanel)

public:
    enum class Button { yesterday, today, tomorrow };

    explicit DayPanel(QWidget* parent = nullptr);

    void setDay(const QDate& day);
    QDate day() const { return _day; }
    void setTheme(const DeskTheme& theme);
    void setTextScale(double scale);

    QRectF buttonRect(Button button) const;
    // Where the day's timeline goes.
    QRectF timelineRect() const;

signals:
    void shiftDay(int days);
    void showToday();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<Button> _buttonAt(const QPointF& point) const;
    double _rowHeight() const;

    QDate _day;
    std::optional<DeskTheme> _theme;
    double _scale = 1.0;
    std::optional<Button> _hovered;
};

} // namespace tivomer

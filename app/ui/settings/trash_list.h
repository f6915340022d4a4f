#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"

#include <QWidget>
#include <functional>

namespace tivomer {

// The rows of the deleted entries, drawn by one widget: a row is a colour bar, the day, the title
// with where it was and when it was deleted, and a "되살리기" button. A hundred rows of their own
// widgets took seconds to build; these take a list and a few texts.
class TrashList final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrashList)

public:
    static constexpr int kRowHeight = 52;

    TrashList(const DeskTheme& theme, QList<Entry> entries, std::function<void(const Entry&)> restore,
              QWidget* parent = nullptr);
    ~TrashList() override;

    int rowCount() const { return int(_rows.size()); }
    const Entry& entryAt(int row) const { return _rows[row].entry; }
    QString titleAt(int row) const { return _rows[row].title; }
    QString detailAt(int row) const { return _rows[row].detail; }
    QString restoreLabel() const { return _restoreLabel; }
    // The row's "되살리기" button, in the list's coordinates.
    QRect restoreRect(int row) const;
    int currentRow() const { return _current; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Row
    {
        Entry entry;
        QColor bar;
        QString day;
        QString title;
        QString detail;
    };

    int _buttonAt(const QPoint& point) const;
    void _restore(int row);

    DeskTheme _theme;
    QList<Row> _rows;
    std::function<void(const Entry&)> _onRestore;
    QString _restoreLabel;
    QFont _dayFont;
    QFont _titleFont;
    QFont _detailFont;
    QFont _buttonFont;
    int _buttonWidth = 0;
    int _hovered = -1;
    int _pressed = -1;
    int _current = 0;
};

} // namespace tivomer

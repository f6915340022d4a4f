#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace tivomer {

// The day timeline's short message at its bottom edge (a refused move, a failed read or write):
// shown for a while, above the grid, letting every press through.
class TimelineSnack final : public QWidget
{
public:
    TimelineSnack(QWidget* timeline, int shownMs);

    void tell(const QString& text);
    // None while hidden.
    std::optional<QString> text() const;
    // Keeps its place at the bottom of a timeline that changed size.
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QTimer _timer;
};

} // namespace tivomer

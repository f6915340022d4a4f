#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace tivomer {

// A short message at the foot of a screen, above everything on it: one at a time, a newer one
// replaces the one shown. It never takes a click.
class SnackBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SnackBar)

public:
    static constexpr int kShowMs = 4000;

    explicit SnackBar(QWidget* host);

    void showText(const QString& text);
    // The text shown now; empty while hidden.
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    QString _text;
    QTimer _timer;
};

} // namespace tivomer

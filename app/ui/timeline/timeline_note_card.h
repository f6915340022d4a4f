#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QPlainTextEdit;
class QToolButton;

namespace tivomer {

class TimelineScene;

// The card under a block of the grid where its description is written: opened on the block, it
// asks to be closed (onDone) by its button, Escape or a press anywhere outside its field. The
// timeline places it again as the text grows, and saves what it holds.
class TimelineNoteCard final : public QWidget
{
public:
    TimelineNoteCard(const TimelineScene& scene, QWidget* grid);
    ~TimelineNoteCard() override;

    std::function<void()> onDone;

    QPlainTextEdit* field() const { return _field; }

    // Fills the card for the entry; the scene's noteId already names it.
    void open(const Entry& entry, const DeskTheme& theme);
    void showOpen();
    // Stops watching the presses; the text written and the entry as it was opened.
    std::pair<QString, std::optional<Entry>> close();
    // Under the open entry's block, or hidden when none is open.
    void place(double areaWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TimelineScene& _scene;
    QPlainTextEdit* _field = nullptr;
    QToolButton* _done = nullptr;
    std::optional<Entry> _opened;
    DeskTheme _theme;
    QColor _color;
};

} // namespace tivomer

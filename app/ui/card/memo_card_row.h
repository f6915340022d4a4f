#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QMenu;

namespace tivomer {

// The one-line text field of a memo line: no frame, no fill. It hands key presses to keyHook
// before its own editing keys, and knows whether an input method is composing.
class MemoLineField final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoLineField)

public:
    // The tooltip (who edited the entry last) shows this long after the pointer came in.
    static constexpr int kTooltipDelayMs = 350;

    explicit MemoLineField(QWidget* parent = nullptr);

    // True consumes the key; false leaves it to the field.
    std::function<bool(QKeyEvent*)> keyHook;
    // The context menu to show (the caller's to delete); none shows the standard one.
    std::function<QMenu*()> menuHook;

    // An input-method composition is in progress (its text is not part of text() yet).
    bool composing() const { return !_preedit.isEmpty(); }
    // Makes a composition in progress part of the text, as the input method would on its own
    // commit; nothing happens without one.
    void commitComposition();

signals:
    void focusChanged(bool hasFocus);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString _preedit;
    QTimer _tooltipTimer;
};

// The 14 × 14 done box before a memo line. A press toggles; a drag that starts on it picks the
// line's entry up, when dragging is allowed. Hidden, it keeps its room.
class MemoCheckBox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoCheckBox)

public:
    static constexpr int kSize = 14;

    explicit MemoCheckBox(QWidget* parent = nullptr);

    void setLook(const QColor& color, bool done, bool dark);
    bool done() const { return _done; }
    const QColor& color() const { return _color; }
    void setDraggable(bool draggable) { _draggable = draggable; }

signals:
    void toggled();
    void dragStarted(const QPointF& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor _color;
    bool _done = false;
    bool _dark = false;
    bool _draggable = false;
    bool _pressed = false;
    bool _dragging = false;
    QPointF _pressAt;
};

// The white tick of a done box in a w × h square.
void paintMemoTick(QPainter& painter, const QSizeF& size, const QColor& color);

// What a row shows of its line, computed by the card.
struct MemoRowLook
{
    QColor paletteColor;  // the line's entry colour
    QColor text;          // the text colour at full strength
    QColor subtext;
    QColor accent;
    bool dark = false;
    bool done = false;
    int weight = 400;
    bool checkBoxVisible = true;
    QString hint;         // "" for none
    QString tooltip;      // "" for none
    QString source;       // "" hides the source text
    QString dday;         // "" hides the D-day label
};

// One line of the day memo card, left to right: the done box, the field (in a box that a
// notice tag can wrap), then the places of the link chip, the save-target tag or the entry's
// source, the D-day label and the comment button. The places the card's tools fill start empty
// and take no room; setPart puts a widget into one (replacing and deleting what was there).
class MemoCardRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoCardRow)

public:
    enum class Part { notice, link, target, comment };

    static constexpr int kFieldHeight = 34;

    MemoCardRow(quint64 key, QWidget* parent = nullptr);

    // The key of the model line this row shows.
    quint64 key() const { return _key; }
    MemoCheckBox* checkBox() const { return _check; }
    MemoLineField* field() const { return _field; }
    QLabel* sourceLabel() const { return _source; }
    QLabel* ddayLabel() const { return _dday; }

    void setPart(Part part, QWidget* widget);
    QWidget* part(Part part) const;

    void applyLook(const MemoRowLook& look);
    const MemoRowLook& look() const { return _look; }
    // Shows the text without reporting it as the person's edit; the caret goes to the end.
    void showText(const QString& text);

private:
    QHBoxLayout* _slotOf(Part part) const;

    quint64 _key;
    MemoRowLook _look;
    MemoCheckBox* _check = nullptr;
    QWidget* _fieldBox = nullptr;
    MemoLineField* _field = nullptr;
    QLabel* _source = nullptr;
    QLabel* _dday = nullptr;
    QHBoxLayout* _noticeSlot = nullptr;
    QHBoxLayout* _linkSlot = nullptr;
    QHBoxLayout* _targetSlot = nullptr;
    QHBoxLayout* _commentSlot = nullptr;
};

} // namespace tivomer

#pragma once

#include "app/theme/desk_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <optional>

class QPainter;

namespace tivomer {

// The small line icons of the day memo card, drawn as paths so they stay sharp at every scale.
enum class CardIcon { none, dayView, article, share, repeat, link, chevronDown, chevronUp, close, check };

void paintCardIcon(QPainter& painter, CardIcon icon, const QRectF& box, const QColor& color);

// A pill of the card's tool bars: rounded corners of radius 5, a border in the subtext colour at
// 40 %, an optional 12 px icon and an 11 px label. "On" fills it with the accent colour. A colour
// button instead carries a 9 px dot after its label and a light fill while its palette is open.
// Takes no focus, so pressing it leaves the caret in the line being edited.
class ToolPill final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolPill)

public:
    enum class Kind { option, color };

    explicit ToolPill(const DeskTheme& theme, QWidget* parent = nullptr);

    void setKind(Kind kind);
    void setIcon(CardIcon icon);
    void setLabel(const QString& label);
    void setLabelWeight(int weight);
    void setOn(bool on);
    // Colour buttons: the dot's fill; none draws an empty dot.
    void setDot(const std::optional<QColor>& dot);
    void setTheme(const DeskTheme& theme);
    // The inner spacing, 6 x 2 unless set.
    void setPadding(double horizontal, double vertical);

    Kind kind() const { return _kind; }
    CardIcon cardIcon() const { return _icon; }
    const QString& label() const { return _label; }
    int labelWeight() const { return _labelWeight; }
    bool on() const { return _on; }
    const std::optional<QColor>& dot() const { return _dot; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont _font() const;

    DeskTheme _theme;
    Kind _kind = Kind::option;
    CardIcon _icon = CardIcon::none;
    QString _label;
    int _labelWeight = 700;
    bool _on = false;
    std::optional<QColor> _dot;
    double _padX = 6;
    double _padY = 2;
};

// A line of text that acts as a button (a link label, a "×"): one font, one colour, optionally
// underlined and cut with an ellipsis beyond a width. Takes no focus.
class TextButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextButton)

public:
    TextButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    void setUnderline(bool underline);
    void setMaxTextWidth(double width);
    void setColor(const QColor& color);
    const QColor& color() const { return _color; }
    // The text as drawn, after cutting.
    QString shownText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont _font;
    QColor _color;
    double _maxWidth = 0; // 0: no limit
};

} // namespace tivomer

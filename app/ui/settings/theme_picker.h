#pragma once

#include "app/theme/desk_theme.h"
#include "app/ui/widgets/eased_value.h"

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>

namespace tivomer {

class ThemeController;

// One theme's card: its own backdrop and a small October in its colours, its name and description.
// Only the selection border follows the theme that is applied.
class ThemeCard final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeCard)

public:
    static constexpr double kRatio = 0.72; // width to height

    ThemeCard(const DeskTheme& theme, QWidget* parent = nullptr);
    ~ThemeCard() override;

    const DeskTheme& cardTheme() const { return _theme; }
    void setApplied(const DeskTheme& applied, bool selected);
    bool selected() const { return _selected; }

    // How the name is set at the card's width: one line, a little smaller if need be, or two lines
    // (taking one of the description's) when even that would cut it; cut only past two lines.
    struct NameFit
    {
        QFont font;
        int lines = 1;
        bool cut = false;
        QString text; // the name, with a line separator where it breaks by its words
    };
    NameFit nameFit() const;
    // Lines of the description: two, or one under a name of two lines; one more, taken from the
    // month picture, where the text needs it.
    int noteLines() const;
    bool noteCut() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

public:
    static constexpr int kAnimationMs = 200;
    // The selection border, 0 none .. 1 full, on its way between the two.
    EasedValue& border() { return _border; }

private:
    double _bodyWidth() const;
    double _nameWidth() const;

    DeskTheme _theme;
    DeskTheme _applied;
    bool _selected = false;
    bool _placed = false;
    EasedValue _border;
};

// The six themes as cards in a grid of four columns; a tap selects that theme.
class ThemePicker final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemePicker)

public:
    static constexpr int kColumns = 4;
    static constexpr int kSpacing = 14;

    explicit ThemePicker(ThemeController& themes, QWidget* parent = nullptr);
    ~ThemePicker() override;

    const QList<ThemeCard*>& cards() const { return _cards; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // The theme could not be stored; it stays applied for the run.
    void notSaved();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh();
    void _place();

    ThemeController& _themes;
    QList<ThemeCard*> _cards;
};

// A framed row of pills of which exactly one is selected; a tap selects its pill and says which.
class PillTabs : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PillTabs)

public:
    PillTabs(const DeskTheme& theme, const QStringList& labels, int selected,
             std::function<void(int index)> changed, double fontPx = 14, QWidget* parent = nullptr);
    ~PillTabs() override;

    int selectedIndex() const { return _selected; }
    void setSelectedIndex(int index);
    QAbstractButton* pillAt(int index) const { return _pills.value(index); }
    int count() const { return int(_pills.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
    int _selected;
    QList<QAbstractButton*> _pills;
};

// One pill of PillTabs: the accent behind an onAccent label when selected, a muted label when not;
// its colours change over 150 ms.
class Pill final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Pill)

public:
    static constexpr int kAnimationMs = 150;

    Pill(const DeskTheme& theme, const QString& label, bool selected, double fontPx,
         QWidget* parent = nullptr);
    ~Pill() override;

    void setSelected(bool selected);
    bool selected() const { return _fill.target() == 1; }
    EasedValue& fill() { return _fill; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
    EasedValue _fill;
};

// The pills 1주 to 8주 of the visible weeks.
class WeekCountTabs final : public PillTabs
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WeekCountTabs)

public:
    static constexpr int kMax = 8;

    WeekCountTabs(const DeskTheme& theme, int selected, std::function<void(int weeks)> changed,
                  QWidget* parent = nullptr);
    ~WeekCountTabs() override;

    int selected() const { return selectedIndex() + 1; }
    // The pill of a count, 1 .. kMax.
    QAbstractButton* pill(int weeks) const { return pillAt(weeks - 1); }
};

} // namespace tivomer

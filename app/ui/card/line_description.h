#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QPlainTextEdit;

namespace tivomer {

class EntryRepository;
class FlowRow;

// ---- Rules of a line's description, link and notice mark; lines are named by the card's keys.

// The distinct web links of a description, in the order they first occur.
QStringList distinctLinks(const QString& description);
// Left edge of the description arrow behind a text of width textWidth in a field of width
// fieldWidth: 2 px after the text, never into the 26 px kept free at the field's right end.
double arrowLeft(double textWidth, double fieldWidth);
inline constexpr double kArrowRoom = 26;
QString arrowTooltip(bool open, bool written);
// A line shows the arrow when it is not blank and can hold a description.
bool showsArrow(const EntryRepository& repository, const std::optional<Entry>& entry, const QString& text);

struct BodyState
{
    std::optional<int> bodyOpen{}; // the one line whose description box is open
    bool focusBody = false;         // the description field takes the focus after the next frame
};
// The arrow's press: closes the line's box, or opens it and closes every other; an empty
// description is focused as it opens.
BodyState pressArrow(std::optional<int> bodyOpen, int line, const QString& description);
// Making a line a notice opens its box and focuses it; clearing the notice leaves the box as it is.
struct NoticeToggle
{
    int flags = 0;
    BodyState body{};
};
NoticeToggle toggleNotice(int flags, std::optional<int> bodyOpen, int line);

// ---- Widgets

// The chevron behind a line's text that opens and closes its description box. Takes no focus.
class DescriptionArrow final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DescriptionArrow)

public:
    DescriptionArrow(const DeskTheme& theme, QWidget* parent = nullptr);

    void setState(bool open, bool written);
    // The card's paper, drawn under the chevron so it stays readable over long text.
    void setPaper(const QColor& paper);
    bool isOpen() const { return _open; }
    bool written() const { return _written; }

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
    QColor _paper;
    bool _open = false;
    bool _written = false;
};

// A small button: link icon and link label, tinted in the accent colour; opens the link.
class LinkChip final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkChip)

public:
    LinkChip(const QString& link, const DeskTheme& theme, QWidget* parent = nullptr);

    const QString& link() const { return _link; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _link;
    QString _label;
    DeskTheme _theme;
};

// The description box under a line: a growing multi-line field and a chip for every distinct
// web link written in it.
class DescriptionBox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DescriptionBox)

public:
    DescriptionBox(const QString& text, const DeskTheme& theme, QWidget* parent = nullptr);

    QString text() const;
    QPlainTextEdit* field() const { return _field; }
    QList<LinkChip*> chips() const { return _chips; }

signals:
    void textChanged(const QString& text);
    void openLink(const QString& link);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rebuildChips();
    void _fitHeight();

    DeskTheme _theme;
    QPlainTextEdit* _field = nullptr;
    QWidget* _chipArea = nullptr;
    FlowRow* _chipRow = nullptr;
    QList<LinkChip*> _chips;
    QStringList _links;
};

// The link label beside a line that has a link, and the "×" that takes the link off.
class LineLinkLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineLinkLabel)

public:
    LineLinkLabel(const QString& link, const DeskTheme& theme, QWidget* parent = nullptr);

    QAbstractButton* labelButton() const { return _label; }
    QAbstractButton* removeButton() const { return _remove; }

signals:
    void openLink(const QString& link);
    void removeLink();

private:
    QAbstractButton* _label = nullptr;
    QAbstractButton* _remove = nullptr;
};

// The "공지" tag in front of a notice line; a press clears the notice.
class NoticeTagButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoticeTagButton)

public:
    explicit NoticeTagButton(const DeskTheme& theme, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
};

} // namespace tivomer

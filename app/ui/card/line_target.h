#pragma once

#include "app/models/entry.h"
#include "app/models/save_target.h"
#include "app/theme/desk_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;

namespace tivomer {

class EntryRepository;

// How a line's save-target tag looks: the matching target's name and colour, else "내 달력" in
// the subtext colour.
struct TargetTagView
{
    QString label{};
    QColor color{};
    bool matched = false;
};
TargetTagView targetTagView(const DeskTheme& theme, const QList<SaveTarget>& targets,
                            const std::optional<QString>& target);

// The tag right of a line naming the calendar its entry lives in or will be made in. A press
// opens a menu of the local calendar and every save target; choosing one changes the line's
// target and also makes it the repository's default, so lines added later start with it.
class TargetTag final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TargetTag)

public:
    TargetTag(EntryRepository& repository, const DeskTheme& theme, QWidget* parent = nullptr);

    void setTarget(const std::optional<QString>& target);
    const std::optional<QString>& target() const { return _target; }
    TargetTagView view() const;
    // The menu as a press opens it, from the targets offered now; owned by the tag.
    QMenu* buildMenu();

    QSize sizeHint() const override;

signals:
    // After the repository's default was set; none is the local calendar.
    void chosen(const std::optional<QString>& target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _choose(const QString& value);

    EntryRepository& _repository;
    DeskTheme _theme;
    std::optional<QString> _target;
    QMenu* _menu = nullptr;
};

// A row of the card for an entry the user may not edit: its colour, its memo line, its link and
// its source, with who changed it last as the tooltip. Takes no focus.
class ExternalRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExternalRow)

public:
    ExternalRow(const Entry& entry, const DeskTheme& theme, QWidget* parent = nullptr);

    QString lineText() const;
    QAbstractButton* linkButton() const { return _link; }
    QString sourceText() const;

signals:
    void openLink(const QString& link);

private:
    Entry _entry;
    QLabel* _line = nullptr;
    QLabel* _source = nullptr;
    QAbstractButton* _link = nullptr;
};

} // namespace tivomer

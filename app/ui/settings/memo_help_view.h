#pragma once

#include "app/theme/desk_theme.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace tivomer {

struct MemoHelpRow
{
    QString example;
    QString meaning;
};

struct MemoHelpSection
{
    QString title;
    QList<MemoHelpRow> rows;
};

// How a line of the day memo is written to become a repeating, timed or multi-day entry, in the
// language of the moment (made anew on each call).
QList<MemoHelpSection> memoHelp();

// The memo help as sections of rows: the example, an arrow, and what it becomes.
class MemoHelpView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoHelpView)

public:
    explicit MemoHelpView(const DeskTheme& theme, QWidget* parent = nullptr);
    ~MemoHelpView() override;
};

} // namespace tivomer

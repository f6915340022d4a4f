#pragma once

#include "app/theme/desk_theme.h"
#include "app/ui/card/memo_card_model.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace tivomer {

class EntryRepository;
class MemoCardRow;

// What the card's tools reach of the card they sit on, so the tools do not depend on the card
// that owns them.
class MemoCardHost : public QWidget
{
public:
    using QWidget::QWidget;

    virtual MemoCardModel& model() = 0;
    virtual EntryRepository& repository() const = 0;
    virtual MemoCardRow* row(qsizetype i) const = 0;
    virtual QHBoxLayout* dayTools() const = 0;
    virtual QVBoxLayout* readOnlyRows() const = 0;
    virtual QVBoxLayout* bottomTools() const = 0;
    virtual void focusLine(qsizetype i, std::optional<int> offset) = 0;
    void focusLine(qsizetype i) { focusLine(i, std::nullopt); }
    virtual QColor paper(const DeskTheme& theme) const = 0;
    virtual void refreshLines() = 0;
    virtual void restyle() = 0;
};

} // namespace tivomer

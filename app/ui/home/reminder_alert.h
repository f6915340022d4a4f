#pragma once

#include "app/models/entry.h"
#include "app/ui/widgets/home_dialog.h"

class QLabel;
class QPushButton;

namespace tivomer {

// The modal alert of a due reminder: a bell in the accent colour, "HH:MM  title" and how long
// until the start; "확인" closes it.
class ReminderAlert final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReminderAlert)

public:
    // untilStart: the text of untilText for the entry at the moment it became due.
    ReminderAlert(const Entry& entry, const QString& untilStart, const DeskTheme& theme, QWidget* parent = nullptr);
    ~ReminderAlert() override;

    // "HH:MM", two blanks and the title, or the memo when the title is empty.
    static QString titleOf(const Entry& entry);

    const Entry& entry() const { return _entry; }
    QString titleText() const;
    QString untilStart() const;
    QPushButton* okButton() const { return _ok; }

private:
    class Bell;

    Entry _entry;
    QLabel* _title = nullptr;
    QLabel* _until = nullptr;
    QPushButton* _ok = nullptr;
};

} // namespace tivomer

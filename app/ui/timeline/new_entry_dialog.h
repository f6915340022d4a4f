#pragma once

#include "app/models/entry.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace tivomer {

class EntryRepository;

// Asks for the title of a new entry at a day and minute; the text is read as a memo line.
class NewEntryDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewEntryDialog)

public:
    NewEntryDialog(const QDate& day, int minute, QWidget* parent = nullptr);

    // "3월 5일 14:00 새 일정".
    static QString titleFor(const QDate& day, int minute);
    QLineEdit* field() const { return _controller; }
    // The text as typed when the dialog closed with one; none for a cancel.
    std::optional<QString> result() const { return _result; }

    // Writes what was typed as the dialog closes with it; the words of a failure keep the dialog
    // open with the text and show them in its error line. None: the dialog just closes.
    std::function<std::optional<QString>(const QString& text)> commit;
    QLabel* errorLine() const { return _error; }

private:
    void _done();

    QLineEdit* _controller = nullptr;
    QLabel* _error = nullptr;
    std::optional<QString> _result;
};

// What the dialog's text creates: nothing for blank text or text without a title; else the entry
// at the text's own time, or at minute, in the current save target. One undo step.
std::optional<Entry> createFromNewEntryText(EntryRepository& repository, const QDate& day, int minute, const QString& text);

// Shows the dialog and creates the entry from what was typed; none when nothing was created.
QCoro::Task<std::optional<Entry>> showNewEntryDialog(QWidget* context, QDate day, int minute, EntryRepository& repository);

} // namespace tivomer

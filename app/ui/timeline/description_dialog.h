#pragma once

#include "app/models/entry.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace tivomer {

class EntryRepository;

// Edits the description (the memo) of one entry.
class DescriptionDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DescriptionDialog)

public:
    DescriptionDialog(const QString& title, const QString& body, QWidget* parent = nullptr);

    QPlainTextEdit* field() const { return _ctl; }
    // The field's text, trimmed, when saved; none for a cancel.
    std::optional<QString> result() const { return _result; }

    // Writes the saved text as the dialog closes with it; the words of a failure keep the dialog
    // open with the text and show them in its error line. None: the dialog just closes.
    std::function<std::optional<QString>(const QString& text)> commit;
    QLabel* errorLine() const { return _error; }

private:
    QPlainTextEdit* _ctl = nullptr;
    QLabel* _error = nullptr;
    std::optional<QString> _result;
};

// The write a saved description makes: the store's row (or the entry itself for remote calendars)
// gets the text as its memo when it is still there, editable, titled and different. True when it wrote.
bool saveEntryBody(EntryRepository& repository, const Entry& entry, const QString& text);

// Shows the dialog for the entry and, when it was saved and stillShown() holds, writes the text.
QCoro::Task<> editEntryBody(QWidget* context, Entry entry, EntryRepository& repository, std::function<bool()> stillShown);

} // namespace tivomer

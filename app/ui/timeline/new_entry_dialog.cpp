/*
 * Builds a small modal window with one text line and turns what was typed into an entry. Return
 * and the confirm button both lead to _done, which runs the commit callback while the window is
 * still open and accepts only when no failure comes back. showNewEntryDialog installs a commit
 * that calls createFromNewEntryText under an error guard, opens the window, suspends until it
 * finishes and then hands back whatever entry the commit stored.
 */
#include "app/ui/timeline/new_entry_dialog.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/memo_line.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"
#include "app/theme/desk_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

NewEntryDialog::NewEntryDialog(const QDate& day, int minute, QWidget* parent) : QDialog(parent)
{
    setObjectName(u"new-entry-dialog"_s);
    setModal(true);
    const DeskTheme theme = DeskTheme::of(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 14);
    layout->setSpacing(12);
    auto* title = new QLabel(titleFor(day, minute), this);
    title->setObjectName(u"new-entry-heading"_s);
    title->setFont(deskFont(15, QFont::Bold, this));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, theme.text());
    title->setPalette(pal);
    layout->addWidget(title);

    _controller = new QLineEdit(this);
    _controller->setObjectName(u"new-entry-title"_s);
    _controller->setPlaceholderText(tivomer::tr(u"일정 제목을 적어요"_s));
    _controller->setFixedWidth(340);
    layout->addWidget(_controller);
    connect(_controller, &QLineEdit::returnPressed, this, &NewEntryDialog::_done);
    _error = new QLabel(this);
    _error->setObjectName(u"new-entry-error"_s);
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setFont(deskFont(12, QFont::DemiBold, this));
    QPalette errorPal = _error->palette();
    errorPal.setColor(QPalette::WindowText, theme.holiday());
    _error->setPalette(errorPal);
    _error->hide();
    layout->addWidget(_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tivomer::tr(u"취소"_s), this);
    cancel->setObjectName(u"new-entry-cancel"_s);
    cancel->setFlat(true);
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(tivomer::tr(u"넣기"_s), this);
    ok->setObjectName(u"new-entry-ok"_s);
    // With auto-default off on both buttons, Return in the text line does not also click a button,
    // so _done runs once, through returnPressed.
    ok->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &NewEntryDialog::_done);
    _controller->setFocus(Qt::OtherFocusReason);
}

QString NewEntryDialog::titleFor(const QDate& day, int minute)
{
    return tivomer::tr(u"{date} {time} 새 일정"_s, {{u"date"_s, fmtMonthDay(day)}, {u"time"_s, formatMinute(minute)}});
}

void NewEntryDialog::_done()
{
    const QString text = _controller->text();
    if (commit) {
        // A failure returns before _result is set, so the user can correct or resend the same
        // text; each new try replaces the error words.
        if (const std::optional<QString> failure = commit(text)) {
            _error->setText(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, *failure}}));
            _error->show();
            return;
        }
    }
    _result = text;
    accept();
}

std::optional<Entry> createFromNewEntryText(EntryRepository& repository, const QDate& day, int minute, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const MemoLine m = MemoLine::parse(trimmed, day);
    // Text that is not blank can still parse to no title, for example when nothing is left beside
    // its time, so emptiness is checked again after parsing.
    if (m.text().isEmpty())
        return std::nullopt;
    CreateOptions options;
    // A time written in the text wins over the minute that was asked for: opened at 840 (14:00),
    // text without a time starts at 840.
    options.startMinute = m.startMinute() ? m.startMinute() : std::optional<int>(minute);
    options.endMinute = m.endMinute();
    options.repeat = m.repeat();
    // An end day is passed on only for an entry that does not repeat.
    options.endDay = m.repeat() == Repeat::none ? m.endDay() : std::nullopt;
    return repository.create(day, m.text(), options);
}

QCoro::Task<std::optional<Entry>> showNewEntryDialog(QWidget* context, QDate day, int minute, EntryRepository& repository)
{
    // The parent can destroy the dialog during the wait; the QPointer then turns null and the
    // cleanup after the await is skipped.
    QPointer<NewEntryDialog> dialog = new NewEntryDialog(day, minute, context);
    // Deleted once the await has resumed, after its commit let go of this frame's locals.
    // The entry is made as the dialog closes with its text, so a failed write keeps the dialog
    // open with what was typed and says why.
    std::optional<Entry> created;
    dialog->commit = [&](const QString& text) -> std::optional<QString> {
        std::optional<QString> failure;
        // Blank or title-less text is not a failure: created stays empty, no words are returned
        // and the dialog closes without an entry.
        guarded([&](const ShownError& error) { failure = error.detail; }, u"new entry: saving"_s,
                [&] { created = createFromNewEntryText(repository, day, minute, text); });
        return failure;
    };
    dialog->open();
    dialog->field()->setFocus(Qt::OtherFocusReason);
    // finished is emitted for accept and reject alike, so a cancel resumes the coroutine too, with
    // created still empty.
    auto finished = awaitSignal(dialog.data(), &QDialog::finished);
    co_await finished;
    if (dialog) {
        dialog->commit = nullptr;
        dialog->deleteLater();
    }
    co_return created;
}

} // namespace tivomer

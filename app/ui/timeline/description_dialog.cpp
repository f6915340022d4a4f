/*
 * Edits an entry's memo in a small dialog and writes it back. editEntryBody opens the dialog and
 * gives it a commit function; pressing save calls that function, which goes through saveEntryBody
 * to the repository. The dialog closes only if commit reports no failure, otherwise it stays open
 * with the text and the reason. commit must be set before the dialog is opened and is cleared once
 * it has finished.
 */
#include "app/ui/timeline/description_dialog.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"
#include "app/theme/desk_theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

DescriptionDialog::DescriptionDialog(const QString& title, const QString& body, QWidget* parent) : QDialog(parent)
{
    setObjectName(u"description-dialog"_s);
    setModal(true);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 14);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(u"description-title"_s);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(deskFont(16, QFont::Bold, this));
    layout->addWidget(heading);
    _ctl = new QPlainTextEdit(body, this);
    _ctl->setObjectName(u"description-field"_s);
    _ctl->setPlaceholderText(tivomer::tr(u"설명을 적어요. 주소를 붙여 넣으면 링크가 돼요."_s));
    const double line = QFontMetricsF(_ctl->font()).lineSpacing();
    // The field is between three and six lines high, plus 12 for its edges: a line spacing of 17
    // gives 63 to 114 pixels. Longer text scrolls.
    _ctl->setMinimumHeight(int(3 * line + 12));
    _ctl->setMaximumHeight(int(6 * line + 12));
    _ctl->setMinimumWidth(340);
    layout->addWidget(_ctl);
    _error = new QLabel(this);
    _error->setObjectName(u"description-error"_s);
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setFont(deskFont(12, QFont::DemiBold, this));
    QPalette errorPal = _error->palette();
    errorPal.setColor(QPalette::WindowText, DeskTheme::of(parent).holiday());
    _error->setPalette(errorPal);
    _error->hide();
    layout->addWidget(_error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tivomer::tr(u"취소"_s), this);
    cancel->setObjectName(u"description-cancel"_s);
    cancel->setFlat(true);
    // Buttons in a QDialog are auto-default unless told otherwise, and one of them could then take
    // the Enter key. Both are switched off.
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(tivomer::tr(u"저장"_s), this);
    save->setObjectName(u"description-save"_s);
    save->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] {
        const QString text = _ctl->toPlainText().trimmed();
        if (commit) {
            // A returned text means failure: leaving here skips accept, so the user can press save
            // again. An empty optional goes on to close the dialog.
            if (const std::optional<QString> failure = commit(text)) {
                _error->setText(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, *failure}}));
                _error->show();
                return;
            }
        }
        _result = text;
        accept();
    });
    _ctl->setFocus(Qt::OtherFocusReason);
}

bool saveEntryBody(EntryRepository& repository, const Entry& entry, const QString& text)
{
    // Starts from the entry as it is now, not as it was when the dialog opened, so other fields
    // changed in the meantime are not overwritten by old values.
    const std::optional<Entry> e = repository.current(entry);
    // A row deleted meanwhile stays deleted.
    if (!e || e->deleted())
        return false;
    // Unchanged text is not written, which spares the repository a needless change.
    if (!repository.canEdit(*e) || e->title().isEmpty() || e->memo() == text)
        return false;
    repository.update(e->copyWith({.memo = text}));
    return true;
}

QCoro::Task<> editEntryBody(QWidget* context, Entry entry, EntryRepository& repository, std::function<bool()> stillShown)
{
    const QString title = entry.shownTitle();
    const QString body = entry.title().isEmpty() ? QString() : entry.memo();
    QPointer<DescriptionDialog> dialog = new DescriptionDialog(title, body, context);
    // Written as the dialog closes with the text, so a failed write keeps the dialog open with
    // what was typed and says why. Nothing is written for a timeline that is gone.
    dialog->commit = [&](const QString& text) -> std::optional<QString> {
        // No failure is reported, so the dialog still closes when its timeline has gone.
        if (stillShown && !stillShown())
            return std::nullopt;
        std::optional<QString> failure;
        // An error raised by the write is caught here and its detail becomes the failure text. A
        // false from saveEntryBody is not a failure and lets the dialog close.
        guarded([&](const ShownError& error) { failure = error.detail; }, u"description: saving"_s,
                [&] { saveEntryBody(repository, entry, text); });
        return failure;
    };
    // Deleted once the await has resumed (see showNewEntryDialog).
    dialog->open();
    dialog->field()->setFocus(Qt::OtherFocusReason);
    auto finished = awaitSignal(dialog.data(), &QDialog::finished);
    co_await finished;
    if (dialog) {
        // commit refers to this coroutine's locals, which end before deleteLater removes the
        // dialog, so it is dropped first.
        dialog->commit = nullptr;
        dialog->deleteLater();
    }
}

} // namespace tivomer

/*
 * Lets the user edit an entry's memo in a modal window and writes the outcome back to the
 * repository. editEntryBody opens the dialog, suspends until it finishes, reads the text the save
 * button stored and passes it to saveEntryBody. The entry may have changed during that wait, so
 * saveEntryBody fetches it again by id before writing. Cancelling leaves no result, and then
 * nothing is written.
 */
#include "app/ui/desktop/description_dialog.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/theme/desk_theme.h"

#include <QCoro/QCoroSignal>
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
    // Room for three to six lines plus 12 px: a line spacing of 16 gives 60 to 108 px, and longer
    // text scrolls.
    _ctl->setMinimumHeight(int(3 * line + 12));
    _ctl->setMaximumHeight(int(6 * line + 12));
    _ctl->setMinimumWidth(340);
    layout->addWidget(_ctl);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tivomer::tr(u"취소"_s), this);
    cancel->setObjectName(u"description-cancel"_s);
    cancel->setFlat(true);
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(tivomer::tr(u"저장"_s), this);
    save->setObjectName(u"description-save"_s);
    save->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] {
        // Stored before accept(), which emits finished and so lets the waiting coroutine read it.
        // A cleared field gives an empty string, which is still a result, unlike cancelling.
        _result = _ctl->toPlainText().trimmed();
        accept();
    });
    _ctl->setFocus(Qt::OtherFocusReason);
}

bool saveEntryBody(EntryRepository& repository, const Entry& entry, const QString& text)
{
    std::optional<Entry> e = repository.store->get(entry.id());
    if (!e) {
        // Entries of remote calendars: the one shown, while its calendar still lists it.
        e = std::nullopt;
        for (const Entry& listed : repository.entriesOn(entry.day()))
            if (listed.id() == entry.id())
                e = listed;
    }
    // A row deleted meanwhile stays deleted.
    if (!e || e->deleted())
        return false;
    // Without a title the memo serves as the heading, so writing here would replace it. Unchanged
    // text is not written either.
    if (!repository.canEdit(*e) || e->title().isEmpty() || e->memo() == text)
        return false;
    // Copies the freshly fetched entry, so other fields edited while the dialog was open keep
    // their new values.
    repository.update(e->copyWith({.memo = text}));
    return true;
}

// The entry is taken by value so that it lives in the coroutine frame across the wait; the
// repository is a reference and must outlive it.
QCoro::Task<> editEntryBody(QWidget* context, Entry entry, EntryRepository& repository, std::function<bool()> stillShown)
{
    const QString title = entry.title().isEmpty() ? entry.memo() : entry.title();
    const QString body = entry.title().isEmpty() ? QString() : entry.memo();
    // The parent may delete the dialog during the wait; the pointer then turns null and the edit
    // counts as cancelled.
    QPointer<DescriptionDialog> dialog = new DescriptionDialog(title, body, context);
    // Deleted once the await has resumed (see showNewEntryDialog).
    dialog->open();
    dialog->field()->setFocus(Qt::OtherFocusReason);
    co_await qCoro(dialog.data(), &QDialog::finished);
    const auto text = dialog ? dialog->result() : std::nullopt;
    if (dialog)
        dialog->deleteLater();
    if (!text || (stillShown && !stillShown()))
        co_return;
    guarded({}, u"description: saving"_s, [&] { (void)saveEntryBody(repository, entry, *text); });
}

} // namespace tivomer

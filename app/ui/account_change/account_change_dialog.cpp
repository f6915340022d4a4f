/*
 * Asks the question with two buttons and runs the chosen answer on the sync engine. A click
 * reaches keep or setAside through an outer guarded call, and these run the engine's work in an
 * inner one whose sink writes the failure into the dialog's error label. The dialog accepts itself
 * when the inner call succeeds, or when there is no change left to set aside; after a failure it
 * stays open for another try.
 */
#include "app/ui/account_change/account_change_dialog.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/sync_engine.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tivomer {

AccountChangeDialog::AccountChangeDialog(SyncEngine& engine, const DeskTheme& theme, QString asideFolder,
                                         QWidget* parent)
    : HomeDialog(theme, parent), _engine(&engine), _folder(std::move(asideFolder))
{
    if (_folder.isEmpty())
        _folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    setObjectName(u"account-change-dialog"_s);
    auto* heading = new QLabel(tivomer::tr(u"다른 계정으로 로그인했어요"_s), this);
    heading->setTextFormat(Qt::PlainText);
    titleRow()->addWidget(heading);
    auto* body = new QLabel(
        tivomer::tr(u"이 PC에 있는 일정은 전에 로그인한 계정의 것이에요. 이 계정에 두면 모두 이 계정으로 "
                    u"올라가요. 따로 보관하면 백업 파일로 옮겨 두고 이 계정의 일정만 받아요."_s),
        this);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMinimumWidth(360);
    content()->addWidget(body);
    _error = new QLabel(this);
    _error->setObjectName(u"account-change-error"_s);
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->hide();
    content()->addWidget(_error);
    QPushButton* aside = addAction(tivomer::tr(u"따로 보관하고 비우기"_s));
    aside->setObjectName(u"account-change-aside"_s);
    QPushButton* keepHere = addAction(tivomer::tr(u"이 계정에 두기"_s), true);
    keepHere->setObjectName(u"account-change-keep"_s);
    connect(aside, &QPushButton::clicked, this,
            [this] { guarded({}, u"account change: set aside"_s, [this] { setAside(); }); });
    connect(keepHere, &QPushButton::clicked, this,
            [this] { guarded({}, u"account change: keep"_s, [this] { keep(); }); });
}

AccountChangeDialog::~AccountChangeDialog() = default;

QString AccountChangeDialog::asidePath(const QString& folder, const QString& previousUser,
                                       const QDateTime& now)
{
    // Cut to eight characters first and filtered second, so the name can be shorter: "ab12-cd34"
    // becomes "ab12-cd3" and then "ab12cd3". Dropping all but letters and digits keeps path
    // separators out of the file name.
    QString who = previousUser.left(8);
    who.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
    const QString base =
        u"account-"_s + (who.isEmpty() ? u"unknown"_s : who) + u'-' + now.toString(u"yyyyMMdd-HHmmss"_s);
    const QDir dir(folder);
    QString path = dir.filePath(base + u".db"_s);
    // A taken name gets -2, then -3 and so on, until no file has it.
    for (int n = 2; QFile::exists(path); ++n)
        path = dir.filePath(base + u'-' + QString::number(n) + u".db"_s);
    return path;
}

QString AccountChangeDialog::error() const
{
    // isHidden looks at the label's own hide and show, so the text is reported even while the
    // dialog itself is not on screen.
    return _error->isHidden() ? QString() : _error->text();
}

void AccountChangeDialog::_showError(const QString& text)
{
    _error->setText(text);
    _error->show();
}

void AccountChangeDialog::keep()
{
    // The pointer turns null when the engine is destroyed while the dialog is open; there is
    // nothing to act on then.
    if (!_engine)
        return;
    SyncEngine* engine = _engine;
    if (guarded(_sink(), tivomer::tr(u"이 계정에 두지 못했어요. 일정은 그대로 있어요."_s),
                [engine] { engine->keepPreviousRows(); }))
        accept();
}

void AccountChangeDialog::setAside()
{
    if (!_engine)
        return;
    SyncEngine* engine = _engine;
    const std::optional<SyncEngine::AccountChange> change = engine->accountChange();
    // The change was settled in the meantime, so there is nothing to copy and the question is
    // over.
    if (!change) {
        accept();
        return;
    }
    const QString folder = _folder;
    if (guarded(_sink(), tivomer::tr(u"따로 보관하지 못했어요. 일정은 그대로 있어요."_s), [&] {
            // mkpath also succeeds for a folder that exists. The throw turns its false into a
            // failure the sink can show, before the engine has touched any row.
            if (!QDir().mkpath(folder))
                throw std::runtime_error("the folder for the copy cannot be made");
            engine->setPreviousRowsAside(
                asidePath(folder, change->previousUser, QDateTime::currentDateTime()));
        }))
        accept();
}

ErrorSink AccountChangeDialog::_sink()
{
    return [this](const ShownError& e) { _showError(e.message); };
}

} // namespace tivomer

#pragma once

#include "app/platform/error_boundary.h"
#include "app/ui/widgets/home_dialog.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

class QLabel;

namespace tivomer {

class SyncEngine;

// Asks what becomes of the rows this PC holds when another account signs in than the one they
// came from: kept in this account (they all go up to it), or set aside in a copy of the store and
// the calendar started empty for this account. Closed without a choice, the sync waits; the
// question comes again at the next sign-in or start.
class AccountChangeDialog final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountChangeDialog)

public:
    // asideFolder: where the copy goes (the backup folder); made when missing.
    AccountChangeDialog(SyncEngine& engine, const DeskTheme& theme, QString asideFolder,
                        QWidget* parent = nullptr);
    ~AccountChangeDialog() override;

    // The copy's file: the folder, the previous account's short id and the time, never replacing
    // a file there.
    static QString asidePath(const QString& folder, const QString& previousUser, const QDateTime& now);

    void keep();
    void setAside();
    QString error() const;

private:
    void _showError(const QString& text);
    ErrorSink _sink();

    QPointer<SyncEngine> _engine;
    QString _folder;
    QLabel* _error = nullptr;
};

} // namespace tivomer

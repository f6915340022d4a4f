#pragma once

#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/linked_account.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace tivomer {

class PreferenceStore;
class SecureSecretStore;

// The linked accounts and the calendar new entries go to, as the preferences keep them; each
// account's secret and the client that reaches its server; the checks and the discovery of
// linking a new one.
class LinkedAccounts final
{
public:
    using NotSaved = std::function<void(const QString& error)>;

    // An account ready to add, its secret stored, with the accounts it replaces; or, without one,
    // the message (empty: cancelled).
    struct Linking
    {
        std::optional<LinkedAccount> account{};
        QString message{};
        QStringList replaced{};
    };

    LinkedAccounts(const CalDavSyncOptions& options, PreferenceStore& prefs, const SecureSecretStore& secrets,
                   NotSaved notSaved);

    QList<LinkedAccount>& all() { return _accounts; }
    const QList<LinkedAccount>& all() const { return _accounts; }
    LinkedAccount* find(const QString& id);
    // The account and calendar indexes of a calendar.
    std::optional<std::pair<qsizetype, qsizetype>> calendar(const QString& href) const;
    // The colours the linked calendars already have, so a new one gets another.
    QSet<int> usedColors() const;

    const std::optional<QString>& newTarget() const { return _newTarget; }
    void setNewTarget(std::optional<QString> href) { _newTarget = std::move(href); }
    // A calendar that goes stops being the target.
    void dropTarget(const QString& href);

    // Reads the accounts and the target from the preferences.
    void load();
    // Writes them, telling a failure through notSaved; what is in memory stays in force.
    void keep();
    void add(LinkedAccount account);

    // The secret is read when a client is first built for the account; the client is kept until
    // the account goes or an exchange with its server fails.
    QCoro::Task<CalDavClient> client(const LinkedAccount& account) const;
    QCoro::Task<CalDavClient> clientFor(const QString& calendarHref) const;
    // The next client of the account reads its secret again.
    void dropClient(const QString& accountId) const;
    void dropClientFor(const QString& calendarHref) const;

    QCoro::Task<Linking> link(CalDavProvider provider, QString username, QString password,
                              std::optional<QString> server);
    QCoro::Task<Linking> linkGoogle(GoogleSignIn login);
    // Asks Google to end the account's grant, when it has a token.
    QCoro::Task<> revoke(QString accountId) const;
    QCoro::Task<> forgetSecret(QString accountId) const;

private:
    bool _save();

    const CalDavSyncOptions& _options;
    PreferenceStore& _prefs;
    const SecureSecretStore& _secrets;
    NotSaved _notSaved;
    QList<LinkedAccount> _accounts;
    std::optional<QString> _newTarget;
    mutable QHash<QString, CalDavClient> _clients; // by account id
};

} // namespace tivomer

#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QString>
#include <memory>

namespace tivomer {

class LanTeams;

// The account's table of team calendars and its table of PCs.
class AccountTeamsApi
{
public:
    virtual ~AccountTeamsApi() = default;
    virtual QCoro::Task<QJsonArray> list() = 0;
    virtual QCoro::Task<> upsert(QJsonArray rows) = 0;
    virtual QCoro::Task<> remove(QString teamId) = 0;
    // The account's PCs: {"pc", "pub"} each; this PC is added with its public key.
    virtual QCoro::Task<QJsonArray> pcs() = 0;
    virtual QCoro::Task<> addPc(QString pc, QString pub) = 0;
    // The signed-in account's id, when known.
    virtual QString account() const { return {}; }
};

// The signed-in account's list of team calendars, mirrored into the account's rows: a team made
// or joined on one PC shows up on the account's other PCs, and a team left on one leaves the
// others. The account's rows hold a team's key only sealed to each PC of the account, so the
// cloud never reads it. Made while signed in, dropped at sign-out.
class AccountTeams final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountTeams)

public:
    static constexpr int periodMs = 120'000;

    AccountTeams(LanTeams& teams, std::unique_ptr<AccountTeamsApi> api, QObject* parent = nullptr);
    ~AccountTeams() override;

    LanTeams& teams() const { return _teams; }
    const QSet<QString>& pushed() const { return _pushed; }
    QString filePath() const;

    QCoro::Task<> start();
    QCoro::Task<> syncNow();
    // Stops its timers and listeners; called before it is dropped.
    void dispose();

signals:
    void _loopEnded();

private:
    QCoro::Task<> _loop();
    QCoro::Task<> _sync();
    void _onLan();
    QSet<QString> _localIds() const;
    void _write() const;

    LanTeams& _teams;
    std::unique_ptr<AccountTeamsApi> _api;
    QSet<QString> _pushed;
    QSet<QString> _lastLocal;
    bool _running = false;
    bool _rerun = false;
    bool _disposed = false;
    bool _pcAdded = false;
    QList<QMetaObject::Connection> _connections;
    std::unique_ptr<QTimer> _timer;
};

} // namespace tivomer

#pragma once

#include "app/sync/cloud/cloud_client.h"
#include "app/sync/sync_clock.h"
#include "common/utc_instant.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

class LanTeams;
class RealtimeChannel;
class TeamCalendar;

// What the relay needs of the cloud: its team procedures and one broadcast channel per team.
class TeamCloudApi
{
public:
    virtual ~TeamCloudApi() = default;
    // The procedure's result; throws CloudError on a refusal, a network failure or after 15 s.
    virtual QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) = 0;
    // Subscribes once per name; onChanged runs for each "changed" of another subscriber.
    virtual void listen(const QString& channel, std::function<void()> onChanged) = 0;
    // Tells the channel's other subscribers that something changed; nothing when not held.
    virtual void ping(const QString& channel) = 0;
};

// Over a cloud client of its own that never signs in.
class SupabaseTeamCloudApi final : public TeamCloudApi
{
public:
    static constexpr int timeoutMs = 15'000;
    explicit SupabaseTeamCloudApi(CloudConfig config);
    ~SupabaseTeamCloudApi() override;

    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override;
    void listen(const QString& channel, std::function<void()> onChanged) override;
    void ping(const QString& channel) override;
    CloudClient& client() { return *_client; }

private:
    std::unique_ptr<CloudClient> _client;
    QHash<QString, RealtimeChannel*> _channels;
};

// What travels through the relay is derived from the team key on the PCs: the server sees only
// tokens, opaque row ids and sealed rows.
namespace team_relay {
// Stands for the team key at the server (64 hex digits).
QString token(const QString& teamId, const QString& key);
QString channel(const QString& teamId, const QString& key);
// Per team, so that the server cannot tie one PC across its teams.
QString memberSecret(const QString& teamId, const QString& pcSecret);
QByteArray rowsKey(const QString& teamId, const QString& key);
QString rowId(const QByteArray& rowsKey, const QString& id);
// {"id", "data", "v"}: the row sealed under its opaque id, with its version for the server.
QJsonObject sealRow(const QString& teamId, const QByteArray& rowsKey, const QString& id,
                    const QJsonObject& row, qint64 version);
// None when the row was not sealed under this key and id.
std::optional<QJsonObject> openRow(const QString& teamId, const QByteArray& rowsKey, const QJsonObject& sealed);
// The lookup and sealing key of an invitation: from a six-digit code through a memory-hard hash,
// from a link token directly.
struct InviteKeys
{
    QString lookup;
    QByteArray key;
};
std::optional<InviteKeys> codeKeys(const QString& code);
InviteKeys linkKeys(const QString& token);
QString sealInvite(const InviteKeys& keys, const QJsonObject& team);
std::optional<QJsonObject> openInvite(const InviteKeys& keys, const QString& data);
} // namespace team_relay

// Relays the rows of every team calendar through the cloud, and carries the cloud half of
// invitations for LanTeams. Anonymous: a team is known by a token of its key, a member by its PC
// id and a credential derived from its PC secret.
class TeamCloud final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamCloud)

public:
    static constexpr qint64 periodMs = 60'000;
    static constexpr qint64 debounceMs = 150;
    static constexpr qint64 overlapMs = 5'000;

    TeamCloud(LanTeams& teams, std::unique_ptr<TeamCloudApi> api, QString teamsDir,
              SyncClock& clock = SyncClock::system(), QObject* parent = nullptr);
    ~TeamCloud() override;

    // Reads cloud.json, installs the hooks of LanTeams, syncs every team and starts the timer.
    QCoro::Task<> start();
    QCoro::Task<> syncAll();
    // Joins a sync of the team that runs; one more follows it then.
    QCoro::Task<> sync(QString teamId);
    // The address of the invitation page for a link token.
    QString linkUrl(const QString& token) const;
    static QString newLinkToken();

    const std::optional<UtcInstant>& lastSync() const { return _lastSync; }
    const std::optional<QString>& error() const { return _error; }
    bool legacy() const { return _legacy; }
    // A sync runs or is about to.
    bool busy() const { return !_running.isEmpty() || !_due.isEmpty(); }
    const QHash<QString, QString>& cursors() const { return _cursors; }
    QString cloudFile() const;
    void setBaseUrl(QString url) { _baseUrl = std::move(url); }

signals:
    // After every team sync, successful or not.
    void changed();
    void _ended(const QString& teamId);

private:
    QCoro::Task<> _sync(QString teamId);
    QCoro::Task<> _syncSteps(QString teamId);
    void _schedule(const QString& teamId);
    void _startPeriod();
    QCoro::Task<QJsonValue> _rpcAsMember(QString name, QJsonObject args, QString teamId);
    QCoro::Task<> _push(TeamCalendar& team, QString key, QJsonArray rows);
    QCoro::Task<> _pull(QString teamId);
    QCoro::Task<> _invite(QString teamId, QString code, UtcInstant expiry);
    QCoro::Task<> _redeem(QString name, QString lookup, team_relay::InviteKeys keys,
                          std::function<void(std::optional<QJsonObject>, bool)> done);
    QCoro::Task<> _link(QString teamId, std::function<void(std::optional<QString>)> done);
    QCoro::Task<> _unlink(QString teamId, QString key, std::function<void()> done);
    // The team as a joiner receives it: without rows but its members and roles.
    static QJsonObject _teamForJoin(const TeamCalendar& team);
    QJsonArray _rowsOf(const TeamCalendar& team, const QSet<QString>* only, const QString& key) const;
    void _writeCursors() const;
    QString _cursorKey(const TeamCalendar& team) const;

    LanTeams& _teams;
    std::unique_ptr<TeamCloudApi> _api;
    QString _teamsDir;
    SyncClock& _clock;
    QString _baseUrl;
    std::optional<UtcInstant> _lastSync;
    std::optional<QString> _error;
    QHash<QString, QString> _cursors;
    // Team id -> the key it was registered under in this run.
    QHash<QString, QString> _registered;
    QSet<QString> _running;
    QSet<QString> _rerun;
    QHash<QString, std::shared_ptr<ClockTimer>> _debounce;
    QSet<QString> _due; // teams whose debounce timer has not fired yet
    std::unique_ptr<ClockTimer> _period;
    bool _legacy = false;
    bool _started = false;
};

} // namespace tivomer

#pragma once

#include "app/data/remote_calendar.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_http.h"
#include "app/sync/lan/lan_settings.h"
#include "app/sync/lan/team_calendar.h"
#include "common/utc_instant.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

class SecureSecretStore;

// One piece of team news.
struct TeamChange
{
    QString team{};
    QString who{};
    QString text{};
    friend bool operator==(const TeamChange&, const TeamChange&) = default;
};

// A PC heard on the network.
struct LanPeer
{
    QString id{};
    QHostAddress address{};
    quint16 port = 0;
    UtcInstant lastSeen{};
    QHash<QString, QString> teams{}; // team id -> digest, as last announced
    bool proven = false;             // completed an authenticated exchange with this PC
};

// How teams.json keeps the PC secret and the team keys. On Windows the current user's data
// protection; where there is none, the values stay as they are in an owner-only file.
struct SecretProtector
{
    std::function<QString(const QString& plain)> protect;
    // None when the value cannot be unprotected here.
    std::function<std::optional<QString>(const QString& stored)> unprotect;
    static SecretProtector forPlatform();
};

// Every team calendar of this PC: the team file, the identity of the PC, the rows made here and
// merged from elsewhere, the exchange with teammates on the local network, and the face the entry
// repository sees as its first remote calendar. Lives on the UI thread for the whole run.
class LanTeams final : public RemoteCalendar, public TeamComments
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanTeams)

public:
    using Clock = std::function<UtcInstant()>;
    template <typename T> using Reply = std::function<void(std::optional<T>)>;

    static constexpr qint64 trashSeconds = 2'592'000;
    static constexpr qint64 onlineSeconds = 720;
    static constexpr qint64 inviteSeconds = 600;

    explicit LanTeams(QString teamsDir, LanSettings settings = {}, Clock clock = {},
                      QObject* parent = nullptr);
    ~LanTeams() override;

    // Hooks of the cloud relay; each may stay empty. Asynchronous ones answer through their reply,
    // none for no team; a failure is reported as failed = true.
    std::function<void(TeamCalendar& team)> onTeamChanged;
    std::function<void(TeamCalendar& team, const QString& code, const UtcInstant& expiry)> onInvite;
    std::function<void(const QString& code,
                       std::function<void(std::optional<QJsonObject> team, bool failed)>)>
        redeemCode;
    std::function<void(TeamCalendar& team, std::function<void(std::optional<QString> link)>)> createLink;
    std::function<void(TeamCalendar& team, std::function<void()>)> revokeLinks;
    std::function<void(const QString& token,
                       std::function<void(std::optional<QJsonObject> team, bool failed)>)>
        redeemLink;

    // Loads the team file, completes the identity, compacts old tombstones, saves, opens the
    // network, touches the own member rows, announces and starts the timers.
    void start();
    void setSecretProtector(SecretProtector protector) { _protector = std::move(protector); }
    // Where the PC secret, its private key and the team keys live instead of teams.json; set before
    // start(). A file that still holds them has them moved there once the store took them. The
    // store outlives this object.
    void setSecretStore(const SecureSecretStore* store) { _store = store; }
    // Whether start() has completed: with a store, once the store answered.
    bool started() const { return _started; }
    // Whether the file still carries the secrets (no store, or the store has not taken them yet).
    bool secretsInFile() const { return !_store || _fileHoldsSecrets; }
    // The name of this PC's entry in the credential store.
    QString secretStoreKey() const { return QStringLiteral("lan_teams:") + _me; }

    const QString& teamsDir() const { return _teamsDir; }
    QString filePath() const;
    // Rows changed since teams.json was last written, read after it at the start.
    QString journalPath() const;
    const LanSettings& settings() const { return _settings; }
    const QString& me() const { return _me; }
    const QString& secret() const { return _secret; }
    // This PC's Ed25519 public key: its member rows and the keys sealed to it name it.
    const QByteArray& publicKey() const { return _signing.publicKey; }
    const QString& myName() const { return _myName; }
    const std::optional<QString>& networkError() const { return _networkError; }
    quint16 httpPort() const;
    QString hostName;

    const QList<TeamCalendar*>& teams() const { return _teamList; }
    TeamCalendar* team(const QString& id) const;
    const QHash<QString, LanPeer>& peers() const { return _peers; }
    // Row ids changed here or heard on the local network and not yet pushed by the relay, which
    // removes what it pushed.
    QHash<QString, QSet<QString>> pendingRows;

    TeamCalendar& createTeam(const QString& name);
    // None on success, else the text to show.
    std::optional<QString> joinFound(const QJsonObject& teamJson);
    // Null when the object cannot be read as a team.
    TeamCalendar* adopt(int color, const QString& id, const QString& key, const QString& name,
                        const QString& owner);
    void leave(TeamCalendar& team);
    void setColor(TeamCalendar& team, int color);
    void setMyName(const QString& name);
    void setVisible(TeamCalendar& team, bool visible);
    bool mergeFromCloud(TeamCalendar& team, const QJsonArray& rows);

    // Roles and members.
    TeamRole roleOf(const TeamCalendar& team, const QString& pc) const;
    bool canWrite(const TeamCalendar& team) const;
    bool isAdmin(const TeamCalendar& team) const;
    std::optional<QString> setRole(TeamCalendar& team, const QString& pc, TeamRole role);
    QList<TeamMember> membersOf(const TeamCalendar& team) const;
    QList<TeamMember> removedOf(const TeamCalendar& team) const;
    bool isOnline(const TeamCalendar& team, const QString& pc) const;

    // Invitations.
    std::optional<QString> invite(TeamCalendar& team);
    std::optional<std::pair<QString, UtcInstant>> activeInvite(const TeamCalendar& team);
    void stopInvite(TeamCalendar& team);
    // None when the team was joined, else the text to show.
    void join(const QString& text, std::function<void(std::optional<QString> error)> done);

    // Links.
    static std::optional<QString> linkToken(const QString& text);
    void peekLink(const QString& token,
                  std::function<void(std::optional<QString> error, std::optional<QJsonObject> team)> done);
    void inviteLink(TeamCalendar& team, std::function<void(std::optional<QString> link)> done);
    void stopInviteLink(TeamCalendar& team);

    // Network side.
    QList<LanPeer> peersOf(const QString& teamId) const;
    void announce();
    void syncWith(const QString& peerId, const QString& teamId);
    bool syncRunning(const QString& peerId, const QString& teamId) const;

    // RemoteCalendar.
    bool handles(const Entry& entry) const override;
    bool canEdit(const Entry& entry) const override;
    std::optional<Entry> find(const Entry& entry) const override;
    void update(const Entry& entry) override;
    void remove(const Entry& entry) override;
    void restore(const Entry& entry) override;
    std::optional<Entry> create(const NewEntry& fields) override;
    QList<SaveTarget> targets() const override;
    std::optional<QString> target() const override;
    void setTarget(const std::optional<QString>& id) override;
    QList<Entry> entriesBetween(const QDate& from, const QDate& to) const override;
    QList<Entry> recentlyDeleted() const override;
    std::optional<QString> targetOf(const Entry& entry) const override;
    QList<Entry> recentlyDeletedIn(const TeamCalendar& team) const;
    void restoreIn(TeamCalendar& team, const QString& id);

    // TeamComments.
    bool teamKnown(const Entry& entry) const override;
    bool roleRemoved(const Entry& entry) const override;
    bool canComment(const Entry& entry) const;
    QList<EntryComment> commentsOf(const Entry& entry) const override;
    int commentCount(const Entry& entry) const override;
    void addComment(const Entry& entry, const QString& text) override;
    void deleteComment(const Entry& entry, const QString& commentId) override;

    TeamCalendar* _teamOf(const Entry& entry) const;
    // The next stamp of a row whose stored version carries previous.
    UtcInstant _after(const std::optional<UtcInstant>& previous) const;
    [[nodiscard]] bool _save(QString* error = nullptr);
    // _save, telling a failure through notSaved; when only a few rows changed since the file was
    // last written, they are appended to the journal beside it instead.
    void _keep();
    // False when the change needs the whole file.
    bool _appendJournal();
    // Everything _save writes but the rows.
    QString _metaText() const;
    void _load();
    // The start after the file, and for a store, its secrets, were read.
    void _finishStart();
    QCoro::Task<> _startWithStore();
    // The secrets of the PC and every team, as one entry of the credential store.
    QString _secretsText() const;
    void _takeStoredSecrets(const QString& stored);
    QCoro::Task<> _pushSecrets();
    QString _hex(int bytes) const;
    void _dropSilentPeers();
    // The peer completed an authenticated exchange: it keeps its place in the table.
    void _markProven(const LanPeer& peer);
    // One team's entry of an announcement: its tag and sealed digest under that key.
    static QJsonObject announcementTag(const QString& key, const QString& teamId, const QString& me,
                                       qint64 time, int port, const QString& digest);
    // A datagram as it arrived; public for the fuzz target and tests.
    void _onDatagram(const QByteArray& data, const QHostAddress& from);
    LanHttpResponse _serve(const LanHttpRequest& request);
    void _touchSelf(TeamCalendar& team);
    // After one row was stored here: save, tell, queue for the relay, spread to the peers.
    void _changed(TeamCalendar& team, const QString& rowId, bool notify = true);
    // A batch of rows from a peer or the cloud; true when any was applied.
    // from: the PC whose exchange brought them.
    bool _merge(TeamCalendar& team, const QJsonArray& rows, bool fromCloud = false, const QString& from = {});
    std::pair<std::optional<QString>, TeamCalendar*> _addJoined(const QJsonObject& teamJson);
    // Binds the PC to its key in the team, signed here; an admin's step when the PC joins.
    void _enroll(TeamCalendar& team, const QString& pc, const QByteArray& pub);
    const lan_crypto::SigningKeyPair& _signingKeys() const { return _signing; }

signals:
    void teamChange(const TeamChange& change);
    // The teams file could not be written (error says why); what is in memory stays in force and
    // the next change writes it all again.
    void notSaved(const QString& error);

private:
    struct Invite
    {
        QString code;
        UtcInstant expiry;
        QByteArray secret{}; // the admin's CPace shares follow from it
        int misses = 0;      // failed confirmations, whoever sent them
    };
    class JoinRun;

    void _openNetwork();
    void _put(TeamCalendar& team, const Entry& entry, bool deleted = false);
    Entry _shown(const TeamCalendar& team, const Entry& entry) const;
    void _checkRemoved(TeamCalendar& team);
    void _publish(const TeamCalendar& team, const QList<TeamChange>& news);
    std::optional<TeamChange> _newsOf(const TeamCalendar& team, const QJsonObject& row,
                                      const AppliedRow& applied) const;
    void _removeTeam(const TeamCalendar& team);
    // A new team key for the members that remain, sealed to each member PC's key.
    void _rotate(TeamCalendar& team);
    // A key handed to this PC in the team, taken when newer than the one held.
    bool _takeGrant(TeamCalendar& team);
    RoleRecord _signed(const TeamCalendar& team, RoleRecord record) const;
    void _notify() { emit changed(); }

    LanHttpResponse _serveSync(const LanHttpRequest& request);
    LanHttpResponse _serveJoin(const LanHttpRequest& request);
    LanHttpResponse _serveJoinConfirm(const LanHttpRequest& request);
    // Teams with an open code where this PC is admin; expired codes go.
    QList<TeamCalendar*> _inviting();
    // This PC's CPace share for the team's code in the joiner's run; with scalar, its secret too.
    std::optional<QByteArray> _inviteShare(const TeamCalendar& team, const QByteArray& sid,
                                           const QByteArray& ya, const QByteArray& from,
                                           QByteArray* scalar) const;
    // What a joiner that proved the code receives.
    QJsonObject _joinAnswer(TeamCalendar& team, const QString& joiner, const QByteArray& pub);
    // Records a nonce seen now; false when it was seen within the skew span.
    bool _freshNonce(const QByteArray& nonce);
    // A signed request of that PC at its own time; false for a replay or one too far back.
    bool _freshRequest(const QString& pc, qint64 sentAt, const QByteArray& nonce);
    // The sync with a peer that has just handed us the team: run and wait for.
    // done runs after the first page; nextPage goes on with an exchange already running.
    void _syncWith(const LanPeer& peer, const QString& teamId, std::function<void()> done = {},
                   bool nextPage = false);
    // Merges an exchange's answer; true when another page is to follow.
    bool _takeAnswer(const LanHttpResult& r, const LanPeer& asked, const QString& teamId,
                     const QByteArray& nonce, const QByteArray& aKey, const QByteArray& eKey,
                     const QByteArray& generation, qint64 sentUpTo, bool moreToSend, qsizetype sentRows);
    void _endExchange(const QString& peerId, const QString& teamId);
    // Whether the peer is paging through an exchange of the team with us (flight: peer/team).
    bool _pagedBy(const QString& flight);
    // A team joined through the peer is full once no exchange with it pages: later rows are news.
    void _settleJoin(const QString& teamId, const QString& peerId);
    void _askJoin(const LanPeer& peer, const QString& code,
                  std::function<void(std::optional<QJsonObject> team)> done);

    QString _teamsDir;
    LanSettings _settings;
    Clock _clock;
    SecretProtector _protector;
    const SecureSecretStore* _store = nullptr;
    bool _loading = false;
    bool _started = false;
    bool _fileHoldsSecrets = false;
    bool _pushing = false;
    // While pages of an exchange are merged, _keep only notes that the file is behind.
    bool _deferSaves = false;
    bool _savePending = false;
    // The file and the journal hold the state as of the last write; what changed since in each
    // team is what its rows numbered after the number then (of the same generation) are.
    bool _fileCurrent = false;
    QString _writtenMeta;
    QHash<QString, std::pair<QByteArray, qint64>> _writtenUpTo; // team id -> generation, number
    qint64 _fileBytes = 0;
    qint64 _journalBytes = 0;
    // The store could not be read: writing now would replace keys this run never saw.
    bool _storeUnread = false;
    // Keys the store holds for teams this run could not read, written back with the others.
    QJsonObject _otherStoredKeys;
    QString _storedSecrets;  // what the store last confirmed
    QString _refusedSecrets; // what it last refused: tried again once they change or at the next start
    // Teams of the file whose key is to come from the store.
    QJsonArray _keyless;
    std::vector<std::unique_ptr<TeamCalendar>> _owned;
    // Team objects of the file whose key this user cannot unprotect: written back as they were.
    QJsonArray _unreadableTeams;
    QList<TeamCalendar*> _teamList;
    QHash<QString, LanPeer> _peers;
    QHash<QString, qint64> _announcedAt; // PC id -> time of its last announcement with a checked tag
    qint64 _lastAnnouncedAt = 0;
    QString _me;
    QString _secret;
    lan_crypto::SigningKeyPair _signing;
    QString _myName;
    std::optional<QString> _target;
    std::optional<QString> _networkError;
    std::unique_ptr<QUdpSocket> _udp;
    std::unique_ptr<LanHttpServer> _http;
    QHash<QString, Invite> _invites;
    // Teams joined in this run whose rows are still coming, to the PC that pages them in (none
    // when the first merge brings them all).
    QHash<QString, QString> _justJoined;
    UtcInstant _lastAnswerAt;
    QSet<QString> _syncsInFlight;
    // Exchanges a peer pages through with us (peer/team), to when its next page is due at the latest.
    QHash<QString, UtcInstant> _pagingPeers;
    // Exchanges of ours that stop at their next page: the peer's, running at the same time, goes on.
    QSet<QString> _yielding;
    QHash<QByteArray, UtcInstant> _nonces;
    // How far an exchange with a peer got, per peer and team: what it holds of ours, in our
    // generation's numbers, and what we hold of its, in its.
    struct ExchangeMark
    {
        QByteArray mine;
        qint64 sent = 0;
        QByteArray theirs;
        qint64 heard = 0;
    };
    QHash<QString, ExchangeMark> _marks;
    struct SenderTime
    {
        qint64 newest = 0;
        QHash<QByteArray, qint64> nonces;
    };
    QHash<QString, SenderTime> _senderTimes; // by sender PC, in that PC's own clock
    QTimer _announceTimer;
    QTimer _touchTimer;
};

} // namespace tivomer

#pragma once

#include "app/models/entry.h"
#include "app/sync/lan/insertion_map.h"
#include "app/sync/lan/team_role.h"
#include "common/utc_instant.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <utility>

namespace tivomer {

struct TeamMember
{
    QString pc{};
    QString name{};
    UtcInstant seen{};
    UtcInstant modifiedAt{};
    friend bool operator==(const TeamMember&, const TeamMember&) = default;
};

// A role also binds the PC to its public key; it counts only when signed by an admin of the team.
struct RoleRecord
{
    QString pc{};
    TeamRole role = TeamRole::write;
    QString by{}; // display name of the admin who set it
    UtcInstant modifiedAt{};
    QByteArray pub{}; // the PC's Ed25519 public key
    QString signer{}; // PC id of the admin who signed
    QByteArray sig{};
    friend bool operator==(const RoleRecord&, const RoleRecord&) = default;
};

// A team key handed to one member after a rotation, sealed to that member PC's key.
struct KeyGrant
{
    QString pc{};
    int epoch = 0;
    QByteArray sealed{};
    UtcInstant modifiedAt{};
    QString signer{};
    QByteArray sig{};
    friend bool operator==(const KeyGrant&, const KeyGrant&) = default;
};

struct TeamComment
{
    QString pc{};
    QString name{};
    QString entry{};
    QString text{};
    UtcInstant modifiedAt{};
    bool deleted = false;
    friend bool operator==(const TeamComment&, const TeamComment&) = default;
};

// What one applied row changed: for an entry row the previous and the stored entry; for the other
// kinds both are none.
struct AppliedRow
{
    std::optional<Entry> previous{};
    std::optional<Entry> stored{};
};

// One team's full copy: entries (tombstones included), their authors, members, roles and comments,
// each a row stamped with the UTC time of its last change. A received row replaces the stored one
// only when it is strictly newer, so every copy converges whatever order rows arrive in.
class TeamCalendar final
{
public:
    static constexpr qint64 compactAfterSeconds = 2'592'000; // 30 days

    TeamCalendar(int color, QString id, QString key, QString name, QString owner, bool visible = true);

    QString id;
    QString name;
    int color = 0;       // this PC only
    QString key;         // 32 hex digits; a secret
    QString owner;       // PC id of the creator, may be empty
    bool visible = true; // this PC only
    InsertionMap<Entry> entries;
    InsertionMap<QString> authors; // entry id -> PC id of the last writer
    InsertionMap<TeamMember> members;
    InsertionMap<RoleRecord> roles;
    InsertionMap<KeyGrant> grants;
    QByteArray ownerKey;      // the creator's public key, the first admin's
    int epoch = 0;            // generation of the key: each rotation adds one
    QStringList previousKeys; // this PC only, newest first: members still on one get the new key

    // The public key of a PC whose signature makes role rows count now; none when it is no admin.
    std::optional<QByteArray> adminKey(const QString& pc) const;
    // The public key of a member that may exchange; none for one removed or without a key.
    std::optional<QByteArray> memberKey(const QString& pc) const;
    // What a signer signs for a role or grant row.
    QByteArray signedText(const RoleRecord& record) const;
    QByteArray signedText(const KeyGrant& grant) const;

    const InsertionMap<TeamComment>& comments() const { return _comments; }
    void putComment(const QString& id, TeamComment comment);
    // Live comments on the entry in the order of the comments map.
    QList<std::pair<QString, TeamComment>> commentsOn(const QString& entryId) const;

    // "team:<id>:"
    QString rowPrefix() const;
    // "team:<id>:<letter>:<pc>"
    QString entryRowId(const QString& pc, QChar letter) const;

    QJsonObject entryRow(const Entry& entry) const;
    QJsonObject memberRow(const TeamMember& member) const;
    QJsonObject roleRow(const RoleRecord& record) const;
    QJsonObject grantRow(const KeyGrant& grant) const;
    QJsonObject commentRow(const QString& id, const TeamComment& comment) const;
    // The order in which rows changed in this copy, for exchanges that send only what changed
    // since the last one. Numbers hold for one run (generation); rows read at start come first.
    QByteArray generation;
    qint64 changeSeq = 0;
    QHash<QString, qint64> rowSeq;
    // The PC whose exchange brought the stored version of a row (none for a change made here or
    // from the cloud): the row is not sent back to it.
    QHash<QString, QString> rowFrom;
    void touch(const QString& rowId, const QString& from = {})
    {
        auto it = rowSeq.find(rowId);
        if (it != rowSeq.end()) {
            _seqOrder.erase(*it);
            *it = ++changeSeq;
        } else {
            rowSeq.insert(rowId, ++changeSeq);
        }
        _seqOrder.emplace(changeSeq, rowId);
        if (from.isEmpty())
            rowFrom.remove(rowId);
        else
            rowFrom.insert(rowId, from);
    }
    // Numbers every row afresh under a new generation.
    void renumber();
    // Up to limit rows changed after seq, in change order, leaving out those that came from
    // skipFrom; upTo is the number of the last one passed (seq when none), more whether rows remain
    // after it.
    QJsonArray rowsAfter(qint64 seq, int limit, qint64* upTo, bool* more,
                         const QString* skipFrom = nullptr) const;

    // Entries in map order, then members, roles and comments; with a set, only rows of those ids.
    QJsonArray rows(const QSet<QString>* only = nullptr) const;
    qsizetype rowCount() const;

    // Merges one row; none when it was not applied (another team's, unreadable, a wrong type, or
    // not strictly newer than the stored one).
    // from: the PC whose exchange brought the row, if any.
    std::optional<AppliedRow> apply(const QJsonObject& row, const QString& from = {});

    // "<entries>.<members>.<roles>[.<comments>]:<newest change in ms>"
    QString digest() const;

    // Empties the content of tombstones changed before the cutoff; times stay, so does the digest.
    bool compactDeleted(const UtcInstant& cutoff);

    // The team key in plain; without visible for a join answer.
    QJsonObject toJson(bool withVisible = true) const;
    static std::optional<TeamCalendar> fromJson(const QJsonObject& object);

private:
    // The row ids by their numbers in rowSeq: what changed after a number is found without
    // walking every row.
    std::map<qint64, QString> _seqOrder;
    InsertionMap<TeamComment> _comments;
    mutable std::optional<QHash<QString, QList<QString>>> _commentIndex;
    // Peers compare digests at every announcement and exchange: it is worked out again only
    // after a change.
    struct DigestCache
    {
        std::array<quint64, 5> stamps{};
        QString text;
    };
    mutable std::optional<DigestCache> _digest;
};

// A UTC time as rows write it; none for anything that is not such a text.
std::optional<UtcInstant> rowTime(const QJsonValue& value);

} // namespace tivomer

#pragma once

#include "app/data/remote_calendar.h"
#include "app/sync/lan/team_role.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>

namespace tivomer {

struct FakeTeam
{
    QString id{}; // without ':'
    QString name{};
    int color = 0;
    TeamRole role = TeamRole::write;
    bool visible = true;
};

// Team calendars held in memory, as the team service shows them to the repository: ids
// "team:<team>:<uuid>", targets for the teams this PC may write in, roles that can be lost, and
// comments. It stamps its own change times.
class FakeTeamCalendar final : public RemoteCalendar, public TeamComments
{
    Q_OBJECT

public:
    explicit FakeTeamCalendar(QObject* parent = nullptr);

    std::function<UtcInstant()> clock = [] { return UtcInstant::now(); };
    QString myName = QStringLiteral("나");

    void addTeam(const FakeTeam& team);
    void setRole(const QString& teamId, TeamRole role);
    // Stores an entry as it came from a peer (no write check, no stamp).
    void put(const Entry& entry);
    // A comment as it came from a peer.
    void putComment(const QString& entryId, const EntryComment& comment, bool deleted = false);
    // The raw stored row, tombstones too.
    std::optional<Entry> stored(const QString& id) const;

    // What the repository handed over, in order.
    QList<Entry> updated;
    QList<Entry> removed;
    QList<Entry> restored;
    QList<NewEntry> createCalls;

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

    bool teamKnown(const Entry& entry) const override;
    bool roleRemoved(const Entry& entry) const override;
    QList<EntryComment> commentsOf(const Entry& entry) const override;
    int commentCount(const Entry& entry) const override;
    void addComment(const Entry& entry, const QString& text) override;
    void deleteComment(const Entry& entry, const QString& commentId) override;

private:
    struct Comment
    {
        QString entryId;
        EntryComment comment;
        bool deleted = false;
    };

    const FakeTeam* _teamOf(const Entry& entry) const;
    static bool _mayWrite(const FakeTeam* team);
    Entry _shown(const Entry& stored) const;
    UtcInstant _stamp(const std::optional<Entry>& previous) const;

    QList<FakeTeam> _teams;
    QMap<QString, Entry> _entries;
    QList<Comment> _comments;
    std::optional<QString> _targetTeam;
};

} // namespace tivomer

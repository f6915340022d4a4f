#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tivomer {

// Entry id to the lane fraction (0 ≤ f ≤ 0.999) at which the entry was last dropped, in the order
// the ids were first inserted: the oldest id is the first to go when the map grows too large.
class TimelineLanes final
{
public:
    static constexpr int kMaxLanes = 400;

    std::optional<double> lane(const QString& id) const;
    bool contains(const QString& id) const { return _lanes.contains(id); }
    qsizetype size() const { return _order.size(); }
    bool isEmpty() const { return _order.isEmpty(); }
    const QStringList& ids() const { return _order; }

    // A new id goes to the end of the order; a known one keeps its place.
    void set(const QString& id, double lane);
    void remove(const QString& id);
    void clear();
    // Drops the oldest ids until at most max are left.
    void trimTo(qsizetype max = kMaxLanes);

    // A JSON object in insertion order.
    QByteArray toJson() const;
    // Reads the members of a JSON object in their order and adds them; stops silently at the
    // first fault (not JSON, not an object, a value that is not a number), keeping what it read.
    void addFromJson(const QByteArray& json);

private:
    QStringList _order;
    QHash<QString, double> _lanes;
};

} // namespace tivomer

/*
 * Remembers a lane fraction per entry id along with the order in which the ids arrived. The hash
 * answers lookups but has no order, so a list carries it, and each change must leave both holding
 * the same ids. Writing follows the list and reading goes through a scanner that keeps member
 * order, so the oldest ids are still the first to be trimmed after a save and load.
 */
#include "app/ui/timeline/timeline_lanes.h"

#include "common/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tivomer {

std::optional<double> TimelineLanes::lane(const QString& id) const
{
    const auto it = _lanes.constFind(id);
    if (it == _lanes.constEnd())
        return std::nullopt;
    return *it;
}

void TimelineLanes::set(const QString& id, double lane)
{
    // Has to be asked before the insert below, after which the id would look known and never join
    // the order.
    if (!_lanes.contains(id))
        _order.append(id);
    _lanes.insert(id, lane);
}

void TimelineLanes::remove(const QString& id)
{
    if (_lanes.remove(id))
        _order.removeOne(id);
}

void TimelineLanes::clear()
{
    _order.clear();
    _lanes.clear();
}

// A negative max counts as 0. With 403 ids and a max of 400 the first 3 go, from the hash first
// because the list still has to name them.
void TimelineLanes::trimTo(qsizetype max)
{
    const qsizetype drop = _order.size() - std::max<qsizetype>(max, 0);
    for (qsizetype i = 0; i < drop; ++i)
        _lanes.remove(_order.at(i));
    if (drop > 0)
        _order.remove(0, drop);
}

QByteArray TimelineLanes::toJson() const
{
    OrderedJsonObject o;
    for (const QString& id : _order)
        o.insert(id, _lanes.value(id));
    return o.toJson();
}

namespace {

// A small reader of one flat JSON object that keeps its members' order (QJsonObject sorts them).
class OrderedObjectReader final
{
public:
    // Holds a reference, so the bytes must outlive the reader.
    explicit OrderedObjectReader(const QByteArray& text) : _s(text) {}

    void skipSpace()
    {
        while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n' || _s[_i] == '\r'))
            ++_i;
    }
    // Consumes the character only on a match; otherwise just the white space before it is skipped.
    bool take(char c)
    {
        skipSpace();
        if (_i < _s.size() && _s[_i] == c) {
            ++_i;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return _i < _s.size() && _s[_i] == c;
    }
    // The raw JSON token of a string or a value, decoded by Qt's own reader.
    std::optional<QJsonValue> value()
    {
        skipSpace();
        const qsizetype start = _i;
        if (_i >= _s.size())
            return std::nullopt;
        if (_s[_i] == '"') {
            ++_i;
            // A backslash steps over two bytes, so an escaped quote does not end the string. That
            // step can pass the end of the text, which the next check catches.
            while (_i < _s.size() && _s[_i] != '"')
                _i += _s[_i] == '\\' ? 2 : 1;
            if (_i >= _s.size())
                return std::nullopt;
            ++_i;
        } else {
            // Only scalars are read here; nested values end the read as faults.
            while (_i < _s.size() && _s[_i] != ',' && _s[_i] != '}' && _s[_i] != ' ' && _s[_i] != '\n'
                   && _s[_i] != '\r' && _s[_i] != '\t' && _s[_i] != '{' && _s[_i] != '[')
                ++_i;
        }
        if (_i == start)
            return std::nullopt;
        QJsonParseError error;
        // Brackets turn a lone scalar into a document that Qt can parse, which leaves escapes and
        // number syntax to Qt.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + _s.mid(start, _i - start) + "]", &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
            return std::nullopt;
        return doc.array().at(0);
    }

private:
    const QByteArray& _s;
    qsizetype _i = 0;
};

} // namespace

// Adds to what is already held: a known id gets the new value but keeps its place. From
// {"a":0.25,"b":"x"} the entry a is stored, then the read ends at b.
void TimelineLanes::addFromJson(const QByteArray& json)
{
    OrderedObjectReader r(json);
    if (!r.take('{') || r.take('}'))
        return;
    for (;;) {
        const auto key = r.value();
        if (!key || !key->isString() || !r.take(':'))
            return;
        const auto value = r.value();
        if (!value || !value->isDouble())
            return;
        set(key->toString(), value->toDouble());
        if (r.take(','))
            continue;
        return;
    }
}

} // namespace tivomer

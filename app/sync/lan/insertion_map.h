#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <optional>
#include <utility>

namespace tivomer {

// A map by text that iterates in insertion order; replacing a value keeps its key's place.
template <typename V>
class InsertionMap final
{
public:
    using Item = std::pair<QString, V>;

    qsizetype size() const { return _items.size(); }
    bool isEmpty() const { return _items.isEmpty(); }
    bool contains(const QString& key) const { return _index.contains(key); }

    const V* find(const QString& key) const
    {
        const auto it = _index.constFind(key);
        return it == _index.cend() ? nullptr : &_items[*it].second;
    }

    void insert(const QString& key, V value)
    {
        _stamp = nextStamp();
        const auto it = _index.constFind(key);
        if (it != _index.cend()) {
            _items[*it].second = std::move(value);
            return;
        }
        _index.insert(key, _items.size());
        _items.append({key, std::move(value)});
    }

    bool remove(const QString& key)
    {
        const auto it = _index.constFind(key);
        if (it == _index.cend())
            return false;
        _stamp = nextStamp();
        _items.removeAt(*it);
        _index.clear();
        for (qsizetype i = 0; i < _items.size(); ++i)
            _index.insert(_items[i].first, i);
        return true;
    }

    // The place of the key in the iteration order.
    std::optional<qsizetype> indexOf(const QString& key) const
    {
        const auto it = _index.constFind(key);
        return it == _index.cend() ? std::nullopt : std::optional(*it);
    }

    const QList<Item>& items() const { return _items; }
    auto begin() const { return _items.cbegin(); }
    auto end() const { return _items.cend(); }

    // Changes with every change of the content and travels with it when copied: what was worked
    // out from a map holds while its stamp is the same.
    quint64 stamp() const { return _stamp; }

private:
    static quint64 nextStamp()
    {
        static std::atomic<quint64> last{0};
        return ++last;
    }

    quint64 _stamp = 0;
    QList<Item> _items;
    QHash<QString, qsizetype> _index;
};

} // namespace tivomer

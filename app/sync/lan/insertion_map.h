#pragma once

#include <QHash>
#include <QList>
#include <QString>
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
        _items.removeAt(*it);
        _index.clear();
        for (qsizetype i = 0; i < _items.size(); ++i)
            _index.insert(_items[i].first, i);
        return true;
    }

    const QList<Item>& items() const { return _items; }
    auto begin() const { return _items.cbegin(); }
    auto end() const { return _items.cend(); }

private:
    QList<Item> _items;
    QHash<QString, qsizetype> _index;
};

} // namespace tivomer

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace tivomer {

// A JSON object that keeps its keys in the order they were inserted. QJsonObject sorts its keys;
// forms whose key order is part of their description (entry rows, team files, account lists) are
// written with this one. Values are Qt's JSON values, nested ordered objects or lists of them.
class OrderedJsonObject final
{
public:
    OrderedJsonObject();
    OrderedJsonObject(const OrderedJsonObject&);
    OrderedJsonObject(OrderedJsonObject&&) noexcept;
    OrderedJsonObject& operator=(const OrderedJsonObject&);
    OrderedJsonObject& operator=(OrderedJsonObject&&) noexcept;
    ~OrderedJsonObject();

    // Appends the key, or gives a key already present its new value in its place.
    OrderedJsonObject& insert(const QString& key, const QJsonValue& value);
    OrderedJsonObject& insert(const QString& key, const OrderedJsonObject& object);
    OrderedJsonObject& insert(const QString& key, const QList<OrderedJsonObject>& objects);

    QStringList keys() const;
    bool isEmpty() const { return _members.empty(); }

    // Compact JSON text with the keys in their order.
    QByteArray toJson() const;
    // The same content as Qt holds it (keys sorted), for reading.
    QJsonObject toObject() const;

    // A list of ordered objects as compact JSON text.
    static QByteArray arrayToJson(const QList<OrderedJsonObject>& objects);

private:
    struct Member;
    Member& _slot(const QString& key);
    void _write(QByteArray& out) const;

    std::vector<Member> _members;
};

} // namespace tivomer

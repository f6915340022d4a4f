/*
 * Keeps the members of an object in a vector in insertion order and turns them into compact JSON
 * text or a QJsonObject. An insert finds or appends the key's slot and stores one of three kinds
 * of value in it; the writers later branch on that kind and recurse into nested objects and lists.
 * Qt's own JSON writer formats keys and plain values, so escaping is not done by hand here.
 */
#include "common/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <variant>

namespace tivomer {

// Defined here and not in the header because it holds an OrderedJsonObject by value, which needs
// that class to be complete.
struct OrderedJsonObject::Member
{
    QString key;
    std::variant<QJsonValue, OrderedJsonObject, QList<OrderedJsonObject>> value;
};

namespace {

// Qt writes no bare value, so a value is written as the only item of an array and unwrapped.
void writeValue(QByteArray& out, const QJsonValue& value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts the brackets off: 5 becomes [5], three bytes, and one byte from offset 1 on is kept.
    out.append(text.constData() + 1, text.size() - 2);
}

} // namespace

// Copying, moving and destroying the vector need Member complete, so these are defaulted after its
// definition.
OrderedJsonObject::OrderedJsonObject() = default;
OrderedJsonObject::OrderedJsonObject(const OrderedJsonObject&) = default;
OrderedJsonObject::OrderedJsonObject(OrderedJsonObject&&) noexcept = default;
OrderedJsonObject& OrderedJsonObject::operator=(const OrderedJsonObject&) = default;
OrderedJsonObject& OrderedJsonObject::operator=(OrderedJsonObject&&) noexcept = default;
OrderedJsonObject::~OrderedJsonObject() = default;

// The reference holds only until the next append, which may move the vector's members; callers
// assign through it at once.
OrderedJsonObject::Member& OrderedJsonObject::_slot(const QString& key)
{
    for (Member& m : _members)
        if (m.key == key)
            return m;
    _members.push_back(Member{key, QJsonValue()});
    return _members.back();
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const QJsonValue& value)
{
    _slot(key).value = value;
    return *this;
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const OrderedJsonObject& object)
{
    _slot(key).value = object;
    return *this;
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, const QList<OrderedJsonObject>& objects)
{
    _slot(key).value = objects;
    return *this;
}

QStringList OrderedJsonObject::keys() const
{
    QStringList out;
    out.reserve(qsizetype(_members.size()));
    for (const Member& m : _members)
        out.append(m.key);
    return out;
}

void OrderedJsonObject::_write(QByteArray& out) const
{
    out.append('{');
    bool first = true;
    for (const Member& m : _members) {
        if (!first)
            out.append(',');
        first = false;
        writeValue(out, QJsonValue(m.key));
        out.append(':');
        if (const auto* value = std::get_if<QJsonValue>(&m.value)) {
            writeValue(out, *value);
        } else if (const auto* object = std::get_if<OrderedJsonObject>(&m.value)) {
            object->_write(out);
        } else {
            out.append(arrayToJson(std::get<QList<OrderedJsonObject>>(m.value)));
        }
    }
    out.append('}');
}

QByteArray OrderedJsonObject::toJson() const
{
    QByteArray out;
    _write(out);
    return out;
}

QByteArray OrderedJsonObject::arrayToJson(const QList<OrderedJsonObject>& objects)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (i > 0)
            out.append(',');
        objects[i]._write(out);
    }
    out.append(']');
    return out;
}

QJsonObject OrderedJsonObject::toObject() const
{
    QJsonObject out;
    for (const Member& m : _members) {
        if (const auto* value = std::get_if<QJsonValue>(&m.value)) {
            // Qt drops a key whose value is undefined, so keys() may list one that is absent from
            // this object.
            out.insert(m.key, *value);
        } else if (const auto* object = std::get_if<OrderedJsonObject>(&m.value)) {
            out.insert(m.key, object->toObject());
        } else {
            QJsonArray items;
            for (const OrderedJsonObject& item : std::get<QList<OrderedJsonObject>>(m.value))
                items.append(item.toObject());
            out.insert(m.key, items);
        }
    }
    return out;
}

} // namespace tivomer

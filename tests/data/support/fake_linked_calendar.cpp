#include "fake_linked_calendar.h"

#include "common/uuid.h"

namespace tivomer {

FakeLinkedCalendar::FakeLinkedCalendar(QObject* parent) : RemoteCalendar(parent) {}

UtcInstant FakeLinkedCalendar::linkedStamp()
{
    return *UtcInstant::fromText(u"2000-01-01T00:00:00Z");
}

void FakeLinkedCalendar::addList(const FakeLinkedList& list)
{
    _lists.append(list);
    emit changed();
}

void FakeLinkedCalendar::dropList(const QString& address)
{
    _lists.removeIf([&](const FakeLinkedList& l) { return l.address == address; });
    _items.removeIf([&](const auto& it) { return it.value().address == address; });
    emit changed();
}

void FakeLinkedCalendar::put(const Entry& entry, const QString& address)
{
    _items.insert(entry.id(), {entry, address});
    emit changed();
}

std::optional<Entry> FakeLinkedCalendar::stored(const QString& id) const
{
    const auto it = _items.constFind(id);
    return it == _items.constEnd() ? std::nullopt : std::optional<Entry>(it->entry);
}

const FakeLinkedList* FakeLinkedCalendar::_list(const QString& address) const
{
    for (const FakeLinkedList& l : _lists) {
        if (l.address == address)
            return &l;
    }
    return nullptr;
}

Entry FakeLinkedCalendar::_shown(const Held& held) const
{
    EntryFields f = held.entry.fields();
    const FakeLinkedList* list = _list(held.address);
    f.source = list ? list->name : QString();
    return Entry(std::move(f));
}

bool FakeLinkedCalendar::handles(const Entry& entry) const
{
    return entry.id().startsWith(u"cal:") || entry.id().startsWith(u"gtask:");
}

bool FakeLinkedCalendar::canEdit(const Entry& entry) const
{
    return handles(entry);
}

std::optional<Entry> FakeLinkedCalendar::find(const Entry&) const
{
    return std::nullopt;
}

void FakeLinkedCalendar::update(const Entry& entry)
{
    updated.append(entry);
    auto it = _items.find(entry.id());
    if (it == _items.end())
        return;
    EntryFields f = entry.fields();
    if (f.repeat != Repeat::none && it->entry.repeat() == f.repeat)
        f.day = it->entry.day();
    f.source.clear();
    f.by.clear();
    f.modifiedAt = linkedStamp();
    it->entry = Entry(std::move(f));
    emit changed();
}

void FakeLinkedCalendar::remove(const Entry& entry)
{
    removed.append(entry);
    if (_items.remove(entry.id()))
        emit changed();
}

void FakeLinkedCalendar::restore(const Entry& entry)
{
    restored.append(entry);
}

std::optional<Entry> FakeLinkedCalendar::create(const NewEntry& fields)
{
    createCalls.append(fields);
    if (declineCreate || !fields.target || !fields.target->startsWith(u"cal:"))
        return std::nullopt;
    const QString address = fields.target->mid(4);
    if (!_list(address))
        return std::nullopt;
    const bool task = address.startsWith(u"gtasks:");
    const QString id = task ? QStringLiteral("gtask:") + address.mid(7) + u'/' + newUuid()
                            : QStringLiteral("cal:") + address + newUuid() + QStringLiteral(".ics");
    // Linked calendars keep neither attachments nor a link.
    EntryFields f = fields.toFields(id, linkedStamp());
    f.files.clear();
    f.link.clear();
    if (task) {
        f.repeat = Repeat();
        f.place.clear();
    }
    const Held held{Entry(std::move(f)), address};
    _items.insert(id, held);
    emit changed();
    return _shown(held);
}

QList<SaveTarget> FakeLinkedCalendar::targets() const
{
    QList<SaveTarget> out;
    for (const FakeLinkedList& l : _lists)
        out.append({QStringLiteral("cal:") + l.address, l.name, l.color});
    return out;
}

std::optional<QString> FakeLinkedCalendar::target() const
{
    return _defaultAddress ? std::optional<QString>(QStringLiteral("cal:") + *_defaultAddress) : std::nullopt;
}

void FakeLinkedCalendar::setTarget(const std::optional<QString>& id)
{
    const std::optional<QString> next =
        id && id->startsWith(u"cal:") ? std::optional<QString>(id->mid(4)) : std::nullopt;
    if (next == _defaultAddress)
        return;
    _defaultAddress = next;
    emit changed();
}

QList<Entry> FakeLinkedCalendar::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const Held& h : _items) {
        const Entry& e = h.entry;
        if (e.repeat() != Repeat::none) {
            for (const QDate& d : e.occurrencesBetween(from, to))
                out.append(_shown({e.copyWith({.day = d}), h.address}));
        } else if (e.day() < to && e.endDay().value_or(e.day()) >= from) {
            out.append(_shown(h));
        }
    }
    return out;
}

QList<Entry> FakeLinkedCalendar::recentlyDeleted() const
{
    return {};
}

std::optional<QString> FakeLinkedCalendar::targetOf(const Entry& entry) const
{
    const auto it = _items.constFind(entry.id());
    if (it == _items.constEnd())
        return std::nullopt;
    return QStringLiteral("cal:") + it->address;
}

} // namespace tivomer

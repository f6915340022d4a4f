#pragma once

#include "common/ordered_json.h"
#include "common/result.h"
#include "common/utc_instant.h"

#include <QAtomicInteger>
#include <QByteArrayView>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QSet>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantMap>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

namespace tivomer {

// Entry flags: one bit set shared by the database, the cloud table and the team files.
inline constexpr int flagDone = 0x1;
inline constexpr int flagBold = 0x2;
inline constexpr int flagDday = 0x4;
inline constexpr int flagChecklist = 0x8;
inline constexpr int flagTextColor = 0x10;
inline constexpr int flagNotice = 0x20;
inline constexpr int flagTimeHidden = 0x40;
inline constexpr int weightBits = 0x380; // title weight plus one; 0 = not set

class Repeat final
{
public:
    enum Value : quint8 { none, daily, weekly, monthly, yearly };

    constexpr Repeat() = default;
    constexpr Repeat(Value value) : _value(value) {}

    // The value whose code equals the text exactly; anything else (a code of a later version too) is none.
    static Repeat fromCode(QStringView code);
    // "", "daily", "weekly", "monthly" or "yearly".
    QString code() const;

    constexpr Value value() const { return _value; }
    constexpr operator Value() const { return _value; }

private:
    Value _value = none;
};

// Every field of an entry, in their order; the defaults are the neutral values a producer uses for
// what it has nothing to say about. Build with designated initialisers:
//   Entry({.id = newUuid(), .day = d, .title = u"회의"_s, .modifiedAt = UtcInstant::now()})
struct EntryFields
{
    QString id{};
    QDate day{};
    QString title{};
    QString memo{};
    int color = 0;
    std::optional<int> startMinute{};
    std::optional<int> endMinute{};
    std::optional<QDate> endDay{};
    Repeat repeat{};
    int flags = 0;
    QString place{};
    QString link{};
    QStringList files{};
    QString source{}; // set by the reader, never part of a row
    QString by{};
    UtcInstant modifiedAt{};
    bool deleted = false;

    friend bool operator==(const EntryFields&, const EntryFields&) = default;
};

// The texts of a stored row as the database holds them, in UTF-8. An entry made from them keeps
// the bytes and decodes them when a text is first asked for: a read lists many more entries than
// any screen shows the texts of.
struct EntryUtf8Texts
{
    QByteArrayView id{};
    QByteArrayView title{};
    QByteArrayView memo{};
    QByteArrayView place{};
    QByteArrayView link{};
    QByteArrayView files{}; // the names joined with a line feed
};

// An argument of copyWith for a field that may be cleared: not given keeps the field, a value sets
// it, std::nullopt clears it.
template <typename T>
class Clearable final
{
public:
    Clearable() = default;
    Clearable(std::nullopt_t) : _given(true) {}
    Clearable(T value) : _given(true), _value(std::move(value)) {}
    Clearable(std::optional<T> value) : _given(true), _value(std::move(value)) {}

    bool given() const { return _given; }
    std::optional<T> applyTo(const std::optional<T>& current) const { return _given ? _value : current; }

private:
    bool _given = false;
    std::optional<T> _value;
};

// The arguments of Entry::copyWith, in their alphabetical order; what is not given stays.
// id, place, files, source and by are never changed by a copy.
struct EntryChanges
{
    std::optional<int> color{};
    std::optional<QDate> day{};
    std::optional<bool> deleted{};
    Clearable<QDate> endDay{};
    Clearable<int> endMinute{};
    std::optional<int> flags{};
    std::optional<QString> link{};
    std::optional<QString> memo{};
    std::optional<UtcInstant> modifiedAt{};
    std::optional<Repeat> repeat{};
    Clearable<int> startMinute{};
    std::optional<QString> title{};
};

// The dates on which a repeating entry occurs in [from, to), ascending, computed one at a time as
// the caller reads on. An input range: iterate it once.
class OccurrenceRange final
{
public:
    class iterator final
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QDate;
        using difference_type = std::ptrdiff_t;
        using pointer = const QDate*;
        using reference = const QDate&;

        iterator() = default;
        const QDate& operator*() const { return _current; }
        const QDate* operator->() const { return &_current; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& a, const iterator& b) { return a._range == b._range; }

    private:
        friend class OccurrenceRange;
        explicit iterator(OccurrenceRange* range);
        void _advance();

        OccurrenceRange* _range = nullptr; // null at the end
        QDate _current;
    };

    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

    // Reads the whole sequence; for callers that want a list.
    QList<QDate> toList();

private:
    friend class Entry;
    OccurrenceRange(QDate first, Repeat repeat, QDate from, QDate to);
    std::optional<QDate> _candidate(qint64 k) const;

    QDate _first;
    Repeat _repeat;
    QDate _from;
    QDate _to;
    qint64 _k = 0;
    bool _started = false;
    // The first day's parts, for the monthly and yearly arithmetic of every candidate.
    int _firstYear = 0;
    int _firstMonth = 0;
    int _firstDay = 0;
};

// An entry row with its keys in Entry::rowKeys() order, as every writer (the database, the cloud
// table, the team files) puts them down; readers look values up by key.
class EntryRow final
{
public:
    using Field = std::pair<QString, QVariant>;

    void append(const QString& key, const QVariant& value) { _fields.append({key, value}); }
    const QList<Field>& fields() const { return _fields; }
    QList<Field>::const_iterator begin() const { return _fields.cbegin(); }
    QList<Field>::const_iterator end() const { return _fields.cend(); }

    QStringList keys() const;
    bool contains(QStringView key) const;
    // An invalid QVariant for a key the row lacks.
    QVariant value(QStringView key) const;
    QVariant operator[](QStringView key) const { return value(key); }
    // For code that wants a map; its keys are sorted, so never write one of these out.
    QVariantMap toMap() const;
    // The row as a JSON object in the same key order.
    OrderedJsonObject toJson() const;

private:
    QList<Field> _fields;
};

// One calendar item: an immutable value. Every change makes a new entry (copyWith).
// The fields but the day live in one shared block: the occurrences of a series, and every copy a
// list or a view keeps, share it, so a copy costs a reference count, not a dozen strings. A block
// made from a stored row holds its texts' bytes in the same allocation until they are asked for.
class Entry final
{
public:
    Entry();
    explicit Entry(const EntryFields& fields) : Entry(EntryFields(fields)) {}
    explicit Entry(EntryFields&& fields);
    // A stored row: the texts from `texts` (those of `fields` are ignored), the rest from `fields`.
    Entry(EntryFields&& fields, const EntryUtf8Texts& texts);
    // An occurrence of a series: the series' fields on another day.
    Entry(const Entry& series, const QDate& day) : _day(day), _shared(series._shared) {}

private:
    friend class EntryRepository;
    // A read hands each of its rows' blocks to all the entries it lists of that row with one
    // change of the block's count, not one per entry (an atomic change costs more than making
    // the entry): holders are counted in first (_addHolders), each listed entry then takes one
    // over (the constructor below), and the row lets go of its own (_leave), after which it is
    // only destroyed. Only the repository's read can make the key.
    struct HandoverKey final
    {
    };
    void _addHolders(int holders) const { _shared->ref.fetchAndAddRelaxed(holders); }
    void _leave() { (void)_shared.take(); }

public:
    Entry(HandoverKey, const Entry& holder, const QDate& day) noexcept
        : _day(day), _shared(holder._shared.data(), QAdoptSharedDataTag{})
    {
    }
    Entry(const Entry&) = default;
    Entry& operator=(const Entry&) = default;
    // A moved-from entry keeps its value, so no reader ever meets an entry without fields.
    Entry(Entry&& other) noexcept : _day(other._day), _shared(other._shared) {}
    Entry& operator=(Entry&& other) noexcept
    {
        _day = other._day;
        _shared = other._shared;
        return *this;
    }

    // Every field, the day included; a copy.
    EntryFields fields() const;

    const QString& id() const { return _texts().id; }
    const QDate& day() const { return _day; }
    const QString& title() const { return _texts().title; }
    const QString& memo() const { return _texts().memo; }
    int color() const { return _f().color; }
    const std::optional<int>& startMinute() const { return _f().startMinute; }
    const std::optional<int>& endMinute() const { return _f().endMinute; }
    const std::optional<QDate>& endDay() const { return _f().endDay; }
    Repeat repeat() const { return _f().repeat; }
    int flags() const { return _f().flags; }
    const QString& place() const { return _texts().place; }
    const QString& link() const { return _texts().link; }
    const QStringList& files() const { return _texts().files; }
    const QString& source() const { return _texts().source; }
    const QString& by() const { return _texts().by; }
    const UtcInstant& modifiedAt() const { return _f().modifiedAt; }
    bool deleted() const { return _f().deleted; }

    // endDay is set and after day.
    bool spansDays() const
    {
        const std::optional<QDate>& end = _f().endDay;
        return end && end->isValid() && *end > _day;
    }
    // A read-only entry of a subscribed feed.
    bool external() const;
    // What the screens show as its title: an entry without a title shows its memo instead.
    QString shownTitle() const
    {
        const EntryFields& f = _texts();
        return f.title.isEmpty() ? f.memo : f.title;
    }
    int weight() const { return weightOf(_f().flags); }

    Entry copyWith(const EntryChanges& changes) const;

    // The row keys in the order toRow writes them.
    static const QStringList& rowKeys();
    // The one record form of the entry (database, cloud table, team files), keys in rowKeys()
    // order: texts as QString, integers as int, absent values as a null QVariant, deleted as bool.
    // Never fails.
    EntryRow toRow() const;
    // toRow as a JSON object, in the same order.
    OrderedJsonObject toJson() const;
    // Reads a row. id, day and modified_at must be texts; a missing or mistyped required key, a value
    // of the wrong kind or a text that is no date fails the read, naming the key.
    // Accepts what SQLite columns give (qint64, double, QString, null) and what JSON gives.
    static Result<Entry> fromRow(const QVariantMap& row);
    static Result<Entry> fromRow(const EntryRow& row);
    static Result<Entry> fromRow(const QJsonObject& row);

    // The dates of this series in [from, to), produced lazily; empty for a single entry.
    OccurrenceRange occurrencesBetween(const QDate& from, const QDate& to) const;

    // The order of entries in every list: day, notices first, multi-day first, then by start with
    // all-day entries first. Negative, zero or positive.
    static int compare(const Entry& a, const Entry& b);

    // Title weight 0..4 (2 normal, 3 bold) packed into weightBits.
    static int weightOf(int flags);
    static int withWeight(int flags, int weight);

    friend bool operator==(const Entry& a, const Entry& b)
    {
        return a._day == b._day && (a._shared == b._shared || a._texts() == b._texts());
    }

private:
    // Its day is left invalid: the entry's own day is the one that counts, and blocks compare
    // equal whatever day they were made for. A block of a stored row carries the row's text bytes
    // behind itself and writes its texts into `fields` once, under a lock, on the first ask;
    // `decoded` then publishes them to every thread.
    struct Shared final : QSharedData
    {
        struct TrailingBytes
        {
            std::size_t size;
        };
        explicit Shared(EntryFields&& f) : fields(std::move(f)), decoded(1) {}
        Shared(EntryFields&& f, const EntryUtf8Texts& texts);
        static void* operator new(std::size_t size) { return ::operator new(size); }
        static void* operator new(std::size_t size, TrailingBytes extra)
        {
            return ::operator new(size + extra.size);
        }
        static void operator delete(void* p) { ::operator delete(p); }
        static void operator delete(void* p, TrailingBytes) { ::operator delete(p); }
        void decode() const;

        mutable EntryFields fields;
        mutable QAtomicInt decoded;
        // The lengths of the undecoded texts, in EntryUtf8Texts order, laid end to end after the block.
        quint32 lengths[6] = {};
    };
    // The fields that are never decoded: everything but the texts.
    const EntryFields& _f() const { return _shared->fields; }
    const EntryFields& _texts() const
    {
        if (!_shared->decoded.loadAcquire())
            _shared->decode();
        return _shared->fields;
    }
    // The one block of every entry made without fields.
    static const QExplicitlySharedDataPointer<const Shared>& _neutral();

    QDate _day;
    QExplicitlySharedDataPointer<const Shared> _shared;
};

// A comment on a team entry, as the day memo shows it.
struct EntryComment
{
    QString id{};
    QString name{};
    QString text{};
    UtcInstant at{};
    bool mine = false;

    friend bool operator==(const EntryComment&, const EntryComment&) = default;
};

// Day helpers. A day is a QDate: no time of day and no zone, so clock changes never shift it.
// "YYYY-MM-DD", the year zero-padded to four digits.
QString dayKey(const QDate& date);
// The date of a day key; none for any other text or an impossible date.
std::optional<QDate> dayFromKey(QStringView key);
// The local calendar day of an instant.
QDate dateOnly(const UtcInstant& t);
QDate nextDay(const QDate& date);
// Calendar days from a to b; negative when b is earlier.
qint64 daysBetween(const QDate& a, const QDate& b);
// "09:05" and "9:05"; 1440 gives "24:00".
QString formatMinute(int minute);
QString shortMinute(int minute);

// Labels (those that read the clock or the interface language are in app/i18n/entry_labels.h).
// The host of a link without "www.", or the text itself when no host can be read.
QString linkLabel(const QString& link);
// A web link in free text, case-insensitive.
const QRegularExpression& linkPattern();
// The text with the match cut out, white-space runs collapsed to one blank, trimmed.
QString withoutMatch(const QString& text, const QRegularExpressionMatch& match);

// The six base colours of the palette, index 0 to 5, as 0xRRGGBB.
inline constexpr unsigned baseColors[6] = {0x3B82F6, 0xEF4444, 0x10B981, 0xF59E0B, 0x8B5CF6, 0x6B7280};
// A palette index for a colour from outside: the nearest base colour of the first six hex digits in
// text, else the first of 1..5 not in used, else 0.
int nearestColorIndex(const std::optional<QString>& text, const QSet<int>& used);

} // namespace tivomer

// Its members (a date and a shared pointer) move by their bytes alone, so lists of entries grow by
// reallocation.
Q_DECLARE_TYPEINFO(tivomer::Entry, Q_RELOCATABLE_TYPE);

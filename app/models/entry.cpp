#include "app/models/entry.h"

#include <QDateTime>
#include <QMetaType>
#include <QMutex>
#include <QtNumeric>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace tivomer {
namespace {

using namespace Qt::StringLiterals;

constexpr int rowIntMin = std::numeric_limits<int>::min();
constexpr int rowIntMax = std::numeric_limits<int>::max();

bool isAbsent(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A number turned into an int: fractions are cut; what no int can hold is refused.
std::optional<int> toInt(const QVariant& v)
{
    if (isFloating(v)) {
        const double d = std::trunc(v.toDouble());
        if (!std::isfinite(d) || d < rowIntMin || d > rowIntMax)
            return std::nullopt;
        return static_cast<int>(d);
    }
    if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(rowIntMax))
            return std::nullopt;
        return static_cast<int>(u);
    }
    const qlonglong n = v.toLongLong();
    if (n < rowIntMin || n > rowIntMax)
        return std::nullopt;
    return static_cast<int>(n);
}

QVariant valueIn(const QVariantMap& row, const QString& key)
{
    return row.value(key);
}

// Read field by field: converting a whole cloud row (with the columns nobody reads) into a map
// first was most of the cost of reading a pulled row.
QVariant valueIn(const QJsonObject& row, const QString& key)
{
    const auto it = row.constFind(key);
    return it == row.constEnd() ? QVariant() : it->toVariant();
}

template <class Row>
class RowReader final
{
public:
    explicit RowReader(const Row& row) : _row(row) {}

    QVariant value(const QString& key) const { return valueIn(_row, key); }

    const QString& error() const { return _error; }
    bool failed() const { return !_error.isEmpty(); }

    QString requiredText(const QString& key)
    {
        const QVariant v = value(key);
        if (isAbsent(v))
            return fail(key, u"is missing"_s), QString();
        if (v.typeId() != QMetaType::QString)
            return fail(key, u"is not a text"_s), QString();
        return v.toString();
    }

    QString text(const QString& key)
    {
        const QVariant v = value(key);
        if (isAbsent(v))
            return QString();
        if (v.typeId() != QMetaType::QString)
            return fail(key, u"is not a text"_s), QString();
        return v.toString();
    }

    std::optional<int> optionalInt(const QVariant& v, const QString& key)
    {
        if (isAbsent(v))
            return std::nullopt;
        if (!isNumber(v))
            return fail(key, u"is not a number"_s), std::nullopt;
        const auto n = toInt(v);
        if (!n)
            fail(key, u"is out of range"_s);
        return n;
    }
    std::optional<int> optionalInt(const QString& key) { return optionalInt(value(key), key); }
    int integer(const QString& key) { return optionalInt(key).value_or(0); }

    QDate day(const QString& key, const QString& value)
    {
        const auto d = dayFromKey(value);
        if (!d)
            return fail(key, u"is not a date"_s), QDate();
        return *d;
    }

    bool flag(const QString& key) const
    {
        const QVariant v = value(key);
        if (v.typeId() == QMetaType::Bool)
            return v.toBool();
        return isNumber(v) && v.toDouble() == 1.0;
    }

    void fail(const QString& key, const QString& why)
    {
        if (_error.isEmpty())
            _error = u"entry row: \"%1\" %2"_s.arg(key, why);
    }

private:
    const Row& _row;
    QString _error;
};

int twoDigits(QStringView s, qsizetype at)
{
    const char16_t a = s[at].unicode(), b = s[at + 1].unicode();
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return -1;
    return (a - u'0') * 10 + (b - u'0');
}

} // namespace

// ---- Repeat

Repeat Repeat::fromCode(QStringView code)
{
    if (code == u"daily")
        return daily;
    if (code == u"weekly")
        return weekly;
    if (code == u"monthly")
        return monthly;
    if (code == u"yearly")
        return yearly;
    return none;
}

QString Repeat::code() const
{
    switch (_value) {
    case daily:
        return u"daily"_s;
    case weekly:
        return u"weekly"_s;
    case monthly:
        return u"monthly"_s;
    case yearly:
        return u"yearly"_s;
    case none:
        break;
    }
    return QString();
}

// ---- Occurrences

OccurrenceRange::OccurrenceRange(QDate first, Repeat repeat, QDate from, QDate to)
    : _first(first), _repeat(repeat), _from(from), _to(to)
{
    if ((repeat == Repeat::monthly || repeat == Repeat::yearly) && first.isValid())
        first.getDate(&_firstYear, &_firstMonth, &_firstDay);
}

OccurrenceRange::iterator::iterator(OccurrenceRange* range) : _range(range)
{
    _advance();
}

OccurrenceRange::iterator& OccurrenceRange::iterator::operator++()
{
    _advance();
    return *this;
}

void OccurrenceRange::iterator::_advance()
{
    if (!_range)
        return;
    OccurrenceRange& r = *_range;
    if (r._repeat == Repeat::none || !r._first.isValid() || !r._from.isValid() || !r._to.isValid()) {
        _range = nullptr;
        return;
    }
    if (!r._started) {
        r._started = true;
        if (r._from > r._first) {
            const QDate& d0 = r._first;
            const QDate& from = r._from;
            switch (r._repeat) {
            case Repeat::daily:
                r._k = from.toJulianDay() - d0.toJulianDay();
                break;
            case Repeat::weekly:
                r._k = (from.toJulianDay() - d0.toJulianDay()) / 7;
                break;
            case Repeat::monthly:
                r._k = std::max<qint64>(
                    0, (qint64(from.year()) - d0.year()) * 12 + from.month() - d0.month() - 1);
                break;
            case Repeat::yearly:
                r._k = std::max<qint64>(0, qint64(from.year()) - d0.year() - 1);
                break;
            case Repeat::none:
                break;
            }
        }
    }
    // Every step either produces a date, ends the range or moves k on; the skips of missing
    // days are at most seven in a row (29 February across a century year).
    for (;;) {
        const auto candidate = r._candidate(r._k);
        ++r._k;
        if (!candidate)
            continue; // the month or year lacks the day
        if (!candidate->isValid() || *candidate >= r._to) {
            _range = nullptr;
            return;
        }
        if (*candidate >= r._from) {
            _current = *candidate;
            return;
        }
    }
}

// The date for counter k; none when the month or year lacks the first day's day of the month;
// an invalid date when the arithmetic leaves what a date can hold. Day numbers are computed here
// rather than by QDate's constructors: a read of a few weeks asks for some twenty thousand.
std::optional<QDate> OccurrenceRange::_candidate(qint64 k) const
{
    const QDate& d0 = _first;
    switch (_repeat) {
    case Repeat::daily:
    case Repeat::weekly: {
        const qint64 step = _repeat == Repeat::daily ? 1 : 7;
        qint64 jd = 0;
        if (k > std::numeric_limits<qint64>::max() / step || qAddOverflow(d0.toJulianDay(), k * step, &jd))
            return QDate();
        return QDate::fromJulianDay(jd);
    }
    case Repeat::monthly:
    case Repeat::yearly: {
        qint64 year = _firstYear;
        int month = _firstMonth;
        if (_repeat == Repeat::monthly) {
            const qint64 total = (year * 12 + (month - 1)) + k;
            year = total / 12;
            month = int(total % 12) + 1;
        } else {
            year += k;
        }
        // Days before year 1 (no year 0 in QDate) and past what an int year holds are not expanded.
        if (_firstYear < 1 || year > rowIntMax)
            return QDate();
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        static constexpr int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (_firstDay > monthDays[month - 1] + (month == 2 && leap ? 1 : 0))
            return std::nullopt;
        // The proleptic Gregorian day number, as QDate counts (Fliegel and Van Flandern).
        const qint64 a = (14 - month) / 12;
        const qint64 y = year + 4800 - a;
        const qint64 m = month + 12 * a - 3;
        const qint64 jd = _firstDay + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
        return QDate::fromJulianDay(jd);
    }
    case Repeat::none:
        break;
    }
    return QDate();
}

QList<QDate> OccurrenceRange::toList()
{
    QList<QDate> out;
    for (const QDate& d : *this)
        out.append(d);
    return out;
}

// ---- Entry

// Entries made without fields are many (views keep one per slot): they all share one block.
const QExplicitlySharedDataPointer<const Entry::Shared>& Entry::_neutral()
{
    static const QExplicitlySharedDataPointer<const Shared> neutral(new Shared(EntryFields{}));
    return neutral;
}

Entry::Entry() : _shared(_neutral()) {}

Entry::Entry(EntryFields&& fields) : _day(fields.day)
{
    fields.day = QDate();
    _shared.reset(new Shared(std::move(fields)));
}

namespace {

// A stored row's texts as the store reads them: an empty text is a null string, but the id is
// always a string; file names split at line feeds, empty names dropped.
void decodeTexts(EntryFields& f, const EntryUtf8Texts& t)
{
    const auto text = [](QByteArrayView part) {
        return part.isEmpty() ? QString() : QString::fromUtf8(part);
    };
    f.id = QString::fromUtf8(t.id);
    f.title = text(t.title);
    f.memo = text(t.memo);
    f.place = text(t.place);
    f.link = text(t.link);
    f.files = t.files.isEmpty() ? QStringList() : QString::fromUtf8(t.files).split(u'\n', Qt::SkipEmptyParts);
    f.source = QString();
    f.by = QString();
}

} // namespace

Entry::Entry(EntryFields&& fields, const EntryUtf8Texts& texts) : _day(fields.day)
{
    fields.day = QDate();
    const qsizetype total = texts.id.size() + texts.title.size() + texts.memo.size() + texts.place.size() +
                            texts.link.size() + texts.files.size();
    if (total > qsizetype(std::numeric_limits<quint32>::max())) {
        // More than the block counts: decoded now.
        decodeTexts(fields, texts);
        _shared.reset(new Shared(std::move(fields)));
        return;
    }
    _shared.reset(new (Shared::TrailingBytes{std::size_t(total)}) Shared(std::move(fields), texts));
}

// Made only by the constructor above, with room for the bytes behind the block.
Entry::Shared::Shared(EntryFields&& f, const EntryUtf8Texts& texts) : fields(std::move(f)), decoded(0)
{
    fields.id = QString();
    fields.title = QString();
    fields.memo = QString();
    fields.place = QString();
    fields.link = QString();
    fields.files = QStringList();
    fields.source = QString();
    fields.by = QString();
    auto* out = reinterpret_cast<char*>(this + 1);
    int i = 0;
    const QByteArrayView parts[] = {texts.id, texts.title, texts.memo, texts.place, texts.link, texts.files};
    for (const QByteArrayView& part : parts) {
        lengths[i++] = quint32(part.size());
        if (!part.isEmpty())
            std::memcpy(out, part.data(), std::size_t(part.size()));
        out += part.size();
    }
}

void Entry::Shared::decode() const
{
    static QBasicMutex lock;
    const std::lock_guard<QBasicMutex> guard(lock);
    if (decoded.loadRelaxed())
        return;
    const char* at = reinterpret_cast<const char*>(this + 1);
    const auto next = [&](int i) {
        const QByteArrayView part(at, qsizetype(lengths[i]));
        at += lengths[i];
        return part;
    };
    EntryUtf8Texts texts;
    texts.id = next(0);
    texts.title = next(1);
    texts.memo = next(2);
    texts.place = next(3);
    texts.link = next(4);
    texts.files = next(5);
    decodeTexts(fields, texts);
    decoded.storeRelease(1);
}

EntryFields Entry::fields() const
{
    EntryFields f = _texts();
    f.day = _day;
    return f;
}

bool Entry::external() const
{
    return id().startsWith(u"ext:");
}

Entry Entry::copyWith(const EntryChanges& c) const
{
    EntryFields f = fields();
    if (c.color)
        f.color = *c.color;
    if (c.day)
        f.day = *c.day;
    if (c.deleted)
        f.deleted = *c.deleted;
    f.endDay = c.endDay.applyTo(f.endDay);
    f.endMinute = c.endMinute.applyTo(f.endMinute);
    if (c.flags)
        f.flags = *c.flags;
    if (c.link)
        f.link = *c.link;
    if (c.memo)
        f.memo = *c.memo;
    if (c.modifiedAt)
        f.modifiedAt = *c.modifiedAt;
    if (c.repeat)
        f.repeat = *c.repeat;
    f.startMinute = c.startMinute.applyTo(f.startMinute);
    if (c.title)
        f.title = *c.title;
    return Entry(std::move(f));
}

const QStringList& Entry::rowKeys()
{
    static const QStringList keys = {u"id"_s,    u"day"_s,    u"title"_s,       u"memo"_s,    u"color"_s,
                                     u"start_minute"_s, u"end_minute"_s, u"end_day"_s, u"repeat"_s,
                                     u"flags"_s, u"place"_s,  u"link"_s,        u"files"_s,
                                     u"modified_at"_s,  u"deleted"_s};
    return keys;
}

EntryRow Entry::toRow() const
{
    const QVariant null = QVariant::fromValue(nullptr);
    const auto orNull = [&](const std::optional<int>& v) { return v ? QVariant(*v) : null; };
    // In rowKeys() order.
    const EntryFields& f = _texts();
    EntryRow row;
    row.append(u"id"_s, f.id);
    row.append(u"day"_s, dayKey(_day));
    row.append(u"title"_s, f.title);
    row.append(u"memo"_s, f.memo);
    row.append(u"color"_s, f.color);
    row.append(u"start_minute"_s, orNull(f.startMinute));
    row.append(u"end_minute"_s, orNull(f.endMinute));
    row.append(u"end_day"_s, f.endDay ? QVariant(dayKey(*f.endDay)) : null);
    row.append(u"repeat"_s, f.repeat.code());
    row.append(u"flags"_s, f.flags);
    row.append(u"place"_s, f.place);
    row.append(u"link"_s, f.link);
    row.append(u"files"_s, f.files.join(u'\n'));
    row.append(u"modified_at"_s, f.modifiedAt.toText());
    row.append(u"deleted"_s, f.deleted);
    return row;
}

OrderedJsonObject Entry::toJson() const
{
    return toRow().toJson();
}

namespace {

template <class Row> Result<Entry> readRow(const Row& row)
{
    RowReader<Row> r(row);
    EntryFields f;
    f.id = r.requiredText(u"id"_s);
    const QString dayText = r.requiredText(u"day"_s);
    const QString modifiedText = r.requiredText(u"modified_at"_s);
    if (!r.failed())
        f.day = r.day(u"day"_s, dayText);
    if (!r.failed()) {
        const auto at = UtcInstant::fromText(modifiedText);
        // A zone offset can carry a time past the years a stored text can name.
        if (!at || UtcInstant::fromText(at->toText()) != at)
            r.fail(u"modified_at"_s, u"is not a time"_s);
        else
            f.modifiedAt = *at;
    }
    f.title = r.text(u"title"_s);
    f.memo = r.text(u"memo"_s);
    f.color = r.integer(u"color"_s);
    f.startMinute = r.optionalInt(u"start_minute"_s);
    f.endMinute = r.optionalInt(u"end_minute"_s);
    const QVariant endDay = r.value(u"end_day"_s);
    if (!isAbsent(endDay)) {
        if (endDay.typeId() != QMetaType::QString)
            r.fail(u"end_day"_s, u"is not a text"_s);
        else
            f.endDay = r.day(u"end_day"_s, endDay.toString());
    }
    f.repeat = Repeat::fromCode(r.text(u"repeat"_s));
    f.flags = r.integer(u"flags"_s);
    f.place = r.text(u"place"_s);
    f.link = r.text(u"link"_s);
    f.files = r.text(u"files"_s).split(u'\n', Qt::SkipEmptyParts);
    f.by = r.text(u"by"_s);
    f.deleted = r.flag(u"deleted"_s);
    if (r.failed())
        return Failure{r.error()};
    return Entry(std::move(f));
}

} // namespace

Result<Entry> Entry::fromRow(const QVariantMap& row)
{
    return readRow(row);
}

Result<Entry> Entry::fromRow(const QJsonObject& row)
{
    return readRow(row);
}

Result<Entry> Entry::fromRow(const EntryRow& row)
{
    return fromRow(row.toMap());
}

// ---- EntryRow

QStringList EntryRow::keys() const
{
    QStringList out;
    out.reserve(_fields.size());
    for (const Field& f : _fields)
        out.append(f.first);
    return out;
}

bool EntryRow::contains(QStringView key) const
{
    return std::any_of(_fields.begin(), _fields.end(), [&](const Field& f) { return f.first == key; });
}

QVariant EntryRow::value(QStringView key) const
{
    for (const Field& f : _fields)
        if (f.first == key)
            return f.second;
    return QVariant();
}

QVariantMap EntryRow::toMap() const
{
    QVariantMap out;
    for (const Field& f : _fields)
        out.insert(f.first, f.second);
    return out;
}

OrderedJsonObject EntryRow::toJson() const
{
    OrderedJsonObject out;
    for (const Field& f : _fields)
        out.insert(f.first, QJsonValue::fromVariant(f.second));
    return out;
}

OccurrenceRange Entry::occurrencesBetween(const QDate& from, const QDate& to) const
{
    return OccurrenceRange(_day, _f().repeat, from, to);
}

int Entry::compare(const Entry& a, const Entry& b)
{
    if (a._day != b._day)
        return a._day < b._day ? -1 : 1;
    const bool noticeA = a.flags() & flagNotice, noticeB = b.flags() & flagNotice;
    if (noticeA != noticeB)
        return noticeA ? -1 : 1;
    const bool spanA = a.spansDays(), spanB = b.spansDays();
    if (spanA != spanB)
        return spanA ? -1 : 1;
    const int startA = a.startMinute().value_or(-1), startB = b.startMinute().value_or(-1);
    return startA < startB ? -1 : (startA > startB ? 1 : 0);
}

int Entry::weightOf(int flags)
{
    const int w = (flags & weightBits) >> 7;
    const bool bold = flags & flagBold;
    int weight = w == 0 ? (bold ? 3 : 2) : (w <= 5 ? w - 1 : 4);
    if (weight >= 3 && !bold)
        weight = 2;
    return weight;
}

int Entry::withWeight(int flags, int weight)
{
    const int w = std::clamp(weight, 0, 4);
    int out = (flags & ~weightBits) | ((w + 1) << 7);
    if (w >= 3)
        out |= flagBold;
    else
        out &= ~flagBold;
    return out;
}

// ---- Day helpers

QString dayKey(const QDate& date)
{
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

std::optional<QDate> dayFromKey(QStringView key)
{
    if (key.size() != 10 || key[4] != u'-' || key[7] != u'-')
        return std::nullopt;
    const int c = twoDigits(key, 0), y = twoDigits(key, 2), m = twoDigits(key, 5), d = twoDigits(key, 8);
    if (c < 0 || y < 0 || m < 0 || d < 0)
        return std::nullopt;
    const QDate date(c * 100 + y, m, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QDate dateOnly(const UtcInstant& t)
{
    return QDateTime::fromMSecsSinceEpoch(t.msecs(), Qt::LocalTime).date();
}

QDate nextDay(const QDate& date)
{
    return date.addDays(1);
}

qint64 daysBetween(const QDate& a, const QDate& b)
{
    return a.daysTo(b);
}

QString formatMinute(int minute)
{
    return QString::asprintf("%02d:%02d", minute / 60, minute % 60);
}

QString shortMinute(int minute)
{
    return QString::asprintf("%d:%02d", minute / 60, minute % 60);
}

// ---- Labels

QString linkLabel(const QString& link)
{
    const QString text = link.contains(u"://") ? link : u"https://"_s + link;
    const QUrl url(text);
    if (!url.isValid())
        return link;
    // As a person wrote it: Qt keeps the encoded form of a non-Latin host unless its domain
    // ending is on Qt's own list.
    QString host = QUrl::fromAce(url.host(QUrl::FullyEncoded).toLatin1(), QUrl::IgnoreIDNWhitelist);
    if (host.startsWith(u"www."))
        host = host.mid(4);
    return host.isEmpty() ? link : host;
}

const QRegularExpression& linkPattern()
{
    static const QRegularExpression pattern(
        uR"((https?://|www\.)[^\s<>"]+)"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString withoutMatch(const QString& text, const QRegularExpressionMatch& match)
{
    static const QRegularExpression spaces(uR"(\s{2,})"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.remove(match.capturedStart(), match.capturedLength());
    out.replace(spaces, u" "_s);
    return out.trimmed();
}

int nearestColorIndex(const std::optional<QString>& text, const QSet<int>& used)
{
    static const QRegularExpression hex(u"#?([0-9a-fA-F]{6})"_s);
    if (text) {
        const auto m = hex.match(*text);
        if (m.hasMatch()) {
            const unsigned rgb = m.captured(1).toUInt(nullptr, 16);
            const auto channelDistance = [](unsigned a, unsigned b, int shift) {
                const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
                return d * d;
            };
            int best = 0;
            int bestDistance = std::numeric_limits<int>::max();
            for (int i = 0; i < 6; ++i) {
                const int distance = channelDistance(rgb, baseColors[i], 16) + channelDistance(rgb, baseColors[i], 8)
                                     + channelDistance(rgb, baseColors[i], 0);
                if (distance < bestDistance) {
                    best = i;
                    bestDistance = distance;
                }
            }
            return best;
        }
    }
    for (int i = 1; i <= 5; ++i)
        if (!used.contains(i))
            return i;
    return 0;
}

} // namespace tivomer

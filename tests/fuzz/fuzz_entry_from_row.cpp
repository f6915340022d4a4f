// Rows come from the cloud, team files of other PCs and the memo program's writes: outside input.
// Whatever a row holds, reading it must not crash, and a row that reads must write and read back
// to the same entry (the last editor excepted: it is read but never written).
//
// The first byte picks the form: a JSON text (cloud, team files) or a map of typed values as
// SQLite columns give them (null, integer, real, text, blob) and as code may build them (bool).

#include "app/models/entry.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace tivomer;

namespace {

class Bytes final
{
public:
    Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool empty() const { return _pos >= _size; }
    uint8_t byte() { return empty() ? 0 : _data[_pos++]; }
    QByteArray take(size_t n)
    {
        n = std::min(n, _size - _pos);
        QByteArray out(reinterpret_cast<const char*>(_data + _pos), qsizetype(n));
        _pos += n;
        return out;
    }
    qint64 int64()
    {
        qint64 v = 0;
        const QByteArray b = take(8);
        std::memcpy(&v, b.constData(), size_t(b.size()));
        return v;
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
};

// Texts biased toward what the reader looks for, so that the fuzzer reaches past the required keys.
QString text(Bytes& in)
{
    static const char* const samples[] = {
        "2025-03-07", "2024-02-29", "2100-02-29", "0001-01-01", "9999-12-31", "2025-3-7",
        "2025-03-07T08:05:09.120Z", "2025-03-07T08:05:09.120450Z", "0001-01-01T00:30:00+01:00",
        "9999-12-31T23:30:00-01:00", "daily", "weekly", "monthly", "yearly", "a\n\nb", "\n", "1", "true",
    };
    const uint8_t pick = in.byte();
    if (pick < sizeof samples / sizeof *samples)
        return QString::fromLatin1(samples[pick]);
    return QString::fromUtf8(in.take(in.byte() % 48));
}

QVariant value(Bytes& in)
{
    switch (in.byte() % 8) {
    case 0:
        return QVariant::fromValue(nullptr);
    case 1:
        return QVariant(in.int64());
    case 2:
        return QVariant(qint64(qint8(in.byte()))); // small integers: minutes, colours, 0 and 1
    case 3: {
        double d = 0;
        const QByteArray b = in.take(8);
        std::memcpy(&d, b.constData(), size_t(b.size()));
        return QVariant(d);
    }
    case 4:
        return QVariant(in.byte() & 1);
    case 5:
        return QVariant(in.take(in.byte() % 16));
    default:
        return QVariant(text(in));
    }
}

QVariantMap typedRow(Bytes& in)
{
    static const char* const keys[] = {"id",    "day",   "title", "memo",  "color", "start_minute", "end_minute",
                                       "end_day", "repeat", "flags", "place", "link", "files", "modified_at",
                                       "deleted", "by",     "source", "dirty"};
    QVariantMap row;
    while (!in.empty()) {
        const uint8_t k = in.byte();
        row.insert(QString::fromLatin1(keys[k % (sizeof keys / sizeof *keys)]), value(in));
    }
    return row;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "round trip broke: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    const bool json = in.byte() & 1;
    Result<Entry> first = Failure{};
    if (json) {
        const QByteArray rest = in.take(size);
        const QJsonDocument doc = QJsonDocument::fromJson(rest);
        if (!doc.isObject())
            return 0;
        first = Entry::fromRow(doc.object());
    } else {
        first = Entry::fromRow(typedRow(in));
    }
    if (!first) {
        check(!first.error().isEmpty(), "a failed read names no reason");
        return 0;
    }

    EntryFields expected = first->fields();
    expected.by.clear();
    check(expected.source.isEmpty(), "a row set the source");

    const EntryRow row = first->toRow();
    const auto second = Entry::fromRow(row);
    check(second.ok(), "a written row does not read");
    check(second->fields() == expected, "the row read back differs");

    const auto third = Entry::fromRow(QJsonDocument::fromJson(first->toJson().toJson()).object());
    check(third.ok(), "the written JSON does not read");
    check(third->fields() == expected, "the JSON read back differs");

    // The expansion of whatever was read stays in its window, ascending, after the first day.
    const QDate from = first->day().addDays(-10), to = first->day().addDays(120);
    QDate last;
    int count = 0;
    for (const QDate& d : first->occurrencesBetween(from, to)) {
        check(d >= from && d < to && d >= first->day(), "an occurrence outside its window");
        check(!last.isValid() || d > last, "occurrences out of order");
        last = d;
        check(++count <= 130, "more occurrences than days");
    }
    return 0;
}

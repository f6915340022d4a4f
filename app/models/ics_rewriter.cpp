/*
 * Edits calendar text by splitting it into plain lines and VEVENT blocks, changing the blocks
 * concerned and joining everything again, so properties it does not handle pass through. The edits
 * of existing text share a Context with the zones of that text, and a TimeForm taken from a
 * block's DTSTART keeps new times in the notation already used. The edits of one occurrence call
 * readSeriesForm before they compare recurrence keys, because a date-only series names its
 * overrides differently. When no event fits, the rewrite functions return the text as it came.
 */
#include "app/models/ics_rewriter.h"

#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter_lines.h"
#include "app/models/ics_text.h"
#include "app/models/ics_zone.h"
#include "common/utc_instant.h"

#include <QStringList>
#include <vector>

namespace tivomer {

using namespace ics;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// An item of a resource: a content line outside any event, or one VEVENT block.
struct Item
{
    // A plain item holds a single line. A block runs from BEGIN:VEVENT to END:VEVENT, and the
    // edits rely on that when they insert before its last line.
    bool block = false;
    QStringList lines;
};

QString upperTrimmed(const QString& line)
{
    return line.trimmed().toUpper();
}
bool isBeginEvent(const QString& line)
{
    return upperTrimmed(line) == QLatin1String("BEGIN:VEVENT");
}
bool isEndEvent(const QString& line)
{
    return upperTrimmed(line) == QLatin1String("END:VEVENT");
}

} // namespace

// The name ends at the first colon or semicolon, so "dtstart;TZID=X:..." gives "DTSTART". A line
// with neither is returned whole, in upper case.
QString ics::lineName(const QString& line)
{
    qsizetype end = line.size();
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] == QLatin1Char(':') || line[i] == QLatin1Char(';')) {
            end = i;
            break;
        }
    return line.left(end).toUpper();
}

namespace {

QString nameOf(const QString& line)
{
    return ics::lineName(line);
}

// A block that is never closed, or cut short by another BEGIN:VEVENT, stays as plain lines, so
// nothing of it is lost and nothing in it is edited.
std::vector<Item> split(const QString& text)
{
    std::vector<Item> items;
    Item open;
    bool inBlock = false;
    // Gives the collected lines back as one plain item each, in their old order, and empties the
    // block for the next one.
    auto flushOpen = [&] {
        for (const auto& l : open.lines)
            items.push_back(Item{false, {l}});
        open = Item{};
    };
    for (const QString& line : unfoldIcsLines(text)) {
        if (isBeginEvent(line)) {
            if (inBlock)
                flushOpen();
            open = Item{true, {line}};
            inBlock = true;
            continue;
        }
        if (inBlock) {
            // Lines of nested components such as alarms are collected here too; their own END does
            // not close the block.
            open.lines.append(line);
            if (isEndEvent(line)) {
                items.push_back(std::move(open));
                open = Item{};
                inBlock = false;
            }
            continue;
        }
        items.push_back(Item{false, {line}});
    }
    if (inBlock)
        flushOpen();
    return items;
}

// Whether each line of a block lies inside a nested component (its BEGIN and END too).
std::vector<bool> nestedFlags(const QStringList& block)
{
    std::vector<bool> nested(std::size_t(block.size()), false);
    int depth = 0;
    // The block's own BEGIN and END lie outside the loop and stay false. A five-line block around
    // a three-line alarm gives false, true, true, true, false. An END without an open BEGIN counts
    // as an ordinary line.
    for (qsizetype i = 1; i + 1 < block.size(); ++i) {
        const QString name = nameOf(block[i]);
        if (name == QLatin1String("BEGIN")) {
            ++depth;
            nested[std::size_t(i)] = true;
        } else if (name == QLatin1String("END") && depth > 0) {
            nested[std::size_t(i)] = true;
            --depth;
        } else {
            nested[std::size_t(i)] = depth > 0;
        }
    }
    return nested;
}

QString utcText(const QDateTime& local)
{
    return local.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}
QString dateText(const QDate& d)
{
    return d.toString(QStringLiteral("yyyyMMdd"));
}

// Writes neither a Z nor a zone, so without a TZID from the caller the time is floating.
QString wallText(std::int64_t wall)
{
    const QDateTime t = localDateTimeOfWall(wall);
    return t.date().toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('T') +
           t.time().toString(QStringLiteral("HHmmss"));
}

// The way a resource writes its times: UTC, floating local time, or wall time of a named zone.
struct TimeForm
{
    // Utc is the default and also covers blocks whose DTSTART is missing, a date or already in
    // UTC.
    enum class Kind
    {
        Utc,
        Floating,
        Zoned
    } kind = Kind::Utc;
    QString tzid;
    // Set only for Zoned, where write follows it unchecked. It is not owned, so the Context whose
    // zones resolved it has to stay alive as long as the form.
    const Zone* zone = nullptr;

    QString write(const QString& name, const QDateTime& local) const
    {
        switch (kind) {
        case Kind::Utc:
            break;
        case Kind::Floating:
            return name + QLatin1Char(':') + wallText(wallOfDateTime(local));
        case Kind::Zoned: {
            // The instant is converted, not the clock reading: 10:00 in a local zone at UTC+9 is
            // 01:00 UTC and is written as 02:00 for a zone at UTC+1.
            const std::int64_t utc = local.toSecsSinceEpoch();
            // Unquoted, a colon in the zone name would be taken for the start of the value and a
            // semicolon for the next parameter.
            const bool quote = tzid.contains(QLatin1Char(':')) || tzid.contains(QLatin1Char(';')) ||
                               tzid.contains(QLatin1Char(','));
            const QString param = quote ? QLatin1Char('"') + tzid + QLatin1Char('"') : tzid;
            return name + QStringLiteral(";TZID=") + param + QLatin1Char(':') +
                   wallText(zone->wallFromUtc(utc));
        }
        }
        return name + QLatin1Char(':') + utcText(local);
    }
};

// Built from the whole text, since the time zones stand outside the event blocks. dateSeries stays
// false until readSeriesForm has run.
struct Context
{
    Zones zones;
    bool dateSeries = false; // the resource's recurring event starts on a date
    explicit Context(const QString& text) : zones(Zones::fromText(text.toUtf8())) {}
};

// The first DTSTART line of a block that is not inside a nested component.
std::optional<QString> startLine(const QStringList& block)
{
    const auto nested = nestedFlags(block);
    for (qsizetype i = 0; i < block.size(); ++i)
        if (!nested[std::size_t(i)] && nameOf(block[i]) == QLatin1String("DTSTART"))
            return block[i];
    return std::nullopt;
}

struct LineParts
{
    QString params; // from the first ";" up to the value's colon
    QString value;  // trimmed
};

LineParts partsOf(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    Prop p;
    // A line that cannot be split looks to the callers like one without parameters or value.
    if (!splitProp(std::string_view(utf8.data(), std::size_t(utf8.size())), p))
        return {};
    return {QString::fromUtf8(p.params.data(), qsizetype(p.params.size())),
            QString::fromUtf8(p.value.data(), qsizetype(p.value.size())).trimmed()};
}

std::optional<QString> tzidOf(const QString& params)
{
    const QByteArray utf8 = params.toUtf8();
    std::string scratch;
    if (auto v = findParam(std::string_view(utf8.data(), std::size_t(utf8.size())), "TZID", scratch))
        return QString::fromUtf8(v->data(), qsizetype(v->size()));
    return std::nullopt;
}

// The form of a block's DTSTART for timed values.
TimeForm formOf(const QStringList& block, const Context& ctx)
{
    const auto line = startLine(block);
    if (!line)
        return {};
    const LineParts parts = partsOf(*line);
    // A date value has no T and gives no zone to follow, so an all-day event that gets a start
    // time is written in UTC.
    if (parts.value.endsWith(QLatin1Char('Z')) || !parts.value.contains(QLatin1Char('T')))
        return {};
    if (auto tzid = tzidOf(parts.params)) {
        const QByteArray id = tzid->toUtf8();
        return {TimeForm::Kind::Zoned, *tzid,
                &ctx.zones.resolve(std::string_view(id.data(), std::size_t(id.size())))};
    }
    return {TimeForm::Kind::Floating, {}, nullptr};
}

// A time line written in the form of the block's own DTSTART.
QString sameForm(const QStringList& block, const QString& name, const QDateTime& time, const Context& ctx)
{
    // A block without DTSTART falls through to the last return and gets floating local time.
    const QString line = startLine(block).value_or(QStringLiteral("DTSTART:"));
    const LineParts parts = partsOf(line);
    const QDateTime local = time.toLocalTime();
    // VALUE=DATE is also the beginning of VALUE=DATE-TIME, so the missing T in the value has to
    // confirm that this is a date.
    if (parts.params.toUpper().contains(QLatin1String("VALUE=DATE")) &&
        !parts.value.contains(QLatin1Char('T')))
        return name + parts.params + QLatin1Char(':') + dateText(local.date());
    if (parts.value.endsWith(QLatin1Char('Z')))
        return name + QLatin1Char(':') + utcText(local);
    // The parameters are copied as written, quotes included, so the TZID stays the same as in
    // DTSTART. For a zone that resolves to the local one, the local wall time below is used as it
    // is.
    if (auto tzid = tzidOf(parts.params)) {
        const QByteArray id = tzid->toUtf8();
        const Zone& zone = ctx.zones.resolve(std::string_view(id.data(), std::size_t(id.size())));
        if (zone.kind() != Zone::Kind::Local)
            return name + parts.params + QLatin1Char(':') +
                   wallText(zone.wallFromUtc(local.toSecsSinceEpoch()));
    }
    return name + parts.params + QLatin1Char(':') + wallText(wallOfDateTime(local));
}

QStringList whenLines(const IcsEdit& e, const TimeForm& form)
{
    // DTEND names the first day after the event: one on the 5th alone ends on the 6th, one through
    // the 7th on the 8th.
    if (!e.startMinute) {
        const QDate last = e.endDay.value_or(e.day);
        return {QStringLiteral("DTSTART;VALUE=DATE:") + dateText(e.day),
                QStringLiteral("DTEND;VALUE=DATE:") + dateText(last.addDays(1))};
    }
    const auto [start, end] = timedSpan(e.day, *e.startMinute, e.endDay, e.duration);
    return {form.write(QStringLiteral("DTSTART"), start), form.write(QStringLiteral("DTEND"), end)};
}

QString nowUtc()
{
    return utcText(UtcInstant::now().toDateTime());
}

// Copies the block line by line, leaves out the properties the edit replaces and writes the new
// ones just before END:VEVENT. The form comes from the caller, as the old DTSTART is dropped here.
QStringList rewriteBlock(const QStringList& block, const IcsEdit& e, const TimeForm& form)
{
    // DURATION goes because whenLines always writes a DTEND, and an event may not have both.
    static const QStringList kReplaced{QStringLiteral("DTSTART"),  QStringLiteral("DTEND"),
                                       QStringLiteral("DURATION"), QStringLiteral("SUMMARY"),
                                       QStringLiteral("DTSTAMP"),  QStringLiteral("LAST-MODIFIED")};
    const auto nested = nestedFlags(block);
    QStringList out;
    qint64 sequence = 0;
    const QString stamp = nowUtc();
    for (qsizetype i = 0; i < block.size(); ++i) {
        const QString& line = block[i];
        // The lines of an alarm pass untouched: its DESCRIPTION or DURATION is not the event's.
        if (nested[std::size_t(i)]) {
            out << line;
            continue;
        }
        const QString name = nameOf(line);
        if (kReplaced.contains(name))
            continue;
        // An unset description keeps the old lines and an empty one removes them. X-ALT-DESC goes
        // too, or programs that show it would keep the old text.
        if (e.description && (name == QLatin1String("DESCRIPTION") || name == QLatin1String("X-ALT-DESC")))
            continue;
        if (name == QLatin1String("SEQUENCE")) {
            bool ok = false;
            // "SEQUENCE:4" is written back as 5. A missing or unreadable number counts as 0 and
            // gives 1.
            const qint64 v = line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).trimmed().toLongLong(&ok);
            sequence = ok ? v : 0;
            continue;
        }
        // Waiting for the last line means that a SEQUENCE anywhere in the block has been read by
        // now.
        if (i == block.size() - 1 && isEndEvent(line)) {
            out << whenLines(e, form);
            out << QStringLiteral("SUMMARY:") + escapeIcsText(e.title);
            if (e.description && !e.description->isEmpty())
                out << QStringLiteral("DESCRIPTION:") + escapeIcsText(*e.description);
            out << QStringLiteral("DTSTAMP:") + stamp << QStringLiteral("LAST-MODIFIED:") + stamp
                << QStringLiteral("SEQUENCE:") + QString::number(sequence + 1);
        }
        out << line;
    }
    return out;
}

// Every line is folded anew, so long lines no edit touched may break at other places than before.
// The last line ends in CRLF too.
QString join(const std::vector<Item>& items)
{
    QString out;
    for (const auto& item : items)
        for (const auto& line : item.lines) {
            out += foldIcsLine(line);
            out += kCrLf;
        }
    return out;
}

// The occurrence a block overrides. The override of a date-only series is named by the date its
// RECURRENCE-ID is written with, whatever zone that time is given in (the reader does the same).
std::optional<QString> recurrenceKey(const QStringList& block, const Context& ctx)
{
    const auto nested = nestedFlags(block);
    for (qsizetype i = 0; i < block.size(); ++i)
        if (!nested[std::size_t(i)] && nameOf(block[i]) == QLatin1String("RECURRENCE-ID")) {
            if (ctx.dateSeries) {
                const QByteArray utf8 = partsOf(block[i]).value.toUtf8();
                // Cutting to whole days makes the hour and minute of the key 0: a RECURRENCE-ID on
                // the 5th at 09:00 names the occurrence of the 5th at 0:00.
                if (auto raw = parseTimeValue(std::string_view(utf8.data(), std::size_t(utf8.size()))))
                    return occurrenceKey(localDateTimeOfWall(floorDiv(raw->wall, kDay) * kDay));
                return std::nullopt;
            }
            if (auto t = icsLineTime(block[i], ctx.zones))
                return occurrenceKey(*t);
            return std::nullopt;
        }
    return std::nullopt;
}

// A recurring event: a rule or extra dates, and no RECURRENCE-ID of its own.
bool isMaster(const QStringList& block, const Context& ctx)
{
    bool recurs = false;
    for (const auto& l : block) {
        const QString name = nameOf(l);
        if (name == QLatin1String("RRULE") || name == QLatin1String("RDATE"))
            recurs = true;
    }
    // An override that still carries a rule does not count, so it is not taken for the series
    // itself.
    return recurs && !recurrenceKey(block, ctx);
}

// Notes in the context whether the resource's recurring event starts on a date.
void readSeriesForm(Context& ctx, const std::vector<Item>& items)
{
    // dateSeries is still false during this search; isMaster uses only whether a key exists, not
    // its text. The first recurring event decides, and without a readable DTSTART the flag stays
    // false.
    for (const auto& item : items)
        if (item.block && isMaster(item.lines, ctx)) {
            const auto line = startLine(item.lines);
            if (!line)
                return;
            const QByteArray utf8 = partsOf(*line).value.toUtf8();
            const auto raw = parseTimeValue(std::string_view(utf8.data(), std::size_t(utf8.size())));
            ctx.dateSeries = raw && raw->date;
            return;
        }
}

// alsoRecurrenceId is set when an override is made from the series and clear when the event itself
// gets a new rule. Extra and excluded dates go as well, since they belong to the old series of
// starts.
QStringList withoutRecurrence(const QStringList& block, bool alsoRecurrenceId)
{
    const auto nested = nestedFlags(block);
    QStringList out;
    for (qsizetype i = 0; i < block.size(); ++i) {
        const QString name = nameOf(block[i]);
        const bool drop =
            !nested[std::size_t(i)] && (name == QLatin1String("RRULE") || name == QLatin1String("RDATE") ||
                                        name == QLatin1String("EXDATE") || name == QLatin1String("EXRULE") ||
                                        (alsoRecurrenceId && name == QLatin1String("RECURRENCE-ID")));
        if (!drop)
            out << block[i];
    }
    return out;
}

// The value is returned as written, without trimming. A block without a UID gives an empty text.
QString uidOf(const QStringList& block)
{
    const auto nested = nestedFlags(block);
    for (qsizetype i = 0; i < block.size(); ++i)
        if (!nested[std::size_t(i)] && nameOf(block[i]) == QLatin1String("UID"))
            return block[i].mid(block[i].indexOf(QLatin1Char(':')) + 1);
    return {};
}

// Control characters other than a tab cannot stand in a content line.
QString safeLineText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Line breaks are dropped too, so a value cannot spill into a second content line. Semicolons
    // and commas stay, since a rule such as FREQ=WEEKLY;BYDAY=MO,TH needs them.
    for (QChar c : text)
        if ((c.unicode() >= 0x20 && c.unicode() != 0x7f) || c == QLatin1Char('\t'))
            out += c;
    return out;
}

} // namespace

QString escapeIcsText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case ';':
            out += QLatin1String("\\;");
            break;
        case ',':
            out += QLatin1String("\\,");
            break;
        case '\r':
            // A CR and LF pair counts as one break and gives a single \n, not two.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        default:
            if ((c.unicode() >= 0x20 && c.unicode() != 0x7f) || c == QLatin1Char('\t'))
                out += c;
            break;
        }
    }
    return out;
}

// The limit is 75 octets of UTF-8 per line, not 75 characters, and breaks fall only between whole
// characters.
QString foldIcsLine(const QString& line)
{
    auto octets = [&](qsizetype i, qsizetype& units) {
        const char16_t c = line[i].unicode();
        units = 1;
        if (c < 0x80)
            return 1;
        if (c < 0x800)
            return 2;
        // A surrogate pair is two units and four octets and moves as one; split by a fold, its
        // halves could not be encoded.
        if (QChar::isHighSurrogate(c) && i + 1 < line.size() &&
            QChar::isLowSurrogate(line[i + 1].unicode())) {
            units = 2;
            return 4;
        }
        return 3;
    };
    qsizetype total = 0, units = 0;
    for (qsizetype i = 0; i < line.size(); i += units)
        total += octets(i, units);
    if (total <= 75)
        return line;
    QString out;
    out.reserve(line.size() + line.size() / 20 * 3 + 3);
    int current = 0;
    for (qsizetype i = 0; i < line.size(); i += units) {
        const int n = octets(i, units);
        if (current + n > 75) {
            out += QLatin1String("\r\n ");
            // The leading space counts, so later lines hold 74 octets of text: 200 ASCII
            // characters are cut into 75, 74 and 51.
            current = 1;
        }
        out += line.mid(i, units);
        current += n;
    }
    return out;
}

std::pair<QDateTime, QDateTime> timedSpan(const QDate& day, int startMinute,
                                          const std::optional<QDate>& endDay, std::chrono::seconds duration)
{
    // startMinute has to lie within 0..1439, as QTime is invalid outside the day; 570 gives 9:30.
    const QDateTime start(day, QTime(startMinute / 60, startMinute % 60), Qt::LocalTime);
    // A zero or negative duration becomes one hour, so the end is later than the start.
    const QDateTime firstEnd = start.addSecs(duration.count() > 0 ? duration.count() : 3600);
    // Over several days endDay gives the date and the duration only the time of day: 22:00 on the
    // 5th with 3 hours and an end day of the 7th ends on the 7th at 01:00.
    if (endDay && *endDay > day)
        return {start,
                QDateTime(*endDay, QTime(firstEnd.time().hour(), firstEnd.time().minute()), Qt::LocalTime)};
    return {start, firstEnd};
}

QString newEventIcs(const IcsEdit& edit, const QString& location, const std::optional<QString>& rrule,
                    const QString& uid)
{
    QStringList lines{QStringLiteral("BEGIN:VCALENDAR"),
                      QStringLiteral("VERSION:2.0"),
                      QStringLiteral("PRODID:-//Mirovat Sync//KO"),
                      QStringLiteral("CALSCALE:GREGORIAN"),
                      QStringLiteral("BEGIN:VEVENT"),
                      QStringLiteral("UID:") + safeLineText(uid),
                      QStringLiteral("DTSTAMP:") + nowUtc()};
    // The default form writes timed events in UTC, so the new resource needs no VTIMEZONE.
    lines << whenLines(edit, TimeForm{});
    if (rrule)
        lines << QStringLiteral("RRULE:") + safeLineText(*rrule);
    lines << QStringLiteral("SUMMARY:") + escapeIcsText(edit.title);
    if (edit.description && !edit.description->isEmpty())
        lines << QStringLiteral("DESCRIPTION:") + escapeIcsText(*edit.description);
    if (!location.isEmpty())
        lines << QStringLiteral("LOCATION:") + escapeIcsText(location);
    lines << QStringLiteral("END:VEVENT") << QStringLiteral("END:VCALENDAR");
    QString out;
    for (const auto& l : lines)
        out += foldIcsLine(l) + kCrLf;
    return out;
}

// Takes the first VEVENT, recurring or not; its rule lines pass through rewriteBlock unchanged.
QString rewriteEvent(const QString& text, const IcsEdit& edit)
{
    auto items = split(text);
    for (auto& item : items)
        if (item.block) {
            const Context ctx(text);
            item.lines = rewriteBlock(item.lines, edit, formOf(item.lines, ctx));
            return join(items);
        }
    return text;
}

QString rewriteOccurrence(const QString& text, const IcsEdit& edit, const QDateTime& occurrence)
{
    Context ctx(text);
    const QString key = occurrenceKey(occurrence);
    auto items = split(text);
    // Has to run before the keys are compared, or the overrides of a date-only series would be
    // looked up by their local time instead of their written date.
    readSeriesForm(ctx, items);
    // An existing override is rewritten in place, so the occurrence does not end up with two.
    for (auto& item : items)
        if (item.block && recurrenceKey(item.lines, ctx) == key) {
            item.lines = rewriteBlock(item.lines, edit, formOf(item.lines, ctx));
            return join(items);
        }
    const Item* master = nullptr;
    std::size_t lastBlock = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].block) {
            // The new override goes right after the last event, which keeps it ahead of the
            // closing line of the calendar.
            lastBlock = i;
            if (!master && isMaster(items[i].lines, ctx))
                master = &items[i];
        }
    if (!master)
        return text;
    // The override starts as a copy of the series, so its UID, location and alarms carry over. The
    // rule must not, or the override would recur itself.
    QStringList lines = withoutRecurrence(master->lines, true);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (isBeginEvent(lines[i])) {
            // Names the original start in the notation of the series; the edited time goes into
            // DTSTART.
            lines.insert(i + 1, sameForm(master->lines, QStringLiteral("RECURRENCE-ID"), occurrence, ctx));
            break;
        }
    // master points into items, so its last use has to come before the insert, which can move the
    // elements.
    Item override{true, rewriteBlock(lines, edit, formOf(master->lines, ctx))};
    items.insert(items.begin() + std::ptrdiff_t(lastBlock + 1), std::move(override));
    return join(items);
}

QString rewriteRepeat(const QString& text, const IcsEdit& edit, const std::optional<QString>& rrule)
{
    const Context ctx(text);
    auto items = split(text);
    std::optional<std::size_t> event;
    std::optional<std::size_t> firstBlock;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].block) {
            if (!firstBlock)
                firstBlock = i;
            // The first event without a RECURRENCE-ID is taken; if there is none, the first block
            // serves.
            if (!event && !recurrenceKey(items[i].lines, ctx))
                event = i;
        }
    if (!event)
        event = firstBlock;
    if (!event)
        return text;
    Item& target = items[*event];
    const TimeForm form = formOf(target.lines, ctx);
    QStringList lines = withoutRecurrence(target.lines, false);
    // Without a new rule the event becomes a single one. Inserting at size() - 1 keeps END:VEVENT
    // last, where rewriteBlock expects it.
    if (rrule)
        lines.insert(lines.size() - 1, QStringLiteral("RRULE:") + safeLineText(*rrule));
    target.lines = rewriteBlock(lines, edit, form);
    // The overrides of this event go with its old rule; events of other UIDs that a
    // non-conforming resource holds are left alone.
    const QString uid = uidOf(target.lines);
    std::vector<Item> kept;
    // uid was copied before this loop and each block is compared before it is moved out, so no
    // emptied item is read. If the event has no UID, other blocks without one are dropped with it.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (i == *event || !items[i].block || uidOf(items[i].lines) != uid)
            kept.push_back(std::move(items[i]));
    return join(kept);
}

// Both steps are needed: without the EXDATE the rule would bring the occurrence back at its
// original time, and without dropping the override the edited one would remain.
QString removeOccurrence(const QString& text, const QDateTime& occurrence)
{
    Context ctx(text);
    const QString key = occurrenceKey(occurrence);
    auto all = split(text);
    readSeriesForm(ctx, all);
    std::vector<Item> items;
    // A block without a key stays, since an empty optional differs from any text.
    for (auto& item : all)
        if (!item.block || recurrenceKey(item.lines, ctx) != key)
            items.push_back(std::move(item));
    for (auto& item : items)
        if (item.block && isMaster(item.lines, ctx)) {
            // Written in the form of DTSTART, so that the excluded time can equal a start of the
            // rule. EXDATE lines already there are kept.
            item.lines.insert(item.lines.size() - 1,
                              sameForm(item.lines, QStringLiteral("EXDATE"), occurrence, ctx));
            break;
        }
    return join(items);
}

} // namespace tivomer

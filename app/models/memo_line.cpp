#include "app/models/memo_line.h"

#include <QRegularExpression>
#include <QRegularExpressionMatch>

#include <array>
#include <initializer_list>

namespace tivomer {
namespace {

using namespace Qt::Literals::StringLiterals;

// The notation's white space is ECMAScript's \s (white space and line terminators, U+FEFF
// included, U+0085 not). PCRE's own \s is ASCII-only, and its Unicode mode would also let \d take
// every script's digits, so both are spelt out. Trimming uses the same set as the patterns: a
// character the patterns do not skip must not vanish in a trim either, or a line would read
// differently once written back.
bool isSpace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QRegularExpression compiled(std::initializer_list<QStringView> pieces)
{
    QString text;
    for (QStringView piece : pieces)
        text += piece;
    text.replace(u"%S"_s, uR"([\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}])"_s);
    text.replace(u"%D"_s, u"[0-9]"_s);
    QRegularExpression re(text);
    Q_ASSERT(re.isValid());
    re.optimize();
    return re;
}

// Groups: 1 morning or afternoon word, 2 hour, 3 minutes after a colon, 4 minutes before "분".
// Matched against what is left of the line, so \A and \z are its ends (PCRE's $ would also
// match before a final line feed).
constexpr QStringView timeBody = uR"((오전|오후)?%S*(%D{1,2})(?::(%D{2})|시%S*반|시(?:%S*(%D{1,2})분)?))";

const QRegularExpression& startPattern()
{
    static const QRegularExpression re = compiled({uR"(\A)", timeBody, uR"((?=%S|\z|[~\-]))"});
    return re;
}

const QRegularExpression& endPattern()
{
    static const QRegularExpression re = compiled({uR"(\A[~\-]%S*)", timeBody, uR"((?=%S|\z))"});
    return re;
}

// Groups: 1 month (optional), 2 day of the month. The white space before "~" is left out of the
// pattern: it is trimmed off after the cut anyway, and a leading %S* would rescan a long run of
// blanks from each of its positions.
const QRegularExpression& endDayPattern()
{
    static const QRegularExpression re = compiled({uR"(~%S*(?:(%D{1,2})%S*/%S*)?(%D{1,2})일?%S*\z)"});
    return re;
}

struct RepeatWord
{
    QStringView word;
    Repeat repeat;
};

constexpr std::array<RepeatWord, 5> repeatWords{{
    {u"매일", Repeat::daily},
    {u"매주", Repeat::weekly},
    {u"매달", Repeat::monthly},
    {u"매월", Repeat::monthly},
    {u"매년", Repeat::yearly},
}};

// The minute of a time match, or none when the hour or the minutes are out of range. An end may
// be 24:00, the end of the day, which entries store as 1440 and lines write back as "24:00".
std::optional<int> minuteOf(const QRegularExpressionMatch& m, bool isEnd)
{
    const QStringView half = m.capturedView(1);
    int hour = m.capturedView(2).toInt();
    int minutes = 0;
    if (!m.capturedView(3).isEmpty())
        minutes = m.capturedView(3).toInt();
    else if (!m.capturedView(4).isEmpty())
        minutes = m.capturedView(4).toInt();
    if (m.capturedView(0).contains(u'반'))
        minutes = 30;
    if (half == u"오후" && hour < 12)
        hour += 12;
    else if (half == u"오전" && hour == 12)
        hour = 0;
    if (isEnd && half.isEmpty() && hour == 24 && minutes == 0)
        return 1440;
    if (hour > 23 || minutes > 59)
        return std::nullopt;
    return hour * 60 + minutes;
}

// Year, month (1..13) and a day number by calendar arithmetic: an overflowing day rolls into the
// next month and day 0 is the last day of the month before.
QDate calendarDate(int year, int month, int dayNumber)
{
    if (month > 12) {
        month -= 12;
        ++year;
    }
    const QDate first(year, month, 1);
    return first.isValid() ? first.addDays(dayNumber - 1) : QDate();
}

std::optional<QDate> endDayOf(const QRegularExpressionMatch& m, const QDate& day)
{
    if (!day.isValid())
        return std::nullopt;
    const bool monthGiven = !m.capturedView(1).isEmpty();
    const int month = monthGiven ? m.capturedView(1).toInt() : day.month();
    // Checked before any date is made, or month 13 would roll into January.
    if (month < 1 || month > 12)
        return std::nullopt;
    const int dayNumber = m.capturedView(2).toInt();
    QDate date = calendarDate(day.year(), month, dayNumber);
    if (date.isValid() && date < day)
        date = monthGiven ? calendarDate(day.year() + 1, month, dayNumber)
                          : calendarDate(day.year(), month + 1, dayNumber);
    if (!date.isValid() || date <= day)
        return std::nullopt;
    return date;
}

// PCRE refuses to match a subject with a lone surrogate at all; ECMAScript matches code units.
// A copy with U+FFFD in their place has the same length and the same matches.
QString withoutLoneSurrogates(QStringView text)
{
    QString out = text.toString();
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = out.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(out.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace

MemoLine MemoLine::parse(QStringView line, const QDate& day)
{
    QString shadow;
    QStringView subject = line;
    if (!line.isValidUtf16()) {
        shadow = withoutLoneSurrogates(line);
        subject = shadow;
    }

    // What is left of the line is subject[b, e).
    qsizetype b = 0;
    qsizetype e = subject.size();
    const auto trim = [&] {
        while (b < e && isSpace(subject[b].unicode()))
            ++b;
        while (e > b && isSpace(subject[e - 1].unicode()))
            --e;
    };
    const auto rest = [&] { return subject.sliced(b, e - b); };
    trim();

    Repeat repeat;
    for (const RepeatWord& w : repeatWords) {
        const QStringView r = rest();
        if (r.startsWith(w.word) && (r.size() == w.word.size() || r[w.word.size()] == u' ')) {
            repeat = w.repeat;
            b += w.word.size();
            trim();
            break;
        }
    }

    std::optional<int> start;
    std::optional<int> end;
    if (const auto m = startPattern().match(rest()); m.hasMatch()) {
        start = minuteOf(m, false);
        if (start) {
            b += m.capturedEnd(0);
            trim();
        }
    }
    if (start) {
        if (const auto m = endPattern().match(rest()); m.hasMatch()) {
            const std::optional<int> minute = minuteOf(m, true);
            if (minute && *start < *minute) {
                end = minute;
                b += m.capturedEnd(0);
                trim();
            }
        }
    }

    std::optional<QDate> endDay;
    if (repeat == Repeat::none) {
        if (const auto m = endDayPattern().match(rest()); m.hasMatch()) {
            endDay = endDayOf(m, day);
            if (endDay) {
                e = b + m.capturedStart(0);
                trim();
            }
        }
    }

    return MemoLine(line.sliced(b, e - b).toString(), start, end, endDay, repeat);
}

QString MemoLine::compose(const std::optional<QDate>& endDay, Repeat repeat, QStringView title,
                          std::optional<int> startMinute, std::optional<int> endMinute)
{
    QString out;
    out.reserve(title.size() + 24);
    switch (repeat.value()) {
    case Repeat::none: break;
    case Repeat::daily: out += u"매일 "; break;
    case Repeat::weekly: out += u"매주 "; break;
    case Repeat::monthly: out += u"매달 "; break;
    case Repeat::yearly: out += u"매년 "; break;
    }
    if (startMinute) {
        out += formatMinute(*startMinute);
        if (endMinute && *endMinute > *startMinute) {
            out += u'~';
            out += formatMinute(*endMinute);
        }
        out += u' ';
    }
    out += title;
    if (endDay && endDay->isValid()) {
        out += u" ~";
        out += QString::number(endDay->month());
        out += u'/';
        out += QString::number(endDay->day());
    }
    return out;
}

QString MemoLine::format(const Entry& entry)
{
    const bool timeHidden = (entry.flags() & flagTimeHidden) != 0;
    return compose(entry.spansDays() ? entry.endDay() : std::nullopt, entry.repeat(), entry.shownTitle(),
                   timeHidden ? std::nullopt : entry.startMinute(),
                   timeHidden ? std::nullopt : entry.endMinute());
}

} // namespace tivomer

/*
 * Turns the text of a recurrence rule into the Rule that expandRule walks, and gives plain rules a
 * short repeat code. parseRule first collects the raw value of each part it knows and then reads
 * them in a fixed order, so the parts may come in any order and the last of a repeated part wins.
 * Unreadable pieces fall back to a default or are dropped, and the caller is not told.
 */
#include "app/models/ics_recurrence.h"

namespace tivomer::ics {

namespace {

// Monday is 1 and Sunday 7, which leaves 0 free for "not a weekday". The match is case-sensitive,
// so the caller upper-cases first.
int weekdayCode(std::string_view two)
{
    static constexpr std::string_view kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (int i = 0; i < 7; ++i)
        if (two == kCodes[i])
            return i + 1;
    return 0;
}

template <typename F> void forEachPiece(std::string_view text, char sep, F&& f)
{
    std::size_t pos = 0;
    // With <=, an empty text or a trailing separator still gives a last empty piece, so callbacks
    // must accept one: "MO," gives "MO" and "".
    while (pos <= text.size()) {
        std::size_t end = text.find(sep, pos);
        if (end == std::string_view::npos)
            end = text.size();
        f(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

Rule::Freq freqOf(std::string_view v)
{
    if (v == "DAILY")
        return Rule::Freq::Daily;
    if (v == "WEEKLY")
        return Rule::Freq::Weekly;
    if (v == "MONTHLY")
        return Rule::Freq::Monthly;
    if (v == "YEARLY")
        return Rule::Freq::Yearly;
    return Rule::Freq::None;
}

} // namespace

Rule parseRule(std::string_view value)
{
    std::optional<std::string_view> freq, interval, count, until, byDay, byMonthDay;
    forEachPiece(value, ';', [&](std::string_view piece) {
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            return;
        const std::string_view name = piece.substr(0, eq);
        const std::string_view v = piece.substr(piece.rfind('=') + 1);
        if (equalsUpper(name, "FREQ"))
            freq = v;
        else if (equalsUpper(name, "INTERVAL"))
            interval = v;
        else if (equalsUpper(name, "COUNT"))
            count = v;
        else if (equalsUpper(name, "UNTIL"))
            until = v;
        else if (equalsUpper(name, "BYDAY"))
            byDay = v;
        else if (equalsUpper(name, "BYMONTHDAY"))
            byMonthDay = v;
    });

    Rule r;
    // A lower-case "weekly" sets only codeFreq: the rule then expands to its start alone, yet
    // keeps its repeat code.
    if (freq) {
        r.freq = freqOf(*freq);
        r.codeFreq = freqOf(toUpper(*freq));
    }
    // The flag is taken before the clamp, so INTERVAL=0 steps by 1 but gets no repeat code. The
    // clamp also keeps expandRule from dividing by zero.
    const std::int64_t iv = interval ? parseInteger(*interval).value_or(1) : 1;
    r.intervalIsOne = iv == 1;
    r.interval = std::clamp<std::int64_t>(iv, 1, 1000);
    if (count)
        r.count = parseInteger(*count);
    if (until)
        r.until = parseTimeValue(*until);
    if (byDay) {
        forEachPiece(*byDay, ',', [&](std::string_view piece) {
            const std::string entry = toUpper(trim(piece));
            if (entry.empty())
                return;
            // Set before the entry is checked, so a weekly BYDAY without a readable weekday
            // matches nothing instead of counting as absent.
            r.hasByDay = true;
            if (entry.size() < 2)
                return;
            const int code = weekdayCode(std::string_view(entry).substr(entry.size() - 2));
            if (!code)
                return;
            if (std::find(r.weekCodes.begin(), r.weekCodes.end(), code) == r.weekCodes.end())
                r.weekCodes.push_back(code);
            // "[+-]digits" before the weekday; no digits means the first
            std::string_view num = std::string_view(entry).substr(0, entry.size() - 2);
            bool negative = false;
            if (!num.empty() && (num.front() == '+' || num.front() == '-')) {
                negative = num.front() == '-';
                num.remove_prefix(1);
            }
            // Three digits at most keep n small. "-1FR" gives the pair (-1, 5), the last Friday;
            // "9MO" adds Monday to weekCodes but no pair.
            if (num.size() > 3 || !std::all_of(num.begin(), num.end(), isDigit))
                return;
            int n = 1;
            if (!num.empty()) {
                n = 0;
                for (char c : num)
                    n = n * 10 + (c - '0');
                if (negative)
                    n = -n;
            }
            if (n == 0 || n > 5 || n < -5)
                return; // never inside a month
            const std::pair<int, int> key{n, code};
            if (std::find(r.nth.begin(), r.nth.end(), key) == r.nth.end())
                r.nth.push_back(key);
        });
        std::sort(r.weekCodes.begin(), r.weekCodes.end());
    }
    if (byMonthDay) {
        forEachPiece(*byMonthDay, ',', [&](std::string_view piece) {
            const auto n = parseInteger(piece);
            if (!n)
                return;
            r.hasMonthDays = true;
            // Checked before the narrowing to int. Without duplicates at most 62 values remain,
            // which fit the 80 candidates of expandRule.
            if (*n == 0 || *n > 31 || *n < -31)
                return; // never a day of a month
            if (std::find(r.monthDays.begin(), r.monthDays.end(), int(*n)) == r.monthDays.end())
                r.monthDays.push_back(int(*n));
        });
    }
    return r;
}

QString repeatCodeOf(const Rule& rule)
{
    // A rule such as every second week has no code of its own.
    if (!rule.intervalIsOne)
        return {};
    switch (rule.codeFreq) {
    case Rule::Freq::Daily:
        return QStringLiteral("daily");
    case Rule::Freq::Weekly:
        return QStringLiteral("weekly");
    case Rule::Freq::Monthly:
        return QStringLiteral("monthly");
    case Rule::Freq::Yearly:
        return QStringLiteral("yearly");
    case Rule::Freq::None:
        break;
    }
    return {};
}

} // namespace tivomer::ics

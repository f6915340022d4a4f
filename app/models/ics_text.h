#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TIVOMER_ICS_SSE2 1
#endif

// Byte-level pieces of iCalendar content lines shared by the reader, the rewriter and the
// zone reader. Everything works on views into UTF-8 text; nothing here allocates unless a
// parameter value holds double quotes that must be removed.
namespace tivomer::ics {

constexpr bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

inline bool equalsUpperFolded(std::string_view s, std::string_view upperText)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (upper(s[i]) != upperText[i])
            return false;
    return true;
}

// ASCII case-insensitive equality against an upper-case literal. Names are nearly always
// written in upper case: one comparison of the bytes answers, small enough to be inlined.
inline bool equalsUpper(std::string_view s, std::string_view upperText)
{
    return s.size() == upperText.size() &&
           (std::memcmp(s.data(), upperText.data(), s.size()) == 0 || equalsUpperFolded(s, upperText));
}

// The same against a literal, whose length the comparison then knows.
template <std::size_t N> inline bool equalsUpper(std::string_view s, const char (&upperText)[N])
{
    constexpr std::size_t n = N - 1;
    return s.size() == n &&
           (std::memcmp(s.data(), upperText, n) == 0 || equalsUpperFolded(s, std::string_view(upperText, n)));
}

inline std::string toUpper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = upper(c);
    return out;
}

// One content line: the name (as written), the text between the name and the colon (starting
// at the first ";", or empty), and the untouched value after the first colon outside quotes.
struct Prop
{
    std::string_view name;
    std::string_view params;
    std::string_view value;
};

// The first of the bytes A, B and C in [from, n) of `data`, or n when there is none. Names and
// parameters are short: sixteen bytes are compared at once, and bytes up to `readable` (the end
// of the whole text) may be loaded beyond n.
template <char A, char B, char C>
inline std::size_t findFirstOf(const char* data, std::size_t from, std::size_t n, const char* readable)
{
#ifdef TIVOMER_ICS_SSE2
    auto hits = [](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(A)),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(B))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(C)));
        return unsigned(_mm_movemask_epi8(hit));
    };
    std::size_t i = from;
    while (i < n) {
        if (readable - (data + i) >= 16) {
            unsigned mask = hits(data + i);
            if (n - i < 16)
                mask &= (1u << (n - i)) - 1;
            if (mask)
                return i + std::size_t(std::countr_zero(mask));
            i += 16;
            continue;
        }
        if (n >= 16) {
            // The last sixteen bytes, without those already looked at.
            const unsigned mask = hits(data + n - 16) >> (16 - (n - i));
            return mask ? i + std::size_t(std::countr_zero(mask)) : n;
        }
        break;
    }
    for (; i < n; ++i) {
        const char ch = data[i];
        if (ch == A || ch == B || ch == C)
            return i;
    }
    return n;
#else
    (void)readable;
    for (std::size_t i = from; i < n; ++i) {
        const char ch = data[i];
        if (ch == A || ch == B || ch == C)
            return i;
    }
    return n;
#endif
}

// `readable`: how far past the line the text may be read (its end when the line is a view
// into a whole text); never less than the line's end.
inline bool splitProp(std::string_view line, Prop& out, const char* readable = nullptr)
{
    const char* const data = line.data();
    const std::size_t n = line.size();
    if (!readable || readable < data + n)
        readable = data + n;
    // One scan finds how the name ends; the first colon outside double quotes ends the
    // parameters, and a quote switches between inside and outside.
    std::size_t at = findFirstOf<':', ';', '"'>(data, 0, n, readable);
    if (at == n)
        return false;
    std::size_t nameEnd = data[at] == '"' ? std::string_view::npos : at;
    while (data[at] != ':') {
        if (data[at] == '"') {
            const char* close = static_cast<const char*>(std::memchr(data + at + 1, '"', n - at - 1));
            if (!close)
                return false;
            at = std::size_t(close - data);
        }
        at = findFirstOf<':', '"', '"'>(data, at + 1, n, readable);
        if (at == n)
            return false;
    }
    const std::size_t colon = at;
    if (nameEnd == std::string_view::npos) {
        // Quotes play no part in where the name ends.
        const void* semi = std::memchr(data, ';', colon);
        nameEnd = semi ? std::size_t(static_cast<const char*>(semi) - data) : colon;
    }
    out.name = std::string_view(data, nameEnd);
    out.params = std::string_view(data + nameEnd, colon - nameEnd);
    out.value = std::string_view(data + colon + 1, n - colon - 1);
    return true;
}

// The value of the last parameter with this (upper-case) key, double quotes removed.
inline std::optional<std::string_view> findParam(std::string_view params, std::string_view keyUpper,
                                                 std::string& scratch)
{
    std::optional<std::string_view> found;
    std::size_t pos = 0;
    while (pos < params.size()) {
        std::size_t end = params.find(';', pos + 1);
        if (end == std::string_view::npos)
            end = params.size();
        // every piece starts with its ";"
        const std::string_view piece = params.substr(pos + 1, end - pos - 1);
        pos = end;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        if (equalsUpper(piece.substr(0, eq), keyUpper))
            found = piece.substr(eq + 1);
    }
    if (found && found->find('"') != std::string_view::npos) {
        scratch.clear();
        for (char c : *found)
            if (c != '"')
                scratch.push_back(c);
        return std::string_view(scratch);
    }
    return found;
}

// A zone name as both ends of a reference are compared: a VTIMEZONE's TZID property and a TZID
// parameter are written by different rules (TEXT escapes, double quotes, stray blanks), and
// writers mix them; so quotes go, escapes are undone and the result is trimmed, on both sides.
inline std::string_view normalTzid(std::string_view raw, std::string& scratch)
{
    raw = trim(raw);
    if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '\\' || c == '"'; }))
        return raw;
    scratch.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"')
            continue;
        if (c == '\\' && i + 1 < raw.size()) {
            const char n = raw[i + 1];
            if (n == '\\' || n == ',' || n == ';') {
                scratch.push_back(n);
                ++i;
                continue;
            }
        }
        scratch.push_back(c);
    }
    return trim(scratch);
}

// An integer after trimming, with an optional sign; none when unreadable or out of range.
inline std::optional<std::int64_t> parseInteger(std::string_view s)
{
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 18)
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (!isDigit(c))
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// A DATE or DATE-TIME value: "YYYYMMDD" or "YYYYMMDDTHHMM[SS][Z]", upper case, after trimming.
struct RawTime
{
    std::int64_t wall = 0; // civil seconds of the written fields, rolled over when out of range
    bool date = false;
    bool utc = false; // written with "Z"
};

std::optional<RawTime> parseTimeValue(std::string_view value);

// The first line feed in [p, end), or null. Content lines are short: sixteen bytes are compared
// at once, without a call.
inline const char* findLineFeed(const char* p, const char* end)
{
#ifdef TIVOMER_ICS_SSE2
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
            return p + std::countr_zero(mask);
    }
#endif
    return p < end ? static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p))) : nullptr;
}

// Calls sink(first, raw) for each logical line of the text: `first` its first physical line,
// `raw` the physical text of the whole logical line (the same view when it is not folded).
template <typename Sink> void forEachLogicalLine(std::string_view text, Sink&& sink)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    auto nextPhysical = [&](const char*& cursor, std::string_view& line) -> bool {
        while (cursor < end) {
            const char* nl = findLineFeed(cursor, end);
            const char* lineEnd = nl ? nl : end;
            const char* contentEnd = (nl && lineEnd > cursor && lineEnd[-1] == '\r') ? lineEnd - 1 : lineEnd;
            line = std::string_view(cursor, std::size_t(contentEnd - cursor));
            cursor = nl ? nl + 1 : end;
            if (!line.empty())
                return true;
        }
        return false;
    };
    std::string_view current;
    bool have = nextPhysical(p, current);
    while (have) {
        std::string_view next;
        const char* after = p;
        bool haveNext = nextPhysical(after, next);
        const char* rawEnd = current.data() + current.size();
        while (haveNext && (next.front() == ' ' || next.front() == '\t')) {
            rawEnd = next.data() + next.size();
            p = after;
            haveNext = nextPhysical(after, next);
        }
        sink(current, std::string_view(current.data(), std::size_t(rawEnd - current.data())));
        p = after;
        current = next;
        have = haveNext;
    }
}

// The logical line of a folded `raw` range, joined into `scratch`.
inline std::string_view joinFolded(std::string_view raw, std::string& scratch)
{
    scratch.clear();
    bool first = true;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const char* found = findLineFeed(raw.data() + pos, raw.data() + raw.size());
        const std::size_t nl = found ? std::size_t(found - raw.data()) : raw.size();
        std::string_view line = raw.substr(pos, nl - pos);
        if (nl < raw.size() && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = nl + 1;
        if (line.empty())
            continue;
        scratch.append(first ? line : line.substr(1));
        first = false;
    }
    return scratch;
}

// Calls sink(line, raw) for each logical line, continuation lines joined. A joined line lives
// in `scratch`, so its view is valid only until the next call; `raw` always points into the text.
template <typename Sink> void forEachUnfoldedLine(std::string_view text, std::string& scratch, Sink&& sink)
{
    forEachLogicalLine(text, [&](std::string_view first, std::string_view raw) {
        if (first.size() == raw.size())
            sink(first, raw);
        else
            sink(joinFolded(raw, scratch), raw);
    });
}

} // namespace tivomer::ics

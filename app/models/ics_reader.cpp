#include "app/models/ics_reader.h"

#include "app/models/ics_recurrence.h"
#include "app/models/ics_text.h"
#include "app/models/ics_zone.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tivomer {

using namespace ics;

namespace {

constexpr std::int64_t kMaxSpan = std::int64_t(100000) * kDay;

// A date value with the zone it was written in: dates and plain times are floating (local),
// "Z" is UTC, a TZID names a zone by index into the parse's zone table.
struct TimeRef
{
    RawTime raw;
    int zone = -1;
    bool extra = false; // an RDATE value (in RawEvent::times), else an EXDATE one
};

// A text value kept without copying: a view of the value, or for a folded line a view of its
// physical lines, unfolded again only when the event is shown.
struct TextRef
{
    const char* data = nullptr;
    std::size_t size = 0;
    bool folded = false;
};

struct RawEvent
{
    std::string_view uid;
    TextRef summary, location, description, url;
    std::optional<TimeRef> start, end, recurrenceId;
    std::optional<std::int64_t> duration;
    std::unique_ptr<Rule> rule;
    std::vector<TimeRef> times; // EXDATE and RDATE values, told apart by TimeRef::extra
    // Read only when another copy of the same event must be told apart from this one.
    std::string_view sequence, stamp, lastModified;
    bool cancelled = false;
    bool superseded = false; // a newer copy of the same event (UID and RECURRENCE-ID) exists
    void* uidInfo = nullptr; // the UidInfo of its UID

    // DTSTART, RRULE and RDATE make the recurrence set; an override has its own single start.
    bool hasExtraDates = false;
    bool isMaster() const { return (rule || hasExtraDates) && !recurrenceId; }
};

// Events in blocks: one allocation per block rather than per event, and each block goes as soon
// as its events have been shown. Events never move, so they may point at each other.
class EventStore final
{
public:
    RawEvent& emplace_back()
    {
        if (_size == _blocks.size() * kBlock)
            _blocks.push_back(std::make_unique<RawEvent[]>(kBlock));
        return at(_size++);
    }
    RawEvent& back() { return at(_size - 1); }
    void pop_back()
    {
        back() = RawEvent{};
        --_size;
    }
    std::size_t size() const { return _size; }

    // Calls f on each event in order, dropping each block once its events are done.
    template <typename F> void drain(F&& f)
    {
        for (std::size_t b = 0; b * kBlock < _size; ++b) {
            RawEvent* block = _blocks[b].get();
            const std::size_t n = std::min(kBlock, _size - b * kBlock);
            for (std::size_t k = 0; k < n; ++k)
                f(block[k]);
            _blocks[b].reset();
        }
        _blocks.clear();
        _size = 0;
    }

private:
    static constexpr std::size_t kBlock = 64;
    RawEvent& at(std::size_t i) { return _blocks[i / kBlock][i % kBlock]; }

    std::vector<std::unique_ptr<RawEvent[]>> _blocks;
    std::size_t _size = 0;
};

// A DURATION value: [+-]P[nW][nD][T[nH][nM][nS]]
std::optional<std::int64_t> parseDuration(std::string_view text)
{
    std::string_view v = trim(text);
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || v.front() != 'P')
        return std::nullopt;
    v.remove_prefix(1);
    std::int64_t total = 0;
    // Takes "<digits><unit>" when the text goes on so; false when the number is too long for any span.
    auto part = [&](char unit, std::int64_t scale) {
        std::size_t i = 0;
        while (i < v.size() && isDigit(v[i]))
            ++i;
        if (i > 12)
            return false;
        if (i == 0 || i >= v.size() || v[i] != unit)
            return true;
        std::int64_t n = 0;
        for (std::size_t k = 0; k < i; ++k)
            n = n * 10 + (v[k] - '0');
        total += n * scale;
        v.remove_prefix(i + 1);
        return true;
    };
    if (!part('W', 7 * kDay) || !part('D', kDay))
        return std::nullopt;
    if (!v.empty() && v.front() == 'T') {
        v.remove_prefix(1);
        if (!part('H', 3600) || !part('M', 60) || !part('S', 1))
            return std::nullopt;
    }
    if (!v.empty())
        return std::nullopt;
    return negative ? -total : total;
}

// Decoding reserves one unit per octet; Korean text needs a third of that.
QString tight(QString s)
{
    if (s.capacity() > s.size() + 16)
        s.squeeze();
    return s;
}

// Buffers reused by every text of one parse.
struct TextScratch
{
    std::string bytes;
    std::vector<char16_t> wide;
};

// Which top five bits a three-byte sequence's unit may have: not 0 (overlong) nor 27 (surrogate).
constexpr std::uint32_t kThreeByteTops = ~((1u << 0) | (1u << 27));

// UTF-8 into `out` from index `at`, text escapes (\\, \n, \N, \, and \;) undone on the way when
// `escapes`: the number of units, or -1 for bytes that are not plain valid UTF-8 (or that start
// with a byte order mark), which are left to Qt's decoder and its replacement rules. `lineFeed`
// tells whether an escape gave a line feed (the only way one gets into a value).
qsizetype decodeValid(std::string_view raw, bool escapes, std::vector<char16_t>& out, bool& lineFeed,
                      std::size_t at = 0)
{
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const auto* const end = p + raw.size();
    if (raw.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return -1;
    // Never more units than bytes; so sixteen units may always be stored ahead of a position
    // that has sixteen bytes left. One more unit ends the text.
    if (out.size() < at + raw.size() + 1)
        out.resize(std::max(at + raw.size() + 1, 2 * out.size()));
    char16_t* const first = out.data() + at;
    char16_t* d = first;
    bool lf = false;
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
#ifdef TIVOMER_ICS_SSE2
            // A run of plain ASCII widens sixteen bytes at a time, up to the next other byte; a
            // lone blank between words is cheaper on its own.
            if (end - p >= 16 && p[1] < 0x80) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                unsigned mask = unsigned(_mm_movemask_epi8(v));
                if (escapes)
                    mask |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
                const int run = mask ? std::countr_zero(mask) : 16;
                if (run > 0) {
                    p += run;
                    d += run;
                    continue;
                }
            }
#endif
            if (c == '\\' && escapes && p + 1 < end) {
                const unsigned char n = p[1];
                if (n == '\\' || n == ',' || n == ';' || n == 'n' || n == 'N') {
                    const bool isLf = n == 'n' || n == 'N';
                    lf = lf || isLf;
                    *d++ = isLf ? u'\n' : char16_t(n);
                    p += 2;
                    continue;
                }
            }
            *d++ = char16_t(c);
            ++p;
            continue;
        }
        const std::ptrdiff_t left = end - p;
        if ((c & 0xF0) == 0xE0) {
            // Most of Korean text; two such characters in a row are read as one word.
            if (left >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                w = qFromLittleEndian(w);
                if ((w & 0xC0C0F0C0C0F0u) == 0x8080E08080E0u) {
                    // Both units at once: the first in bits 0..15, the second in bits 24..39.
                    constexpr std::uint64_t kPair = 0x000001000001u;
                    const std::uint64_t units = ((w << 12) & (0xF000u * kPair)) | ((w >> 2) & (0x0FC0u * kPair)) |
                                                ((w >> 16) & (0x003Fu * kPair));
                    const auto first3 = unsigned(units & 0xFFFFu);
                    const auto second3 = unsigned((units >> 24) & 0xFFFFu);
                    if (!(kThreeByteTops >> (first3 >> 11) & kThreeByteTops >> (second3 >> 11) & 1u))
                        return -1;
                    // The blank that ends a word goes along, without a turn of its own.
                    const unsigned blank = ((w >> 48) & 0xFFu) == ' ';
                    d[0] = char16_t(first3);
                    d[1] = char16_t(second3);
                    d[2] = u' ';
                    d += 2 + blank;
                    p += 6 + blank;
                    continue;
                }
            }
            if (left < 3)
                return -1;
            const unsigned c1 = p[1] ^ 0x80u;
            const unsigned c2 = p[2] ^ 0x80u;
            if ((c1 | c2) > 0x3F)
                return -1;
            const unsigned cp = ((c & 0x0Fu) << 12) | (c1 << 6) | c2;
            if (!(kThreeByteTops >> (cp >> 11) & 1u))
                return -1;
            const unsigned blank = left > 3 && p[3] == ' ';
            d[0] = char16_t(cp);
            d[1] = u' ';
            d += 1 + blank;
            p += 3 + blank;
        } else if ((c & 0xE0) == 0xC0) {
            if (c < 0xC2 || left < 2 || (p[1] & 0xC0) != 0x80)
                return -1;
            *d++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3Fu));
            p += 2;
        } else if ((c & 0xF8) == 0xF0) {
            if (left < 4 || ((p[1] & 0xC0) != 0x80) | ((p[2] & 0xC0) != 0x80) | ((p[3] & 0xC0) != 0x80))
                return -1;
            const unsigned cp =
                ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF)
                return -1;
            *d++ = char16_t(0xD7C0 + (cp >> 10));
            *d++ = char16_t(0xDC00 | (cp & 0x3FF));
            p += 4;
        } else {
            return -1;
        }
    }
    lineFeed = lf;
    return qsizetype(d - first);
}

bool isBlank(char16_t c)
{
    // No white space lies above U+3000, where Korean text (and Qt's table lookup) would go.
    return c <= 0x3000 && QChar::isSpace(char32_t(c));
}

// On one line: a line break and the white space around it become a blank. In place.
qsizetype joinLines(char16_t* s, qsizetype n)
{
    qsizetype w = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] != u'\n') {
            s[w++] = s[i];
            continue;
        }
        while (w > 0 && isBlank(s[w - 1]))
            --w;
        while (i + 1 < n && isBlank(s[i + 1]))
            ++i;
        s[w++] = u' ';
    }
    return w;
}

QString joinLines(QString text)
{
    if (!text.contains(QLatin1Char('\n')))
        return text;
    return QString(text.constData(), joinLines(reinterpret_cast<char16_t*>(text.data()), text.size()));
}

// The decoded texts of one event, gathered in one buffer and then given one allocation that their
// strings share: one allocation and one free per event rather than per text.
class TextBlock final
{
public:
    explicit TextBlock(std::vector<char16_t>& units) : _units(units) {}
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    std::vector<char16_t>& units() { return _units; }
    std::size_t end() const { return _end; }
    // Units [from, from + n) become `target` when the block is done.
    void take(QString& target, std::size_t from, qsizetype n)
    {
        _units[from + std::size_t(n)] = u'\0'; // as every QString's data ends
        _pieces[_count++] = Piece{&target, from, n};
        _end = from + std::size_t(n) + 1;
    }
    // The block's storage, held once by each of its strings (their count in `strings`); null when
    // no text went into it.
    QTypedArrayData<char16_t>* finish(int& strings)
    {
        strings = int(_count);
        if (_count == 0)
            return nullptr;
        auto [header, data] = QTypedArrayData<char16_t>::allocate(qsizetype(_end));
        Q_CHECK_PTR(header);
        std::memcpy(data, _units.data(), _end * sizeof(char16_t));
        // No one else holds it yet: its strings' references are set at once.
        header->ref_.storeRelaxed(int(_count));
        for (std::size_t k = 0; k < _count; ++k)
            *_pieces[k].target = QString(QString::DataPointer(header, data + _pieces[k].from, _pieces[k].size));
        return header;
    }

private:
    struct Piece
    {
        QString* target = nullptr;
        std::size_t from = 0;
        qsizetype size = 0;
    };
    std::vector<char16_t>& _units;
    std::array<Piece, 5> _pieces; // UID, summary, location, URL, description
    std::size_t _count = 0;
    std::size_t _end = 0;
};

// A TEXT value with its escapes undone (\\, \n, \N, \, and \;; any other backslash stays),
// on bytes, then trimmed; with `oneLine` also on one line (joinLines). Into `target`, through the
// block when the bytes are plain valid UTF-8.
void unescapeText(std::string_view raw, TextBlock& block, TextScratch& scratch, QString& target,
                  bool oneLine = false)
{
    if (!raw.empty()) {
        bool lineFeed = false;
        const std::size_t at = block.end();
        if (qsizetype n = decodeValid(raw, true, block.units(), lineFeed, at); n >= 0) {
            // Trimmed as QString::trimmed does.
            char16_t* s = block.units().data() + at;
            while (n > 0 && isBlank(s[n - 1]))
                --n;
            while (n > 0 && isBlank(*s)) {
                ++s;
                --n;
            }
            if (oneLine && lineFeed)
                n = joinLines(s, n);
            if (n == 0)
                target = QString(reinterpret_cast<const QChar*>(s), 0);
            else
                block.take(target, std::size_t(s - block.units().data()), n);
            return;
        }
    }
    // An empty value may have no pointer at all, which memchr must not see.
    const bool escaped = !raw.empty() && std::memchr(raw.data(), '\\', raw.size()) != nullptr;
    QString text;
    if (!escaped) {
        text = tight(QString::fromUtf8(raw.data(), qsizetype(raw.size())).trimmed());
    } else {
        std::string& bytes = scratch.bytes;
        bytes.clear();
        bytes.reserve(raw.size());
        // The text between backslashes goes over in one piece.
        std::size_t pos = 0;
        for (;;) {
            const std::size_t bs = raw.find('\\', pos);
            if (bs == std::string_view::npos) {
                bytes.append(raw.substr(pos));
                break;
            }
            bytes.append(raw.substr(pos, bs - pos));
            const char n = bs + 1 < raw.size() ? raw[bs + 1] : '\0';
            if (n == '\\' || n == ',' || n == ';') {
                bytes.push_back(n);
                pos = bs + 2;
            } else if (n == 'n' || n == 'N') {
                bytes.push_back('\n');
                pos = bs + 2;
            } else {
                bytes.push_back('\\');
                pos = bs + 1;
            }
        }
        text = tight(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).trimmed());
    }
    target = oneLine ? joinLines(std::move(text)) : text;
}

// Plain UTF-8, as Qt decodes it; into `target` as unescapeText.
void decodeUtf8(std::string_view raw, TextBlock& block, QString& target)
{
    bool lineFeed = false;
    if (!raw.empty()) {
        const std::size_t at = block.end();
        if (const qsizetype n = decodeValid(raw, false, block.units(), lineFeed, at); n > 0) {
            block.take(target, at, n);
            return;
        }
    }
    target = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

// A result of tens of megabytes is written once, front to back, into memory fresh from the
// system: in pages of 2 MiB, where the system offers them, that costs a few hundred faults
// instead of one per 4 KiB.
void adviseLargePages(QList<IcsEvent>& out)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = std::uintptr_t(1) << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t end = begin + std::uintptr_t(out.capacity()) * sizeof(IcsEvent);
    const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = end & ~(kLarge - 1);
    if (last >= first + 4 * kLarge)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(out);
#endif
}

class Reader final
{
public:
    Reader(std::string_view text, const QDateTime& from, const QDateTime& to)
        : _text(text), _fromLocal(wallOfDateTime(from.toLocalTime())),
          _toLocal(wallOfDateTime(to.toLocalTime()))
    {}

    QList<IcsEvent> run()
    {
        // Room for the UIDs of events of a few hundred bytes each, so that the table seldom grows.
        std::size_t tableSize = 1024;
        while (tableSize < _text.size() / 256 && tableSize < (std::size_t(1) << 24))
            tableSize *= 2;
        _uidSlots.assign(tableSize, 0);
        forEachLogicalLine(_text, [this](std::string_view first, std::string_view raw) {
            if (_open && !mayBeRead(first.front(), _depth > 0))
                return;
            _raw = raw;
            _folded = first.size() != raw.size();
            if (_folded && keptFoldedText(first))
                return;
            onLine(_folded ? joinFolded(raw, _lineScratch) : first);
        });
        if (_open)
            _events.pop_back(); // never closed
        _zones = Zones(_collector.take());
        for (const auto& name : _zoneNames)
            _zoneTable.push_back(&_zones.resolve(name));
        buildUidInfo();
        // Room for the starts each event can have in the window, told from its rule as it
        // closed (a count made by expanding everything twice cost a tenth of the parse): a list
        // that grows is copied whole whenever the allocator cannot remap it. Each event is
        // dropped once shown, so what was read shrinks while the result grows.
        QList<IcsEvent> out;
        out.reserve(qsizetype(std::min<std::size_t>(_expectedStarts, std::size_t(1) << 26)));
        adviseLargePages(out);
        _events.drain([&](const RawEvent& ev) { emitEvent(ev, out); });
        return out;
    }

private:
    const char* textEnd() const { return _text.data() + _text.size(); }

    // Inside an event only a few names are read, and inside its alarms and other parts only BEGIN
    // and END: the other lines (attendees, X- properties...) go by their first letter, unsplit.
    static bool mayBeRead(char first, bool nested)
    {
        constexpr auto letters = [](std::string_view names) {
            std::uint32_t set = 0;
            for (char c : names)
                set |= 1u << (c - 'a');
            return set;
        };
        constexpr std::uint32_t kEvent = letters("bdelrsu"); // BEGIN, DTSTART, EXDATE, LOCATION...
        constexpr std::uint32_t kNested = letters("be");
        const unsigned c = unsigned(static_cast<unsigned char>(first)) | 0x20u; // letters in lower case
        return c >= 'a' && c <= 'z' && ((nested ? kNested : kEvent) >> (c - 'a') & 1u);
    }

    // Views into the input stay valid; joined (folded) lines live in the scratch buffer and are
    // copied into the arena when an event keeps them.
    std::string_view keep(std::string_view v)
    {
        if (!_folded)
            return v;
        return _arena.emplace_back(v);
    }
    TextRef keepText(std::string_view v) const
    {
        if (!_folded)
            return TextRef{v.data(), v.size(), false};
        return TextRef{_raw.data(), _raw.size(), true};
    }

    int zoneIndex(std::string_view written)
    {
        const std::string_view tzid = normalTzid(written, _tzidScratch);
        if (tzid == "UTC" || tzid == "Etc/UTC" || tzid == "GMT")
            return -2;
        if (_lastZone >= 0 && _zoneNames[std::size_t(_lastZone)] == tzid)
            return _lastZone;
        for (std::size_t i = 0; i < _zoneNames.size(); ++i)
            if (_zoneNames[i] == tzid)
                return _lastZone = int(i);
        if (_zoneNames.size() >= 64)
            return -1;
        _zoneNames.emplace_back(tzid);
        return _lastZone = int(_zoneNames.size() - 1);
    }

    std::optional<TimeRef> timeOf(std::string_view params, std::string_view value)
    {
        auto raw = parseTimeValue(value);
        if (!raw)
            return std::nullopt;
        return refOf(params, *raw);
    }

    TimeRef refOf(std::string_view params, RawTime raw)
    {
        TimeRef t{raw, -1};
        if (raw.date)
            return t;
        if (raw.utc) {
            t.zone = -2;
            return t;
        }
        t.zone = zoneOfParams(params);
        return t;
    }

    // The zone index a TZID parameter gives, -1 without one. Lines of one feed repeat the same
    // few parameter texts, so the last ones are remembered.
    int zoneOfParams(std::string_view params)
    {
        if (params.empty())
            return -1;
        for (const auto& [text, zone] : _recentParams)
            if (params == text)
                return zone;
        int zone = -1;
        if (auto tzid = findParam(params, "TZID", _paramScratch))
            zone = zoneIndex(*tzid);
        auto& slot = _recentParams[_nextRecent++ % _recentParams.size()];
        slot.first.assign(params);
        slot.second = zone;
        return zone;
    }

    // A long text of an event is kept as its folded lines, joined only if the event is shown.
    bool keptFoldedText(std::string_view first)
    {
        Prop p;
        if (!_open || _depth != 0 || !splitProp(first, p, textEnd()))
            return false;
        TextRef* target = nullptr;
        RawEvent& ev = _events.back();
        if (equalsUpper(p.name, "DESCRIPTION"))
            target = &ev.description;
        else if (equalsUpper(p.name, "SUMMARY"))
            target = &ev.summary;
        else if (equalsUpper(p.name, "LOCATION"))
            target = &ev.location;
        else if (equalsUpper(p.name, "URL"))
            target = &ev.url;
        if (!target)
            return false;
        *target = TextRef{_raw.data(), _raw.size(), true};
        return true;
    }

    void onLine(std::string_view line)
    {
        Prop p;
        if (!splitProp(line, p, _folded ? nullptr : textEnd()))
            return;
        if (!_open) {
            if (equalsUpper(p.name, "BEGIN") && p.value == "VEVENT") {
                startEvent();
                return;
            }
            _collector.feed(p.name, p.params, p.value);
            return;
        }
        if (equalsUpper(p.name, "BEGIN")) {
            if (p.value == "VEVENT")
                startEvent();
            else
                ++_depth;
            return;
        }
        if (equalsUpper(p.name, "END")) {
            if (p.value == "VEVENT") {
                _open = false;
                if (!_events.back().start)
                    _events.pop_back();
                else {
                    _expectedStarts += startsAtMost(_events.back());
                    linkUid(_events.back(), _events.size() - 1,
                            _openUidHashed ? _openUidHash : std::hash<std::string_view>{}(std::string_view()));
                }
            } else {
                --_depth;
            }
            return;
        }
        if (_depth == 0)
            addProperty(p);
    }

    void startEvent()
    {
        if (_open)
            _events.pop_back();
        _events.emplace_back();
        _open = true;
        _depth = 0;
        _openUidHashed = false;
    }

    // The slot of a UID in the table is wanted when its event closes, lines later: asking the
    // memory for it now hides the wait.
    void noteUid(std::string_view uid)
    {
        _openUidHash = std::hash<std::string_view>{}(uid);
        _openUidHashed = true;
#ifdef TIVOMER_ICS_SSE2
        _mm_prefetch(reinterpret_cast<const char*>(&_uidSlots[_openUidHash & (_uidSlots.size() - 1)]), _MM_HINT_T0);
#endif
    }

    void addProperty(const Prop& p)
    {
        RawEvent& ev = _events.back();
        const std::string_view n = p.name;
        switch (n.size()) {
        case 3:
            if (equalsUpper(n, "UID"))
            {
                ev.uid = keep(p.value);
                noteUid(ev.uid);
            }
            else if (equalsUpper(n, "URL"))
                ev.url = keepText(p.value);
            return;
        case 5:
            if (equalsUpper(n, "DTEND"))
                ev.end = timeOf(p.params, p.value);
            else if (equalsUpper(n, "RRULE"))
                ev.rule = std::make_unique<Rule>(parseRule(p.value));
            else if (equalsUpper(n, "RDATE"))
                addTimes(ev, p, true);
            return;
        case 6:
            if (equalsUpper(n, "EXDATE"))
                addTimes(ev, p, false);
            else if (equalsUpper(n, "STATUS"))
                ev.cancelled = equalsUpper(trim(p.value), "CANCELLED");
            return;
        case 7:
            if (equalsUpper(n, "SUMMARY"))
                ev.summary = keepText(p.value);
            else if (equalsUpper(n, "DTSTART"))
                ev.start = timeOf(p.params, p.value);
            else if (equalsUpper(n, "DTSTAMP"))
                ev.stamp = keep(p.value);
            return;
        case 8:
            if (equalsUpper(n, "LOCATION"))
                ev.location = keepText(p.value);
            else if (equalsUpper(n, "DURATION"))
                ev.duration = parseDuration(p.value);
            else if (equalsUpper(n, "SEQUENCE"))
                ev.sequence = keep(p.value);
            return;
        case 11:
            if (equalsUpper(n, "DESCRIPTION"))
                ev.description = keepText(p.value);
            return;
        case 13:
            if (equalsUpper(n, "RECURRENCE-ID"))
                ev.recurrenceId = timeOf(p.params, p.value);
            else if (equalsUpper(n, "LAST-MODIFIED"))
                ev.lastModified = keep(p.value);
            return;
        default:
            return;
        }
    }

    // EXDATE and RDATE: dates or date-times, one zone for the line; a PERIOD counts by its start.
    void addTimes(RawEvent& ev, const Prop& p, bool extra)
    {
        const int zone = zoneOfParams(p.params);
        const std::string_view v = p.value;
        std::size_t pos = 0;
        while (pos <= v.size()) {
            std::size_t comma = v.find(',', pos);
            if (comma == std::string_view::npos)
                comma = v.size();
            std::string_view piece = v.substr(pos, comma - pos);
            piece = piece.substr(0, piece.find('/'));
            if (auto raw = parseTimeValue(piece)) {
                ev.times.push_back(TimeRef{*raw, raw->date ? -1 : raw->utc ? -2 : zone, extra});
                ev.hasExtraDates = ev.hasExtraDates || extra;
            }
            pos = comma + 1;
        }
    }

    const Zone& zoneOf(const TimeRef& t) const
    {
        if (t.zone == -2)
            return _zones.utc();
        if (t.zone < 0 || t.raw.date)
            return _zones.local();
        return *_zoneTable[std::size_t(t.zone)];
    }

    // Local wall time of a value; floating values and dates stay as written.
    std::int64_t localWall(const TimeRef& t) const
    {
        const Zone& z = zoneOf(t);
        if (z.kind() == Zone::Kind::Local)
            return t.raw.wall;
        return _zones.local().wallFromUtc(z.utcFromWall(t.raw.wall));
    }
    std::int64_t utcOf(const TimeRef& t) const { return zoneOf(t).utcFromWall(t.raw.wall); }

    // What the events of one UID share; only UIDs with a series or more than one event have one.
    struct UidInfo
    {
        QString repeatCode;
        bool dateSeries = false; // its master starts on a date
        int copies = 0;
        std::vector<std::int64_t> overridden; // occurrence keys: local wall minutes
        // While copies of one event are told apart: the newest so far per recurrence key.
        std::vector<std::pair<std::int64_t, RawEvent*>> newest;
    };
    static UidInfo* infoOf(const RawEvent& ev) { return static_cast<UidInfo*>(ev.uidInfo); }

    struct UidEntry
    {
        std::string_view uid;
        RawEvent* first = nullptr;
        std::size_t firstIndex = 0;
        std::size_t hash = 0;
        UidInfo* info = nullptr;
    };

    static constexpr std::int64_t kMasterKey = std::numeric_limits<std::int64_t>::min();

    // The occurrence an override stands for, as minutes of local wall time. Writers give the
    // override of a date-only series as midnight in some zone; its date there names the day.
    std::int64_t recurrenceKey(const RawEvent& ev, const UidInfo& info) const
    {
        if (!ev.recurrenceId)
            return kMasterKey;
        if (info.dateSeries)
            return floorDiv(ev.recurrenceId->raw.wall, kDay) * (kDay / 60);
        return floorDiv(localWall(*ev.recurrenceId), 60);
    }

    std::int64_t stampOf(const RawEvent& ev) const
    {
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        for (const std::string_view v : {ev.stamp, ev.lastModified})
            if (auto raw = parseTimeValue(v))
                best = std::max(best, raw->utc ? raw->wall : _zones.local().utcFromWall(raw->wall));
        return best;
    }

    // Of two copies of one event: > 0 when `a` is the newer, < 0 when older, 0 when they cannot be
    // ordered. The higher SEQUENCE wins, then the later DTSTAMP or LAST-MODIFIED.
    int newer(const RawEvent& a, const RawEvent& b) const
    {
        const std::int64_t sa = parseInteger(a.sequence).value_or(0);
        const std::int64_t sb = parseInteger(b.sequence).value_or(0);
        if (sa != sb)
            return sa > sb ? 1 : -1;
        const std::int64_t ta = stampOf(a);
        const std::int64_t tb = stampOf(b);
        return ta == tb ? 0 : ta > tb ? 1 : -1;
    }

    static std::string_view viewOf(const TextRef& t) { return {t.data ? t.data : "", t.size}; }
    static bool sameTime(const std::optional<TimeRef>& a, const std::optional<TimeRef>& b)
    {
        if (!a || !b)
            return !a && !b;
        return a->raw.wall == b->raw.wall && a->raw.date == b->raw.date && a->raw.utc == b->raw.utc &&
               a->zone == b->zone;
    }
    // Copies that say the same: shown once even when nothing orders them.
    static bool sameShown(const RawEvent& a, const RawEvent& b)
    {
        return sameTime(a.start, b.start) && sameTime(a.end, b.end) && a.duration == b.duration &&
               bool(a.rule) == bool(b.rule) && viewOf(a.summary) == viewOf(b.summary) &&
               viewOf(a.location) == viewOf(b.location) && viewOf(a.description) == viewOf(b.description);
    }

    // The newest copy per key stays; copies that cannot be ordered all stay (two events that
    // share a UID, such as the parts of one programme), unless they say the same.
    void keepNewest(RawEvent& ev, std::int64_t key)
    {
        UidInfo& info = *infoOf(ev);
        auto same = [key](const auto& kept) { return kept.first == key; };
        const auto first = std::find_if(info.newest.begin(), info.newest.end(), same);
        if (first == info.newest.end()) {
            info.newest.emplace_back(key, &ev);
            return;
        }
        // The copies kept under one key are never ordered among each other: one comparison tells.
        const int order = newer(ev, *first->second);
        if (order < 0) {
            ev.superseded = true;
            return;
        }
        if (order > 0) {
            for (auto& kept : info.newest)
                if (kept.first == key)
                    kept.second->superseded = true;
            std::erase_if(info.newest, same);
            info.newest.emplace_back(key, &ev);
            return;
        }
        for (auto it = first; it != info.newest.end(); ++it)
            if (it->first == key && sameShown(ev, *it->second)) {
                ev.superseded = true;
                return;
            }
        info.newest.emplace_back(key, &ev);
    }

    // About as many starts as a series can have in the window, seldom fewer: its periods
    // between its start (or the window's) and its UNTIL (or the window's end), at most COUNT.
    std::size_t startsAtMost(const RawEvent& ev) const
    {
        if (!ev.isMaster())
            return 1;
        std::size_t extra = 0;
        for (const auto& t : ev.times)
            extra += t.extra;
        if (!ev.rule || ev.rule->freq == Rule::Freq::None)
            return extra + 1;
        const Rule& r = *ev.rule;
        // Zones move a wall time by less than a day.
        const std::int64_t from = std::max(ev.start->raw.wall, _fromLocal) - 2 * kDay;
        std::int64_t to = _toLocal + 2 * kDay;
        if (r.until)
            to = std::min(to, r.until->wall + 2 * kDay);
        if (to <= from)
            return extra + 1;
        std::int64_t period = kDay;
        std::int64_t each = 1;
        switch (r.freq) {
        case Rule::Freq::Weekly:
            period = 7 * kDay;
            each = r.hasByDay ? std::max<std::int64_t>(1, std::int64_t(r.weekCodes.size())) : 1;
            break;
        case Rule::Freq::Monthly:
            period = 28 * kDay;
            each = r.hasByDay ? std::int64_t(r.nth.size())
                              : (r.hasMonthDays ? std::int64_t(r.monthDays.size()) : 1);
            break;
        case Rule::Freq::Yearly:
            period = 365 * kDay;
            break;
        default:
            break;
        }
        std::int64_t n = std::min((to - from) / (period * r.interval) + 2, kMaxPeriods) * each;
        if (r.count)
            n = std::min(n, std::max<std::int64_t>(*r.count, 0));
        return extra + std::size_t(std::max<std::int64_t>(n, 1));
    }

    // One entry per UID, in an open-addressed table: every event asks once, as it is closed.
    UidEntry& uidEntryFor(std::string_view uid, std::size_t hash)
    {
        if (2 * (_uidEntries.size() + 1) > _uidSlots.size()) {
            _uidSlots.assign(std::max<std::size_t>(1024, 2 * _uidSlots.size()), 0);
            const std::size_t mask = _uidSlots.size() - 1;
            for (std::size_t k = 0; k < _uidEntries.size(); ++k) {
                std::size_t i = _uidEntries[k].hash & mask;
                while (_uidSlots[i] != 0)
                    i = (i + 1) & mask;
                _uidSlots[i] = std::uint32_t(k + 1);
            }
        }
        const std::size_t mask = _uidSlots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            std::uint32_t& slot = _uidSlots[i];
            if (slot == 0) {
                UidEntry& entry = _uidEntries.emplace_back();
                entry.uid = uid;
                entry.hash = hash;
                slot = std::uint32_t(_uidEntries.size());
                return entry;
            }
            UidEntry& entry = _uidEntries[slot - 1];
            if (entry.hash == hash && entry.uid == uid)
                return entry;
        }
    }

    // Only events that share their UID or make a series take part in telling copies apart and
    // in the overrides of a series: they are gathered here (with their place in the text).
    Q_NEVER_INLINE void linkUid(RawEvent& ev, std::size_t index, std::size_t uidHash)
    {
        UidEntry& entry = uidEntryFor(ev.uid, uidHash);
        if (!entry.first) {
            entry.first = &ev;
            entry.firstIndex = index;
            if (!ev.isMaster() && !ev.recurrenceId)
                return; // a plain event, alone so far
        }
        if (!entry.info) {
            entry.info = &_uidInfos.emplace_back();
            if (entry.first != &ev) {
                noteCopy(*entry.first, *entry.info);
                _linked.emplace_back(entry.firstIndex, entry.first);
            }
        }
        noteCopy(ev, *entry.info);
        _linked.emplace_back(index, &ev);
    }

    static void noteCopy(RawEvent& ev, UidInfo& info)
    {
        ev.uidInfo = &info;
        ++info.copies;
        if (ev.isMaster())
            info.dateSeries = ev.start->raw.date;
    }

    void buildUidInfo()
    {
        _uidSlots = {};
        _uidEntries = {};
        std::vector<std::pair<std::size_t, RawEvent*>> linked = std::move(_linked);
        std::sort(linked.begin(), linked.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Copies without a UID cannot be told to be one event; the others keep their newest.
        // Masters first: the surviving one decides how the overrides' keys are read.
        for (const auto& [i, evp] : linked) {
            RawEvent& ev = *evp;
            if (!ev.recurrenceId && !ev.uid.empty() && infoOf(ev)->copies > 1)
                keepNewest(ev, kMasterKey);
        }
        for (auto& info : _uidInfos)
            for (const auto& [key, kept] : info.newest)
                if (kept->isMaster())
                    info.dateSeries = kept->start->raw.date;
        for (const auto& [i, evp] : linked) {
            RawEvent& ev = *evp;
            if (ev.recurrenceId && !ev.uid.empty() && infoOf(ev)->copies > 1)
                keepNewest(ev, recurrenceKey(ev, *infoOf(ev)));
        }

        for (const auto& [i, evp] : linked) {
            RawEvent& ev = *evp;
            if (ev.superseded)
                continue;
            UidInfo& info = *infoOf(ev);
            if (ev.recurrenceId)
                info.overridden.push_back(recurrenceKey(ev, info));
            else if (ev.rule)
                info.repeatCode = repeatCodeOf(*ev.rule);
        }
        for (auto& info : _uidInfos) {
            std::sort(info.overridden.begin(), info.overridden.end());
            info.overridden.erase(std::unique(info.overridden.begin(), info.overridden.end()),
                                  info.overridden.end());
            info.newest = {};
        }
    }

    void emitEvent(const RawEvent& ev, QList<IcsEvent>& out)
    {
        if (ev.cancelled || ev.superseded)
            return;
        const TimeRef& start = *ev.start;
        const bool allDay = start.raw.date;
        const Zone& zone = zoneOf(start);

        std::int64_t duration = 0;
        if (ev.end) {
            if (allDay && ev.end->raw.date)
                duration = ev.end->raw.wall - start.raw.wall;
            else
                duration = utcOf(*ev.end) - utcOf(start);
        } else if (ev.duration) {
            duration = *ev.duration;
        } else {
            duration = allDay ? kDay : 0;
        }
        duration = std::clamp(duration, -kMaxSpan, kMaxSpan);

        std::int64_t dayCount = 1;
        if (allDay) {
            if (ev.end)
                dayCount = floorDiv(ev.end->raw.date ? ev.end->raw.wall : localWall(*ev.end), kDay) -
                           floorDiv(start.raw.wall, kDay);
            else if (ev.duration)
                dayCount = (duration / 3600 + 23) / 24;
            dayCount = std::clamp<std::int64_t>(dayCount, 1, kMaxSpan / kDay);
        }

        const UidInfo* info = static_cast<const UidInfo*>(ev.uidInfo);
        const bool master = ev.isMaster();

        Texts texts;
        // `only`: the event's one occurrence, which takes the texts instead of sharing them.
        auto occurrenceAt = [&](std::int64_t sLocal, std::int64_t sUtc, bool only) {
            std::int64_t endLocal = 0;
            if (allDay)
                endLocal = (floorDiv(sLocal, kDay) + dayCount) * kDay;
            else if (zone.kind() == Zone::Kind::Local)
                endLocal = sLocal + duration;
            else
                endLocal = _zones.local().wallFromUtc(sUtc + duration);
            const std::int64_t sDay = floorDiv(sLocal, kDay);
            const std::int64_t lastDay = endLocal > sLocal ? floorDiv(endLocal - 60, kDay) : sDay;
            if (lastDay * kDay < _fromLocal || sDay * kDay >= _toLocal)
                return;
            if (!texts.made)
                texts.make(ev, info, _textScratch, _resolveScratch);
            std::optional<QDate> endDay;
            if (lastDay > sDay)
                endDay = dateOfWall(lastDay * kDay);
            std::optional<int> startMinute;
            if (!allDay)
                startMinute = int(floorMod(sLocal, kDay) / 60);
            std::optional<QDateTime> occurrence;
            if (master) {
                const std::int64_t utc =
                    zone.kind() == Zone::Kind::Local ? _zones.local().utcFromWall(sLocal) : sUtc;
                occurrence = fixedOffsetDateTime(sLocal, utc);
            } else if (ev.recurrenceId) {
                const std::int64_t wall = info && info->dateSeries
                                              ? floorDiv(ev.recurrenceId->raw.wall, kDay) * kDay
                                              : localWall(*ev.recurrenceId);
                occurrence = fixedOffsetDateTime(wall, _zones.local().utcFromWall(wall));
            }
            if (only)
                texts.moveInto(out, dateOfWall(sLocal), endDay, startMinute, std::chrono::seconds(duration),
                               std::move(occurrence));
            else
                texts.copyInto(out, dateOfWall(sLocal), endDay, startMinute, std::chrono::seconds(duration),
                               std::move(occurrence));
        };

        if (!master) {
            const std::int64_t sUtc = zone.utcFromWall(start.raw.wall);
            const std::int64_t sLocal =
                zone.kind() == Zone::Kind::Local ? start.raw.wall : _zones.local().wallFromUtc(sUtc);
            occurrenceAt(sLocal, sUtc, true);
            return;
        }

        _skip.clear();
        for (const auto& x : ev.times)
            if (!x.extra)
                _skip.push_back(floorDiv(localWall(x), 60));
        if (info)
            _skip.insert(_skip.end(), info->overridden.begin(), info->overridden.end());
        std::sort(_skip.begin(), _skip.end());

        auto visit = [&](std::int64_t sLocal, std::int64_t sUtc) {
            const std::int64_t key = floorDiv(sLocal, 60);
            if (std::binary_search(_skip.begin(), _skip.end(), key))
                return;
            occurrenceAt(sLocal, sUtc, false);
        };
        const ExpandWindow window{_fromLocal - std::max<std::int64_t>(duration, 0) - kDay, _toLocal,
                                  &_zones.local()};
        if (!ev.hasExtraDates) {
            expandRule(start.raw.wall, zone, *ev.rule, window, visit);
            return;
        }
        // RDATE starts join the rule's (or DTSTART alone) in one ascending list; a date given
        // by both is one occurrence.
        _starts.clear();
        auto collect = [&](std::int64_t sLocal, std::int64_t sUtc) { _starts.emplace_back(sLocal, sUtc); };
        if (ev.rule) {
            expandRule(start.raw.wall, zone, *ev.rule, window, collect);
        } else {
            const std::int64_t sUtc = zone.utcFromWall(start.raw.wall);
            collect(zone.kind() == Zone::Kind::Local ? start.raw.wall : _zones.local().wallFromUtc(sUtc),
                    sUtc);
        }
        for (const auto& r : ev.times) {
            if (!r.extra)
                continue;
            const Zone& z = zoneOf(r);
            const std::int64_t sUtc = z.utcFromWall(r.raw.wall);
            collect(z.kind() == Zone::Kind::Local ? r.raw.wall : _zones.local().wallFromUtc(sUtc), sUtc);
        }
        std::sort(_starts.begin(), _starts.end());
        _starts.erase(std::unique(_starts.begin(), _starts.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      _starts.end());
        for (const auto& [sLocal, sUtc] : _starts)
            visit(sLocal, sUtc);
    }

    // The texts of one event, made once when its first occurrence is kept and shared by all.
    struct Texts
    {
        bool made = false;
        QString repeatCode, uid, title, location, url, description;
        QTypedArrayData<char16_t>* block = nullptr; // what `blockStrings` of the texts lie in
        int blockStrings = 0;
        // Each occurrence is built in its place in the list, field by field: a temporary moved in,
        // or a cleared one assigned to, would write it twice. The texts in the block take their
        // references for it in one step.
        void copyInto(QList<IcsEvent>& out, QDate day, std::optional<QDate> endDay, std::optional<int> startMinute,
                      std::chrono::seconds duration, std::optional<QDateTime>&& occurrence) const
        {
            if (block)
                block->ref_.fetchAndAddOrdered(blockStrings);
            out.emplace_back(repeatCode, adopt(uid), adopt(title), day, endDay, startMinute, adopt(location),
                             adopt(url), duration, std::move(occurrence), adopt(description));
        }
        // A copy of a text that takes one of the references just added, when it lies in the block.
        QString adopt(const QString& text) const
        {
            const QString::DataPointer& d = text.data_ptr();
            if (!block || d.d != block)
                return text;
            return QString(QString::DataPointer(d.d, d.ptr, d.size));
        }
        void moveInto(QList<IcsEvent>& out, QDate day, std::optional<QDate> endDay, std::optional<int> startMinute,
                      std::chrono::seconds duration, std::optional<QDateTime>&& occurrence)
        {
            out.emplace_back(std::move(repeatCode), std::move(uid), std::move(title), day, endDay, startMinute,
                             std::move(location), std::move(url), duration, std::move(occurrence),
                             std::move(description));
        }
        void make(const RawEvent& ev, const UidInfo* info, TextScratch& scratch, std::string& lineScratch)
        {
            made = true;
            if (info)
                repeatCode = info->repeatCode;
            TextBlock gathered(scratch.wide);
            decodeUtf8(ev.uid, gathered, uid);
            unescapeText(resolve(ev.summary, lineScratch), gathered, scratch, title, true);
            unescapeText(resolve(ev.location, lineScratch), gathered, scratch, location, true);
            decodeUtf8(trim(resolve(ev.url, lineScratch)), gathered, url);
            unescapeText(resolve(ev.description, lineScratch), gathered, scratch, description);
            block = gathered.finish(blockStrings);
        }
        static std::string_view resolve(const TextRef& t, std::string& lineScratch)
        {
            const std::string_view raw(t.data, t.size);
            if (!t.folded)
                return raw;
            Prop p;
            return splitProp(joinFolded(raw, lineScratch), p) ? p.value : std::string_view();
        }
    };

    std::string_view _text;
    std::int64_t _fromLocal;
    std::int64_t _toLocal;
    std::string _lineScratch;
    std::string _paramScratch;
    std::string _tzidScratch;
    std::array<std::pair<std::string, int>, 4> _recentParams;
    std::size_t _nextRecent = 0;
    TextScratch _textScratch;
    std::string _resolveScratch;
    std::string_view _raw;
    bool _folded = false;
    std::deque<std::string> _arena;
    EventStore _events;
    bool _open = false;
    int _depth = 0;
    TzCollector _collector;
    std::vector<std::string> _zoneNames;
    int _lastZone = -1;
    Zones _zones;
    std::vector<const Zone*> _zoneTable;
    std::deque<UidInfo> _uidInfos;
    std::deque<UidEntry> _uidEntries;
    std::vector<std::uint32_t> _uidSlots; // index + 1 into _uidEntries; 0 is free
    std::vector<std::pair<std::size_t, RawEvent*>> _linked;
    std::size_t _openUidHash = 0;
    std::size_t _expectedStarts = 0;
    bool _openUidHashed = false;
    std::vector<std::int64_t> _skip;
    std::vector<std::pair<std::int64_t, std::int64_t>> _starts;
};

} // namespace

QList<IcsEvent> parseIcs(QByteArrayView utf8, const QDateTime& from, const QDateTime& to)
{
    return Reader(std::string_view(utf8.data(), std::size_t(utf8.size())), from, to).run();
}

QList<IcsEvent> parseIcs(const QByteArray& utf8, const QDateTime& from, const QDateTime& to)
{
    return parseIcs(QByteArrayView(utf8), from, to);
}

QList<IcsEvent> parseIcs(const QString& text, const QDateTime& from, const QDateTime& to)
{
    const QByteArray utf8 = text.toUtf8();
    return parseIcs(QByteArrayView(utf8), from, to);
}

std::pair<QDateTime, QDateTime> icsWindow()
{
    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    return {QDateTime(first.addYears(-1), QTime(0, 0), Qt::LocalTime),
            QDateTime(first.addYears(2), QTime(0, 0), Qt::LocalTime)};
}

QStringList unfoldIcsLines(QStringView text)
{
    QStringList lines;
    const QString* last = nullptr;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype nl = text.indexOf(QLatin1Char('\n'), pos);
        if (nl < 0)
            nl = text.size();
        QStringView line = text.mid(pos, nl - pos);
        if (!line.isEmpty() && line.back() == QLatin1Char('\r') && nl < text.size())
            line.chop(1);
        pos = nl + 1;
        if (line.isEmpty())
            continue;
        if ((line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')) && last) {
            lines.back().append(line.mid(1));
            continue;
        }
        lines.append(line.toString());
        last = &lines.back();
    }
    return lines;
}

namespace {
std::optional<QDateTime> lineTime(QStringView line, const Zones& zones)
{
    const QByteArray utf8 = line.toUtf8();
    Prop p;
    if (!splitProp(std::string_view(utf8.data(), std::size_t(utf8.size())), p))
        return std::nullopt;
    auto raw = parseTimeValue(p.value);
    if (!raw)
        return std::nullopt;
    if (raw->date)
        return localDateTimeOfWall(raw->wall);
    const Zone* zone = &zones.local();
    std::string scratch;
    if (raw->utc)
        zone = &zones.utc();
    else if (auto tzid = findParam(p.params, "TZID", scratch))
        zone = &zones.resolve(*tzid);
    if (zone->kind() == Zone::Kind::Local)
        return localDateTimeOfWall(raw->wall);
    return localDateTimeOfWall(zones.local().wallFromUtc(zone->utcFromWall(raw->wall)));
}
} // namespace

std::optional<QDateTime> icsLineTime(QStringView line)
{
    return lineTime(line, Zones());
}

std::optional<QDateTime> icsLineTime(QStringView line, const Zones& zones)
{
    return lineTime(line, zones);
}

QString occurrenceKey(const QDateTime& local)
{
    const QDateTime t = local.timeSpec() == Qt::LocalTime ? local : local.toLocalTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(tm.hour())
        .arg(tm.minute());
}

std::optional<int> shownEndMinute(std::optional<int> startMinute, std::chrono::seconds duration,
                                  const std::optional<QDate>& endDay)
{
    if (!startMinute || endDay)
        return std::nullopt;
    const auto minutes = duration.count() / 60;
    if (minutes <= 0)
        return std::nullopt;
    return int(std::min<std::int64_t>(*startMinute + minutes, 1440));
}

} // namespace tivomer

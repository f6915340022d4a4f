/*
 * Works out where the day's timed entries stand. layout gives each slot its length, groups slots
 * that overlap directly or through others into clusters, and shares out columns within each
 * cluster; lengths come first because a slot's end depends on them. blockRect then turns a slot
 * into pixels. The remaining functions choose the hour rows and their height, snap minutes, format
 * labels and test a planned position against the overlap limit, keeping no state between calls.
 */
#include "app/ui/timeline/timeline_layout.h"

#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer::timeline {

namespace {

// Expects the cluster's indexes into laid ordered by start. Greedy columns come first and fix the
// count n; saved lanes may then rearrange them, and spans are set last from the final columns.
// With A 540-660, B 540-600 and C 600-630, A takes column 0, B column 1, and C reuses column 1
// because B ends at 600.
void finishCluster(QList<TimelineSlot>& laid, const QList<int>& cluster, const TimelineLanes& lanes)
{
    if (cluster.isEmpty())
        return;
    // Greedy columns: the lowest column free at the slot's start.
    QVarLengthArray<int, 8> lastEnd;
    for (int i : cluster) {
        TimelineSlot& s = laid[i];
        int col = -1;
        for (int c = 0; c < lastEnd.size(); ++c)
            if (lastEnd[c] <= s.start()) {
                col = c;
                break;
            }
        if (col < 0) {
            col = int(lastEnd.size());
            lastEnd.append(0);
        }
        s.col = col;
        lastEnd[col] = s.end();
    }
    const int n = int(lastEnd.size());
    int e = n;

    bool anySaved = false;
    // A single column leaves nothing to rearrange.
    if (n >= 2 && !lanes.isEmpty())
        for (int i : cluster)
            if (lanes.contains(laid[i].entry.id())) {
                anySaved = true;
                break;
            }
    if (anySaved) {
        QList<int> placed;
        placed.reserve(cluster.size());
        auto freeIn = [&](int i, int col) {
            for (int p : std::as_const(placed))
                if (laid[p].col == col && laid[p].overlaps(laid[i]))
                    return false;
            return true;
        };
        // Saved slots whose column is taken queue here ahead of those with no saved lane.
        QList<int> rest;
        for (int i : cluster) {
            const auto lane = lanes.lane(laid[i].entry.id());
            if (!lane)
                continue;
            // A lane of 0.5 among 3 columns gives floor(1.5) = 1. Clamping before the conversion
            // to int keeps oversized fractions in the last column, and a non-finite one counts as
            // 0.
            const double raw = std::isfinite(*lane) ? std::floor(*lane * n) : 0.0;
            const int t = int(std::clamp(raw, 0.0, double(n - 1)));
            if (freeIn(i, t)) {
                laid[i].col = t;
                placed.append(i);
            } else {
                rest.append(i);
            }
        }
        for (int i : cluster)
            if (!lanes.contains(laid[i].entry.id()))
                rest.append(i);
        // The search ends because a placed slot blocks one column at most, but it may go past n.
        // Take A 540-600 saved at 0, C 630-690 saved at 0.5 and B 570-660 unsaved: n is 2, A and C
        // get columns 0 and 1, and B, overlapping both, lands in column 2.
        for (int i : std::as_const(rest)) {
            int k = 0;
            while (!freeIn(i, k))
                ++k;
            laid[i].col = k;
            placed.append(i);
        }
        e = 1;
        for (int p : std::as_const(placed))
            e = std::max(e, laid[p].col + 1);
    }

    const int cols = std::max(e, 1);
    // Slots widen only within the greedy count, so an extra column opened by saved lanes is not
    // spread into.
    const int limit = std::min(e, n);
    for (int i : cluster) {
        TimelineSlot& s = laid[i];
        s.cols = cols;
        s.span = 1;
        // Grows rightwards until the next column holds a slot that overlaps this one.
        for (;;) {
            const int next = s.col + s.span;
            if (next >= limit)
                break;
            bool taken = false;
            for (int j : cluster)
                if (j != i && laid[j].col == next && laid[j].overlaps(s)) {
                    taken = true;
                    break;
                }
            if (taken)
                break;
            ++s.span;
        }
    }
}

} // namespace

// Entries without a start minute are left out, so the result can be shorter than the input.
QList<TimelineSlot> layout(const QList<Entry>& entries, const TimelineLanes& lanes)
{
    QList<TimelineSlot> laid;
    laid.reserve(entries.size());
    for (const Entry& e : entries)
        if (e.startMinute())
            laid.append(TimelineSlot{e});
    std::stable_sort(laid.begin(), laid.end(),
                     [](const TimelineSlot& a, const TimelineSlot& b) { return a.start() < b.start(); });

    // Lengths: an end after the start gives it; otherwise the gap to the next later start.
    for (qsizetype i = 0; i < laid.size(); ++i) {
        TimelineSlot& s = laid[i];
        const int start = s.start();
        const auto end = s.entry.endMinute();
        // An end at or before the start counts as no end. An entry from 10:00 to 10:05 is drawn 15
        // minutes long.
        if (end && *end - start >= 1) {
            s.minutes = std::clamp(*end - start, 15, 1440);
            continue;
        }
        s.minutes = 60;
        // Slots with the same start are passed over. For a start at 600, a next start at 620 gives
        // 30 and one at 645 gives 45.
        for (qsizetype j = i + 1; j < laid.size(); ++j)
            if (laid[j].start() > start) {
                s.minutes = std::clamp(laid[j].start() - start, 30, 60);
                break;
            }
    }

    // Clusters in the order start, longer first, then id.
    QList<int> order(laid.size());
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    // Sorts indexes, so laid keeps its own order for the caller. The id settles ties, which keeps
    // columns independent of the input order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const TimelineSlot& x = laid[a];
        const TimelineSlot& y = laid[b];
        if (x.start() != y.start())
            return x.start() < y.start();
        if (x.minutes != y.minutes)
            return x.minutes > y.minutes;
        return x.entry.id() < y.entry.id();
    });
    QList<int> cluster;
    int runningEnd = -1;
    for (int i : std::as_const(order)) {
        // A slot starting at or after the latest end so far opens a new cluster. The maximum is
        // kept because a long early slot can outlast later ones.
        if (laid[i].start() >= runningEnd) {
            finishCluster(laid, cluster, lanes);
            cluster.clear();
        }
        cluster.append(i);
        runningEnd = std::max(runningEnd, laid[i].end());
    }
    // No later slot closes the last cluster, so it is finished here.
    finishCluster(laid, cluster, lanes);
    return laid;
}

std::pair<int, int> hoursFor(const QList<Entry>& entriesOfDay)
{
    int first = 7;
    int last = 22;
    for (const Entry& e : entriesOfDay) {
        const auto s = e.startMinute();
        if (!s)
            continue;
        const int length = e.endMinute() ? *e.endMinute() - *s : 60;
        // The last row is inclusive, and the minus 1 keeps an end on the full hour from opening
        // another: 21:00 to 23:00 gives 1379 / 60 = 22.
        last = std::max(last, (*s + length - 1) / 60);
        first = std::min(first, *s / 60);
    }
    const int start = std::clamp(first, 0, 23);
    return {start, std::clamp(last, start, 23)};
}

double fittedHourHeight(double availableHeight, int rows, double hourHeight)
{
    // The upper bound is never below 20, as std::clamp needs its bounds in order. A height of 960
    // with 16 rows gives 944 / 16 = 59 before clamping.
    return std::clamp((availableHeight - 16) / std::max(rows, 1), 20.0, std::max(20.0, 1.5 * hourHeight));
}

// 62 becomes 60 and 62.5 becomes 65.
int snap(double x)
{
    return int(std::round(x / 5.0)) * 5;
}

// In an area 600 wide, column 1 of 3 starts at 200 + 52 + 1 = 253 and is 198 wide, leaving 2
// pixels between neighbours. The minimum height can make a short block reach below its end time.
QRectF blockRect(const TimelineSlot& slot, double shownMinutes, double areaWidth, int startHour, double hourHeight)
{
    const double left = slot.col * areaWidth / slot.cols + kLabelColumn + 1;
    const double width = slot.span * areaWidth / slot.cols - 2;
    const double height = std::clamp(shownMinutes / 60.0 * hourHeight, kMinBlockHeight, kMaxBlockHeight);
    return QRectF(left, yOf(slot.start(), startHour, hourHeight), width, height);
}

QString blockTimeText(const Entry& entry, int shownMinutes, bool resizing)
{
    const int start = entry.startMinute().value_or(0);
    QString text = formatMinute(start);
    if (entry.endMinute() || resizing)
        text += u"~"_s + formatMinute(std::clamp(start + shownMinutes, 0, 1440));
    return text;
}

QString hourLabel(int hour)
{
    // The double modulo brings negative hours into range too: -1 becomes 23.
    if (appLang() != AppLang::ko)
        return fmtHour(((hour % 24) + 24) % 24);
    if (hour == 0)
        return u"밤 12시"_s;
    if (hour == 12)
        return u"낮 12시"_s;
    if (hour < 12)
        return u"오전 %1시"_s.arg(hour);
    return u"오후 %1시"_s.arg(hour - 12);
}

// Sweeps over starts and ends, counting the entry itself as one. For 600 to 660 against entries at
// 590-620, 600-630 and 610-640, the count reaches 4 at minute 610, so the answer is true.
bool tooMany(const QList<Entry>& entriesOfDay, const QString& id, int start, int end)
{
    QVarLengthArray<std::pair<int, int>, 32> events;
    events.append({start, +1});
    events.append({end, -1});
    for (const Entry& e : entriesOfDay) {
        if (e.id() == id || !e.startMinute())
            continue;
        const int s = *e.startMinute();
        // Uses the entry's own length, not the minimum that layout applies for drawing.
        const int length = e.endMinute() ? *e.endMinute() - s : 60;
        if (s < end && start < s + length) {
            events.append({s, +1});
            events.append({s + length, -1});
        }
    }
    // At the same minute an end comes before a start: touching is no overlap.
    std::sort(events.begin(), events.end());
    int running = 0;
    for (const auto& [minute, change] : events) {
        running += change;
        if (running > kMaxOverlap)
            return true;
    }
    return false;
}

int ghostMinutes(const Entry& entry)
{
    const int length = entry.startMinute() && entry.endMinute() ? *entry.endMinute() - *entry.startMinute() : 60;
    // The lower bound also catches an end before the start, whose length is negative.
    return std::clamp(length, 15, 1440);
}

} // namespace tivomer::timeline

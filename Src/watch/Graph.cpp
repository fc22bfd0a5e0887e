/*
 * Keeps the readings as rows in strictly rising Unix seconds and turns a stretch of them into
 * curve points. GraphSecondOf resolves local log times, GraphAppend adds rows and GraphTrim drops
 * those past the kept span; GraphLoadRecord refills the history from a file along the same path.
 * The bisecting lookups depend on that order. GraphCurvesFor gives single rows while few are in
 * view, otherwise the low and high of each column of seconds, which GraphUpdateColumns carries
 * over in a cache. The history's generation tells the cache when times were shifted or the history
 * cleared.
 */
#include "watch/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Red sits in the lowest byte: Rgb(255, 0, 0) is 255, Rgb(0, 0, 255) is 16711680.
constexpr int32_t Rgb(int r, int g, int b) { return r + 256 * g + 65536 * b; }

// Days since 01.01.1970 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // January and February count to the year before, so a leap day comes last in its year and the
    // month lengths fit one formula. 01.01.1970 becomes year 1969: era 4, yoe 369, doy 306, doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A wall-clock reading as seconds, counted as if it were UTC.
int64_t WallSeconds(const LogTime& t)
{
    return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + int64_t{t.Hour} * 3600 + int64_t{t.Minute} * 60 + t.Second;
}

// Plain division rounds toward zero and would put the seconds on both sides of zero in one column;
// here FloorDiv(-1, 60) is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool TimeBefore(const GraphRow& r, int64_t t) { return r.time < t; }

// NaN marks a break in a curve. It equals nothing, itself included, so it has to be tested with
// std::isnan.
constexpr double Gap = std::numeric_limits<double>::quiet_NaN();

// A null v pushes a break for every role.
void PushAll(GraphCurves& out, double key, const int16_t* v)
{
    for (int c = 0; c < RoleCount; ++c) {
        out.key[c].push_back(key);
        out.value[c].push_back(v && v[c] != GraphNoValue ? v[c] / 10.0 : Gap);
    }
}

// The first value sets both ends of the range, so the starting 0 never counts as a reading.
void Note(GraphCurves& out, const GraphRow& r)
{
    for (int16_t v : r.value) {
        if (v == GraphNoValue) continue;
        const double d = v / 10.0;
        if (!out.any) {
            out.low = out.high = d;
            out.any = true;
        } else {
            out.low = std::min(out.low, d);
            out.high = std::max(out.high, d);
        }
    }
}

}  // namespace

LogTime GraphTimeOf(int64_t second)
{
    const auto at = static_cast<time_t>(second);
    struct tm tm {};
    localtime_r(&at, &tm);
    return LogTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Seconds the local clock is ahead of UTC: at +3 hours, second 0 reads 03:00 and gives 10800.
int64_t GraphOffsetAt(int64_t second) { return WallSeconds(GraphTimeOf(second)) - second; }

// Tries both offsets and keeps a candidate only if the zone really has that offset at that second.
// When the clock goes back from +2 to +1 hours, a repeated 02:30 passes with both, an hour apart,
// and near decides between them.
int64_t GraphSecondOf(const LogTime& t, std::optional<int64_t> near)
{
    // The offsets a day either side: no zone changes its offset twice in
    // two days, so these are the only ones the time can have been read with.
    const int64_t wall = WallSeconds(t);
    const int64_t before = GraphOffsetAt(wall - 86400), after = GraphOffsetAt(wall + 86400);
    int64_t found[2];
    int n = 0;
    for (const int64_t offset : {before, after}) {
        const int64_t second = wall - offset;
        // On an ordinary day both offsets are equal and give the same second, which is stored
        // once.
        if ((n == 0 || found[0] != second) && GraphOffsetAt(second) == offset) found[n++] = second;
    }
    // With the clock going from +1 to +2 hours, a 02:30 that never was is read at +1 and shows as
    // 03:30.
    if (n == 0) return wall - before;  // skipped by the clock
    // With one candidate 1 % n is 0, so the unset found[1] is not read; with two and no near, the
    // earlier wins.
    if (n == 1 || !near) return std::min(found[0], found[1 % n]);
    const int64_t d0 = found[0] - *near, d1 = found[1] - *near;
    if (std::abs(d0) != std::abs(d1)) return std::abs(d0) < std::abs(d1) ? found[0] : found[1];
    return std::min(found[0], found[1]);
}

int64_t GraphKeepSeconds(int hours, int minutes) { return int64_t(hours) * 3600 + int64_t(minutes) * 60; }

bool GraphRow::AnyValue() const
{
    return std::any_of(std::begin(value), std::end(value), [](int16_t v) { return v != GraphNoValue; });
}

GraphRow GraphRowOf(const TermoRow& row, std::optional<int64_t> near)
{
    GraphRow r;
    r.time = GraphSecondOf(row.time, near);
    for (int i = 0; i < RoleCount; ++i) r.value[i] = row.value[i] ? *row.value[i] : GraphNoValue;
    return r;
}

std::optional<int64_t> GraphNewest(const GraphHistory& h)
{
    if (h.rows.empty()) return std::nullopt;
    return h.rows.back().time;
}

void GraphAppend(GraphHistory& h, const GraphRow& row, int64_t keepSeconds)
{
    if (!h.rows.empty()) {
        const int64_t newest = h.rows.back().time;
        // A second tick within one second replaces the row, which keeps the times strictly rising.
        if (row.time == newest) {
            h.rows.back() = row;
            return;
        }
        if (row.time < newest) {
            // The clock was wrong before, or is now: either way the rows were
            // a tick apart, and the clock as it is now names them.
            const int64_t back = newest + 1 - row.time;
            // With newest 100 and a row at 90, back is 11: the old newest moves to 89, right
            // before the new row. Marks move along to stay on their rows.
            for (GraphRow& r : h.rows) r.time -= back;
            for (GraphMark& m : h.marks) m.time -= back;
            ++h.generation;
        }
    }
    h.rows.push_back(row);
    // With keepSeconds of 0 or less this removes even the row just added, so callers must not
    // count on a last row.
    GraphTrim(h, keepSeconds);
}

void GraphAppend(GraphHistory& h, const GraphRow& row, int64_t keepSeconds, const std::string& phase)
{
    GraphAppend(h, row, keepSeconds);
    // An empty phase sets no mark but is remembered below, so the same phase coming back after it
    // is marked again.
    if (phase != h.phase && !phase.empty() && !h.rows.empty()) {
        const int64_t at = h.rows.back().time;
        if (!h.marks.empty() && h.marks.back().time == at) {  // the same second again: its last phase
            h.marks.pop_back();
            // If dropping the replaced mark uncovers one of the same name, that phase simply went
            // on and needs no second mark.
            if (h.marks.empty() || h.marks.back().name != phase) h.marks.push_back(GraphMark{at, phase});
        } else {
            h.marks.push_back(GraphMark{at, phase});
        }
    }
    h.phase = phase;
}

void GraphClear(GraphHistory& h)
{
    h.rows.clear();
    h.marks.clear();
    h.phase.clear();
    ++h.generation;
}

void GraphTrim(GraphHistory& h, int64_t keepSeconds)
{
    if (keepSeconds <= 0) {
        h.rows.clear();
        h.marks.clear();
        return;
    }
    if (h.rows.empty()) return;
    // Both ends count: keeping 60 seconds with the newest row at 100 leaves 41 to 100. A mark goes
    // by its own time, even if its phase still runs.
    const int64_t oldestKept = h.rows.back().time - keepSeconds + 1;
    while (!h.rows.empty() && h.rows.front().time < oldestKept) h.rows.pop_front();
    while (!h.marks.empty() && h.marks.front().time < oldestKept) h.marks.pop_front();
}

// Only an exact second matches; the pointer holds just as long as that row is kept.
const GraphRow* GraphRowAt(const GraphHistory& h, int64_t second)
{
    const auto it = std::lower_bound(h.rows.begin(), h.rows.end(), second, TimeBefore);
    return it != h.rows.end() && it->time == second ? &*it : nullptr;
}

bool GraphLoadRecord(GraphHistory& h, const std::string& fileName, int64_t keepSeconds)
{
    GraphClear(h);
    // Nothing is to be kept, but the file is still read so that the result tells whether that
    // worked.
    if (keepSeconds <= 0) return ReadTermoFile(fileName, [](const TermoRow&) {}, 0);
    // At most one line a second: the last keepSeconds lines hold every row
    // the live run still kept, whatever the length of the record (a minute
    // more for the seconds a tick came twice). Appending row by row keeps
    // what the live run kept; each line's local time is read near the row
    // before it, as the live run read it, so the hour repeated at the end of
    // summer time follows the hour before it.
    const uint64_t tail = uint64_t(keepSeconds + 60) * TermoLineMaxBytes;
    const bool read = ReadTermoFile(
        fileName,
        [&](const TermoRow& row) { GraphAppend(h, GraphRowOf(row, GraphNewest(h)), keepSeconds, row.phase); },
        tail);
    // Rows may have been appended before the reading failed; a partial record is not left behind.
    if (!read) GraphClear(h);
    return read;
}

namespace {

// Rows must come in time order, as lowFirst records which extreme was reached last. For 200, 210,
// 190 the low ends at 190 and the high at 210, with the bit cleared: high first, then low.
void Fold(GraphColumn& col, const GraphRow& r)
{
    for (int c = 0; c < RoleCount; ++c) {
        const int16_t v = r.value[c];
        if (v == GraphNoValue) continue;
        const uint8_t bit = uint8_t(1u << c);
        if (!(col.has & bit)) {
            col.low[c] = col.high[c] = v;
            col.has |= bit;
            col.lowFirst |= bit;
        } else if (v < col.low[c]) {
            col.low[c] = v;  // the newest extreme comes second
            col.lowFirst &= uint8_t(~bit);
        } else if (v > col.high[c]) {
            col.high[c] = v;
            col.lowFirst |= bit;
        }
    }
}

GraphColumn ColumnOf(const GraphHistory& h, int64_t number, int64_t w)
{
    GraphColumn col;
    auto it = std::lower_bound(h.rows.begin(), h.rows.end(), number * w, TimeBefore);
    for (; it != h.rows.end() && it->time < (number + 1) * w; ++it) Fold(col, *it);
    return col;
}

// The rows from it on must not lie before column cc.first, or index would be negative. Seconds
// without rows still get empty columns, so a column's place follows from its number: width 10,
// first 5, time 73 gives index 2.
void FoldFrom(const GraphHistory& h, std::deque<GraphRow>::const_iterator it, GraphColumnCache& cc)
{
    for (; it != h.rows.end(); ++it) {
        const int64_t index = FloorDiv(it->time, cc.width) - cc.first;
        while (int64_t(cc.columns.size()) <= index) cc.columns.emplace_back();
        Fold(cc.columns[size_t(index)], *it);
    }
}

void PushGap(GraphCurves& out, int c, double key)
{
    if (!out.value[c].empty() && std::isnan(out.value[c].back())) return;  // one break is enough
    out.key[c].push_back(key);
    out.value[c].push_back(Gap);
}

}  // namespace

// The cache must stay with one history, because only times and the generation are compared, not
// the rows themselves.
void GraphUpdateColumns(const GraphHistory& h, int64_t w, GraphColumnCache& cc)
{
    if (h.rows.empty() || w <= 0) {
        cc = GraphColumnCache{};
        return;
    }
    const int64_t front = h.rows.front().time, back = h.rows.back().time;
    // The last test catches a history whose cached columns have all been trimmed away; without it
    // the loop below would pop the deque empty.
    const bool rebuild = cc.width != w || cc.columns.empty() || h.generation != cc.generation ||
                         back < cc.newest || front < cc.oldest || FloorDiv(front, w) > FloorDiv(cc.newest, w);
    if (rebuild) {
        cc.width = w;
        cc.first = FloorDiv(front, w);
        cc.columns.clear();
        FoldFrom(h, h.rows.begin(), cc);
    } else {
        // Columns trimmed away, and the first one again if it lost rows.
        const int64_t frontColumn = FloorDiv(front, w);
        while (cc.first < frontColumn) {
            cc.columns.pop_front();
            ++cc.first;
        }
        // An extreme cannot be taken back out of a column, so one that lost rows is folded anew
        // from those left.
        if (front > cc.oldest) cc.columns.front() = ColumnOf(h, cc.first, w);
        // The newest column again (its last row may have been replaced),
        // then the rows after it.
        const int64_t lastColumn = FloorDiv(cc.newest, w);
        cc.columns[size_t(lastColumn - cc.first)] = ColumnOf(h, lastColumn, w);
        FoldFrom(h, std::lower_bound(h.rows.begin(), h.rows.end(), (lastColumn + 1) * w, TimeBefore), cc);
    }
    cc.oldest = front;
    cc.newest = back;
    cc.generation = h.generation;
}

void GraphCurvesFor(const GraphHistory& h, int64_t from, int64_t to, int columns, GraphCurves& out,
                    GraphColumnCache* cache)
{
    for (int c = 0; c < RoleCount; ++c) {
        out.key[c].clear();
        out.value[c].clear();
    }
    out.any = false;
    out.low = out.high = 0;
    if (h.rows.empty() || to < from) return;
    columns = std::max(columns, 1);

    auto lo = std::lower_bound(h.rows.begin(), h.rows.end(), from, TimeBefore);
    auto hi = std::lower_bound(lo, h.rows.end(), to + 1, TimeBefore);
    // Up to two rows a column, single rows cost no more points than low and high would. With 1000
    // columns that is 2000 rows.
    if (hi - lo <= 2 * int64_t(columns)) {
        for (auto it = lo; it != hi; ++it) Note(out, *it);
        // One neighbour on each side lets the lines run to the edges of the view. Note has already
        // run, so they do not widen the range.
        if (lo != h.rows.begin()) --lo;
        if (hi != h.rows.end()) ++hi;
        const GraphRow* prev = nullptr;
        for (auto it = lo; it != hi; ++it) {
            if (prev && it->time - prev->time > GraphJoinSeconds) PushAll(out, double(prev->time + 1), nullptr);
            PushAll(out, double(it->time), it->value);
            prev = &*it;
        }
        return;
    }

    // Columns of w whole seconds, numbered from the clock's zero.
    const int64_t w = std::max<int64_t>(1, (to - from + columns) / columns);
    // Without a cache from the caller the columns are built from all rows on each call.
    GraphColumnCache local;
    GraphColumnCache& cc = cache ? *cache : local;
    GraphUpdateColumns(h, w, cc);
    const int64_t last = cc.first + int64_t(cc.columns.size()) - 1;
    const int64_t inFirst = FloorDiv(from, w), inLast = FloorDiv(to, w);
    // One column beyond each edge is drawn too, as far as columns exist.
    for (int64_t n = std::max(cc.first, inFirst - 1); n <= std::min(last, inLast + 1); ++n) {
        const GraphColumn& col = cc.columns[size_t(n - cc.first)];
        const double key = double(n * w) + double(w) / 2;
        const bool inside = n >= inFirst && n <= inLast;
        for (int c = 0; c < RoleCount; ++c) {
            const uint8_t bit = uint8_t(1u << c);
            if (!(col.has & bit)) {
                PushGap(out, c, key);
                continue;
            }
            const bool lowFirst = col.lowFirst & bit;
            // Both extremes share one key and make a vertical stroke; their order in time lets the
            // line enter and leave it at the right end.
            const int16_t a = lowFirst ? col.low[c] : col.high[c], b = lowFirst ? col.high[c] : col.low[c];
            out.key[c].push_back(key);
            out.value[c].push_back(a / 10.0);
            if (b != a) {
                out.key[c].push_back(key);
                out.value[c].push_back(b / 10.0);
            }
            // Edge columns count whole, so the range can include rows up to w - 1 seconds outside
            // the view.
            if (!inside) continue;
            const double lowD = col.low[c] / 10.0, highD = col.high[c] / 10.0;
            if (!out.any) {
                out.low = lowD, out.high = highD, out.any = true;
            } else {
                out.low = std::min(out.low, lowD);
                out.high = std::max(out.high, highD);
            }
        }
    }
}

GraphColours GraphDefaultColours()
{
    GraphColours c;
    c.background = Rgb(255, 255, 255);
    c.grid = Rgb(210, 210, 210);
    c.text = Rgb(40, 40, 40);
    c.curve[0] = Rgb(148, 52, 180);   // ав. ТСА: violet
    c.curve[1] = Rgb(0, 150, 200);    // ав. Конденсатор: cyan-blue
    c.curve[2] = Rgb(0, 140, 60);     // д. Колонна: green
    c.curve[3] = Rgb(220, 30, 30);    // д. Куб: red
    c.curve[4] = Rgb(230, 140, 0);    // д. браги: orange
    return c;
}

// color must point to eight values: background, grid, text and five curves. All zeros mean none
// were chosen.
GraphColours GraphColoursOf(const int32_t color[8])
{
    const GraphColours def = GraphDefaultColours();
    if (std::all_of(color, color + 8, [](int32_t c) { return c == 0; })) return def;
    GraphColours c;
    c.background = color[0];
    // A colour equal to the background would vanish, so the default steps in, and if that is equal
    // too, the inverse: on Rgb(220, 30, 30) the fourth curve becomes Rgb(35, 225, 225).
    const auto visible = [&](int32_t chosen, int32_t fallback) {
        if (chosen != c.background) return chosen;
        if (fallback != c.background) return fallback;
        return c.background ^ 0xFFFFFF;
    };
    c.grid = visible(color[1], def.grid);
    c.text = visible(color[2], def.text);
    for (int i = 0; i < RoleCount; ++i) c.curve[i] = visible(color[3 + i], def.curve[i]);
    return c;
}

// Made on the first call and kept until the program ends; TheGraphHistory gives the same object
// read-only.
GraphHistory& KeptGraphHistory()
{
    static GraphHistory history;
    return history;
}

const GraphHistory& TheGraphHistory() { return KeptGraphHistory(); }

// The graph's model: the kept history of the five roles, one row a second,
// the colours the graph draws with, and the curves of a visible range at
// the resolution of the screen. Plain data and functions; the plot widget
// (GraphPlot.h) only shows what these give.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "SensorRoles.h"
#include "records/TermoLog.h"

// A cell without a reading.
constexpr int16_t GraphNoValue = INT16_MIN;
// Rows further apart than this are not joined: the seconds between them had
// no reading (the program was down, or a tick took that long). One second
// more than a tick's own jitter at a second's edge.
constexpr int64_t GraphJoinSeconds = 2;

// Rows are keyed by Unix time, which goes on straight when the local clock
// is set back or forward for summer time; the local clock only names them.
// The local time of a Unix second, and the local clock's offset from UTC
// then (seconds, east positive).
LogTime GraphTimeOf(int64_t second);
int64_t GraphOffsetAt(int64_t second);
// The Unix second of a local time. A time the clock shows twice (the hour it
// goes back at the end of summer time) is the one nearer to `near` (the row
// before it), without one the earlier; a time the clock skips (the hour it
// goes forward) is read with the offset from UTC before the change.
int64_t GraphSecondOf(const LogTime& t, std::optional<int64_t> near = std::nullopt);

// StoreHour h, StoreMin m -> seconds kept; 0 switches the graph off.
int64_t GraphKeepSeconds(int hours, int minutes);

struct GraphRow {
    int64_t time = 0;                                                         // Unix seconds
    int16_t value[RoleCount] = {GraphNoValue, GraphNoValue, GraphNoValue, GraphNoValue, GraphNoValue};  // [0] RoleVent
    bool operator==(const GraphRow&) const = default;
    bool AnyValue() const;
};
// A record line's row, its local time read as GraphSecondOf reads it.
GraphRow GraphRowOf(const TermoRow& row, std::optional<int64_t> near = std::nullopt);

// Rows in ascending time, at most one per second. `generation` changes
// whenever rows change other than at the ends (appended, the newest
// replaced, the oldest dropped), so that kept columns are never taken for
// those of rows that are gone.
// A phase change of a run: a vertical line at its second with its name.
struct GraphMark {
    int64_t time = 0;
    std::string name;
    bool operator==(const GraphMark&) const = default;
};
struct GraphHistory {
    std::deque<GraphRow> rows;
    uint64_t generation = 0;
    std::deque<GraphMark> marks;  // ascending, none older than the oldest row
    std::string phase;            // the newest row's phase
    bool operator==(const GraphHistory& o) const { return rows == o.rows && marks == o.marks; }
};
// The second a row that follows the history is read near: its newest row's.
std::optional<int64_t> GraphNewest(const GraphHistory& h);

// Adds a row and drops what is older than keepSeconds before it. A row of
// the newest row's second takes its place. A row before it means the clock
// itself was set back (by hand, an NTP step; summer time does not move Unix
// time): the kept rows move back with it, the newest to a second before the
// new row, so nothing is lost and the time axis stays ordered. A clock set
// forward leaves a gap (the same as a program that stood still); what falls
// out of the keeping time then goes.
void GraphAppend(GraphHistory& h, const GraphRow& row, int64_t keepSeconds);
// The same with the run's phase at that row (RunPhaseName): a phase other
// than the row before's gets a mark, unless it is "" (no run under way).
void GraphAppend(GraphHistory& h, const GraphRow& row, int64_t keepSeconds, const std::string& phase);
// Empties the history.
void GraphClear(GraphHistory& h);
// Keeps the rows of the last keepSeconds seconds up to the newest row:
// those with time > newest - keepSeconds. 0 keeps nothing.
void GraphTrim(GraphHistory& h, int64_t keepSeconds);
// The row of that second, or nullptr.
const GraphRow* GraphRowAt(const GraphHistory& h, int64_t second);

// Rebuilds the history from a record file as the live run built it: every
// row appended in order, its local time read near the row before it, then
// kept to keepSeconds. False when the file cannot be read (the history is
// then left empty).
bool GraphLoadRecord(GraphHistory& h, const std::string& fileName, int64_t keepSeconds);

// The program's kept history: the rows of this run that the graph draws and
// the web panel sends. One per program, filled by the graph's tick.
GraphHistory& KeptGraphHistory();
const GraphHistory& TheGraphHistory();

// The curves of the seconds [from, to] for a plot `columns` pixels wide.
// Each curve is a list of points with NaN values where the line breaks.
// With fewer rows than two a column the rows are given as they are; with
// more, each column of whole seconds (aligned to the clock, so columns
// stay put while the view follows the present) gives its lowest and its
// highest reading. One row (or column) beyond each edge is included, so a
// line leaves the plot at its edge instead of ending short of it.
struct GraphCurves {
    std::vector<double> key[RoleCount];
    std::vector<double> value[RoleCount];  // degrees; NaN: a gap
    bool any = false;                      // some reading lies in the view
    double low = 0, high = 0;              // lowest and highest reading there
};
// The columns of the whole history at one column width, kept between calls
// so that a tick costs the columns it touched, not the whole history.
struct GraphColumn {
    int16_t low[RoleCount] = {};
    int16_t high[RoleCount] = {};
    uint8_t has = 0;       // bit c: curve c has a reading here
    uint8_t lowFirst = 0;  // bit c: its lowest came before its highest
    bool operator==(const GraphColumn&) const = default;
};
struct GraphColumnCache {
    int64_t width = 0;  // seconds a column; 0: nothing held
    int64_t first = 0;  // number of columns[0]: its seconds are first * width ...
    std::deque<GraphColumn> columns;
    int64_t oldest = 0, newest = 0;  // the history's ends when last brought up to date
    uint64_t generation = 0;         // and its generation then
};
void GraphCurvesFor(const GraphHistory& h, int64_t from, int64_t to, int columns, GraphCurves& out,
                    GraphColumnCache* cache = nullptr);
// Brings the cache up to the history at column width w; from scratch when
// the width changed or the history is not the one it followed (another
// generation, or ends that cannot have come from it).
void GraphUpdateColumns(const GraphHistory& h, int64_t w, GraphColumnCache& cache);

// Colours, red + 256 * green + 65536 * blue as the settings keep them.
struct GraphColours {
    int32_t background = 0;
    int32_t grid = 0;
    int32_t text = 0;
    int32_t curve[RoleCount] = {};
    bool operator==(const GraphColours&) const = default;
};
// Light background, grey grid, dark text, five clearly different curves.
GraphColours GraphDefaultColours();
// Graph.Color 0..7 as the graph draws them: all eight 0 (never chosen) give
// the default scheme; otherwise a grid, text or curve colour equal to the
// background is drawn in the default scheme's colour instead (or, should
// that be the background too, in the background's opposite).
GraphColours GraphColoursOf(const int32_t color[8]);

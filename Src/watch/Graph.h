// The graph's model: the kept history of the five roles, one row a second,
// the colours the graph draws with, and the curves of a visible range at
// the resolution of the screen. Plain data and functions; the plot widget
// (GraphPlot.h) only shows what these give.
#pragma once

#include <cstdint>
#include <deque>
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

// Seconds of the local wall clock since 01.01.1970 00:00 of that clock: the
// record's own time line, so a reload gives the keys the live run had.
int64_t GraphSecondOf(const LogTime& t);
LogTime GraphTimeOf(int64_t second);

// StoreHour h, StoreMin m -> seconds kept; 0 switches the graph off.
int64_t GraphKeepSeconds(int hours, int minutes);

struct GraphRow {
    int64_t time = 0;                                                         // GraphSecondOf
    int16_t value[RoleCount] = {GraphNoValue, GraphNoValue, GraphNoValue, GraphNoValue, GraphNoValue};  // [0] RoleVent
    bool operator==(const GraphRow&) const = default;
    bool AnyValue() const;
};
GraphRow GraphRowOf(const TermoRow& row);

// Rows in ascending time, at most one per second.
struct GraphHistory {
    std::deque<GraphRow> rows;
    bool operator==(const GraphHistory&) const = default;
};

// Adds a row and drops what is older than keepSeconds before it. A row of
// the newest row's second takes its place; a row before it means the clock
// was set back, and the history starts again from it (the time axis must
// stay ordered).
void GraphAppend(GraphHistory& h, const GraphRow& row, int64_t keepSeconds);
// Keeps the rows of the last keepSeconds seconds up to the newest row:
// those with time > newest - keepSeconds. 0 keeps nothing.
void GraphTrim(GraphHistory& h, int64_t keepSeconds);
// The row of that second, or nullptr.
const GraphRow* GraphRowAt(const GraphHistory& h, int64_t second);

// Rebuilds the history from a record file as the live run built it: every
// row appended in order, then kept to keepSeconds. False when the file
// cannot be read (the history is then left empty).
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
};
void GraphCurvesFor(const GraphHistory& h, int64_t from, int64_t to, int columns, GraphCurves& out,
                    GraphColumnCache* cache = nullptr);
// Brings the cache up to the history at column width w; from scratch when
// the width changed or the history is not the one it followed.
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

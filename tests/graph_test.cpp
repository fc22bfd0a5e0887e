// The graph: its kept history (trimming, gaps, the clock), the curves of a
// view, the colour scheme, the reload from the temperature record, and the
// widget in the main window's graph area read back from its pixels.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "MainWindowFixture.h"
#include "ScratchFolder.h"
#include "SensorRoles.h"
#include "control/ControlStage.h"
#include "remote/WebState.h"
#include "windows/GraphPlot.h"
#include "windows/Setting_Form.h"
#include "windows/WinFunct.h"

namespace {

// 25.12.2026 10:00:00 on the local clock.
const int64_t Base = GraphSecondOf(LogTime{2026, 12, 25, 10, 0, 0});

GraphRow Row(int64_t t, std::initializer_list<int> five)
{
    GraphRow r;
    r.time = t;
    int i = 0;
    for (int v : five) r.value[i++] = static_cast<int16_t>(v);
    return r;
}
constexpr int N = GraphNoValue;

TEST(GraphKeeping, KeepsExactlyTheLastSecondsOfTheKeepingTime)
{
    const struct {
        int hours, minutes;
        int rows;      // one a second
        int step;      // seconds between rows
        size_t kept;
    } cases[] = {
        {0, 1, 59, 1, 59},         // not yet full
        {0, 1, 60, 1, 60},
        {0, 1, 61, 1, 60},
        {0, 1, 500, 1, 60},
        {1, 0, 7200, 1, 3600},
        {0, 1, 100, 7, 9},         // a row every 7 s: 9 of them lie in the last minute
        {99, 59, 10, 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hours << " h " << c.minutes << " min, " << c.rows << " rows");
        const int64_t keep = GraphKeepSeconds(c.hours, c.minutes);
        GraphHistory h;
        for (int i = 0; i < c.rows; ++i) GraphAppend(h, Row(Base + i * c.step, {i % 1000}), keep);
        ASSERT_EQ(h.rows.size(), c.kept);
        const int64_t newest = Base + int64_t(c.rows - 1) * c.step;
        EXPECT_EQ(h.rows.back().time, newest);
        EXPECT_GT(h.rows.front().time, newest - keep);
        if (c.kept < size_t(c.rows)) {
            EXPECT_LE(h.rows.front().time - c.step, newest - keep) << "one row too many was dropped";
        }
    }
    EXPECT_EQ(GraphKeepSeconds(0, 0), 0);
    GraphHistory h;
    GraphAppend(h, Row(Base, {1}), 60);
    GraphTrim(h, 0);
    EXPECT_TRUE(h.rows.empty()) << "0 h 0 min keeps nothing";
}

TEST(GraphKeeping, ASecondTwiceReplacesItsRowAndAClockSetBackMovesTheRowsBack)
{
    GraphHistory h;
    GraphAppend(h, Row(Base, {1}), 600);
    GraphAppend(h, Row(Base + 1, {2}), 600);
    GraphAppend(h, Row(Base + 1, {3}), 600);
    ASSERT_EQ(h.rows.size(), 2u);
    EXPECT_EQ(h.rows.back().value[0], 3);
    const uint64_t generation = h.generation;
    // Back by 101 s: the rows a tick apart before the new one.
    GraphAppend(h, Row(Base - 100, {4}), 600);
    EXPECT_EQ(h.rows, (std::deque<GraphRow>{Row(Base - 102, {1}), Row(Base - 101, {3}), Row(Base - 100, {4})}));
    EXPECT_NE(h.generation, generation) << "rows moved: kept columns are not theirs";
    // Back by far more than the keeping time: all kept all the same.
    GraphAppend(h, Row(Base - 100000, {5}), 600);
    ASSERT_EQ(h.rows.size(), 4u);
    EXPECT_EQ(h.rows.front(), Row(Base - 100003, {1}));
    // Forward: a gap, and what falls out of the keeping time goes.
    GraphAppend(h, Row(Base - 100000 + 598, {6}), 600);
    EXPECT_EQ(h.rows, (std::deque<GraphRow>{Row(Base - 100001, {4}), Row(Base - 100000, {5}),
                                            Row(Base - 100000 + 598, {6})}));
}

// The points of one curve as text: "t:v" with "gap" for a break.
std::string Points(const GraphCurves& c, int curve)
{
    std::string s;
    for (size_t i = 0; i < c.key[curve].size(); ++i) {
        if (!s.empty()) s += ' ';
        s += std::to_string(int64_t(std::floor(c.key[curve][i])) - Base) + ":";
        s += std::isnan(c.value[curve][i]) ? "gap" : std::to_string(int(std::lround(c.value[curve][i] * 10)));
    }
    return s;
}

TEST(GraphCurves, GapsStayGaps)
{
    GraphHistory h;
    for (const GraphRow& r : {Row(Base + 0, {100}), Row(Base + 1, {101}), Row(Base + 2, {N}), Row(Base + 3, {103}),
                              Row(Base + 4, {104}), Row(Base + 6, {106}),  // 5 missing: still joined
                              Row(Base + 9, {109}),                        // 7, 8 missing: a break
                              Row(Base + 10, {110})})
        GraphAppend(h, r, 3600);
    GraphCurves c;
    GraphCurvesFor(h, Base, Base + 10, 400, c);
    EXPECT_EQ(Points(c, 0), "0:100 1:101 2:gap 3:103 4:104 6:106 7:gap 9:109 10:110");
    EXPECT_EQ(Points(c, 1), "0:gap 1:gap 2:gap 3:gap 4:gap 6:gap 7:gap 9:gap 10:gap") << "a role never read";
    EXPECT_TRUE(c.any);
    EXPECT_DOUBLE_EQ(c.low, 10.0);
    EXPECT_DOUBLE_EQ(c.high, 11.0);

    // One row beyond each edge, so the line reaches the edge.
    GraphCurvesFor(h, Base + 4, Base + 5, 400, c);
    EXPECT_EQ(Points(c, 0), "3:103 4:104 6:106");
    EXPECT_DOUBLE_EQ(c.low, 10.4) << "only rows inside the view set the temperature range";
    EXPECT_DOUBLE_EQ(c.high, 10.4);
}

TEST(GraphCurves, ManyRowsAColumnGiveTheColumnsLowestAndHighest)
{
    GraphHistory h;
    // Columns of 10 s over 100 s in 10 pixels; column 3 has no reading,
    // columns 6 and 7 have no rows at all.
    for (int t = 0; t < 100; ++t) {
        if (t >= 60 && t < 80) continue;
        int v = 200 + t;
        if (t == 15) v = 150;  // column 1: its low, then its high
        if (t == 17) v = 400;
        GraphAppend(h, Row(Base + t, {t >= 30 && t < 40 ? N : v}), 3600);
    }
    ASSERT_EQ(Base % 10, 0);
    GraphCurves c;
    GraphCurvesFor(h, Base, Base + 99, 10, c);
    EXPECT_EQ(Points(c, 0),
              "5:200 5:209 15:150 15:400 25:220 25:229 35:gap 45:240 45:249 55:250 55:259 65:gap 85:280 85:289 "
              "95:290 95:299");
}

// The columns kept between ticks are the columns computed afresh, whatever
// happened to the history in between.
TEST(GraphCurves, KeptColumnsEqualFreshOnes)
{
    GraphHistory h;
    GraphColumnCache kept;
    const int64_t keep = 3000;
    int64_t t = Base;
    const auto check = [&](const char* after) {
        SCOPED_TRACE(after);
        // One width of columns throughout: the kept ones are brought up to date.
        const int64_t to = h.rows.back().time, from = to - keep + 1;
        GraphCurves withCache, fresh;
        GraphCurvesFor(h, from, to, 100, withCache, &kept);
        GraphCurvesFor(h, from, to, 100, fresh);
        for (int c = 0; c < RoleCount; ++c) EXPECT_EQ(Points(withCache, c), Points(fresh, c)) << "curve " << c;
        EXPECT_EQ(withCache.low, fresh.low);
        EXPECT_EQ(withCache.high, fresh.high);
    };
    int pass = 0;  // rows of another pass over the same seconds differ
    const auto add = [&](int n, int step) {
        for (int i = 0; i < n; ++i, t += step)
            GraphAppend(h, Row(t, {int((t * 37 + pass * 71) % 200), (t % 5 == 0) ? N : int(t % 97), 300 + pass}),
                        keep);
    };
    add(1000, 1);
    check("the first rows");
    add(1, 1);
    check("one more row");
    add(2500, 1);
    check("rows trimmed at the front");
    GraphAppend(h, Row(t - 1, {-400, -400, -400}), keep);
    check("the newest row replaced");
    add(30, 13);
    check("rows with breaks");
    t += 5000;
    add(300, 1);
    check("a jump past the whole keeping time");
    t -= 20000;
    add(400, 1);
    check("the clock set back");
    // Set back by 200 s, within what the history held, while the columns
    // were not looked at (the view zoomed in to single rows), and ten
    // minutes on: no column of the rows from before may come back.
    t -= 200;
    ++pass;
    add(600, 1);
    check("the clock set back between two looks");
    GraphClear(h);  // a reload, a run started again
    t -= 300;
    ++pass;
    add(600, 1);
    check("emptied and filled again over the same seconds");
}

TEST(GraphColours, SubstitutionTable)
{
    const GraphColours def = GraphDefaultColours();
    // The default scheme is itself visible: nothing equals the background,
    // and the five curves differ.
    for (int i = 0; i < RoleCount; ++i) {
        EXPECT_NE(def.curve[i], def.background);
        for (int j = i + 1; j < RoleCount; ++j) EXPECT_NE(def.curve[i], def.curve[j]);
    }
    EXPECT_NE(def.grid, def.background);
    EXPECT_NE(def.text, def.background);

    const int32_t black = 0, white = 0xFFFFFF, red = 0x0000FF, navy = 0x800000;
    const struct {
        const char* what;
        int32_t color[8];
        GraphColours expected;
    } cases[] = {
        {"all zero: never chosen", {0, 0, 0, 0, 0, 0, 0, 0}, def},
        {"all distinct: as chosen",
         {white, 1, 2, 3, 4, 5, 6, 7},
         GraphColours{white, 1, 2, {3, 4, 5, 6, 7}}},
        {"a black background with one black curve",
         {black, white, white, red, black, 5, 6, 7},
         GraphColours{black, white, white, {red, def.curve[1], 5, 6, 7}}},
        {"grid and text equal to the background",
         {navy, navy, navy, 3, 4, 5, 6, 7},
         GraphColours{navy, def.grid, def.text, {3, 4, 5, 6, 7}}},
        {"a background equal to a curve's default colour too",
         {def.curve[2], 1, 2, 3, 4, def.curve[2], 6, 7},
         GraphColours{def.curve[2], 1, 2, {3, 4, def.curve[2] ^ 0xFFFFFF, 6, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(GraphColoursOf(c.color) == c.expected);
    }
}

LogTime TimeAt(int64_t second) { return GraphTimeOf(second); }

// A mark at each second the phase changes to another run's phase; the end
// of a run ("") marks nothing but lets the next start mark again. Marks go
// with the rows they stand at.
TEST(GraphMarks, APhaseChangeIsMarkedAtItsSecond)
{
    GraphHistory h;
    const char* phases[] = {"", "", "Разгон", "Разгон", "Стабилизация", "Стабилизация", "Стабилизация",
                            "Головы", "", "", "Дистиляция", "Дистиляция"};
    for (int s = 0; s < 12; ++s) GraphAppend(h, Row(Base + s, {700 + s}), 600, phases[s]);
    EXPECT_EQ(h.marks, (std::deque<GraphMark>{{Base + 2, "Разгон"}, {Base + 4, "Стабилизация"}, {Base + 7, "Головы"},
                                              {Base + 10, "Дистиляция"}}));
    // The same second twice: one mark, with the later name, none when that
    // is the phase before.
    GraphAppend(h, Row(Base + 12, {1}), 600, "Авария");
    EXPECT_EQ(h.marks.back(), (GraphMark{Base + 12, "Авария"}));
    GraphAppend(h, Row(Base + 12, {1}), 600, "Дистиляция");
    EXPECT_EQ(h.marks.back(), (GraphMark{Base + 10, "Дистиляция"}));
    GraphAppend(h, Row(Base + 13, {1}), 600, "Авария");
    GraphAppend(h, Row(Base + 13, {1}), 600, "Хвосты");
    EXPECT_EQ(h.marks.back(), (GraphMark{Base + 13, "Хвосты"}));
    // The clock set back: the marks move with their rows.
    GraphAppend(h, Row(Base - 100, {2}), 600, "Дистиляция");
    EXPECT_EQ(h.marks.front().time, Base + 2 - 114);
    // Out of the keeping time: gone with the rows.
    GraphAppend(h, Row(Base - 100 + 595, {3}), 600, "Дистиляция");
    EXPECT_EQ(h.marks, (std::deque<GraphMark>{{Base + 10 - 114, "Дистиляция"}, {Base + 13 - 114, "Хвосты"},
                                              {Base - 100, "Дистиляция"}}));
    GraphClear(h);
    EXPECT_TRUE(h.marks.empty());
    GraphAppend(h, Row(Base, {1}), 600, "Спирт");
    EXPECT_EQ(h.marks, (std::deque<GraphMark>{{Base, "Спирт"}})) << "a cleared history marks its first phase";
}

// After a restart the marks come back from the record's phase cells.
TEST(GraphMarks, TheRecordReloadsTheMarks)
{
    ScratchFolder folder;
    const std::string file = folder / "Termo.log";
    {
        std::ofstream out(file, std::ios::binary);
        out << "\xEF\xBB\xBF" << TermoLogHeader() << "\r\n";
        const char* phases[] = {"", "Разгон", "Разгон", "Стабилизация", "", "Дистиляция"};
        for (int s = 0; s < 6; ++s) {
            TermoRow r;
            r.time = TimeAt(Base + s);
            r.value[2] = int16_t(780 + s);
            r.phase = phases[s];
            out << TermoLineText(r) << "\r\n";
        }
        out << "25.12.2026 10:21:15;;;78.4;;\r\n";  // a line of an older record
    }
    GraphHistory h;
    ASSERT_TRUE(GraphLoadRecord(h, file, 3600 * 24 * 365));
    EXPECT_EQ(h.rows.size(), 7u);
    EXPECT_EQ(h.marks, (std::deque<GraphMark>{{Base + 1, "Разгон"}, {Base + 3, "Стабилизация"}, {Base + 5, "Дистиляция"}}));
}

TEST(GraphReload, TheRecordReloadsTheLiveHistoryExactly)
{
    ScratchFolder folder;
    ProgSetting = ProgSettingRecord{};
    ProgVar = ProgVarRecord{};
    ProgVar.LogTermo_FileName = folder / "Log/Termo_x.log";
    ProgSetting.Graph.StoreHour = 0;
    ProgSetting.Graph.StoreMin = 2;
    ResetGraph();
    ResetTermoLog();
    ResetShownRoles();
    // Three minutes with readings, errors, gaps and a role never chosen;
    // seconds 40..44 have no tick at all (a long step).
    for (int s = 0; s < 180; ++s) {
        if (s >= 40 && s < 45) continue;
        SetShownOfRole(RoleVent, RoleShown{FieldShows::NotChosen});
        SetShownOfRole(RoleColumn, s % 17 == 0 ? RoleShown{FieldShows::Error}
                                               : RoleShown{FieldShows::Value, int16_t(700 + s), 1, 0});
        SetShownOfRole(RoleStill, RoleShown{FieldShows::Value, int16_t(-5 * (s % 3)), 1, 0});
        SetShownOfRole(RoleWash, s < 100 ? RoleShown{FieldShows::Nothing} : RoleShown{FieldShows::Value, 925, 1, 0});
        GraphTick(TimeAt(Base + s));
        TermoLogTick(TimeAt(Base + s));
    }
    const GraphHistory& live = TheGraphHistory();
    ASSERT_EQ(live.rows.size(), 120u);
    GraphHistory reloaded;
    ASSERT_TRUE(GraphLoadRecord(reloaded, ProgVar.LogTermo_FileName, GraphKeepSeconds(0, 2)));
    EXPECT_TRUE(reloaded == live);

    // A record far longer than the keeping time: only its end is read, and
    // that gives what reading all of it gives.
    {
        std::ofstream out(folder / "Log/long.log", std::ios::binary);
        out << "\xEF\xBB\xBF" << TermoLogHeader() << "\r\n";
        for (int s = 0; s < 5000; ++s) {
            TermoRow r;
            r.time = TimeAt(Base + s - (s > 4000 ? 30 : 0));  // the clock set back once near the end
            if (s % 11) r.value[s % 5] = int16_t(s % 2000 - 1000);
            out << TermoLineText(r) << (s % 500 ? "\r\n" : "\r\n" + TermoLineText(r) + "\r\n");  // some twice
        }
    }
    GraphHistory whole;
    ReadTermoFile(folder / "Log/long.log", [&](const TermoRow& r) { GraphAppend(whole, GraphRowOf(r), 120); });
    ASSERT_EQ(whole.rows.size(), 120u);
    ASSERT_TRUE(GraphLoadRecord(reloaded, folder / "Log/long.log", 120));
    EXPECT_TRUE(reloaded == whole);

    EXPECT_FALSE(GraphLoadRecord(reloaded, folder / "Log/none.log", 120));
    EXPECT_TRUE(reloaded.rows.empty());
    ResetGraph();
    ResetTermoLog();
    ResetShownRoles();
}

// --- The clock stepped ------------------------------------------------------

// The process's local zone (TZ) for a test, back as it was at its end.
class LocalZone {
public:
    explicit LocalZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};
// Central European time with its summer time (from the last Sunday of March
// 02:00 to the last Sunday of October 03:00), written out, so that no
// time-zone database is needed.
constexpr const char* Cet = "CET-1CEST,M3.5.0,M10.5.0/3";

// The Unix second of a time of day in UTC.
int64_t UnixOfUtc(const LogTime& t)
{
    std::tm tm{};
    tm.tm_year = t.Year - 1900, tm.tm_mon = t.Month - 1, tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour, tm.tm_min = t.Minute, tm.tm_sec = t.Second;
    return timegm(&tm);
}
// Wall-clock arithmetic: what a clock shows `plus` seconds after it showed
// t, as its own display counts, whatever the zone.
LogTime WallClock(const LogTime& t, int64_t plus)
{
    const time_t at = UnixOfUtc(t) + plus;
    std::tm tm{};
    gmtime_r(&at, &tm);
    return LogTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Local times read back to Unix time: in a zone with summer time the hour
// repeated in October is read next to the row before it, the hour skipped
// in March with the offset before; a zone half an hour off; UTC.
TEST(GraphClock, LocalTimesAndUnixSeconds)
{
    const struct {
        const char* zone;
        LogTime local;
        std::optional<LogTime> nearUtc;  // the row before it
        LogTime utc;                     // what it is read as
        int offset;                      // the zone's offset then, seconds
        bool readsBack;                  // GraphTimeOf gives the local time again
    } cases[] = {
        {Cet, {2026, 12, 25, 10, 0, 0}, {}, {2026, 12, 25, 9, 0, 0}, 3600, true},
        {Cet, {2026, 7, 1, 12, 0, 0}, {}, {2026, 7, 1, 10, 0, 0}, 7200, true},
        {Cet, {2026, 10, 25, 2, 30, 0}, {}, {2026, 10, 25, 0, 30, 0}, 7200, true},
        {Cet, {2026, 10, 25, 2, 30, 0}, LogTime{2026, 10, 25, 0, 29, 59}, {2026, 10, 25, 0, 30, 0}, 7200, true},
        {Cet, {2026, 10, 25, 2, 0, 0}, LogTime{2026, 10, 25, 0, 59, 59}, {2026, 10, 25, 1, 0, 0}, 3600, true},
        {Cet, {2026, 10, 25, 2, 30, 0}, LogTime{2026, 10, 25, 1, 29, 59}, {2026, 10, 25, 1, 30, 0}, 3600, true},
        {Cet, {2026, 10, 25, 2, 59, 59}, LogTime{2026, 10, 25, 0, 59, 58}, {2026, 10, 25, 0, 59, 59}, 7200, true},
        {Cet, {2026, 3, 29, 2, 30, 0}, {}, {2026, 3, 29, 1, 30, 0}, 7200, false},  // shown as 03:30
        {Cet, {2026, 3, 29, 3, 0, 0}, LogTime{2026, 3, 29, 0, 59, 59}, {2026, 3, 29, 1, 0, 0}, 7200, true},
        {"IST-5:30", {2026, 12, 25, 10, 0, 0}, {}, {2026, 12, 25, 4, 30, 0}, 19800, true},
        {"UTC0", {1970, 1, 1, 0, 0, 0}, {}, {1970, 1, 1, 0, 0, 0}, 0, true},
        {"UTC0", {2024, 2, 29, 23, 59, 59}, {}, {2024, 2, 29, 23, 59, 59}, 0, true},
    };
    for (const auto& c : cases) {
        const std::string local = FormatLogTime(c.local, "%dd.%mm.%yyyy %hh:%ii:%ss");
        SCOPED_TRACE(std::string(c.zone) + " " + local);
        LocalZone zone(c.zone);
        const std::optional<int64_t> near = c.nearUtc ? std::optional(UnixOfUtc(*c.nearUtc)) : std::nullopt;
        const int64_t second = GraphSecondOf(c.local, near);
        EXPECT_EQ(second, UnixOfUtc(c.utc));
        EXPECT_EQ(GraphOffsetAt(second), c.offset);
        EXPECT_EQ(FormatLogTime(GraphTimeOf(second), "%dd.%mm.%yyyy %hh:%ii:%ss") == local, c.readsBack);
    }
}

LogTime stepClockNow;
LogTime StepClock() { return stepClockNow; }

// The local clock going back an hour at the end of summer time, forward at
// its start, and stepped an hour either way in winter (by hand, by NTP):
// the graph keeps every second it had, keyed by Unix time, and so do the
// web panel's history and the reload from the record after a restart.
TEST(GraphClockSteps, NothingKeptIsLostWhenTheClockSteps)
{
    LocalZone zone(Cet);
    ScratchFolder folder;
    const struct {
        const char* what;
        LogTime first;      // the local clock at the first tick
        int before, after;  // ticks before the step and from it on
        int step;           // seconds the clock jumps at the step
        LogTime lastUtc;    // the last tick's instant
        int64_t gap;        // seconds between the rows either side of the step
    } cases[] = {
        {"summer time ends: 03:00 CEST is 02:00 CET", {2026, 10, 25, 1, 50, 0}, 4200, 1800, -3600,
         {2026, 10, 25, 1, 29, 59}, 1},
        {"summer time starts: 02:00 CET is 03:00 CEST", {2026, 3, 29, 1, 30, 0}, 1800, 1800, 3600,
         {2026, 3, 29, 1, 29, 59}, 1},
        {"the clock set back an hour", {2026, 12, 25, 10, 0, 0}, 1800, 1800, -3600, {2026, 12, 25, 8, 59, 59}, 1},
        {"the clock set forward an hour", {2026, 12, 25, 10, 0, 0}, 1800, 1800, 3600, {2026, 12, 25, 10, 59, 59},
         3601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgSetting = ProgSettingRecord{};
        ProgVar = ProgVarRecord{};
        ProgVar.LogTermo_FileName = folder / (std::string("Log/Termo_") + std::to_string(c.step) + "_" +
                                              std::to_string(c.first.Month) + ".log");
        ProgSetting.Graph.StoreHour = 3;
        ResetGraph();
        ResetTermoLog();
        ResetShownRoles();
        SetLogClock(StepClock);
        const int ticks = c.before + c.after;
        for (int i = 0; i < ticks; ++i) {
            SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, int16_t(700 + i % 300), 1, 0});
            stepClockNow = WallClock(c.first, i + (i >= c.before ? c.step : 0));
            GraphTick(stepClockNow);
            TermoLogTick(stepClockNow);
        }
        const GraphHistory& live = TheGraphHistory();
        EXPECT_EQ(live.rows.size(), size_t(ticks)) << "every second kept";
        // A second apart, and the rows either side of the step as far apart
        // as the instants were.
        const size_t stepRow = live.rows.size() - size_t(c.after);
        std::string wrong;
        for (size_t i = 1; i < live.rows.size() && wrong.empty(); ++i)
            if (live.rows[i].time - live.rows[i - 1].time != (i == stepRow ? c.gap : 1))
                wrong = "row " + std::to_string(i) + ": " + std::to_string(live.rows[i].time - live.rows[i - 1].time);
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(live.rows.back().time, UnixOfUtc(c.lastUtc)) << "keyed by Unix time";
        EXPECT_EQ(live.rows.back().value[2], int16_t(700 + (ticks - 1) % 300));

        const auto web = nlohmann::json::parse(WebHistoryJson(0));
        ASSERT_EQ(web["t"].size(), live.rows.size());
        EXPECT_EQ(web["t"].front().get<int64_t>(), live.rows.front().time);
        EXPECT_EQ(web["t"].back().get<int64_t>(), UnixOfUtc(c.lastUtc));

        // As after a restart from a crash: the kept span from the record.
        const GraphHistory before = live;
        ResetGraph();
        GraphReloadRecord();
        EXPECT_EQ(TheGraphHistory().rows.size(), size_t(ticks)) << "the reload goes past the step";
        EXPECT_TRUE(TheGraphHistory() == before);
    }
    SetLogClock(nullptr);
    ResetGraph();
    ResetTermoLog();
    ResetShownRoles();
}

// --- The widget in the main window -----------------------------------------

class GraphArea : public MainWindowFixture {
protected:
    static void SetUpTestSuite()
    {
        MainWindowFixture::SetUpTestSuite();
        BuildGraph();
    }
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ProgSetting.Graph = GraphSettings{};
        ProgSetting.Graph.StoreHour = 10;
        ResetGraph();
        ResetShownRoles();
        ApplyGraphSettings();
        // Sensors for the column, the still and the vent tube.
        for (uint8_t role : {RoleVent, RoleColumn, RoleStill}) {
            SensorParam s;
            s.Use = role;
            ProgVar.Sensors.Sensor.push_back(s);
        }
    }
    void TearDown() override
    {
        if (WindowByNumber(WinSettingsNo)) PostEvent(WinEvent{EventKind::Close, WinSettingsNo, -1});
        ResetGraph();
        ResetShownRoles();
    }
    // Ticks of `seconds` seconds with the column at `column(s)` and the vent
    // tube and still as given (GraphNoValue: no reading).
    static void Run(int seconds, const std::function<int(int)>& column, int vent = GraphNoValue,
                    int still = GraphNoValue)
    {
        for (int s = 0; s < seconds; ++s) {
            const auto shown = [](int v) {
                return v == GraphNoValue ? RoleShown{FieldShows::Error} : RoleShown{FieldShows::Value, int16_t(v), 1, 0};
            };
            SetShownOfRole(RoleColumn, shown(column(s)));
            SetShownOfRole(RoleVent, shown(vent));
            SetShownOfRole(RoleStill, shown(still));
            GraphTick(TimeAt(Base + s));
        }
    }
    static GraphPlot* Plot() { return TheGraphPlot(); }
    static QImage Image()
    {
        Plot()->replot();
        return Plot()->grab().toImage();
    }
    static QColor Curve(int roleIndex)
    {
        return ColourToQColor(GraphColoursOf(ProgSetting.Graph.Color).curve[roleIndex]);
    }
    // Pixels of colour c in row y between the plot area's left and right.
    static int RowCount(const QImage& img, int y, const QColor& c)
    {
        const QRect area = Plot()->axisRect()->rect();
        int n = 0;
        for (int x = area.left() + 1; x < area.right(); ++x) n += img.pixelColor(x, y) == c;
        return n;
    }
    // Pixels of colour c in the busiest of the rows at `degrees` and around it.
    static int LineNear(const QImage& img, double degrees, const QColor& c)
    {
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) n = std::max(n, RowCount(img, YOf(degrees) + dy, c));
        return n;
    }
    static int YOf(double degrees) { return int(std::lround(Plot()->yAxis->coordToPixel(degrees))); }
    // A horizontal line of colour c at `degrees`: one of the rows around it
    // has the colour over most of the stretch [x0, x1].
    static bool HorizontalLine(const QImage& img, double degrees, const QColor& c, int x0, int x1)
    {
        const int y = YOf(degrees);
        for (int dy = -1; dy <= 1; ++dy) {
            int n = 0;
            for (int x = x0; x <= x1; ++x) n += img.pixelColor(x, y + dy) == c;
            if (n >= (x1 - x0 + 1) * 9 / 10) return true;
        }
        return false;
    }
};

TEST_F(GraphArea, ThePlaceholderStaysUntilTheFirstReadingAndWhileTheGraphIsOff)
{
    ASSERT_NE(Plot(), nullptr);
    Run(5, [](int) { return GraphNoValue; });
    EXPECT_FALSE(Plot()->isVisible()) << "no reading yet";
    EXPECT_TRUE(TheGraphHistory().rows.empty());
    Run(1, [](int) { return 783; });
    EXPECT_TRUE(Plot()->isVisible());

    ProgSetting.Graph.StoreHour = 0;
    ProgSetting.Graph.StoreMin = 0;
    ApplyGraphSettings();
    EXPECT_FALSE(Plot()->isVisible());
    Run(5, [](int) { return 783; });
    EXPECT_FALSE(Plot()->isVisible()) << "0 h 0 min: the graph is off";
    EXPECT_TRUE(TheGraphHistory().rows.empty());
    // The canvas under it still holds the placeholder: its red zigzag.
    const QImage canvas = control(MainGraph)->grab().toImage();
    int red = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) red += canvas.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 1000);
}

// Each phase change of the run under way is a vertical line in the text's
// colour with the phase's name beside it, at the second it began.
TEST_F(GraphArea, APhaseChangeIsAVerticalLineWithItsName)
{
    Run(100, [](int) { return 783; }, GraphNoValue, 0);
    RunsState runs;
    runs.rect.phase = RectPhase::Heating;
    RestoreRuns(runs);
    for (int s = 100; s < 200; ++s) {
        if (s == 150) {
            runs.rect.phase = RectPhase::Stabilising;
            RestoreRuns(runs);
        }
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, int16_t(700 + s / 4), 1, 0});
        GraphTick(TimeAt(Base + s));
    }
    ResetRuns();
    ASSERT_EQ(Plot()->phaseMarks().size(), 2u);
    EXPECT_EQ(Plot()->phaseMarks()[0].name->text(), QString::fromUtf8("Разгон"));
    EXPECT_EQ(Plot()->phaseMarks()[1].name->text(), QString::fromUtf8("Стабилизация"));
    const QImage img = Image();
    const QColor text = ColourToQColor(GraphColoursOf(ProgSetting.Graph.Color).text);
    const QRect area = Plot()->axisRect()->rect();
    for (const int second : {100, 150}) {
        const int x = int(std::lround(Plot()->xAxis->coordToPixel(double(Base + second))));
        int best = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            int n = 0;
            for (int y = area.top() + 1; y < area.bottom(); ++y) n += img.pixelColor(x + dx, y) == text;
            best = std::max(best, n);
        }
        EXPECT_GT(best, area.height() / 3) << "a dashed line down the plot at second " << second;
    }
    const int between = int(std::lround(Plot()->xAxis->coordToPixel(double(Base + 125))));
    int n = 0;
    for (int y = area.top() + area.height() / 2; y < area.bottom(); ++y) n += img.pixelColor(between, y) == text;
    EXPECT_EQ(n, 0) << "no line between the changes";
    ResetGraph();
    Run(1, [](int) { return 783; });
    EXPECT_TRUE(Plot()->phaseMarks().empty());
}

TEST_F(GraphArea, AConstantTemperatureIsAHorizontalLineInItsRolesColour)
{
    // The column at 78.3 while the still climbs, so the range is wide.
    Run(600, [](int) { return 783; }, GraphNoValue, 0);
    for (int s = 0; s < 600; ++s) {
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, 783, 1, 0});
        SetShownOfRole(RoleStill, RoleShown{FieldShows::Value, int16_t(600 + s / 2), 1, 0});
        GraphTick(TimeAt(Base + 600 + s));
    }
    const QImage img = Image();
    const int x0 = int(Plot()->xAxis->coordToPixel(double(Base + 100)));
    const int x1 = int(Plot()->xAxis->coordToPixel(double(Base + 1100)));
    ASSERT_LT(x0 + 100, x1);
    EXPECT_TRUE(HorizontalLine(img, 78.3, Curve(2), x0, x1));
    EXPECT_FALSE(HorizontalLine(img, 75.0, Curve(2), x0, x1)) << "and nowhere else";
    // The still's ramp is not horizontal: no row holds it over that stretch.
    EXPECT_FALSE(HorizontalLine(img, 75.0, Curve(3), x0, x1));
}

TEST_F(GraphArea, AGapIsNotBridged)
{
    // Readings, then 200 s of errors, then readings again.
    Run(600, [](int s) { return s >= 200 && s < 400 ? GraphNoValue : 783; }, GraphNoValue, 0);
    SetShownOfRole(RoleStill, RoleShown{FieldShows::Value, 900, 1, 0});
    GraphTick(TimeAt(Base + 600));
    const QImage img = Image();
    const int y = YOf(78.3);
    const auto lineAt = [&](int64_t second) {
        const int x = int(Plot()->xAxis->coordToPixel(double(Base + second)));
        for (int dy = -1; dy <= 1; ++dy)
            if (img.pixelColor(x, y + dy) == Curve(2)) return true;
        return false;
    };
    EXPECT_TRUE(lineAt(100));
    EXPECT_FALSE(lineAt(250));
    EXPECT_FALSE(lineAt(350));
    EXPECT_TRUE(lineAt(500));
}

TEST_F(GraphArea, TheChosenBackgroundFillsTheArea)
{
    const QColor bg(250, 240, 200);
    ProgSetting.Graph.Color[0] = QColorToColour(bg);
    ProgSetting.Graph.Color[1] = 0x808080;
    for (int i = 2; i < 8; ++i) ProgSetting.Graph.Color[i] = 0x000001 * i;
    ApplyGraphSettings();
    Run(120, [](int s) { return 700 + s; });
    const QImage img = Image();
    const auto share = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += img.pixelColor(x, y) == bg;
        return double(n) / (r.width() * r.height());
    };
    EXPECT_GT(share(Plot()->axisRect()->rect()), 0.8);
    EXPECT_GT(share(QRect(0, 0, Plot()->width(), 4)), 0.99) << "the margins too";
}

TEST_F(GraphArea, AThresholdLineFollowsItsSpin)
{
    ProgSetting.WinMain.d1_Limit = 750;
    FillLimits();
    GraphThresholdsChanged();
    // The vent tube steady at 70.0, the column from 60.0 to 90.0.
    Run(600, [](int s) { return 600 + s / 2; }, 700);
    const QColor vent = Curve(0);
    const int width = Plot()->axisRect()->width();
    QImage img = Image();
    // Dashed: along its row the colour comes and goes.
    EXPECT_GT(LineNear(img, 75.0, vent), width / 4);
    EXPECT_LT(LineNear(img, 75.0, vent), width * 9 / 10);
    EXPECT_EQ(LineNear(img, 80.0, vent), 0);

    auto* spin = static_cast<QAbstractSpinBox*>(control(MainVentLimit));
    spin->setFocus();
    for (int i = 0; i < 50; ++i) QTest::keyClick(spin, Qt::Key_Up);
    ASSERT_EQ(ProgSetting.WinMain.d1_Limit, 800);
    img = Image();
    EXPECT_GT(std::abs(YOf(80.0) - YOf(75.0)), 10) << "far enough to tell";
    EXPECT_GT(LineNear(img, 80.0, vent), width / 4);
    EXPECT_EQ(LineNear(img, 75.0, vent), 0);
}

// The still at 90.0 with its threshold at 90.0, and the wash's upper
// threshold there too: the curve is drawn over both dashed lines, whole.
TEST_F(GraphArea, ACurveOnAThresholdLineLiesOverIt)
{
    SensorParam wash;
    wash.Use = RoleWash;
    ProgVar.Sensors.Sensor.push_back(wash);
    ProgSetting.WinMain.d4_Limit = 900;
    ProgSetting.WinMain.d5_LimitMax = 900;
    FillLimits();
    GraphThresholdsChanged();
    Run(600, [](int) { return 783; }, 1000, 900);
    const QImage img = Image();
    const int x0 = int(Plot()->xAxis->coordToPixel(double(Base + 60)));
    const int x1 = int(Plot()->xAxis->coordToPixel(double(Base + 590)));
    ASSERT_LT(x0 + 100, x1);
    int most = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        int n = 0;
        for (int x = x0; x <= x1; ++x) n += img.pixelColor(x, YOf(90.0) + dy) == Curve(3);
        most = std::max(most, n);
    }
    EXPECT_GE(most, (x1 - x0 + 1) * 98 / 100) << "pixels of the still's curve on its row, of " << (x1 - x0 + 1);
}

// A threshold line only for a role that has a sensor: the condenser
// without one has none, with one it has its dashed line.
TEST_F(GraphArea, AThresholdLineOnlyForARoleWithASensor)
{
    const int width = Plot()->axisRect()->width();
    for (int i = 0; i < int(std::size(ThresholdDefs)); ++i) {
        const ThresholdDef& def = ThresholdDefs[i];
        for (bool sensor : {false, true}) {
            SCOPED_TRACE(testing::Message() << "threshold spin " << def.spin << (sensor ? " with" : " without")
                                            << " a sensor");
            ProgSetting.WinMain = WinMainSettings{};  // every line at 0.0, out of sight
            ProgSetting.WinMain.*(def.value) = 850;
            FillLimits();
            GraphThresholdsChanged();
            auto& sensors = ProgVar.Sensors.Sensor;
            sensors.erase(std::remove_if(sensors.begin(), sensors.end(),
                                         [&](const SensorParam& s) { return s.Use == def.role; }),
                          sensors.end());
            if (sensor) {
                SensorParam s;
                s.Use = def.role;
                sensors.push_back(s);
            }
            // The vent tube at 100.0 and the column at 78.3 hold the view.
            ResetGraph();
            Run(300, [](int) { return 783; }, 1000);
            const int n = LineNear(Image(), 85.0, Curve(def.role - 1));
            if (sensor) {
                EXPECT_GT(n, width / 4);
            } else {
                EXPECT_EQ(n, 0);
            }
        }
    }
}

TEST_F(GraphArea, ApplyGivesTheCurveItsNewColourAtOnce)
{
    Run(300, [](int) { return 783; }, GraphNoValue, 0);
    OpenSettingsWindow(SetTabGraph);
    auto* list = Control<QComboBox>(WinSettingsNo, SetColourList);
    ASSERT_NE(list, nullptr);
    const QColor chosen(10, 200, 190);
    list->setItemData(3 + 2, QColorToColour(chosen));  // "Датчик 3 (д. Колонна)", as the chooser leaves it
    // Right of the legend, which lies over the top left corner.
    const int x0 = int(Plot()->xAxis->coordToPixel(double(Base + 150)));
    const int x1 = int(Plot()->xAxis->coordToPixel(double(Base + 280)));
    EXPECT_FALSE(HorizontalLine(Image(), 78.3, chosen, x0, x1)) << "not before it is applied";
    QTest::mouseClick(Control<QPushButton>(WinSettingsNo, SetApply), Qt::LeftButton);
    EXPECT_EQ(ProgSetting.Graph.Color[5], QColorToColour(chosen));
    EXPECT_TRUE(HorizontalLine(Image(), 78.3, chosen, x0, x1));
}

TEST_F(GraphArea, TheLegendNamesTheRolesThatHaveASensor)
{
    Run(10, [](int) { return 783; });
    std::vector<std::string> names;
    for (int i = 0; i < Plot()->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(Plot()->legend->item(i)))
            names.push_back(item->plottable()->name().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"ав. ТСА", "д. Колонна", "д. Куб"}));
}

TEST_F(GraphArea, HoverShowsTheTimeAndTheFiveValuesOfThatSecond)
{
    Run(300, [](int s) { return 700 + s; }, 231);
    const int x = int(std::lround(Plot()->xAxis->coordToPixel(double(Base + 150))));
    Plot()->showCursorAt(x);
    const QString text = Plot()->cursorText();
    // The second under the pointer, give or take the width of a pixel.
    const auto second = int64_t(std::llround(Plot()->xAxis->pixelToCoord(x)));
    const QString expected = QString::fromStdString(FormatLogTime(TimeAt(second), "%hh:%ii:%ss")) +
                             QStringLiteral("\nав. ТСА: 23.1\nав. Конденсатор: —\nд. Колонна: ") +
                             QString::fromStdString(TermoCellText(int16_t(700 + (second - Base)))) +
                             QStringLiteral("\nд. Куб: —\nд. браги: —");
    EXPECT_EQ(text, expected);
    EXPECT_NEAR(double(second - Base), 150, 2);
    // The view moves on with the present; the read-out follows the second
    // now under the pointer.
    SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, 700, 1, 0});
    for (int s = 300; s < 310; ++s) GraphTick(TimeAt(Base + s));
    const auto now = int64_t(std::llround(Plot()->xAxis->pixelToCoord(x)));
    EXPECT_GT(now, second);
    EXPECT_TRUE(Plot()->cursorText().startsWith(QString::fromStdString(FormatLogTime(TimeAt(now), "%hh:%ii:%ss"))));
    Plot()->showCursorAt(0);  // over the axis labels
    EXPECT_EQ(Plot()->cursorText(), QString());
}

TEST_F(GraphArea, WheelZoomsDragPansAndDoubleClickFollowsThePresentAgain)
{
    Run(3600, [](int s) { return 700 + s % 100; });
    const QCPRange whole = Plot()->xAxis->range();
    EXPECT_DOUBLE_EQ(whole.upper, double(Base + 3599));
    EXPECT_DOUBLE_EQ(whole.lower, double(Base));

    const QPoint centre = Plot()->axisRect()->rect().center();
    QWheelEvent wheel(centre, Plot()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Plot(), &wheel);
    const QCPRange zoomed = Plot()->xAxis->range();
    EXPECT_LT(zoomed.size(), whole.size() * 0.9);
    const double under = Plot()->xAxis->pixelToCoord(centre.x());
    EXPECT_NEAR(under, (whole.lower + whole.upper) / 2, 5) << "the second under the pointer stays put";

    QTest::mousePress(Plot(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(Plot(), centre + QPoint(100, 0));
    QTest::mouseRelease(Plot(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(100, 0));
    const QCPRange panned = Plot()->xAxis->range();
    EXPECT_LT(panned.upper, zoomed.upper) << "dragging to the right goes back in time";
    EXPECT_NEAR(panned.size(), zoomed.size(), 1);

    // A new second does not move a view in the past.
    SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, 700, 1, 0});
    GraphTick(TimeAt(Base + 3600));
    ASSERT_EQ(TheGraphHistory().rows.size(), 3601u) << "the hour and the new second";
    EXPECT_EQ(TheGraphHistory().rows.front().time, Base);
    EXPECT_DOUBLE_EQ(Plot()->xAxis->range().upper, panned.upper);
    EXPECT_DOUBLE_EQ(Plot()->xAxis->range().lower, panned.lower);

    // The whole kept hour, and from now on the view moves with each second.
    QTest::mouseDClick(Plot(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_DOUBLE_EQ(Plot()->xAxis->range().upper, double(Base + 3600));
    EXPECT_DOUBLE_EQ(Plot()->xAxis->range().lower, double(Base));
    GraphTick(TimeAt(Base + 3601));
    EXPECT_DOUBLE_EQ(Plot()->xAxis->range().upper, double(Base + 3601));
    EXPECT_DOUBLE_EQ(Plot()->xAxis->range().lower, double(Base));
}

// Seen in the window: at the end of summer time the clock goes back an hour
// and the graph started again from nothing. The hour before stays, and the
// read-out names each second by the local clock of its own pass.
TEST_F(GraphArea, TheClockSetBackAnHourKeepsTheCurveBeforeIt)
{
    LocalZone zone(Cet);
    const LogTime first{2026, 10, 25, 1, 30, 0};  // CEST; 03:00 CEST is 02:00 CET
    const auto tick = [&](int s, int16_t column) {
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, column, 1, 0});
        SetShownOfRole(RoleVent, RoleShown{FieldShows::Value, 700, 1, 0});
        GraphTick(WallClock(first, s));
    };
    for (int s = 0; s < 5400; ++s) tick(s, 783);     // 01:30 to 02:59:59 CEST
    for (int s = 1800; s < 3600; ++s) tick(s, 800);  // 02:00 to 02:29:59 CET
    ASSERT_EQ(TheGraphHistory().rows.size(), 7200u);
    const int64_t start = UnixOfUtc({2026, 10, 24, 23, 30, 0});
    EXPECT_EQ(TheGraphHistory().rows.front().time, start);
    const QImage img = Image();
    const auto x = [&](int64_t s) { return int(std::lround(Plot()->xAxis->coordToPixel(double(start + s)))); };
    EXPECT_TRUE(HorizontalLine(img, 78.3, Curve(2), x(200), x(5200))) << "the curve before the step";
    EXPECT_TRUE(HorizontalLine(img, 80.0, Curve(2), x(5600), x(7000))) << "and after it";

    // 02:15 twice: in summer time with the value of then, in winter time
    // with the value of now.
    const struct {
        int64_t s;
        const char* value;
    } points[] = {{2700, "78.3"}, {6300, "80.0"}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.s);
        Plot()->showCursorAt(x(p.s));
        const auto second = time_t(std::llround(Plot()->xAxis->pixelToCoord(x(p.s))));
        std::tm local{};
        localtime_r(&second, &local);
        char hhmmss[16];
        std::strftime(hhmmss, sizeof hhmmss, "%H:%M:%S", &local);
        const QString text = Plot()->cursorText();
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(hhmmss))) << text.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("02:1"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("д. Колонна: ") + QString::fromLatin1(p.value))) << text.toStdString();
    }
    Plot()->hideCursor();
}

// The time axis names its ticks by the local clock, on its whole half hours
// and hours (also in a zone half an hour off UTC), and shows the hour the
// clock repeats at the end of summer time twice.
TEST_F(GraphArea, TheTimeAxisIsLabelledByTheLocalClock)
{
    const struct {
        const char* zone;
        LogTime firstUtc;
        int seconds;
        bool repeats;  // some label twice
    } cases[] = {
        {Cet, {2026, 10, 25, 0, 0, 0}, 3 * 3600, true},       // from 02:00 CEST to 03:59 CET
        {"IST-5:30", {2026, 12, 25, 4, 0, 0}, 5 * 3600, false},  // from 09:30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        LocalZone zone(c.zone);
        ResetGraph();
        const int64_t first = UnixOfUtc(c.firstUtc);
        for (int s = 0; s + 1 < c.seconds; ++s) GraphAppend(KeptGraphHistory(), Row(first + s, {N, N, 783}), 36000);
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, 783, 1, 0});
        GraphTick(GraphTimeOf(first + c.seconds - 1));  // the last second through the tick
        ASSERT_EQ(TheGraphHistory().rows.size(), size_t(c.seconds));
        Image();
        const QVector<double> ticks = Plot()->xAxis->tickVector();
        const QVector<QString> labels = Plot()->xAxis->tickVectorLabels();
        ASSERT_GE(ticks.size(), 3);
        const auto step = int64_t(std::llround(ticks[1] - ticks[0]));
        EXPECT_TRUE(step == 1800 || step == 3600) << step;
        std::set<QString> seen;
        bool repeated = false;
        for (int i = 0; i < ticks.size(); ++i) {
            const auto key = int64_t(std::llround(ticks[i]));
            const LogTime local = GraphTimeOf(key);
            EXPECT_EQ(labels[i].toStdString(), FormatLogTime(local, "%hh:%ii"));
            EXPECT_EQ((local.Minute * 60 + local.Second) % step, 0) << labels[i].toStdString();
            repeated = !seen.insert(labels[i]).second || repeated;
        }
        EXPECT_EQ(repeated, c.repeats);
    }
}

TEST_F(GraphArea, ARightClickOpensPopup10)
{
    Run(10, [](int) { return 783; });
    recorded().clear();
    QMenu* popup = PopupMenu(10);
    ASSERT_NE(popup, nullptr);
    QTimer::singleShot(50, popup, [popup] { popup->close(); });
    QTest::mouseClick(Plot(), Qt::RightButton, Qt::NoModifier, Plot()->rect().center());
    ASSERT_FALSE(recorded().empty());
    EXPECT_EQ(recorded().front().kind, EventKind::RightClick);
    EXPECT_EQ(recorded().front().control, MainGraph);
}

}  // namespace

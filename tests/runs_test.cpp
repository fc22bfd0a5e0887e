// The three runs on a simulated clock: rectification, distillation and the
// wash band as pure steps, scenario by scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/Distillation.h"
#include "control/Rectification.h"

namespace {

// Masks of the outputs a step wants on. Comparing on with Heater alone means that nothing else is
// on, while on & Heater asks about the heater and leaves the valves open to any state.
constexpr FunctionMask Heater = RunBit(LptRectification);
constexpr FunctionMask Heads = RunBit(LptValveHeads);
constexpr FunctionMask Spirit = RunBit(LptValveSpirit);
constexpr FunctionMask Tails = RunBit(LptValveTails);

// Looks for a part of the text in the notes gathered so far, from any step and not just the last.
bool Has(const std::vector<RunNote>& notes, const std::string& part)
{
    return std::any_of(notes.begin(), notes.end(), [&](const RunNote& n) { return n.text.find(part) != std::string::npos; });
}

// A rectification with every sensor reading, an output device that answers
// and one step a second.
struct Rect {
    // The step function gets everything it needs as arguments and keeps its memory in this state,
    // so each Rect is a run of its own and tests share nothing.
    RectState s;
    RectSettings cfg;
    RectButtons b;
    RunReadings r;
    RunContext ctx{0, true, false};
    std::vector<RunNote> notes;
    std::string refusal;
    int chimes = 0;
    FunctionMask on = 0;

    Rect()
    {
        // These values make the expected numbers easy to work out: heating ends above 65.0,
        // stabilisation lasts 120 steps, the spirit waits 60, and the heads at half duty flow 0.5
        // ml a second on average. Changing one shifts the second counts in many tests below.
        cfg.performanceMlPerHour = 3600;  // 1 ml a second while a valve is open
        cfg.stableMinutes = 2;
        cfg.headsDuty = 50;
        cfg.spiritStableMinutes = 1;
        cfg.tailsDuty = 30;
        cfg.endTenths = 900;
        cfg.columnLimit = 650;
        b.headsTensOfMl = 5;
        // Roles count from 1, so index 0 is left alone; the refusal table below uses 0 for "no
        // blind sensor". Temperatures are in tenths: 300 is 30.0.
        for (uint8_t role = 1; role <= RoleCount; ++role) r.role[role] = RunReading{true, 300};
        Column(200);
    }
    void Column(int16_t t) { r.role[RoleColumn] = RunReading{true, t}; }
    // Moves the clock, runs one step and gathers what it says. The four buttons are cleared
    // afterwards, so a press lasts one step; the hand toggles and the volumes stay as set. The
    // last refusal is kept until another replaces it, and a negative ms turns the clock back.
    FunctionMask Step(int64_t ms = 1000)
    {
        ctx.nowMs += ms;
        RectStep out = RectificationStep(s, r, cfg, b, ctx, false);
        notes.insert(notes.end(), out.notes.begin(), out.notes.end());
        if (!out.refusal.empty()) refusal = out.refusal;
        chimes += out.chime ? 1 : 0;
        b.start = b.pause = b.stop = b.skip = false;
        on = out.on;
        return on;
    }
    // Takes a pointer to the button's member, so one function serves all four. The step is of 0
    // ms: a press adds no time to the phase and no volume to a valve, and the counts of seconds
    // after it stay exact.
    void Press(bool RectButtons::*button)
    {
        b.*button = true;
        Step(0);
    }
    // Steps of a second for `seconds`; how many of them had `mask` on.
    int For(int seconds, FunctionMask mask = 0)
    {
        int count = 0;
        // Step() must stay on the left of the &&. With the mask tested first, a mask of 0 would
        // skip the step and For(30) would let no time pass. All bits of the mask have to be on for
        // a step to count.
        for (int i = 0; i < seconds; ++i) count += (Step() & mask) == mask && mask ? 1 : 0;
        return count;
    }
    // Runs until the phase is p, at most `seconds`.
    bool Until(RectPhase p, int seconds)
    {
        // The phase is checked before each step, so nothing is run if p is already reached, and
        // the loop stops right at the step that enters p.
        for (int i = 0; i < seconds && s.phase != p; ++i) Step();
        return s.phase == p;
    }
    // Started and stepped to phase p by its own rules.
    void Reach(RectPhase p)
    {
        // Needs a fresh, idle run. Each phase is entered by its own condition, so the state has
        // the times, volumes and working temperature of a real run. A failed ASSERT in here leaves
        // only this function, not the test that called it.
        Press(&RectButtons::start);
        if (p == RectPhase::Heating) return;
        Column(700);
        Step();
        if (p == RectPhase::Stabilising) return;
        // 78.3 is held from here through the heads, so it becomes the working temperature the body
        // is measured against.
        Column(783);
        ASSERT_TRUE(Until(RectPhase::Heads, 200));
        if (p == RectPhase::Heads) return;
        ASSERT_TRUE(Until(RectPhase::Spirit, 400));
        if (p == RectPhase::Spirit) return;
        // 786 is 3 tenths above the working 783, one more than the margin of 2 allows, so a single
        // step closes the valve.
        Column(786);
        Step();
        ASSERT_EQ(s.phase, RectPhase::SpiritPause);
        if (p == RectPhase::SpiritPause) return;
        Column(783);
        ASSERT_TRUE(Until(RectPhase::Spirit, 100));
        // More than 1 ml has been taken by the time the valve opens again, so this goal ends the
        // body within a few steps. It is set back to 0 below, so the caller doesn't inherit it.
        b.spiritMl = 1;  // the body taken: tails next
        ASSERT_TRUE(Until(RectPhase::Tails, 10));
        b.spiritMl = 0;
    }
};

TEST(Rectification, AWholeRunGoesThroughEveryPhaseInOrder)
{
    Rect t;
    t.Press(&RectButtons::start);
    EXPECT_EQ(t.s.phase, RectPhase::Heating);
    EXPECT_EQ(t.on, Heater) << "heater on, every valve closed";
    EXPECT_EQ(t.For(30, Heater), 30);
    EXPECT_EQ(t.s.phase, RectPhase::Heating) << "the column below its threshold";

    // One tenth above columnLimit, the smallest reading that ends the heating.
    t.Column(651);
    t.Step();
    EXPECT_EQ(t.s.phase, RectPhase::Stabilising);
    t.Column(783);
    // The step above entered the phase at second 0 and two minutes are 120 s, so after 119 steps
    // one second is left, as the text below shows, and the next step ends the phase.
    EXPECT_EQ(t.For(119, Heater), 119);
    EXPECT_EQ(t.on & ValveFunctions, 0) << "total reflux";
    EXPECT_EQ(t.s.phase, RectPhase::Stabilising);
    EXPECT_EQ(RectPhaseText(t.s, t.cfg), "Стабилизация 0:01");
    t.Step();
    EXPECT_EQ(t.s.phase, RectPhase::Heads);
    EXPECT_TRUE(t.s.haveWorking);
    EXPECT_EQ(t.s.workingTenths, 783) << "the column at the end of stabilisation";

    // 50 ml at 1 ml a second, open half of each 10 s period: about 100 s.
    int seconds = 0;
    // The limit of 200 keeps a phase that never ends from hanging the test; the check of the phase
    // after the loop then fails.
    while (t.s.phase == RectPhase::Heads && seconds < 200) {
        t.Step();
        ++seconds;
    }
    EXPECT_EQ(t.s.phase, RectPhase::Spirit);
    EXPECT_NEAR(t.s.headsMl, 50, 1);
    EXPECT_NEAR(seconds, 100, 10);
    EXPECT_EQ(RectDutyShown(t.s, t.cfg), 100);

    // The body: open while the column holds, closed above the margin.
    EXPECT_EQ(t.For(60, Heater | Spirit), 60);
    t.Column(785);  // working + margin: still holds
    EXPECT_EQ(t.Step() & Spirit, Spirit);
    // The limit is 783 + 2 = 785 and belongs to the holding side: 785 keeps the valve open, 786
    // closes it.
    t.Column(786);
    EXPECT_EQ(t.Step() & Spirit, 0);
    EXPECT_EQ(t.s.phase, RectPhase::SpiritPause);
    EXPECT_EQ(t.on & Heater, Heater);

    // Two more closings soon after each opening end the body.
    for (int closing = 2; closing <= 3; ++closing) {
        // The first closing came after more than 60 s open and started the row. Each turn waits
        // out the 60 s pause, within the 70 allowed, and closes again at once, so both count on.
        // The third closing goes straight to the tails with no pause in between.
        t.Column(783);
        ASSERT_TRUE(t.Until(RectPhase::Spirit, 70));
        t.Column(790);
        t.Step();
    }
    EXPECT_EQ(t.s.phase, RectPhase::Tails);
    // 30 % of a 10 s period is 3 s open, and 100 steps cover ten periods: 30 s, which at 1 ml a
    // second is also the 30 ml checked at the end.
    const int open = t.For(100, Tails);
    EXPECT_EQ(open, 30) << "30 % of each 10 s period";
    t.Column(901);
    t.Step();
    EXPECT_EQ(t.s.phase, RectPhase::Done);
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(t.chimes, 1);
    EXPECT_EQ(RectPhaseText(t.s, t.cfg), "Завершено");

    std::vector<std::string> phases;
    for (const RunNote& n : t.notes) phases.push_back(n.text);
    const std::vector<std::string> expected = {
        "Ректификация: разгон",        "Ректификация: стабилизация", "Ректификация: головы",
        "Ректификация: спирт",         "Ректификация: пауза спирта", "Ректификация: спирт",
        "Ректификация: пауза спирта",  "Ректификация: спирт",        "Ректификация: хвосты",
        "Ректификация: завершена",
    };
    // Every note of the run is compared, not just the phase names, so any extra message or a phase
    // told twice fails here.
    EXPECT_EQ(phases, expected);
    EXPECT_NEAR(t.s.tailsMl, 30, 1);
}

TEST(Rectification, StartStopWaitsForTheColumnToHoldWithinTheMargin)
{
    Rect t;
    t.Reach(RectPhase::SpiritPause);
    // Back within the margin for less than the stable time, then out again:
    // the wait starts anew.
    t.Column(784);
    // 50 s of the 60 needed. If the wait went on after the step at 786 instead of starting anew,
    // the valve would open after 10 more seconds and the 59 below would fail.
    t.For(50);
    t.Column(786);
    t.Step();
    t.Column(784);
    EXPECT_EQ(t.For(59, Spirit), 0);
    EXPECT_EQ(t.s.phase, RectPhase::SpiritPause);
    EXPECT_EQ(RectPhaseText(t.s, t.cfg), "Пауза спирта 0:01");
    t.Step();
    EXPECT_EQ(t.s.phase, RectPhase::Spirit);
    // Open longer than the stable time: the next closing is the first of a row.
    t.For(61);
    t.Column(786);
    t.Step();
    EXPECT_EQ(t.s.closings, 1);
    EXPECT_EQ(t.s.phase, RectPhase::SpiritPause);
}

TEST(Rectification, WithNoStableTimeTheSpiritValveStaysClosedWhileTheColumnIsAbove)
{
    Rect t;
    t.cfg.spiritStableMinutes = 0;
    t.Reach(RectPhase::SpiritPause);
    // A wait of zero is over at once, so only the temperature keeps the valve closed here. Without
    // that condition it would open at the first step, with the column still at 786.
    EXPECT_EQ(t.For(30, Spirit), 0) << "the column is still above working + margin";
    EXPECT_EQ(t.s.phase, RectPhase::SpiritPause);
    t.Column(785);
    EXPECT_EQ(t.Step() & Spirit, Spirit) << "back within the margin: open at once";
    EXPECT_EQ(t.s.phase, RectPhase::Spirit);
}

// With no stable time the column swings: closed, back at once, open, over
// again. Closings within a minute of their opening still make a row and end
// the body; a closing after a longer opening begins a new row.
TEST(Rectification, WithNoStableTimeARowOfQuickClosingsEndsTheBody)
{
    Rect t;
    t.cfg.spiritStableMinutes = 0;
    t.Reach(RectPhase::Spirit);
    // One swing: the valve stays open for the given seconds, a step at 786 closes it, and a step
    // at 783 opens it again at once, as there is no stable time to wait. It ends in the spirit
    // phase, ready for the next.
    auto swing = [&](int openSeconds) {
        t.For(openSeconds);
        t.Column(786);
        t.Step();
        t.Column(783);
        t.Step();
    };
    swing(61);  // a long opening: the first of a row
    EXPECT_EQ(t.s.closings, 1);
    EXPECT_EQ(t.s.phase, RectPhase::Spirit);
    swing(5);
    EXPECT_EQ(t.s.closings, 2);
    EXPECT_EQ(t.s.phase, RectPhase::Spirit);
    // The third closing is written out because it ends the body: the phase is checked right after
    // the step at 786, without the step back.
    t.For(5);
    t.Column(786);
    t.Step();
    EXPECT_EQ(t.s.phase, RectPhase::Tails) << "the third closing in a row";
}

// The column above the margin and never back: no second closing can come,
// so a pause as long as a whole row of closings ends the body.
TEST(Rectification, AColumnThatDoesNotComeBackEndsTheBody)
{
    const struct {
        int stableMinutes;
        int closings;
        int pauseSeconds;
    } cases[] = {{1, 3, 180}, {4, 3, 720}, {0, 3, 180}, {2, 2, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stableMinutes << " min, " << c.closings << " closings");
        Rect t;
        t.cfg.spiritStableMinutes = c.stableMinutes;
        t.cfg.closingsToEnd = c.closings;
        t.Reach(RectPhase::Spirit);
        t.Column(786);
        t.Step();
        ASSERT_EQ(t.s.phase, RectPhase::SpiritPause);
        // One second short of the limit the pause still holds; the next step must end it. The
        // column stays at 786 throughout, so the wait within the margin never begins.
        t.For(c.pauseSeconds - 1);
        EXPECT_EQ(t.s.phase, RectPhase::SpiritPause);
        t.Step();
        EXPECT_EQ(t.s.phase, RectPhase::Tails);
        EXPECT_TRUE(Has(t.notes, "колонна не вернулась к рабочей температуре"));
    }
}

// The heads hold the head low through the stabilisation; the body is
// measured against the column as it stands when the body begins, also
// after a skip of the heads.
TEST(Rectification, TheWorkingTemperatureIsTakenAgainWhenTheBodyBegins)
{
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "heads skipped by the operator" : "heads taken");
        Rect t;
        t.Press(&RectButtons::start);
        t.Column(700);
        t.Step();
        t.Column(780);  // the heads in the column
        ASSERT_TRUE(t.Until(RectPhase::Heads, 200));
        EXPECT_EQ(t.s.workingTenths, 780) << "taken at the end of the stabilisation";
        t.Column(783);  // the heads going out
        if (skip)
            t.Press(&RectButtons::skip);
        else
            ASSERT_TRUE(t.Until(RectPhase::Spirit, 400));
        ASSERT_EQ(t.s.phase, RectPhase::Spirit);
        EXPECT_EQ(t.s.workingTenths, 783);
        // Measured against the old 780 the limit would be 782, and both 783 and 785 would close
        // the valve. Taken again at 783, the limit is 785 and the body runs.
        t.Column(785);  // within 0.2 of the body's start, 0.5 above the stabilisation's
        EXPECT_EQ(t.For(30, Spirit), 30) << "the body runs";
        t.Column(786);
        t.Step();
        EXPECT_EQ(t.s.phase, RectPhase::SpiritPause);
    }
}

TEST(Rectification, TheBodyVolumeOfField26EndsTheBody)
{
    Rect t;
    t.Reach(RectPhase::Spirit);
    t.b.spiritMl = 40;
    EXPECT_TRUE(t.Until(RectPhase::Tails, 60));
    // Volume grows by 1 ml a step, so the goal can be passed by up to one step's flow; the extra
    // 0.01 is for rounding.
    EXPECT_NEAR(t.s.spiritMl, 40, 1.01);
}

TEST(Rectification, HeadsSpinAtZeroSkipsTheHeads)
{
    Rect t;
    t.b.headsTensOfMl = 0;
    t.Press(&RectButtons::start);
    t.Column(700);
    t.Step();
    // Stabilisation takes 120 s. The 130 allowed leave no room for a heads phase, which takes
    // about 100 s for 50 ml.
    EXPECT_TRUE(t.Until(RectPhase::Spirit, 130));
    EXPECT_EQ(t.s.headsMl, 0);
    EXPECT_FALSE(Has(t.notes, "головы"));
}

TEST(Rectification, SkipGoesToTheNextPhase)
{
    const struct {
        RectPhase from, to;
    } rows[] = {
        {RectPhase::Heating, RectPhase::Stabilising}, {RectPhase::Stabilising, RectPhase::Heads},
        {RectPhase::Heads, RectPhase::Spirit},        {RectPhase::Spirit, RectPhase::Tails},
        {RectPhase::SpiritPause, RectPhase::Tails},   {RectPhase::Tails, RectPhase::Done},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(RectPhaseName(row.from));
        Rect t;
        t.Reach(row.from);
        // Checked again here because a failed ASSERT inside Reach returns only from Reach and the
        // test would go on from a wrong phase.
        ASSERT_EQ(t.s.phase, row.from);
        t.Press(&RectButtons::skip);
        EXPECT_EQ(t.s.phase, row.to);
        EXPECT_EQ(t.on & Heater, row.to == RectPhase::Done ? 0 : Heater);
    }
}

TEST(Rectification, PauseClosesTheValvesKeepsTheHeaterAndStopsTheClock)
{
    Rect t;
    t.Reach(RectPhase::Stabilising);
    t.For(60);
    t.Press(&RectButtons::pause);
    // 600 s is ten times what was left of the phase, so a clock still running would have ended it
    // long ago.
    EXPECT_EQ(t.For(600, Heater), 600) << "the heater stays on";
    EXPECT_EQ(t.s.phase, RectPhase::Stabilising) << "the phase's time stood still";
    EXPECT_EQ(RectPhaseText(t.s, t.cfg), "Пауза: Стабилизация 1:00");
    t.Press(&RectButtons::start);
    // 60 of the 120 s were used before the pause, so the heads must come within the rest. Starting
    // after a pause goes on with the phase and doesn't begin it anew.
    EXPECT_TRUE(t.Until(RectPhase::Heads, 61));

    Rect body;
    body.Reach(RectPhase::Spirit);
    body.Press(&RectButtons::pause);
    EXPECT_EQ(body.on, Heater);
    // An exact comparison of doubles is right here: while paused nothing may be added, not even a
    // rounding's worth.
    const double taken = body.s.spiritMl;
    body.For(100);
    EXPECT_EQ(body.s.spiritMl, taken) << "nothing flows while paused";
    body.Press(&RectButtons::start);
    EXPECT_EQ(body.on & Spirit, Spirit);
}

TEST(Rectification, StopTurnsEverythingOffAndGoesIdle)
{
    for (RectPhase p : {RectPhase::Heating, RectPhase::Heads, RectPhase::Spirit, RectPhase::Tails}) {
        SCOPED_TRACE(RectPhaseName(p));
        Rect t;
        t.Reach(p);
        // The toggle is held down before the stop and stays so, since Step clears only the
        // buttons. A run's end must therefore close hand-opened valves as well.
        t.b.handTails = true;
        t.Press(&RectButtons::stop);
        EXPECT_EQ(t.on, 0);
        EXPECT_EQ(t.s.phase, RectPhase::Idle);
        EXPECT_EQ(t.For(20, Tails), 0) << "a pressed toggle opens nothing outside a run";
    }
}

TEST(Rectification, StartIsRefusedAndNothingTurnsOn)
{
    const struct {
        const char* name;
        bool deviceReady, emergency, otherRun;
        uint8_t blindRole;
        const char* says;
    } rows[] = {
        {"no output device", false, false, false, 0, "Устройство вывода"},
        {"an emergency", true, true, false, 0, "авария"},
        {"a distillation under way", true, false, true, 0, "дистиляция"},
        {"no vent tube reading", true, false, false, RoleVent, "ав. ТСА"},
        {"no condenser reading", true, false, false, RoleCondenser, "ав. Конденсатор"},
        {"no column reading", true, false, false, RoleColumn, "д. Колонна"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rect t;
        t.ctx.deviceReady = row.deviceReady;
        t.ctx.emergency = row.emergency;
        if (row.blindRole) t.r.role[row.blindRole].valid = false;
        // Calls the step function directly, because Step passes false for the other run, and one
        // row needs it true.
        t.b.start = true;
        t.ctx.nowMs += 1000;
        const RectStep out = RectificationStep(t.s, t.r, t.cfg, t.b, t.ctx, row.otherRun);
        EXPECT_NE(out.refusal.find(row.says), std::string::npos) << out.refusal;
        EXPECT_EQ(out.on, 0);
        EXPECT_EQ(t.s.phase, RectPhase::Idle);
    }
    Rect still;  // a still sensor missing does not stop a rectification
    // A rectification checks the vent, condenser and column before it starts, but doesn't need the
    // still or the wash. For a distillation, below, a blind still is a reason to refuse.
    still.r.role[RoleStill].valid = false;
    still.r.role[RoleWash].valid = false;
    still.Press(&RectButtons::start);
    EXPECT_TRUE(still.refusal.empty()) << still.refusal;
    EXPECT_EQ(still.on, Heater);
}

TEST(Rectification, AnEmergencyStopsEveryPhaseAtOnceAndOnlyStartResumesIt)
{
    for (RectPhase p : {RectPhase::Heating, RectPhase::Stabilising, RectPhase::Heads, RectPhase::Spirit,
                        RectPhase::SpiritPause, RectPhase::Tails}) {
        SCOPED_TRACE(RectPhaseName(p));
        Rect t;
        t.Reach(p);
        t.b.handHeads = true;  // not even the operator's valve stays open
        t.ctx.emergency = true;
        // The whole mask is 0, so the heater goes off too, unlike in a pause, which keeps it on.
        EXPECT_EQ(t.Step(), 0) << "off within the step that sees the emergency";
        EXPECT_EQ(RectPhaseText(t.s, t.cfg), "Авария");
        EXPECT_TRUE(Has(t.notes, "авария"));
        t.Press(&RectButtons::start);
        EXPECT_EQ(t.on, 0) << "refused while the emergency lasts";
        EXPECT_FALSE(t.refusal.empty());
        t.ctx.emergency = false;
        // The emergency is over and the phase is still remembered, yet the heater stays off until
        // the operator presses start.
        EXPECT_EQ(t.For(30, Heater), 0) << "no restart by itself";
        // The toggle is let go before the start, so that the run resumes without a valve held open
        // by hand.
        t.b.handHeads = false;
        t.Press(&RectButtons::start);
        EXPECT_EQ(t.s.phase, p) << "the interrupted phase resumes";
        EXPECT_EQ(t.on & Heater, Heater);
    }
}

TEST(Rectification, ABlindColumnHoldsTheValvesAndTheRunResumesByItself)
{
    Rect t;
    t.Reach(RectPhase::Spirit);
    t.r.role[RoleColumn].valid = false;
    // The drop-out is borne for four steps; the fifth second without a reading sets the hold.
    // Until then the valve goes on as before.
    EXPECT_EQ(t.For(4, Spirit), 4) << "a short drop-out changes nothing";
    t.Step();
    EXPECT_TRUE(t.s.hold);
    EXPECT_EQ(t.on, Heater) << "total reflux: heater on, valves closed";
    const size_t told = t.notes.size();
    t.For(30);
    // The count is the same 30 steps later: the hold is told when it begins and not at every step.
    // The one note more below is for its end.
    EXPECT_EQ(t.notes.size(), told) << "told once";
    t.Column(783);
    t.Step();
    EXPECT_FALSE(t.s.hold);
    EXPECT_EQ(t.on & Spirit, Spirit);
    EXPECT_EQ(t.notes.size(), told + 1);
}

TEST(Rectification, TheOperatorsToggleOpensItsValveAndIsCounted)
{
    Rect t;
    t.Reach(RectPhase::Heating);
    t.b.handSpirit = true;
    // The toggle opens the valve during heating, long before the spirit phase, and its flow counts
    // as spirit: 10 s at 1 ml a second are 10 ml.
    EXPECT_EQ(t.For(10, Heater | Spirit), 10);
    t.b.handSpirit = false;
    t.Step();
    EXPECT_NEAR(t.s.spiritMl, 10, 0.01);
    EXPECT_EQ(t.on, Heater);

    Rect idle;  // no run: a toggle opens nothing
    idle.b.handHeads = idle.b.handSpirit = idle.b.handTails = true;
    EXPECT_EQ(idle.For(5, Heads), 0);
    EXPECT_EQ(idle.on, 0);
}

TEST(Rectification, AClockThatStepsBackTakesNothing)
{
    Rect t;
    t.Reach(RectPhase::Spirit);
    const double taken = t.s.spiritMl;
    // An hour back. The volume must neither fall nor jump, and the next step is measured from the
    // new time, so it adds its usual 1 ml and not an hour's worth.
    t.Step(-3600 * 1000);
    EXPECT_EQ(t.s.spiritMl, taken);
    t.Step();
    EXPECT_NEAR(t.s.spiritMl, taken + 1, 0.01);
}

// Distillation: one heater, the still's threshold as its end.
struct Dist {
    DistState s;
    RunReadings r;
    RunContext ctx{0, true, false};
    std::vector<RunNote> notes;
    std::string refusal;
    int chimes = 0;
    // Always one second a step, with the threshold fixed at 950, or 95.0. The buttons are given
    // per call, start first and then stop. Unlike in Rect, the refusal is replaced at every step,
    // so a test must look at it right after the step that was refused.
    FunctionMask Step(StartStop b = {}, bool otherRun = false)
    {
        ctx.nowMs += 1000;
        DistStep out = DistillationStep(s, r, 950, b, ctx, otherRun);
        notes.insert(notes.end(), out.notes.begin(), out.notes.end());
        refusal = out.refusal;
        chimes += out.chime ? 1 : 0;
        return out.on;
    }
    Dist()
    {
        for (uint8_t role = 1; role <= RoleCount; ++role) r.role[role] = RunReading{true, 300};
    }
};

TEST(Distillation, HeatsUntilTheStillPassesItsThresholdThenEnds)
{
    Dist t;
    EXPECT_EQ(t.Step({true, false}), RunBit(LptDistillation));
    // The threshold itself still heats, and only 951 ends the run.
    t.r.role[RoleStill].tenths = 950;
    EXPECT_EQ(t.Step(), RunBit(LptDistillation)) << "at the threshold: not yet past it";
    t.r.role[RoleStill].tenths = 951;
    EXPECT_EQ(t.Step(), 0);
    EXPECT_EQ(t.chimes, 1);
    EXPECT_TRUE(Has(t.notes, "завершена"));
    EXPECT_EQ(t.Step(), 0) << "ended: stays off";
}

TEST(Distillation, RefusalsEmergencyBlindStillAndStop)
{
    Dist other;
    EXPECT_EQ(other.Step({true, false}, true), 0);
    EXPECT_NE(other.refusal.find("ректификация"), std::string::npos);

    Dist noStill;
    noStill.r.role[RoleStill].valid = false;
    EXPECT_EQ(noStill.Step({true, false}), 0);
    EXPECT_NE(noStill.refusal.find("д. Куб"), std::string::npos);

    Dist t;
    t.Step({true, false});
    // As with a rectification, the emergency turns the heater off and its end doesn't turn it on;
    // the run needs a new start.
    t.ctx.emergency = true;
    EXPECT_EQ(t.Step(), 0);
    t.ctx.emergency = false;
    EXPECT_EQ(t.Step(), 0) << "no restart by itself";
    EXPECT_EQ(t.Step({true, false}), RunBit(LptDistillation));

    // Without the still's reading the end cannot be seen: heater off after 5 s.
    t.r.role[RoleStill].valid = false;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Step(), RunBit(LptDistillation));
    EXPECT_EQ(t.Step(), 0);
    // A lost reading is different from an emergency: once the still is seen again the heater comes
    // back by itself, with no start pressed.
    t.r.role[RoleStill].valid = true;
    EXPECT_EQ(t.Step(), RunBit(LptDistillation));
    EXPECT_EQ(t.Step({false, true}), 0);
    EXPECT_FALSE(t.s.on);
}

TEST(WashBand, HeatsBelowCoolsAboveEachToTheMiddleNeverBoth)
{
    constexpr FunctionMask Low = RunBit(LptWashLow);
    constexpr FunctionMask High = RunBit(LptWashHigh);
    WashState s;
    RunReadings r;
    RunContext ctx{0, true, false};
    // Runs the band from 240 to 280 one second on, keeping s between calls. The middle where both
    // heating and cooling stop is 260.
    auto step = [&](int16_t wash, StartStop b = {}) {
        r.role[RoleWash] = RunReading{true, wash};
        ctx.nowMs += 1000;
        return WashBandStep(s, r, 240, 280, b, ctx);
    };
    // The rows are one sequence and their order matters, because the output depends on what was on
    // before: 250 gives nothing in the first row but Low in the fourth, after 239 had started the
    // heating.
    const struct {
        int16_t wash;
        FunctionMask on;
    } rows[] = {
        {250, 0},    {240, 0},   {239, Low},  {250, Low},  {259, Low}, {260, 0}, {270, 0},
        {280, 0},    {281, High}, {270, High}, {261, High}, {260, 0}, {230, Low},
        {300, High},  // straight from below to above: the heater gives way
    };
    EXPECT_EQ(step(250, {true, false}).on, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wash);
        const FunctionMask on = step(row.wash).on;
        EXPECT_EQ(on, row.on);
        // The two outputs work against each other, so no step may have both on, not even the last
        // row, which jumps from heating at 230 to cooling at 300.
        EXPECT_NE(on, Low | High);
    }
    ctx.emergency = true;
    EXPECT_EQ(step(300).on, High) << "the emergency is the still's, not the wash tank's";
    ctx.emergency = false;
    EXPECT_EQ(step(300, {false, true}).on, 0);
    // 200 is far below the band and would turn the heating on if the stop hadn't ended the
    // regulation.
    EXPECT_EQ(step(200).on, 0) << "stopped";

    WashState reversed;
    r.role[RoleWash] = RunReading{true, 200};
    // The limits are given the wrong way round, 280 as the lower and 240 as the upper. The start
    // is refused and the state stays off.
    const WashResult refused = WashBandStep(reversed, r, 280, 240, {true, false}, ctx);
    EXPECT_FALSE(refused.refusal.empty());
    EXPECT_FALSE(reversed.on);

    WashState blind;
    WashBandStep(blind, r, 240, 280, {true, false}, ctx);
    r.role[RoleWash].valid = false;
    // Begins as Low, so the 0 expected below can only come from the steps. The wash is at 200 when
    // the band starts, and five seconds without a reading must turn the heating off and set the
    // hold.
    FunctionMask on = Low;
    for (int i = 0; i < 5; ++i) {
        ctx.nowMs += 1000;
        on = WashBandStep(blind, r, 240, 280, {}, ctx).on;
    }
    EXPECT_EQ(on, 0);
    EXPECT_TRUE(blind.hold);
}

}  // namespace

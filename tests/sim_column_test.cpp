// The column model behind the bus emulator: the ethanol-water curve, the
// still's energy balance, the shapes of a whole run, the condenser and the
// vent tube, the wash tank, the pin table; then the model on the bus, in
// process and in the owsim tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <vector>

#include "ColumnModel.h"
#include "OwSimColumn.h"
#include "SimMemoryPort.h"
#include "SimPty.h"
#include "bus/OWire_Module.h"

namespace {

using owsim::ColumnFunction;
using owsim::ColumnModel;
using owsim::ColumnParams;
using owsim::ColumnPlace;
using owsim::ColumnState;
using owsim::Receiver;
using owsim::RelaysFor;
using F = ColumnFunction;

double Temp(const ColumnModel& m, ColumnPlace p) { return m.Temperature(p); }
double Still(const ColumnModel& m) { return Temp(m, ColumnPlace::Still); }
double Head(const ColumnModel& m) { return Temp(m, ColumnPlace::Column); }
// Receivers and places serve as indexes into the arrays of the state.
double Ml(const ColumnModel& m, Receiver r) { return m.State().receiverMl[size_t(r)]; }

// owsim steps the model every 20 ms of wall time: 12 model seconds at speed 600.
constexpr double TickAt600 = 12;

// Steps until `done` holds or `limitS` model seconds have passed; true if it held.
template <typename Done>
bool StepUntil(ColumnModel& m, uint8_t relays, double limitS, Done done)
{
    // The condition is tested before each step, so a state already reached costs no model time.
    // The last step may overshoot the limit by less than one tick.
    for (double t = 0; t < limitS; t += TickAt600) {
        if (done())
            return true;
        m.Step(TickAt600, relays);
    }
    // Tests once more, because the final step may have been the one that got there.
    return done();
}

// ---- The ethanol-water curve ----

TEST(ColumnCurve, BubblePointsAreTheTabulatedOnes)
{
    // Ethanol-water at 1 atm, liquid mole fraction and boiling point.
    struct {
        double x, c;
    } rows[] = {{0.0, 100.0}, {0.019, 95.5}, {0.072, 89.0}, {0.166, 84.1},
                {0.327, 81.5}, {0.508, 79.8}, {0.747, 78.4}, {owsim::AzeotropeX, 78.15}};
    for (const auto& r : rows)
        EXPECT_NEAR(owsim::BubblePointC(r.x), r.c, 0.05) << "x = " << r.x;
}

TEST(ColumnCurve, FallsToTheAzeotropeAndTheVapourIsRicherThanTheLiquid)
{
    // Walks up the liquid fraction in steps of 0.001, comparing each boiling point with the one
    // before. Equal neighbours are allowed, a rise is not.
    double last = owsim::BubblePointC(0);
    EXPECT_DOUBLE_EQ(last, 100.0);
    for (double x = 0.001; x <= owsim::AzeotropeX; x += 0.001) {
        const double c = owsim::BubblePointC(x);
        EXPECT_LE(c, last) << "x = " << x;
        last = c;
        const double y = owsim::EquilibriumVapour(x);
        EXPECT_GT(y, x) << "ethanol leaves faster than water below the azeotrope, x = " << x;
        // Bubble and dew points of one equilibrium pair are one temperature.
        EXPECT_NEAR(owsim::DewPointC(y), c, 0.05) << "x = " << x;
    }
    // At the azeotrope vapour and liquid have the same composition, which is why boiling can't
    // enrich it further.
    EXPECT_NEAR(owsim::EquilibriumVapour(owsim::AzeotropeX), owsim::AzeotropeX, 1e-9);
    EXPECT_NEAR(owsim::BubblePointC(owsim::AzeotropeX), 78.15, 1e-9);
    // Nothing beyond the azeotrope comes out of a column: held there.
    EXPECT_NEAR(owsim::BubblePointC(1.0), 78.15, 1e-9);
}

TEST(ColumnCurve, AlcoholByVolumeAndMoleFraction)
{
    // For 40 % by volume, a litre holds about 316 g of ethanol (6.85 mol) and 599 g of water (33.2
    // mol), so x = 6.85 / 40.1 = 0.171.
    struct {
        double abv, x;
    } rows[] = {{0.0, 0.0}, {0.10, 0.033}, {0.40, 0.171}, {0.965, 0.895}, {1.0, 1.0}};
    for (const auto& r : rows) {
        EXPECT_NEAR(owsim::MoleFractionOfAbv(r.abv), r.x, 0.002) << r.abv;
        // The two conversions must undo each other far more closely than the table's tolerance.
        EXPECT_NEAR(owsim::AbvOfMoleFraction(owsim::MoleFractionOfAbv(r.abv)), r.abv, 1e-9) << r.abv;
    }
}

// ---- The still ----

TEST(ColumnStill, HeatsByPowerOverHeatCapacity)
{
    ColumnModel m;
    m.Step(600, RelaysFor({F::Rectification}));
    // 2 kW for 10 min into 20 l of 10 % wash (18 kg of water at 4.19 kJ/(kg K),
    // 1.6 kg of ethanol at 2.44, a kettle of ~3 kJ/K: 82 kJ/K) is 14.6 K, less
    // a little for the losses.
    EXPECT_GT(Still(m) - 20, 14.0);
    // The upper bound is the rise without losses. A result above it would mean the model makes
    // heat from nothing.
    EXPECT_LT(Still(m) - 20, 14.7);
    EXPECT_FALSE(m.State().boiling);

    // Half the power, half the rise.
    ColumnParams half;
    half.heaterW = 1000;
    ColumnModel h(half);
    h.Step(600, RelaysFor({F::Rectification}));
    // Not exactly half: the cooler still also loses less to the room, which the 0.1 K allows for.
    EXPECT_NEAR(Still(h) - 20, (Still(m) - 20) / 2, 0.1);
}

TEST(ColumnStill, WithTheHeaterOffCoolsTowardsTheRoomAndNeverBelowIt)
{
    // The second room is colder than the default 20 degrees, so the end temperature has to follow
    // the parameter and not a fixed value.
    for (double room : {20.0, 5.0}) {
        ColumnParams p;
        p.roomC = room;
        ColumnModel m(p);
        // Starts the cooling from a boiling still, so the two days below also cover the end of the
        // boil.
        ASSERT_TRUE(StepUntil(m, RelaysFor({F::Rectification}), 4 * 3600, [&] { return m.State().boiling; }));
        double last = Still(m);
        // Two days in steps of a minute. The temperature may pause but not rise, and it has to
        // stay above the room, which an overshooting step would break.
        for (int minute = 0; minute < 48 * 60; ++minute) {
            m.Step(60, 0);
            const double c = Still(m);
            ASSERT_LE(c, last) << "minute " << minute;
            ASSERT_GT(c, room) << "minute " << minute;
            last = c;
        }
        EXPECT_LT(last - room, 0.5) << "room " << room;
        for (ColumnPlace place : {ColumnPlace::Column, ColumnPlace::Vent})
            EXPECT_NEAR(Temp(m, place), room, 0.1) << int(place);
    }

    // At the room's temperature with nothing on, nothing moves.
    ColumnModel idle;
    // One step of a whole day and an exact comparison: with no difference to drive it, no rounding
    // drift may appear.
    idle.Step(24 * 3600, 0);
    for (int p = 0; p < owsim::ColumnPlaceCount; ++p) {
        if (ColumnPlace(p) != ColumnPlace::Condenser) {  // the tap water runs
            EXPECT_DOUBLE_EQ(Temp(idle, ColumnPlace(p)), 20.0) << p;
        }
    }
}

TEST(ColumnStill, BoilsAtTheBubblePointOfItsLiquidAndLosesEthanolFirst)
{
    // A pot still: everything that boils off is taken.
    ColumnModel m;
    // The distillation output makes the model a pot still, without the column's separation.
    const uint8_t relays = RelaysFor({F::Distillation});
    ASSERT_TRUE(StepUntil(m, relays, 4 * 3600, [&] { return m.State().vapourAtHead; }));
    // At the moment the vapour arrives hardly anything has left the still, so its liquid is still
    // the 10 % wash.
    EXPECT_NEAR(Still(m), owsim::BubblePointC(owsim::MoleFractionOfAbv(0.10)), 0.05);
    double lastAbv = m.State().stillAbv;
    // Ninety minutes, one at a time. The boiling point must follow the present strength of the
    // liquid, and that strength must fall each minute because the vapour carries off more ethanol
    // than the liquid holds.
    for (int i = 0; i < 90; ++i) {
        m.Step(60, relays);
        const ColumnState s = m.State();
        ASSERT_TRUE(s.boiling);
        EXPECT_NEAR(s.tempC[size_t(ColumnPlace::Still)], owsim::BubblePointC(owsim::MoleFractionOfAbv(s.stillAbv)),
                    0.05);
        EXPECT_LT(s.stillAbv, lastAbv) << "minute " << i;
        lastAbv = s.stillAbv;
        // What comes over is much stronger than what stays.
        EXPECT_GT(s.receiverAbv[size_t(Receiver::Distillate)], 3 * s.stillAbv);
    }
    EXPECT_GT(Ml(m, Receiver::Distillate), 3000);  // ~4 l/h from 2 kW

    // Water alone boils at 100.
    ColumnParams water;
    // Without ethanol the curve starts at x = 0, so the still has to settle at 100 degrees however
    // long it boils.
    water.washAbv = 0;
    ColumnModel w(water);
    ASSERT_TRUE(StepUntil(w, relays, 4 * 3600, [&] { return w.State().boiling; }));
    w.Step(600, relays);
    EXPECT_NEAR(Still(w), 100.0, 0.01);
}

// ---- A whole rectification, stepped as owsim steps it at speed 600 ----

struct ScriptRow {
    // Minute from which this row holds. A row replaces the whole set of outputs, so a function it
    // leaves out is switched off.
    double fromMin;
    // Refers to its elements without owning them. The script must therefore be written inside the
    // call that runs it, as below; kept in a variable, its lists would be gone.
    std::initializer_list<ColumnFunction> on;
};

// The state after one tick, with the time at the end of that tick in minutes.
struct RunSample {
    double min;
    double head;
    ColumnState state;
};

// Plays a script against the model and records each tick. The rows must be sorted by time.
std::vector<RunSample> RunScript(ColumnModel& m, const std::vector<ScriptRow>& script, double endMin)
{
    std::vector<RunSample> samples;
    size_t row = 0;
    uint8_t relays = 0;
    for (double t = 0; t < endMin * 60; t += TickAt600) {
        // A loop and not an `if`, so that several rows due in the same tick are all passed and the
        // last one wins. The new outputs act from the start of the step.
        while (row < script.size() && script[row].fromMin * 60 <= t)
            relays = RelaysFor(script[row++].on);
        m.Step(TickAt600, relays);
        samples.push_back({m.Time() / 60, Head(m), m.State()});
    }
    return samples;
}

// Takes samples after `fromMin` up to and including `toMin`, so neighbouring ranges share none.
std::vector<double> HeadsBetween(const std::vector<RunSample>& run, double fromMin, double toMin)
{
    std::vector<double> out;
    for (const RunSample& s : run)
        if (s.min > fromMin && s.min <= toMin)
            out.push_back(s.head);
    return out;
}

TEST(ColumnRun, AWholeRectificationHasTheShapesOfARealOne)
{
    ColumnModel m;  // 20 l of 10 % wash, 2 kW, 1 l/h through a valve, 100 ml of heads
    const double throughputMlPerMin = m.Params().throughputMlH / 60;
    // The heads are taken for 6 minutes at 16.7 ml/min, which is just the 100 ml the wash holds.
    // The switching times are whole ticks of 12 s, so no phase gains or loses part of a tick.
    constexpr double HeadsFrom = 75, SpiritFrom = 81, TailsFrom = 141, End = 190;
    // The last row switches everything off, and the run goes on for 30 minutes to show the
    // cooling.
    const auto run = RunScript(m,
                               {{0, {F::Rectification}},
                                {HeadsFrom, {F::Rectification, F::ValveHeads}},
                                {SpiritFrom, {F::Rectification, F::ValveSpirit}},
                                {TailsFrom, {F::Rectification, F::ValveTails}},
                                {End, {}}},
                               End + 30);

    // Heating: the head stays cold until the vapour gets there, near the hour.
    const auto arrival = std::find_if(run.begin(), run.end(), [](const RunSample& s) { return s.state.vapourAtHead; });
    // Must hold before `arrival` is dereferenced below.
    ASSERT_NE(arrival, run.end());
    EXPECT_GT(arrival->min, 40);
    EXPECT_LT(arrival->min, 65);
    // Leaves out the last two minutes before the vapour arrives, when the head may already be
    // warming.
    for (double h : HeadsBetween(run, 0, arrival->min - 2))
        EXPECT_LT(h, 25);

    // Stabilisation with the heads in the column: settled a few tenths below
    // the body's temperature.
    const auto stable = HeadsBetween(run, HeadsFrom - 5, HeadsFrom);
    // Starts three minutes into the spirit, once the last of the heads has left the column and the
    // head has settled.
    const auto body = HeadsBetween(run, SpiritFrom + 3, TailsFrom);
    ASSERT_FALSE(stable.empty());
    ASSERT_FALSE(body.empty());
    for (double h : body) {
        EXPECT_GE(h, 78.2);
        EXPECT_LE(h, 78.6);
    }
    const double bodyStart = body.front();
    // The more volatile heads hold the top of the column lower. This small step up to the body is
    // what tells the two fractions apart.
    for (double h : stable) {
        EXPECT_GT(bodyStart - h, 0.15);
        EXPECT_LT(bodyStart - h, 0.5);
    }

    // The tails: the head climbs through 80, 85 and 90 in that order, and
    // ends past 90.
    double crossed[3] = {0, 0, 0};
    const double marks[3] = {80, 85, 90};
    for (const RunSample& s : run)
        for (int i = 0; i < 3; ++i)
            if (s.min > TailsFrom && s.min <= End && !crossed[i] && s.head > marks[i])
                crossed[i] = s.min;
    // Fails too if the mark was not reached, since the value is then still 0.
    EXPECT_GT(crossed[0], TailsFrom);
    // Strictly greater: the head has to climb over several ticks and may not jump past two marks
    // in one.
    EXPECT_GT(crossed[1], crossed[0]);
    EXPECT_GT(crossed[2], crossed[1]);
    EXPECT_GT(HeadsBetween(run, End - 1, End).back(), 90);

    // Each receiver got the throughput for as long as its valve was open.
    struct {
        Receiver receiver;
        double openMin;
    } receivers[] = {{Receiver::Heads, SpiritFrom - HeadsFrom},
                     {Receiver::Spirit, TailsFrom - SpiritFrom},
                     {Receiver::Tails, End - TailsFrom}};
    // At 1 l/h the expected volumes are 100 ml of heads, 1000 ml of spirit and about 817 ml of
    // tails.
    for (const auto& r : receivers) {
        const double want = throughputMlPerMin * r.openMin;
        EXPECT_NEAR(Ml(m, r.receiver), want, want * 0.01) << int(r.receiver);
    }
    // The distillate receiver belongs to the pot still, so a rectification must leave it exactly
    // empty.
    EXPECT_EQ(Ml(m, Receiver::Distillate), 0);
    EXPECT_GT(m.State().receiverAbv[size_t(Receiver::Spirit)], 0.95);

    // The heater off: the head and the condenser go back, the still cools.
    EXPECT_LT(run.back().head, 40);
    EXPECT_LT(run.back().state.tempC[size_t(ColumnPlace::Condenser)], 17);
    EXPECT_FALSE(run.back().state.boiling);
}

TEST(ColumnRun, AtTotalRefluxTheHeadSettlesAfterMinutes)
{
    ColumnParams p;
    p.headsMl = 0;  // no heads to hold it lower
    ColumnModel m(p);
    const uint8_t heat = RelaysFor({F::Rectification});
    ASSERT_TRUE(StepUntil(m, heat, 4 * 3600, [&] { return m.State().vapourAtHead; }));
    m.Step(30, heat);
    // Half a minute after the vapour arrives the head still reads above its final value. A
    // controller that took this for a stable column would start too early.
    EXPECT_GT(Head(m), 78.6) << "not settled yet";
    m.Step(10 * 60, heat);
    // With no take-off the composition at the head stays put, so the reading has to remain in a
    // band of 0.2 K for half an hour.
    for (int minute = 0; minute < 30; ++minute) {
        EXPECT_GE(Head(m), 78.2) << minute;
        EXPECT_LE(Head(m), 78.4) << minute;
        m.Step(60, heat);
    }
}

// The three rates run from one the column can keep up with to one far beyond it. The faster the
// take-off, the less returns as reflux and the more water reaches the head.
TEST(ColumnRun, TakingOffFasterThanTheColumnReturnsLiftsTheHead)
{
    struct {
        double throughputMlH;
        // The upper bound comes first in the rows: 2000 ml/h must lift the head to between 79 and
        // 82 degrees.
        double headAtMost, headAtLeast;
    } rows[] = {{1000, 78.4, 78.2}, {2000, 82, 79}, {4000, 100, 88}};
    for (const auto& r : rows) {
        ColumnParams p;
        p.headsMl = 0;
        p.throughputMlH = r.throughputMlH;
        ColumnModel m(p);
        const uint8_t heat = RelaysFor({F::Rectification});
        ASSERT_TRUE(StepUntil(m, heat, 4 * 3600, [&] { return m.State().vapourAtHead; }));
        // Twenty minutes at total reflux first, so that the lift comes from the valve and not from
        // a column still settling.
        m.Step(20 * 60, heat);
        m.Step(10 * 60, RelaysFor({F::Rectification, F::ValveSpirit}));
        EXPECT_LE(Head(m), r.headAtMost) << r.throughputMlH;
        EXPECT_GE(Head(m), r.headAtLeast) << r.throughputMlH;
        // Closed again, the column comes back at total reflux.
        m.Step(10 * 60, heat);
        // The lift has to be reversible: with the valve shut all three rates end at the same
        // temperature.
        EXPECT_NEAR(Head(m), 78.3, 0.1) << r.throughputMlH;
    }
}

TEST(ColumnRun, EachOpenValvePassesTheThroughputWhileVapourIsAtTheHead)
{
    ColumnModel m;
    const uint8_t valves = RelaysFor({F::ValveHeads, F::ValveTails});
    // Open valves over a cold still give nothing for a whole hour, so the volume depends on the
    // vapour and not on valve time alone.
    m.Step(3600, valves);  // no heater: nothing to take
    EXPECT_EQ(Ml(m, Receiver::Heads) + Ml(m, Receiver::Tails), 0);
    const uint8_t heat = RelaysFor({F::Rectification});
    ASSERT_TRUE(StepUntil(m, heat, 4 * 3600, [&] { return m.State().vapourAtHead; }));
    // Each valve passes the full throughput by itself: half an hour at 1000 ml/h gives 500 ml in
    // each receiver, and the take-off rate is the sum, 2000.
    m.Step(30 * 60, RelaysFor({F::Rectification, F::ValveHeads, F::ValveTails}));
    for (Receiver r : {Receiver::Heads, Receiver::Tails})
        EXPECT_NEAR(Ml(m, r), 500, 5) << int(r);
    EXPECT_EQ(Ml(m, Receiver::Spirit), 0);
    EXPECT_NEAR(m.State().takeOffMlH, 2000, 1);
}

// ---- Condenser, vent tube ----

TEST(ColumnCondenser, FollowsTheVapourAndCoolingOffLetsTheVapourOut)
{
    ColumnModel m;
    const uint8_t heat = RelaysFor({F::Rectification});
    // The cooling water reaches the condenser long before the still is hot, so it first falls
    // below the room's temperature.
    EXPECT_TRUE(StepUntil(m, heat, 600, [&] { return Temp(m, ColumnPlace::Condenser) < 15.5; }))
        << "the tap water runs";
    ASSERT_TRUE(StepUntil(m, heat, 4 * 3600, [&] { return m.State().vapourAtHead; }));
    m.Step(15 * 60, heat);
    const double working = Temp(m, ColumnPlace::Condenser);
    EXPECT_GT(working, 25);
    EXPECT_LT(working, 45);
    EXPECT_NEAR(m.State().condenserW, 1700, 100);  // the heater less the losses
    // With the water on, the condenser catches all the vapour, and the vent tube stays at the
    // room's temperature.
    EXPECT_NEAR(Temp(m, ColumnPlace::Vent), 20, 0.1);

    // The order matters: first the condenser heats up, then the vapour passes it and warms the
    // vent. The vent sensor is thus the later sign of lost cooling.
    m.SetCooling(false);
    EXPECT_TRUE(StepUntil(m, heat, 60, [&] { return Temp(m, ColumnPlace::Condenser) > 60; }));
    EXPECT_TRUE(StepUntil(m, heat, 3 * 60, [&] { return Temp(m, ColumnPlace::Vent) > 50; }))
        << "vapour past the condenser";
    EXPECT_GT(m.State().ventW, 1000);

    // The heater off (what the station's emergency does): no more vapour.
    m.Step(10 * 60, 0);
    EXPECT_LT(Temp(m, ColumnPlace::Vent), 30);
    EXPECT_EQ(m.State().ventW, 0);
    // The water back: the condenser too.
    m.SetCooling(true);
    m.Step(5 * 60, 0);
    EXPECT_LT(Temp(m, ColumnPlace::Condenser), 16);
}

// ---- Wash tank ----

TEST(ColumnWashTank, DriftsToTheRoomAndFollowsItsHeaterAndCooler)
{
    // One start below the room's 20 degrees and one above it, to check the drift from both sides.
    for (double start : {10.0, 30.0}) {
        ColumnParams p;
        p.tankStartC = start;
        ColumnModel m(p);
        double last = start;
        // Steps of a whole hour: each must bring the tank closer to the room without crossing it.
        for (int hour = 0; hour < 72; ++hour) {
            m.Step(3600, 0);
            const double c = Temp(m, ColumnPlace::Wash);
            if (start < 20) {
                EXPECT_GT(c, last);
                EXPECT_LT(c, 20);
            } else {
                EXPECT_LT(c, last);
                EXPECT_GT(c, 20);
            }
            last = c;
        }
        EXPECT_NEAR(last, 20, 0.5) << start;
    }

    ColumnParams p;
    p.tankStartC = 25;
    // Two tanks with the same start, so their difference comes from the outputs alone.
    ColumnModel heated(p), cooled(p);
    // The names tell the state of the wash, not the action: WashLow switches the heater and
    // WashHigh the cooler.
    heated.Step(3600, RelaysFor({F::WashLow}));
    cooled.Step(3600, RelaysFor({F::WashHigh}));
    EXPECT_GT(Temp(heated, ColumnPlace::Wash), 27);  // 100 W into 30 l: ~2.8 K/h
    EXPECT_LT(Temp(cooled, ColumnPlace::Wash), 23);
    // Two days of cooling have to level off above the water's temperature, where a constant heat
    // removal would go on falling.
    cooled.Step(48 * 3600, RelaysFor({F::WashHigh}));
    EXPECT_GT(Temp(cooled, ColumnPlace::Wash), 15) << "never below its cooling water";
}

// ---- The pin table ----

TEST(ColumnPins, EachFunctionActsThroughTheRelayItsPinNames)
{
    // Entry f is the output, 1 to 8, that function f is wired to. This table moves most functions,
    // so code that ignored it and used the default wiring would fail.
    const owsim::PinTable permuted = {3, 8, 1, 6, 2, 7, 5, 4};
    for (const owsim::PinTable& pins : {owsim::DefaultPins, permuted}) {
        ColumnParams p;
        p.pins = pins;
        p.tankStartC = 25;
        // The same model with all outputs off. Comparing against it removes the drift towards the
        // room and leaves the effect of one relay.
        ColumnModel base(p);
        base.Step(3600, 0);
        for (int f = 0; f < owsim::ColumnFunctionCount; ++f) {
            ColumnModel m(p);
            const uint8_t relays = RelaysFor({ColumnFunction(f)}, pins);
            // Output n is bit n - 1 of the relay byte: a function on output 3 gives 0x04.
            EXPECT_EQ(relays, 1 << (pins[size_t(f)] - 1));
            m.Step(3600, relays);
            const double still = Still(m) - Still(base);
            const double wash = Temp(m, ColumnPlace::Wash) - Temp(base, ColumnPlace::Wash);
            const bool heats = f == int(F::Rectification) || f == int(F::Distillation);
            EXPECT_EQ(still > 50, heats) << "function " << f << " pin " << int(pins[size_t(f)]);
            if (!heats) {
                // An exact comparison: an output that doesn't heat may not change the still in the
                // last digit either.
                EXPECT_EQ(still, 0) << f;
            }
            EXPECT_EQ(wash > 1.5, f == int(F::WashLow)) << f;
            EXPECT_EQ(wash < -1.5, f == int(F::WashHigh)) << f;
            if (f != int(F::WashLow) && f != int(F::WashHigh)) {
                EXPECT_EQ(wash, 0) << f;
            }
            EXPECT_EQ(m.State().potStill, f == int(F::Distillation)) << f;
        }
    }
}

TEST(ColumnPins, ParsedAsTheProgramStoresThem)
{
    owsim::PinTable pins{};
    std::string error;
    ASSERT_TRUE(owsim::ParsePins("3,8,1,6,2,7,5,4", &pins, &error)) << error;
    EXPECT_EQ(pins, (owsim::PinTable{3, 8, 1, 6, 2, 7, 5, 4}));
    // Refused are the empty text, too few or too many entries, outputs outside 1 to 8, and entries
    // that are not whole numbers or are missing.
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5,6,7,8,1", "0,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,9", "1,2,3,4,5,6,7,x",
                            "1.5,2,3,4,5,6,7,8", "1,,3,4,5,6,7,8"}) {
        // Starts from a valid table each time, to show that a refused text doesn't overwrite part
        // of it.
        owsim::PinTable kept = owsim::DefaultPins;
        EXPECT_FALSE(owsim::ParsePins(bad, &kept, &error)) << bad;
        EXPECT_NE(error.find("eight outputs"), std::string::npos) << error;
        EXPECT_EQ(kept, owsim::DefaultPins) << "nothing taken from '" << bad << "'";
    }
}

TEST(ColumnPins, RelayBoardStatesMakeTheRelayByte)
{
    std::array<bool, 8> eight{};
    // Index 0 is relay 1 and bit 0, so relays 2 and 8 give 0x02 + 0x80 = 0x82.
    eight[1] = eight[7] = true;
    EXPECT_EQ(owsim::RelayByteOf(eight), 0x82);
    // A board with fewer than eight relays leaves the upper bits 0: relays 1, 3 and 4 give 1 + 4 +
    // 8 = 0x0D.
    EXPECT_EQ(owsim::RelayByteOf(std::vector<bool>{true, false, true, true}), 0x0D);
    EXPECT_EQ(owsim::RelayByteOf(std::bitset<8>(0x5A)), 0x5A);
}

// ---- Options and commands ----

TEST(ColumnOptions, BadValuesAreRefusedWithTheReasonAndChangeNothing)
{
    struct {
        const char* name;
        const char* value;
        const char* says;
    } rows[] = {
        {"speed", "0", "--speed takes"},      {"speed", "-3", "--speed takes"},   {"speed", "fast", "--speed takes"},
        {"speed", "20000", "--speed takes"},  {"wash", "0.5", "--wash takes"},    {"abv", "97", "--abv takes"},
        {"abv", "10%", "--abv takes"},        {"power", "-1", "--power takes"},   {"throughput", "", "--throughput"},
        {"heads", "nan", "--heads takes"},    {"tank", "80", "--tank takes"},     {"pins", "1,2", "eight outputs"},
        {"role", "still", "PLACE=ROM"},       {"role", "attic=28C0FFEE160304", "PLACE=ROM"},
        {"role", "still=28C0FFEE", "PLACE=ROM"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(owsim::IsColumnOption(r.name)) << r.name;
        // New options for each row, compared below with untouched defaults, so a value taken
        // before it was refused would show.
        owsim::ColumnOptions options;
        std::string error;
        EXPECT_FALSE(owsim::ParseColumnOption(r.name, r.value, &options, &error)) << r.name << " " << r.value;
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
        const owsim::ColumnOptions fresh;
        EXPECT_EQ(options.speed, fresh.speed);
        EXPECT_EQ(options.params.washLitres, fresh.params.washLitres);
        EXPECT_EQ(options.params.washAbv, fresh.params.washAbv);
        EXPECT_EQ(options.params.pins, fresh.params.pins);
        EXPECT_FALSE(options.roles[size_t(ColumnPlace::Still)].has_value());
    }
    EXPECT_FALSE(owsim::IsColumnOption("link"));

    owsim::ColumnOptions options;
    std::string error;
    // The option takes percent while the model holds a fraction: 40 becomes 0.40.
    ASSERT_TRUE(owsim::ParseColumnOption("abv", "40", &options, &error)) << error;
    ASSERT_TRUE(owsim::ParseColumnOption("speed", "0.5", &options, &error)) << error;
    // A place can be given by its number as well as by its name; 4 is the still.
    ASSERT_TRUE(owsim::ParseColumnOption("role", "4=28C0FFEE160304", &options, &error)) << error;
    EXPECT_DOUBLE_EQ(options.params.washAbv, 0.40);
    EXPECT_DOUBLE_EQ(options.speed, 0.5);
    EXPECT_EQ(options.roles[size_t(ColumnPlace::Still)], owsim::ParseRom("28C0FFEE160304"));
}

// ---- The model on the bus ----

constexpr int Port = OW_SensorPortId;

struct RoleSensor {
    ColumnPlace place;
    const char* rom;
};
// The tests pick sensors by position: 1 is the condenser, 2 the column head, 3 the still. A new
// entry must not shift these. The vent has a DS18S20 and the others DS18B20s, so both formats are
// read.
constexpr RoleSensor Sensors[] = {
    {ColumnPlace::Vent, "10A1B2C3040801"},      {ColumnPlace::Condenser, "28C0FFEE160302"},
    {ColumnPlace::Column, "28C0FFEE160303"},    {ColumnPlace::Still, "28C0FFEE160304"},
    {ColumnPlace::Wash, "28C0FFEE160305"},
};

std::string Devices()
{
    std::string text;
    for (const RoleSensor& s : Sensors)
        text += std::string(s.rom) + "\n";
    return text;
}

// Ties each place of the model to its sensor; a place without a role has no thermometer on the
// bus.
owsim::ColumnOptions WithRoles()
{
    owsim::ColumnOptions options;
    for (const RoleSensor& s : Sensors)
        options.roles[size_t(s.place)] = owsim::ParseRom(s.rom);
    return options;
}

// A conversion and a scratchpad read through the station's own driver, in
// degrees; NAN when the read fails.
double Read(const char* romText)
{
    const owsim::Rom rom = *owsim::ParseRom(romText);
    uint8_t sp[9];
    // The steps run left to right and stop at the first failure. The sensor is selected twice
    // because the conversion and the read are separate transactions, each with its own reset.
    if (!OW_Select(SimSn(rom), Port) || !OW_ConvertT(0, Port) || !OW_Select(SimSn(rom), Port) ||
        !OW_ReadScratchpad(sp, Port) || OW_CRC8(sp, 8) != sp[8])
        return NAN;
    // The family code in byte 0 tells the decoder which register format to use. The result is in
    // tenths of a degree.
    return OW_DecodeTemperature(rom[0], sp) / 10.0;
}

double Field(const std::string& reply, const std::string& key)
{
    // The leading space keeps a short key such as "t" from matching the end of a longer one. The +
    // 2 below steps over that space and the '='.
    const size_t at = reply.find(" " + key + "=");
    return at == std::string::npos ? NAN : std::atof(reply.c_str() + at + key.size() + 2);
}

// Sets up the station's driver before each test and closes its ports afterwards, so that no open
// port carries over into the next one.
class ColumnOnTheBus : public ::testing::Test {
protected:
    void SetUp() override { OW_Init(); }
    void TearDown() override { OW_CloseAll(); }
};

TEST_F(ColumnOnTheBus, TheHeaterRelayLiftsTheStillSensor)
{
    SimPty sim(Devices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // The reference belongs to the emulator inside `sim` and is valid as long as `sim` is.
    owsim::ColumnHost& column = sim.Emu().EnableColumn(WithRoles());
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    // The sensor shows the model's starting temperature before the first step, so enabling the
    // column already writes the places to their sensors.
    EXPECT_DOUBLE_EQ(Read(Sensors[3].rom), 20.0);

    EXPECT_EQ(sim.Command("relay 2 on"), "ok");  // "Ректификация" on output 2
    double last = Read(Sensors[3].rom);
    for (int minute = 0; minute < 30; ++minute) {
        // The test moves the model time itself, so thirty minutes pass without waiting and the
        // result doesn't depend on the machine's speed.
        column.Advance(60);
        const double now = Read(Sensors[3].rom);
        EXPECT_GT(now, last) << minute;
        last = now;
    }
    EXPECT_GT(last, 60);
    // Every role reads its place, to the sensor's resolution (a DS18S20
    // gives 1/16 degree through COUNT_REMAIN as well).
    column.Advance(3600);
    for (const RoleSensor& s : Sensors)
        EXPECT_NEAR(Read(s.rom), column.State().tempC[size_t(s.place)], 0.1) << owsim::PlaceName(s.place);
    EXPECT_GT(Read(Sensors[2].rom), 77.5);  // the vapour at the head
}

TEST_F(ColumnOnTheBus, FaultsStillWorkOnTopOfTheModel)
{
    SimPty sim(Devices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    owsim::ColumnHost& column = sim.Emu().EnableColumn(WithRoles());
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    const char* still = Sensors[3].rom;
    // Sets the whole relay byte at once; bit 1 is relay 2, the rectification.
    ASSERT_EQ(sim.Command("relays 0x02"), "ok");
    column.Advance(1200);
    const double before = Read(still);
    EXPECT_GT(before, 40);

    // A brown-out of the still's sensor during the run: it reads its power-on
    // value while the model goes on.
    EXPECT_EQ(sim.Command(std::string("fault poweron ") + still + " on"), "ok");
    column.Advance(600);
    // Exactly 85.0 although the model went on for ten minutes: the fault covers the reading and
    // leaves the model alone.
    EXPECT_DOUBLE_EQ(Read(still), 85.0);
    EXPECT_EQ(sim.Command(std::string("fault poweron ") + still + " off"), "ok");
    EXPECT_GT(Read(still), before + 5);

    // A fixed register word by hand holds over the model; `temp` gives the
    // sensor back to it at the next step.
    EXPECT_EQ(sim.Command(std::string("raw ") + still + " 0x0190"), "ok");
    column.Advance(60);
    EXPECT_DOUBLE_EQ(Read(still), 25.0);
    EXPECT_EQ(sim.Command(std::string("temp ") + still + " 250"), "ok");
    // One second is enough for the model to overwrite the 25.0 that `temp` has just set.
    column.Advance(1);
    EXPECT_NEAR(Read(still), column.State().tempC[size_t(ColumnPlace::Still)], 0.1);

    // An offset lifts the thermometer's reading over the model's place
    // while the model goes on; 0 ends it.
    const double still0 = column.State().tempC[size_t(ColumnPlace::Still)];
    // The offset is in tenths of a degree, so 25 adds 2.5. It shows at the next reading, without a
    // step of the model, and the model's own temperature stays as it was.
    ASSERT_TRUE(column.SetOffset(ColumnPlace::Still, 25));
    EXPECT_NEAR(Read(still), still0 + 2.5, 0.1);
    EXPECT_DOUBLE_EQ(column.State().tempC[size_t(ColumnPlace::Still)], still0);
    EXPECT_NEAR(Read(Sensors[1].rom), column.State().tempC[size_t(ColumnPlace::Condenser)], 0.1);
    column.Advance(60);
    EXPECT_NEAR(Read(still), column.State().tempC[size_t(ColumnPlace::Still)] + 2.5, 0.1);
    // The limit is 500 tenths either way. A refused value leaves the offset set before in force.
    EXPECT_FALSE(column.SetOffset(ColumnPlace::Still, -501));
    EXPECT_EQ(column.Offset(ColumnPlace::Still), 25);
    ASSERT_TRUE(column.SetOffset(ColumnPlace::Still, 0));
    EXPECT_NEAR(Read(still), column.State().tempC[size_t(ColumnPlace::Still)], 0.1);

    // A sensor that leaves the bus is not found; the others go on.
    EXPECT_EQ(sim.Command(std::string("remove ") + still), "ok");
    // The model has to go on stepping with a role whose sensor is no longer on the bus.
    column.Advance(60);
    EXPECT_TRUE(std::isnan(Read(still)));
    EXPECT_NEAR(Read(Sensors[1].rom), column.State().tempC[size_t(ColumnPlace::Condenser)], 0.1);
}

TEST_F(ColumnOnTheBus, ARelaySourceTakesThePlaceOfTheCommands)
{
    SimPty sim(Devices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    owsim::ColumnHost& column = sim.Emu().EnableColumn(WithRoles());
    std::array<bool, 8> board{};
    board[1] = true;  // relay 2
    // The source holds a reference to `board`, so the array must live as long as the source is
    // set.
    column.SetRelaySource([&board] { return owsim::RelayByteOf(board); });
    EXPECT_EQ(sim.Command("relays"), "ok 0x02");
    // While a source is set, commands may read the relays but not switch them, so the two can't
    // disagree.
    EXPECT_EQ(sim.Command("relays 0"), "err the relays follow the relay board");
    EXPECT_EQ(sim.Command("relay 2 off"), "err the relays follow the relay board");
    column.Advance(600);
    EXPECT_TRUE(column.State().heater);
    // Changing the array is enough: the model asks the source again when it steps.
    board[1] = false;
    column.Advance(600);
    EXPECT_FALSE(column.State().heater);
    // Gives the relays back to the commands and drops the reference to `board` before that array
    // goes out of scope.
    column.SetRelaySource(nullptr);
    EXPECT_EQ(sim.Command("relays 0x80"), "ok");
    EXPECT_EQ(column.Relays(), 0x80);
}

TEST_F(ColumnOnTheBus, ControlCommands)
{
    // An emulator without a column model: the commands must answer with an error.
    SimPty plain("");
    EXPECT_EQ(plain.Command("column"), "err no column model (start with --column)");
    EXPECT_EQ(plain.Command("relays 1"), "err no column model (start with --column)");

    SimPty sim(Devices());
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    sim.Emu().EnableColumn(WithRoles());
    // The rows run in order on one emulator, and later replies depend on earlier rows. The
    // "relays" queries after refused commands check that nothing changed. The time stays at 60.0
    // to the end, since here it moves by "column advance" and not by the clock, even with a speed
    // set.
    struct {
        const char* command;
        const char* reply;  // a prefix
    } rows[] = {
        {"relay 2 on", "ok"},          {"relay 8 on", "ok"},           {"relays", "ok 0x82"},
        {"relay 8 off", "ok"},         {"relays", "ok 0x02"},          {"relays 0x102", "err expected a relay byte"},
        {"relays -1", "err expected a relay byte"},                    {"relays 2x", "err expected a relay byte"},
        {"relay 0 on", "err expected a relay 1..8"},                   {"relay 9 on", "err expected a relay 1..8"},
        {"relay 3 maybe", "err expected on or off"},                   {"relays", "ok 0x02"},
        {"relays 0", "ok"},            {"relays", "ok 0x00"},          {"relays 255", "ok"},
        {"relays", "ok 0xFF"},         {"relays 0x00", "ok"},
        {"column speed 0", "err expected a speed"},                    {"column speed 20000", "err expected a speed"},
        {"column speed 20", "ok"},     {"column advance -1", "err expected model seconds"},
        {"column advance 60", "ok t=60.0 speed=20 relays=0x00 heater=off"},
        {"column role attic 28C0FFEE160303", "err unknown place"},
        {"column role still 28C0FF", "err bad ROM code"},
        {"column role still none", "ok"},
        {"column roles", "ok vent=10A1B2C3040801"},
        {"column offset attic 20", "err unknown place"},
        {"column offset column 501", "err expected tenths of a degree -500..500"},
        {"column offset column 1.5", "err expected tenths of a degree"},
        {"column offset column 20", "ok"},              {"column offset column 0", "ok"},
        {"column frobnicate", "err unknown column command"},
        {"cooling sideways", "err usage: cooling on|off"},
        {"cooling off", "ok"},         {"column", "ok t=60.0 speed=20 relays=0x00 heater=off mode=off cooling=off"},
    };
    for (const auto& r : rows) {
        const std::string reply = sim.Command(r.command);
        EXPECT_EQ(reply.rfind(r.reply, 0), 0u) << r.command << " -> " << reply;
    }
    EXPECT_NE(sim.Command("column roles").find("still=none"), std::string::npos);
}

TEST_F(ColumnOnTheBus, TheToolRunsTheModelAtItsSpeed)
{
#ifdef OWSIM_EXE
    // Swaps the first two entries, which moves the rectification from output 2 to output 1. Relay
    // 1 heating the still below shows that the option arrived.
    std::vector<std::string> args{"--column", "--speed", "600", "--pins", "2,1,3,4,5,6,7,8"};
    for (const RoleSensor& s : Sensors) {
        args.push_back("--device");
        args.push_back(s.rom);
        args.push_back("--role");
        args.push_back(std::string(owsim::PlaceName(s.place)) + "=" + s.rom);
    }
    SimProcess sim(args);
    ASSERT_TRUE(sim.Ok());
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    EXPECT_EQ(sim.Command("relay 1 on"), "ok");  // the rectification's output by the table given
    // The model runs on its own thread: wait (bounded) for 20 model minutes.
    std::string reply;
    // Field gives NAN for an empty reply, and a comparison with NAN is false. Written as !(t >=
    // 1200) the loop goes on in that case; with t < 1200 it would stop at once. At speed 600 the
    // 20 model minutes take about 2 s, and the pauses alone allow 10 s.
    for (int i = 0; i < 500 && !(Field(reply, "t") >= 1200); ++i) {
        reply = sim.Command("column");
        usleep(20000);
    }
    ASSERT_GE(Field(reply, "t"), 1200) << reply;
    EXPECT_NE(reply.find(" heater=on "), std::string::npos) << reply;
    // Twenty minutes at 2 kW lift the still by nearly 30 K from 20 degrees, so 35 leaves a wide
    // margin.
    EXPECT_GT(Read(Sensors[3].rom), 35);
    EXPECT_EQ(sim.Command("cooling off"), "ok");
    EXPECT_NE(sim.Command("column").find("cooling=off"), std::string::npos);
    OW_Close(Port);
#else
    GTEST_SKIP() << "owsim not built";
#endif
}

TEST(ColumnTool, CtlHandsACommandToARunningEmulator)
{
#ifdef OWSIM_EXE
    SimTempDir dir;
    const std::string fifo = dir.File("control");
    std::string out;
    // With no emulator reading the control file the tool must report that and exit with 1, instead
    // of waiting for a reader.
    EXPECT_EQ(RunTool({OWSIM_EXE, "ctl", fifo, "cooling", "off"}, 5000, &out), 1);
    EXPECT_NE(out.find("no emulator reads " + fifo), std::string::npos) << out;

    SimProcess sim({"--column", "--control", fifo});
    ASSERT_TRUE(sim.Ok());
    // Success here means the command was handed over. Its effect is checked below through the
    // emulator's own status.
    EXPECT_EQ(RunTool({OWSIM_EXE, "ctl", fifo, "cooling", "off"}, 5000, &out), 0) << out;
    // Its reply comes out on the emulator's stdout, before ours.
    EXPECT_EQ(sim.Command("column").rfind("ok", 0), 0u);
    // Three replies arrive on one output: the bare "ok" to the tool's command and two status
    // lines. If this read gets the bare one, the next read gets a status line.
    std::string reply = sim.Command("column");
    if (reply == "ok")  // the two replies in the other order
        reply = sim.Command("column");
    EXPECT_NE(reply.find(" cooling=off "), std::string::npos) << reply;
#else
    GTEST_SKIP() << "owsim not built";
#endif
}

TEST(ColumnTool, BadColumnOptionsAreRefusedWithTheReason)
{
#ifdef OWSIM_EXE
    // Covers options that need --column, values out of range, and an option without its value.
    // Each has to end the tool with exit code 2 and a message naming the cause.
    struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--speed", "20"}, "--speed needs --column"},
        {{"--role", "still=28C0FFEE160304"}, "--role needs --column"},
        {{"--column", "--speed", "0"}, "--speed takes"},
        {{"--column", "--pins", "1,2,3,4,5,6,7"}, "eight outputs"},
        {{"--column", "--abv", "strong"}, "--abv takes"},
        {{"--column", "--role", "attic=28C0FFEE160304"}, "PLACE=ROM"},
        {{"--column", "--speed"}, "usage"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv{OWSIM_EXE};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string out;
        EXPECT_EQ(RunTool(argv, 5000, &out), 2) << r.says;
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
    }
#else
    GTEST_SKIP() << "owsim not built";
#endif
}

}  // namespace

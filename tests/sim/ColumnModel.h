// A distillation column to run the station against: still, column, condenser,
// vent tube, three take-off receivers and a wash tank, stepped by model time
// from the state of the eight relays. Pure (no clock, no I/O, no threads), so
// tests step it directly and the emulator runs it faster than real time.
//
// It is no chemical simulation; it gives the shapes and times a home column
// shows (README.md, "The column model", lists the figures and their sources):
// the still heats by power over heat capacity and boils at the bubble point
// of its liquid on the ethanol-water curve; the column is a stack of
// equilibrium plates on the same curve, so the head settles near the
// azeotrope at total reflux, lifts when taken off too fast and climbs through
// the tails when the still runs out of alcohol.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace owsim {

// Ethanol-water at 1 atm. x: ethanol mole fraction of the liquid, y: of the
// vapour in equilibrium with it.
double BubblePointC(double x);
double DewPointC(double y);
double EquilibriumVapour(double x);
// Alcohol by volume (0..1) and mole fraction, for ideal mixing (the volume
// contraction of a few per cent is left out).
double MoleFractionOfAbv(double abv);
double AbvOfMoleFraction(double x);
inline constexpr double AzeotropeX = 0.8943;

// The places of the five sensor roles, in role order (1 vent tube .. 5 wash).
enum class ColumnPlace : uint8_t { Vent, Condenser, Column, Still, Wash };
inline constexpr int ColumnPlaceCount = 5;

// Receivers of the take-off: one per valve, and the distillate of a
// distillation run (the product line of the still, no valve).
enum class Receiver : uint8_t { Heads, Spirit, Tails, Distillate };
inline constexpr int ReceiverCount = 4;

// The column functions in the order of the program's pin table.
enum class ColumnFunction : uint8_t {
    Pulse,          // for a hardware watchdog; the model ignores it
    Rectification,  // the heater, column at work
    ValveHeads,
    ValveSpirit,
    ValveTails,
    Distillation,   // the heater, the still's product line open (a pot still)
    WashHigh,       // "Брага, верхний порог": the wash tank's cooler
    WashLow,        // "Брага, нижний порог": the wash tank's heater
};
inline constexpr int ColumnFunctionCount = 8;

// Output number (1..8) of each function, indexed by ColumnFunction: relay n
// is bit n - 1 of the relay byte. The program's default is 1..8.
using PinTable = std::array<uint8_t, ColumnFunctionCount>;
inline constexpr PinTable DefaultPins = {1, 2, 3, 4, 5, 6, 7, 8};
// Whether `f` is on in relay byte `relays` under `pins`.
bool FunctionOn(ColumnFunction f, uint8_t relays, const PinTable& pins);
// The relay byte that switches exactly the functions in `on` (bit per
// ColumnFunction) under `pins`; for tests and scripts.
uint8_t RelaysFor(std::initializer_list<ColumnFunction> on, const PinTable& pins = DefaultPins);

struct ColumnParams {
    double washLitres = 20;       // the still's charge
    double washAbv = 0.10;        // its alcohol by volume, 0..1
    double heaterW = 2000;
    double throughputMlH = 1000;  // flow of an open take-off valve
    double headsMl = -1;          // volume of the light heads; < 0: 5 % of the absolute alcohol
    double roomC = 20;
    double tankStartC = 20;       // the wash tank's temperature at start
    PinTable pins = DefaultPins;
};

// Everything the model can tell, at one moment.
struct ColumnState {
    double timeS = 0;
    std::array<double, ColumnPlaceCount> tempC{};  // what each role's sensor reads
    std::array<double, ReceiverCount> receiverMl{};
    std::array<double, ReceiverCount> receiverAbv{};  // 0..1, 0 while empty
    bool heater = false;
    bool potStill = false;        // the distillation function's product line
    bool cooling = true;          // water through the condenser
    bool boiling = false;
    bool vapourAtHead = false;    // vapour reaches the condenser
    double stillLitres = 0;
    double stillAbv = 0;
    double headsLeftMl = 0;       // light heads not yet taken
    double settled = 0;           // 0..1, how far the column's profile has formed
    double takeOffMlH = 0;        // what flows out now
    double refluxRatio = 0;       // returned / taken; 0 with nothing taken
    double condenserW = 0;        // heat the condenser takes
    double ventW = 0;             // vapour power past the condenser
};

class ColumnModel {
public:
    explicit ColumnModel(const ColumnParams& params = {});

    // Advances by `dt` model seconds with `relays` held (bit n - 1 is relay
    // n). Long steps are split; any dt >= 0 is fine.
    void Step(double dt, uint8_t relays);

    // Water through the condenser (the fault "cooling off" stops it).
    void SetCooling(bool on) { cooling_ = on; }

    const ColumnParams& Params() const { return params_; }
    double Time() const { return time_; }
    double Temperature(ColumnPlace place) const;
    ColumnState State() const;

private:
    void SubStep(double dt, uint8_t relays);
    void StepStill(double dt, bool heater, double& boilW);
    void StepColumn(double dt, bool potStill, double boilW, int openValves, const bool valveOpen[3]);
    void StepCondenser(double dt);
    void StepTank(double dt, bool heat, bool cool);
    double StillX() const;
    double HeadVapourC() const;

    ColumnParams params_;
    double time_ = 0;
    bool cooling_ = true;
    uint8_t lastRelays_ = 0;

    // Still: its liquid in moles, its temperature.
    double ethanolMol_ = 0, waterMol_ = 0;
    double stillC_ = 20;
    bool boiling_ = false;

    // Column: heat held by its tube and packing above room, how far its
    // profile has formed, the vapour at its head (ethanol mole fraction,
    // lagging the steady state), the head sensor.
    double columnJ_ = 0;
    double settled_ = 0;
    double headY_ = 0;
    double headSensorC_ = 20;
    double topW_ = 0;         // vapour power reaching the condenser
    double takeOffMolS_ = 0;  // what leaves the column, per second
    double refluxRatio_ = 0;
    double headsLeftMl_ = 0;
    double headsMl_ = 0;
    std::array<double, ReceiverCount> receiverMl_{};
    std::array<double, ReceiverCount> receiverEthanolMl_{};

    // Condenser water, vent tube, wash tank.
    double condenserC_ = 20;
    double condenserW_ = 0;
    double ventC_ = 20;
    double escapeW_ = 0;
    double tankC_ = 20;
};

}  // namespace owsim

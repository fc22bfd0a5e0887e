#include "ColumnModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace owsim {

namespace {

// Ethanol-water vapour-liquid equilibrium at 101.3 kPa, Carey and Lewis
// (1932), as Perry's Chemical Engineers' Handbook and McCabe, Smith and
// Harriott's "Unit Operations of Chemical Engineering" tabulate it. Linear
// in between; below x = 0.019 the line to pure water underrates the
// volatility of very dilute ethanol a little, which only slows the last of
// the tails.
struct VlePoint {
    double x, y, t;
};
constexpr VlePoint Vle[] = {
    {0.0, 0.0, 100.0},         {0.0190, 0.1700, 95.5},   {0.0721, 0.3891, 89.0},
    {0.0966, 0.4375, 86.7},    {0.1238, 0.4704, 85.3},   {0.1661, 0.5089, 84.1},
    {0.2337, 0.5445, 82.7},    {0.2608, 0.5580, 82.3},   {0.3273, 0.5826, 81.5},
    {0.3965, 0.6122, 80.7},    {0.5079, 0.6564, 79.8},   {0.5198, 0.6599, 79.7},
    {0.5732, 0.6841, 79.3},    {0.6763, 0.7385, 78.74},  {0.7472, 0.7815, 78.41},
    {AzeotropeX, AzeotropeX, 78.15},
};
constexpr int VleCount = int(sizeof Vle / sizeof Vle[0]);

// Interpolates column `to` over column `from` (both rising along the table).
template <typename From, typename To>
double Interpolate(double v, From from, To to)
{
    if (v <= Vle[0].*from)
        return Vle[0].*to;
    for (int i = 1; i < VleCount; ++i) {
        if (v <= Vle[i].*from) {
            const double f = (v - Vle[i - 1].*from) / (Vle[i].*from - Vle[i - 1].*from);
            return Vle[i - 1].*to + f * (Vle[i].*to - Vle[i - 1].*to);
        }
    }
    return Vle[VleCount - 1].*to;
}

// Pure components (CRC Handbook of Chemistry and Physics): molar volume of
// the liquid at 20 °C (molar mass over density), liquid heat capacity, heat
// of vaporisation at the normal boiling point.
constexpr double EthanolMlPerMol = 58.39;  // 46.07 g/mol, 0.789 g/ml
constexpr double WaterMlPerMol = 18.05;    // 18.015 g/mol, 0.998 g/ml
constexpr double EthanolJPerMolK = 112.4;
constexpr double WaterJPerMolK = 75.3;
constexpr double EthanolJPerMol = 38560;
constexpr double WaterJPerMol = 40650;

// Still: a 30-40 l steel kettle of about 6 kg (0.5 kJ/(kg K)); its losses
// those of a lagged kettle of ~0.6 m², about 240 W at the boil.
constexpr double StillVesselJPerK = 3000;
constexpr double StillLossWPerK = 3.0;
constexpr double StillMinMol = 10;  // ~0.2 l: below it nothing boils off any more

// Column: 1.5 m of tube with its packing, ~2 kg of steel and copper that the
// first vapour must heat; insulated, ~60 W lost at work. Twenty theoretical
// plates: a packed column of that height at 5-7 cm per plate.
constexpr double ColumnJPerK = 2000;
constexpr double ColumnLossWPerK = 1.0;
constexpr int Plates = 20;
constexpr double AzeotropeC = 78.15;
// At total reflux the liquid on the plates takes minutes to reach its
// profile: the head settles over a few of these.
constexpr double SettleS = 300;
// The column's hold-up (~100 ml on the packing) answers a change of the
// take-off within a minute or two.
constexpr double HeadLagS = 60;
// Home columns read 78.2-78.4 at the head against the ideal azeotrope's
// 78.15: the column's pressure drop and where the sensor sits.
constexpr double HeadAboveAzeotropeC = 0.15;
// The light heads (acetaldehyde, ethyl acetate, methanol) gather at the head
// at total reflux and hold it this much lower until they are taken.
constexpr double HeadsDepressionC = 0.3;
constexpr double HeadsShareOfAlcohol = 0.05;
constexpr double HeadSensorS = 10;   // thermometer in a thermowell, in vapour
constexpr double HeadCoolS = 300;    // the head once the vapour stops rising

// Condenser: tap water at 15 °C, 1.3 l/min (90 W/K: 1.8 kW lift it by
// 20 K, to 35 °C), 0.4 l of water and ~1 kg of metal in the jacket. It
// condenses by a coefficient of 250 W/K over the vapour's lead, so it takes
// all the vapour until its water is within ~7 K of the vapour's temperature.
constexpr double WaterInC = 15;
constexpr double WaterFlowWPerK = 1.3 / 60 * 4186;
constexpr double CondenserJPerK = 2500;
constexpr double CondenseWPerK = 250;
constexpr double CondenserLossWPerK = 0.5;

// Vent tube: some 0.15 kg of copper tube to the open air; the vapour that
// passes the condenser condenses on it first.
constexpr double VentJPerK = 60;
constexpr double VentTakeWPerK = 10;
constexpr double VentLossWPerK = 0.5;

// Wash tank: a 30 l fermenter (plastic, ~1.5 kg), a 100 W heating belt, a
// coil of tap water for cooling; its walls lose ~3 W/K to the room.
constexpr double TankLitres = 30;
constexpr double TankJPerK = TankLitres * 4186 + 1500 * 1.5;
constexpr double TankLossWPerK = 3;
constexpr double TankHeaterW = 100;
constexpr double TankCoilWPerK = 15;

constexpr double MaxStepS = 1.0;  // explicit steps stay well below the fastest lag (6 s)

double MolarVolume(double x) { return x * EthanolMlPerMol + (1 - x) * WaterMlPerMol; }
double Latent(double x) { return x * EthanolJPerMol + (1 - x) * WaterJPerMol; }
double Relax(double value, double target, double dt, double tau)
{
    return target + (value - target) * std::exp(-dt / tau);
}
double SmoothStep(double from, double to, double v)
{
    const double t = std::clamp((v - from) / (to - from), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Vapour leaving the top plate of `plates` equilibrium plates over a still
// of liquid `xs`, at reflux ratio `r` (infinite: total reflux), by the
// rectifying section's operating line y = r/(r+1) x + xD/(r+1).
double TopVapour(double xs, int plates, double r, double xd)
{
    double x = xs;
    for (int n = 0; n < plates; ++n) {
        const double y = EquilibriumVapour(x);
        x = std::isinf(r) ? y : ((r + 1) * y - xd) / r;
        x = std::clamp(x, 0.0, AzeotropeX);
    }
    return EquilibriumVapour(x);
}

// The head's vapour in steady state: the xD that the plates give back.
double HeadSteadyY(double xs, int plates, double r)
{
    if (std::isinf(r))
        return TopVapour(xs, plates, r, 0);
    double lo = 0, hi = AzeotropeX;
    for (int i = 0; i < 32; ++i) {
        const double mid = 0.5 * (lo + hi);
        (TopVapour(xs, plates, r, mid) > mid ? lo : hi) = mid;
    }
    return lo;
}

double HeadSteadyY(double xs, double plates, double r)
{
    const int below = int(plates);
    const double part = plates - below;
    const double y = HeadSteadyY(xs, below, r);
    return part > 0 ? y + part * (HeadSteadyY(xs, below + 1, r) - y) : y;
}

}  // namespace

double BubblePointC(double x) { return Interpolate(std::clamp(x, 0.0, AzeotropeX), &VlePoint::x, &VlePoint::t); }
double DewPointC(double y) { return Interpolate(std::clamp(y, 0.0, AzeotropeX), &VlePoint::y, &VlePoint::t); }
double EquilibriumVapour(double x) { return Interpolate(std::clamp(x, 0.0, AzeotropeX), &VlePoint::x, &VlePoint::y); }

double MoleFractionOfAbv(double abv)
{
    abv = std::clamp(abv, 0.0, 1.0);
    const double e = abv / EthanolMlPerMol, w = (1 - abv) / WaterMlPerMol;
    return e / (e + w);
}

double AbvOfMoleFraction(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * EthanolMlPerMol / MolarVolume(x);
}

bool FunctionOn(ColumnFunction f, uint8_t relays, const PinTable& pins)
{
    const int pin = pins[size_t(f)];
    return pin >= 1 && pin <= 8 && (relays >> (pin - 1) & 1);
}

uint8_t RelaysFor(std::initializer_list<ColumnFunction> on, const PinTable& pins)
{
    uint8_t relays = 0;
    for (ColumnFunction f : on) {
        const int pin = pins[size_t(f)];
        if (pin >= 1 && pin <= 8)
            relays = uint8_t(relays | 1 << (pin - 1));
    }
    return relays;
}

ColumnModel::ColumnModel(const ColumnParams& params) : params_(params)
{
    const double ml = params_.washLitres * 1000;
    const double abv = std::clamp(params_.washAbv, 0.0, 1.0);
    ethanolMol_ = ml * abv / EthanolMlPerMol;
    waterMol_ = ml * (1 - abv) / WaterMlPerMol;
    headsMl_ = params_.headsMl >= 0 ? params_.headsMl : HeadsShareOfAlcohol * ml * abv;
    headsLeftMl_ = headsMl_;
    stillC_ = headSensorC_ = condenserC_ = ventC_ = params_.roomC;
    tankC_ = params_.tankStartC;
}

double ColumnModel::StillX() const
{
    const double total = ethanolMol_ + waterMol_;
    return total > 0 ? ethanolMol_ / total : 0;
}

double ColumnModel::HeadVapourC() const
{
    const double heads = headsMl_ > 0 ? headsLeftMl_ / headsMl_ : 0;
    return DewPointC(headY_) + HeadAboveAzeotropeC - HeadsDepressionC * heads * settled_;
}

void ColumnModel::Step(double dt, uint8_t relays)
{
    lastRelays_ = relays;
    while (dt > 1e-9) {
        const double step = std::min(dt, MaxStepS);
        SubStep(step, relays);
        dt -= step;
    }
}

void ColumnModel::SubStep(double dt, uint8_t relays)
{
    const PinTable& pins = params_.pins;
    const bool rect = FunctionOn(ColumnFunction::Rectification, relays, pins);
    const bool dist = FunctionOn(ColumnFunction::Distillation, relays, pins);
    const bool valves[3] = {FunctionOn(ColumnFunction::ValveHeads, relays, pins),
                            FunctionOn(ColumnFunction::ValveSpirit, relays, pins),
                            FunctionOn(ColumnFunction::ValveTails, relays, pins)};
    const int open = int(valves[0]) + int(valves[1]) + int(valves[2]);
    double boilW = 0;
    StepStill(dt, rect || dist, boilW);
    // Both heating functions at once (the program never does it) heat once
    // and keep the column at work.
    StepColumn(dt, dist && !rect, boilW, open, valves);
    StepCondenser(dt);
    StepTank(dt, FunctionOn(ColumnFunction::WashLow, relays, pins),
             FunctionOn(ColumnFunction::WashHigh, relays, pins));
    time_ += dt;
}

void ColumnModel::StepStill(double dt, bool heater, double& boilW)
{
    const double room = params_.roomC;
    const double power = heater ? params_.heaterW : 0;
    const double heatJPerK = ethanolMol_ * EthanolJPerMolK + waterMol_ * WaterJPerMolK + StillVesselJPerK;
    // Power against losses, exactly: it never cools below the room.
    double t = Relax(stillC_, room + power / StillLossWPerK, dt, heatJPerK / StillLossWPerK);
    boilW = 0;
    const bool liquid = ethanolMol_ + waterMol_ > StillMinMol;
    const double bubble = BubblePointC(StillX());
    if (liquid && t > bubble) {
        // What would lift it past its bubble point boils liquid off instead.
        boilW = (t - bubble) * heatJPerK / dt;
        t = bubble;
    }
    boiling_ = boilW > 0;
    stillC_ = t;
}

void ColumnModel::StepColumn(double dt, bool potStill, double boilW, int openValves, const bool valveOpen[3])
{
    const double room = params_.roomC;
    const double xs = StillX();
    // The vapour first heats the tube and the packing; what it does not need
    // reaches the head.
    const double fullJ = ColumnJPerK * std::max(1.0, 0.5 * (stillC_ + 78.3) - room);
    const double tau = ColumnJPerK / ColumnLossWPerK;
    columnJ_ = Relax(columnJ_, boilW * tau, dt, tau);
    double topW = 0;
    if (columnJ_ > fullJ) {
        if (boilW > 0)
            topW = std::min(boilW, (columnJ_ - fullJ) / dt);
        columnJ_ = fullJ;
    }
    const bool arrived = topW > 0 && topW_ <= 0;
    topW_ = topW;

    // The head: in a pot still the still's own vapour; in the column that of
    // its plates, fewer while the profile forms, at the reflux ratio the
    // take-off leaves (total reflux until the vapour is at the head).
    double takeMolS = 0;
    double target = headY_;
    refluxRatio_ = 0;
    if (boilW > 0) {
        const double vapourMolS = topW / Latent(headY_);
        double r = std::numeric_limits<double>::infinity();
        if (potStill) {
            takeMolS = vapourMolS;
        } else if (topW > 0) {
            const double wantMolS = openValves * params_.throughputMlH / 3600 / MolarVolume(headY_);
            takeMolS = std::min(wantMolS, vapourMolS);
            if (takeMolS > 0)
                r = refluxRatio_ = (vapourMolS - takeMolS) / takeMolS;
        }
        target = potStill ? EquilibriumVapour(xs) : HeadSteadyY(xs, 1 + (Plates - 1) * settled_, r);
    }
    const double settleTo = topW > 0 && !potStill ? 1.0 : 0.0;
    settled_ = Relax(settled_, settleTo, dt, SettleS);

    // What is taken leaves with the head's composition; it is counted before
    // the head moves on, so that a valve gives exactly its throughput.
    const double ml = takeMolS * MolarVolume(headY_) * dt;
    const double ethanolMl = ml * AbvOfMoleFraction(headY_);
    double ethanolMol = std::min(takeMolS * headY_ * dt, ethanolMol_);
    ethanolMol_ -= ethanolMol;
    waterMol_ = std::max(0.0, waterMol_ - takeMolS * (1 - headY_) * dt);
    if (ml > 0) {
        headsLeftMl_ = std::max(0.0, headsLeftMl_ - ml);
        if (potStill) {
            receiverMl_[size_t(Receiver::Distillate)] += ml;
            receiverEthanolMl_[size_t(Receiver::Distillate)] += ethanolMl;
        } else {
            for (int v = 0; v < 3; ++v) {
                if (!valveOpen[v])
                    continue;
                receiverMl_[size_t(v)] += ml / openValves;
                receiverEthanolMl_[size_t(v)] += ethanolMl / openValves;
            }
        }
    }
    takeOffMolS_ = takeMolS;

    // The rising front carries the vapour of the moment; at the head the
    // hold-up makes it lag.
    if (boilW > 0 && (topW <= 0 || arrived))
        headY_ = target;
    else if (topW > 0)
        headY_ = Relax(headY_, target, dt, potStill ? HeadSensorS : HeadLagS);

    // The sensor: room until the front nears the head, then the vapour's
    // temperature; back to the room once nothing rises.
    const double front = columnJ_ / fullJ;
    const double weight = boilW > 0 ? SmoothStep(0.8, 1.0, front) : 0;
    const double sensorTarget = room + (HeadVapourC() - room) * weight;
    headSensorC_ = Relax(headSensorC_, sensorTarget, dt, weight > 0 ? HeadSensorS : HeadCoolS);
}

void ColumnModel::StepCondenser(double dt)
{
    const double room = params_.roomC;
    const double vapourC = HeadVapourC();
    const double takeW = topW_ > 0 ? std::min(topW_, CondenseWPerK * std::max(0.0, vapourC - condenserC_)) : 0;
    const double flowWPerK = cooling_ ? WaterFlowWPerK : 0;
    condenserW_ = takeW;
    escapeW_ = topW_ - takeW;
    condenserC_ += (takeW - flowWPerK * (condenserC_ - WaterInC) - CondenserLossWPerK * (condenserC_ - room)) * dt /
                   CondenserJPerK;

    const double ventTakeW = escapeW_ > 0 ? std::min(escapeW_, VentTakeWPerK * std::max(0.0, vapourC - ventC_)) : 0;
    ventC_ += (ventTakeW - VentLossWPerK * (ventC_ - room)) * dt / VentJPerK;
}

void ColumnModel::StepTank(double dt, bool heat, bool cool)
{
    // Linear in its temperature: relaxes exactly towards the balance point.
    const double room = params_.roomC;
    const double coil = cool ? TankCoilWPerK : 0;
    const double perK = TankLossWPerK + coil;
    const double balance = (TankLossWPerK * room + coil * WaterInC + (heat ? TankHeaterW : 0)) / perK;
    tankC_ = Relax(tankC_, balance, dt, TankJPerK / perK);
}

double ColumnModel::Temperature(ColumnPlace place) const
{
    switch (place) {
    case ColumnPlace::Vent:
        return ventC_;
    case ColumnPlace::Condenser:
        return condenserC_;
    case ColumnPlace::Column:
        return headSensorC_;
    case ColumnPlace::Still:
        return stillC_;
    case ColumnPlace::Wash:
        return tankC_;
    }
    return params_.roomC;
}

ColumnState ColumnModel::State() const
{
    ColumnState s;
    s.timeS = time_;
    for (int p = 0; p < ColumnPlaceCount; ++p)
        s.tempC[size_t(p)] = Temperature(ColumnPlace(p));
    for (size_t r = 0; r < size_t(ReceiverCount); ++r) {
        s.receiverMl[r] = receiverMl_[r];
        s.receiverAbv[r] = receiverMl_[r] > 0 ? receiverEthanolMl_[r] / receiverMl_[r] : 0;
    }
    const PinTable& pins = params_.pins;
    const bool rect = FunctionOn(ColumnFunction::Rectification, lastRelays_, pins);
    const bool dist = FunctionOn(ColumnFunction::Distillation, lastRelays_, pins);
    s.heater = rect || dist;
    s.potStill = dist && !rect;
    s.cooling = cooling_;
    s.boiling = boiling_;
    s.vapourAtHead = topW_ > 0;
    const double ml = ethanolMol_ * EthanolMlPerMol + waterMol_ * WaterMlPerMol;
    s.stillLitres = ml / 1000;
    s.stillAbv = ml > 0 ? ethanolMol_ * EthanolMlPerMol / ml : 0;
    s.headsLeftMl = headsLeftMl_;
    s.settled = settled_;
    s.takeOffMlH = takeOffMolS_ * MolarVolume(headY_) * 3600;
    s.refluxRatio = refluxRatio_;
    s.condenserW = condenserW_;
    s.ventW = escapeW_;
    return s;
}

}  // namespace owsim

/*
 * Drives the simulated thermometers from a column model and lets text commands steer it. Model
 * time passes through Advance, called by the wall-clock thread in Run or by the `advance` command:
 * it reads the relay byte, steps the model with it and then publishes the temperatures to the bus
 * sensors that hold a role. Role and offset changes publish at once too. mu_ guards model, speed,
 * relays, roles and offsets and is released before the bus or a relay source is called; wakeMu_
 * guards the stop flag.
 */
#include "OwSimColumn.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace owsim {

namespace {

constexpr const char* PlaceNames[ColumnPlaceCount] = {"vent", "condenser", "column", "still", "wash"};
constexpr const char* ReceiverNames[ReceiverCount] = {"heads", "spirit", "tails", "distillate"};
// The thread wakes this often; at speed 600 each wake steps 12 model seconds.
constexpr int TickMs = 20;
constexpr double MaxAdvanceS = 7 * 24 * 3600;
// A thermometer's offset stays within what a gust or a knock does to a
// reading, tenths of a degree.
constexpr int MaxOffsetTenths = 500;

// Accepts the text only if the whole of it is one finite number: the ptr test refuses "5x", and
// isfinite refuses "inf" and "nan", which from_chars does read. The ec test must stand before
// isfinite, because callers pass an unset double and a failed from_chars leaves it unset.
bool ParseNumber(const std::string& text, double* value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(*value);
}

bool ParseInRange(const std::string& text, double lo, double hi, double* value)
{
    return ParseNumber(text, value) && *value >= lo && *value <= hi;
}

std::string Fixed(double v, int decimals)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Rounds degrees to whole tenths and holds them within -55.0..125.0. A value of 78.26 gives 783;
// 131.0 gives 1310 and is cut to 1250, which a large offset can bring about.
int Tenths(double c) { return std::clamp(int(std::lround(c * 10)), -550, 1250); }

}  // namespace

const char* PlaceName(ColumnPlace place) { return PlaceNames[size_t(place)]; }

std::optional<ColumnPlace> ParsePlace(const std::string& text)
{
    for (int p = 0; p < ColumnPlaceCount; ++p)
        if (text == PlaceNames[p] || text == std::to_string(p + 1))
            return ColumnPlace(p);
    return std::nullopt;
}

// Fills a local table and copies it to *pins after the last check, so a refused text leaves the
// caller's table as it was.
bool ParsePins(const std::string& text, PinTable* pins, std::string* error)
{
    PinTable out{};
    size_t start = 0;
    int count = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double v;
        // The count test comes first and stops a surplus item before it is written past the
        // table's end. An empty item, as after a trailing comma, fails to parse, and the floor
        // test refuses 2.5.
        if (count == ColumnFunctionCount || !ParseInRange(part, 1, 8, &v) || v != std::floor(v)) {
            *error = "--pins takes eight outputs 1..8, one per function, e.g. 1,2,3,4,5,6,7,8 (got '" + text + "')";
            return false;
        }
        out[size_t(count++)] = uint8_t(v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (count != ColumnFunctionCount) {
        *error = "--pins takes eight outputs 1..8, one per function, e.g. 1,2,3,4,5,6,7,8 (got '" + text + "')";
        return false;
    }
    *pins = out;
    return true;
}

struct OptionRange {
    const char* name;
    double lo, hi;
    const char* unit;
};
// IsColumnOption and ParseColumnOption both read this table. A new row also needs its own branch
// in the assignments of ParseColumnOption, because a name without one ends in the last else and
// overwrites tankStartC.
constexpr OptionRange OptionRanges[] = {
        {"speed", 0, ColumnHost::MaxSpeed, "model seconds per second"},
        {"wash", 1, 200, "litres"},
        {"abv", 0, 96, "per cent by volume"},
        {"power", 0, 10000, "watts"},
        {"throughput", 0, 20000, "ml per hour"},
        {"heads", 0, 10000, "ml"},
    {"tank", 0, 50, "degrees"},
};

bool IsColumnOption(const std::string& name)
{
    if (name == "pins" || name == "role")
        return true;
    for (const OptionRange& r : OptionRanges)
        if (name == r.name)
            return true;
    return false;
}

bool ParseColumnOption(const std::string& name, const std::string& value, ColumnOptions* options,
                       std::string* error)
{
    if (name == "pins")
        return ParsePins(value, &options->params.pins, error);
    if (name == "role") {
        const size_t eq = value.find('=');
        const auto place = ParsePlace(value.substr(0, eq));
        // For a missing equals sign eq + 1 would wrap to 0 and the whole text would be parsed as
        // the ROM, so that case is made "no ROM" first.
        const auto rom = eq == std::string::npos ? std::nullopt : ParseRom(value.substr(eq + 1));
        if (!place || !rom) {
            *error = "--role takes PLACE=ROM, PLACE one of vent, condenser, column, still, wash (got '" + value + "')";
            return false;
        }
        options->roles[size_t(*place)] = *rom;
        return true;
    }
    for (const OptionRange& r : OptionRanges) {
        if (name != r.name)
            continue;
        double v;
        // Speed 0 would stop the model for good: refused with the others.
        if (!ParseInRange(value, r.lo, r.hi, &v) || (name == "speed" && v <= 0)) {
            *error = "--" + name + " takes " + Fixed(r.lo, 0) + ".." + Fixed(r.hi, 0) + " " + r.unit +
                     (name == "speed" ? " (above 0)" : "") + " (got '" + value + "')";
            return false;
        }
        // The limits are in the units a user types; abv alone is converted, from per cent to a
        // fraction, so 12 is stored as 0.12.
        ColumnParams& p = options->params;
        if (name == "speed")
            options->speed = v;
        else if (name == "wash")
            p.washLitres = v;
        else if (name == "abv")
            p.washAbv = v / 100;
        else if (name == "power")
            p.heaterW = v;
        else if (name == "throughput")
            p.throughputMlH = v;
        else if (name == "heads")
            p.headsMl = v;
        else
            p.tankStartC = v;
        return true;
    }
    *error = "unknown column option --" + name;
    return false;
}

std::string ColumnStateText(const ColumnState& s, double speed, uint8_t relays)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", relays);
    std::string out = "t=" + Fixed(s.timeS, 1) + " speed=" + Fixed(speed, speed < 10 ? 2 : 0) + " relays=" + hex;
    out += std::string(" heater=") + (s.heater ? "on" : "off");
    out += std::string(" mode=") + (!s.heater ? "off" : s.potStill ? "potstill" : "column");
    out += std::string(" cooling=") + (s.cooling ? "on" : "off");
    out += std::string(" boiling=") + (s.boiling ? "yes" : "no");
    out += std::string(" vapour=") + (s.vapourAtHead ? "yes" : "no");
    for (int p = 0; p < ColumnPlaceCount; ++p)
        out += std::string(" ") + PlaceNames[p] + "=" + Fixed(s.tempC[size_t(p)], 2);
    for (int r = 0; r < ReceiverCount; ++r)
        out += std::string(" ") + ReceiverNames[r] + "=" + Fixed(s.receiverMl[size_t(r)], 1);
    for (int r = 0; r < ReceiverCount; ++r)
        out += std::string(" ") + ReceiverNames[r] + "_abv=" + Fixed(s.receiverAbv[size_t(r)] * 100, 1);
    out += " still_l=" + Fixed(s.stillLitres, 2) + " still_abv=" + Fixed(s.stillAbv * 100, 2);
    out += " heads_left=" + Fixed(s.headsLeftMl, 1) + " settled=" + Fixed(s.settled, 2);
    out += " takeoff=" + Fixed(s.takeOffMlH, 0) + " reflux=" + Fixed(s.refluxRatio, 1);
    out += " condenser_w=" + Fixed(s.condenserW, 0) + " escape_w=" + Fixed(s.ventW, 0);
    return out;
}

// Publishes at once, so the sensors read the model's starting temperatures before the first step.
// The thread is not started here. The bus is held by reference and has to outlive the host.
ColumnHost::ColumnHost(Bus& bus, const ColumnOptions& options)
    : bus_(bus), model_(options.params), speed_(options.speed), roles_(options.roles)
{
    Publish();
}

// Joins the thread before the members it uses go away; destroying a std::thread that is still
// joinable would end the program.
ColumnHost::~ColumnHost() { Stop(); }

// The inner block drops mu_ before Publish, which locks it again; std::mutex is not recursive.
// With nullopt the place gives up its sensor, and Publish skips it from then on.
void ColumnHost::SetRole(ColumnPlace place, std::optional<Rom> rom)
{
    {
        std::lock_guard lock(mu_);
        roles_[size_t(place)] = rom;
    }
    Publish();
}

std::optional<Rom> ColumnHost::RoleRom(ColumnPlace place) const
{
    std::lock_guard lock(mu_);
    return roles_[size_t(place)];
}

bool ColumnHost::SetSpeed(double speed)
{
    // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
    if (!(speed > 0 && speed <= MaxSpeed))
        return false;
    std::lock_guard lock(mu_);
    speed_ = speed;
    return true;
}

double ColumnHost::Speed() const
{
    std::lock_guard lock(mu_);
    return speed_;
}

bool ColumnHost::SetRelays(uint8_t relays)
{
    std::lock_guard lock(mu_);
    if (source_)
        return false;
    relays_ = relays;
    return true;
}

// An empty source hands control back to the byte last set through SetRelays. The source is called
// from the model's thread as well as from the one that runs commands, so it must cope with both.
void ColumnHost::SetRelaySource(RelaySource source)
{
    std::lock_guard lock(mu_);
    source_ = std::move(source);
}

uint8_t ColumnHost::CurrentRelays() const
{
    RelaySource source;
    {
        std::lock_guard lock(mu_);
        if (!source_)
            return relays_;
        // The copy keeps the function alive during the call even if SetRelaySource replaces it
        // meanwhile, so whatever an old source refers to must outlast a call already under way.
        source = source_;
    }
    // Asked outside our lock: the board has its own.
    return source();
}

uint8_t ColumnHost::Relays() const { return CurrentRelays(); }

bool ColumnHost::SetOffset(ColumnPlace place, int tenths)
{
    if (tenths < -MaxOffsetTenths || tenths > MaxOffsetTenths)
        return false;
    {
        std::lock_guard lock(mu_);
        offsets_[size_t(place)] = tenths;
    }
    Publish();
    return true;
}

int ColumnHost::Offset(ColumnPlace place) const
{
    std::lock_guard lock(mu_);
    return offsets_[size_t(place)];
}

void ColumnHost::SetCooling(bool on)
{
    std::lock_guard lock(mu_);
    model_.SetCooling(on);
}

void ColumnHost::Advance(double modelSeconds)
{
    // Read before mu_ is taken, because CurrentRelays locks it too. The byte holds for the entire
    // step, however long, so a relay switched meanwhile counts from the next one.
    const uint8_t relays = CurrentRelays();
    {
        std::lock_guard lock(mu_);
        model_.Step(std::max(0.0, modelSeconds), relays);
    }
    Publish();
}

// Copies roles and finished readings under mu_ and talks to the bus after releasing it. Offsets
// are tenths, hence the division: a model temperature of 78.2 with an offset of 15 makes 79.7,
// sent as 797.
void ColumnHost::Publish()
{
    std::array<std::optional<Rom>, ColumnPlaceCount> roles;
    std::array<int, ColumnPlaceCount> tenths{};
    {
        std::lock_guard lock(mu_);
        roles = roles_;
        for (int p = 0; p < ColumnPlaceCount; ++p)
            tenths[size_t(p)] = Tenths(model_.Temperature(ColumnPlace(p)) + offsets_[size_t(p)] / 10.0);
    }
    // A role's sensor that left the bus is simply not there to set.
    for (int p = 0; p < ColumnPlaceCount; ++p)
        if (roles[size_t(p)])
            bus_.FollowTemperature(*roles[size_t(p)], tenths[size_t(p)]);
}

void ColumnHost::Start()
{
    // A second Start leaves the running thread alone, and clearing stop_ below lets the host start
    // again after a Stop. thread_ has no lock of its own, so Start and Stop belong in one thread.
    if (thread_.joinable())
        return;
    {
        std::lock_guard lock(wakeMu_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void ColumnHost::Stop()
{
    {
        // Set under wakeMu_ so that Run cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(wakeMu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ColumnHost::Run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    std::unique_lock lock(wakeMu_);
    // wait_for gives false when the tick passes without stop_, which runs a step, and true as soon
    // as stop_ is set, which ends the loop.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(TickMs), [this] { return stop_; })) {
        lock.unlock();
        const Clock::time_point now = Clock::now();
        // The step covers the time that really passed, so a late wake loses nothing: 25 ms at
        // speed 600 gives 15 model seconds.
        const double wallS = std::chrono::duration<double>(now - last).count();
        last = now;
        Advance(wallS * Speed());
        lock.lock();
    }
}

ColumnState ColumnHost::State() const
{
    std::lock_guard lock(mu_);
    return model_.State();
}

std::string ColumnHost::Command(const std::vector<std::string>& w)
{
    auto ok = [](const std::string& rest = "") { return rest.empty() ? std::string("ok") : "ok " + rest; };
    auto err = [](const std::string& why) { return "err " + why; };
    auto stateText = [this] { return ColumnStateText(State(), Speed(), Relays()); };
    // w must hold at least one word; Emulator::Command refuses an empty line before it comes here.
    const std::string& cmd = w[0];
    double v;

    if (cmd == "column") {
        if (w.size() == 1)
            return ok(stateText());
        if (w[1] == "advance" && w.size() == 3) {
            if (!ParseInRange(w[2], 0, MaxAdvanceS, &v))
                return err("expected model seconds 0.." + Fixed(MaxAdvanceS, 0));
            Advance(v);
            return ok(stateText());
        }
        if (w[1] == "speed" && w.size() == 3) {
            if (!ParseNumber(w[2], &v) || !SetSpeed(v))
                return err("expected a speed above 0, up to " + Fixed(MaxSpeed, 0));
            return ok();
        }
        if (w[1] == "role" && w.size() == 4) {
            const auto place = ParsePlace(w[2]);
            if (!place)
                return err("unknown place '" + w[2] + "' (vent, condenser, column, still, wash)");
            if (w[3] == "none") {
                SetRole(*place, std::nullopt);
                return ok();
            }
            const auto rom = ParseRom(w[3]);
            if (!rom)
                return err("bad ROM code '" + w[3] + "' (14 or 16 hex digits)");
            SetRole(*place, *rom);
            return ok();
        }
        if (w[1] == "offset" && w.size() == 4) {
            const auto place = ParsePlace(w[2]);
            if (!place)
                return err("unknown place '" + w[2] + "' (vent, condenser, column, still, wash)");
            // The range test runs before int(v), so the conversion cannot overflow; 15 means 1.5
            // degrees, and a typed 1.5 is refused.
            if (!ParseInRange(w[3], -MaxOffsetTenths, MaxOffsetTenths, &v) || v != std::floor(v) ||
                !SetOffset(*place, int(v)))
                return err("expected tenths of a degree -" + std::to_string(MaxOffsetTenths) + ".." +
                           std::to_string(MaxOffsetTenths));
            return ok();
        }
        if (w[1] == "roles" && w.size() == 2) {
            std::string out;
            for (int p = 0; p < ColumnPlaceCount; ++p) {
                const auto rom = RoleRom(ColumnPlace(p));
                out += std::string(p ? " " : "") + PlaceNames[p] + "=" + (rom ? RomText(*rom) : "none");
            }
            return ok(out);
        }
        return err("unknown column command");
    }
    if (cmd == "relays" || cmd == "relay") {
        if (cmd == "relays" && w.size() == 1) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", Relays());
            return ok(hex);
        }
        uint8_t relays = Relays();
        if (cmd == "relays" && w.size() == 2) {
            const std::string& t = w[1];
            const bool isHex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            unsigned value = 0;
            const char* begin = t.data() + (isHex ? 2 : 0);
            auto [ptr, ec] = std::from_chars(begin, t.data() + t.size(), value, isHex ? 16 : 10);
            if (ec != std::errc() || ptr != t.data() + t.size() || value > 0xFF)
                return err("expected a relay byte 0..255 (0x00..0xFF), relay n is bit n-1");
            relays = uint8_t(value);
        } else if (cmd == "relay" && w.size() == 3) {
            if (!ParseInRange(w[1], 1, 8, &v) || v != std::floor(v))
                return err("expected a relay 1..8");
            if (w[2] != "on" && w[2] != "off")
                return err("expected on or off");
            // Relay 3 is bit 0x04: switched on from 0x01 it gives 0x05, switched off again 0x01.
            const uint8_t bit = uint8_t(1u << (int(v) - 1));
            relays = w[2] == "on" ? uint8_t(relays | bit) : uint8_t(relays & ~bit);
        } else {
            return err("usage: relays BYTE | relay N on|off");
        }
        return SetRelays(relays) ? ok() : err("the relays follow the relay board");
    }
    if (cmd == "cooling" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        SetCooling(w[1] == "on");
        return ok();
    }
    return err("usage: cooling on|off");
}

}  // namespace owsim

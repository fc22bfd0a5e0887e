// The column model behind the emulated bus: each role's thermometer reads
// the model's temperature at its place, the model answers the relay byte,
// and the emulator's control channel reads it and sets its faults. Runs on
// the wall clock at `speed` model seconds per second from a thread of its
// own, or is stepped by hand (tests, benchmarks, `column advance`).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ColumnModel.h"
#include "OwSimBus.h"

namespace owsim {

// What `--column` and its options set up.
struct ColumnOptions {
    ColumnParams params;
    double speed = 1;
    std::array<std::optional<Rom>, ColumnPlaceCount> roles{};
};

// Names of the places as options and commands spell them: vent, condenser,
// column, still, wash (or the role numbers 1..5).
const char* PlaceName(ColumnPlace place);
std::optional<ColumnPlace> ParsePlace(const std::string& text);
// "1,2,3,4,5,6,7,8": the output number of each function in the program's
// pin table order.
bool ParsePins(const std::string& text, PinTable* pins, std::string* error);
// The options of the command line that set up the column, without their
// leading "--": speed, pins, role, wash, abv, power, throughput, heads, tank.
bool IsColumnOption(const std::string& name);
// One of them with its value; false with the reason for a bad value.
bool ParseColumnOption(const std::string& name, const std::string& value, ColumnOptions* options,
                       std::string* error);
// The relay byte of a board's relay states (relay n at index n - 1): any
// std::array<bool, N>, std::vector<bool> or std::bitset<N>, N up to 8.
template <typename States>
uint8_t RelayByteOf(const States& states)
{
    uint8_t byte = 0;
    for (size_t i = 0; i < states.size() && i < 8; ++i)
        if (states[i])
            byte = uint8_t(byte | 1u << i);
    return byte;
}

// The reply of `column`: key=value pairs (README, "The column model").
std::string ColumnStateText(const ColumnState& state, double speed, uint8_t relays);

class ColumnHost {
public:
    // Where the relay byte comes from when it is not set by command: the
    // emulated relay board plugs in here with one line,
    //   host.SetRelaySource([&board] { return RelayByteOf(board.States()); });
    using RelaySource = std::function<uint8_t()>;

    ColumnHost(Bus& bus, const ColumnOptions& options);
    ~ColumnHost();
    ColumnHost(const ColumnHost&) = delete;
    ColumnHost& operator=(const ColumnHost&) = delete;

    void SetRole(ColumnPlace place, std::optional<Rom> rom);
    std::optional<Rom> RoleRom(ColumnPlace place) const;

    // Model seconds per wall second, 0 < speed <= MaxSpeed.
    static constexpr double MaxSpeed = 10000;
    bool SetSpeed(double speed);
    double Speed() const;

    // Relay n is bit n - 1. Refused (false) while a source is plugged in.
    bool SetRelays(uint8_t relays);
    void SetRelaySource(RelaySource source);
    uint8_t Relays() const;

    void SetCooling(bool on);

    // The place's thermometer reads the model's temperature plus tenths (a
    // column pushed up by a gust of power, a sensor knocked off its place);
    // 0 ends it. The model itself and its state go on as they are. False
    // outside -500..500.
    bool SetOffset(ColumnPlace place, int tenths);
    int Offset(ColumnPlace place) const;

    // Steps the model at once and sets the sensors.
    void Advance(double modelSeconds);
    // The wall-clock thread.
    void Start();
    void Stop();

    ColumnState State() const;
    // "column [advance S | speed K | role PLACE ROM|none | roles | offset PLACE TENTHS]",
    // "relays [BYTE]", "relay N on|off", "cooling on|off".
    std::string Command(const std::vector<std::string>& words);

private:
    uint8_t CurrentRelays() const;
    void Publish();
    void Run();

    Bus& bus_;
    mutable std::mutex mu_;
    ColumnModel model_;
    double speed_;
    uint8_t relays_ = 0;
    RelaySource source_;
    std::array<std::optional<Rom>, ColumnPlaceCount> roles_;
    std::array<int, ColumnPlaceCount> offsets_{};

    std::thread thread_;
    std::mutex wakeMu_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace owsim

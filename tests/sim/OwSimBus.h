// 1-Wire bus model behind a passive serial adapter: the UART byte the host
// sends becomes a reset or a slot according to how long it holds the line
// low at the host's baud rate, the devices answer by wired-AND, and the echo
// is the byte the UART reads back. DS18B20 (0x28) and DS18S20 (0x10)
// thermometers; any other family answers the ROM commands only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace owsim {

using Rom = std::array<uint8_t, 8>;  // bus order: family first, CRC last

uint8_t Crc8(const uint8_t* data, size_t count);
// Family and 48-bit serial number, with the CRC byte computed.
Rom MakeRom(uint8_t family, uint64_t serial);
// 16 hex digits taken as they stand (a wrong CRC byte stays wrong), or 14
// hex digits with the CRC appended. '-', ':' and '.' between digits are
// ignored.
std::optional<Rom> ParseRom(std::string_view text);
std::string RomText(const Rom& rom);  // 16 upper-case hex digits, bus order
bool RomCrcOk(const Rom& rom);

struct DeviceSpec {
    Rom rom{};
    int tenths = 250;             // temperature in tenths of a degree
    std::optional<int> raw{};     // fixed temperature register word instead
    bool badScratchpadCrc = false;
    bool powerOnValue = false;    // conversions keep the 85 degree reset value
    // DS18B20: after a conversion byte 6 holds 0x10 minus the low four bits
    // of byte 0, as genuine chips have it; otherwise 0x0C, its power-on value.
    bool genuineByte6 = false;
    int flakyEvery = 0;           // misses every n-th reset (0: never)
    // DS18B20: the resolution it starts with (its EEPROM), 9 to 12 bit.
    int startBits = 12;
    // DS18B20: Write Scratchpad takes TH and TL but leaves the configuration
    // register as it was, as some clones do.
    bool ignoresConfig = false;
    bool parasite = false;        // Read Power Supply answers 0
};

// What a device holds besides its description, for the tests.
struct DeviceState {
    uint8_t th = 0, tl = 0, config = 0;
    uint8_t eeTh = 0, eeTl = 0, eeConfig = 0;  // the EEPROM image
    int64_t copies = 0;                       // Copy Scratchpad received
    int64_t powerReads = 0;                   // Read Power Supply received
};

// The configuration register of a DS18B20 at a resolution of 9 to 12 bit.
constexpr uint8_t ConfigOfBits(int bits) { return uint8_t(((bits - 9) & 3) << 5 | 0x1F); }

struct BusFaults {
    bool noAdapter = false;   // nothing comes back and the devices see nothing
    bool noPresence = false;  // no device answers a reset
    int dropEchoes = 0;       // the echoes of the next n bytes are lost
    int extraEchoes = 0;      // the next n bytes echo twice
    int delayMs = 0;          // every echo held back (applied by the server)
    bool holdLow = false;     // the line is held low: every echo reads 0x00
};

struct Counters {
    int64_t bytes = 0;       // bytes the host sent
    int64_t echoes = 0;      // bytes sent back
    int64_t exchanges = 0;   // bursts: host writes answered as one (server)
    int64_t resets = 0;
    int64_t presences = 0;
    int64_t slots = 0;
    int64_t searches = 0;    // Search ROM commands
    int64_t matches = 0;     // devices selected by Match ROM
    int64_t converts = 0;    // Convert T received (per device)
    int64_t scratchpadReads = 0;
    int64_t scratchpadWrites = 0;
    int64_t copies = 0;      // Copy Scratchpad received (per device)
    int64_t powerReads = 0;  // Read Power Supply received (per device)
};

class Bus {
public:
    Bus();

    // One byte sent by the host at `baud`: appends its echo (none, one or
    // two bytes, by the faults) to `echo`.
    void Transfer(uint8_t byte, int baud, std::vector<uint8_t>& echo);

    bool AddDevice(const DeviceSpec& desc);  // false when the code is present
    bool RemoveDevice(const Rom& rom);
    void RemoveAll();
    bool SetTemperature(const Rom& rom, int tenths);  // clears a fixed raw word
    // The temperature a model gives; a fixed raw word set by hand still wins.
    bool FollowTemperature(const Rom& rom, int tenths);
    bool SetRaw(const Rom& rom, int raw);
    // Device faults and options by name: "scratchcrc", "poweron",
    // "noconfig", "parasite" (0/1), "flaky" (n).
    bool SetDeviceFault(const Rom& rom, const std::string& name, int value);
    std::vector<DeviceSpec> Devices() const;
    std::optional<DeviceState> State(const Rom& rom) const;

    BusFaults Faults() const;
    void SetFaults(const BusFaults& faults);
    // Time a conversion keeps the device busy (read slots give 0 meanwhile).
    void SetConversionMs(int ms);

    // Operation log: one line per bus operation, with a microsecond stamp.
    std::vector<std::string> Log() const;
    Counters GetCounters() const;
    void ClearLog();
    void SetLogSink(std::function<void(const std::string&)> sink);
    // Called by the server when a new burst of host bytes begins.
    void NoteExchange(size_t bytes, int baud);
    void NoteEvent(const std::string& text);

private:
    enum class Phase {
        Idle,         // waits for a reset
        RomCommand,   // takes the ROM command byte
        SearchRom,    // bit, complement, direction for each of 64 positions
        MatchRom,     // compares 64 bits with its code
        ReadRom,      // sends its code
        Function,     // takes the function command byte
        SendData,     // sends `out`, then released
        TakeData,     // takes `takeCount` bytes (Write Scratchpad)
        Converting,   // read slots give 0 until the conversion is done
        Released,     // read slots give 1
    };
    struct Device {
        DeviceSpec desc;
        uint8_t th = 0x4B, tl = 0x46, config = 0x7F;
        uint8_t eeTh = 0x4B, eeTl = 0x46, eeConfig = 0x7F;
        int64_t copies = 0;
        int64_t powerReads = 0;
        bool converted = false;   // since power-on
        int16_t latched = 0;      // temperature register
        uint8_t countRemain = 0x0C;
        int64_t busyUntilUs = 0;
        int64_t resets = 0;
        Phase phase = Phase::Idle;
        int bit = 0;              // bit index within the phase
        int sub = 0;              // search: 0 bit, 1 complement, 2 direction
        uint8_t shift = 0;
        std::vector<uint8_t> out;
        std::vector<uint8_t> taken;
        size_t takeCount = 0;
        bool alarmSearch = false;
    };

    void ResetLocked(bool& presence);
    void HeldLowLocked(bool reset);
    void SlotLocked(bool hostReleased, bool& lineHigh);
    bool Drives0(const Device& d, int64_t now) const;
    void Observe(Device& d, bool line);
    void RomCommand(Device& d, uint8_t cmd);
    void FunctionCommand(Device& d, uint8_t cmd);
    void Convert(Device& d);
    std::array<uint8_t, 9> Scratchpad(const Device& d) const;
    bool Alarm(const Device& d) const;
    Device* Find(const Rom& rom);
    void Note(const std::string& text);

    mutable std::mutex mu_;
    std::vector<Device> devices_;
    BusFaults faults_;
    int conversionMs_ = 0;
    bool romNoted_ = false;
    Counters counters_;
    std::vector<std::string> log_;
    std::function<void(const std::string&)> sink_;
};

// Line model, exposed for the tests: echo of `byte` sent at `baud` with the
// reset presence pulse or a device holding a read slot low.
enum class SlotKind { Reset, Write0, Write1 };
SlotKind ClassifyByte(uint8_t byte, int baud);
uint8_t EchoOf(uint8_t byte, int baud, bool deviceLow);

}  // namespace owsim

/*
 * Answers a serial host byte by byte as a line of 1-Wire devices would. Transfer classifies the
 * byte by its low time, lets ResetLocked or SlotLocked move the devices' state machines on, and
 * builds the reply with EchoOf. In a slot Drives0 first tells who pulls the line low, then Observe
 * shows every device the resulting level; completed bytes go on to RomCommand or FunctionCommand.
 * Phases persist between bytes, so a conversation has to start with a reset. One mutex guards the
 * shared state: public methods lock it, private helpers expect it held.
 */
#include "OwSimBus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace owsim {

namespace {

// Line timing of the model, in microseconds from the falling edge that
// starts the byte (the UART start bit).
constexpr double ResetMinLowUs = 480;    // a device takes a low this long as reset
constexpr double WriteSampleUs = 30;     // devices sample a write slot here
constexpr double ReadHoldUs = 28;        // a device answering 0 holds the line this long
constexpr double PresenceWaitUs = 30;    // after the host releases the reset
constexpr double PresenceLowUs = 120;

constexpr uint8_t FamilyS20 = 0x10;
constexpr uint8_t FamilyB20 = 0x28;

// Monotonic time, so the log stamps and the end of a conversion do not jump when the wall clock is
// changed. The zero point is arbitrary; only differences mean something.
int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Gives 8 for a zero byte, which makes the low time in ClassifyByte nine bits: the start bit and
// all the data bits.
int TrailingZeros(uint8_t b)
{
    int n = 0;
    while (n < 8 && !(b & (1 << n)))
        ++n;
    return n;
}

bool IsThermo(uint8_t family) { return family == FamilyS20 || family == FamilyB20; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Floor division for the fixed-point conversions below.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// The 1-Wire CRC, least significant bit first, with the reflected polynomial 0x8C. Running it over
// data followed by its own CRC byte gives 0, which RomCrcOk relies on.
uint8_t Crc8(const uint8_t* data, size_t count)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

// The serial number goes in low byte first, so serial 0x0102 puts 0x02 in rom[1] and 0x01 in
// rom[2].
Rom MakeRom(uint8_t family, uint64_t serial)
{
    Rom rom{};
    rom[0] = family;
    for (int i = 0; i < 6; ++i)
        rom[1 + i] = uint8_t(serial >> (8 * i));
    rom[7] = Crc8(rom.data(), 7);
    return rom;
}

std::optional<Rom> ParseRom(std::string_view text)
{
    std::vector<uint8_t> nibbles;
    for (char c : text) {
        if (c == '-' || c == ':' || c == '.')
            continue;
        int v = HexValue(c);
        if (v < 0)
            return std::nullopt;
        nibbles.push_back(uint8_t(v));
    }
    // The length is checked after the separators are dropped. Any other count, an empty text
    // included, is refused, so the loop below always has whole pairs and at most eight bytes.
    if (nibbles.size() != 14 && nibbles.size() != 16)
        return std::nullopt;
    Rom rom{};
    for (size_t i = 0; i < nibbles.size() / 2; ++i)
        rom[i] = uint8_t(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
    if (nibbles.size() == 14)
        rom[7] = Crc8(rom.data(), 7);
    return rom;
}

std::string RomText(const Rom& rom)
{
    // Each snprintf writes two digits and a terminator that the next one overwrites; the last
    // terminator needs the 17th place.
    char buf[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(buf + 2 * i, 3, "%02X", rom[i]);
    return std::string(buf, 16);
}

bool RomCrcOk(const Rom& rom) { return Crc8(rom.data(), 8) == 0; }

// The UART sends the low start bit and then the least significant bit first, so only the zeros
// before the first 1 lengthen the opening low. At 9600 baud 0xF0 holds 5 bits of 104 us, 521 us, a
// reset; at 115200 baud 0xFF holds 8.7 us, a 1, and 0x00 holds 78 us, a 0. The baud rate must be
// above zero, which Transfer checks first.
SlotKind ClassifyByte(uint8_t byte, int baud)
{
    const double bitUs = 1e6 / baud;
    const double hostLowUs = (1 + TrailingZeros(byte)) * bitUs;  // start bit + leading 0 bits
    if (hostLowUs >= ResetMinLowUs)
        return SlotKind::Reset;
    return hostLowUs < WriteSampleUs ? SlotKind::Write1 : SlotKind::Write0;
}

// Clears each bit whose sampling moment falls while a device pulls low. For a reset with 0xF0 at
// 9600 baud the presence pulse runs from 551 to 671 us and only bit 4, sampled at 573 us, is hit:
// the echo is 0xE0. For a read slot with 0xFF at 115200 baud the samples at 13 and 22 us fall
// within the 28 us hold, giving 0xFC.
uint8_t EchoOf(uint8_t byte, int baud, bool deviceLow)
{
    if (!deviceLow)
        return byte;
    const double bitUs = 1e6 / baud;
    const double hostLowUs = (1 + TrailingZeros(byte)) * bitUs;
    double from = 0, to = ReadHoldUs;
    if (ClassifyByte(byte, baud) == SlotKind::Reset) {
        from = hostLowUs + PresenceWaitUs;
        to = from + PresenceLowUs;
    }
    uint8_t echo = byte;
    for (int i = 0; i < 8; ++i) {
        const double sampleUs = (1.5 + i) * bitUs;  // the UART samples mid-bit
        if (sampleUs >= from && sampleUs < to)
            echo &= uint8_t(~(1 << i));
    }
    return echo;
}

Bus::Bus() = default;

// Needs mu_ held and calls the sink under it, so a sink must not call back into the locking
// methods of this Bus: the mutex is not recursive.
void Bus::Note(const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld ", static_cast<long long>(NowUs()));
    std::string line = stamp + text;
    log_.push_back(line);
    // Drops the older part in one go, leaving 50001 lines, so the cost of shifting the vector is
    // paid rarely and not on every line.
    if (log_.size() > 100000)
        log_.erase(log_.begin(), log_.begin() + 50000);
    if (sink_)
        sink_(line);
}

void Bus::Transfer(uint8_t byte, int baud, std::vector<uint8_t>& echo)
{
    std::lock_guard lock(mu_);
    ++counters_.bytes;
    // The byte is counted as sent even when nothing else happens. The baud check also keeps the
    // bit time from being a division by zero.
    if (faults_.noAdapter || baud <= 0)
        return;
    uint8_t answer;
    if (faults_.holdLow) {
        HeldLowLocked(ClassifyByte(byte, baud) == SlotKind::Reset);
        answer = 0x00;
    } else if (ClassifyByte(byte, baud) == SlotKind::Reset) {
        bool presence = false;
        ResetLocked(presence);
        answer = EchoOf(byte, baud, presence);
    } else {
        // A short low leaves the line to the devices, so one kind of slot serves for writing 1 and
        // for reading. A device can change the echo only here; in a write-0 slot the host itself
        // holds the line.
        const bool released = ClassifyByte(byte, baud) == SlotKind::Write1;
        bool lineHigh = released;
        SlotLocked(released, lineHigh);
        answer = EchoOf(byte, baud, released && !lineHigh);
    }
    // The faults act on the echo alone: the devices have already taken the reset or slot, so a
    // host that repeats the byte moves them on once more. While drops are pending, the extra
    // echoes wait.
    if (faults_.dropEchoes > 0) {
        --faults_.dropEchoes;
        return;
    }
    echo.push_back(answer);
    ++counters_.echoes;
    if (faults_.extraEchoes > 0) {
        --faults_.extraEchoes;
        echo.push_back(answer);
        ++counters_.echoes;
    }
}

void Bus::ResetLocked(bool& presence)
{
    ++counters_.resets;
    presence = false;
    romNoted_ = false;
    // A reset restarts every device that hears it from any phase, a running conversion included.
    // With flakyEvery 3 a device misses resets 3, 6, 9 and so on, and then stays idle until the
    // next one. One answering device is enough for presence, as on a shared line.
    for (Device& d : devices_) {
        ++d.resets;
        const bool skips = d.desc.flakyEvery > 0 && d.resets % d.desc.flakyEvery == 0;
        if (faults_.noPresence || skips) {
            d.phase = Phase::Idle;
            continue;
        }
        d.phase = Phase::RomCommand;
        d.bit = 0;
        d.shift = 0;
        presence = true;
    }
    if (presence)
        ++counters_.presences;
    Note(presence ? "reset presence" : "reset no-presence");
}

// A short to ground, or ringing on a long cable: the UART reads back no 1
// bit at all (a reset echo that looks like presence, every read slot 0), and
// the devices see one long low, which resets them.
void Bus::HeldLowLocked(bool reset)
{
    if (reset) {
        ++counters_.resets;
        Note("reset line held low");
    } else {
        ++counters_.slots;
    }
    for (Device& d : devices_)
        d.phase = Phase::Idle;
}

// Asked only in slots the host has released. In a search the device sends its code bit, then the
// complement: a 1 leaves the first slot high and pulls the second low. Devices that differ at a
// position make both slots read 0, which tells the host there is a branch.
bool Bus::Drives0(const Device& d, int64_t now) const
{
    switch (d.phase) {
    case Phase::SearchRom: {
        if (d.sub == 2)
            return false;
        const bool bit = d.desc.rom[d.bit / 8] >> (d.bit % 8) & 1;
        return d.sub == 0 ? !bit : bit;
    }
    case Phase::ReadRom:
        return !(d.desc.rom[d.bit / 8] >> (d.bit % 8) & 1);
    case Phase::SendData:
        return !(d.out[size_t(d.bit / 8)] >> (d.bit % 8) & 1);
    // Time runs by the clock and not by the count of slots, so a host polling for the end has to
    // wait for real.
    case Phase::Converting:
        return now < d.busyUntilUs;
    default:
        return false;
    }
}

void Bus::SlotLocked(bool hostReleased, bool& lineHigh)
{
    ++counters_.slots;
    const int64_t now = NowUs();
    bool anyLow = false;
    // All devices are asked at one time stamp before any of them moves on. Calling Observe in the
    // same loop would change phases in mid-slot and make the level depend on the device order.
    if (hostReleased)
        for (const Device& d : devices_)
            anyLow = anyLow || Drives0(d, now);
    lineHigh = hostReleased && !anyLow;
    for (Device& d : devices_)
        Observe(d, lineHigh);
}

void Bus::Observe(Device& d, bool line)
{
    switch (d.phase) {
    case Phase::Idle:
    case Phase::Released:
    case Phase::Converting:
        return;
    case Phase::RomCommand:
    case Phase::Function:
    case Phase::TakeData: {
        // Bits arrive least significant first: each enters at the top and is shifted down, so
        // after eight slots the first one stands in bit 0.
        d.shift = uint8_t(d.shift >> 1 | (line ? 0x80 : 0));
        if (++d.bit < 8)
            return;
        const uint8_t byte = d.shift;
        d.bit = 0;
        d.shift = 0;
        if (d.phase == Phase::RomCommand) {
            RomCommand(d, byte);
        } else if (d.phase == Phase::Function) {
            FunctionCommand(d, byte);
        } else {
            d.taken.push_back(byte);
            // Nothing is stored until the last expected byte is in, so a reset halfway leaves TH,
            // TL and the configuration as they were. A configuration byte of 0x00 is kept as 0x1F,
            // 9 bit.
            if (d.taken.size() == d.takeCount) {
                d.th = d.taken[0];
                d.tl = d.taken[1];
                // Only R1 R0 can be written; the other bits read as fixed.
                if (d.desc.rom[0] == FamilyB20 && !d.desc.ignoresConfig)
                    d.config = uint8_t((d.taken[2] & 0x60) | 0x1F);
                ++counters_.scratchpadWrites;
                Note("write scratchpad " + RomText(d.desc.rom));
                d.phase = Phase::Released;
            }
        }
        return;
    }
    case Phase::SearchRom: {
        // The first two slots of each position carry the device's own answers, so their level is
        // not checked; the third carries the host's choice, compared below.
        if (d.sub < 2) {
            ++d.sub;
            return;
        }
        const bool bit = d.desc.rom[d.bit / 8] >> (d.bit % 8) & 1;
        d.sub = 0;
        if (line != bit) {  // the host took the other branch
            d.phase = Phase::Idle;
            return;
        }
        if (++d.bit == 64) {
            Note("search found " + RomText(d.desc.rom));
            d.phase = Phase::Function;
            d.bit = 0;
            d.shift = 0;
        }
        return;
    }
    case Phase::MatchRom: {
        const bool bit = d.desc.rom[d.bit / 8] >> (d.bit % 8) & 1;
        if (line != bit) {
            d.phase = Phase::Idle;
            return;
        }
        if (++d.bit == 64) {
            ++counters_.matches;
            Note("match " + RomText(d.desc.rom));
            d.phase = Phase::Function;
            d.bit = 0;
            d.shift = 0;
        }
        return;
    }
    case Phase::ReadRom:
        // Each slot counts whatever its level, and the device does not notice others. Several
        // devices sending at once therefore give the host the AND of their codes.
        if (++d.bit == 64) {
            d.phase = Phase::Function;
            d.bit = 0;
            d.shift = 0;
        }
        return;
    case Phase::SendData:
        if (++d.bit == int(d.out.size() * 8))
            d.phase = Phase::Released;
        return;
    }
}

void Bus::RomCommand(Device& d, uint8_t cmd)
{
    // On a reset with several devices each of them decodes the same byte; the flag keeps the log
    // and the search counter at one entry per command.
    if (!romNoted_) {  // once per reset, from the first device that hears it
        romNoted_ = true;
        char text[16];
        std::snprintf(text, sizeof text, "rom %02X", cmd);
        Note(text);
        if (cmd == 0xF0)
            ++counters_.searches;
    }
    d.bit = 0;
    d.sub = 0;
    switch (cmd) {
    case 0xF0:  // Search ROM
    case 0xEC:  // Alarm Search: only devices whose temperature is out of bounds
        if (cmd == 0xEC && !Alarm(d)) {
            d.phase = Phase::Idle;
            return;
        }
        d.phase = Phase::SearchRom;
        return;
    case 0x55:
        d.phase = Phase::MatchRom;
        return;
    case 0xCC:  // Skip ROM
        d.phase = Phase::Function;
        return;
    case 0x33:  // Read ROM
        d.phase = Phase::ReadRom;
        return;
    default:
        d.phase = Phase::Idle;
        return;
    }
}

bool Bus::Alarm(const Device& d) const
{
    if (!IsThermo(d.desc.rom[0]))
        return false;
    // Whole degrees, rounded down: a DS18B20 register of -8, half a degree below zero, counts as
    // -1. The limits are signed bytes and reaching one is enough for an alarm.
    const int whole = d.desc.rom[0] == FamilyB20 ? FloorDiv(d.latched, 16) : FloorDiv(d.latched, 2);
    return whole >= int8_t(d.th) || whole <= int8_t(d.tl);
}

// The register takes its new value at once; busyUntilUs only decides how long read slots give 0.
// Later changes of the temperature need another conversion to show.
void Bus::Convert(Device& d)
{
    d.converted = true;
    d.busyUntilUs = NowUs() + int64_t(conversionMs_) * 1000;
    // 85 degrees in the unit of each family: 0x0550 is 1360 sixteenths, 0x00AA is 170 halves. This
    // option goes before a fixed raw word.
    if (d.desc.powerOnValue) {
        d.latched = d.desc.rom[0] == FamilyB20 ? 0x0550 : 0x00AA;
        d.countRemain = 0x0C;
        return;
    }
    // Byte 6 of a DS18B20 (reserved); COUNT_REMAIN on a DS18S20.
    const auto b20Byte6 = [&d] {
        return d.desc.genuineByte6 ? uint8_t(0x10 - (d.latched & 0x0F)) : uint8_t(0x0C);
    };
    if (d.desc.raw) {
        d.latched = int16_t(*d.desc.raw);
        // For a DS18S20 the remainder is chosen so that the finer formula below agrees with the
        // register: 51 with 4 gives 25 - 0.25 + 12/16 = 25.5, and 50 with 12 gives 25 - 0.25 +
        // 4/16 = 25.0.
        d.countRemain = d.desc.rom[0] == FamilyB20 ? b20Byte6() : (d.latched & 1) ? 4 : 12;
        return;
    }
    // The die temperature in 1/16 degree, as the DS18B20 measures it.
    const int t16 = int(d.desc.tenths >= 0 ? (d.desc.tenths * 16 + 5) / 10 : -((-d.desc.tenths * 16 + 5) / 10));
    if (d.desc.rom[0] == FamilyB20) {
        static const int dropBits[4] = {0x7, 0x3, 0x1, 0x0};  // 9 to 12 bit resolution
        // Clearing low bits rounds down, below zero too. 25.3 degrees is 405 sixteenths; at 9 bit
        // it becomes 400, which is 25.0 degrees.
        d.latched = int16_t(t16 & ~dropBits[(d.config >> 5) & 3]);
        // Has to follow the assignment above, as the lambda reads the new register value.
        d.countRemain = b20Byte6();
    } else {
        // DS18S20: the register holds half degrees; COUNT_REMAIN gives the
        // rest: T = (register >> 1) - 0.25 + (16 - COUNT_REMAIN) / 16.
        d.latched = int16_t(FloorDiv(t16 + 4, 8));
        // For 25.3 degrees t16 is 405, the register 409 / 8 = 51, frac 409 - 400 = 9 and
        // COUNT_REMAIN 7. The formula returns 25 - 0.25 + 9/16 = 25.3125, which is 405 sixteenths
        // again.
        const int frac = (t16 + 4) - FloorDiv(t16 + 4, 16) * 16;
        d.countRemain = uint8_t(16 - frac);
    }
}

std::array<uint8_t, 9> Bus::Scratchpad(const Device& d) const
{
    std::array<uint8_t, 9> sp{};
    int16_t reg = d.latched;
    uint8_t remain = d.countRemain;
    if (!d.converted) {  // power-on value
        reg = d.desc.rom[0] == FamilyB20 ? 0x0550 : 0x00AA;
        remain = 0x0C;
    }
    sp[0] = uint8_t(reg & 0xFF);
    sp[1] = uint8_t((uint16_t(reg) >> 8) & 0xFF);
    sp[2] = d.th;
    sp[3] = d.tl;
    if (d.desc.rom[0] == FamilyB20) {
        sp[4] = d.config;
        sp[5] = 0xFF;
        sp[6] = remain;
        sp[7] = 0x10;
    } else {
        sp[4] = 0xFF;
        sp[5] = 0xFF;
        sp[6] = remain;
        sp[7] = 0x10;  // COUNT_PER_C
    }
    sp[8] = Crc8(sp.data(), 8);
    // Inverting every bit makes the CRC wrong whatever the data.
    if (d.desc.badScratchpadCrc)
        sp[8] = uint8_t(~sp[8]);
    return sp;
}

void Bus::FunctionCommand(Device& d, uint8_t cmd)
{
    const bool thermo = IsThermo(d.desc.rom[0]);
    d.bit = 0;
    // Other families get 0, which no case matches, so they go idle after any function command.
    switch (thermo ? cmd : 0) {
    case 0x44:
        ++counters_.converts;
        Convert(d);
        Note("convert " + RomText(d.desc.rom));
        d.phase = Phase::Converting;
        return;
    case 0xBE: {
        ++counters_.scratchpadReads;
        auto sp = Scratchpad(d);
        // The bytes are copied when the command arrives, so a temperature set during the reading
        // cannot mix two values under one CRC.
        d.out.assign(sp.begin(), sp.end());
        Note("read scratchpad " + RomText(d.desc.rom));
        d.phase = Phase::SendData;
        return;
    }
    case 0x4E:  // Write Scratchpad: TH, TL (and the configuration on a DS18B20)
        d.taken.clear();
        d.takeCount = d.desc.rom[0] == FamilyB20 ? 3 : 2;
        d.phase = Phase::TakeData;
        return;
    case 0x48:  // Copy Scratchpad: done at once
        d.eeTh = d.th;
        d.eeTl = d.tl;
        d.eeConfig = d.config;
        ++d.copies;
        ++counters_.copies;
        Note("copy scratchpad " + RomText(d.desc.rom));
        d.phase = Phase::Released;
        return;
    case 0xB8:  // Recall E2: done at once
        d.th = d.eeTh;
        d.tl = d.eeTl;
        d.config = d.eeConfig;
        d.phase = Phase::Released;
        return;
    case 0xB4:  // Read Power Supply: a parasite-powered device holds the read slots low
        ++d.powerReads;
        ++counters_.powerReads;
        Note("read power supply " + RomText(d.desc.rom));
        // A parasite-powered device gives eight low slots and then lets go. One with its own
        // supply has nothing to send, since a released line already reads 1.
        if (d.desc.parasite) {
            d.out.assign(1, 0x00);
            d.phase = Phase::SendData;
        } else {
            d.phase = Phase::Released;
        }
        return;
    default:
        d.phase = Phase::Idle;
        return;
    }
}

Bus::Device* Bus::Find(const Rom& rom)
{
    for (Device& d : devices_)
        if (d.desc.rom == rom)
            return &d;
    return nullptr;
}

bool Bus::AddDevice(const DeviceSpec& desc)
{
    std::lock_guard lock(mu_);
    if (Find(desc.rom))
        return false;
    Device d;
    d.desc = desc;
    // The registers start equal to their EEPROM image. Clamping matters because ConfigOfBits keeps
    // two bits only: 13 would wrap round to the 9-bit setting. The device begins idle and hears
    // nothing before the next reset.
    if (desc.rom[0] == FamilyS20)
        d.config = d.eeConfig = 0xFF;
    else
        d.config = d.eeConfig = ConfigOfBits(std::clamp(desc.startBits, 9, 12));
    devices_.push_back(d);
    Note("add " + RomText(desc.rom));
    return true;
}

bool Bus::RemoveDevice(const Rom& rom)
{
    std::lock_guard lock(mu_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.desc.rom == rom; });
    if (it == devices_.end())
        return false;
    devices_.erase(it);
    Note("remove " + RomText(rom));
    return true;
}

void Bus::RemoveAll()
{
    std::lock_guard lock(mu_);
    devices_.clear();
}

bool Bus::SetTemperature(const Rom& rom, int tenths)
{
    std::lock_guard lock(mu_);
    Device* d = Find(rom);
    if (!d)
        return false;
    d->desc.tenths = tenths;
    d->desc.raw.reset();
    return true;
}

bool Bus::FollowTemperature(const Rom& rom, int tenths)
{
    std::lock_guard lock(mu_);
    Device* d = Find(rom);
    if (!d)
        return false;
    d->desc.tenths = tenths;
    return true;
}

bool Bus::SetRaw(const Rom& rom, int raw)
{
    std::lock_guard lock(mu_);
    Device* d = Find(rom);
    if (!d)
        return false;
    // Going through uint16_t lets a caller write a negative register as a word: 0xFFF8 becomes -8.
    // It shows after the next conversion.
    d->desc.raw = int16_t(uint16_t(raw));
    return true;
}

bool Bus::SetDeviceFault(const Rom& rom, const std::string& name, int value)
{
    std::lock_guard lock(mu_);
    Device* d = Find(rom);
    if (!d)
        return false;
    if (name == "scratchcrc")
        d->desc.badScratchpadCrc = value != 0;
    else if (name == "poweron")
        d->desc.powerOnValue = value != 0;
    else if (name == "flaky")
        d->desc.flakyEvery = std::max(0, value);
    else if (name == "noconfig")
        d->desc.ignoresConfig = value != 0;
    else if (name == "parasite")
        d->desc.parasite = value != 0;
    else
        return false;
    return true;
}

std::vector<DeviceSpec> Bus::Devices() const
{
    std::lock_guard lock(mu_);
    std::vector<DeviceSpec> out;
    for (const Device& d : devices_)
        out.push_back(d.desc);
    return out;
}

std::optional<DeviceState> Bus::State(const Rom& rom) const
{
    std::lock_guard lock(mu_);
    for (const Device& d : devices_)
        if (d.desc.rom == rom)
            return DeviceState{d.th, d.tl, d.config, d.eeTh, d.eeTl, d.eeConfig, d.copies, d.powerReads};
    return std::nullopt;
}

BusFaults Bus::Faults() const
{
    std::lock_guard lock(mu_);
    return faults_;
}

void Bus::SetFaults(const BusFaults& faults)
{
    std::lock_guard lock(mu_);
    faults_ = faults;
}

void Bus::SetConversionMs(int ms)
{
    std::lock_guard lock(mu_);
    // Applies to conversions started from now on; a running one keeps its end time.
    conversionMs_ = std::max(0, ms);
}

std::vector<std::string> Bus::Log() const
{
    std::lock_guard lock(mu_);
    return log_;
}

Counters Bus::GetCounters() const
{
    std::lock_guard lock(mu_);
    return counters_;
}

void Bus::ClearLog()
{
    std::lock_guard lock(mu_);
    log_.clear();
    // The counters start again with the log, but the copy and power-read counts kept in each
    // device go on.
    counters_ = Counters{};
}

void Bus::SetLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(mu_);
    // Swapped under the lock that Note holds while calling, so the old sink is no longer running
    // when this returns. An empty function turns the sink off.
    sink_ = std::move(sink);
}

void Bus::NoteExchange(size_t bytes, int baud)
{
    std::lock_guard lock(mu_);
    ++counters_.exchanges;
    Note("exchange " + std::to_string(bytes) + " bytes at " + std::to_string(baud));
}

void Bus::NoteEvent(const std::string& text)
{
    std::lock_guard lock(mu_);
    Note(text);
}

}  // namespace owsim

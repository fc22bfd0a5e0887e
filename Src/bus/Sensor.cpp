#include "bus/Sensor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bus/OWire_Module.h"
#include "control/ControlSettings.h"

namespace {

constexpr int BusPort = OW_SensorPortId;

// A DS18B20/DS18S20 holds 85.0 degC in its scratchpad from power-on until
// its first conversion: a device that lost power between Convert T and the
// read, or browns out at every conversion, returns it with a good CRC. At a
// still 85 degC is also a real value. A genuine DS18B20 tells the two apart:
// its byte 6 reads 0x0C at power-on and 0x10 minus the low four bits of
// byte 0 after any conversion (0x10 for a real 85.0). Whether a sensor does
// is learnt from its readings. For the others (a DS18S20, most clones) an
// 85.0 is believed only right next to the sensor's last good reading,
// however long ago that was: a real 85.0 is reached through the values
// around it, the power-on value of a sensor that is elsewhere never. Nor
// for ever: a sensor that began to brown out right next to 85.0 would
// otherwise show 85.0 whatever the column does, so an unbroken row of 85.0
// with byte 6 as at power-on ends after a bound, as a failed reading.
constexpr int16_t PowerOnTenths = 850;
constexpr uint8_t PowerOnByte6 = 0x0C;
constexpr int NextToTenths = 5;        // half a degree: one step of a DS18S20
constexpr uint8_t FollowedEnough = 3;  // readings whose byte 6 followed, none against
constexpr uint8_t AlikeInARow = 30;    // half a minute of readings a second

// What the readings of a sensor have shown since the port was opened.
struct Learnt {
    uint8_t followed = 0;  // readings whose byte 6 followed byte 0, up to FollowedEnough
    bool broken = false;   // one did not: a clone
    uint8_t alike = 0;     // 85.0 with byte 6 as at power-on, believed in a row
};
std::unordered_map<int64_t, Learnt> learntOf;  // by sensor code

uint8_t ConvertedByte6(const uint8_t* pad) { return uint8_t(0x10 - (pad[0] & 0x0F)); }

bool PowerOnAlike(int16_t tenths, const uint8_t* pad) { return tenths == PowerOnTenths && pad[6] == PowerOnByte6; }

bool Byte6Follows(const SensorParam& s, const Learnt& l)
{
    return s.SN.Type == FamilyDS18B20 && !l.broken && l.followed >= FollowedEnough;
}

bool Believe(const SensorParam& s, const Learnt& l, const uint8_t* pad, int16_t tenths)
{
    if (tenths != PowerOnTenths) return true;
    if (Byte6Follows(s, l)) return pad[6] == ConvertedByte6(pad);
    if (s.ReadCount == 0 || std::abs(s.RawTermo - PowerOnTenths) > NextToTenths) return false;
    return !PowerOnAlike(tenths, pad) || l.alike < AlikeInARow;
}

// From a reading that was taken. A byte 6 that reads 0x0C either way
// teaches nothing: low four bits of 4, or an 85.0 believed by nearness.
void Learn(Learnt& l, const SensorParam& s, const uint8_t* pad, int16_t tenths)
{
    const bool alike = PowerOnAlike(tenths, pad);
    l.alike = alike ? uint8_t(std::min(l.alike + 1, int(AlikeInARow))) : 0;
    const uint8_t converted = ConvertedByte6(pad);
    if (s.SN.Type != FamilyDS18B20 || converted == PowerOnByte6 || alike) return;
    if (pad[6] != converted)
        l.broken = true;
    else if (l.followed < FollowedEnough)
        ++l.followed;
}

bool Eligible(const SensorParam& s, bool all)
{
    return (all || s.Use > RoleNone) && IsThermometer(&s.SN);
}

// Nine bytes of ones: no device drove a single slot (it went away, or
// missed the reset while another answered it).
bool NoDeviceSent(const uint8_t* pad)
{
    for (int i = 0; i < 9; ++i)
        if (pad[i] != 0xFF) return false;
    return true;
}

void ReadSensor(SensorParam& s)
{
    // Beside the CRC the fixed bytes: nine zero bytes (a line held low by a
    // short or ringing on a long cable) pass the CRC, and so does now and
    // then a read shifted by one slot, with another temperature.
    uint8_t pad[9] = {};
    if (!OW_SelectAndReadScratchpad(s.SN, pad, BusPort) || NoDeviceSent(pad)) {
        ++s.NoAnswer;
        s.Flag |= FlagError;
        return;
    }
    if (!OW_ScratchpadSound(pad)) {
        ++s.CrcErrors;
        s.Flag |= FlagError;
        return;
    }
    // The power-on rule looks at the sensor's own value; the correction
    // comes after it, before anyone else sees the reading.
    const int16_t t = OW_DecodeTemperature(s.SN.Type, pad);
    Learnt& learnt = learntOf[s.ID()];
    if (!Believe(s, learnt, pad, t)) {
        ++s.PowerOnRefused;
        s.Flag |= FlagError;
        return;
    }
    Learn(learnt, s, pad, t);
    s.Resolution = static_cast<uint8_t>(OW_ScratchpadResolution(s.SN.Type, pad));
    s.RawTermo = t;
    s.Termo = CorrectedTenths(t, SensorCorrection(s.ID()));
    s.CountErr = 0;
    s.Flag |= FlagNewTermo;
    ++s.ReadCount;
    s.LastGoodMs = OW_NowUs(BusPort) / 1000;
}

}  // namespace

namespace {
uint32_t openings = 0;
}  // namespace

uint32_t SensorPortOpenings() { return openings; }

intptr_t OpenSensorPort(int portNumber)
{
    ++openings;
    learntOf.clear();
    OW_Close(BusPort);
    intptr_t result = 0;
    if (portNumber > 0 && OW_Open(("COM" + std::to_string(portNumber)).c_str(), BusPort) != 0)
        result = portNumber;
    // Another adapter, or the same one after a fault: the supply is asked anew.
    for (SensorParam& s : ProgVar.Sensors.Sensor) s.Parasite = -1;
    if (result) AskPowerSupplies(ProgVar.Sensors);
    ProgVar.Sensors.Flags |= RestartCycle;
    ProgVar.Sensors.CurrentSensor = 0;
    return result;
}

bool BusPortOpen() { return ProgVar.Sensors.PortID != 0; }

// Open as far as the program knows, but the driver has no usable port: its
// device went away, or an attempt to open it again has failed.
bool BusPortLost() { return BusPortOpen() && OW_PortLost(BusPort); }

void ScanBus(std::vector<OW_SN>& list, void (*progress)(int found))
{
    list.clear();
    OW_SearchReset();
    OW_SN code;
    if (progress) progress(0);
    // Noise that holds read slots low (ringing on a long cable) reads every
    // bit and its complement as 0: each pass then makes up one more code and
    // the search would never end, nor would the GUI thread it blocks. No bus
    // behind a passive adapter carries this many devices.
    for (int pass = 0; pass < MaxScanPasses && OW_SearchNext(&code, BusPort); ++pass) {
        // A line held low reads all zeros on the first pass, where the search
        // takes the 0 branch at every position; every pass after it would
        // make up one more code. No device has this code, so stop here.
        if (SnToId(code) == 0) break;
        // The CRC covers the family byte and the serial number, in bus order.
        uint8_t head[7];
        head[0] = code.Type;
        std::memcpy(head + 1, code.Number, sizeof code.Number);
        if (OW_CRC8(head, sizeof head) == code.CRC) list.push_back(code);
        if (progress) progress(static_cast<int>(list.size()));
    }
}

void ReadTemperatures(struct Sensors& sensors, bool simultaneous, bool all)
{
    const int n = static_cast<int>(sensors.Sensor.size());
    for (int i = 0; i < n; ++i) {
        SensorParam& s = sensors.Sensor[i];
        if (!(simultaneous || i == sensors.CurrentSensor)) continue;
        if (!(all || s.Use > RoleNone)) {
            // A role-less sensor started while the sensors window was open is
            // not read once it has closed. Drop that conversion, or reopening
            // the window would read its scratchpad as a fresh value, however
            // old it is by then.
            if (simultaneous) s.Flag &= static_cast<uint8_t>(~FlagConverting);
            continue;
        }
        if (!IsThermometer(&s.SN)) continue;
        // A start that failed a step ago is this step's one count: the
        // sensor gave no reading and no answer.
        if (!(s.Flag & FlagError) && (s.Flag & FlagConverting))
            ReadSensor(s);
        else if (s.Flag & FlagError)
            ++s.NoAnswer;
        if ((s.Flag & FlagError) && s.CountErr < MaxCountErr) ++s.CountErr;
        if (!simultaneous) {
            ++sensors.CurrentSensor;
            return;
        }
        s.Flag &= static_cast<uint8_t>(~FlagConverting);
    }
}

void StartConversions(struct Sensors& sensors, bool simultaneous, bool all)
{
    const int n = static_cast<int>(sensors.Sensor.size());
    if (sensors.CurrentSensor >= n || sensors.CurrentSensor < 0) sensors.CurrentSensor = 0;
    int i = 0;
    for (; i < n; ++i) {
        SensorParam& s = sensors.Sensor[i];
        if (!(simultaneous || i >= sensors.CurrentSensor) || !Eligible(s, all)) continue;
        s.Flag &= static_cast<uint8_t>(~FlagError);
        if (OW_SelectAndConvertT(s.SN, BusPort))
            s.Flag |= FlagConverting;
        else
            s.Flag |= FlagError;
        if (!simultaneous) break;
    }
    sensors.CurrentSensor = i;
}

namespace {

// A sound scratchpad of the sensor, or false.
bool ReadPad(const SensorParam& s, uint8_t* pad)
{
    return OW_SelectAndReadScratchpad(s.SN, pad, BusPort) && !NoDeviceSent(pad) && OW_ScratchpadSound(pad);
}

}  // namespace

void AskPowerSupply(SensorParam& s)
{
    bool parasite = false;
    if (!OW_SelectAndReadPowerSupply(s.SN, &parasite, BusPort)) return;
    // A slot nobody holds low reads as its own supply, also when the
    // sensor is not there (another device answered the reset): only a
    // sensor that then sends a sound scratchpad is taken at its word.
    // The scratchpad brings its resolution too.
    uint8_t pad[9] = {};
    if (!ReadPad(s, pad)) return;
    s.Parasite = parasite ? 1 : 0;
    s.Resolution = static_cast<uint8_t>(OW_ScratchpadResolution(s.SN.Type, pad));
}

void AskPowerSupplies(struct Sensors& sensors)
{
    for (SensorParam& s : sensors.Sensor)
        if (s.Parasite < 0 && !(s.Flag & FlagMissing) && IsThermometer(&s.SN)) AskPowerSupply(s);
}

Resolution12 SetResolution12(SensorParam& s)
{
    if (s.SN.Type != FamilyDS18B20 || !IsThermometer(&s.SN)) return Resolution12::NotDS18B20;
    uint8_t pad[9] = {};
    if (!ReadPad(s, pad)) return Resolution12::NoAnswer;
    s.Resolution = static_cast<uint8_t>(OW_ScratchpadResolution(s.SN.Type, pad));
    if (s.Resolution == 12) return Resolution12::Already;
    // TH and TL are written back as they were: the alarm search bounds
    // someone may have set stay.
    if (!OW_SelectAndWriteScratchpad(s.SN, pad[2], pad[3], OW_Config12Bit, true, BusPort)) return Resolution12::NoAnswer;
    uint8_t back[9] = {};
    if (!ReadPad(s, back)) return Resolution12::NoAnswer;
    s.Resolution = static_cast<uint8_t>(OW_ScratchpadResolution(s.SN.Type, back));
    if (s.Resolution != 12) return Resolution12::NotTaken;
    // The EEPROM stands some 50 000 writes: one copy per operator's word.
    if (!OW_SelectAndCopyScratchpad(s.SN, BusPort)) return Resolution12::NoAnswer;
    return Resolution12::Done;
}

int64_t LastGoodAgeMs(const SensorParam& s)
{
    if (s.ReadCount == 0 || s.LastGoodMs < 0) return -1;
    return std::max<int64_t>(0, OW_NowUs(BusPort) / 1000 - s.LastGoodMs);
}

int16_t CorrectedTenths(int16_t raw, int16_t correction)
{
    const int c = std::clamp(int{correction}, int{MinCorrection}, int{MaxCorrection});
    return static_cast<int16_t>(raw + c);
}

bool PollStep()
{
    struct Sensors& sensors = ProgVar.Sensors;
    if (!BusPortOpen()) return false;
    const bool simultaneous = ProgSetting.Sensor.Serial == 0;
    const bool all = ProgSetting.SensorsWindowOpen != 0;
    if (sensors.Flags & RestartCycle) {
        sensors.Flags &= static_cast<uint8_t>(~RestartCycle);
    } else {
        ReadTemperatures(sensors, simultaneous, all);
        // A sensor that has just read and whose supply is not known (found
        // by a search, or missing when the port opened) is asked: one a
        // step, between its reading and the next conversion, so that a
        // search on a slow adapter ends when its last device is found.
        for (SensorParam& one : sensors.Sensor)
            if (one.Parasite < 0 && (one.Flag & FlagNewTermo) && !(one.Flag & FlagMissing) && IsThermometer(&one.SN)) {
                AskPowerSupply(one);
                break;
            }
    }
    StartConversions(sensors, simultaneous, all);
    return true;
}

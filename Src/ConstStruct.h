// Records and enumerations shared by the whole program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program's version and build, as its title, --version and the hub show them.
inline constexpr const char* ProgramVersion = "1.0";
constexpr int BuildNumber = 2;

// 64-bit 1-Wire ROM code, bytes in the order they come off the bus.
struct OW_SN {
    uint8_t Type = 0;        // family code
    uint8_t Number[6] = {};  // serial number, least significant byte first
    uint8_t CRC = 0;         // CRC-8 of Type and Number
};

// ROM code <-> signed 64-bit little-endian view, by shifts (no type punning).
int64_t SnToId(const OW_SN& sn);
OW_SN IdToSn(int64_t id);

enum SensorRole : uint8_t {
    RoleNone = 0,
    RoleVent = 1,
    RoleCondenser = 2,
    RoleColumn = 3,
    RoleStill = 4,
    RoleWash = 5,
};

// Bits of SensorParam::Flag
enum : uint8_t {
    FlagError = 0x01,
    FlagNewTermo = 0x02,
    FlagConverting = 0x04,
    FlagMissing = 0x08,
    FlagThermometer = 0x10,
};

// Bits of Sensors::Flags
enum : uint8_t { RestartCycle = 0x01 };

constexpr uint8_t FamilyDS18S20 = 0x10;
constexpr uint8_t FamilyDS18B20 = 0x28;

// SensorParam::CountErr stops here: that many failed poll steps in a row.
constexpr uint8_t MaxCountErr = 5;

// One sensor. The ROM code is kept as bytes (SN); ID() is its signed
// little-endian 64-bit view, the form settings and the crash record store.
struct SensorParam {
    OW_SN SN;
    uint8_t Use = RoleNone;
    int16_t Termo = 0;     // tenths of a degree Celsius
    uint8_t CountErr = 0;  // 0..MaxCountErr
    uint8_t Flag = 0;
    // Set by the polling step at each good reading, so that consumers can
    // tell a new reading from one they have seen. The crash record carries
    // the counts (ReadCount and the three below), not the time.
    uint32_t ReadCount = 0;  // good readings so far
    int64_t LastGoodMs = 0;  // monotonic time of the last good reading; -1: before a restart
    // Termo is the reading with the sensor's correction added; this is the
    // sensor's own value of the last good reading.
    int16_t RawTermo = 0;
    // What went wrong since the program started, one count per step that
    // gave no reading: a scratchpad that came but failed its checks (CRC,
    // fixed bytes), no answer (no presence, no device, a failed exchange,
    // a start that failed the step before), an 85.0 power-on value refused.
    uint32_t CrcErrors = 0;
    uint32_t NoAnswer = 0;
    uint32_t PowerOnRefused = 0;
    // A DS18B20's resolution in bits (9 to 12) from the configuration
    // register of its last sound scratchpad; 0 before one, and always for a
    // DS18S20, which has none.
    uint8_t Resolution = 0;
    // Read Power Supply, asked once when the port opens or a search finds
    // the sensor: 1 parasite power, 0 its own supply, -1 not known.
    int8_t Parasite = -1;

    int64_t ID() const { return SnToId(SN); }
    void SetID(int64_t id) { SN = IdToSn(id); }
};

struct Sensors {
    std::vector<SensorParam> Sensor;
    int32_t CurrentSensor = 0;
    uint8_t Flags = 0;
    // Number n of the open bus port "COM" + n, 0 when none is open; kept under
    // this name and type for the crash record. Ask BusPortOpen / BusPortLost.
    intptr_t PortID = 0;
};

bool IsThermometer(const OW_SN* code);

struct CrashProg {
    uint8_t Count = 0;
    std::string Err;
};

struct ProgVar {
    std::string LogInfo_FileName;
    std::string LogTermo_FileName;
    struct Sensors Sensors;
    CrashProg Crash;
};

enum LptFunction : uint8_t {
    LptPulse = 0,
    LptRectification = 1,
    LptValveHeads = 2,
    LptValveSpirit = 3,
    LptValveTails = 4,
    LptDistillation = 5,
    LptWashHigh = 6,
    LptWashLow = 7,
    LptFunctionCount = 8,
};

struct SensorSetting {
    int64_t ID = 0;
    uint8_t Use = RoleNone;
};

struct LogicSettings {
    int32_t Performance = 0;
    int32_t TimeStable = 0;
    uint8_t Valve1_PWM = 0;
    int32_t Valve2_Stable = 0;
    uint8_t Valve3_PWM = 0;
    int16_t Valve3_Termo = 0;
};

struct LogSettings {
    uint8_t InfoShow = 0;
    uint8_t InfoFile = 0;
    uint8_t WarnShow = 0;
    uint8_t WarnFile = 0;
    uint8_t ErrShow = 0;
    uint8_t ErrFile = 0;
};

struct GraphSettings {
    int32_t Color[8] = {};
    uint8_t StoreHour = 0;
    uint8_t StoreMin = 0;
};

struct LptSettings {
    uint16_t Adr = 0;
    uint8_t Pin[LptFunctionCount] = {};
};

struct SensorGroupSettings {
    uint8_t NumPort = 0;
    uint8_t Serial = 0;
    std::vector<SensorSetting> Table;
};

struct WinMainSettings {
    int16_t d1_Limit = 0;
    int16_t d2_Limit = 0;
    int16_t d3_Limit = 0;
    int16_t d4_Limit = 0;
    int16_t d5_LimitMax = 0;
    int16_t d5_LimitMin = 0;
};

struct ProgSetting {
    LogicSettings Logic;
    LogSettings Log;
    GraphSettings Graph;
    LptSettings LPT;
    SensorGroupSettings Sensor;
    uint8_t SensorsWindowOpen = 0;  // run-time only
    int32_t SaveCounter = 0;        // run-time only: see SaveDueAt
    WinMainSettings WinMain;
};

// SaveCounter: a threshold change sets it to SaveCountStart, the autosave
// tick counts it up and saves Setting.ini on SaveDueAt, so the save comes on
// the eleventh tick after the last change. Above SaveDueAt nothing is
// pending; start-up sets NoSavePending.
constexpr int32_t SaveCountStart = 0;
constexpr int32_t SaveDueAt = 10;
constexpr int32_t NoSavePending = 100;

using ProgVarRecord = struct ProgVar;
using ProgSettingRecord = struct ProgSetting;

// The two global records; zero-filled at process start.
extern struct ProgVar ProgVar;
extern struct ProgSetting ProgSetting;

// False as soon as two of the eight output numbers are equal.
bool CheckPinsUnique(const uint8_t values[LptFunctionCount]);

// 1-Wire bus driver over a serial port with a passive adapter (TX and RX
// joined to the bus): a reset is one byte at 9600 baud, every slot one byte
// at 115200 baud.
#pragma once

#include <cstdint>

#include "ConstStruct.h"

class SerialPort;  // platform/SerialPort.h

enum OW_Error : int32_t {
    OW_ErrNone = 0,
    OW_ErrPort = 1,        // no port open under the id, or open failed
    OW_ErrNoPresence = 2,  // reset: no presence pulse
    OW_ErrExchange = 3,    // short write, missing or wrong echo, short read
    OW_ErrBaud = 4,        // baud rate cannot be changed
    OW_ErrSearchBits = 5,  // search: bit and complement both 1
    OW_ErrArgument = 6,    // bad id, buffer or count
    OW_ErrLastDevice = 7,  // search: last device already returned
};

extern int32_t OW_LastError;

struct OW_SearchStateRec {
    int32_t LastDiscrepancy = 0;
    uint8_t LastDevice = 0;
    uint8_t ROM[8] = {};
};
extern OW_SearchStateRec OW_SearchState;

constexpr int OW_SensorPortId = 2;

// Resets the module state (error code, search state). Start-up calls it.
void OW_Init();

// Port factory: the driver opens ports through it; tests swap in a double.
// The default opens the POSIX serial port of the given platform name.
using OW_PortFactory = SerialPort* (*)();
void OW_SetPortFactory(OW_PortFactory factory);

intptr_t OW_Open(const char* name, int id);
bool OW_Close(int id);
bool OW_CheckPort(int id);
// No usable port under the id: none is open, or its device went away.
// Sends nothing.
bool OW_PortLost(int id);
// The monotonic clock the port under the id keeps its time limits by (a
// test double's virtual clock), or the system's when none is open.
int64_t OW_NowUs(int id);
bool OW_SetBaud(int port, int baud);
void OW_Purge(int port);
bool OW_Reset(int port);
void OW_WriteBit(int bit, int port, int mode);
int OW_ReadBit(int port, int mode);
uint8_t OW_TouchByte(uint8_t value, int port);
bool OW_WriteBlock(const uint8_t* data, int64_t count, int port);
bool OW_WriteByte(uint8_t value, int port);
bool OW_ReadBlock(uint8_t* buffer, int64_t count, int port);

uint8_t OW_CRC8(const uint8_t* data, int64_t count);
bool OW_SearchReset();
bool OW_SearchNext(OW_SN* code, int port);
bool OW_Search(OW_SN* code, OW_SearchStateRec* state, int port, uint8_t command);
// Called every 16 positions of a search pass (nullptr: none), so that a
// window can show it is alive while a slow adapter takes a second a pass.
// It must not touch the bus.
void OW_SetSearchProgress(void (*hook)());

// A reset, then Match ROM and the code.
bool OW_Select(const OW_SN& code, int port);
// After OW_Select: Convert T, then `waitMs` idle (0: none).
bool OW_ConvertT(int waitMs, int port);
// After OW_Select: Read Scratchpad and its nine bytes, into `buffer`. Error 3
// also when the read slots come shifted by an extra echo.
bool OW_ReadScratchpad(uint8_t* buffer, int port);
// The same pairs as two exchanges instead of three: the reset, then Match
// ROM, the code and the function in one write, which is all the wire needs.
bool OW_SelectAndConvertT(const OW_SN& code, int port);
bool OW_SelectAndReadScratchpad(const OW_SN& code, uint8_t* buffer, int port);
// Write Scratchpad: TH, TL and, for a DS18B20 (`withConfig`), the
// configuration register. What the device took is not told: read it back.
bool OW_SelectAndWriteScratchpad(const OW_SN& code, uint8_t th, uint8_t tl, uint8_t config, bool withConfig,
                                 int port);
// Copy Scratchpad into the device's EEPROM, then the copy time with the line
// left idle high: a passive adapter has no strong pull-up, and a
// parasite-powered device copies from what the pull-up gives it.
constexpr int OW_CopyScratchpadMs = 10;
bool OW_SelectAndCopyScratchpad(const OW_SN& code, int port);
// Read Power Supply: `parasite` true when the device holds the read slot low.
bool OW_SelectAndReadPowerSupply(const OW_SN& code, bool* parasite, int port);

// Resolution in bits (9 to 12) of a DS18B20 scratchpad's configuration
// register (byte 4, bits R1 R0 = 6, 5); 0 for a DS18S20, which has none.
int OW_ScratchpadResolution(uint8_t family, const uint8_t scratchpad[9]);
// The configuration register of a DS18B20 at 12 bit.
constexpr uint8_t OW_Config12Bit = 0x7F;

// A scratchpad as a DS18B20 or DS18S20 sends it: its CRC over the first
// eight bytes, byte 5 0xFF and byte 7 0x10. The fixed bytes refuse what the
// CRC lets through of a read shifted by one slot, and nine zero bytes (a
// line held low), which pass the CRC.
bool OW_ScratchpadSound(const uint8_t scratchpad[9]);

// Temperature of a scratchpad in tenths of a degree Celsius, by family.
int16_t OW_DecodeTemperature(uint8_t family, const uint8_t scratchpad[9]);

// Closes every open port (process exit).
void OW_CloseAll();
// Closes every port without freeing anything; async-signal-safe.
void OW_CloseAllForExit();

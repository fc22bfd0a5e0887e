// The driver's merged exchanges in their one-write-per-call form, built from
// the public single-slot and block operations only. Tests and the driver's
// fuzz target run both forms on the same bus and compare bytes, results,
// error codes and search state.
#pragma once

#include <cstdint>
#include <cstring>

#include "bus/OWire_Module.h"

namespace owref {

// Reset, then Match ROM and the code as two writes.
inline bool Select(const OW_SN& code, int port)
{
    if (!OW_CheckPort(port)) return false;
    if (!OW_Reset(port)) return false;
    if (!OW_WriteByte(0x55, port)) return false;
    uint8_t rom[8];
    rom[0] = code.Type;
    std::memcpy(rom + 1, code.Number, 6);
    rom[7] = code.CRC;
    return OW_WriteBlock(rom, 8, port);
}

inline bool ConvertT(int port)
{
    if (!OW_CheckPort(port)) return false;
    return OW_WriteByte(0x44, port);
}

// The command byte, then the nine bytes as a block, then the write-0 slot
// the merged read ends with, its echo taken unseen.
inline bool ReadScratchpad(uint8_t* buffer, int port)
{
    if (!OW_CheckPort(port)) return false;
    if (!buffer) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (!OW_WriteByte(0xBE, port)) return false;
    if (!OW_ReadBlock(buffer, 9, port)) return false;
    OW_WriteBit(0, port, 0x03);
    return true;
}

// One search pass with one slot per exchange: 64 x (read, complement,
// direction), each waiting for its own echo.
inline bool Search(OW_SN* code, OW_SearchStateRec* state, int port, uint8_t command)
{
    if (!code || !state) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (state->LastDevice) {
        OW_LastError = OW_ErrLastDevice;
        return false;
    }
    int position = 1, lastZero = 0, byteIndex = 0;
    uint8_t mask = 0x01;
    if (!OW_Reset(port)) return false;
    if (!OW_WriteByte(command, port)) return false;
    while (byteIndex < 8) {
        const int bit = OW_ReadBit(port, 7);
        if (OW_LastError != OW_ErrNone) break;
        const int complement = OW_ReadBit(port, 7);
        if (OW_LastError != OW_ErrNone) break;
        if (bit && complement) {
            OW_LastError = OW_ErrSearchBits;
            break;
        }
        int direction;
        if (bit != complement) {
            direction = bit;
        } else {
            if (position < state->LastDiscrepancy)
                direction = (state->ROM[byteIndex] & mask) ? 1 : 0;
            else
                direction = position == state->LastDiscrepancy ? 1 : 0;
            if (direction == 0) lastZero = position;
        }
        if (direction)
            state->ROM[byteIndex] |= mask;
        else
            state->ROM[byteIndex] &= uint8_t(~mask);
        OW_WriteBit(direction, port, 0x03);
        ++position;
        mask = uint8_t(mask << 1);
        if (mask == 0) {
            ++byteIndex;
            mask = 0x01;
        }
    }
    if (byteIndex < 8) return false;
    state->LastDiscrepancy = lastZero;
    if (lastZero == 0) state->LastDevice = 1;
    code->Type = state->ROM[0];
    std::memcpy(code->Number, state->ROM + 1, 6);
    code->CRC = state->ROM[7];
    return true;
}

inline bool SearchNext(OW_SN* code, int port)
{
    if (!code) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (!OW_CheckPort(port)) return false;
    return Search(code, &OW_SearchState, port, 0xF0);
}

}  // namespace owref

// CRC-8 and the temperature decoding of both thermometer families.
#include <gtest/gtest.h>

#include <cstring>

#include "bus/OWire_Module.h"

namespace {

TEST(OWireCrc, KnownValues)
{
    const uint8_t code[7] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(OW_CRC8(code, 7), 0xA2);
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    const uint8_t sound[8] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    EXPECT_EQ(OW_CRC8(sound, 8), 0);
    const uint8_t zeros[8] = {};
    EXPECT_EQ(OW_CRC8(zeros, 8), 0);
    // The DS18B20 power-on scratchpad.
    const uint8_t sp[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
    EXPECT_EQ(OW_CRC8(sp, 8), 0x1C);
    EXPECT_EQ(OW_CRC8(sp, 9), 0);
}

TEST(OWireCrc, NoDataIsError6)
{
    const uint8_t one = 1;
    for (auto [data, count] : {std::pair<const uint8_t*, int64_t>{nullptr, 4}, {&one, 0}, {&one, -3}}) {
        OW_LastError = 0;
        EXPECT_EQ(OW_CRC8(data, count), 0);
        EXPECT_EQ(OW_LastError, OW_ErrArgument);
    }
}

TEST(OWireCrc, BlankScratchpads)
{
    uint8_t sp[9];
    std::memset(sp, 0, sizeof sp);
    EXPECT_EQ(OW_CRC8(sp, 8), sp[8]);
    EXPECT_EQ(OW_DecodeTemperature(0x28, sp), 0);
    std::memset(sp, 0xFF, sizeof sp);  // nobody drove the line
    EXPECT_NE(OW_CRC8(sp, 8), sp[8]);
}

struct DecodeCase {
    uint8_t family;
    uint16_t raw;
    int16_t tenths;
};

TEST(OWireDecode, Table)
{
    const DecodeCase cases[] = {
        {0x28, 0x0191, 251},   // 25.0625
        {0x28, 0x0004, 2},     // 0.25: 2.5 goes to the even 2
        {0x28, 0x000C, 8},     // 0.75: 7.5 goes to the even 8
        {0x28, 0xFF5E, -101},  // -10.125
        {0x28, 0x07D0, 1250},  // +125
        {0x28, 0xFC90, -550},  // -55
        {0x28, 0x0550, 850},   // power-on value
        {0x28, 0xFFFC, -2},    // -0.25: -2.5 to the even -2
        {0x28, 0xFFF4, -8},    // -0.75: -7.5 to the even -8
        {0x28, 0x0001, 1},     // 0.0625 -> 0.625
        {0x28, 0xFFFF, -1},    // -0.0625 -> -0.625
        {0x28, 0x0000, 0},
        {0x10, 0x0032, 250},   // +25
        {0x10, 0xFFFF, -5},    // -0.5
        {0x10, 0x00AA, 850},   // DS18S20 power-on value
        {0x10, 0xFF92, -550},  // -55
        {0x10, 0x00FA, 1250},  // +125
    };
    for (const DecodeCase& c : cases) {
        const uint8_t sp[9] = {uint8_t(c.raw & 0xFF), uint8_t(c.raw >> 8), 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(OW_DecodeTemperature(c.family, sp), c.tenths)
            << "family 0x" << std::hex << int(c.family) << " raw 0x" << c.raw;
    }
}

TEST(OWireDecode, GarbageStaysInRange)
{
    const uint8_t sp[9] = {0xFF, 0x7F};
    EXPECT_EQ(OW_DecodeTemperature(0x10, sp), 32767);
    const uint8_t low[9] = {0x00, 0x80};
    EXPECT_EQ(OW_DecodeTemperature(0x10, low), -32768);
    EXPECT_EQ(OW_DecodeTemperature(0x28, low), -20480);
    EXPECT_EQ(OW_DecodeTemperature(0x28, nullptr), 0);
}

}  // namespace

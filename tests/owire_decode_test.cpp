// CRC-8, the scratchpad check and the temperature decoding of both
// thermometer families.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "bus/OWire_Module.h"

namespace {

// Runs the checksum and the temperature decoder on fixed byte arrays, with no port or bus
// involved. The checksum also reports through the global OW_LastError, which has to be read before
// another call changes it. A record followed by its own checksum comes out as 0, so known records
// are checked both without and with their last byte.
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
        // A code left by the previous round would otherwise pass for this one's.
        OW_LastError = 0;
        EXPECT_EQ(OW_CRC8(data, count), 0);
        EXPECT_EQ(OW_LastError, OW_ErrArgument);
    }
}

TEST(OWireCrc, BlankScratchpads)
{
    uint8_t sp[9];
    std::memset(sp, 0, sizeof sp);
    // Eight zero bytes have checksum 0, so an all-zero scratchpad passes and decodes to 0: a
    // matching checksum alone does not prove that a sensor answered.
    EXPECT_EQ(OW_CRC8(sp, 8), sp[8]);
    EXPECT_EQ(OW_DecodeTemperature(0x28, sp), 0);
    std::memset(sp, 0xFF, sizeof sp);  // nobody drove the line
    EXPECT_NE(OW_CRC8(sp, 8), sp[8]);
}

using Pad = std::array<uint8_t, 9>;

Pad WithCrc(Pad pad)
{
    pad[8] = OW_CRC8(pad.data(), 8);
    return pad;
}

// The nine bytes a scratchpad read takes when the echo of its slot k came
// twice: slots 0..7 carry the command (0xBE, its last slot a 1), 8..79 the
// data; from k on every echo sits one slot late, and the last is left out.
Pad Shifted(const Pad& pad, int k)
{
    bool stream[80];
    for (int i = 0; i < 8; ++i) stream[i] = 0xBE >> i & 1;
    for (int i = 0; i < 72; ++i) stream[8 + i] = pad[size_t(i / 8)] >> (i % 8) & 1;
    Pad out{};
    for (int i = 0; i < 72; ++i) {
        const int from = 8 + i <= k ? 8 + i : 8 + i - 1;
        if (stream[from]) out[size_t(i / 8)] |= uint8_t(1 << (i % 8));
    }
    return out;
}

TEST(OWireScratchpad, SoundPadsPassZerosAndWrongFixedBytesDoNot)
{
    const Pad powerOn = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
    EXPECT_TRUE(OW_ScratchpadSound(powerOn.data()));
    EXPECT_TRUE(OW_ScratchpadSound(WithCrc({0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}).data()));  // DS18S20
    const Pad zeros{};
    EXPECT_EQ(OW_CRC8(zeros.data(), 9), 0) << "passes its CRC";
    EXPECT_FALSE(OW_ScratchpadSound(zeros.data()));
    Pad bad = powerOn;
    bad[8] ^= 1;
    EXPECT_FALSE(OW_ScratchpadSound(bad.data()));
    EXPECT_FALSE(OW_ScratchpadSound(WithCrc({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFE, 0x0C, 0x10}).data()));
    EXPECT_FALSE(OW_ScratchpadSound(WithCrc({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x11}).data()));
    EXPECT_FALSE(OW_ScratchpadSound(nullptr));
    OW_LastError = OW_ErrSearchBits;
    OW_ScratchpadSound(powerOn.data());
    EXPECT_EQ(OW_LastError, OW_ErrSearchBits) << "a check, not a bus operation";
}

// Every temperature of both families, with the settings and the byte 6 a
// sensor may hold, read with the echo of each of its 80 slots doubled: the
// shifted pads that pass their CRC are refused by the fixed bytes.
TEST(OWireScratchpad, ShiftedPadsThatPassTheirCrcAreRefused)
{
    int64_t shifted = 0, passCrc = 0;
    std::string accepted;
    const auto check = [&](const Pad& pad) {
        ASSERT_TRUE(OW_ScratchpadSound(pad.data()));
        for (int k = 0; k < 80; ++k) {
            const Pad s = Shifted(pad, k);
            if (s == pad) continue;  // a doubled echo among equal ones
            ++shifted;
            if (OW_CRC8(s.data(), 8) != s[8]) continue;
            ++passCrc;
            if (OW_ScratchpadSound(s.data()) && accepted.size() < 400)
                accepted += " raw " + std::to_string(int16_t(uint16_t(pad[0] | pad[1] << 8))) + " slot " + std::to_string(k) + ";";
        }
    };
    for (int raw = -55 * 16; raw <= 125 * 16; ++raw) {
        const uint8_t lo = uint8_t(raw & 0xFF), hi = uint8_t((raw >> 8) & 0xFF);
        for (uint8_t config : {0x1F, 0x3F, 0x5F, 0x7F})  // 9 to 12 bits
            for (uint8_t byte6 : {uint8_t(0x0C), uint8_t(0x10 - (raw & 0x0F))})
                check(WithCrc({lo, hi, 0x4B, 0x46, config, 0xFF, byte6, 0x10}));
    }
    for (int raw = -55 * 2; raw <= 125 * 2; ++raw)
        for (uint8_t remain = 1; remain <= 16; ++remain)
            check(WithCrc({uint8_t(raw & 0xFF), uint8_t((raw >> 8) & 0xFF), 0x4B, 0x46, 0xFF, 0xFF, remain, 0x10}));
    EXPECT_EQ(accepted, "") << passCrc << " of " << shifted;
    // The table has teeth: about one shifted pad in a hundred passes its CRC.
    EXPECT_GT(passCrc, shifted / 400) << shifted;
}

// raw is the two's complement reading, low byte first in the scratchpad: sixteenths of a degree
// for family 0x28, halves for 0x10. 0xFF5E is -162, that is -10.125 degrees, hence -101 tenths.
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
    // 32767 halves are 163835 tenths, beyond int16_t, so the result stops at the type's limit;
    // -32768 sixteenths are -20480 tenths and fit.
    EXPECT_EQ(OW_DecodeTemperature(0x10, sp), 32767);
    const uint8_t low[9] = {0x00, 0x80};
    EXPECT_EQ(OW_DecodeTemperature(0x10, low), -32768);
    EXPECT_EQ(OW_DecodeTemperature(0x28, low), -20480);
    EXPECT_EQ(OW_DecodeTemperature(0x28, nullptr), 0);
}

}  // namespace

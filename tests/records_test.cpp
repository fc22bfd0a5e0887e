/*
 * Checks the conversion of an eight-byte ROM number to a signed 64-bit ID and back, the family
 * codes taken for thermometers, the lookup of a sensor by role, and the test of eight pins for
 * repeats. The free conversion functions and SensorParam must agree on the same number. Only the
 * role lookup touches shared state, the global sensor list, so it empties that list before and
 * after.
 */
#include <gtest/gtest.h>

#include "ConstStruct.h"
#include "SensorRoles.h"

namespace {

// Takes the bytes in ROM order: family, six number bytes, CRC. The list must hold eight, as a
// shorter one would be read past its end.
OW_SN Sn(std::initializer_list<uint8_t> b)
{
    OW_SN sn;
    auto it = b.begin();
    sn.Type = *it++;
    for (int i = 0; i < 6; ++i) sn.Number[i] = *it++;
    sn.CRC = *it;
    return sn;
}

}  // namespace

TEST(Records, IdIsTheLittleEndianSignedViewOfTheRomBytes)
{
    struct {
        OW_SN sn;
        int64_t id;
    } cases[] = {
        {Sn({0x28, 0, 0, 0, 0, 0, 0, 0}), 0x28},
        {Sn({0x28, 0xFF, 0x4C, 0x60, 0x91, 0x16, 0x04, 0x1A}), 0x1A041691604CFF28LL},
        // CRC byte 0x80 or above: a negative ID
        {Sn({0x28, 0xFF, 0x4C, 0x60, 0x91, 0x16, 0x04, 0x9A}), static_cast<int64_t>(0x9A041691604CFF28ULL)},
        {Sn({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {Sn({0, 0, 0, 0, 0, 0, 0, 0x80}), INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(SnToId(c.sn), c.id);
        const OW_SN back = IdToSn(c.id);
        // All eight bytes must survive the way back, for negative IDs too.
        EXPECT_EQ(0, memcmp(&back, &c.sn, sizeof back));
        SensorParam p;
        p.SetID(c.id);
        EXPECT_EQ(p.ID(), c.id);
    }
    EXPECT_LT(SnToId(Sn({0x28, 0xFF, 0x4C, 0x60, 0x91, 0x16, 0x04, 0x9A})), 0);
}

TEST(Records, IsThermometerByFamily)
{
    struct {
        uint8_t family;
        bool thermometer;
    } cases[] = {{0x10, true}, {0x28, true}, {0x22, false}, {0x00, false}, {0x3B, false}, {0xFF, false}};
    for (const auto& c : cases) {
        OW_SN sn;
        sn.Type = c.family;
        EXPECT_EQ(IsThermometer(&sn), c.thermometer) << int(c.family);
    }
    EXPECT_FALSE(IsThermometer(nullptr));
}

TEST(Records, FindSensorByRoleReturnsTheFirstInListOrder)
{
    ProgVar.Sensors.Sensor.clear();
    EXPECT_EQ(FindSensorByRole(RoleColumn), nullptr);
    for (uint8_t use : {RoleVent, RoleColumn, RoleColumn, RoleNone}) {
        SensorParam p;
        p.Use = use;
        ProgVar.Sensors.Sensor.push_back(p);
    }
    // The list is vent, column, column, none, so index 1 wins over 2. The result points into the
    // vector, hence the lookups only after the last push_back.
    EXPECT_EQ(FindSensorByRole(RoleColumn), &ProgVar.Sensors.Sensor[1]);
    EXPECT_EQ(FindSensorByRole(RoleVent), &ProgVar.Sensors.Sensor[0]);
    EXPECT_EQ(FindSensorByRole(RoleNone), &ProgVar.Sensors.Sensor[3]);
    EXPECT_EQ(FindSensorByRole(RoleWash), nullptr);
    ProgVar.Sensors.Sensor.clear();
}

TEST(Records, CheckPinsUnique)
{
    // Zero is a number like the others here: eight zeros are repeats.
    struct {
        uint8_t pins[8];
        bool unique;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{8, 7, 6, 5, 4, 3, 2, 1}, true},
        {{1, 2, 3, 4, 5, 6, 7, 1}, false},  // first and last
        {{3, 2, 3, 4, 5, 6, 7, 8}, false},
        {{1, 2, 3, 4, 5, 6, 8, 8}, false},  // last two
        {{0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckPinsUnique(c.pins), c.unique);
}

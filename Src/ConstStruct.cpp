/*
 * Holds the two global records and converts ROM codes to the number that settings store and back,
 * with small checks on sensor codes and output numbers.
 */
#include "ConstStruct.h"

struct ProgVar ProgVar;
struct ProgSetting ProgSetting;

int64_t SnToId(const OW_SN& sn)
{
    uint8_t b[8] = {sn.Type, sn.Number[0], sn.Number[1], sn.Number[2],
                    sn.Number[3], sn.Number[4], sn.Number[5], sn.CRC};
    uint64_t u = 0;
    // From the last byte down, so Type ends in the lowest byte and CRC in the highest; IdToSn
    // takes them apart by the same layout.
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    return static_cast<int64_t>(u);  // modular since C++20
}

OW_SN IdToSn(int64_t id)
{
    uint64_t u = static_cast<uint64_t>(id);
    OW_SN sn;
    sn.Type = static_cast<uint8_t>(u);
    for (int i = 0; i < 6; ++i) sn.Number[i] = static_cast<uint8_t>(u >> (8 * (i + 1)));
    sn.CRC = static_cast<uint8_t>(u >> 56);
    return sn;
}

bool IsThermometer(const OW_SN* code)
{
    return code && (code->Type == FamilyDS18S20 || code->Type == FamilyDS18B20);
}

bool CheckPinsUnique(const uint8_t values[LptFunctionCount])
{
    for (int i = 0; i < LptFunctionCount; ++i)
        for (int j = i + 1; j < LptFunctionCount; ++j)
            if (values[i] == values[j]) return false;
    return true;
}

/*
 * Matches a bus listing against the known sensors by ID, flagging and appending in place, and
 * words the count of devices in Russian.
 */
#include "bus/SensorMerge.h"

#include <algorithm>

namespace {

void SetThermometerFlag(SensorParam& s)
{
    if (IsThermometer(&s.SN))
        s.Flag |= FlagThermometer;
    else
        s.Flag &= static_cast<uint8_t>(~FlagThermometer);
}

}  // namespace

std::string PluralForm(int32_t count, const std::string& one, const std::string& few, const std::string& many)
{
    const int32_t m = count % 100;  // C++ remainder keeps the sign of count
    // The teens go first, or 11 to 14 would fall to the last-digit rules: 111 gives m = 11 and
    // many, while 121 gives m = 21, d = 1 and one.
    if (m > 10 && m < 20) return many;
    const int32_t d = m % 10;
    if (d > 1 && d < 5) return few;
    if (d == 1) return one;
    return many;
}

std::string FoundDevicesText(int count)
{
    return "Найдено " + std::to_string(count) + "  '1-Wire' " +
           PluralForm(count, "устройство", "устройства", "устройств");
}

void MergeFoundSensors(std::vector<SensorParam>& live, std::vector<OW_SN> found)
{
    for (SensorParam& s : live) {
        const int64_t id = s.ID();
        const auto before = found.size();
        // Erasing the codes already taken leaves just the new ones for the second loop; a changed
        // size is the sign of a match.
        std::erase_if(found, [id](const OW_SN& c) { return SnToId(c) == id; });
        if (found.size() != before)
            s.Flag &= static_cast<uint8_t>(~FlagMissing);
        else
            s.Flag |= FlagMissing;
        SetThermometerFlag(s);
    }
    for (const OW_SN& code : found) {
        SensorParam s;
        s.SN = code;
        SetThermometerFlag(s);
        live.push_back(s);
    }
}

// What a sensor search makes of the bus listing: the merge of the codes
// found into the live set, and the message that counts them. Plain values
// in, plain values out; the search itself (the bus, its progress and the
// boxes) belongs to the sensors window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConstStruct.h"

// Known sensors whose code was found lose FlagMissing, the others get it;
// a code marks only the first sensor of the live set that has it, so a
// second sensor of that code is missing. The codes no known sensor took
// join the set in the order found, with no role and no reading; the rest of
// a known sensor stays as it was. FlagThermometer is worked out again for
// every sensor from its family.
void MergeFoundSensors(std::vector<SensorParam>& live, std::vector<OW_SN> found);

// "Найдено " + count + "  '1-Wire' " + the noun in the form its number takes.
std::string FoundDevicesText(int count);

// The Russian noun form after count: one (1, 21, 101), few (2..4, 22..24)
// or many (0, 5..20, 111, negatives).
std::string PluralForm(int32_t count, const std::string& one, const std::string& few,
                       const std::string& many);

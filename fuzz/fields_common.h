// Models of the window number readers for their fuzz targets: the accepted
// prefix by a regular expression, its value modulo 2^bits from the digits
// weighted right to left (not the readers' left-to-right accumulation).
#pragma once

#include <cstdint>
#include <regex>
#include <string>

namespace fields_fuzz {

inline int DigitOf(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of digits in base, modulo 2^bits (bits <= 32).
inline uint64_t ModValue(const std::string& digits, unsigned base, unsigned bits)
{
    const uint64_t mod = uint64_t(1) << bits;
    uint64_t weight = 1, sum = 0;
    for (size_t k = digits.size(); k-- > 0;) {
        sum = (sum + uint64_t(DigitOf(digits[k])) * weight) % mod;
        weight = weight * base % mod;
    }
    return sum;
}

inline uint64_t Negated(uint64_t v, unsigned bits)
{
    const uint64_t mod = uint64_t(1) << bits;
    return (mod - v % mod) % mod;
}

// Blanks and tabs, an optional sign, then decimal digits, "$" and hex
// digits, or "%" and binary digits; the low 16 bits of the signed value.
inline uint16_t LptAddressModel(const std::string& text)
{
    static const std::regex form(R"([ \t]*([+-]?)(\$([0-9A-Fa-f]*)|%([01]*)|([0-9]*)))");
    std::smatch m;
    if (!std::regex_search(text, m, form, std::regex_constants::match_continuous)) return 0;
    uint64_t v;
    if (m[3].matched) v = ModValue(m[3].str(), 16, 16);
    else if (m[4].matched) v = ModValue(m[4].str(), 2, 16);
    else v = ModValue(m[5].str(), 10, 16);
    if (m[1].str() == "-") v = Negated(v, 16);
    return uint16_t(v);
}

// An optional sign at the very start, then decimal digits; low 32 bits.
inline int32_t DecimalFieldModel(const std::string& text)
{
    static const std::regex form(R"(([+-]?)([0-9]*))");
    std::smatch m;
    if (!std::regex_search(text, m, form, std::regex_constants::match_continuous)) return 0;
    uint64_t v = ModValue(m[2].str(), 10, 32);
    if (m[1].str() == "-") v = Negated(v, 32);
    return int32_t(uint32_t(v));
}

}  // namespace fields_fuzz

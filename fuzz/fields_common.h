// Models of the window number readers for their fuzz targets: the accepted
// prefix as runs of allowed characters, its value modulo 2^bits from the
// digits weighted right to left (not the readers' left-to-right
// accumulation with wrap-around).
#pragma once

#include <cstdint>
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

// The run of characters of set from pos on.
inline std::string Span(const std::string& text, size_t pos, const char* set)
{
    if (pos >= text.size()) return {};
    const size_t end = text.find_first_not_of(set, pos);
    return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Blanks and tabs, an optional sign, then decimal digits, "$" and hex
// digits, or "%" and binary digits; the low 16 bits of the signed value.
inline uint16_t LptAddressModel(const std::string& text)
{
    size_t p = text.find_first_not_of(" \t");
    if (p == std::string::npos) return 0;
    const bool negative = text[p] == '-';
    if (text[p] == '+' || text[p] == '-') ++p;
    uint64_t v;
    if (p < text.size() && text[p] == '$') v = ModValue(Span(text, p + 1, "0123456789abcdefABCDEF"), 16, 16);
    else if (p < text.size() && text[p] == '%') v = ModValue(Span(text, p + 1, "01"), 2, 16);
    else v = ModValue(Span(text, p, "0123456789"), 10, 16);
    return uint16_t(negative ? Negated(v, 16) : v);
}

// An optional sign at the very start, then decimal digits; low 32 bits.
inline int32_t DecimalFieldModel(const std::string& text)
{
    const bool hasSign = !text.empty() && (text[0] == '+' || text[0] == '-');
    const uint64_t v = ModValue(Span(text, hasSign ? 1 : 0, "0123456789"), 10, 32);
    return int32_t(uint32_t(hasSign && text[0] == '-' ? Negated(v, 32) : v));
}

}  // namespace fields_fuzz

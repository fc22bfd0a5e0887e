#include "remote/WebRequest.h"

namespace {

// No real key or time is longer; anything longer is not decoded at all.
constexpr size_t MaxValueLength = 256;
constexpr size_t MaxSinceDigits = 12;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a query component ("+" is a blank there). A broken
// escape stays as it stands.
std::string Decode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool ParseSince(std::string_view v, int64_t& out)
{
    if (v.empty() || v.size() > MaxSinceDigits) return false;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

}  // namespace

WebRequest ParseWebRequest(std::string_view path, std::string_view query)
{
    WebRequest r;
    if (path == "/")
        r.route = WebRoute::Page;
    else if (path == "/api/state")
        r.route = WebRoute::State;
    else if (path == "/api/history")
        r.route = WebRoute::History;
    else if (path == "/ws")
        r.route = WebRoute::Socket;

    bool sinceSeen = false;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (name == "key" && !r.hasKey) {
            r.hasKey = true;
            if (value.size() <= MaxValueLength) r.key = Decode(value);
        } else if (name == "since" && !sinceSeen) {
            sinceSeen = true;
            r.badSince = !ParseSince(value, r.since);
        }
    }
    return r;
}

bool KeysEqual(std::string_view a, std::string_view b)
{
    // The length is no secret (every key has 64 digits); the digits are.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

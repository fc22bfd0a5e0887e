// The request target of the web panel (path and query) taken apart: which of
// the four things it asks for, and the key and time it carries. Pure, so
// that it can be tested and fuzzed on any bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class WebRoute : uint8_t { Page, State, History, Socket, NotFound };

struct WebRequest {
    WebRoute route = WebRoute::NotFound;
    std::string key;        // the first "key" of the query, decoded; empty when none
    bool hasKey = false;
    int64_t since = 0;      // "since": Unix seconds, 0 when absent
    bool badSince = false;  // "since" present but not a plain decimal number
};

// path: the path as it came, still percent-encoded ("/api/state"); only the
// four exact paths are routes. query: the part after "?" without it.
WebRequest ParseWebRequest(std::string_view path, std::string_view query);

// Equal strings, in a time that does not depend on where they differ.
bool KeysEqual(std::string_view a, std::string_view b);

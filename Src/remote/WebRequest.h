// A request to the web panel taken apart: where its head (request line and
// headers) ends, whether it is one the panel serves at all, which of the
// four things it asks for, and the key and time it carries. Pure, so that
// it can be tested and fuzzed on any bytes.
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

// Where one request's head ends in the bytes received: the index just past
// its blank line, or npos while it has not ended. Blank lines before the
// request line belong to the head (and to its size).
size_t WebHeadEnd(std::string_view bytes);

enum class WebHeadFault : uint8_t {
    None,
    Malformed,  // no request line of HTTP/1.x, or a header line that is no "name: value"
    Body,       // Content-Length above 0, or Transfer-Encoding: the panel takes no body
};

struct WebHead {
    WebHeadFault fault = WebHeadFault::Malformed;
    bool get = false;        // the method is GET
    bool keepAlive = false;  // HTTP/1.1 without "Connection: close", or 1.0 that asks for it
    bool upgrade = false;    // "Upgrade: websocket"
    // Route and time of the target. The key is the query's when it has one
    // (the old addresses), else "Authorization: Bearer K", else an offered
    // WebSocket subprotocol "key.K" (the page, which keeps the key out of
    // every request line).
    WebRequest request;
};

// head: the bytes up to and with its blank line (WebHeadEnd).
WebHead ParseWebHead(std::string_view head);

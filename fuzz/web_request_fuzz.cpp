// The web panel's request parsers on arbitrary bytes: no crash; for a
// target, only the four exact paths route, the key is the first "key" of the
// query and never longer than the query, a time is plain digits; for a head,
// its end is a blank line within the bytes, a head refused for a body names
// a length or an encoding, a key is never longer than its limit, and blank
// lines before the request line change nothing; and the comparison of keys
// agrees with plain equality.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "remote/WebRequest.h"

namespace web_request_fuzz {

void Run(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t q = all.find('?');
    const std::string_view path = all.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : all.substr(q + 1);
    const WebRequest r = ParseWebRequest(path, query);

    const bool exact = path == "/" || path == "/api/state" || path == "/api/history" || path == "/ws";
    FUZZ_CHECK(exact == (r.route != WebRoute::NotFound));
    FUZZ_CHECK(r.key.size() <= query.size());
    FUZZ_CHECK(r.hasKey || r.key.empty());
    FUZZ_CHECK(!r.hasKey || query.find("key") != std::string_view::npos);
    FUZZ_CHECK(r.since >= 0 && r.since <= 999999999999);
    if (r.badSince) FUZZ_CHECK(query.find("since") != std::string_view::npos);

    // The same bytes as a request's head.
    const size_t end = WebHeadEnd(all);
    if (end != std::string_view::npos) {
        FUZZ_CHECK(end >= 4 && end <= size && all.substr(end - 4, 4) == "\r\n\r\n");
        FUZZ_CHECK(WebHeadEnd(all.substr(0, end)) == end);
    }
    const std::string_view head = end == std::string_view::npos ? all : all.substr(0, end);
    const WebHead h = ParseWebHead(head);
    FUZZ_CHECK(h.request.key.size() <= 256);
    FUZZ_CHECK(h.request.hasKey || h.request.key.empty());
    if (h.fault != WebHeadFault::Malformed) FUZZ_CHECK(end != std::string_view::npos);
    if (h.fault == WebHeadFault::Body) {
        std::string lower(head);
        for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        FUZZ_CHECK(lower.find("content-length") != std::string::npos ||
                   lower.find("transfer-encoding") != std::string::npos);
    }
    const WebHead again = ParseWebHead("\r\n" + std::string(head));
    FUZZ_CHECK(again.fault == h.fault && again.get == h.get && again.keepAlive == h.keepAlive &&
               again.upgrade == h.upgrade && again.request.route == h.request.route &&
               again.request.key == h.request.key && again.request.hasKey == h.request.hasKey);

    // The key comparison: equal exactly when the bytes are.
    const std::string_view a = all.substr(0, size / 2), b = all.substr(size / 2);
    FUZZ_CHECK(KeysEqual(a, b) == (a == b));
    FUZZ_CHECK(KeysEqual(a, a));
}

}  // namespace web_request_fuzz

#ifndef SELVAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    web_request_fuzz::Run(data, size);
    return 0;
}
#endif

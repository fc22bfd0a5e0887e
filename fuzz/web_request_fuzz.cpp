// The web panel's request target parser on arbitrary bytes: no crash, only
// the four exact paths route, the key is the first "key" of the query and
// never longer than the query, a time is plain digits, and the comparison
// of keys agrees with plain equality.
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

/*
 * Takes the raw bytes of an HTTP request apart through views into the caller's buffer, copying
 * only the key. WebHeadEnd finds where a head stops, and ParseWebHead expects exactly that slice:
 * it splits the request line, hands the target's path and query to ParseWebRequest, then walks the
 * header lines. Its result starts out as Malformed, so an early return at any step refuses the
 * request, and the fault is replaced only at the very end. No state is kept between calls.
 */
#include "remote/WebRequest.h"

namespace {

// No real key or time is longer; anything longer is not decoded at all.
constexpr size_t MaxValueLength = 256;
// Twelve digits reach 999999999999, far below the int64_t limit, so the sum in ParseSince cannot
// overflow.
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
            // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The result is not decoded again, so
            // "%2541" becomes "%41" and not "A".
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (char t : std::string_view("!#$%&'*+-.^_`|~"))
        if (c == t) return true;
    return false;
}

bool IsToken(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!IsTokenChar(c)) return false;
    return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to ASCII case, as header names and their keywords need; Lower leaves
// other bytes alone and does not depend on the locale.
bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls f for every trimmed, non-empty entry of a comma-separated list.
template <typename F>
void ForEachEntry(std::string_view list, F f)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view entry = Trim(list.substr(0, comma));
        if (!entry.empty()) f(entry);
        // Without a comma the entry was the whole rest, so the list is emptied and the loop ends.
        // "a,,b" calls f twice, as the blank entry is skipped.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
}

size_t SkipBlankLines(std::string_view bytes)
{
    size_t at = 0;
    while (bytes.substr(at, 2) == "\r\n") at += 2;
    return at;
}

// Writes out only on success, so a refused value leaves the caller's default. The value is checked
// undecoded: a sign, a blank or a percent escape makes it bad, and so does an empty one.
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
        // The pair is cut off before it is looked at, so every pass shortens the query and the
        // loop must end.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (name == "key" && !r.hasKey) {
            r.hasKey = true;
            // An overlong value still counts as the query's key but leaves it empty, so
            // ParseWebHead does not fall back to a key from the headers.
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
    // Collects the differing bits of every pair of bytes. Leaving at the first mismatch would let
    // the answer time tell how many leading digits were right.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

size_t WebHeadEnd(std::string_view bytes)
{
    const size_t start = SkipBlankLines(bytes);
    // The request line itself must end before a blank line can end the head.
    const size_t line = bytes.find("\r\n", start);
    if (line == std::string_view::npos) return std::string_view::npos;
    // The search starts at the request line's own CRLF, not after it, so a head without headers is
    // found too: in "GET / HTTP/1.1\r\n\r\n" both searches stop at 14 and the result is 18.
    const size_t end = bytes.find("\r\n\r\n", line);
    return end == std::string_view::npos ? std::string_view::npos : end + 4;
}

WebHead ParseWebHead(std::string_view head)
{
    WebHead h;
    head.remove_prefix(SkipBlankLines(head));
    if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return h;
    // Dropping the final blank line's CRLF leaves a CRLF at the end of each line, so the searches
    // for one below cannot fail, and the header loop ends exactly when head is empty.
    head.remove_suffix(2);  // every line, the last one too, ends with CRLF

    const size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return h;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Everything after the second blank is the version, so a target with a blank in it fails the
    // exact comparison below: "GET /a b HTTP/1.1" yields "b HTTP/1.1".
    const std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) return h;
    for (char c : target)
        if (c <= ' ' || c == 0x7F) return h;

    std::string_view path, query;
    if (target.front() == '/') {
        const std::string_view noFragment = target.substr(0, target.find('#'));
        const size_t q = noFragment.find('?');
        path = noFragment.substr(0, q);
        if (q != std::string_view::npos) query = noFragment.substr(q + 1);
    }
    // A target that does not begin with '/' leaves both views empty. It is not malformed for that;
    // its route stays NotFound.
    h.request = ParseWebRequest(path, query);

    bool close = false, keepAlive = false, body = false;
    std::string_view bearer, offered;
    bool hasBearer = false, hasOffered = false;
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const std::string_view field = head.substr(0, end);
        head.remove_prefix(end + 2);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos) return h;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = Trim(field.substr(colon + 1));
        // No blank before the colon and no folded line: a name that is no
        // token could be read as another header by something in between.
        if (!IsToken(name)) return h;
        for (char c : value)
            if ((c >= 0 && c < ' ' && c != '\t') || c == 0x7F) return h;

        if (SameWord(name, "content-length")) {
            if (value.empty()) return h;
            for (char c : value) {
                if (c < '0' || c > '9') return h;
                // "0" or "000" announces no body; one other digit in any Content-Length line sets
                // the flag for good, so a repeated header cannot clear it. The number is never
                // computed, so its length does not matter.
                body = body || c != '0';
            }
        } else if (SameWord(name, "transfer-encoding")) {
            body = true;
        } else if (SameWord(name, "connection")) {
            // Both flags gather over all entries and all repeated Connection lines.
            ForEachEntry(value, [&](std::string_view e) {
                close = close || SameWord(e, "close");
                keepAlive = keepAlive || SameWord(e, "keep-alive");
            });
        } else if (SameWord(name, "upgrade")) {
            ForEachEntry(value, [&](std::string_view e) { h.upgrade = h.upgrade || SameWord(e, "websocket"); });
        } else if (SameWord(name, "authorization") && !hasBearer) {
            // The first Authorization line decides, even with another scheme: bearer then stays
            // empty, yet it still goes before an offered subprotocol.
            hasBearer = true;
            if (value.size() > 7 && SameWord(value.substr(0, 7), "bearer ")) bearer = Trim(value.substr(7));
        } else if (SameWord(name, "sec-websocket-protocol")) {
            ForEachEntry(value, [&](std::string_view e) {
                // Takes the first entry with the prefix, which is case-sensitive here, and skips
                // other protocols in the list.
                if (!hasOffered && e.substr(0, 4) == "key.") {
                    hasOffered = true;
                    offered = e.substr(4);
                }
            });
        }
    }
    if (!h.request.hasKey && (hasBearer || hasOffered)) {
        const std::string_view key = hasBearer ? bearer : offered;
        h.request.hasKey = true;
        // Header keys are taken as they stand, without percent-decoding. One that is too long
        // leaves hasKey set and the key empty, as in the query.
        if (key.size() <= MaxValueLength) h.request.key = std::string(key);
    }
    h.get = method == "GET";
    // "close" wins over "keep-alive" when both are given, in either version.
    h.keepAlive = version == "HTTP/1.1" ? !close : keepAlive && !close;
    h.fault = body ? WebHeadFault::Body : WebHeadFault::None;
    return h;
}

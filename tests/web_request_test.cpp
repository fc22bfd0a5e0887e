// The web panel's requests: where a head ends, what a head says (method,
// target, the key from the query or a header, a body, keep-alive, the
// upgrade) and which heads are refused; exact paths only, the first key
// and time of the query, decoded; the key compared whole.
#include <gtest/gtest.h>

#include "remote/WebRequest.h"

namespace {

// Path and query come in already split, so the question mark is not part of either. The route
// depends on the path alone: a row with an unknown path still expects its key to be read, as
// "/index.html" with "key=k" gives NotFound and the key "k".
TEST(WebRequest, PathsAndQueries)
{
    const struct {
        const char* path;
        const char* query;
        WebRoute route;
        // Tells whether the query names a key at all, apart from what the key says: "key" and
        // "key=" both give true with an empty text, while "kEy=a" gives false because the name is
        // matched by case.
        bool hasKey;
        const char* key;
        // The first time counts here as well, and later ones are not even checked:
        // "since=1&since=x" gives 1 and badSince stays false. Without a time it is 0, the same as
        // for "since=0", so the two cannot be told apart by this field.
        int64_t since;
        // Set when a time was given but cannot be used. "since=" is one of these, unlike an empty
        // key, and "since=9999999999999" fails because it has thirteen digits where twelve are
        // allowed.
        bool badSince;
    } cases[] = {
        {"/", "", WebRoute::Page, false, "", 0, false},
        {"/", "key=ab12", WebRoute::Page, true, "ab12", 0, false},
        {"/api/state", "key=k", WebRoute::State, true, "k", 0, false},
        {"/api/history", "since=1766658075&key=k", WebRoute::History, true, "k", 1766658075, false},
        {"/ws", "key=k", WebRoute::Socket, true, "k", 0, false},
        // Nothing but the four exact paths.
        {"/index.html", "key=k", WebRoute::NotFound, true, "k", 0, false},
        {"/api/state/", "", WebRoute::NotFound, false, "", 0, false},
        {"/API/STATE", "", WebRoute::NotFound, false, "", 0, false},
        {"/api/%73tate", "", WebRoute::NotFound, false, "", 0, false},
        {"//", "", WebRoute::NotFound, false, "", 0, false},
        {"/../etc/passwd", "", WebRoute::NotFound, false, "", 0, false},
        {"", "", WebRoute::NotFound, false, "", 0, false},
        // The first key counts; escapes decoded; a broken escape kept.
        {"/", "key=a&key=b", WebRoute::Page, true, "a", 0, false},
        {"/", "x=1&key=%61%62&y", WebRoute::Page, true, "ab", 0, false},
        {"/", "key=a%2", WebRoute::Page, true, "a%2", 0, false},
        {"/", "key=%zz", WebRoute::Page, true, "%zz", 0, false},
        {"/", "key", WebRoute::Page, true, "", 0, false},
        {"/", "key=", WebRoute::Page, true, "", 0, false},
        {"/", "kEy=a", WebRoute::Page, false, "", 0, false},
        {"/", "&&&", WebRoute::Page, false, "", 0, false},
        {"/", "key=a+b", WebRoute::Page, true, "a b", 0, false},
        // The time: plain decimal digits only, at most twelve.
        {"/api/history", "since=0", WebRoute::History, false, "", 0, false},
        {"/api/history", "since=-5", WebRoute::History, false, "", 0, true},
        {"/api/history", "since=12x", WebRoute::History, false, "", 0, true},
        {"/api/history", "since=", WebRoute::History, false, "", 0, true},
        {"/api/history", "since=9999999999999", WebRoute::History, false, "", 0, true},
        {"/api/history", "since=1&since=x", WebRoute::History, false, "", 1, false},
    };
    for (const auto& c : cases) {
        // Names the failing row by its request, since the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        const WebRequest r = ParseWebRequest(c.path, c.query);
        EXPECT_EQ(r.route, c.route);
        EXPECT_EQ(r.hasKey, c.hasKey);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.badSince, c.badSince);
        // After a bad time the value of since is left open, so callers have to look at badSince
        // before they use it.
        if (!c.badSince) {
            EXPECT_EQ(r.since, c.since);
        }
    }
}

// An overlong key is dropped whole, not cut to a prefix, and hasKey stays true. The request thus
// still counts as one that offered a key, which differs from one that offered none.
TEST(WebRequest, AVeryLongKeyIsNotTaken)
{
    const std::string q = "key=" + std::string(100000, 'a');
    const WebRequest r = ParseWebRequest("/", q);
    EXPECT_TRUE(r.hasKey);
    EXPECT_TRUE(r.key.empty());
}

// The shorter text is tried on both sides, because a comparison that stops at the end of one
// argument would take a prefix for the whole key.
TEST(WebRequest, KeysEqualOnlyWhole)
{
    EXPECT_TRUE(KeysEqual("abc", "abc"));
    // Two empty texts are equal, so this function does not turn an empty key away; a caller for
    // whom an empty key must not count has to test for that itself.
    EXPECT_TRUE(KeysEqual("", ""));
    EXPECT_FALSE(KeysEqual("abc", "abd"));
    EXPECT_FALSE(KeysEqual("abc", "ab"));
    EXPECT_FALSE(KeysEqual("ab", "abc"));
    // The length is given because a string built from the bare literal would end at the NUL and
    // become "a", which equals the other side.
    EXPECT_FALSE(KeysEqual(std::string("a\0b", 3), "a"));
    EXPECT_FALSE(KeysEqual("Abc", "abc"));
}

TEST(WebRequest, WhereAHeadEnds)
{
    const struct {
        const char* name;
        std::string bytes;
        size_t end;
    } cases[] = {
        {"a whole head", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
        {"no headers", "GET / HTTP/1.1\r\n\r\n", 18},
        {"and the next request behind it", "GET / HTTP/1.1\r\n\r\nGET /", 18},
        {"not yet", "GET / HTTP/1.1\r\nHost: x\r\n", std::string::npos},
        {"blank lines first belong to it", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},
        {"blank lines only never end", "\r\n\r\n\r\n\r\n", std::string::npos},
        {"bare line feeds are no end", "GET / HTTP/1.1\n\n", std::string::npos},
        {"nothing", "", std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebHeadEnd(c.bytes), c.end);
    }
}

// ParseWebHead gets a head complete with its closing blank line. A method other than GET and an
// unknown target are no faults: the POST row expects None with get false, and the absolute target
// None with NotFound.
TEST(WebRequest, WhatAHeadSays)
{
    // Long enough to show that a key of 64 characters comes through the header whole; the much
    // longer one in AVeryLongHeaderKeyIsNotTaken does not.
    const std::string key = std::string(64, 'a');
    const struct {
        const char* name;
        std::string head;
        WebHeadFault fault;
        // keepAlive starts from the version, true for 1.1 and false for 1.0, and the Connection
        // header can turn it round. Where both words are listed, close wins: "keep-alive, Close"
        // gives false, and the capital makes no difference.
        bool get, keepAlive, upgrade;
        WebRoute route;
        // True as soon as something stands where a key belongs, usable or not: "Authorization:
        // Basic k3" gives true with an empty key. A key in the query comes before the header's.
        bool hasKey;
        std::string key;
    } cases[] = {
        {"a plain GET", "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n", WebHeadFault::None, true, true, false,
         WebRoute::State, false, ""},
        {"the query's key", "GET /api/state?key=k1 HTTP/1.1\r\n\r\n", WebHeadFault::None, true, true, false,
         WebRoute::State, true, "k1"},
        {"a bearer key", "GET /api/state HTTP/1.1\r\nAuthorization: Bearer " + key + "\r\n\r\n", WebHeadFault::None,
         true, true, false, WebRoute::State, true, key},
        {"the scheme in any case", "GET / HTTP/1.1\r\nauthorization: bEARER k2 \r\n\r\n", WebHeadFault::None, true,
         true, false, WebRoute::Page, true, "k2"},
        {"another scheme is no key", "GET / HTTP/1.1\r\nAuthorization: Basic k3\r\n\r\n", WebHeadFault::None, true,
         true, false, WebRoute::Page, true, ""},
        {"the query's key before the header's", "GET /?key=q HTTP/1.1\r\nAuthorization: Bearer h\r\n\r\n",
         WebHeadFault::None, true, true, false, WebRoute::Page, true, "q"},
        {"the key offered as a subprotocol",
         "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Protocol: selvar, key.k4\r\n\r\n",
         WebHeadFault::None, true, true, true, WebRoute::Socket, true, "k4"},
        {"the fragment is dropped", "GET /api/history?since=5#key=x HTTP/1.1\r\n\r\n", WebHeadFault::None, true,
         true, false, WebRoute::History, false, ""},
        {"Connection: close", "GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", WebHeadFault::None, true,
         false, false, WebRoute::Page, false, ""},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", WebHeadFault::None, true, false, false, WebRoute::Page, false,
         ""},
        {"HTTP/1.0 that asks to keep", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", WebHeadFault::None, true,
         true, false, WebRoute::Page, false, ""},
        {"a POST", "POST / HTTP/1.1\r\n\r\n", WebHeadFault::None, false, true, false, WebRoute::Page, false, ""},
        {"Content-Length: 0 is no body", "GET / HTTP/1.1\r\nContent-Length: 000\r\n\r\n", WebHeadFault::None, true,
         true, false, WebRoute::Page, false, ""},
        {"an absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", WebHeadFault::None, true, true, false,
         WebRoute::NotFound, false, ""},
        {"blank lines before it", "\r\nGET / HTTP/1.1\r\n\r\n", WebHeadFault::None, true, true, false, WebRoute::Page,
         false, ""},
        // A body, in any form, is refused.
        {"a length", "GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", WebHeadFault::Body, true, true, false,
         WebRoute::Page, false, ""},
        {"a length in capitals", "GET / HTTP/1.1\r\nCONTENT-LENGTH: 1\r\n\r\n", WebHeadFault::Body, true, true,
         false, WebRoute::Page, false, ""},
        {"chunks", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", WebHeadFault::Body, true, true, false,
         WebRoute::Page, false, ""},
        {"a second length", "GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", WebHeadFault::Body,
         true, true, false, WebRoute::Page, false, ""},
    };
    // Rows refused for a body are compared in full too, so method, route and keepAlive must be
    // filled in even when fault is Body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WebHead h = ParseWebHead(c.head);
        // One length above zero is enough for Body, whatever the others say: the row with 0 and
        // then 5 is refused, while "000" counts as zero and passes.
        EXPECT_EQ(h.fault, c.fault);
        EXPECT_EQ(h.get, c.get);
        EXPECT_EQ(h.keepAlive, c.keepAlive);
        EXPECT_EQ(h.upgrade, c.upgrade);
        EXPECT_EQ(h.request.route, c.route);
        EXPECT_EQ(h.request.hasKey, c.hasKey);
        EXPECT_EQ(h.request.key, c.key);
    }
}

// Heads that are no HTTP/1.x request, or whose lines could be read two ways
// by something in between, are refused whole.
TEST(WebRequest, MalformedHeads)
{
    // The control bytes are written as hex escapes, which swallow every hex digit that follows
    // them. Here a blank or a backslash comes next; a letter from a to f would become part of the
    // escape and change the case.
    const char* heads[] = {
        "GET / HTTP/1.1\r\n",                           // not ended
        "GET /\r\n\r\n",                                // no version
        "GET / HTTP/2\r\n\r\n",                         // another version
        "GET  / HTTP/1.1\r\n\r\n",                      // two blanks
        "GET / HTTP/1.1 x\r\n\r\n",                     // four parts
        "G(T / HTTP/1.1\r\n\r\n",                       // no method
        " / HTTP/1.1\r\n\r\n",                          // an empty method
        "GET /a\x01 HTTP/1.1\r\n\r\n",                  // a control in the target
        "GET / HTTP/1.1\r\nNo colon\r\n\r\n",           // no header
        "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", // a blank before the colon
        "GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",    // a folded line
        "GET / HTTP/1.1\r\n: x\r\n\r\n",                // no name
        "GET / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", // a length that is no number
        "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n",    // an empty length
        "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n",           // a control in a value
        "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",            // a lone carriage return
        "",
    };
    for (const char* head : heads) {
        SCOPED_TRACE(head);
        // For a malformed head just the fault is checked, so nothing is promised about the other
        // fields.
        EXPECT_EQ(ParseWebHead(head).fault, WebHeadFault::Malformed);
    }
    // Stands outside the table because a plain char pointer ends at the NUL. The head would then
    // stop after "A: b" and be refused for not being ended, and the test would pass without trying
    // the NUL. The 26 bytes are 16 for the request line, 6 for the header with its NUL and 4 for
    // the two line ends.
    EXPECT_EQ(ParseWebHead(std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26)).fault, WebHeadFault::Malformed)
        << "a NUL in a value";
}

// The header follows the same rule as the query: too long a key leaves hasKey true and the key
// empty. The head itself stays well formed, so the fault is None and the refusal is left to the
// comparison of keys.
TEST(WebRequest, AVeryLongHeaderKeyIsNotTaken)
{
    const WebHead h = ParseWebHead("GET / HTTP/1.1\r\nAuthorization: Bearer " + std::string(5000, 'a') + "\r\n\r\n");
    EXPECT_EQ(h.fault, WebHeadFault::None);
    EXPECT_TRUE(h.request.hasKey);
    EXPECT_TRUE(h.request.key.empty());
}

}  // namespace

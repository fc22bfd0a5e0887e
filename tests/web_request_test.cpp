// The web panel's request target: exact paths only, the first key and time
// of the query, decoded; the key compared whole.
#include <gtest/gtest.h>

#include "remote/WebRequest.h"

namespace {

TEST(WebRequest, PathsAndQueries)
{
    const struct {
        const char* path;
        const char* query;
        WebRoute route;
        bool hasKey;
        const char* key;
        int64_t since;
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
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        const WebRequest r = ParseWebRequest(c.path, c.query);
        EXPECT_EQ(r.route, c.route);
        EXPECT_EQ(r.hasKey, c.hasKey);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.badSince, c.badSince);
        if (!c.badSince) {
            EXPECT_EQ(r.since, c.since);
        }
    }
}

TEST(WebRequest, AVeryLongKeyIsNotTaken)
{
    const std::string q = "key=" + std::string(100000, 'a');
    const WebRequest r = ParseWebRequest("/", q);
    EXPECT_TRUE(r.hasKey);
    EXPECT_TRUE(r.key.empty());
}

TEST(WebRequest, KeysEqualOnlyWhole)
{
    EXPECT_TRUE(KeysEqual("abc", "abc"));
    EXPECT_TRUE(KeysEqual("", ""));
    EXPECT_FALSE(KeysEqual("abc", "abd"));
    EXPECT_FALSE(KeysEqual("abc", "ab"));
    EXPECT_FALSE(KeysEqual("ab", "abc"));
    EXPECT_FALSE(KeysEqual(std::string("a\0b", 3), "a"));
    EXPECT_FALSE(KeysEqual("Abc", "abc"));
}

}  // namespace

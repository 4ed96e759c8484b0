// Message helpers: escapes, query parsing, forms and headers.
#include "http/message.h"
#include "http/fileserve.h"

#include <gtest/gtest.h>

namespace lanwo::http {
namespace {

TEST(HttpMessage, QueryEscapeIsGoQueryEscape) {
  struct Case {
    std::string in, want;
  };
  // Escapes work on bytes, so the one Chinese character becomes three escapes. The last input
  // gives its length explicitly, because a plain literal would end at its NUL.
  const std::vector<Case> cases = {
      {"", ""},
      {"aZ09-_.~", "aZ09-_.~"},
      {"a b", "a+b"},
      {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
      {"中", "%E4%B8%AD"},
      {"{token}", "%7Btoken%7D"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(queryEscape(c.in), c.want) << c.in;
  // Unlike the query form, a space becomes "%20" and "+" stays, but a slash is still escaped, so
  // the result stays one path element.
  EXPECT_EQ(pathEscape("a b/c+d:e@f;g=h&i$j,k"), "a%20b%2Fc+d:e@f;g=h&i$j,k");
}

TEST(HttpMessage, Unescape) {
  struct Case {
    std::string in;
    bool plus;
    bool ok;
    std::string want;
  };
  // Hex digits count in either case, and the flag decides whether "+" means a space. An escape cut
  // short or with other characters fails the whole text.
  const std::vector<Case> cases = {
      {"a+b%20c", true, true, "a b c"},
      {"a+b", false, true, "a+b"},
      {"%E4%b8%aD", true, true, "中"},
      {"%41", true, true, "A"},
      {"%4", true, false, ""},
      {"%", true, false, ""},
      {"x%zz", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(unescape(c.in, out, c.plus), c.ok);
    // The output is compared only on success; what a failed call leaves in it is not fixed here.
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(HttpMessage, ParseQuery) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string in;
    Pairs want;
    bool ok;
  };
  // An empty piece between two "&" is skipped, a name without "=" gets an empty value, and only
  // the first "=" divides a pair. A broken pair is dropped and clears ok, but the good pairs
  // around it are kept.
  const std::vector<Case> cases = {
      {"", {}, true},
      {"a=1&b=%E4%B8%AD+x", {{"a", "1"}, {"b", "中 x"}}, true},
      {"a=1&&c&d=&a=2", {{"a", "1"}, {"c", ""}, {"d", ""}, {"a", "2"}}, true},
      {"a=%zz&b=2&%=1", {{"b", "2"}}, false},
      {"k=a=b", {{"k", "a=b"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts as the opposite of the expected result, so a call that never sets it fails the check.
    bool ok = !c.ok;
    EXPECT_EQ(parseQuery(c.in, &ok), c.want);
    EXPECT_EQ(ok, c.ok);
  }
  Request r;
  r.rawQuery = "x=1&id=a%2Fb&id=2";
  // For a repeated name the first value wins, here "a/b" rather than "2", and it is returned
  // decoded.
  EXPECT_EQ(r.query("id"), "a/b");
  EXPECT_EQ(r.query("none"), "");
}

TEST(HttpMessage, EncodeFormSortsKeysStably) {
  // Keys sort by byte value, so "B" (66) comes before "a" (97), and the two "f" pairs keep their
  // given order.
  EXPECT_EQ(encodeForm({{"token", "1"}, {"f", "json"}, {"a", "x&y z"}, {"f", "second"}, {"B", "up"}}),
            "B=up&a=x%26y+z&f=json&f=second&token=1");
  EXPECT_EQ(encodeForm({}), "");
}

TEST(HttpMessage, HeadersIgnoreCase) {
  Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  h.add("X-One", "1");
  EXPECT_EQ(h.get("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(h.has("x-one"));
  EXPECT_FALSE(h.has("x-two"));
  EXPECT_EQ(h.get("x-two"), "");
  // Setting replaces both earlier cookie values with one, which together with X-One leaves the two
  // items counted below.
  h.set("SET-cookie", "c=3");
  EXPECT_EQ(h.values("set-cookie"), (std::vector<std::string>{"c=3"}));
  EXPECT_EQ(h.items().size(), 2u);
  auto resp = Response::text(404, "nope");
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Response::redirect(302, "/x").headers.get("Location"), "/x");
}

TEST(HttpMessage, ContentTypes) {
  EXPECT_EQ(contentTypeFor("/a/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("v.mp4"), "video/mp4");
  // A dot in a folder name is not an extension; only the last path element counts.
  EXPECT_EQ(contentTypeFor("dir.d/file"), "");
  EXPECT_EQ(contentTypeFor("noext"), "");
}

}  // namespace
}  // namespace lanwo::http

namespace lanwo::http {
namespace {

// HTTP dates both ways, computed from the calendar (no time zone, no C library).
TEST(HTTPDate, BothWays) {
  struct Case {
    int64_t unix;
    const char* text;
  };
  // The second case is 9075 whole days (784080000 seconds) plus 31777 seconds, which is 08:49:37;
  // 9075 leaves 3 when divided by 7, three days after the Thursday of day 0, so Sunday. The third
  // covers the leap day of a century year.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1704164645, "Tue, 02 Jan 2024 03:04:05 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(httpDate(c.unix), c.text);
    EXPECT_EQ(parseHTTPDate(c.text), c.unix) << c.text;
  }
  // A day past the month's end counts on into the next month; bad texts are -1.
  EXPECT_EQ(parseHTTPDate("Thu, 31 Feb 2000 00:00:00 GMT"), parseHTTPDate("Thu, 02 Mar 2000 00:00:00 GMT"));
  // Day 32 is refused in every month, although 31 is accepted even for February. A year before
  // 1970 is refused too: its time would be negative, and -1 already means failure.
  for (const char* bad : {"", "Sun, 06 Foo 1994 08:49:37 GMT",
                          "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1969 08:49:37 GMT",
                          "Sun, 06 Nov 1994 24:00:00 GMT"})
    EXPECT_EQ(parseHTTPDate(bad), -1) << bad;
}

}  // namespace
}  // namespace lanwo::http

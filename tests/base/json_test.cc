// JSON writer rules, the depth-limited parser and the typed object reader.
#include "base/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace lanwo {
namespace {

// The bytes Go's encoding/json (as of Go 1.19) writes for each value.
TEST(JSONWriter, WritesWhatGoWrites) {
  struct Case {
    std::string name;
    Json value;
    std::string want;
  };
  // Several literals come in two pieces, such as "\xe5\x90" "a", because a hex escape swallows the
  // hex digits after it and \x90a would be a single oversized escape. The row of control bytes
  // passes a length of 3, since a string built from a plain literal would stop at its leading NUL.
  const std::vector<Case> cases = {
      // Floating-point numbers: shortest text that reads back the same, plain decimal between
      // 1e-6 and 1e21, otherwise exponent form.
      {"minus one", Json(-1.0), "-1"},
      {"zero", Json(0.0), "0"},
      {"negative zero", Json(-0.0), "-0"},
      {"cookie expiry", Json(1700000000.0), "1700000000"},
      {"1e15", Json(1e15), "1000000000000000"},
      {"1e20", Json(1e20), "100000000000000000000"},
      {"above 2^53 below 1e21", Json(123456789012345678901.0), "123456789012345680000"},
      {"fraction", Json(1767225600.123456), "1767225600.123456"},
      {"one tenth", Json(0.1), "0.1"},
      {"negative fraction", Json(-1.25), "-1.25"},
      {"1e-6 is still plain", Json(0.000001), "0.000001"},
      {"small plain", Json(0.000001234), "0.000001234"},
      {"1e-7", Json(1e-7), "1e-7"},
      {"1.5e-7", Json(-1.5e-7), "-1.5e-7"},
      {"1e-10", Json(1e-10), "1e-10"},
      {"1e-100", Json(1e-100), "1e-100"},
      {"smallest subnormal", Json(5e-324), "5e-324"},
      {"1e21", Json(1e21), "1e+21"},
      {"1.5e300", Json(1.5e300), "1.5e+300"},
      {"largest double", Json(1.7976931348623157e308), "1.7976931348623157e+308"},
      // Integers.
      {"int64 limits", Json::array({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}),
       "[-9223372036854775808,9223372036854775807]"},
      {"uint64 maximum", Json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"numbers and literals", Json{{"i", -3}, {"d", 1.5}, {"b", true}, {"f", false}, {"n", nullptr}},
       R"({"i":-3,"d":1.5,"b":true,"f":false,"n":null})"},
      // Strings.
      {"html characters in values", Json("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"html characters in keys", Json{{"<k>&", 1}}, R"({"\u003ck\u003e\u0026":1})"},
      {"line and paragraph separators", Json("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {"separators in a key", Json{{"\u2028", 1}}, R"({"\u2028":1})"},
      {"invalid byte", Json(std::string("a\xff" "b")), R"("a\ufffdb")"},
      {"each invalid byte", Json(std::string("\xfe\xff")), R"("\ufffd\ufffd")"},
      {"cut sequence", Json(std::string("\xe5\x90")), R"("\ufffd\ufffd")"},
      {"cut sequence before ASCII", Json(std::string("\xe5\x90" "a")), R"("\ufffd\ufffda")"},
      {"encoded surrogate", Json(std::string("\xed\xa0\x80")), R"("\ufffd\ufffd\ufffd")"},
      {"overlong", Json(std::string("\xc0\x80")), R"("\ufffd\ufffd")"},
      {"above U+10FFFF", Json(std::string("\xf4\x90\x80\x80")), R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"stray continuation", Json(std::string("\x80" "x")), R"("\ufffdx")"},
      {"invalid bytes in a key", Json{{std::string("\xfe"), "v"}}, R"({"\ufffd":"v"})"},
      {"replacement character itself", Json("\xef\xbf\xbd"), "\"\xef\xbf\xbd\""},
      {"valid multibyte kept", Json("中文😀\u2027\u202a\U0010FFFF"), "\"中文😀\u2027\u202a\U0010FFFF\""},
      {"backspace and form feed as Go 1.19", Json("\b\f"), R"("\u0008\u000c")"},
      {"other controls", Json(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")"},
      {"named escapes", Json("\n\r\t"), R"("\n\r\t")"},
      {"delete stays", Json("\x7f"), "\"\x7f\""},
      {"quote, backslash, slash", Json("\"\\/"), R"("\"\\/")"},
      {"empty containers", Json{{"o", Json::object()}, {"a", Json::array()}}, R"({"o":{},"a":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // The JSON library's own dump throws on invalid UTF-8 by default, while toJSON has to return
    // text for such rows too. Since got is declared outside the macro, a throw is reported here
    // and the comparison below still runs, against an empty string.
    EXPECT_NO_THROW(got = toJSON(c.value));
    EXPECT_EQ(got, c.want);
  }
}

// Go refuses to write NaN and infinities; the writer never fails, so they become null.
TEST(JSONWriter, NonFiniteNumbersAreNull) {
  Json v = Json::array({std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(toJSON(v), "[null,null,null]");
}

// Every double written reads back as the same double.
TEST(JSONWriter, FloatsReadBackExactly) {
  // The hand-picked values crowd the two points where the notation changes: 9.999999e-7 lies just
  // below 1e-6, and 9.999999999999999e20 just below 1e21. The others add fractions with no exact
  // binary form and the ends of the double range, down to the smallest normal and subnormal
  // numbers.
  std::vector<double> values = {0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 1e-6, 9.999999e-7, 1e21, 9.999999999999999e20,
                                4.35, 1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324, 1767225600.123456};
  // The seed must not be zero: xorshift maps zero to zero, and the loop would then add the same
  // value 2000 times.
  uint64_t x = 88172645463325252ULL;  // xorshift: a fixed spread of bit patterns
  for (int i = 0; i < 2000; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    // memcpy reads the 64 bits as a double without breaking the aliasing rules. Raw bit patterns
    // spread over the whole exponent range, which evenly spaced numbers would not.
    std::memcpy(&d, &x, sizeof d);
    // A pattern whose exponent bits are all ones is an infinity or NaN. The writer turns those
    // into null, which has no double to read back.
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    std::string text = toJSON(Json(d));
    SCOPED_TRACE(text);
    auto back = parseJSON(text);
    ASSERT_TRUE(back) << back.error().message();
    // Whole numbers below 1e21 are written with neither point nor exponent, so the parser may hold
    // them as integers; get<double> converts them back. The comparison is exact on purpose,
    // because a tolerance would hide a text that is one digit too short.
    EXPECT_EQ(back->get<double>(), d);
    // Exponent form exactly outside [1e-6, 1e21).
    double a = std::fabs(d);
    // Zero needs its own condition, since it is below 1e-6 and still written plainly. For
    // 9.999999e-7 both sides are true, for 1e-6 both are false.
    EXPECT_EQ(text.find('e') != std::string::npos, a != 0 && (a < 1e-6 || a >= 1e21));
  }
}

TEST(JSONWriter, CompactAndIndented) {
  Json v = Json::object();
  // b goes in before a so that the expected text shows insertion order; a writer that sorted names
  // would put a first.
  v["b"] = 1;
  v["a"] = Json::array({1, "x"});
  v["e"] = Json::object();
  v["l"] = Json::array();
  EXPECT_EQ(toJSON(v), R"({"b":1,"a":[1,"x"],"e":{},"l":[]})");
  // Indentation is two spaces per level, and empty containers stay closed on one line rather than
  // being split around a blank line.
  EXPECT_EQ(toJSONIndent(v), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"e\": {},\n  \"l\": []\n}");
  EXPECT_EQ(toJSONIndent(Json("<")), R"("\u003c")");
}

TEST(JSONWriter, EscapeHTMLInText) {
  // The input here is text that is already JSON, so the function must change just the HTML
  // characters and leave the quotes and braces around them alone. Escaping the whole text again
  // would turn it into a string literal.
  EXPECT_EQ(escapeHTMLInJSON(R"({"a":"x<y"})"), R"({"a":"x\u003cy"})");
  EXPECT_EQ(escapeHTMLInJSON("plain"), "plain");
}

TEST(JSONWriter, Times) {
  EXPECT_EQ(toJSON(Json{{"t", timeJSON(Time())}}), R"({"t":"0001-01-01T00:00:00Z"})");
  // 1700000000 is 22:13:20 UTC on 14 November 2023, so an offset of 8 * 3600 seconds moves the
  // text to 06:13:20 on the next day. The 120000000 nanoseconds lose their trailing zeros and
  // become .12.
  EXPECT_EQ(toJSON(timeJSON(Time::fromUnix(1700000000, 120000000, 8 * 3600))), R"("2023-11-15T06:13:20.12+08:00")");
}

TEST(ParseJSON, DepthLimit) {
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // nest(3) is [[[]]], so the number of opening brackets equals the depth. A document exactly at
  // the limit still parses, and one level more is refused.
  EXPECT_TRUE(parseJSON(nest(kMaxJSONDepth)));
  auto deep = parseJSON(nest(kMaxJSONDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "JSON 嵌套超过 200 层");
  // The second brace is already a syntax error, because an object must go on with a member name or
  // a closing brace. The depth message is expected all the same, so the nesting check has to come
  // before the grammar gets its say.
  auto objs = parseJSON(std::string(100000, '{'));
  ASSERT_FALSE(objs);
  EXPECT_EQ(objs.error().message(), "JSON 嵌套超过 200 层");
  // Brackets inside strings do not count, escaped quotes included.
  std::string inString = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  auto s = parseJSON(inString);
  ASSERT_TRUE(s) << s.error().message();
  // 500 brackets, one quote and 500 braces make 1001 characters: the escaped quote takes two bytes
  // in the document and one in the string. A depth counter that took that quote for the end of the
  // string would count the braces after it as nesting.
  EXPECT_EQ((*s)[0].get<std::string>().size(), 1001u);
}

TEST(ParseJSON, ErrorsAreValues) {
  for (std::string text : {"", "{", "[1,]", "{\"a\":}", "{} x", "nul", "'a'", "{\"a\" 1}", "\"\\x\""}) {
    SCOPED_TRACE(text);
    // The result starts out holding a value. Should parseJSON throw, r keeps that value and the
    // ASSERT_FALSE below fails as well, instead of passing on a leftover error.
    Result<Json> r = Json();
    EXPECT_NO_THROW(r = parseJSON(text));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    // The library starts its exception texts with this prefix. Callers see the message, so
    // parseJSON must strip the prefix when it turns an exception into an error value.
    EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos) << r.error().message();
  }
}

// A NUL byte is not JSON anywhere: not as the end of the document (what follows it would be
// ignored), not between tokens, not raw inside a string.
TEST(ParseJSON, NulBytesAreErrors) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string message;  // empty: any message
  };
  // Positions count bytes from 1: in the second row the object takes 7 bytes, so the NUL is byte
  // 8. With two NULs in a row, the first one is named. The s suffix keeps the bytes after a NUL,
  // which a plain literal converted to std::string would lose.
  const Case cases[] = {
      {"{}\0"s, "JSON 第 3 个字节是 NUL"},
      {"{\"a\":1}\0{\"b\""s, "JSON 第 8 个字节是 NUL"},
      {"-0e1\0\0,"s, "JSON 第 5 个字节是 NUL"},
      {"[1,\0 2]"s, "JSON 第 4 个字节是 NUL"},
      {"\0"s, "JSON 第 1 个字节是 NUL"},
      {"[\"a\0b\"]"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Replacement is meant for bytes that are not UTF-8. NUL is valid UTF-8, so the lenient mode
    // must refuse it just as the strict one does.
    for (InvalidUTF8 bad : {InvalidUTF8::fail, InvalidUTF8::replace}) {
      auto r = parseJSON(c.text, bad);
      ASSERT_FALSE(r);
      if (!c.message.empty()) {
        EXPECT_EQ(r.error().message(), c.message);
      }
    }
  }
  // Escaped, it is an ordinary character.
  auto r = parseJSON("[\"a\\u0000b\"]");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)[0].get<std::string>(), "a\0b"s);
}

TEST(ParseJSON, Values) {
  auto r = parseJSON(R"({"b":1,"a":[true,null,"中\u0026"],"big":18446744073709551615,"f":-1.25e2})");
  ASSERT_TRUE(r);
  // The members are given as b, then a, so a parser that sorted names would begin with a.
  EXPECT_EQ(r->begin().key(), "b");  // order kept
  EXPECT_EQ((*r)["a"][2], "中&");
  // This is the largest uint64, too big for int64. It has to stay an unsigned integer, because a
  // double would round it to 18446744073709551616.
  EXPECT_TRUE((*r)["big"].is_number_unsigned());
  EXPECT_EQ((*r)["f"].get<double>(), -125.0);
}

// Strings read as Go reads them: lone surrogate escapes become U+FFFD, and so does each
// byte that is not UTF-8 when the caller asks for that (otherwise it is an error).
TEST(ParseJSON, LenientStrings) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> strict;   // the string read with InvalidUTF8::fail; nullopt: error
    std::optional<std::string> lenient;  // with InvalidUTF8::replace
  };
  // Escaped surrogates give the same result in both modes, since the document's own bytes are
  // valid. Raw bad bytes make the modes differ: \xe5\x90\xed\xa0\x80 is a cut sequence followed by
  // an encoded surrogate, and gives five replacement characters, one per byte.
  const std::vector<Case> cases = {
      {"lone high surrogate", R"(["\ud800"])", fffd, fffd},
      {"lone low surrogate", R"(["\uDC00"])", fffd, fffd},
      {"high surrogate before text", R"(["\ud800x"])", fffd + "x", fffd + "x"},
      {"high surrogate before another escape", R"(["\ud800\u0041"])", fffd + "A", fffd + "A"},
      {"two high surrogates then a pair", R"(["\ud800\ud83d\ude00"])", fffd + "😀", fffd + "😀"},
      {"reversed pair", R"(["\ude00\ud83d"])", fffd + fffd, fffd + fffd},
      {"pair kept", R"(["\ud83d\ude00"])", "😀", "😀"},
      {"escaped backslash is no escape", R"(["\\ud800"])", "\\ud800", "\\ud800"},
      {"raw invalid byte", "[\"a\xff" "b\"]", std::nullopt, "a" + fffd + "b"},
      {"each raw invalid byte", "[\"\xe5\x90\xed\xa0\x80\"]", std::nullopt, fffd + fffd + fffd + fffd + fffd},
      {"raw and escaped together", "[\"\xc0\\ud800\xe4\xb8\xad\"]", std::nullopt, fffd + fffd + "中"},
      {"valid UTF-8", "[\"中文😀\"]", "中文😀", "中文😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto mode : {InvalidUTF8::fail, InvalidUTF8::replace}) {
      const auto& want = mode == InvalidUTF8::fail ? c.strict : c.lenient;
      Result<Json> r = Json();
      EXPECT_NO_THROW(r = parseJSON(c.text, mode));
      // Both sides must agree on success before anything is read: r->dump() and *want are valid
      // only with a value, and error() only without one.
      ASSERT_EQ(r.has_value(), want.has_value()) << (r ? r->dump() : r.error().message());
      if (!r) {
        EXPECT_FALSE(r.error().message().empty());
        continue;
      }
      EXPECT_EQ((*r)[0].get<std::string>(), *want);
    }
  }
  // Member names are strings too.
  auto k = parseJSON("{\"\\udc00\xff\":1}", InvalidUTF8::replace);
  ASSERT_TRUE(k) << k.error().message();
  // The name holds a lone surrogate escape and then a raw bad byte. The two go through different
  // repairs and must leave one replacement character each.
  EXPECT_EQ(k->begin().key(), fffd + fffd);
  // Bytes outside strings stay a syntax error.
  EXPECT_FALSE(parseJSON("{\"a\":1}\xff", InvalidUTF8::replace));
  // Replacement must be limited to string contents. Outside a string there is no character to
  // stand in for, and accepting the byte would let junk before or after a document pass.
  EXPECT_FALSE(parseJSON("\xff", InvalidUTF8::replace));
  EXPECT_FALSE(parseJSON("{\"a\":1}\xff"));
}

TEST(ParseJSON, NumbersBeyondDoubleAreErrors) {
  for (std::string text : {"1e400", "[-1e400]", "{\"expires\":1e999}"}) {
    SCOPED_TRACE(text);
    auto r = parseJSON(text);
    ASSERT_FALSE(r);
    // Besides failing, the message must say why, so that a number out of range can be told from a
    // syntax error.
    EXPECT_NE(r.error().message().find("overflow"), std::string::npos) << r.error().message();
  }
  auto tiny = parseJSON("1e-400");  // underflow reads as zero
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->get<double>(), 0.0);
}

// A member given twice keeps its first place and its last value, in small objects and in
// objects large enough to be looked up through an index.
TEST(ParseJSON, DuplicateMembersLastValueWins) {
  // 15, 16 and 17 are one apart, so a change of lookup method around those sizes is tested on both
  // sides; 3 and 200 lie well away from it.
  for (int n : {3, 15, 16, 17, 200}) {
    SCOPED_TRACE(n);
    std::string text = "{";
    for (int i = 0; i < n; i++) text += fmt::format("\"m{}\":{},", i, i);
    // For n = 3 the names run m0, m1, m2, m0, m1, m1, new. That is four different names, hence the
    // expected size of n + 1.
    text += R"("m0":"last","m1":{"x":1},"m1":[2],"new":true})";
    auto r = parseJSON(text);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), static_cast<size_t>(n) + 1);
    auto it = r->begin();
    EXPECT_EQ(it.key(), "m0");
    EXPECT_EQ(it.value(), "last");
    ++it;
    EXPECT_EQ(it.key(), "m1");
    // m1 is given three times, as 1, {"x":1} and [2]. The last value replaces the earlier ones
    // outright; nothing is merged or appended.
    EXPECT_EQ(it.value(), Json::array({2}));
    EXPECT_EQ((*r)[fmt::format("m{}", n - 1)], n - 1);
    // new is the last name to appear for the first time. If repeated members were moved to the end
    // or added again, the order or the size would give it away.
    EXPECT_EQ(r->get_ref<const Json::object_t&>().back().first, "new");
  }
}

// Objects with very many members: every member read, in order, duplicates resolved.
TEST(ParseJSON, VeryLargeObjects) {
  for (int n : {200000, 80000}) {
    SCOPED_TRACE(n);
    std::string text = "{";
    // Padding to seven digits gives the names equal length, so near neighbours differ in their
    // last digits alone.
    for (int i = 0; i < n; i++) text += fmt::format("\"k{:07}\":{},", i, i);
    // The repeated member also uses up the comma left by the loop, which would otherwise make the
    // document invalid. It changes the value of k0000007 and leaves the size at n.
    text += "\"k0000007\":-7}";
    auto r = parseJSON(text);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), static_cast<size_t>(n));
    const auto& members = r->get_ref<const Json::object_t&>();
    bool inOrder = true;
    for (int i = 0; i < n && inOrder; i++) {
      // The ordered object stores its members in a vector, so an iterator plus i is immediate. A
      // lookup by name could scan from the front, which for 200000 members would make this loop
      // quadratic.
      const auto& [k, v] = *(members.begin() + i);
      inOrder = k == fmt::format("k{:07}", i) && v == (i == 7 ? -7 : i);
      // A mismatch clears inOrder and so ends the loop; one shifted member would otherwise report
      // a failure for thousands of later ones.
      EXPECT_TRUE(inOrder) << i << " " << k << " " << v.dump();
    }
    ObjectReader rd(*r);
    int64_t last = 0, seventh = 0;
    // The capital K matches no name exactly, so this lookup has to go through the case-insensitive
    // path, and for the last member.
    rd.field(fmt::format("K{:07}", n - 1), last);
    rd.field("k0000007", seventh);
    ASSERT_TRUE(rd.status());
    EXPECT_EQ(last, n - 1);
    EXPECT_EQ(seventh, -7);
  }
}

// The plain defaults differ from the zero values of their types, so a test can tell a field left
// alone from one that was reset to empty, false or 0. small is an int beside the int64_t count so
// that the range check can be tested for the narrower type.
struct Decoded {
  std::string name = "default";
  bool on = true;
  int64_t count = 7;
  int small = 1;
  double ratio = 0.5;
  Time at;
  std::vector<std::string> tags = {"t"};
  std::map<std::string, std::string> table = {{"k", "v"}};
  std::optional<bool> flag;
  std::optional<std::string> note;
};

// No field call is checked on its own: the reader keeps its first error, and status() returns it
// at the end. On failure d may be partly filled, so its contents mean nothing then. The name given
// to the reader appears in the error for a document that is not an object.
Status decode(const std::string& text, Decoded& d) {
  auto v = parseJSON(text);
  if (!v) return Err(v.error());
  ObjectReader r(*v, "Decoded");
  r.field("name", d.name);
  r.field("on", d.on);
  r.field("count", d.count);
  r.field("small", d.small);
  r.field("ratio", d.ratio);
  r.field("at", d.at);
  r.field("tags", d.tags);
  r.field("table", d.table);
  r.field("flag", d.flag);
  r.field("note", d.note);
  return r.status();
}

TEST(ObjectReader, DecodesTypedMembers) {
  Decoded d;
  ASSERT_TRUE(decode(R"({"NAME":"x","On":false,"count":-9,"small":3,"ratio":2,"at":"2024-05-06T07:08:09.5+02:00",
                          "tags":["a","b"],"table":{"z":"1","n":null},"flag":false,"note":"hi","unknown":[1]})",
                     d));
  EXPECT_EQ(d.name, "x");
  EXPECT_FALSE(d.on);
  EXPECT_EQ(d.count, -9);
  EXPECT_EQ(d.small, 3);
  EXPECT_EQ(d.ratio, 2.0);
  EXPECT_EQ(d.at.rfc3339(), "2024-05-06T07:08:09.5+02:00");
  EXPECT_EQ(d.tags, (std::vector<std::string>{"a", "b"}));
  // A null inside the table still creates its key, with an empty string. That differs from a null
  // given for a whole field, which leaves the field as it was.
  EXPECT_EQ(d.table, (std::map<std::string, std::string>{{"z", "1"}, {"n", ""}}));
  ASSERT_TRUE(d.flag.has_value());  // explicit false is not absent
  EXPECT_FALSE(*d.flag);
  EXPECT_EQ(d.note, "hi");
}

TEST(ObjectReader, AbsentAndNullKeepDefaults) {
  // A document that is just null is treated like an empty object rather than as a wrong type.
  for (std::string text : {"{}", "null",
                           R"({"name":null,"on":null,"count":null,"at":null,"tags":null,"table":null,"flag":null,"note":null})"}) {
    SCOPED_TRACE(text);
    Decoded d;
    ASSERT_TRUE(decode(text, d));
    EXPECT_EQ(d.name, "default");
    EXPECT_TRUE(d.on);
    EXPECT_EQ(d.count, 7);
    EXPECT_TRUE(d.at.isZero());
    EXPECT_EQ(d.tags, (std::vector<std::string>{"t"}));
    EXPECT_EQ(d.table.at("k"), "v");
    EXPECT_FALSE(d.flag.has_value());
    EXPECT_FALSE(d.note.has_value());
  }
}

// Members apply in document order, as Go's decoder applies them: of several members whose
// names match ignoring case, the last one counts, and a null changes nothing.
TEST(ObjectReader, LastMatchingMemberWins) {
  struct Case {
    std::string text;
    std::string name;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {R"({"Name":"folded","name":"exact"})", "exact", {"t"}},
      {R"({"name":"exact","Name":"folded"})", "folded", {"t"}},
      {R"({"name":"a","NAME":"b","nAmE":"c"})", "c", {"t"}},
      {R"({"name":"a","NAME":null})", "a", {"t"}},
      {R"({"name":null,"NAME":"b","name":null})", "b", {"t"}},
      {R"({"name":"a","name":"b"})", "b", {"t"}},
      {R"({"tags":["a"],"TAGS":["b","c"]})", "default", {"b", "c"}},
      {R"({"tags":["a"],"Tags":null})", "default", {"a"}},
      // Go folds the long s (U+017F) to 's' and the Kelvin sign (U+212A) to 'k'.
      {R"({"tag\u017f":["long s"]})", "default", {"long s"}},
      {R"({"\u017fmall":1,"name":"x\u212a"})", "x\u212a", {"t"}},
      {R"({"n\u00e1me":"accent","nameX":"longer","nam":"shorter"})", "default", {"t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Decoded d;
    ASSERT_TRUE(decode(c.text, d));
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.tags, c.tags);
  }
  Decoded d;
  // The first name folds to small. The second folds to a bare k, which matches no field and is
  // ignored like other unknown names.
  ASSERT_TRUE(decode(R"({"\u017fmall":3,"\u212a":1})", d));
  EXPECT_EQ(d.small, 3);
  // A wrong type in an earlier member is still an error.
  for (std::string text : {R"({"name":1,"Name":"ok"})", R"({"small":3000000000,"SMALL":1})",
                           R"({"at":"yesterday","At":"2024-01-01T00:00:00Z"})", R"({"tags":[1],"Tags":["a"]})"}) {
    SCOPED_TRACE(text);
    Decoded e;
    // In these documents the later member alone would decode well. The reader must therefore try
    // the matching members in turn; looking up just the last one would miss the error.
    EXPECT_FALSE(decode(text, e));
  }
  // The Kelvin sign stands for 'k' only.
  auto v = parseJSON(R"({"\u212aey":1,"\u017fey":2})");
  ASSERT_TRUE(v);
  ObjectReader r(*v);
  // This has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(r.find("key"), nullptr);
  EXPECT_EQ(*r.find("key"), 1);
  EXPECT_EQ(*r.find("sey"), 2);
  EXPECT_EQ(r.find("xey"), nullptr);
}

TEST(ObjectReader, WrongTypesAreErrors) {
  struct Case {
    std::string text;
    std::string want;  // part of the message
  };
  // 9223372036854775808 is one more than the largest int64_t, and 3000000000 exceeds the largest
  // 32-bit int, 2147483647. Both are whole numbers, so they are reported as overflow, while 1.5 is
  // reported as the wrong type.
  const std::vector<Case> cases = {
      {R"({"name":1})", "json: cannot unmarshal number into field name of type string"},
      {R"({"on":"true"})", "json: cannot unmarshal string into field on of type bool"},
      {R"({"count":1.5})", "json: cannot unmarshal number into field count of type int"},
      {R"({"count":"3"})", "cannot unmarshal string into field count"},
      {R"({"count":9223372036854775808})", "overflows field count"},
      {R"({"small":3000000000})", "overflows field small"},
      {R"({"ratio":"x"})", "field ratio"},
      {R"({"at":"yesterday"})", "field at"},
      {R"({"at":5})", "field at"},
      {R"({"tags":"a"})", "field tags"},
      {R"({"tags":["a",1]})", "field tags"},
      {R"({"table":[]})", "field table"},
      {R"({"table":{"a":1}})", "field table"},
      {R"({"flag":"no"})", "field flag"},
      {R"([])", "json: cannot unmarshal array into Decoded"},
      {R"("x")", "json: cannot unmarshal string into Decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Decoded d;
    auto s = decode(c.text, d);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(c.want), std::string::npos) << s.error().message();
  }
}

TEST(ObjectReader, FirstErrorSticks) {
  auto v = parseJSON(R"({"a":1,"b":2,"c":"ok"})");
  ASSERT_TRUE(v);
  ObjectReader r(*v);
  std::string a, c = "before";
  // a holds a number, so reading it as a string sets the error. The next call would succeed by
  // itself, yet it must leave c alone.
  r.field("a", a);
  r.field("c", c);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(c, "before");
  r.setError("later");
  EXPECT_NE(r.status().error().message().find("field a"), std::string::npos);
  // has and find still answer after an error, and they ignore case as field does.
  EXPECT_TRUE(r.has("B"));
  EXPECT_NE(r.find("C"), nullptr);
  EXPECT_EQ(r.find("d"), nullptr);
}

TEST(JSONKind, Names) {
  EXPECT_EQ(jsonKind(Json("s")), "string");
  EXPECT_EQ(jsonKind(Json(true)), "bool");
  // The library keeps signed, unsigned and floating-point numbers as separate types. They share
  // one name here, since these names go into messages such as "cannot unmarshal number into field
  // name".
  EXPECT_EQ(jsonKind(Json(1)), "number");
  EXPECT_EQ(jsonKind(Json(1u)), "number");
  EXPECT_EQ(jsonKind(Json(1.5)), "number");
  EXPECT_EQ(jsonKind(Json::array()), "array");
  EXPECT_EQ(jsonKind(Json::object()), "object");
  EXPECT_EQ(jsonKind(Json()), "null");
}

}  // namespace
}  // namespace lanwo

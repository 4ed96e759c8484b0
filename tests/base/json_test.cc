// JSON writer rules, the depth-limited parser and the typed object reader.
#include "base/json.h"

#include <gtest/gtest.h>

namespace lanwo {
namespace {

TEST(JSONWriter, EscapesAndReplacements) {
  struct Case {
    std::string name;
    Json value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"html characters in values", Json("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"html characters in keys", Json{{"<k>&", 1}}, R"({"\u003ck\u003e\u0026":1})"},
      {"invalid byte", Json(std::string("a\xff" "b")), "\"a\xef\xbf\xbd" "b\""},
      {"invalid bytes in a key", Json{{std::string("\xfe"), "v"}}, "{\"\xef\xbf\xbd\":\"v\"}"},
      {"valid multibyte kept", Json("中文😀"), "\"中文😀\""},
      {"controls", Json(std::string("\n\t\x01", 3)), R"("\n\t\u0001")"},
      {"quote and backslash", Json("\"\\"), R"("\"\\")"},
      {"numbers and literals", Json{{"i", -3}, {"d", 1.5}, {"b", true}, {"n", nullptr}}, R"({"i":-3,"d":1.5,"b":true,"n":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    EXPECT_NO_THROW(got = toJSON(c.value));
    EXPECT_EQ(got, c.want);
  }
}

TEST(JSONWriter, CompactAndIndented) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = Json::array({1, "x"});
  v["e"] = Json::object();
  v["l"] = Json::array();
  EXPECT_EQ(toJSON(v), R"({"b":1,"a":[1,"x"],"e":{},"l":[]})");
  EXPECT_EQ(toJSONIndent(v), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"e\": {},\n  \"l\": []\n}");
  EXPECT_EQ(toJSONIndent(Json("<")), R"("\u003c")");
}

TEST(JSONWriter, EscapeHTMLInText) {
  EXPECT_EQ(escapeHTMLInJSON(R"({"a":"x<y"})"), R"({"a":"x\u003cy"})");
  EXPECT_EQ(escapeHTMLInJSON("plain"), "plain");
}

TEST(JSONWriter, Times) {
  EXPECT_EQ(toJSON(Json{{"t", timeJSON(Time())}}), R"({"t":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(toJSON(timeJSON(Time::fromUnix(1700000000, 120000000, 8 * 3600))), R"("2023-11-15T06:13:20.12+08:00")");
}

TEST(ParseJSON, DepthLimit) {
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parseJSON(nest(kMaxJSONDepth)));
  auto deep = parseJSON(nest(kMaxJSONDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "JSON 嵌套超过 200 层");
  auto objs = parseJSON(std::string(100000, '{'));
  ASSERT_FALSE(objs);
  EXPECT_EQ(objs.error().message(), "JSON 嵌套超过 200 层");
  // Brackets inside strings do not count, escaped quotes included.
  std::string inString = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  auto s = parseJSON(inString);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)[0].get<std::string>().size(), 1001u);
}

TEST(ParseJSON, ErrorsAreValues) {
  for (std::string text : {"", "{", "[1,]", "{\"a\":}", "{} x", "nul", "'a'", "{\"a\" 1}", "\"\\x\""}) {
    SCOPED_TRACE(text);
    Result<Json> r = Json();
    EXPECT_NO_THROW(r = parseJSON(text));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos) << r.error().message();
  }
}

TEST(ParseJSON, Values) {
  auto r = parseJSON(R"({"b":1,"a":[true,null,"中\u0026"],"big":18446744073709551615,"f":-1.25e2})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->begin().key(), "b");  // order kept
  EXPECT_EQ((*r)["a"][2], "中&");
  EXPECT_TRUE((*r)["big"].is_number_unsigned());
  EXPECT_EQ((*r)["f"].get<double>(), -125.0);
}

TEST(ParseJSON, InvalidUTF8IsAnErrorValue) {
  for (std::string text : {std::string("{\"name\":\"a\xff" "b\"}"), std::string("{\"a\":1}\xff")}) {
    Result<Json> r = Json();
    EXPECT_NO_THROW(r = parseJSON(text));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
  }
}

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
  EXPECT_EQ(d.table, (std::map<std::string, std::string>{{"z", "1"}, {"n", ""}}));
  ASSERT_TRUE(d.flag.has_value());  // explicit false is not absent
  EXPECT_FALSE(*d.flag);
  EXPECT_EQ(d.note, "hi");
}

TEST(ObjectReader, AbsentAndNullKeepDefaults) {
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

TEST(ObjectReader, ExactNameWinsOverCaseInsensitiveOne) {
  Decoded d;
  ASSERT_TRUE(decode(R"({"Name":"folded","name":"exact"})", d));
  EXPECT_EQ(d.name, "exact");
}

TEST(ObjectReader, WrongTypesAreErrors) {
  struct Case {
    std::string text;
    std::string want;  // part of the message
  };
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
  r.field("a", a);
  r.field("c", c);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(c, "before");
  r.setError("later");
  EXPECT_NE(r.status().error().message().find("field a"), std::string::npos);
  EXPECT_TRUE(r.has("B"));
  EXPECT_NE(r.find("C"), nullptr);
  EXPECT_EQ(r.find("d"), nullptr);
}

TEST(JSONKind, Names) {
  EXPECT_EQ(jsonKind(Json("s")), "string");
  EXPECT_EQ(jsonKind(Json(true)), "bool");
  EXPECT_EQ(jsonKind(Json(1)), "number");
  EXPECT_EQ(jsonKind(Json(1u)), "number");
  EXPECT_EQ(jsonKind(Json(1.5)), "number");
  EXPECT_EQ(jsonKind(Json::array()), "array");
  EXPECT_EQ(jsonKind(Json::object()), "object");
  EXPECT_EQ(jsonKind(Json()), "null");
}

}  // namespace
}  // namespace lanwo

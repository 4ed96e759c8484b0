// Material list and publish records, and the text helpers they are built on.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/html.h"
#include "base/text.h"
#include "support/protocol.h"
#include "mp/client.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

// The vector is taken by value, so the caller's copy keeps its order. Tests sort both sides where
// the order of titles is not part of what they check.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A home page that embeds the publish records the way the console does.
std::string homePage(const std::string& publishPage) {
  // The second script variable holds a title and braces of its own. Reading must end at the brace
  // that closes publish_page, or that title would slip into the records.
  return "<html><script>window.wx.cgiData = {};\nwindow.wx.cgiData.publish_page = " + publishPage +
         ";\nvar other = {\"title\":\"not a record\"};</script></html>";
}

// Only the three characters listed are replaced, which is enough to hide JSON quotes in the page.
// Bytes of Chinese characters match none of them and pass through unchanged.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

}  // namespace

TEST(Materials, ReadsItemsInOrder) {
  // Of five items two survive. An empty or missing app_id drops an item, as does a value that is
  // not an object. Types are converted where needed: the numeric id and the title 5 become text,
  // and the quoted create_time becomes a number.
  std::string body = R"({"base_resp":{"ret":0,"err_msg":"ok"},"app_msg_info":{"item":[
      {"app_id":100000123,"title":"第一","create_time":1700000000},
      {"app_id":"","title":"no id"},
      {"title":"missing id"},
      "not an object",
      {"app_id":"abc","title":5,"create_time":"1700000001"}]}})";
  Recorder srv([&](const http::Request&) { return jsonAnswer(body); });
  auto c = localClient(srv.base(), "tk");
  auto r = c.ListVideoMaterials(bg());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].ID, "100000123");
  EXPECT_EQ((*r)[0].Title, "第一");
  EXPECT_EQ((*r)[0].CreateTime, 1700000000);
  EXPECT_EQ((*r)[1].ID, "abc");
  EXPECT_EQ((*r)[1].Title, "5");
  EXPECT_EQ((*r)[1].CreateTime, 1700000001);
  EXPECT_EQ((*r)[1].Status, "");
  auto q = srv.requests().at(0);
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.target, "/cgi-bin/appmsg?action=list_video&type=15&begin=0&count=20&token=tk&lang=zh_CN&f=json");
  EXPECT_EQ(toJSON(mp::videoMaterialJSON((*r)[0])),
            R"({"id":"100000123","title":"第一","createTime":1700000000,"status":""})");
}

TEST(Materials, AnswerTable) {
  // With its tags this is 213 characters, longer than the 160 that the error message keeps.
  std::string longHtml = "<html>" + std::string(200, 'a') + "</html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string message;
    // Zero also means that no APIError is expected, so the branch at the end of the loop checks
    // that the error has no such type.
    int64_t ret;
  };
  // A missing or malformed item list is an empty result, while a missing or malformed app_msg_info
  // is an error. The refusal sends ret as a string and must still be read as a number. The
  // redirect is reported as an HTTP error with its body and is not followed.
  std::vector<Case> cases = {
      {"item missing", 200, R"({"app_msg_info":{}})", true, "", 0},
      {"item not array", 200, R"({"app_msg_info":{"item":{}}})", true, "", 0},
      {"not json", 200, longHtml, false, "素材列表返回非 JSON（可能登录态失效）：" + cutText(longHtml, 160), 0},
      {"no info", 200, R"({"base_resp":{"ret":0}})", false, R"(素材列表结构不认识：{"base_resp":{"ret":0}})", 0},
      {"info not object", 200, R"({"app_msg_info":[]})", false, R"(素材列表结构不认识：{"app_msg_info":[]})", 0},
      {"refusal keeps console text", 200, R"({"base_resp":{"ret":"200003","err_msg":"invalid session"}})", false,
       "获取视频素材列表失败：invalid session（ret=200003）", 200003},
      {"redirect to login", 302, "登录超时，请重新登录", false, "HTTP 302：登录超时，请重新登录", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder srv([&](const http::Request&) { return http::Response::text(tc.status, tc.body, "application/json"); });
    auto r = localClient(srv.base()).ListVideoMaterials(bg());
    ASSERT_EQ(r.has_value(), tc.ok);
    if (tc.ok) {
      EXPECT_TRUE(r->empty());
      continue;
    }
    EXPECT_EQ(r.error().message(), tc.message);
    const auto* api = r.error().as<mp::APIError>();
    if (tc.ret) {
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Ret, tc.ret);
      EXPECT_TRUE(api->InvalidSession());
      // The error keeps the answer exactly as received.
      EXPECT_EQ(api->Body, tc.body);
    } else {
      EXPECT_EQ(api, nullptr);
    }
  }
}

TEST(ExtractJSONAfter, Table) {
  // The marker ends with a space and the object must start directly after it, which is why the row
  // with two spaces yields nothing.
  const std::string m = "M = ";
  struct Case {
    std::string text, want;
  };
  // Braces inside strings must not count, an escaped quote must not end a string, and an escaped
  // backslash must not escape the quote after it. Surplus closing braces are left out. Unfinished
  // objects give an empty result. In the last row the first marker is followed by an array, and
  // the second marker is not tried.
  std::vector<Case> cases = {
      {"x M = {\"a\":1} tail", "{\"a\":1}"},
      {"M = {\"a\":{\"b\":{}}}};", "{\"a\":{\"b\":{}}}"},
      {"M = {\"s\":\"}\"}}", "{\"s\":\"}\"}"},
      {"M = {\"s\":\"\\\"}\"}}", "{\"s\":\"\\\"}\"}"},
      {"M = {\"s\":\"\\\\\"}}", "{\"s\":\"\\\\\"}"},
      {"M =  {\"a\":1}", ""},
      {"M = ", ""},
      {"no marker {}", ""},
      {"M = {\"a\":1", ""},
      {"M = {\"a\":\"}", ""},
      {"M = [1] M = {}", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(mp::extractJSONAfter(tc.text, m), tc.want) << tc.text;
}

TEST(CollectTitles, DepthAndBlanks) {
  // Titles are collected from nested objects, including those in arrays within arrays. They are
  // trimmed, and blank or non-string ones are skipped.
  auto obj = Json::parse(R"({
    "title": "own title is not collected",
    "a": {"title": " 一 ", "b": [{"title": "二"}, {"title": "   "}, {"title": 5}]},
    "c": [[{"title": "三"}]]
  })");
  EXPECT_EQ(sorted(mp::collectTitles(obj)), sorted({"一", "二", "三"}));

  // An object at visiting depth 6 still counts; one at depth 7 does not.
  auto nest = [](int depth) {
    // The object under "top" has depth 0 and each "k" adds one, so nest(6) places the title at
    // depth 6, the last level visited.
    Json v = Json{{"title", "deep" + std::to_string(depth)}};
    for (int i = 0; i < depth; i++) v = Json{{"k", v}};
    return Json{{"top", v}};
  };
  EXPECT_EQ(mp::collectTitles(nest(6)), std::vector<std::string>{"deep6"});
  EXPECT_TRUE(mp::collectTitles(nest(7)).empty());
  // A root that is an array yields nothing, even though its element has a title.
  EXPECT_TRUE(mp::collectTitles(Json::array({Json{{"title", "x"}}})).empty());
}

TEST(PublishRecords, ReadsTitlesRecordByRecord) {
  // The titles hold escaped quotes, an ampersand and a closing brace, so they test both the
  // unescaping and the brace matching.
  std::string rec1 = R"({"appmsgex":[{"title":"标题一 & \"引号\""},{"title":"标题二 }"}],"sent_info":{"time":1}})";
  std::string rec2 = R"({"appmsgex":[{"title":"<第三>"}]})";
  // Each publish_info is JSON text, HTML-escaped and stored as a string inside the outer JSON, so
  // it has to be unescaped and parsed a second time. The empty, broken and numeric entries between
  // the two good ones must be skipped without failing the page.
  Json page = Json{{"publish_list", Json::array({Json{{"publish_info", htmlEscape(rec1)}},
                                                 Json{{"publish_info", ""}},
                                                 Json{{"publish_info", "&quot;broken"}},
                                                 Json{{"publish_info", 7}},
                                                 Json{{"publish_info", htmlEscape(rec2)}}})},
                   {"total_count", 3}};
  Recorder srv([&](const http::Request&) { return http::Response::text(200, homePage(page.dump()), "text/html"); });
  auto r = localClient(srv.base()).PublishRecords(bg());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  // The order of titles within one record is left open, but records keep their page order, so the
  // title of the second good record must come last.
  EXPECT_EQ(sorted({(*r)[0], (*r)[1]}), sorted({"标题一 & \"引号\"", "标题二 }"}));
  EXPECT_EQ((*r)[2], "<第三>");
  EXPECT_EQ(srv.requests().at(0).method, "GET");
}

TEST(PublishRecords, PageTable) {
  struct Case {
    const char* name;
    std::string page;
    bool ok;
    std::string message;
  };
  // A page whose object has no usable publish_list simply has no records. If the object itself
  // cannot be cut out of the page, the error suggests an expired login, because a login page looks
  // the same from here.
  std::vector<Case> cases = {
      {"no publish_list", homePage("{\"total\":0}"), true, ""},
      {"publish_list not array", homePage("{\"publish_list\":{}}"), true, ""},
      {"space before brace",
       "window.wx.cgiData.publish_page =  {\"publish_list\":[]}", false, "首页里没找到发表记录（可能登录态失效）"},
      {"login page", "<html>登录超时</html>", false, "首页里没找到发表记录（可能登录态失效）"},
      {"unterminated", "window.wx.cgiData.publish_page = {\"publish_list\":[", false,
       "首页里没找到发表记录（可能登录态失效）"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder srv([&](const http::Request&) { return http::Response::text(200, tc.page, "text/html"); });
    auto r = localClient(srv.base()).PublishRecords(bg());
    ASSERT_EQ(r.has_value(), tc.ok);
    if (tc.ok) {
      EXPECT_TRUE(r->empty());
    } else {
      EXPECT_EQ(r.error().message(), tc.message);
    }
  }
  // Braces balance but the object is not JSON.
  Recorder bad([](const http::Request&) {
    return http::Response::text(200, "window.wx.cgiData.publish_page = {publish_list: []}", "text/html");
  });
  auto r = localClient(bad.base()).PublishRecords(bg());
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix, so the parser's own wording after it is not fixed by
  // this test.
  EXPECT_EQ(r.error().message().rfind("发表记录解析失败: ", 0), 0u) << r.error().message();
  // Nesting beyond the parser's limit is an error, not a crash.
  std::string deep = "{\"a\":" + std::string(3000, '[') + std::string(3000, ']') + "}";
  Recorder deepSrv([&](const http::Request&) {
    return http::Response::text(200, "window.wx.cgiData.publish_page = " + deep, "text/html");
  });
  auto rd = localClient(deepSrv.base()).PublishRecords(bg());
  ASSERT_FALSE(rd);
  EXPECT_EQ(rd.error().message().rfind("发表记录解析失败: ", 0), 0u);
}

TEST(HtmlUnescape, Table) {
  struct Case {
    std::string in, want;
  };
  // Numeric references work in decimal and in hex with either case of x. Zero, surrogates and
  // values past U+10FFFF become U+FFFD, while 128 and 0x99 map to the euro and trademark signs as
  // HTML prescribes. A reference without digits or with an unknown name stays as written, and one
  // name may give two code points.
  std::vector<Case> cases = {
      {"&quot;a&quot;:&amp;&lt;&gt;&apos;", "\"a\":&<>'"},
      {"&nbsp;&copy;&reg;&trade;&hellip;&mdash;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;&middot;&times;&divide;",
       "\u00a0\u00a9\u00ae\u2122\u2026\u2014\u2013\u2018\u2019\u201c\u201d\u00b7\u00d7\u00f7"},
      {"&#34;&#x22;&#X22;&#0034;", "\"\"\"\""},
      {"&#20013;&#x6587;", "中文"},
      {"&#128512;", "\U0001F600"},
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#128;&#x99;", "\u20AC\u2122"},
      {"&amp &lt3 &ampx", "& <3 &x"},           // legacy names need no ";"
      {"&notit; &notin;", "\u00acit; \u2209"},   // longest legacy prefix
      {"&nosuch; & &; &# &#x; &#xZ", "&nosuch; & &; &# &#x; &#xZ"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"&NotEqualTilde;", "\u2242\u0338"},
      {"&quot", "\""},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(unescapeHTML(tc.in), tc.want) << tc.in;
}

// Escaping: markup characters become references, everything else stays, and the references
// read back to the text.
TEST(HtmlEscape, MarkupCharactersAndRoundTrip) {
  // Both kinds of quote become numeric references, so the result also fits inside an attribute.
  // The ampersand of an existing reference is escaped again, turning &amp; into &amp;amp;.
  EXPECT_EQ(escapeHTML(R"x(<img src=x onerror="a('b')">&amp;)x"),
            "&lt;img src=x onerror=&#34;a(&#39;b&#39;)&#34;&gt;&amp;amp;");
  // Some inputs already look like references. They come back unchanged only if unescaping makes a
  // single pass: &quot; is escaped to &amp;quot; and must return as &quot;, not as a quote
  // character.
  for (std::string s : {"", "plain", "中文 \U0001F600", "&quot;<>\"'&#34;", "a&b;c"})
    EXPECT_EQ(unescapeHTML(escapeHTML(s)), s) << s;
}

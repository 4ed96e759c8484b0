// The request layer of the console client against local servers: URLs, fixed headers,
// cookies, size cap, redirects, error texts, the JSON call convention and verification.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "support/protocol.h"
#include "http/client.h"
#include "mp/origin.h"
#include "mp/client.h"

using namespace lanwo;
using namespace lanwo::testing;
using mp::Client;

namespace {

// The domain stays the same even though the tests expect these cookies at a local server, so
// sending them does not depend on the host matching.
mp::Cookie cookie(std::string n, std::string v) {
  mp::Cookie c;
  c.name = std::move(n);
  c.value = std::move(v);
  c.domain = ".weixin.qq.com";
  return c;
}

}  // namespace

// Settings are merged over the default endpoint table, and the results are read back through
// urlFor, which joins the base and a template and fills in the placeholders.
TEST(ClientBuild, NewClientMergesEndpointsAndTrimsBase) {
  mp::Account a;
  a.token = "t1";
  a.cookies = std::vector<mp::Cookie>{cookie("a", "1")};
  mp::Settings s = mp::defaultSettings();
  // Both trailing slashes must go, because the templates begin with "/" and the joined address
  // would otherwise contain "//".
  s.endpoints["base"] = "http://example.test//";
  s.endpoints["home"] = "   ";                    // blank: the default stays
  s.endpoints["extra"] = "/cgi-bin/x?token={token}";  // a name the table lacks
  s.endpoints.erase("videoList");                  // missing: the default table fills in
  s.timeoutSec = 0;
  Client c = mp::NewClient(a, s);
  EXPECT_EQ(c.Base, "http://example.test");
  EXPECT_EQ(c.Token, "t1");
  ASSERT_EQ(c.Cookies.size(), 1u);
  // A timeout of 0 means unset and becomes 30 seconds; the 7 set further down is kept.
  EXPECT_EQ(c.Timeout, std::chrono::seconds(30));
  EXPECT_EQ(c.UserAgent, mp::kUserAgent);
  EXPECT_EQ(c.urlFor("home"), "http://example.test/cgi-bin/home?t=home/index&lang=zh_CN&token=t1");
  EXPECT_EQ(c.urlFor("extra"), "http://example.test/cgi-bin/x?token=t1");
  EXPECT_EQ(c.urlFor("videoList"), "http://example.test"
                                   "/cgi-bin/appmsg?action=list_video&type=15&begin=0&count=20&token=t1&lang=zh_CN&f=json");
  // A name found in neither table gives the bare base address, not an error.
  EXPECT_EQ(c.urlFor("nosuch"), "http://example.test");

  s.timeoutSec = 7;
  s.endpoints["base"] = "";
  Client d = mp::NewClient(a, s);
  EXPECT_EQ(d.Timeout, std::chrono::seconds(7));
  // An empty base falls back to the console root. Base is kept without its closing slash, so the
  // test adds one before comparing.
  EXPECT_EQ(d.Base + "/", mp::ConsoleRoot());
}

TEST(ClientBuild, UrlForEscapesPlaceholdersAndSortsQuery) {
  Client c = localClient("http://h", "a b&c=d/é");
  c.Ticket = "t?1";
  // An empty value still replaces its placeholder, leaving "f=" in the address.
  c.Fingerprint = "";
  c.PassTicket = "p+q";
  c.Endpoints["x"] = "/p?a={token}&b={token}&t={ticket}&f={fingerprint}&pt={pass_ticket}";
  c.Endpoints["plain"] = "/plain";
  // Values are query-escaped: space becomes "+", "&" becomes "%26" and "é" becomes its two UTF-8
  // bytes "%C3%A9". The token stands twice in the template and both places are filled.
  EXPECT_EQ(c.urlFor("x"), "http://h/p?a=a+b%26c%3Dd%2F%C3%A9&b=a+b%26c%3Dd%2F%C3%A9&t=t%3F1&f=&pt=p%2Bq");
  // Extra parameters are sorted by key, whatever order the caller used, and start with "?" because
  // this template has no query.
  EXPECT_EQ(c.urlFor("plain", {{"z", "1"}, {"a", "x y"}, {"m", "&"}}), "http://h/plain?a=x+y&m=%26&z=1");
  // This template already has a query, so the extras are joined with "&". They are appended after
  // the existing a and b and do not replace them; substr cuts off the plain address to show just
  // the addition.
  EXPECT_EQ(c.urlFor("x", {{"b", "2"}, {"a", "1"}}).substr(c.urlFor("x").size()), "&a=1&b=2");
}

TEST(ClientRequest, SendsFixedHeadersCookiesAndBody) {
  Recorder srv([](const http::Request&) { return http::Response::text(200, "fine"); });
  Client c = localClient(srv.base());
  // The middle cookie has no name and must be left out without leaving an empty item or a stray
  // separator.
  c.Cookies = {cookie("a", "1"), cookie("", "dropped"), cookie("b", "2")};
  auto r = c.request(bg(), "POST", srv.base() + "/x?y=1", "k=v", "text/plain");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "fine");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/x?y=1");
  EXPECT_EQ(q.body, "k=v");
  EXPECT_EQ(q.header("Content-Type"), "text/plain");
  EXPECT_EQ(q.header("User-Agent"), mp::kUserAgent);
  EXPECT_EQ(q.header("Referer"), srv.base() + "/");
  EXPECT_EQ(q.header("Accept"), "*/*");
  EXPECT_EQ(q.header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(q.header("Cookie"), "a=1; b=2");
  // Cookies are joined into one header, not sent as one header each.
  EXPECT_EQ(q.headers.values("Cookie").size(), 1u);
}

// An absent content type stays absent, even on a POST, and a list with only nameless cookies gives
// no Cookie header at all.
TEST(ClientRequest, NoCookieHeaderWithoutNamedCookiesAndNoDefaultContentType) {
  Recorder srv([](const http::Request&) { return http::Response::text(200, ""); });
  Client c = localClient(srv.base());
  c.Cookies = {cookie("", "x"), cookie("", "y")};
  ASSERT_TRUE(c.request(bg(), "POST", srv.base() + "/a"));
  ASSERT_TRUE(c.request(bg(), "GET", srv.base() + "/b"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) {
    EXPECT_FALSE(q.headers.has("Cookie")) << q.target;
    EXPECT_FALSE(q.headers.has("Content-Type")) << q.target;
  }
}

TEST(ClientRequest, CookieWithLineBreakIsRefusedBeforeSending) {
  Recorder srv([](const http::Request&) { return http::Response::text(200, ""); });
  Client c = localClient(srv.base());
  // A line break inside a value would start a new header line on the wire, so the request has to
  // fail before anything is sent; the empty request log proves it.
  c.Cookies = {cookie("a", "1\r\nX-Evil: 1")};
  auto r = c.request(bg(), "GET", srv.base() + "/a?token=secret");
  ASSERT_FALSE(r);
  // The address in the message ends at the path, which keeps the token in the query out of error
  // texts.
  EXPECT_EQ(r.error().message().rfind("请求 " + srv.base() + "/a 失败: ", 0), 0u) << r.error().message();
  EXPECT_TRUE(srv.requests().empty());
}

TEST(ClientRequest, NonOkStatusCarriesCutBodyAndKeepsIt) {
  std::string body(300, 'h');
  // "<html>" replaces six characters with six, so the body stays 300 long.
  body.replace(0, 6, "<html>");
  Recorder srv([&](const http::Request&) { return http::Response::text(403, body, "text/html"); });
  Client c = localClient(srv.base());
  auto r = c.request(bg(), "GET", srv.base() + "/");
  ASSERT_FALSE(r);
  // The message shows 200 characters and an ellipsis, while the typed error behind it keeps the
  // full body for callers that need it.
  EXPECT_EQ(r.error().message(), "HTTP 403：" + body.substr(0, 200) + "…");
  const auto* d = r.error().as<mp::HTTPStatusError>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Status, 403);
  EXPECT_EQ(d->Body, body);

  // Cuts count characters, not bytes.
  std::string zh;
  // Each of these characters takes three bytes, so a cut at 200 bytes would fall inside one; 200
  // characters are 600 bytes.
  for (int i = 0; i < 250; i++) zh += "汉";
  Recorder srv2([&](const http::Request&) { return http::Response::text(500, zh); });
  auto r2 = localClient(srv2.base()).request(bg(), "GET", srv2.base() + "/");
  ASSERT_FALSE(r2);
  std::string want = "HTTP 500：";
  for (int i = 0; i < 200; i++) want += "汉";
  EXPECT_EQ(r2.error().message(), want + "…");
}

TEST(ClientRequest, BodyOverEightMiBIsCutWithoutError) {
  const size_t big = (8u << 20) + 12345;
  Recorder srv([&](const http::Request&) { return http::Response::text(200, std::string(big, 'z')); });
  Client c = localClient(srv.base());
  auto r = c.request(bg(), "GET", srv.base() + "/");
  ASSERT_TRUE(r) << r.error().message();
  // Text beyond 8 MiB is dropped and the call still succeeds, so a caller cannot tell from the
  // result that something was cut.
  EXPECT_EQ(r->size(), 8u << 20);
  // The JSON call sees the cut text: not JSON.
  std::string json = "{\"a\":\"" + std::string(big, 'q') + "\"}";
  Recorder srv2([&](const http::Request&) { return jsonAnswer(json); });
  auto j = localClient(srv2.base()).callJSON(bg(), "读取", "home");
  ASSERT_FALSE(j);
  // The excerpt is 160 characters: six from the opening {"a":" and 154 of the filler. The cut
  // removed the closing quote and brace, which is why the answer no longer parses.
  EXPECT_EQ(j.error().message(), "读取返回了非 JSON 内容（可能登录态失效）：{\"a\":\"" + std::string(154, 'q') + "…");
}

TEST(ClientRequest, FollowsRedirects) {
  Recorder srv([](const http::Request& r) {
    // The Location is relative, so the client has to resolve it against the server's address.
    if (r.path == "/old") return http::Response::redirect(302, "/new?x=1");
    return http::Response::text(200, r.method + " " + r.target);
  });
  Client c = localClient(srv.base());
  auto r = c.request(bg(), "GET", srv.base() + "/old");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "GET /new?x=1");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The fixed headers must be present on the second request too, not just on the first.
  EXPECT_EQ(reqs[1].header("User-Agent"), mp::kUserAgent);
}

TEST(ClientRequest, TransportFailureHidesTheQuery) {
  // A port nobody listens on: start a server, note its address, stop it.
  std::string base;
  {
    // The recorder lives only in this block; leaving it closes the port while the address stays
    // known.
    Recorder gone([](const http::Request&) { return http::Response::text(200, ""); });
    base = gone.base();
  }
  Client c = localClient(base, "secret-token-123");
  // Verify puts the token in its query, which makes it a good probe: the message may name the path
  // but neither the token nor its parameter.
  auto r = c.Verify(bg());
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_EQ(m.rfind("请求 " + base + "/cgi-bin/home 失败: ", 0), 0u) << m;
  EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  EXPECT_EQ(m.find("token="), std::string::npos) << m;
  // The added text must not hide the underlying typed error from callers.
  EXPECT_NE(r.error().as<http::TransportError>(), nullptr);
}

TEST(ClientRequest, OverallTimeoutAndCancellation) {
  Recorder srv([](const http::Request&) {
    // The handler answers after 2.5 seconds, well past the 300 ms limit, so the first request can
    // only end through the timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return http::Response::text(200, "late");
  });
  Client c = localClient(srv.base());
  c.Timeout = std::chrono::milliseconds(300);
  auto t0 = std::chrono::steady_clock::now();
  auto r = c.request(bg(), "GET", srv.base() + "/slow?token=x");
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(r.error().message().rfind("请求 " + srv.base() + "/slow 失败: ", 0), 0u) << r.error().message();

  // The limit is raised far above the handler's delay, so the failure now comes from the cancel
  // after 200 ms and not from the timeout.
  c.Timeout = std::chrono::seconds(30);
  auto [ctx, cancel] = Context::withCancel(bg());
  std::thread t([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  t0 = std::chrono::steady_clock::now();
  auto r2 = c.request(ctx, "GET", srv.base() + "/slow");
  // Join before asserting: a fatal assertion returns from the test, and destroying a thread that
  // is still joinable terminates the process.
  t.join();
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().canceled());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(ClientCallJSON, PostsSortedFormToEndpoint) {
  Recorder srv([](const http::Request&) { return jsonAnswer(R"({"base_resp":{"ret":0,"err_msg":"ok"},"x":5})"); });
  Client c = localClient(srv.base());
  auto r = c.callJSON(bg(), "测试", "publish", {{"token", "T"}, {"appmsgid", "1 2"}, {"b", "&="}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(mp::toInt(mp::member(*r, "x")), 5);
  auto q = srv.requests().at(0);
  EXPECT_EQ(q.method, "POST");
  // The token in the address comes from the client, "TOK 1/2" in escaped form, and is independent
  // of the token "T" passed as a form field.
  EXPECT_EQ(q.target, "/cgi-bin/freepublish/submit?token=TOK+1%2F2&lang=zh_CN");
  // Fields are sorted by key and escaped, so "1 2" becomes "1+2" and "&=" becomes "%26%3D".
  EXPECT_EQ(q.body, "appmsgid=1+2&b=%26%3D&token=T");
  EXPECT_EQ(q.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
}

// One server and one client per row. A non-zero ret decides whether an answer counts as a refusal:
// with ret or base_resp missing or of the wrong type the call succeeds, even if err_msg is set. A
// top-level value that is neither an object nor null is reported as not being JSON.
TEST(ClientCallJSON, AnswerTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string message;  // exact message on failure
    int64_t ret;          // APIError code, 0 for none
    // Whether the code means an expired login. In those rows a fixed text asking for a new login
    // replaces the server's own message.
    bool invalid;
  };
  std::string login = "<html><head><title>登录</title></head><body>" + std::string(300, 'x') + "</body></html>";
  // ret is accepted as a number, a numeric string or a whole float such as 200013.0. The 5000
  // nested brackets must end in an ordinary error and not exhaust the stack.
  std::vector<Case> cases = {
      {"success", 200, R"({"base_resp":{"ret":0}})", true, "", 0, false},
      {"no base_resp", 200, R"({"a":1})", true, "", 0, false},
      {"ret missing with err_msg", 200, R"({"base_resp":{"err_msg":"boom"}})", true, "", 0, false},
      {"base_resp not object", 200, R"({"base_resp":5})", true, "", 0, false},
      {"null answer", 200, "null", true, "", 0, false},
      {"refusal", 200, R"({"base_resp":{"ret":64004,"err_msg":"freq"}})", false, "创建草稿失败：freq（ret=64004）",
       64004, false},
      {"refusal without msg", 200, R"({"base_resp":{"ret":-1}})", false, "创建草稿失败（ret=-1）", -1, false},
      {"ret as string", 200, R"({"base_resp":{"ret":"200003","err_msg":"invalid session"}})", false,
       "创建草稿失败：登录态已失效，请重新扫码登录（ret=200003）", 200003, true},
      {"ret as float", 200, R"({"base_resp":{"ret":200013.0,"err_msg":"x"}})", false,
       "创建草稿失败：登录态已失效，请重新扫码登录（ret=200013）", 200013, true},
      {"ret -6", 200, R"({"base_resp":{"ret":-6}})", false, "创建草稿失败：登录态已失效，请重新扫码登录（ret=-6）", -6,
       true},
      {"ret 200002", 200, R"({"base_resp":{"ret":200002}})", false,
       "创建草稿失败：登录态已失效，请重新扫码登录（ret=200002）", 200002, true},
      {"html login page", 200, login, false,
       "创建草稿返回了非 JSON 内容（可能登录态失效）：" + cutText(login, 160), 0, false},
      {"array answer", 200, "[1,2]", false, "创建草稿返回了非 JSON 内容（可能登录态失效）：[1,2]", 0, false},
      {"truncated", 200, R"({"base_resp":{"ret":0)", false,
       "创建草稿返回了非 JSON 内容（可能登录态失效）：{\"base_resp\":{\"ret\":0", 0, false},
      {"invalid utf-8", 200, "{\"a\":\"\xff\xfe\"}", false, "", 0, false},
      {"deep nesting", 200, std::string(5000, '[') + std::string(5000, ']'), false, "", 0, false},
      {"http 500", 500, "oops", false, "HTTP 500：oops", 0, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder srv([&](const http::Request&) { return http::Response::text(tc.status, tc.body, "application/json"); });
    Client c = localClient(srv.base());
    Json decoded;
    auto r = c.callJSON(bg(), "创建草稿", "createDraft", {{"token", "T"}}, &decoded);
    // The error text is printed only when there is an error, because reading it from a successful
    // result is not allowed.
    ASSERT_EQ(r.has_value(), tc.ok) << (r ? std::string("ok") : r.error().message());
    if (tc.ok) continue;
    // Rows with an empty message skip the exact comparison but still go through the general check
    // below.
    if (!tc.message.empty()) {
      EXPECT_EQ(r.error().message(), tc.message);
    }
    const auto* api = r.error().as<mp::APIError>();
    if (tc.ret == 0) {
      EXPECT_EQ(api, nullptr);
      // The HTTP 500 row is left out here, since a bad status is reported before the body is
      // looked at as JSON.
      if (tc.status == 200) {
        EXPECT_NE(r.error().message().find("返回了非 JSON 内容（可能登录态失效）"), std::string::npos);
      }
      continue;
    }
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Ret, tc.ret);
    EXPECT_EQ(api->Action, "创建草稿");
    EXPECT_EQ(api->Body, tc.body);
    EXPECT_EQ(api->InvalidSession(), tc.invalid);
    // The same question asked through the general error, as a caller without the typed detail
    // would ask it.
    EXPECT_EQ(mp::invalidSession(r.error()), tc.invalid);
    EXPECT_TRUE(decoded.is_object());  // the object still reaches the caller
  }
}

TEST(ClientCallJSON, HtmlLoginPageCutsAt160Characters) {
  std::string page;
  // 200 characters make 600 bytes; the excerpt must hold 160 whole characters, again counted as
  // characters and not bytes.
  for (int i = 0; i < 200; i++) page += "登";
  Recorder srv([&](const http::Request&) { return http::Response::text(200, page, "text/html"); });
  auto r = localClient(srv.base()).callJSON(bg(), "提交发布", "publish");
  ASSERT_FALSE(r);
  std::string want = "提交发布返回了非 JSON 内容（可能登录态失效）：";
  for (int i = 0; i < 160; i++) want += "登";
  EXPECT_EQ(r.error().message(), want + "…");
}

TEST(ClientCallJSON, LongRefusalBodyIsCutTo500) {
  std::string body = R"({"base_resp":{"ret":1,"err_msg":"x"},"pad":")" + std::string(600, 'p') + "\"}";
  Recorder srv([&](const http::Request&) { return jsonAnswer(body); });
  auto r = localClient(srv.base()).callJSON(bg(), "A", "publish");
  ASSERT_FALSE(r);
  const auto* api = r.error().as<mp::APIError>();
  ASSERT_NE(api, nullptr);
  // The refused answer is kept for diagnosis, cut to 500 characters plus an ellipsis. The text is
  // plain ASCII, so substr counts the same here.
  EXPECT_EQ(api->Body, body.substr(0, 500) + "…");
  // Comparing pointers shows that wrapping an error keeps the same detail object instead of making
  // a new one.
  EXPECT_EQ(r.error().wrap("外层: ").as<mp::APIError>(), api);
}

TEST(ClientVerify, PageTable) {
  struct Case {
    std::string page;
    bool ok;
    std::string nick;
  };
  // A page without a readable name still passes, with an empty nickname. The fourth row contains a
  // name and a login prompt, and the prompt wins. The first row also allows spaces around the
  // colon.
  std::vector<Case> cases = {
      {R"(<script>var d = {"nick_name" : "我的号", "x":1};</script>)", true, "我的号"},
      {R"({"nick_name": 123})", true, ""},
      {"<html>no name</html>", true, ""},
      {R"({"nick_name":"A"} 请重新登录)", false, ""},
      {"登录超时", false, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.page);
    Recorder srv([&](const http::Request&) { return http::Response::text(200, tc.page, "text/html"); });
    Client c = localClient(srv.base(), "tk");
    auto r = c.Verify(bg());
    ASSERT_EQ(r.has_value(), tc.ok);
    if (tc.ok) {
      EXPECT_EQ(*r, tc.nick);
    } else {
      // The message is fixed and contains nothing from the page.
      EXPECT_EQ(r.error().message(), "登录态已失效，请重新扫码");
    }
    EXPECT_EQ(srv.requests().at(0).method, "GET");
    EXPECT_EQ(srv.requests().at(0).target, "/cgi-bin/home?t=home/index&lang=zh_CN&token=tk");
  }
}

TEST(ClientReaders, ToStrToIntJsonField) {
  EXPECT_EQ(mp::toStr(nullptr), "");
  EXPECT_EQ(mp::toStr(Json(nullptr)), "");
  EXPECT_EQ(mp::toStr(Json(3.0)), "3");
  EXPECT_EQ(mp::toStr(Json(2.5)), "2.5");
  // Whole numbers are written out in full, with no exponent and no ".0"; 3.0 gives "3".
  EXPECT_EQ(mp::toStr(Json(1e21)), "1000000000000000000000");
  EXPECT_EQ(mp::toStr(Json(0.000001)), "0.000001");
  EXPECT_EQ(mp::toStr(Json(-7)), "-7");
  EXPECT_EQ(mp::toStr(Json(12345678901234ULL)), "12345678901234");
  // Booleans read as "1" and "0" here, while toInt below gives 0 for true, so the two readers are
  // not interchangeable.
  EXPECT_EQ(mp::toStr(Json(true)), "1");
  EXPECT_EQ(mp::toStr(Json(false)), "0");
  EXPECT_EQ(mp::toStr(Json("s")), "s");
  EXPECT_EQ(mp::toStr(Json::parse(R"({"b":1,"a":"<"})")), R"({"a":"\u003c","b":1})");
  EXPECT_EQ(mp::toStr(Json::parse("[1,2]")), "[1,2]");

  EXPECT_EQ(mp::toInt(nullptr), 0);
  EXPECT_EQ(mp::toInt(Json(42)), 42);
  // Fractions are cut towards zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(mp::toInt(Json(-2.9)), -2);
  EXPECT_EQ(mp::toInt(Json(2.9)), 2);
  EXPECT_EQ(mp::toInt(Json(" 42 ")), 42);
  EXPECT_EQ(mp::toInt(Json("-6")), -6);
  EXPECT_EQ(mp::toInt(Json("abc")), 0);
  // Surrounding spaces are allowed, but the rest must be a number as a whole; "4x" gives 0, not 4.
  EXPECT_EQ(mp::toInt(Json("4x")), 0);
  EXPECT_EQ(mp::toInt(Json("")), 0);
  EXPECT_EQ(mp::toInt(Json(true)), 0);
  // Values too large are held at the maximum, since converting such a double directly is undefined
  // behaviour in C++.
  EXPECT_EQ(mp::toInt(Json(1e300)), INT64_MAX);
  EXPECT_EQ(mp::toInt(Json::array()), 0);

  // jsonField searches plain text for the quoted name, a colon and a quoted value, so it also
  // works on pages that are not JSON.
  EXPECT_EQ(mp::jsonField(R"(x "nick_name" : "abc" y)", "nick_name"), "abc");
  EXPECT_EQ(mp::jsonField(R"("nick_name":123)", "nick_name"), "");
  // The value ends at the next quote, even an escaped one, so a\"b yields just "a" and one
  // backslash.
  EXPECT_EQ(mp::jsonField(R"("nick_name":"a\"b")", "nick_name"), "a\\");
  EXPECT_EQ(mp::jsonField(R"("nick_name":)", "nick_name"), "");
  // A value that is never closed counts as missing, as does a key without quotes.
  EXPECT_EQ(mp::jsonField(R"("nick_name":"unterminated)", "nick_name"), "");
  EXPECT_EQ(mp::jsonField(R"(nick_name:"x")", "nick_name"), "");
  EXPECT_EQ(mp::jsonField(R"("a":"1","nick_name" :	"2")", "nick_name"), "2");
}

TEST(ClientErrors, APIErrorText) {
  mp::APIError e;
  e.Action = "切换公众号";
  e.Ret = 7;
  // Without a server message the text goes straight to the code, with no empty part after a colon.
  EXPECT_EQ(e.Error(), "切换公众号失败（ret=7）");
  e.Msg = "不行";
  EXPECT_EQ(e.Error(), "切换公众号失败：不行（ret=7）");
  for (int64_t code : {200003, 200002, -6, 200013}) EXPECT_TRUE(mp::isInvalidSessionCode(code)) << code;
  // Near misses: 200001 lies next to a listed code and 6 differs from -6 only in sign.
  for (int64_t code : {0, -1, 200001, 6}) EXPECT_FALSE(mp::isInvalidSessionCode(code)) << code;
  Error err = mp::makeAPIError(e);
  EXPECT_EQ(err.message(), "切换公众号失败：不行（ret=7）");
  EXPECT_FALSE(mp::invalidSession(err));
  // An error that carries no API detail is not treated as an expired login.
  EXPECT_FALSE(mp::invalidSession(Error("x")));
}

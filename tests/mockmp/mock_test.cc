// The mock platform server over real HTTP, and the multipart reader it uses.
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "http/client.h"
#include "http/multipart.h"
#include "mockmp/mock.h"

using namespace lanwo;

namespace {

// Each test builds its own instance, so draft ids start at 100001 again and the request log starts
// empty. A failed start or transport error throws, which gtest reports as a failure of that test.
struct Mock {
  Mock() {
    auto s = mockmp::Server::create();
    if (!s) throw std::runtime_error(s.error().message());
    srv = std::move(*s);
  }
  http::ClientResponse send(http::ClientRequest req) {
    // Callers pass only the path and query. The request is taken by value, so the prefix goes on a
    // copy and a test can send the same request object again.
    req.url = srv->base() + req.url;
    // Redirects are handed back as they are; otherwise the 302 check in the first test would see
    // the target page instead.
    req.redirects = http::Redirects::Manual;
    req.timeout = std::chrono::seconds(20);
    auto r = http::fetch(Context::background(), req);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }
  http::ClientResponse get(const std::string& path) {
    http::ClientRequest req;
    req.url = path;
    return send(req);
  }
  http::ClientResponse form(const std::string& path, const std::string& body) {
    http::ClientRequest req;
    req.method = "POST";
    req.url = path;
    // The body must already be form-encoded; nothing is escaped here, which lets a test send a
    // broken escape on purpose.
    req.body = body;
    req.headers.add("Content-Type", "application/x-www-form-urlencoded");
    return send(req);
  }
  std::unique_ptr<mockmp::Server> srv;
};

// Text that does not parse becomes a null value, so the trouble shows up in the field checks of
// the calling test.
Json js(const http::ClientResponse& r) {
  auto v = parseJSON(r.body);
  return v ? *v : Json();
}

// JSON may hold characters such as "&" or "+" that would change the form's meaning, so the model
// is escaped first.
std::string draftBody(const std::string& model) { return "AppMsgModel=" + http::queryEscape(model); }

}  // namespace

TEST(Mock, RootHomeAndUnknownPaths) {
  Mock m;
  auto r = m.get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<html><body><h1>mock 微信公众平台</h1></body></html>");

  // The token from the query is echoed in the answer. The whole body is compared, which also pins
  // the sorted keys and the closing line break.
  r = m.get("/cgi-bin/home?t=home/index&token=555");
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            std::string("{\"base_resp\":{\"err_msg\":\"ok\",\"ret\":0},\"head_img\":\"") + mockmp::kAvatar +
                "\",\"nick_name\":\"模拟公众号\",\"token\":\"555\",\"user_name\":\"gh_mock001\"}\n");
  // Without a token in the query the answer falls back to the first account's token.
  EXPECT_EQ(js(m.get("/cgi-bin/home")).at("token"), mockmp::kToken1);
  EXPECT_EQ(std::string(mockmp::kToken1).size(), 10u);
  EXPECT_EQ(std::string(mockmp::kSwitchToken).size(), 9u);

  r = m.get("/cgi-bin/appmsg?action=list_video");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "登录超时，请重新登录");

  // The log keeps paths in order of arrival, without their queries, and includes the request that
  // was answered 302.
  auto paths = m.srv->requests();
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/cgi-bin/home", "/cgi-bin/home", "/cgi-bin/appmsg"}));
}

TEST(Mock, DraftsCountFrom100001AndPublishMarksThem) {
  Mock m;
  auto a = js(m.form("/cgi-bin/operate_appmsg?sub=create", draftBody(R"([{"title":"第一篇"}])")));
  // Spaces around a title are accepted, and the numeric title in the second article does no harm.
  // The refusal table below shows the same kind of title being refused when it comes first.
  auto b = js(m.form("/cgi-bin/operate_appmsg?sub=create", draftBody(R"([{"title":"  第二篇  "},{"title":1}])")));
  EXPECT_EQ(a["appmsgid"], "100001");
  EXPECT_EQ(a["base_resp"]["ret"], 0);
  EXPECT_EQ(b["appmsgid"], "100002");

  auto p = m.form("/cgi-bin/freepublish/submit?token=1", "appmsgid=100002");
  EXPECT_EQ(p.body, "{\"base_resp\":{\"err_msg\":\"ok\",\"ret\":0},\"publish_id\":\"PUB100002\"}\n");
  // The id may come in the query as well.
  EXPECT_EQ(js(m.form("/cgi-bin/freepublish/submit?appmsgid=100001", "")).at("publish_id"), "PUB100001");
  // Draft 100002 was published first, yet the list comes back in id order and not in order of
  // publishing.
  EXPECT_EQ(m.srv->publishedIds(), (std::vector<std::string>{"100001", "100002"}));

  // An unknown id is repeated in the refusal, so an absent id leaves nothing after the colon.
  auto missing = js(m.form("/cgi-bin/freepublish/submit", "appmsgid=999"));
  EXPECT_EQ(missing, (Json{{"base_resp", Json{{"err_msg", "草稿不存在: 999"}, {"ret", -1}}}}));
  EXPECT_EQ(js(m.form("/cgi-bin/freepublish/submit", "")).at("base_resp").at("err_msg"), "草稿不存在: ");
}

TEST(Mock, DraftRefusals) {
  Mock m;
  struct Case {
    std::string body;
    const char* msg;
  };
  // The rows follow the stages of checking: field present, form decodable, value a non-empty array
  // of objects, title usable. "%zz" is no valid escape and fails in decoding, while a title that
  // is a number, blank or absent counts as empty.
  Case cases[] = {
      {"", "缺少 AppMsgModel"},
      {"other=1", "缺少 AppMsgModel"},
      {"AppMsgModel=%zz", "表单解析失败"},
      {draftBody("not json"), "AppMsgModel 不是合法数组"},
      {draftBody("[]"), "AppMsgModel 不是合法数组"},
      {draftBody(R"({"title":"x"})"), "AppMsgModel 不是合法数组"},
      {draftBody(R"(["x"])"), "AppMsgModel 不是合法数组"},
      {draftBody(R"([{"title":123}])"), "标题为空"},
      {draftBody(R"([{"title":"  \t "}])"), "标题为空"},
      {draftBody(R"([{"digest":"d"}])"), "标题为空"},
  };
  for (const auto& c : cases) {
    Json v = js(m.form("/cgi-bin/operate_appmsg", c.body));
    EXPECT_EQ(v["base_resp"]["ret"], -1) << c.body;
    EXPECT_EQ(v["base_resp"]["err_msg"], c.msg) << c.body;
  }
  // Nothing was created: the next draft still gets the first id.
  EXPECT_EQ(js(m.form("/cgi-bin/operate_appmsg", draftBody(R"([{"title":"t"}])")))["appmsgid"], "100001");
}

TEST(Mock, ImageUpload) {
  Mock m;
  http::ClientRequest req;
  req.method = "POST";
  req.url = "/cgi-bin/filetransfer?action=upload_material";
  // The first part carries 1234 bytes, and that size must appear in the returned address, as
  // "1234_". The second part has no file name and is thus an ordinary field.
  req.multipart = {http::FormPart{"file", std::string(1234, 'x'), "cover.jpg", "image/jpeg"},
                   http::FormPart{"name", "v", "", ""}};
  Json v = js(m.send(req));
  EXPECT_EQ(v["base_resp"]["ret"], 0);
  EXPECT_EQ(v["file_id"], "FILEID_MOCK");
  std::string url = v["content"];
  // Searching backwards from position 0 is a prefix test; what follows the underscore is left
  // open.
  EXPECT_EQ(url.rfind("https://mmbiz.qpic.cn/mock/1234_", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - 4), ".jpg");

  req.multipart = {http::FormPart{"other", "x", "a.jpg", "image/jpeg"}};
  EXPECT_EQ(js(m.send(req))["base_resp"]["err_msg"], "缺少 file 字段");
  // A plain field named file is not a file.
  req.multipart = {http::FormPart{"file", "x", "", ""}};
  EXPECT_EQ(js(m.send(req))["base_resp"]["err_msg"], "缺少 file 字段");

  http::ClientRequest plain;
  plain.method = "POST";
  plain.url = "/cgi-bin/filetransfer";
  plain.body = "a=1";
  plain.headers.add("Content-Type", "application/x-www-form-urlencoded");
  std::string msg = js(m.send(plain))["base_resp"]["err_msg"];
  // The text before the colon comes from the upload route, the rest is the multipart reader's own
  // message, checked again in the last test.
  EXPECT_EQ(msg, "不是 multipart: 不是 multipart/form-data");
}

TEST(Mock, AccountListAndSwitch) {
  Mock m;
  Json l = js(m.get("/cgi-bin/switchaccount?action=list&token=1"));
  ASSERT_EQ(l["list"].size(), 2u);
  EXPECT_EQ(l["list"][0], (Json{{"head_img", ""}, {"nick_name", "模拟公众号"}, {"token", mockmp::kToken1}, {"user_name", "gh_mock001"}}));
  EXPECT_EQ(l["list"][1]["user_name"], "gh_mock002");
  EXPECT_EQ(l["list"][1]["nick_name"], "模拟公众号二号");
  Json s = js(m.get("/cgi-bin/switchaccount?action=switch&token=1"));
  EXPECT_EQ(s["token"], mockmp::kSwitchToken);
  EXPECT_EQ(s["base_resp"]["ret"], 0);
}

// Four threads create ten drafts each. Forty distinct ids running from 100001 to 100040 leave no
// room for a gap or a duplicate. Comparing them as strings works because all have six digits.
TEST(Mock, ConcurrentDraftsGetDistinctIds) {
  Mock m;
  std::vector<std::thread> ts;
  std::mutex mu;
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        auto v = js(m.form("/cgi-bin/operate_appmsg", draftBody(R"([{"title":"t"}])")));
        // The lock is taken after the answer arrives, so the requests themselves can overlap.
        std::lock_guard lk(mu);
        ids.insert(v["appmsgid"].get<std::string>());
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(*ids.begin(), "100001");
  EXPECT_EQ(*ids.rbegin(), "100040");
  m.srv->stop();
  http::ClientRequest req;
  req.url = m.srv->base() + "/";
  // Once stopped, the server must refuse connections. This goes through fetch directly because
  // send() would throw on the expected failure.
  EXPECT_FALSE(http::fetch(Context::background(), req));
}

// ---- the multipart reader ----

TEST(Multipart, ParsesPartsAndRefusesBrokenForms) {
  const std::string ct = "multipart/form-data; boundary=\"XyZ\"";
  // The body is awkward on purpose: a preamble to skip, a file name with a semicolon and escaped
  // quotes, and data holding a NUL and "\r\n--X", which begins like a delimiter. The explicit
  // length 7 is needed because the NUL would otherwise end the string at once.
  std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
      "标题\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a;b \\\"c\\\".jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      std::string("\0\x01\r\n--X", 7) +
      "\r\n--XyZ--\r\n";
  auto f = http::parseMultipart(ct, body);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(f->parts.size(), 2u);
  EXPECT_EQ(f->value("title"), "标题");
  const auto* file = f->file("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename, "a;b \"c\".jpg");
  EXPECT_EQ(file->contentType, "image/jpeg");
  EXPECT_EQ(file->data, std::string("\0\x01\r\n--X", 7));
  // A part without a file name can be read as a value but is not found as a file.
  EXPECT_EQ(f->file("title"), nullptr);

  struct Case {
    std::string contentType;
    std::string body;
    const char* msg;
  };
  Case cases[] = {
      {"application/json", "{}", "不是 multipart/form-data"},
      {"multipart/form-data", "", "缺少 boundary"},
      {ct, "no delimiter here", "找不到分隔行"},
      {ct, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunfinished", "表单没有正确结束"},
      {ct, "--XyZ\r\nno colon line\r\n\r\nx\r\n--XyZ--", "分段头部格式错误: \"no colon line\""},
      {ct, "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", "分段缺少 Content-Disposition"},
      {ct, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"", "分段头部没有结束"},
  };
  for (const auto& c : cases) {
    auto r = http::parseMultipart(c.contentType, c.body);
    // This must stop the test on success, since the next line reads the error.
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.msg) << c.body;
  }
  // Both parts exceed the limit of 3: the title is 6 bytes in UTF-8 and the file data 7.
  auto big = http::parseMultipart(ct, body, 3);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "表单内容超过 3 字节上限");
}

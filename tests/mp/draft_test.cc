// Cover upload, article drafts, publication, account list and switch, with the browser
// fallbacks; session refresh from the browser.
#include <gtest/gtest.h>

#include <atomic>

#include "base/text.h"
#include "http/multipart.h"
#include "support/protocol.h"
#include "mp/client.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

// This is a bare fragment without outer braces. Tests build an answer as "{" + kOK + ",..." + "}",
// so whatever follows it must begin with a comma.
const std::string kOK = R"("base_resp":{"ret":0,"err_msg":"ok"})";

// Whole strings are repeated, not bytes: 64 copies of a three-byte Chinese character give 64
// characters in 192 bytes. The length tables rely on this to show that limits count characters. A
// count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// A stand-in for the account's browser that answers from fixed values and records calls.
class FakeSigner : public mp::SigningBrowser {
 public:
  // Tests set these public fields between calls, so one instance can move through several browser
  // states while the client holds it through a shared pointer.
  bool alive = true;
  // The default is a well-formed but empty list, which ListSwitchable treats the same as having no
  // answer from the browser.
  std::string evalAnswer = "[]";
  bool evalFails = false;
  bool navigateFails = false;
  mp::SessionSnapshot snap;
  bool snapFails = false;
  std::vector<mp::Cookie> cookies;
  bool cookiesFail = false;
  std::vector<std::string> navigated;
  std::vector<std::string> scripts;
  int snapshots = 0;

  bool Alive() override { return alive; }
  Result<std::string> Eval(const Ctx&, const std::string& script) override {
    // The script is recorded before the failure check, so a failing Eval still counts as a call.
    // An unchanged size of scripts therefore means that Eval was not reached at all.
    scripts.push_back(script);
    if (evalFails) return Err("eval failed");
    return evalAnswer;
  }
  Status Navigate(const Ctx&, const std::string& url) override {
    // The URL is recorded even when navigation then fails, so navigated lists attempts, not
    // successes.
    navigated.push_back(url);
    if (navigateFails) return Err("浏览器已关闭");
    return Ok();
  }
  Result<std::vector<mp::Cookie>> Cookies(const Ctx&) override {
    if (cookiesFail) return Err("cookies failed");
    return cookies;
  }
  Result<mp::SessionSnapshot> Snapshot(const Ctx&) override {
    // Failed snapshots are counted too. SwitchTo's test uses this count to show that a failed
    // navigation stops before the snapshot step.
    snapshots++;
    if (snapFails) return Err("解析页面登录态失败: x");
    return snap;
  }
};

}  // namespace

TEST(UploadImage, SendsOneFilePartAndReadsAnswer) {
  TempDir dir;
  // The eight signature bytes plus 3000 filler bytes make 3008, which the log line below must show
  // as 3 KB.
  std::string data = "\x89PNG\r\n\x1a\n" + std::string(3000, '\x01');
  writeFile(dir.sub("cov er.png"), data);
  Recorder srv([&](const http::Request&) {
    // The empty cdn_url and media_id must be passed over in favour of later candidates: the
    // address comes from content, ahead of url, and the media id comes from thumb_media_id.
    return jsonAnswer("{" + kOK + R"(,"cdn_url":"","content":"https://img/x.png","url":"u","fileid":"F9","media_id":"","thumb_media_id":"M2"})");
  });
  auto c = localClient(srv.base(), "tk");
  std::vector<std::string> logs;
  c.OnLog = [&](const std::string& l) { logs.push_back(l); };
  auto r = c.UploadImage(bg(), dir.sub("cov er.png"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->CDNURL, "https://img/x.png");
  EXPECT_EQ(r->FileID, "F9");
  EXPECT_EQ(r->MediaID, "M2");
  EXPECT_EQ(toJSON(mp::uploadImageResultJSON(*r)), R"({"cdnUrl":"https://img/x.png","fileId":"F9","mediaId":"M2"})");
  auto q = srv.requests().at(0);
  EXPECT_EQ(q.method, "POST");
  // The comparison covers the order of the query parameters too, with token and lang after those
  // that belong to the endpoint.
  EXPECT_EQ(q.target, "/cgi-bin/filetransfer?action=upload_material&f=json&scene=8&type=image&token=tk&lang=zh_CN");
  EXPECT_EQ(q.header("User-Agent"), mp::kUserAgent);
  std::vector<MultipartPart> parts;
  ASSERT_TRUE(parseMultipart(q.body, q.header("Content-Type"), parts)) << q.header("Content-Type");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "cov er.png");
  EXPECT_EQ(parts[0].data, data);
  // Exactly two lines are expected, one naming the file and its size and one giving the resulting
  // address.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "上传封面 cov er.png（3 KB）");
  EXPECT_EQ(logs[1], "封面上传成功：https://img/x.png");
}

// Each name is checked at three points: the raw header bytes, the test support's form reader and
// the project's form reader. Using two readers keeps an encoding mistake from being hidden by a
// matching decoding mistake.
TEST(UploadImage, FileNamesAndBytesArriveExactly) {
  // Bytes that look like multipart structure must pass untouched.
  std::string data = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "\r\n--x\r\n\r\nContent-Type: a\r\n" + std::string(70000, '\xff');
  struct Case {
    std::string file;     // the name on disk
    std::string onWire;   // the quoted file name as sent
    std::string arrives;  // what a reader of the form gets
  };
  // Quotes get a backslash on the wire and read back as plain quotes. CR and LF become %0D%0A,
  // which the readers leave encoded, so a line break in a name cannot start a new header line. A
  // percent sign already in the name goes out unchanged.
  std::vector<Case> cases = {
      {"cov er.png", "cov er.png", "cov er.png"},
      {"封面;图.png", "封面;图.png", "封面;图.png"},
      {"say \"hi\".png", "say \\\"hi\\\".png", "say \"hi\".png"},
      {"back\\slash.png", "slash.png", "slash.png"},  // a backslash separates folders
      {"line\r\nbreak.png", "line%0D%0Abreak.png", "line%0D%0Abreak.png"},
      {"per%cent.png", "per%cent.png", "per%cent.png"},
  };
  TempDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file);
    if (!lanwo::testing::nameAllowedHere(tc.file)) continue;  // a name Windows cannot store
    writeFile(dir.sub(tc.file), data);
    // The server is created anew for each name, so request 0 below belongs to the current case.
    Recorder srv([&](const http::Request&) { return jsonAnswer(R"({"cdn_url":"http://c/1"})"); });
    auto r = localClient(srv.base(), "tk").UploadImage(bg(), dir.sub(tc.file));
    ASSERT_TRUE(r) << r.error().message();
    auto q = srv.requests().at(0);
    const std::string ct = q.header("Content-Type");
    EXPECT_TRUE(startsWith(ct, "multipart/form-data; boundary=")) << ct;
    std::vector<MultipartPart> parts;
    ASSERT_TRUE(parseMultipart(q.body, ct, parts)) << ct;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, tc.arrives);
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    // A plain boolean check keeps a mismatch from printing some 70000 bytes of binary data; only
    // the received size is shown.
    EXPECT_TRUE(parts[0].data == data) << "data differs, " << parts[0].data.size() << " bytes";
    // The part's header block as sent: one disposition line, one type line.
    size_t hdr = q.body.find("\r\n") + 2;
    // The block runs from just after the boundary line to the first blank line. The file data also
    // holds a blank line, but it comes later, so find stops at the right one. Because the whole
    // block is compared, an extra header would fail as well.
    EXPECT_EQ(q.body.substr(hdr, q.body.find("\r\n\r\n") - hdr),
              "Content-Disposition: form-data; name=\"file\"; filename=\"" + tc.onWire +
                  "\"\r\nContent-Type: application/octet-stream");
    // The project's own form reader agrees.
    auto form = http::parseMultipart(ct, q.body);
    ASSERT_TRUE(form) << form.error().message();
    const auto* f = form->file("file");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->filename, tc.arrives);
    EXPECT_TRUE(f->data == data);
  }
}

// The limit applies to the file's bytes, not to the larger multipart body: 10 << 20 is 10485760
// bytes and passes, while one byte more is refused.
TEST(UploadImage, SizeLimitIsTenMiBInclusive) {
  TempDir dir;
  writeFile(dir.sub("exact.jpg"), std::string(10u << 20, 'a'));
  writeFile(dir.sub("over.jpg"), std::string((10u << 20) + 1, 'a'));
  Recorder srv([&](const http::Request& r) {
    return jsonAnswer(R"({"content":"http://c/)" + std::to_string(r.body.size()) + "\"}");
  });
  auto c = localClient(srv.base());
  auto ok = c.UploadImage(bg(), dir.sub("exact.jpg"));
  ASSERT_TRUE(ok) << ok.error().message();
  auto bad = c.UploadImage(bg(), dir.sub("over.jpg"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "封面图超过 10MB，微信不接受");
  // Only the file of exact size reached the server, so the oversized one was refused before
  // anything was sent.
  EXPECT_EQ(srv.requests().size(), 1u);
  auto missing = c.UploadImage(bg(), dir.sub("none.jpg"));
  ASSERT_FALSE(missing);
  // The message carries the full path and the system's reason, so a mistyped cover path can be
  // told from a refused upload.
  EXPECT_EQ(missing.error().message(), "读取封面图失败: open " + dir.sub("none.jpg") + ": no such file or directory");
}

TEST(UploadImage, AnswerTable) {
  TempDir dir;
  writeFile(dir.sub("c.png"), "png");
  std::string longText(250, 'x');
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string message;
  };
  // A thumb_media_id without any address is enough for success, but a file_id alone is not. The
  // failure messages quote the answer, and the non-JSON one is cut: of 250 characters, 200 are
  // kept and an ellipsis is added.
  std::vector<Case> cases = {
      {"only thumb media id", R"({"thumb_media_id":"M"})", true, ""},
      {"url fallback", R"({"url":"http://u"})", true, ""},
      {"nothing usable", R"({"file_id":"F","base_resp":{"ret":0}})", false,
       R"(上传成功但没拿到图片地址：{"file_id":"F","base_resp":{"ret":0}})"},
      {"not json", longText, false, "封面上传返回非 JSON：" + longText.substr(0, 200) + "…"},
      {"refusal", R"({"base_resp":{"ret":200003,"err_msg":"invalid"}})", false, "上传封面失败：invalid（ret=200003）"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder srv([&](const http::Request&) { return jsonAnswer(tc.body); });
    auto r = localClient(srv.base()).UploadImage(bg(), dir.sub("c.png"));
    ASSERT_EQ(r.has_value(), tc.ok);
    if (!tc.ok) {
      EXPECT_EQ(r.error().message(), tc.message);
    }
  }
}

// Validate reports one problem at a time, so every row expects either a single message or none.
TEST(Article, ValidateTable) {
  struct Case {
    mp::Article a;
    std::string want;  // "" for valid
  };
  auto art = [](std::string t, std::string c, std::string d = "", std::string au = "") {
    mp::Article a;
    a.Title = std::move(t);
    a.Content = std::move(c);
    a.Digest = std::move(d);
    a.Author = std::move(au);
    return a;
  };
  // The rows sit on both sides of each limit. A title of blanks counts as empty, yet blanks still
  // count towards length: one space plus 64 letters is reported as 65. The last row breaks the
  // title, content and digest rules together and must report the title, which fixes the order of
  // the checks.
  std::vector<Case> cases = {
      {art("", "<p>x</p>"), "标题不能为空"},
      {art("  \t", "<p>x</p>"), "标题不能为空"},
      {art(repeat("长", 64), "<p>x</p>"), ""},
      {art(repeat("长", 65), "<p>x</p>"), "标题最多 64 字，当前 65 字"},
      {art(" " + repeat("a", 64), "x"), "标题最多 64 字，当前 65 字"},
      {art("t", " "), "正文不能为空"},
      {art("t", "c", repeat("摘", 120)), ""},
      {art("t", "c", repeat("摘", 121)), "摘要最多 120 字，当前 121 字"},
      {art("t", "c", "", repeat("作", 16)), ""},
      {art("t", "c", "", repeat("作", 17)), "作者最多 16 字"},
      {art(repeat("长", 65), " ", repeat("摘", 121)), "标题最多 64 字，当前 65 字"},
  };
  for (const auto& tc : cases) {
    auto st = tc.a.Validate();
    if (tc.want.empty()) {
      EXPECT_TRUE(st) << tc.a.Title;
    } else {
      ASSERT_FALSE(st) << tc.a.Title;
      EXPECT_EQ(st.error().message(), tc.want);
    }
  }
}

TEST(CreateDraft, UploadsCoverAndSendsSortedModel) {
  TempDir dir;
  writeFile(dir.sub("cover.png"), "PNGDATA");
  // One server plays both endpoints and tells them apart by path, so the test can follow the
  // cover's values from the upload answer into the draft request.
  Recorder srv([&](const http::Request& r) {
    if (r.path == "/cgi-bin/filetransfer")
      return jsonAnswer("{" + kOK + R"(,"content":"https://mmbiz/c.jpg","file_id":"FID","media_id":"MID"})");
    // Two spellings of the id compete here. The lower-case appmsgid must win over appMsgId, and
    // its number must arrive as the text "100001".
    return jsonAnswer("{" + kOK + R"(,"appMsgId":"no","appmsgid":100001})");
  });
  auto c = localClient(srv.base(), "tk");
  std::vector<std::string> logs;
  c.OnLog = [&](const std::string& l) { logs.push_back(l); };
  mp::Article a;
  a.Title = "自检测试文章";
  a.Author = "岚沃";
  a.Digest = "摘要";
  a.Content = "<p>正文内容</p>";
  a.CoverFile = dir.sub("cover.png");
  a.ShowCoverPic = 1;
  auto r = c.CreateDraft(bg(), a);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->AppMsgID, "100001");
  // Raw is the parsed answer written out again, not the bytes received: its keys are in sorted
  // order, so base_resp moves to the end and err_msg precedes ret.
  EXPECT_EQ(r->Raw, R"({"appMsgId":"no","appmsgid":100001,"base_resp":{"err_msg":"ok","ret":0}})");
  // CreateDraft changes the caller's article by storing the uploaded cover's address in it. As a
  // set CoverURL takes precedence over CoverFile, a caller that reuses the article would not
  // upload the file again.
  EXPECT_EQ(a.CoverURL, "https://mmbiz/c.jpg");
  EXPECT_EQ(toJSON(mp::draftResultJSON(*r)), R"({"appmsgid":"100001"})");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/cgi-bin/filetransfer");
  const auto& q = reqs[1];
  EXPECT_EQ(q.target, "/cgi-bin/operate_appmsg?t=ajax-response&sub=create&type=77&token=tk&lang=zh_CN");
  // parseQuery decodes the body and keeps the field order, so the indexes below also check that
  // the fields are sent sorted by name.
  auto form = http::parseQuery(q.body);
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0].first, "AppMsgModel");
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"isnew", "1"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"token", "tk"}));
  EXPECT_EQ(form[0].second,
            R"([{"author":"岚沃","cdn_url":"https://mmbiz/c.jpg","content":"\u003cp\u003e正文内容\u003c/p\u003e",)"
            R"("content_source_url":"","cover":"https://mmbiz/c.jpg","digest":"摘要","file_id":"FID",)"
            R"("need_open_comment":0,"only_fans_can_comment":0,"show_cover_pic":1,"thumb_media_id":"MID",)"
            R"("thumb_url":"https://mmbiz/c.jpg","title":"自检测试文章"}])");
  EXPECT_EQ(logs.back(), "草稿已创建，appmsgid=100001");
  // The title line is searched for rather than indexed, because the cover upload writes its own
  // lines to the same callback.
  EXPECT_NE(std::find(logs.begin(), logs.end(), "创建草稿：自检测试文章"), logs.end());
}

TEST(CreateDraft, CoverUrlWinsOverFileAndInvalidArticleSendsNothing) {
  // The answer uses a third spelling, app_msg_id, with a string value, and it must be accepted as
  // the draft's id too.
  Recorder srv([&](const http::Request&) { return jsonAnswer(R"({"app_msg_id":"77"})"); });
  auto c = localClient(srv.base());
  mp::Article a;
  a.Title = "t";
  a.Content = "c";
  // Reading this path would fail the call, so success shows that the file is left alone once an
  // address is set.
  a.CoverFile = "/nonexistent/cover.png";
  a.CoverURL = "http://have/it.jpg";
  auto r = c.CreateDraft(bg(), a);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->AppMsgID, "77");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto form = http::parseQuery(reqs[0].body);
  // The field depends on CoverFile being set, not on an upload having taken place: here the
  // address was used and isnew is still sent.
  EXPECT_EQ(form[1].first, "isnew");
  auto model = Json::parse(form[0].second);
  EXPECT_EQ(model[0]["cover"], "http://have/it.jpg");
  // Without an upload there is no media id to pass on, and the key is left out rather than sent
  // empty.
  EXPECT_FALSE(model[0].contains("thumb_media_id"));

  mp::Article plain;
  plain.Title = "t";
  plain.Content = "c";
  ASSERT_TRUE(c.CreateDraft(bg(), plain));
  auto form2 = http::parseQuery(srv.requests().at(1).body);
  ASSERT_EQ(form2.size(), 2u);  // no isnew without a cover file
  // The same holds for the address: an article without a cover has no cdn_url key at all.
  EXPECT_FALSE(Json::parse(form2[0].second)[0].contains("cdn_url"));

  mp::Article bad;
  bad.Title = repeat("x", 65);
  bad.Content = "c";
  auto rb = c.CreateDraft(bg(), bad);
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error().message(), "标题最多 64 字，当前 65 字");
  // The count stays at the two earlier drafts, so validation runs before any traffic.
  EXPECT_EQ(srv.requests().size(), 2u);
}

TEST(CreateDraft, FailuresPassThrough) {
  mp::Article a;
  a.Title = "t";
  a.Content = "c";
  // The console reports success but gives no id. That has to be an error, since the caller would
  // have nothing to publish.
  Recorder noId([&](const http::Request&) { return jsonAnswer("{" + kOK + "}"); });
  auto r = localClient(noId.base()).CreateDraft(bg(), a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), R"(草稿创建返回里没有 appmsgid：{"base_resp":{"err_msg":"ok","ret":0}})");

  // This code is recognised as an expired login. The error then carries the client's own advice to
  // log in again in place of the console's err_msg, and invalidSession must still identify it.
  Recorder expired([&](const http::Request&) {
    return jsonAnswer(R"({"base_resp":{"ret":200003,"err_msg":"invalid session"}})");
  });
  auto e = localClient(expired.base()).CreateDraft(bg(), a);
  ASSERT_FALSE(e);
  EXPECT_TRUE(mp::invalidSession(e.error()));
  EXPECT_EQ(e.error().message(), "创建草稿失败：登录态已失效，请重新扫码登录（ret=200003）");

  TempDir dir;
  writeFile(dir.sub("c.png"), "x");
  // The article is reused from the cases above. Its CoverURL is still empty, so setting a file now
  // forces an upload.
  a.CoverFile = dir.sub("c.png");
  Recorder badCover([&](const http::Request&) { return http::Response::text(200, "<html>"); });
  auto bc = localClient(badCover.base()).CreateDraft(bg(), a);
  ASSERT_FALSE(bc);
  EXPECT_EQ(bc.error().message(), "封面上传返回非 JSON：<html>");
  // A single request means that the failed cover upload stopped the call before the draft was
  // sent.
  EXPECT_EQ(badCover.requests().size(), 1u);
}

TEST(PublishDraft, FormAndIdTable) {
  struct Case {
    std::string answer, want;
  };
  // A non-empty publish_id comes first. When it is empty, msg_data_id is used, with its number
  // turned into text, and appmsgid is accepted when it stands alone. An accepted answer without
  // any id still succeeds and returns an empty string.
  std::vector<Case> cases = {
      {R"({"publish_id":"PUB1","msg_data_id":"M"})", "PUB1"},
      {R"({"publish_id":"","msg_data_id":2247483647})", "2247483647"},
      {R"({"appmsgid":"A"})", "A"},
      {R"({"base_resp":{"ret":0}})", ""},
  };
  for (const auto& tc : cases) {
    Recorder srv([&](const http::Request&) { return jsonAnswer(tc.answer); });
    auto c = localClient(srv.base(), "tk");
    auto r = c.PublishDraft(bg(), "100001");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, tc.want);
    auto q = srv.requests().at(0);
    EXPECT_EQ(q.target, "/cgi-bin/freepublish/submit?token=tk&lang=zh_CN");
    // The token is sent twice, in the query string and in the form body.
    EXPECT_EQ(q.body, "appmsgid=100001&token=tk");
  }
  Recorder refuse([&](const http::Request&) { return jsonAnswer(R"({"base_resp":{"ret":-1,"err_msg":"草稿不存在: 9"}})"); });
  auto r = localClient(refuse.base()).PublishDraft(bg(), "9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "提交发布失败：草稿不存在: 9（ret=-1）");
}

TEST(AccountList, ParseTable) {
  // The result follows this order of containers: list, account_list, accounts, biz_list, then the
  // two lists under data. Account A appears in two of them and is kept twice, so nothing is
  // merged. Entries with neither a nickname nor a user name are dropped, as is the plain string. A
  // numeric token becomes text.
  auto list = mp::parseAccountList(Json::parse(R"({
    "list":[{"nick_name":"A","user_name":"gh_a","head_img":"h","token":123}, {"nickname":"B only nickname"}],
    "account_list":[{"username":"gh_c"}, {"head_img":"dropped"}, "x"],
    "accounts":[{"nick_name":"A","user_name":"gh_a"}],
    "biz_list":[{"nick_name":"","nickname":"D"}],
    "data":{"list":[{"nick_name":"E"}],"account_list":[{"user_name":"gh_f"}]}
  })"));
  std::vector<std::string> got;
  // Joining the fields with bars makes a missing value visible as an empty slot, as in "|gh_c||".
  for (const auto& a : list) got.push_back(a.NickName + "|" + a.UserName + "|" + a.HeadImg + "|" + a.Token);
  EXPECT_EQ(got, (std::vector<std::string>{"A|gh_a|h|123", "B only nickname|||", "|gh_c||", "A|gh_a||", "D|||", "E|||",
                                           "|gh_f||"}));
  auto onlyData = mp::parseAccountList(Json::parse(R"({"data":{"list":[{"nick_name":"X","user_name":"gh_x"}]}})"));
  ASSERT_EQ(onlyData.size(), 1u);
  EXPECT_EQ(onlyData[0].UserName, "gh_x");
  // An array directly under data is ignored; only the named lists inside a data object are read.
  EXPECT_TRUE(mp::parseAccountList(Json::parse(R"({"data":[{"nick_name":"X"}]})")).empty());
  EXPECT_EQ(toJSON(mp::switchableAccountJSON(list[0])), R"({"nickName":"A","userName":"gh_a","headImg":"h","token":"123"})");
}

TEST(ListSwitchable, ProtocolThenBrowserThenError) {
  // The handler reads this while the test thread is waiting inside a client call, so the value has
  // to be atomic.
  std::atomic<int> mode{0};
  Recorder srv([&](const http::Request&) {
    switch (mode.load()) {
      case 0: return jsonAnswer("{" + kOK + R"(,"list":[{"nick_name":"一","user_name":"gh_1","token":"1"}]})");
      case 1: return jsonAnswer("{" + kOK + R"(,"list":[]})");
      default: return jsonAnswer(R"({"base_resp":{"ret":200003}})");
    }
  });
  auto c = localClient(srv.base(), "tk");
  auto r = c.ListSwitchable(bg());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->source, "protocol");
  ASSERT_EQ(r->accounts.size(), 1u);
  auto q = srv.requests().at(0);
  EXPECT_EQ(q.target, "/cgi-bin/switchaccount?action=list&token=tk&lang=zh_CN");
  EXPECT_EQ(q.body, "token=tk");

  // Empty protocol answer, no browser.
  mode = 1;
  // The console accepted the request, so there is no protocol error to pass on. The client
  // supplies its own message, which points to the endpoint setting.
  auto none = c.ListSwitchable(bg());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "没能获取到可切换的公众号列表（微信可能改了接口，可在设置里调整 accountList 端点）");

  // Empty protocol answer, the browser knows the list (entries not filtered).
  auto signer = std::make_shared<FakeSigner>();
  signer->evalAnswer = R"([{"nickName":"浏览器号","userName":"gh_b","headImg":"","token":"9"},{"nickName":"","userName":""}])";
  // The test keeps its own pointer to the same object, so later changes to its fields take effect
  // without assigning it again.
  c.Signer = signer;
  auto br = c.ListSwitchable(bg());
  ASSERT_TRUE(br) << br.error().message();
  EXPECT_EQ(br->source, "browser");
  ASSERT_EQ(br->accounts.size(), 2u);
  EXPECT_EQ(br->accounts[0].NickName, "浏览器号");
  EXPECT_EQ(signer->scripts.size(), 1u);

  // Expired session: the browser still answers, so its list wins.
  mode = 2;
  auto br2 = c.ListSwitchable(bg());
  ASSERT_TRUE(br2);
  EXPECT_EQ(br2->source, "browser");

  // Browser with nothing useful, or dead: the protocol error is what the caller sees.
  for (int variant = 0; variant < 3; variant++) {
    // The three rounds give an empty list, text that is not JSON, and a failing Eval. The server
    // is still in the expired mode, so each must end in the invalid-session error and not in a
    // browser error.
    signer->evalAnswer = variant == 0 ? "[]" : "not json";
    signer->evalFails = variant == 2;
    auto e = c.ListSwitchable(bg());
    ASSERT_FALSE(e);
    EXPECT_TRUE(mp::invalidSession(e.error())) << e.error().message();
  }
  signer->alive = false;
  signer->evalFails = false;
  // The answer is made usable again on purpose: if the dead browser were asked, the call would
  // succeed and the test would fail.
  signer->evalAnswer = R"([{"nickName":"x"}])";
  size_t before = signer->scripts.size();
  ASSERT_FALSE(c.ListSwitchable(bg()));
  // No new script was run, so Alive is consulted before Eval.
  EXPECT_EQ(signer->scripts.size(), before);
}

TEST(SwitchTo, ProtocolTokenAndBrowserFallback) {
  std::atomic<int> mode{0};
  Recorder srv([&](const http::Request&) {
    switch (mode.load()) {
      case 0: return jsonAnswer("{" + kOK + R"(,"token":"111"})");
      case 1: return jsonAnswer("{" + kOK + R"(,"token":"","new_token":222})");
      case 2: return jsonAnswer("{" + kOK + "}");
      default: return http::Response::text(200, "<html>login</html>");
    }
  });
  // The space in the token shows the encoding: it must appear as "+" in the query, in the form
  // body and in the browser's address.
  auto c = localClient(srv.base(), "t k");
  auto empty = c.SwitchTo(bg(), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "目标公众号原始ID为空");
  // The empty id is refused locally, so the request at index 0 below belongs to the first real
  // switch.
  EXPECT_TRUE(srv.requests().empty());

  auto r = c.SwitchTo(bg(), "gh_2");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "111");
  auto q = srv.requests().at(0);
  EXPECT_EQ(q.target, "/cgi-bin/switchaccount?action=switch&token=t+k&lang=zh_CN");
  EXPECT_EQ(q.body, "token=t+k&user_name=gh_2");

  mode = 1;
  auto r2 = c.SwitchTo(bg(), "gh_2");
  ASSERT_TRUE(r2);
  // An empty token does not count as an answer. The client goes on to new_token and turns its
  // number into text.
  EXPECT_EQ(*r2, "222");

  mode = 2;
  auto r3 = c.SwitchTo(bg(), "gh_2");
  ASSERT_FALSE(r3);
  // Acceptance without a token is an error here because no browser is attached yet to supply one.
  EXPECT_EQ(r3.error().message(), "切换成功但没拿到新 token");

  // The browser opens the home page as the target and its snapshot supplies the token.
  auto signer = std::make_shared<FakeSigner>();
  signer->snap.Token = "333";
  c.Signer = signer;
  // From here on the server answers with HTML, so the protocol path fails on each call and the
  // browser path is taken.
  mode = 3;
  auto t0 = std::chrono::steady_clock::now();
  auto r4 = c.SwitchTo(bg(), "gh_&2");
  ASSERT_TRUE(r4) << r4.error().message();
  EXPECT_EQ(*r4, "333");
  // The call waits about two seconds for the page between opening it and taking the snapshot. The
  // bound is set slightly lower to allow for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  ASSERT_EQ(signer->navigated.size(), 1u);
  // The ampersand in the id must become %26, or the rest of the id would be read as a separate
  // parameter.
  EXPECT_EQ(signer->navigated[0], srv.base() + "/cgi-bin/home?t=home/index&lang=zh_CN&token=t+k&user_name=gh_%262");

  // Navigation fails: the protocol error stands; no snapshot is taken.
  signer->navigateFails = true;
  auto r5 = c.SwitchTo(bg(), "gh_2");
  ASSERT_FALSE(r5);
  EXPECT_NE(r5.error().message().find("切换公众号返回了非 JSON 内容"), std::string::npos);
  // The one snapshot is left over from the successful switch above.
  EXPECT_EQ(signer->snapshots, 1);

  // A cancelled context ends the pause at once.
  signer->navigateFails = false;
  // The deadline falls inside the two-second pause. Ending in under 1800 ms is therefore possible
  // only if the wait watches the context instead of sleeping to its end.
  auto [ctx, cancel] = Context::withTimeout(bg(), std::chrono::milliseconds(600));
  (void)cancel;
  t0 = std::chrono::steady_clock::now();
  auto r6 = c.SwitchTo(ctx, "gh_2");
  ASSERT_FALSE(r6);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1800));
}

TEST(RefreshFromBrowser, AdoptsSessionValues) {
  mp::Client c = localClient("http://h", "old");
  c.Ticket = "tk0";
  // One existing cookie is enough to tell the outcomes apart below: it is either kept, giving a
  // count of one, or replaced.
  c.Cookies = {mp::Cookie{"o", "1", "", "", 0, false, false}};
  std::vector<std::string> logs;
  c.OnLog = [&](const std::string& l) { logs.push_back(l); };
  EXPECT_TRUE(c.RefreshFromBrowser(bg()));  // no signer: nothing happens

  auto s = std::make_shared<FakeSigner>();
  c.Signer = s;
  s->alive = false;
  auto dead = c.RefreshFromBrowser(bg());
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().message(), "签名浏览器未运行");

  s->alive = true;
  s->snapFails = true;
  auto bad = c.RefreshFromBrowser(bg());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "读取浏览器登录态失败: 解析页面登录态失败: x");
  EXPECT_EQ(c.Token, "old");
  // A failed snapshot leaves the client as it was: the old token stays and no snapshot is stored.
  EXPECT_FALSE(c.LastSnap);

  s->snapFails = false;
  s->snap.Token = "1234567890";
  s->snap.Fingerprint = "fp";
  s->snap.PassTicket = "pt";
  // Cookies are read separately from the snapshot, and a failure there does not fail the refresh:
  // the other session values are still adopted.
  s->cookiesFail = true;
  ASSERT_TRUE(c.RefreshFromBrowser(bg()));
  EXPECT_EQ(c.Token, "1234567890");
  EXPECT_EQ(c.Ticket, "tk0");  // empty snapshot value keeps the old one
  EXPECT_EQ(c.Fingerprint, "fp");
  EXPECT_EQ(c.PassTicket, "pt");
  ASSERT_EQ(c.Cookies.size(), 1u);  // failed cookie read keeps the old cookies
  ASSERT_TRUE(c.LastSnap);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "token 已从浏览器刷新：123456…");
  // The log may show only the first six characters of the token, followed by an ellipsis; the full
  // value must not appear.
  EXPECT_EQ(logs[0].find("1234567890"), std::string::npos);

  s->cookiesFail = false;
  s->cookies = {};
  ASSERT_TRUE(c.RefreshFromBrowser(bg()));
  EXPECT_EQ(c.Cookies.size(), 1u);  // an empty list is not adopted
  EXPECT_EQ(logs.size(), 1u);       // same token: no new line
  s->cookies = {mp::Cookie{"n1", "v1", "", "", 0, false, false}, mp::Cookie{"n2", "v2", "", "", 0, false, false}};
  ASSERT_TRUE(c.RefreshFromBrowser(bg()));
  // A non-empty list replaces the old cookies as a whole. Merging would have left three.
  ASSERT_EQ(c.Cookies.size(), 2u);
  EXPECT_EQ(c.Cookies[1].name, "n2");
}

// -selftest: a fixed series of checks in a fresh temporary folder against local servers;
// the real store is never touched.
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_client.h"
#include "app/diagnostics.h"
#include "app/main.h"
#include "app/version.h"
#include "base/context.h"
#include "base/text.h"
#include "http/server.h"
#include "lbrowser/download.h"
#include "mockmp/mock.h"
#include "mp/client.h"
#include "mp/store.h"
#include "platform/file_ops.h"
#include "platform/files.h"

namespace lanwo::app {

namespace {


// Counts and prints the outcome of each check. A failed check does not stop the run, and
// runSelfTest turns the totals into its closing line and exit code.
class Tester {
 public:
  int passed = 0;
  int failed = 0;
  // detail is printed only when ok is false, but callers build it before the call in either case.
  // It must therefore be valid on success too, which is why callers test a result before they read
  // its error() for the detail.
  void check(const std::string& label, bool ok, const std::string& detail) {
    if (ok) {
      passed++;
      printLine("  [PASS] " + label);
      return;
    }
    failed++;
    printLine("  [FAIL] " + label);
    if (!detail.empty()) printLine("         " + detail);
  }
};

// %v of an error value: its message, "<nil>" for none.
template <class R>
std::string errV(const R& r) {
  // error() is read only when r holds no value, so callers can build this text without knowing how
  // the call ended.
  return r ? std::string("<nil>") : r.error().message();
}

// The fake tokens of the store checks.
constexpr const char* kT1 = "1000000001";
constexpr const char* kT2 = "1000000002";
constexpr const char* kT3 = "1000000003";

// A valid 1 x 1 greyscale PNG (the smallest valid PNG there is).
const std::string& coverPNG() {
  // The length is passed explicitly because the data contains zero bytes: built from the bare
  // literal, the string would end at the first of them. Any change to the bytes must change the
  // count as well.
  static const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
      "\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x01\x63"
      "\x60\x00\x00\x00\x02\x00\x01\x73\x75\x01\x18\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
      "\x82",
      67);
  return png;
}

// Writes the map as Go prints one, with pairs separated by a space and in the map's own order: {a:
// x, b: y} becomes "map[a:x b:y]", and an empty map "map[]".
std::string endpointsText(const mp::Endpoints& e) {
  std::string s = "map[";
  bool first = true;
  for (const auto& [k, v] : e) {
    if (!first) s += ' ';
    first = false;
    s += k + ":" + v;
  }
  return s + "]";
}

// The settings record with member names (Go's %+v).
std::string settingsText(const mp::Settings& s) {
  // The doubled braces print as single ones. The arguments are matched to the names by position
  // only, so a new member needs its name and its value at the same place in both lists.
  return fmt::format(
      "{{BrowserPath:{} DownloadURL:{} KeepBrowser:{} LoginURL:{} DraftOnly:{} TimeoutSec:{} Endpoints:{} "
      "MockMode:{} AutoSwitch:{}}}",
      s.browserPath, s.downloadUrl, s.keepBrowser, s.loginUrl, s.draftOnly, s.timeoutSec, endpointsText(s.endpoints),
      s.mockMode, s.autoSwitch);
}

std::string lastElement(const std::string& path) { return platform::baseName(path); }

// Everything the run starts, closed and removed when it ends, whatever way it ends.
struct Scratch {
  // Empty until the temporary folder exists, so a run that ends before that point removes nothing.
  std::string dir;
  std::unique_ptr<mockmp::Server> mock;
  // Null until started; the destructor skips a server that was never created.
  std::unique_ptr<http::Server> expired, html;
  // The servers are stopped before the folder is removed. A failed removal is ignored and does not
  // change the result of the run.
  ~Scratch() {
    if (mock) mock->stop();
    if (expired) expired->stop();
    if (html) html->stop();
    if (!dir.empty()) (void)platform::removeTree(dir);
  }
};

// Builds a client with the mock's first account whose requests go to the local server at base. The
// other endpoints come from the caller, which lets a check pass in a changed path.
mp::Client selfTestClient(const std::string& base, const mp::Endpoints& endpoints) {
  mp::Account acc;
  acc.id = "mock";
  acc.nickName = mockmp::kNick1;
  acc.userName = mockmp::kUser1;
  acc.token = mockmp::kToken1;
  mp::Settings s = mp::defaultSettings();
  s.endpoints = endpoints;
  // Must follow the assignment above, which would otherwise overwrite the local address with the
  // "base" of the given endpoints.
  s.endpoints["base"] = base;
  s.timeoutSec = 10;
  return mp::NewClient(acc, s);
}

mp::Article article(std::string title, std::string content) {
  mp::Article a;
  a.Title = std::move(title);
  a.Content = std::move(content);
  return a;
}

}  // namespace

// Returns 0 only if every check that ran has passed. Without a temporary folder, store, mock
// server or cover file the later sections cannot work, so those failures return 1 at once, without
// the totals. The sections depend on their order: [5] uses the context and endpoints of [4], and
// [6] the second store of [2].
int runSelfTest(App& app) {
  Tester t;
  // Declared before the stores and clients, so it is destroyed after them: they are gone by the
  // time the servers stop and the folder is deleted.
  Scratch scratch;
  printLine(fmt::format("=== {} 自检 ===", kTitle));
  printLine(fmt::format("版本 {} / 工作目录 {}", kVersion, app.workDir));
  printLine("");

  // [1] The redirect address rule of the browser download.
  printLine("[1] URL 解析");
  struct URLCase {
    const char* current;
    const char* location;
    const char* want;
  };
  // One row for each form of Location: a full URL, a path from the root, a relative name and an
  // address without a scheme. The relative "browser-2.7z" replaces only the last segment, giving
  // /pkg/browser-2.7z, while "//cdn.example.net/..." takes nothing but "https:" from the current
  // address.
  const URLCase urlCases[] = {
      {"https://dl.example.com/pkg/browser.7z", "http://mirror.example.org/files/browser.7z",
       "http://mirror.example.org/files/browser.7z"},
      {"https://dl.example.com/pkg/browser.7z", "/cdn/browser.7z", "https://dl.example.com/cdn/browser.7z"},
      {"https://dl.example.com/pkg/browser.7z", "browser-2.7z", "https://dl.example.com/pkg/browser-2.7z"},
      {"https://dl.example.com/pkg/browser.7z", "//cdn.example.net/b/browser.7z", "https://cdn.example.net/b/browser.7z"},
  };
  for (const auto& c : urlCases) {
    std::string got = lbrowser::ResolveURL(c.current, c.location);
    t.check(std::string("ResolveURL(") + c.location + ")", got == c.want,
            std::string("期望 ") + c.want + "，实际 " + got);
  }

  // [2] The account store, on a fresh folder.
  printLine("\n[2] 账号存储");
  auto tmp = platform::makeTempFolder("lanwowx-selftest-");
  if (!tmp) {
    printLine("创建临时目录失败: " + tmp.error().message());
    return 1;
  }
  // Handed to scratch at once, so that the early returns below also delete the folder.
  scratch.dir = *tmp;
  const std::string dir = scratch.dir;
  auto storeR = mp::Store::OpenStore(dir);
  if (!storeR) {
    printLine("打开存储失败: " + storeR.error().message());
    return 1;
  }
  std::unique_ptr<mp::Store> store = std::move(*storeR);
  const std::string profiles = dir + "/profiles";
  mp::Account a1;
  a1.nickName = "测试号A";
  a1.userName = "gh_a";
  a1.token = kT1;
  a1.profileDir = profiles + "/p1";
  auto up1 = store->Upsert(a1);
  // Stays empty if the write failed, so the check can test the id without touching a missing
  // value.
  std::string id1 = up1 ? up1->id : "";
  t.check("首次写入账号", up1 && !id1.empty(), up1 ? "" : up1.error().message());

  // The same userName with a new token and profile folder, as after a second login. The store has
  // to recognise the account, return the first id and still hold one account.
  mp::Account a2 = a1;
  a2.token = kT2;
  a2.profileDir = profiles + "/p2";
  auto up2 = store->Upsert(a2);
  std::string id2 = up2 ? up2->id : "";
  size_t count = store->Accounts().size();
  t.check("同原始ID重复写入不新增", up2 && id2 == id1 && count == 1,
          fmt::format("id1={} id2={} count={}", id1, id2, count));

  auto got = store->Get(id1);
  std::string gotToken = got ? got->token : "";
  std::string gotProfile = got ? got->profileDir : "";
  t.check("重复写入后 token 已刷新", gotToken == kT2, "实际 " + gotToken);
  // Only the last path element is compared, so the check does not depend on how the store writes
  // the folders above it.
  t.check("重复扫码后改用新登录的浏览器目录", lastElement(gotProfile) == "p2", "实际 " + gotProfile);

  mp::Account b;
  b.nickName = "测试号B";
  b.userName = "gh_b";
  b.token = kT3;
  b.profileDir = profiles + "/p3";
  auto second = store->Upsert(b);
  count = store->Accounts().size();
  t.check("第二个账号写入成功", second && count == 2,
          second ? fmt::format("count={}", count) : second.error().message());

  auto set = store->SetActive(id1);
  std::string active = store->ActiveID();
  t.check("切换当前账号", set && active == id1, set ? "实际 " + active : set.error().message());
  // Success is the failure here: an id that is not in the store must be refused.
  auto bad = store->SetActive("不存在的ID");
  t.check("切换到不存在的账号应报错", !bad, "居然成功了");

  // A second store on the same folder, opened while the first still exists, can know only what was
  // written to disk. It stays open because section [6] saves the settings through it.
  auto store2R = mp::Store::OpenStore(dir);
  std::unique_ptr<mp::Store> store2;
  if (store2R) store2 = std::move(*store2R);
  t.check("重新打开后账号还在", store2 && store2->Accounts().size() == 2,
          store2R ? fmt::format("count={}", store2->Accounts().size()) : store2R.error().message());

  // [3] Article validation.
  printLine("\n[3] 发布参数校验");
  {
    // The content is filled in, so the empty title is the only thing left to refuse.
    mp::Article noTitle = article("", "<p>x</p>");
    t.check("空标题被拦下", !noTitle.Validate(), "没拦下");
    std::string longTitle;
    // 65 characters, which are 195 bytes in UTF-8. The check shows that this length is refused,
    // not where the limit lies.
    for (int i = 0; i < 65; i++) longTitle += "长";
    mp::Article tooLong = article(longTitle, "<p>x</p>");
    t.check("超长标题被拦下", !tooLong.Validate(), "没拦下");
    mp::Article longDigest = article("正常标题", "<p>正文</p>");
    // The title and content are valid, so only these 121 characters can cause the refusal.
    for (int i = 0; i < 121; i++) longDigest.Digest += "摘";
    t.check("超长摘要被拦下", !longDigest.Validate(), "没拦下");
  }

  // [4] The protocol against the mock console.
  printLine("\n[4] 协议链路（模拟微信服务器）");
  auto mockR = mockmp::Server::create();
  if (!mockR) {
    printLine("启动模拟服务器失败: " + mockR.error().message());
    return 1;
  }
  scratch.mock = std::move(*mockR);
  const std::string coverPath = dir + "/cover.png";
  if (auto saved = platform::saveFile(coverPath, coverPNG(), platform::FileMode::Shared); !saved) {
    printLine("写封面失败: " + saved.error().message());
    return 1;
  }
  const mp::Endpoints defaults = mp::defaultEndpoints();
  mp::Client client = selfTestClient(scratch.mock->base(), defaults);
  std::vector<std::string> collected;
  client.OnLog = [&collected](const std::string& l) { collected.push_back(l); };
  // One deadline of 30 seconds covers all client calls of [4] and [5] together, beside the 10
  // second timeout set in each client's settings.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(30));

  mp::Article art;
  art.Title = "自检测试文章";
  art.Author = "岚沃";
  art.Digest = "这是一条自检生成的摘要";
  art.Content = "<p>正文内容</p><p>第二段</p>";
  art.CoverFile = coverPath;
  art.ShowCoverPic = 1;
  // The call also changes art: CoverURL is empty before it and is checked below as the address of
  // the uploaded cover.
  auto draft = client.CreateDraft(ctx, art);
  t.check("上传封面 + 创建草稿", draft && !draft->AppMsgID.empty(), "err=" + errV(draft));
  // Without a draft there is nothing to publish. The three checks inside are then skipped and
  // counted neither as passed nor as failed, so the totals vary with the outcome.
  if (draft) {
    printLine(fmt::format("         appmsgid={} 封面={}", draft->AppMsgID, cutText(art.CoverURL, 60)));
    t.check("封面拿到了 cdn 地址", contains(art.CoverURL, "http"), "实际 " + art.CoverURL);
    auto pub = client.PublishDraft(ctx, draft->AppMsgID);
    t.check("提交发布", pub.has_value(), "err=" + errV(pub));
    std::string pubId = pub ? *pub : "";
    t.check("发布返回 publish_id", startsWith(pubId, "PUB"), "实际 " + pubId);
  }

  auto list = client.ListSwitchable(ctx);
  // An error counts as zero accounts, so n can be used below without testing list again.
  size_t n = list ? list->accounts.size() : 0;
  t.check("获取可切换公众号列表", list && n == 2, fmt::format("err={} count={}", errV(list), n));
  if (list && n >= 1) printLine(fmt::format("         来源={} 第一个={}", list->source, list->accounts[0].NickName));

  auto sw = client.SwitchTo(ctx, mockmp::kUser2);
  t.check("切换公众号拿到新 token", sw && !sw->empty(), "err=" + errV(sw));

  mp::Endpoints wrong = defaults;
  // Only this path differs from the defaults, and the server is the same mock. A draft that still
  // succeeded would mean that the client ignores the configured path.
  wrong["createDraft"] = "/cgi-bin/operate_appmsg_wrong?token={token}";
  mp::Client wrongClient = selfTestClient(scratch.mock->base(), wrong);
  mp::Article overrideArt = article("端点覆盖测试", "<p>x</p>");
  auto wrongDraft = wrongClient.CreateDraft(ctx, overrideArt);
  t.check("端点可被配置覆盖（改错就该失败）", !wrongDraft, "居然成功了");

  // [5] Expired sessions and login pages.
  printLine("\n[5] 登录态失效识别");
  // Answers every path with the same body. The HTTP status is 200, so the client can notice the
  // lost session only from ret inside the JSON.
  auto expiredR = http::Server::create({}, [](const http::Request&) {
    return http::Response::text(200, R"({"base_resp":{"ret":200003,"err_msg":"invalid session"}})",
                                "application/json");
  });
  if (expiredR) {
    scratch.expired = std::move(*expiredR);
    mp::Client c = selfTestClient(scratch.expired->baseURL(), defaults);
    mp::Article a = article("失效测试", "<p>x</p>");
    auto r = c.CreateDraft(ctx, a);
    t.check("ret=200003 被识别为登录态失效", !r && mp::invalidSession(r.error()), "err=" + errV(r));
    if (!r) t.check("失效时给出人话提示", contains(r.error().message(), "重新扫码"), r.error().message());
  } else {
    // Unlike the mock server of [4], a server that cannot start here costs one failed check and
    // the run goes on.
    t.check("ret=200003 被识别为登录态失效", false, "err=" + expiredR.error().message());
  }
  // A login page sent with status 200 in place of JSON; the client must report it as a non-JSON
  // answer.
  auto htmlR = http::Server::create({}, [](const http::Request&) {
    return http::Response::text(200, "<html>登录超时，请重新登录</html>", "text/html");
  });
  if (htmlR) {
    scratch.html = std::move(*htmlR);
    mp::Client c = selfTestClient(scratch.html->baseURL(), defaults);
    mp::Article a = article("HTML测试", "<p>x</p>");
    auto r = c.CreateDraft(ctx, a);
    t.check("返回 HTML 时给出可读错误", !r && contains(r.error().message(), "非 JSON"), "err=" + errV(r));
  } else {
    t.check("返回 HTML 时给出可读错误", false, "err=" + htmlR.error().message());
  }
  // The last call that uses ctx is done; section [6] works on the disk only.
  cancel();

  // [6] Settings survive a reopen.
  printLine("\n[6] 设置持久化");
  {
    mp::Settings s = mp::defaultSettings();
    s.keepBrowser = false;
    s.timeoutSec = 45;
    s.browserPath = "D:\\tools\\zaduvovevezu";
    s.endpoints = mp::defaultEndpoints();
    // store2 is null if the reopening in [2] failed. That becomes an ordinary error here, so the
    // section reports a failed check and does not dereference null.
    Status saved = store2 ? store2->SetSettings(s) : Status(Err("store2 未打开"));
    if (!saved) {
      t.check("保存设置", false, saved.error().message());
    } else {
      // Read back through a newly opened store, so the values must come from the disk and not from
      // the memory of store2.
      auto again = mp::Store::OpenStore(dir);
      if (!again) {
        t.check("保存设置", false, again.error().message());
      } else {
        mp::Settings got = (*again)->Settings();
        t.check("保存设置", got.timeoutSec == 45 && !got.keepBrowser && got.browserPath == s.browserPath,
                "got=" + settingsText(got));
        auto it = got.endpoints.find("createDraft");
        t.check("端点缺省值自动补齐", it != got.endpoints.end() && !it->second.empty(), "createDraft 为空");
      }
    }
  }

  printLine(fmt::format("\n=== 结果：{} 通过 / {} 失败 ===", t.passed, t.failed));
  return t.failed == 0 ? 0 : 1;
}

}  // namespace lanwo::app

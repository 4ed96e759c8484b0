// The diagnostic modes and the self-test as processes: the program is linked into a fresh
// folder (the modes always use <program folder>/data), its store points the account at a
// local console imitation, and the printed lines are checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/app.h"
#include "app/app_client.h"
#include "base/text.h"
#include "support/protocol.h"
#include "mp/store.h"
#include "platform/process.h"

using namespace lanwo;
using namespace lanwo::testing;
namespace fs = std::filesystem;

namespace {

std::string program() { return std::string(LANWO_BINARY_DIR) + "/lanwo"; }

// The program placed in its own folder, with a store whose account talks to base.
struct Install {
  // Holds the linked program and its data folder, so both exist only as long as the Install does;
  // every run must finish before it goes out of scope.
  TempDir dir;
  std::string exe;
  std::string accountId;

  // Places the program first, then writes a store in the data folder beside it. The store object
  // is local to the constructor, so it is gone before a test starts the program on the same
  // folder. Any failed step throws, which fails the test before a half-built folder is used.
  explicit Install(const std::string& base) {
    exe = dir.sub("lanwo");
    std::error_code ec;
    // A hard link needs no copying but cannot cross file systems, for instance when the temporary
    // folder is on another mount; the copy covers that case. Both calls set or clear ec, so the
    // check after them sees the result of the last attempt.
    fs::create_hard_link(program(), exe, ec);
    if (ec) fs::copy_file(program(), exe, ec);
    if (ec) throw std::runtime_error("cannot place the program: " + ec.message());
    auto st = mp::Store::OpenStore(dir.sub("data"));
    if (!st) throw std::runtime_error(st.error().message());
    mp::Account a;
    a.nickName = "诊断号";
    a.userName = "gh_diag";
    a.token = "TK123";
    // The name and value come back in the request as the header "slave_sid=abc", which the
    // materials test compares.
    a.cookies = std::vector<mp::Cookie>{mp::Cookie{"slave_sid", "abc", "", "", 0, false, false}};
    auto up = (*st)->Upsert(a);
    if (!up) throw std::runtime_error(up.error().message());
    // The account is saved without an id set here, so the one to put on the command line has to be
    // taken from the record that Upsert returns.
    accountId = up->id;
    mp::Settings s = (*st)->Settings();
    // Sends the account's requests to the test's own server instead of the real console.
    s.endpoints["base"] = base;
    s.timeoutSec = 20;
    if (auto r = (*st)->SetSettings(s); !r) throw std::runtime_error(r.error().message());
  }
};

// Blank lines stay as empty entries, but the newline at the end adds none: "a\n\nb\n" gives {"a",
// "", "b"}. The self-test's check that its third line is empty relies on this.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Blocks until the program ends, for at most three minutes. Only a failure to run it throws; a
// nonzero exit status is an ordinary result that the caller checks.
platform::RunResult runProgram(const std::vector<std::string>& argv) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::minutes(3));
  auto r = platform::run(ctx, argv);
  cancel();
  if (!r) throw std::runtime_error(r.error().message());
  return *r;
}

// Reads in binary, so before-and-after comparisons are byte for byte. A file that cannot be opened
// gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

// The diagnostic modes use the data folder every other mode uses: the program's own, or the
// one -data names.
TEST(DiagnosticModes, MaterialsPrintsSixFromTheDataFolderOfTheOtherModes) {
  std::string body = R"({"base_resp":{"ret":0},"app_msg_info":{"item":[)";
  // Ten items, more than the six that may be printed. The first title has 50 letters, to show the
  // cut at 40; the others carry quotation marks, which dump() escapes here and which must come out
  // plain.
  for (int i = 1; i <= 10; i++) {
    if (i > 1) body += ",";
    std::string title = i == 1 ? std::string(50, 'T') : "视频" + std::to_string(i) + " \"q\"";
    body += R"({"app_id":)" + std::to_string(1000 + i) + R"(,"title":)" + Json(title).dump() +
            R"(,"create_time":)" + std::to_string(1700000000 + i) + "}";
  }
  body += "]}}";
  Recorder srv([&](const http::Request&) { return jsonAnswer(body); });
  Install inst(srv.base());
  TempDir other;
  auto elsewhere = runProgram({inst.exe, "-materials", inst.accountId, "-data", other / "data"});
  EXPECT_EQ(lines(elsewhere.output), std::vector<std::string>{"账号不存在"}) << elsewhere.output;
  EXPECT_TRUE(fs::is_directory(other / "data"));  // the account was looked for there
  // The lookup failed before anything was sent. It also means that the first recorded request,
  // checked below, belongs to the second run.
  EXPECT_TRUE(srv.requests().empty());
  auto r = runProgram({inst.exe, "-materials", inst.accountId});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  auto ls = lines(r.output);
  ASSERT_EQ(ls.size(), 6u) << r.output;
  // The answer holds no status member, so the status prints as empty.
  EXPECT_EQ(ls[0], "  id=1001 status=\"\" time=1700000001 title=" + std::string(40, 'T'));
  EXPECT_EQ(ls[1], "  id=1002 status=\"\" time=1700000002 title=视频2 \"q\"");
  EXPECT_EQ(ls[5].rfind("  id=1006 ", 0), 0u);
  auto q = srv.requests().at(0);
  EXPECT_EQ(q.query("token"), "TK123");
  EXPECT_EQ(q.header("Cookie"), "slave_sid=abc");
}

TEST(DiagnosticModes, MissingAccountAndFailures) {
  // A page with status 200 in place of JSON, as when the login has expired: the failure has to be
  // recognised from the body, not from the status.
  Recorder srv([](const http::Request&) { return http::Response::text(200, "<html>请重新登录</html>"); });
  Install inst(srv.base());
  auto storeBefore = readAll(inst.dir.sub("data/store.json"));
  auto r = runProgram({inst.exe, "-materials", "nosuchid0000"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "账号不存在\n");
  auto m = runProgram({inst.exe, "-materials", inst.accountId});
  EXPECT_EQ(m.exitCode, 0);
  EXPECT_EQ(m.output, "读取素材库失败: 素材列表返回非 JSON（可能登录态失效）：<html>请重新登录</html>\n");
  auto rec = runProgram({inst.exe, "-records", inst.accountId});
  EXPECT_EQ(rec.exitCode, 0);
  EXPECT_EQ(rec.output, "读取发表记录失败: 首页里没找到发表记录（可能登录态失效）\n");
  // The file name holds a comma itself. The argument must be split at its first comma only, or the
  // path in the message would lose its end.
  auto up = runProgram({inst.exe, "-uploadtest", inst.accountId + "," + inst.dir.sub("none,1.mp4")});
  EXPECT_EQ(up.exitCode, 0);
  EXPECT_EQ(up.output, "上传失败: 读取视频信息失败: open " + inst.dir.sub("none,1.mp4") +
                           ": no such file or directory\n");
  auto usage = runProgram({inst.exe, "-uploadtest", inst.accountId});
  EXPECT_EQ(usage.output, "用法: -uploadtest 账号id,视频路径\n");
  EXPECT_EQ(readAll(inst.dir.sub("data/store.json")), storeBefore);  // the modes never save
}

TEST(DiagnosticModes, RecordsPrintsCountAndTitles) {
  Json list = Json::array();
  for (const char* t : {"第一篇", "第二篇", "第三篇"}) {
    // The list is wrapped twice: publish_info is a string inside the outer JSON, and its own JSON
    // has its quotation marks written as HTML entities. Both layers must be undone before a title
    // can be read.
    std::string info = R"({&quot;appmsgex&quot;:[{&quot;title&quot;:&quot;)" + std::string(t) + R"(&quot;}]})";
    list.push_back(Json{{"publish_info", info}});
  }
  std::string page = "<script>window.wx.cgiData.publish_page = " + Json{{"publish_list", list}}.dump() + ";</script>";
  Recorder srv([&](const http::Request&) { return http::Response::text(200, page, "text/html"); });
  Install inst(srv.base());
  auto r = runProgram({inst.exe, "-records", inst.accountId});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "共 3 条：\n  - 第一篇\n  - 第二篇\n  - 第三篇\n");
}

TEST(DiagnosticModes, UploadTestPrintsProgressAndVid) {
  std::mutex mu;
  std::vector<std::string> actions;
  Recorder srv([&](const http::Request& r) {
    std::lock_guard lk(mu);
    actions.push_back(r.query("action"));
    if (r.query("action") == "init_upload") return jsonAnswer(R"({"vid":"VID9","part_size":4096})");
    return jsonAnswer(R"({"base_resp":{"ret":0}})");
  });
  Install inst(srv.base());
  // With parts of 4096 bytes, 9000 bytes make 4096 + 4096 + 808. The last part is below 1024
  // bytes, so its progress line says 0 KB.
  writeFile(inst.dir.sub("v.mp4"), std::string(9000, 'v'));
  auto r = runProgram({inst.exe, "-uploadtest", inst.accountId + "," + inst.dir.sub("v.mp4")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "   协议上传：vid=VID9，分片大小=4096\n"
            "   协议上传：第 1 片完成（4 KB）\n"
            "   协议上传：第 2 片完成（4 KB）\n"
            "   协议上传：第 3 片完成（0 KB）\n"
            "vid = VID9\n");
  // Read under the handler's lock: the program's end orders it after every request only
  // through the kernel (sockets, then the wait for the process), which the language does not see.
  std::vector<std::string> seen;
  {
    std::lock_guard lk(mu);
    seen = actions;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"init_upload", "upload_block", "upload_block", "upload_block",
                                            "upload_finish"}));
}

TEST(SelfTest, PassesWithoutTouchingTheRealStore) {
  // Two folders: work holds the store that must stay unchanged, tmp catches whatever the self-test
  // creates for itself.
  TempDir work, tmp;
  std::string data = work.sub("data");
  // A real store with an account: the self-test must leave it as it is.
  {
    auto st = mp::Store::OpenStore(data);
    ASSERT_TRUE(st);
    mp::Account a;
    a.nickName = "真实账号";
    a.userName = "gh_real";
    ASSERT_TRUE((*st)->Upsert(a));
  }
  auto before = readAll(data + "/store.json");
  // Going through env sets TMPDIR for the child alone, so the self-test's temporary files land in
  // tmp, where the last check can look for leftovers.
  auto r = runProgram({"/usr/bin/env", "TMPDIR=" + tmp.path(), program(), "-selftest", "-data", data, "-workdir",
                       work.path()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  auto ls = lines(r.output);
  ASSERT_GE(ls.size(), 3u) << r.output;
  EXPECT_EQ(ls[0], "=== 岚沃公众号上传 自检 ===");
  EXPECT_EQ(ls[1], "版本 2.7.0 / 工作目录 " + work.path());
  EXPECT_EQ(ls[2], "");
  for (const char* section : {"[1] URL 解析", "[2] 账号存储", "[3] 发布参数校验", "[4] 协议链路（模拟微信服务器）",
                              "[5] 登录态失效识别", "[6] 设置持久化"})
    EXPECT_NE(std::find(ls.begin(), ls.end(), section), ls.end()) << section;
  int passes = 0;
  for (const auto& l : ls) {
    EXPECT_EQ(l.find("[FAIL]"), std::string::npos) << l;
    if (l.rfind("  [PASS] ", 0) == 0) passes++;
  }
  // The number appears here and in the summary line below; adding or removing a self-test check
  // changes both.
  EXPECT_EQ(passes, 27);
  EXPECT_EQ(ls.back(), "=== 结果：27 通过 / 0 失败 ===");
  EXPECT_NE(r.output.find("  [PASS] 上传封面 + 创建草稿\n         appmsgid=100001 封面=https://"), std::string::npos);
  EXPECT_NE(r.output.find("         来源=protocol 第一个=模拟公众号\n"), std::string::npos);
  EXPECT_EQ(readAll(data + "/store.json"), before);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary folder left behind";
}

TEST(AppClients, ClientForUsesEffectiveSettingsAndLogs) {
  TempDir work;
  auto app = app::App::create(work.path(), work.sub("data"), false);
  ASSERT_TRUE(app) << app.error().message();
  mp::Settings s = (*app)->store().Settings();
  // The slash at the end is deliberate: the client's Base must come out without it.
  s.endpoints["base"] = "http://127.0.0.1:1/";
  s.timeoutSec = 12;
  ASSERT_TRUE((*app)->store().SetSettings(s));
  mp::Account acc;
  acc.id = "a1";
  acc.token = "tok";
  mp::Client c = app::clientFor(**app, acc);
  EXPECT_EQ(c.Base, "http://127.0.0.1:1");
  EXPECT_EQ(c.Token, "tok");
  EXPECT_EQ(c.Timeout, std::chrono::seconds(12));
  EXPECT_EQ(c.Signer, nullptr);
  c.logf("第 {} 行", 1);
  std::vector<std::string> taskLines;
  // A task's client passes each line to the callback and also writes it to the app's log, which is
  // why the log ends up with two lines while taskLines has one.
  mp::Client t = app::clientForTask(**app, [&](const std::string& l) { taskLines.push_back(l); }, acc);
  t.logf("任务 {}", "x");
  EXPECT_EQ(taskLines, std::vector<std::string>{"任务 x"});
  auto logs = (*app)->Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].text, "第 1 行");
  EXPECT_EQ(logs[1].text, "任务 x");
}

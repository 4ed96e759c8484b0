// The command line: the option parser, and the program started as a process.
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "support/child_output.h"
#include "support/wait.h"
#include "http/server.h"
#include "app/main.h"
#include "platform/process.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

namespace {

const std::string kBinary = std::string(LANWO_BINARY_DIR) + "/lanwo";

// Takes the arguments without the program's name, which is put in front here. Output and exit
// status come back together; only a failure to run the program throws. The limit of 60 seconds
// keeps a start that wrongly goes on serving from hanging the test.
platform::RunResult runLanwo(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), kBinary);
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(60));
  auto r = platform::run(ctx, args, nullptr, cwd);
  cancel();
  if (!r) throw std::runtime_error("run: " + r.error().message());
  return *r;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The program in the plain HTTP mode (args follow the program's name), and the first line it
// printed: where it serves, once it has started.
struct DevServer {
  // The running program belongs to the caller, which ends it with terminate or a signal.
  platform::Process proc;
  std::string firstLine;
};
// Lets the program choose its moment: the child writes to a pipe, and the call returns once a
// first line has arrived or 30 seconds have passed. It does not judge the line, so a caller must
// check the prefix before using the address.
DevServer startDevServer(std::vector<std::string> args) {
  auto pipe = platform::makePipe();
  if (!pipe) throw std::runtime_error("pipe: " + pipe.error().message());
  platform::SpawnOptions so;
  args.insert(args.begin(), kBinary);
  so.argv = std::move(args);
  so.stdoutFd = pipe->second.get();
  auto proc = platform::Process::spawn(so);
  if (!proc) throw std::runtime_error("spawn: " + proc.error().message());
  // The child has its own copy of the write end by now. While this one stayed open, the read end
  // would never reach its end, and a program that died without printing would cost the full 30
  // seconds.
  pipe->second.reset();
  DevServer d{std::move(*proc), ""};
  d.firstLine = lanwo::testing::firstLine(pipe->first.get(), std::chrono::seconds(30));
  return d;
}

}  // namespace

// Each row gives the arguments, the outcome, an optional look at the parsed options and the exact
// complaint. The complaint is compared for every row, so a successful parse and a request for help
// must both leave it empty.
TEST(Options, ParsesForms) {
  struct Case {
    std::vector<std::string> args;
    app::ParseOutcome outcome;
    std::function<void(const app::Options&)> check;
    const char* complaint;
  };
  Case cases[] = {
      {{}, app::ParseOutcome::Ok, [](const app::Options& o) { EXPECT_FALSE(o.mock); EXPECT_EQ(o.devserver, ""); }, ""},
      {{"-mock", "-devserver", ":8899"}, app::ParseOutcome::Ok,
       [](const app::Options& o) { EXPECT_TRUE(o.mock); EXPECT_EQ(o.devserver, ":8899"); }, ""},
      {{"-data=/x/y", "--www", "/w", "-debug=true", "-capture=0"}, app::ParseOutcome::Ok,
       [](const app::Options& o) {
         // One row mixes the accepted forms: a value after "=", a value as the next argument, one
         // dash or two, and booleans written as "true" or "0".
         EXPECT_EQ(o.data, "/x/y");
         EXPECT_EQ(o.www, "/w");
         EXPECT_TRUE(o.debug);
         EXPECT_FALSE(o.capture);
       },
       ""},
      {{"-uploadtest", "abc,/v/a,b.mp4", "-v"}, app::ParseOutcome::Ok,
       [](const app::Options& o) { EXPECT_EQ(o.uploadtest, "abc,/v/a,b.mp4"); EXPECT_TRUE(o.v); }, ""},
      {{"-records", "-v"}, app::ParseOutcome::Ok, [](const app::Options& o) {
         EXPECT_EQ(o.records, "-v");  // a text option takes the next argument, whatever it is
         EXPECT_FALSE(o.v);
       }, ""},
      // Parsing stops at the first non-option and at "--".
      {{"-mock", "extra", "-v"}, app::ParseOutcome::Ok, [](const app::Options& o) { EXPECT_TRUE(o.mock); EXPECT_FALSE(o.v); }, ""},
      {{"--", "-v"}, app::ParseOutcome::Ok, [](const app::Options& o) { EXPECT_FALSE(o.v); }, ""},
      {{"-h"}, app::ParseOutcome::Help, nullptr, ""},
      {{"--help"}, app::ParseOutcome::Help, nullptr, ""},
      {{"-nosuch"}, app::ParseOutcome::Bad, nullptr, "flag provided but not defined: -nosuch"},
      {{"-data"}, app::ParseOutcome::Bad, nullptr, "flag needs an argument: -data"},
      {{"-mock=maybe"}, app::ParseOutcome::Bad, nullptr, "invalid boolean value \"maybe\" for -mock: parse error"},
      {{"---mock"}, app::ParseOutcome::Bad, nullptr, "bad flag syntax: ---mock"},
      {{"-=x"}, app::ParseOutcome::Bad, nullptr, "bad flag syntax: -=x"},
      // The complaint stays one line: control characters in the argument show as escapes.
      {{"-mock=a\nb"}, app::ParseOutcome::Bad, nullptr, "invalid boolean value \"a\\nb\" for -mock: parse error"},
      {{"-x\ty\r\n"}, app::ParseOutcome::Bad, nullptr, "flag provided but not defined: -x\\ty\\r\\n"},
      {{"---\x1b[2J\x7f"}, app::ParseOutcome::Bad, nullptr, "bad flag syntax: ---\\x1b[2J\\x7f"},
      {{"-data", "a\nb"}, app::ParseOutcome::Ok, [](const app::Options& o) { EXPECT_EQ(o.data, "a\nb"); }, ""},
  };
  for (const auto& c : cases) {
    // Fresh for every row, so that a value set by one case cannot make the next one pass.
    app::Options o;
    std::string complaint;
    auto outcome = app::parseOptions(c.args, o, complaint);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(outcome, c.outcome) << label;
    EXPECT_EQ(complaint, c.complaint) << label;
    // The rows for help and bad options carry a null check, and their options are not looked at.
    if (c.check && outcome == app::ParseOutcome::Ok) c.check(o);
  }
}

// Compares the whole text, so order and spacing count too. Options come in alphabetical order,
// those taking text are followed by the word "string", and the one-letter -v has its help on the
// same line after a tab. A new option needs its entry at the right place in this list.
TEST(Options, UsageListsEveryOptionWithItsHelpText) {
  std::string u = app::usageText("lanwo");
  const char* lines[] = {
      "Usage of lanwo:\n",
      "  -capture\n    \t记录浏览器发出的公众号接口请求到 data/capture（排错用）\n",
      "  -data string\n    \t数据目录（默认 <工作目录>/data；装在 /usr 下时为 ~/.local/share/lanwo）\n",
      "  -debug\n    \t视频发布时每步存截图与 HTML 到 data/debug（排查用）\n",
      "  -devserver string\n    \t以纯 HTTP 模式启动（例如 :8899），用浏览器调试界面\n",
      "  -materials string\n    \t列出素材库视频与状态（排错用）\n",
      "  -mock\n    \t使用本地模拟微信服务器（不连真微信，用于演示/自检）\n",
      "  -records string\n    \t打印发表记录标题（排错用）\n",
      "  -selftest\n    \t运行协议层自检后退出\n",
      "  -uploadtest string\n    \t协议上传测试：传 账号id,视频路径（排错用）\n",
      "  -v\t打印版本号\n",
      "  -workdir string\n    \t工作目录（默认程序所在的目录）\n",
      "  -www string\n    \t从磁盘目录读取前端资源（开发调试用，改完刷新即可，不必重新编译）\n",
  };
  std::string want;
  for (const char* l : lines) want += l;
  EXPECT_EQ(u, want);
}

TEST(Process, VersionPrintsAndCreatesNoDataFolder) {
  TempDir dir;
  auto r = runLanwo({"-v", "-workdir", dir.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "岚沃公众号上传 2.7.0\n");
  // The version must be printed before the data folder is prepared; -workdir points at the
  // temporary folder so that one made by mistake would show up here.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(Process, HelpAndBadOptions) {
  auto h = runLanwo({"-h"});
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_TRUE(has(h.output, "Usage of ")) << h.output;
  EXPECT_TRUE(has(h.output, "运行协议层自检后退出"));

  struct Case {
    std::vector<std::string> args;
    const char* complaint;
  };
  Case cases[] = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-mock=2"}, "invalid boolean value \"2\" for -mock: parse error"},
      {{"-devserver"}, "flag needs an argument: -devserver"},
  };
  for (const auto& c : cases) {
    auto r = runLanwo(c.args);
    // A bad command line ends with status 2, unlike help, which ends with 0, and unlike the failed
    // starts tested below.
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    // rfind with position 0 can match only at the very start, so this demands that the complaint
    // is the first line, ahead of the usage text.
    EXPECT_EQ(r.output.rfind(std::string(c.complaint) + "\n", 0), 0u) << r.output;
    EXPECT_TRUE(has(r.output, "  -www string\n")) << r.output;
  }
}

TEST(Process, UploadTestUsageWithoutComma) {
  TempDir dir;
  // The working folder and the current folder are both the temporary one, so a data folder made
  // from either would be noticed.
  auto r = runLanwo({"-uploadtest", "abc", "-workdir", dir.path()}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "用法: -uploadtest 账号id,视频路径\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(Process, WwwNamingAFileStopsTheStart) {
  TempDir dir;
  writeFile(dir / "index.html", "x");
  // The path exists but is a file, so a mere test for existence would let it through. Port 0 has
  // the system pick a free port, so a start that wrongly went on could not fail on a busy port
  // instead and hide the mistake.
  auto r = runLanwo({"-www", dir / "index.html", "-data", dir / "data", "-devserver", "127.0.0.1:0"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.output.rfind("前端目录不存在: " + (dir / "index.html") + "\n", 0) == 0) << r.output;
  EXPECT_FALSE(has(r.output, "开发服务器已启动"));
}

TEST(Process, UnparsableStoreStopsTheStartAndIsLeftAlone) {
  TempDir dir;
  // JSON cut off in the middle. The start must neither accept it nor replace it with an empty
  // store, so the same bytes are expected at the end.
  writeFile(dir / "data/store.json", "{\"accounts\": [");
  auto r = runLanwo({"-data", dir / "data", "-devserver", "127.0.0.1:0"});
  EXPECT_EQ(r.exitCode, 0);
  // Only the beginning is compared, because the parser's own description of the error follows.
  EXPECT_EQ(r.output.rfind("初始化失败: store.json 格式错误: ", 0), 0u) << r.output;
  // fatal writes the line once more with a date and time in front.
  EXPECT_TRUE(has(r.output, " 初始化失败: store.json 格式错误: ")) << r.output;
  EXPECT_EQ(readFile(dir / "data/store.json"), "{\"accounts\": [");
}

TEST(Process, DataFolderThatCannotBeMade) {
  TempDir dir;
  // A plain file in the middle of the path makes creating the folder fail whatever the user's
  // rights are, so the test also holds when run as root.
  writeFile(dir / "file", "x");
  auto r = runLanwo({"-data", dir / "file/data", "-devserver", "127.0.0.1:0"});
  EXPECT_EQ(r.output.rfind("创建数据目录失败: ", 0), 0u) << r.output;
}

TEST(Process, DesktopModeReportsTheMissingWindowWithTheHint) {
  TempDir dir;
  // Without a display the window cannot open (the window itself is tested in tests/desktop).
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(60));
  // The empty variables apply to the child only, so the result does not depend on whether the
  // tests themselves run on a desktop.
  auto run = platform::run(ctx, {"env", "DISPLAY=", "WAYLAND_DISPLAY=", kBinary, "-data", dir / "data"});
  cancel();
  ASSERT_TRUE(run) << run.error().message();
  auto r = *run;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.rfind("界面启动失败: ", 0), 0u) << r.output;
  EXPECT_TRUE(has(r.output, "\n提示：如果这台机器没有图形桌面，或没装 WebKitGTK（libwebkit2gtk-4.1-0），请用 -devserver :8899 以网页模式运行。\n"));
  // The data folder is prepared before the window is tried, so it exists although the start
  // failed.
  EXPECT_TRUE(std::filesystem::exists(dir / "data"));
}

// Looks only at the preparation: the folder must exist and no start-up failure may be printed. The
// self-test's own results are not checked here.
TEST(Process, SelfTestPreparesTheDataFolderFirst) {
  TempDir dir;
  auto r = runLanwo({"-selftest", "-data", dir / "data"});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data")) << r.output;
  EXPECT_FALSE(has(r.output, "初始化失败")) << r.output;
}

TEST(Process, DevServerServesTheHandlerOnLoopback) {
  TempDir dir;
  // The address names no host and port 0. The printed line must nevertheless show the loopback
  // address and the port really taken.
  auto [proc, out] = startDevServer({"-data", dir / "data", "-mock", "-devserver", ":0"});
  const std::string prefix = "开发服务器已启动: http://127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  // Takes what lies between the prefix and the next slash: from "...127.0.0.1:41234/" it yields
  // "41234".
  std::string port = out.substr(prefix.size(), out.find('/', prefix.size()) - prefix.size());
  ASSERT_NE(port, "0");

  http::ClientRequest req;
  req.url = "http://127.0.0.1:" + port + "/api/state";
  auto r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto v = parseJSON(r->body);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["mock"], true);
  EXPECT_EQ((*v)["dataDir"], dir / "data");

  // The connection still goes to loopback and the port is right, but the Host header carries a
  // foreign name, as a browser would send for a site whose name was pointed at this machine. The
  // server has to refuse by that name alone.
  req.headers.add("Host", "rebound.example:" + port);
  r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  proc.terminate(std::chrono::seconds(2));
}

TEST(ExeDir, IsTheFolderOfThisProgram) {
  std::string d = app::exeDir();
  // test_app is this test program's own file, so finding it there shows that the folder is the
  // right one.
  EXPECT_TRUE(std::filesystem::exists(d + "/test_app"));
}

TEST(ExeDir, AFolderNamedExeMeansTheCurrentFolder) {
  // The program copied into folders named "exe" and "exe2", started from another folder; the
  // data folder shows which working folder it chose.
  TempDir dir;
  namespace fs = std::filesystem;
  // "exe2" is the counterpart that shows the rule wants the whole folder name: a test for names
  // that merely begin with "exe" would treat both alike.
  for (const char* name : {"exe", "exe2"}) {
    fs::create_directories(dir / name);
    fs::copy_file(kBinary, dir / (std::string(name) + "/lanwo"));
  }
  fs::create_directories(dir / "cwd");
  for (const char* name : {"exe", "exe2"}) {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(60));
    // -www naming a missing folder ends the start right after the data folder was made.
    auto r = platform::run(ctx, {dir / (std::string(name) + "/lanwo"), "-www", dir / "missing"}, nullptr, dir / "cwd");
    cancel();
    ASSERT_TRUE(r);
    EXPECT_TRUE(has(r->output, "前端目录不存在: ")) << r->output;
  }
  // The copy in "exe" used the folder it was started from, the copy in "exe2" its own folder.
  EXPECT_TRUE(fs::exists(dir / "cwd/data"));
  EXPECT_FALSE(fs::exists(dir / "exe/data"));
  EXPECT_TRUE(fs::exists(dir / "exe2/data"));
}

// Processes whose command line names a profile below root.
static std::vector<int> browsersBelow(const std::string& root) {
  std::vector<int> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    // Entries of /proc that are not processes, such as "self", give 0 and are skipped.
    int pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    // A process may end between the listing and this read; its command line then comes out empty
    // and does not match.
    std::ifstream f(e.path().string() + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The kernel separates the arguments with NUL bytes; spaces turn them into one readable line.
    // The search below matches the start of the path, so any profile folder under root counts.
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (has(cmd, "--user-data-dir=" + root)) out.push_back(pid);
  }
  return out;
}

// A stop signal while a QR login's browser is still opening its page (one that never
// finishes loading: an image that never comes) ends the program soon, with no browser left.
TEST(Process, AStopSignalDuringALoginStartEndsTheProgram) {
  const std::string chromium = "/usr/bin/chromium";
  if (!std::getenv("DISPLAY") || ::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "needs a display and Chromium";
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Written on the server's side and read by the test's thread without mu, hence atomic.
  std::atomic<int> asked{0};
  auto site = http::Server::create({}, [&](const http::Request& r) {
    if (r.path == "/never.png") {
      // Counted before the wait begins, so a count above zero tells the test that the page is
      // still loading.
      asked++;
      std::unique_lock lk(mu);
      // Held until the test is over. The limit ends the wait even if nobody releases it.
      cv.wait_for(lk, std::chrono::seconds(120), [&] { return released; });
      return http::Response::text(404, "");
    }
    return http::Response::text(200, "<!doctype html><p>登录</p><img src=\"/never.png\">", "text/html; charset=utf-8");
  });
  ASSERT_TRUE(site) << site.error().message();
  // Frees the held image request on every way out, including an ASSERT that returns early. It is
  // declared after site and so destroyed before it: no handler is left waiting when the server
  // goes, and mu, cv and released, declared earlier still, outlive both.
  struct Release {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& released;
    ~Release() {
      {
        std::lock_guard lk(mu);
        released = true;
      }
      cv.notify_all();
    }
  } release{mu, cv, released};

  TempDir dir;
  auto [proc, out] = startDevServer({"-data", dir / "data", "-devserver", "127.0.0.1:0"});
  const std::string prefix = "开发服务器已启动: http://127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  const std::string base = "http://127.0.0.1:" + out.substr(prefix.size(), out.find('/', prefix.size()) - prefix.size());

  http::ClientRequest set;
  set.method = "POST";
  set.url = base + "/api/settings";
  set.headers.add("Content-Type", "application/json");
  // browserPath names the folder that holds Chromium, and loginUrl points the login at the local
  // page, so no outside site is involved.
  set.body = Json{{"browserPath", "/usr/bin"}, {"loginUrl", "http://127.0.0.1:" + std::to_string((*site)->port()) + "/"}}.dump();
  auto saved = http::fetch(Context::background(), set);
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(saved->status, 200) << saved->body;

  // The login's start waits for its page; the request stays open meanwhile.
  auto started = std::async(std::launch::async, [&] {
    http::ClientRequest req;
    req.method = "POST";
    req.url = base + "/api/login/start";
    req.headers.add("Content-Type", "application/json");
    req.body = "{}";
    // A future from std::async waits in its destructor. Without this limit, a request that never
    // ended would hang the test even after an earlier check had failed.
    auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(120));
    auto r = http::fetch(ctx, req);
    cancel();
    // -1 stands for a request cut off without an answer, a fair result when the program is stopped
    // in the middle of it. The value is not compared; only that the call returns matters.
    return r ? r->status : -1;
  });
  // Signalling earlier might hit the program before the browser had started, and the test would
  // then pass without showing anything.
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return asked.load() > 0; }, std::chrono::seconds(60)))
      << "the login's browser never asked for its page's image";

  proc.signal(SIGTERM);
  // Not hung: it ends by itself (the bound is generous; it takes a few seconds).
  const bool ended = proc.waitUntil(Clock::now() + std::chrono::seconds(60));
  // Ends a hung program before the ASSERT below leaves the test, so a failure leaves no process
  // behind.
  if (!ended) proc.terminate(std::chrono::seconds(1));
  ASSERT_TRUE(ended) << "the program did not end after the stop signal";
  // Status 0 shows that the program caught the signal and shut down in order; death by the signal
  // itself would be reported as 128 + 15 = 143.
  EXPECT_EQ(proc.exitCode(), 0);
  // Polled, since browser processes may take a moment longer than the program to disappear.
  EXPECT_TRUE(lanwo::testing::waitUntil([&] { return browsersBelow(dir / "data").empty(); }, std::chrono::seconds(30)))
      << browsersBelow(dir / "data").size() << " browser processes still run";
  // The image is still being held at this point, so the request can only have ended because the
  // program stopped, not because the page finished loading.
  EXPECT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// A batch whose program is killed with SIGKILL in the middle of a video, then started again:
// the pending batch shows what is left, resuming publishes exactly that, and the console has
// received every video exactly once. The program runs as a child process with its console
// origin pointing at the substitute console served by this test; its page flows run in
// Chromium under the test's display.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "app/util.h"
#include "support/child_output.h"
#include "console/substitute.h"
#include "mp/store.h"
#include "platform/process.h"
#include "support/browser_env.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kBinary = std::string(LANWO_BINARY_DIR) + "/lanwo";

// The program in dev-server mode on a free port; its address once it has said so.
struct Program {
  platform::Process proc;
  std::string base;

  static std::unique_ptr<Program> start(const std::string& data, const std::string& origin) {
    auto pipe = platform::makePipe();
    if (!pipe) return nullptr;
    platform::SpawnOptions so;
    so.argv = {kBinary, "-data", data, "-devserver", "127.0.0.1:0"};
    so.extraEnv = {"LANWO_CONSOLE_ORIGIN=" + origin};
    so.stdoutFd = pipe->second.get();
    auto proc = platform::Process::spawn(so);
    if (!proc) return nullptr;
    pipe->second.reset();
    std::string out = lanwo::testing::firstLine(pipe->first.get(), 30s);
    const std::string prefix = "开发服务器已启动: ";
    if (out.rfind(prefix, 0) != 0) return nullptr;
    auto p = std::make_unique<Program>();
    p->proc = std::move(*proc);
    p->base = out.substr(prefix.size(), out.find('\n') - prefix.size());
    while (!p->base.empty() && p->base.back() == '/') p->base.pop_back();
    return p;
  }

  Json call(const std::string& method, const std::string& path, const std::string& body = "") {
    http::ClientRequest req;
    req.method = method;
    req.url = base + path;
    req.body = body;
    req.timeout = 30s;
    auto r = http::fetch(Context::background(), req);
    if (!r) return Json();
    auto j = parseJSON(r->body);
    return j ? *j : Json();
  }
  Json taskEnd(const std::string& id) {
    Json t;
    bool ended = waitUntil(
        [&] {
          t = call("GET", "/api/task?id=" + id);
          return t.is_object() && t.value("status", "") != "running";
        },
        300s);
    return ended ? t : Json();
  }
};

// The processes whose command line names a profile below dir: browsers of the program, their
// helpers and start scripts.
std::vector<int> browsersBelow(const std::string& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readFile(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find("--user-data-dir=" + dir) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// Whatever still runs on profiles below dir when the test ends, failed or not, is killed so
// that no browser outlives the test. The test itself checks that nothing is left.
struct EndBrowsersBelow {
  std::string dir;
  ~EndBrowsersBelow() {
    for (int pid : browsersBelow(dir)) ::kill(pid, SIGKILL);
    waitUntil([&] { return browsersBelow(dir).empty(); }, 30s);
  }
};

TEST(BatchKill, ResumingAfterSIGKILLPublishesEveryVideoExactlyOnce) {
  if (!std::getenv("DISPLAY") || access(chromiumPath().c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs a display and Chromium";
  auto console = std::make_shared<SubstituteConsole>(std::vector<SubAccount>{
      {"岚沃一号", "gh_one", ""}, {"岚沃二号", "gh_two", ""}, {"岚沃三号", "gh_three", ""}});
  // Paced uploads: the program is killed while the second video is being uploaded.
  console->setSituation("upload", "slow");
  auto site = SubstituteServer::start(console);
  ASSERT_TRUE(site);
  // The phone: confirms every QR code the console issues, as the first account.
  std::atomic<bool> stop{false};
  std::thread phone([&] {
    int seen = 0;
    while (!stop) {
      if (console->qrIssued() > seen && console->scan()) {
        std::this_thread::sleep_for(300ms);
        if (console->confirm(0)) seen = console->qrIssued();
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joiner() {
      stop = true;
      t.join();
    }
  } joiner{stop, phone};

  TempDir dir;
  const std::string data = dir / "data", profiles = data + "/profiles";
  constexpr int kVideos = 3;
  {
    auto store = mp::Store::OpenStore(data);
    ASSERT_TRUE(store);
    mp::Settings s = (*store)->Settings();
    s.browserPath = fs::path(chromiumPath()).parent_path().string();
    ASSERT_TRUE((*store)->SetSettings(s));
    fs::create_directories(profiles + "/login1");
    for (size_t i = 0; i < console->accounts().size(); i++) {
      mp::Account a;
      a.nickName = console->accounts()[i].nickName;
      a.userName = console->accounts()[i].userName;
      a.profileDir = profiles + "/login1";
      a.valid = true;
      a.loginAt = Time::fromUnix(1700000000 - static_cast<int64_t>(i));
      auto r = (*store)->Upsert(a);
      ASSERT_TRUE(r);
      ASSERT_TRUE((*store)->SetVideoDir(r->id, dir / "videos"));
    }
    for (int i = 1; i <= kVideos; i++)
      writeFile(dir / ("videos/第" + std::to_string(i) + "集.mp4"), std::string(64 * 1024 + i, static_cast<char>('a' + i)));
  }
  auto published = [&] {
    size_t n = 0;
    for (size_t i = 0; i < console->accounts().size(); i++) n += console->publications(i).size();
    return n;
  };

  EndBrowsersBelow cleanup{profiles};
  // First run: killed once the first video is published and the second one's upload has begun.
  // Its browsers are left as they are: one that still answers ends by itself once its DevTools
  // pipe closes, one that hangs would keep the profile locked. The second run copes with
  // whatever is left by itself (the hanging browser is covered by tests/console/leftover_test).
  std::vector<int> left;
  {
    auto first = Program::start(data, site->origin());
    ASSERT_TRUE(first) << "program did not start";
    Json s = first->call("POST", "/api/video/batch", "{}");
    ASSERT_EQ(s.value("count", 0), kVideos) << s.dump();
    ASSERT_TRUE(waitUntil([&] { return published() >= 1; }, 300s)) << first->call("GET", "/api/task?id=" + s.value("taskId", "")).dump();
    const int uploads = console->hits("/cgi-bin/sub_vupload");
    ASSERT_TRUE(waitUntil([&] { return console->hits("/cgi-bin/sub_vupload") > uploads; }, 120s));
    first->proc.signal(SIGKILL);
    first->proc.wait();
    left = browsersBelow(profiles);
  }
  ASSERT_EQ(published(), 1u) << "killed too late: the second video was published already";
  console->setSituation("upload", "");

  // Second run: what is left is pending; resuming publishes exactly that.
  auto second = Program::start(data, site->origin());
  ASSERT_TRUE(second) << "program did not start again";
  Json pending = second->call("GET", "/api/batch/pending");
  EXPECT_EQ(pending.value("exists", false), true) << pending.dump();
  EXPECT_EQ(pending.value("total", 0), kVideos);
  EXPECT_EQ(pending.value("remaining", -1), kVideos - 1) << pending.dump();
  Json r = second->call("POST", "/api/batch/resume", "{}");
  EXPECT_EQ(r.value("count", 0), kVideos - 1) << r.dump();
  Json t = second->taskEnd(r.value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), fmt::format("完成：成功 {} 条，失败 0 条", kVideos - 1)) << t.dump();
  EXPECT_EQ(second->call("GET", "/api/batch/pending"), (Json{{"exists", false}}));
  EXPECT_EQ(second->call("GET", "/api/stats").value("total", 0), kVideos);
  // Nothing the killed run left still runs.
  const auto still = browsersBelow(profiles);
  for (int pid : left)
    EXPECT_EQ(std::count(still.begin(), still.end(), pid), 0) << "pid " << pid << " left by the killed run still runs";
  // Ended in order, the program leaves no browser of its own behind.
  second->proc.terminate(30s);
  EXPECT_TRUE(waitUntil([&] { return browsersBelow(profiles).empty(); }, 30s))
      << browsersBelow(profiles).size() << " browser processes left";

  // The console received every video exactly once: one material and one publication each.
  std::map<std::string, int> materials, publications;
  for (size_t i = 0; i < console->accounts().size(); i++) {
    for (auto& m : console->materials(i)) materials[m.title]++;
    for (auto& p : console->publications(i)) publications[p.title]++;
  }
  std::map<std::string, int> once;
  for (int i = 1; i <= kVideos; i++) once["第" + std::to_string(i) + "集"] = 1;
  EXPECT_EQ(materials, once);
  EXPECT_EQ(publications, once);
}

}  // namespace

// A batch whose program is killed with SIGKILL in the middle of a video, then started again:
// the pending batch shows what is left, resuming publishes exactly that, and every video is
// published exactly once. The program runs as a child process; its page flow is the
// test-only stand-in (LANWO_TEST_PUBLISH_RECORD), which notes each publish in a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <map>

#include "app/util.h"
#include "mp/store.h"
#include "platform/process.h"
#include "support/wait.h"

using namespace lanwo;
using namespace std::chrono_literals;

namespace {

const std::string kBinary = std::string(LANWO_BINARY_DIR) + "/lanwo";

// The program in dev-server mode on a free port; its address once it has said so.
struct Program {
  platform::Process proc;
  std::string base;

  static std::unique_ptr<Program> start(const std::string& data, const std::string& record, int pauseMs) {
    auto pipe = platform::makePipe();
    if (!pipe) return nullptr;
    platform::SpawnOptions so;
    so.argv = {kBinary, "-data", data, "-devserver", "127.0.0.1:0"};
    so.extraEnv = {"LANWO_TEST_PUBLISH_RECORD=" + record, "LANWO_TEST_PUBLISH_PAUSE_MS=" + std::to_string(pauseMs)};
    so.stdoutFd = pipe->second.get();
    auto proc = platform::Process::spawn(so);
    if (!proc) return nullptr;
    pipe->second.reset();
    std::string out;
    auto until = Clock::now() + 30s;
    while (out.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{pipe->first.get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(pipe->first.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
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
    bool ended = lanwo::testing::waitUntil(
        [&] {
          t = call("GET", "/api/task?id=" + id);
          return t.is_object() && t.value("status", "") != "running";
        },
        60s);
    return ended ? t : Json();
  }
};

// "start"/"done" lines of the record, counted per path.
std::map<std::string, int> counted(const std::string& record, const std::string& kind) {
  std::map<std::string, int> out;
  std::istringstream in(lanwo::testing::readFile(record));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(kind + " ")) out[line.substr(kind.size() + 1)]++;
  return out;
}

TEST(BatchKill, ResumingAfterSIGKILLPublishesEveryVideoExactlyOnce) {
  lanwo::testing::TempDir dir;
  const std::string data = dir / "data", record = dir / "published.txt";
  constexpr int kVideos = 6;
  {
    auto store = mp::Store::OpenStore(data);
    ASSERT_TRUE(store);
    for (int i = 0; i < 3; i++) {
      mp::Account a;
      a.nickName = "号" + std::to_string(i + 1);
      a.userName = "gh_kill" + std::to_string(i);
      a.valid = true;
      a.loginAt = Time::fromUnix(1700000000 - i);
      auto r = (*store)->Upsert(a);
      ASSERT_TRUE(r);
      ASSERT_TRUE((*store)->SetVideoDir(r->id, dir / "videos"));
    }
    for (int i = 1; i <= kVideos; i++)
      lanwo::testing::writeFile(dir / ("videos/v" + std::to_string(i) + ".mp4"), std::string(100 + i, 'x'));
  }

  // First run: each video's page flow takes a while; the program is killed during the third.
  auto first = Program::start(data, record, 1500);
  ASSERT_TRUE(first) << "program did not start";
  Json s = first->call("POST", "/api/video/batch", "{}");
  ASSERT_EQ(s.value("count", 0), kVideos) << s.dump();
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return counted(record, "start").size() >= 3; }, 60s));
  first->proc.signal(SIGKILL);
  first->proc.wait();
  const auto doneBefore = counted(record, "done");
  ASSERT_GE(doneBefore.size(), 2u);
  ASSERT_LT(doneBefore.size(), static_cast<size_t>(kVideos));

  // Second run: what is left is pending; resuming publishes exactly that.
  auto second = Program::start(data, record, 0);
  ASSERT_TRUE(second) << "program did not start again";
  Json pending = second->call("GET", "/api/batch/pending");
  EXPECT_EQ(pending.value("exists", false), true) << pending.dump();
  EXPECT_EQ(pending.value("total", 0), kVideos);
  const int remaining = pending.value("remaining", -1);
  EXPECT_EQ(remaining, kVideos - static_cast<int>(doneBefore.size())) << pending.dump();
  Json r = second->call("POST", "/api/batch/resume", "{}");
  EXPECT_EQ(r.value("count", 0), remaining);
  Json t = second->taskEnd(r.value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), fmt::format("完成：成功 {} 条，失败 0 条", remaining)) << t.dump();

  const auto done = counted(record, "done");
  EXPECT_EQ(done.size(), static_cast<size_t>(kVideos));
  for (const auto& [path, n] : done) EXPECT_EQ(n, 1) << path;
  EXPECT_EQ(second->call("GET", "/api/batch/pending"), (Json{{"exists", false}}));
  Json stats = second->call("GET", "/api/stats");
  EXPECT_EQ(stats.value("total", 0), kVideos);
  second->proc.terminate(2s);
}

}  // namespace

// One program per data folder: the program started as a process in plain HTTP mode holds its
// data folder; a second start on the same folder, in any mode that writes, ends at once with
// a failure status and the folder's name, touching nothing; once the first has ended (even
// by kill -9), a new start succeeds.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "support/child_output.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

namespace {

const std::string kBinary = std::string(LANWO_BINARY_DIR) + "/lanwo";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The program in plain HTTP mode on dataDir, once it has said where it listens.
struct Running {
  platform::Process proc;
  std::string base;  // "http://127.0.0.1:PORT"
};

Running startServer(const std::string& dataDir) {
  auto pipe = platform::makePipe();
  if (!pipe) throw std::runtime_error(pipe.error().message());
  platform::SpawnOptions so;
  so.argv = {kBinary, "-data", dataDir, "-devserver", "127.0.0.1:0"};
  so.stdoutFd = pipe->second.get();
  auto proc = platform::Process::spawn(so);
  if (!proc) throw std::runtime_error(proc.error().message());
  pipe->second.reset();
  std::string out = lanwo::testing::firstLine(pipe->first.get(), std::chrono::seconds(60));
  const std::string prefix = "开发服务器已启动: http://127.0.0.1:";
  if (out.rfind(prefix, 0) != 0) throw std::runtime_error("the program did not start: " + out);
  std::string port = out.substr(prefix.size(), out.find('/', prefix.size()) - prefix.size());
  return Running{std::move(*proc), "http://127.0.0.1:" + port};
}

http::ClientResponse call(const std::string& url, const std::string& body = "") {
  http::ClientRequest req;
  req.url = url;
  if (!body.empty()) {
    req.method = "POST";
    req.body = body;
    req.headers.add("Content-Type", "application/json");
  }
  req.timeout = std::chrono::seconds(60);
  auto r = http::fetch(Context::background(), req);
  if (!r) throw std::runtime_error(url + ": " + r.error().message());
  return std::move(*r);
}

}  // namespace

TEST(DataFolderLock, SecondProgramOnTheSameFolderEndsAtOnceAndTouchesNothing) {
  TempDir dir;
  const std::string data = dir / "data";
  Running first = startServer(data);
  ASSERT_EQ(call(first.base + "/api/settings/autoswitch", R"({"on":true})").status, 200);
  // A browser profile folder that no stored account names: a start that got as far as its
  // clean-up would remove it.
  writeFile(data + "/profiles/lg-in-use/Default/Cookies", "cookie db");
  const std::string storeBefore = readFile(data + "/store.json");
  ASSERT_TRUE(has(storeBefore, "\"autoSwitch\": true")) << storeBefore;

  const std::string want = "数据目录 " + data + " 已被另一个正在运行的岚沃公众号上传占用，请先关闭它（同一个数据目录只能开一个程序）";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"plain HTTP mode", {kBinary, "-data", data, "-devserver", "127.0.0.1:0"}},
      {"plain HTTP mode with the mock platform", {kBinary, "-data", data, "-mock", "-devserver", ":0"}},
      // Without a display the box cannot show; the text still goes to standard error.
      {"desktop mode", {"env", "DISPLAY=", "WAYLAND_DISPLAY=", kBinary, "-data", data}},
      {"self-test", {kBinary, "-selftest", "-data", data}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(60));
    auto run = platform::run(ctx, c.argv);
    cancel();
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exitCode, 1) << run->output;
    EXPECT_EQ(run->output.rfind(want + "\n", 0), 0u) << run->output;
    EXPECT_FALSE(has(run->output, "开发服务器已启动")) << run->output;
    EXPECT_FALSE(has(run->output, "界面启动失败")) << run->output;
    EXPECT_EQ(readFile(data + "/store.json"), storeBefore);
    EXPECT_TRUE(std::filesystem::exists(data + "/profiles/lg-in-use/Default/Cookies"));
  }

  // The first program still answers, with its data, and still saves.
  auto state = call(first.base + "/api/state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ((*parseJSON(state.body))["dataDir"], data);
  ASSERT_EQ(call(first.base + "/api/settings/autoswitch", R"({"on":false})").status, 200);
  EXPECT_TRUE(has(readFile(data + "/store.json"), "\"autoSwitch\": false"));

  // Ended normally, it leaves the folder free: the next start works and has the data.
  first.proc.terminate(std::chrono::seconds(10));
  Running second = startServer(data);
  EXPECT_EQ(call(second.base + "/api/state").status, 200);
  EXPECT_TRUE(has(readFile(data + "/store.json"), "\"autoSwitch\": false"));

  // Killed where it stands, it leaves no stale lock either.
  second.proc.signal(SIGKILL);
  EXPECT_EQ(second.proc.wait(), 128 + SIGKILL);
  Running third = startServer(data);
  EXPECT_EQ(call(third.base + "/api/state").status, 200);
  third.proc.terminate(std::chrono::seconds(10));
}

TEST(DataFolderLock, AppOnAHeldFolderFailsBeforeReadingTheStore) {
  // An App in this process holds the folder: a second App on it fails with the folder's name,
  // even where the store it would read is broken (it is never read), and works once the first
  // is gone.
  TempDir dir;
  const std::string data = dir / "data";
  auto first = app::App::create(dir.path(), data, false);
  ASSERT_TRUE(first) << first.error().message();
  writeFile(data + "/store.json", "{broken");
  auto second = app::App::create(dir.path(), data, false);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<platform::FolderInUse>());
  EXPECT_EQ(second.error().message(), app::dataDirInUseText(data));
  EXPECT_EQ(readFile(data + "/store.json"), "{broken");
  first->reset();
  writeFile(data + "/store.json", "{}");
  auto third = app::App::create(dir.path(), data, false);
  EXPECT_TRUE(third) << third.error().message();
}

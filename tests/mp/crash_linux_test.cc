// A store killed in the middle of saving leaves either the old or the new file.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mp/store.h"
#include "platform/process.h"
#include "support/files.h"

namespace lanwo::mp {
namespace {

std::string saverPath() {
  // The helper program is built beside the test programs.
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / "store_saver_main").string();
}

// Waits for the child's first line ("saving": one save went through), up to 60 s.
bool waitReady(int fd) {
  std::string got;
  auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until && got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.starts_with("saving");
}

// Checks that the file is one whole state; returns its letter ('A' or 'B'), or 0.
char checkState(const std::string& dir) {
  auto st = Store::OpenStore(dir);
  if (!st) {
    ADD_FAILURE() << st.error().message();
    return 0;
  }
  auto& s = **st;
  EXPECT_EQ(s.Accounts().size(), 2u);
  EXPECT_TRUE(s.IsPublished("/v/1.mp4|1|2"));
  auto set = s.Settings();
  if (set.browserPath != "A" && set.browserPath != "B") {
    ADD_FAILURE() << "browserPath " << set.browserPath;
    return 0;
  }
  char which = set.browserPath[0];
  char own = static_cast<char>(which - 'A' + 'a');
  size_t mine = 0, other = 0;
  for (const auto& [k, v] : set.endpoints) {
    if (k.size() == 5 && k[0] == 'x' && k[1] == own && v == std::string(100, which)) mine++;
    else if (k.size() == 5 && k[0] == 'x') other++;
  }
  EXPECT_EQ(mine, 200u);
  EXPECT_EQ(other, 0u);
  return which;
}

TEST(StoreCrash, KilledWhileSavingLeavesOldOrNewFile) {
  lanwo::testing::TempDir tmp;
  {
    auto st = Store::OpenStore(tmp.path());
    ASSERT_TRUE(st);
    Account a;
    a.userName = "gh_a";
    a.token = "t";
    ASSERT_TRUE((*st)->Upsert(a));
    a.userName = "gh_b";
    ASSERT_TRUE((*st)->Upsert(a));
    ASSERT_TRUE((*st)->MarkPublished("/v/1.mp4|1|2", "x", "n", "t", "", "2026-01-01 00:00"));
    Settings s = defaultSettings();
    s.browserPath = "A";
    for (int i = 0; i < 200; i++) s.endpoints[fmt::format("xa{:03}", i)] = std::string(100, 'A');
    ASSERT_TRUE((*st)->SetSettings(s));
  }
  std::string prog = saverPath();
  ASSERT_TRUE(std::filesystem::exists(prog)) << prog;

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 20000);
  int seen[2] = {0, 0};
  const int kRuns = 200;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE(run);
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    platform::SpawnOptions o;
    o.argv = {prog, tmp.path()};
    o.stdoutFd = pipe->second.get();
    auto child = platform::Process::spawn(o);
    ASSERT_TRUE(child) << child.error().message();
    pipe->second.reset();
    ASSERT_TRUE(waitReady(pipe->first.get()));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    child->signal(SIGKILL);
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    char which = checkState(tmp.path());
    ASSERT_NE(which, 0);
    seen[which - 'A']++;
  }
  // The kills landed on both states, so both kinds of file were checked.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

}  // namespace
}  // namespace lanwo::mp

// Finding the processes that hold a browser profile on Windows, judging who started them,
// ending them, and Chromium's lockfile. The holders are real processes (the helper program
// tests/windows/proc_child_main.cc waiting for ever) carrying the profile switch on their
// command line.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/profile_holders.h"
#include "support/windows_child.h"

namespace lanwo::platform {
namespace {

using namespace std::chrono_literals;
using lanwo::testing::childProgram;
using lanwo::testing::readLine;
using lanwo::testing::readPid;
using lanwo::testing::readUntil;
using lanwo::testing::widen;
using lanwo::testing::WinTempDir;

const ProfileHolder* find(const std::vector<ProfileHolder>& hs, int pid) {
  for (auto& h : hs)
    if (h.pid == pid) return &h;
  return nullptr;
}

void makeDir(const std::string& p) { std::filesystem::create_directories(std::filesystem::path(widen(p))); }

// A helper started with args, its standard output on a pipe of the test's.
struct Started {
  Result<Process> proc = Err("not started");
  Fd out;
};
Started start(const std::vector<std::string>& args, const std::string& cwd = "") {
  Started s;
  auto pipe = makePipe();
  if (!pipe) return s;
  SpawnOptions so;
  so.argv = {childProgram()};
  so.argv.insert(so.argv.end(), args.begin(), args.end());
  so.cwd = cwd;
  so.stdoutFd = pipe->second.get();
  s.proc = Process::spawn(so);
  s.out = std::move(pipe->first);
  return s;
}

// A process by id, ended when the test is over whatever happened.
struct Watched {
  HANDLE h = nullptr;
  explicit Watched(int pid)
      : h(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {}
  ~Watched() {
    if (h) {
      TerminateProcess(h, 1);
      CloseHandle(h);
    }
  }
  bool ends() const { return h && WaitForSingleObject(h, 60000) == WAIT_OBJECT_0; }
  bool running() const { return h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT; }
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return s;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

TEST(WindowsProfileHolders, TheSwitchMustNameExactlyThatProfile) {
  WinTempDir dir;
  const std::string profiles = dir / "配置 profiles", profile = profiles + "\\a";
  makeDir(profile);
  makeDir(profiles + "\\ab");
  struct Case {
    std::string arg;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"--user-data-dir=" + profile, true},
      {"--user-data-dir=" + profile + "\\", true},
      {"--user-data-dir=" + slashes(profile), true},
      {"--user-data-dir=" + profiles + "\\.\\b\\..\\a", true},
      {"--user-data-dir=" + upper(profile), true},  // Windows names compare without case
      {"--USER-DATA-DIR=" + profile, true},         // so do Chromium's switch names on Windows
      {"--user-data-dir=a", false},                 // relative: another process's folder is not known
      {"--user-data-dir=" + profiles + "\\ab", false},
      {"--user-data-dir=" + profiles, false},
      {"--user-data-dir=" + profile + "\\Default", false},
      {"--user-data-dir-x=" + profile, false},
      {"x--user-data-dir=" + profile, false},
      {"--user-data-dir=", false},
      {profile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto s = start({"stay", c.arg}, profiles);
    ASSERT_TRUE(s.proc) << s.proc.error().message();
    ASSERT_EQ(readLine(s.out.get()), "ready\n");
    const int pid = s.proc->pid();
    auto hs = profileHolders(profile);
    const ProfileHolder* h = find(hs, pid);
    EXPECT_EQ(h != nullptr, c.holds);
    EXPECT_EQ(processUsesProfile(pid, profile), c.holds);
    if (h) {
      EXPECT_FALSE(h->leadsGroup);
      EXPECT_EQ(h->lineage, Lineage::ThisProcess);
      EXPECT_TRUE(h->helpers.empty());
    }
    // The profile named in other spellings finds the same process.
    if (c.holds) {
      EXPECT_NE(find(profileHolders(profile + "\\"), pid), nullptr);
      EXPECT_NE(find(profileHolders(slashes(profiles) + "/ab/../a"), pid), nullptr);
      EXPECT_NE(find(profileHolders(upper(profile)), pid), nullptr);
    }
  }
}

TEST(WindowsProfileHolders, LineageFollowsTheAncestors) {
  WinTempDir dir;
  {
    SCOPED_TRACE("started through a launcher of this process");
    const std::string profile = dir / "p1";
    makeDir(profile);
    auto s = start({"launch-profile", profile});
    ASSERT_TRUE(s.proc) << s.proc.error().message();
    const int browser = readPid(s.out.get());
    ASSERT_GT(browser, 0);
    Watched w(browser);
    ASSERT_TRUE(w.running());
    auto hs = profileHolders(profile);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].pid, browser);
    EXPECT_EQ(hs[0].lineage, Lineage::ThisProcess);
    // Seen from another running copy of the launcher's program, the launcher is its own kind.
    auto r = run(Context::background(), {childProgram(), "holders", profile});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->output, std::to_string(browser) + " other\n");
  }
  {
    SCOPED_TRACE("its starter has ended");
    const std::string profile = dir / "p2";
    makeDir(profile);
    auto s = start({"orphan", "stay", "--user-data-dir=" + profile});
    ASSERT_TRUE(s.proc) << s.proc.error().message();
    const int left = readPid(s.out.get());
    ASSERT_GT(left, 0);
    Watched w(left);
    ASSERT_EQ(s.proc->wait(), 0);
    ASSERT_TRUE(w.running());
    auto hs = profileHolders(profile);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].pid, left);
    EXPECT_EQ(hs[0].lineage, Lineage::Orphan);
  }
}

TEST(WindowsProfileHolders, ForceEndsTheHolderAndItsHelpers) {
  WinTempDir dir;
  const std::string profile = dir / "p";
  makeDir(profile);
  // A holder whose helper carries the same switch, started outside any job of the holder's,
  // so that nothing but the force ends it.
  auto s = start({"launch", "stay", "--user-data-dir=" + profile});
  ASSERT_TRUE(s.proc) << s.proc.error().message();
  const int helper = readPid(s.out.get());
  ASSERT_GT(helper, 0);
  Watched h(s.proc->pid()), w(helper);
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return processUsesProfile(helper, profile); }, 60s));
  auto hs = profileHolders(profile);
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].pid, s.proc->pid());
  EXPECT_EQ(hs[0].lineage, Lineage::ThisProcess);
  EXPECT_EQ(hs[0].helpers, std::vector<int>{helper});
  EXPECT_TRUE(profileHolders(dir / "other").empty());

  // Neither has a window to close: the ask reaches nothing and is no failure.
  ASSERT_TRUE(signalProcess(hs[0], profile, EndSignal::Ask));
  EXPECT_TRUE(processRunning(hs[0].pid));
  EXPECT_TRUE(processRunning(helper));

  ASSERT_TRUE(signalProcess(hs[0], profile, EndSignal::Force));
  EXPECT_TRUE(h.ends());
  EXPECT_TRUE(w.ends());
  EXPECT_FALSE(processRunning(hs[0].pid));
  EXPECT_FALSE(processRunning(helper));
  EXPECT_FALSE(processUsesProfile(helper, profile));
  EXPECT_TRUE(profileHolders(profile).empty());
  // Signalling processes that have gone is no failure.
  EXPECT_TRUE(signalProcess(hs[0], profile, EndSignal::Force));
}

TEST(WindowsProfileHolders, NeverThisProcessNorTheSystem) {
  for (int pid : {0, 4, static_cast<int>(GetCurrentProcessId())}) {
    ProfileHolder h;
    h.pid = pid;
    EXPECT_FALSE(signalProcess(h, "C:\\x", EndSignal::Force)) << pid;
  }
  EXPECT_TRUE(processRunning(static_cast<int>(GetCurrentProcessId())));
  EXPECT_FALSE(processRunning(0));
}

TEST(WindowsProfileLock, PresentWhileABrowserHoldsTheLockfile) {
  WinTempDir dir;
  const std::string profile = dir / "p";
  EXPECT_FALSE(readProfileLock(profile).present);  // no folder at all
  EXPECT_TRUE(removeProfileLock(profile));
  makeDir(profile);
  const std::string lockfile = profile + "\\lockfile";

  auto in = makePipe();
  auto out = makePipe();
  ASSERT_TRUE(in && out);
  SpawnOptions so;
  so.argv = {childProgram(), "lock", lockfile};
  so.stdinFd = in->first.get();
  so.stdoutFd = out->second.get();
  auto p = Process::spawn(so);
  ASSERT_TRUE(p) << p.error().message();
  in->first.reset();
  out->second.reset();
  ASSERT_EQ(readLine(out->first.get()), "locked\n");

  auto l = readProfileLock(profile);
  EXPECT_TRUE(l.present);
  EXPECT_TRUE(l.thisHost);
  EXPECT_EQ(l.pid, 0);
  // Windows deletes no file that is open without delete sharing.
  EXPECT_FALSE(removeProfileLock(profile));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(widen(lockfile))));

  // The holder lets go (its input ends): the file stays, but nobody holds it.
  in->second.reset();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(widen(lockfile))));
  EXPECT_FALSE(readProfileLock(profile).present);
  EXPECT_TRUE(removeProfileLock(profile));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(widen(lockfile))));
  EXPECT_TRUE(removeProfileLock(profile));
}

}  // namespace
}  // namespace lanwo::platform

// Finding the processes that hold a browser profile, judging who started them, signalling
// them, and reading and removing the profile's lock. The holders are real processes (a shell
// waiting on sleep) carrying the profile switch on their command line.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/profile_holders.h"
#include "support/detached.h"
#include "support/files.h"
#include "support/wait.h"

namespace lanwo::platform {
namespace {

using namespace std::chrono_literals;
using lanwo::testing::TempDir;
using lanwo::testing::waitUntil;
namespace fs = std::filesystem;

// A shell that stays (it waits for its sleep) with arg on its command line as its $0.
std::vector<std::string> holderArgv(const std::string& arg) { return {"/bin/sh", "-c", "sleep 600; :", arg}; }

std::vector<int> pidsOf(const std::vector<ProfileHolder>& hs) {
  std::vector<int> out;
  for (auto& h : hs) out.push_back(h.pid);
  return out;
}

// True once the process's command line is in place: right after a spawn returns, the new
// program may still be setting up its arguments.
bool argsReady(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  return waitUntil([&] { return lanwo::testing::readFile(path).find("sleep 600") != std::string::npos; }, 20s);
}

const ProfileHolder* find(const std::vector<ProfileHolder>& hs, int pid) {
  for (auto& h : hs)
    if (h.pid == pid) return &h;
  return nullptr;
}

std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST(ProfileHolders, TheSwitchMustNameExactlyThatProfile) {
  TempDir dir;
  const std::string profiles = dir / "profiles", profile = profiles + "/a";
  fs::create_directories(profile);
  fs::create_directories(profiles + "/ab");
  struct Case {
    std::string arg;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"--user-data-dir=" + profile, true},
      {"--user-data-dir=" + profile + "/", true},
      {"--user-data-dir=" + profiles + "/./b/../a", true},
      {"--user-data-dir=a", true},  // relative to the process's working folder
      {"--user-data-dir=" + profiles + "/ab", false},
      {"--user-data-dir=" + profiles, false},
      {"--user-data-dir=" + profile + "/Default", false},
      {"--user-data-dir-x=" + profile, false},
      {"x--user-data-dir=" + profile, false},
      {profile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    SpawnOptions so;
    so.argv = holderArgv(c.arg);
    so.cwd = profiles;
    auto p = Process::spawn(so);
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_TRUE(argsReady(p->pid()));
    auto hs = profileHolders(profile);
    const ProfileHolder* h = find(hs, p->pid());
    EXPECT_EQ(h != nullptr, c.holds);
    EXPECT_EQ(processUsesProfile(p->pid(), profile), c.holds);
    if (h) {
      EXPECT_TRUE(h->leadsGroup);
      EXPECT_EQ(h->lineage, Lineage::ThisProcess);
    }
    // The profile named in other spellings finds the same process.
    if (c.holds) {
      EXPECT_NE(find(profileHolders(profile + "/"), p->pid()), nullptr);
      EXPECT_NE(find(profileHolders(profiles + "/ab/../a"), p->pid()), nullptr);
    }
  }
}

TEST(ProfileHolders, OnlyTheTopmostProcessOfATreeIsAHolderAndEndsWithItsHelpers) {
  TempDir dir;
  const std::string profile = dir / "p";
  fs::create_directories(profile);
  const std::string arg = "--user-data-dir=" + profile;
  // An outer shell whose inner shell (its helper) carries the same switch, in a session and
  // process group of its own: a signal to the outer one's group does not reach it.
  SpawnOptions so;
  so.argv = {"/bin/sh", "-c", "setsid /bin/sh -c 'sleep 600; :' " + arg + "; :", arg};
  auto p = Process::spawn(so);
  ASSERT_TRUE(p) << p.error().message();
  // Settled: the inner shell alone beside the outer one, its sleep started. Until then a
  // forked copy carries the same arguments for a moment (setsid may fork first; the inner
  // shell forks before its child becomes sleep).
  int inner = 0;
  ASSERT_TRUE(waitUntil([&] {
    std::vector<int> others;
    int sleeping = 0;  // the parent of a running "sleep 600"
    for (const auto& e : fs::directory_iterator("/proc")) {
      int pid = std::atoi(e.path().filename().c_str());
      if (pid <= 0 || pid == p->pid()) continue;
      if (processUsesProfile(pid, profile)) others.push_back(pid);
      const std::string dir = "/proc/" + std::to_string(pid);
      if (lanwo::testing::readFile(dir + "/cmdline") == std::string("sleep\0" "600\0", 10)) {
        std::string stat = lanwo::testing::readFile(dir + "/stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos) sleeping = std::atoi(stat.c_str() + close + 4);  // ") S <ppid>"
      }
    }
    if (others.size() != 1 || others[0] != sleeping) return false;
    inner = others[0];
    return true;
  }, 20s));
  struct Kill {
    int pid;
    ~Kill() { ::kill(-pid, SIGKILL); }
  } kill{inner};
  auto hs = profileHolders(profile);
  ASSERT_EQ(pidsOf(hs), std::vector<int>{p->pid()});
  EXPECT_EQ(hs[0].helpers, std::vector<int>{inner});

  EXPECT_TRUE(signalProcess(hs[0], profile, EndSignal::Ask));
  EXPECT_TRUE(waitUntil([&] { return !processRunning(inner); }, 20s)) << "the helper was not signalled";
  EXPECT_TRUE(p->waitUntil(Clock::now() + 20s));
  EXPECT_TRUE(profileHolders(profile).empty());
}

TEST(ProfileHolders, LineageAndEnding) {
  TempDir dir;
  const std::string profile = dir / "p";
  fs::create_directories(profile);
  const auto argv = holderArgv("--user-data-dir=" + profile);

  // Left behind: its starter is gone.
  pid_t orphan = lanwo::testing::startDetached(argv);
  ASSERT_GT(orphan, 0);
  // The child of another running copy of this program.
  auto copy = lanwo::testing::startUnderCopy(argv);
  ASSERT_GT(copy.second, 0);
  struct End {
    std::pair<pid_t, pid_t> c;
    pid_t o;
    ~End() {
      lanwo::testing::endCopy(c);
      ::kill(-o, SIGKILL);
    }
  } end{copy, orphan};

  std::vector<ProfileHolder> hs;
  ASSERT_TRUE(waitUntil([&] {
    hs = profileHolders(profile);
    return hs.size() == 2;
  }, 20s)) << hs.size();
  const ProfileHolder* o = find(hs, orphan);
  const ProfileHolder* c = find(hs, copy.second);
  ASSERT_TRUE(o && c);
  EXPECT_EQ(o->lineage, Lineage::Orphan);
  EXPECT_TRUE(o->leadsGroup);
  EXPECT_EQ(c->lineage, Lineage::OtherInstance);
  EXPECT_TRUE(c->leadsGroup);

  // Asked to end, the orphan's group goes (its sleep with it); the other stays.
  EXPECT_TRUE(signalProcess(*o, profile, EndSignal::Ask));
  EXPECT_TRUE(waitUntil([&] { return !processRunning(orphan); }, 20s));
  EXPECT_TRUE(waitUntil([&] { return ::kill(-orphan, 0) != 0; }, 20s)) << "the group outlived its leader";
  EXPECT_TRUE(processRunning(copy.second));
  EXPECT_EQ(pidsOf(profileHolders(profile)), std::vector<int>{copy.second});
  EXPECT_TRUE(signalProcess(*c, profile, EndSignal::Force));
  EXPECT_TRUE(waitUntil([&] { return !processRunning(copy.second); }, 20s));
  // A process that has gone is no failure; this process is never signalled.
  EXPECT_TRUE(signalProcess(*o, profile, EndSignal::Force));
  EXPECT_FALSE(signalProcess(ProfileHolder{static_cast<int>(::getpid()), false, Lineage::Orphan, {}}, profile, EndSignal::Ask));
  EXPECT_FALSE(processRunning(0));
}

TEST(ProfileLock, ReadFromTheLink) {
  const std::string host = hostName();
  struct Case {
    std::string target;  // empty: no lock
    bool present;
    std::string host;
    int pid;
    bool thisHost;
  };
  const std::vector<Case> cases = {
      {"", false, "", 0, false},
      {host + "-4242", true, host, 4242, true},
      {"other-host-77", true, "other-host", 77, false},
      {host + "-x1", true, host, 0, true},
      {host + "-", true, host, 0, true},
      {"nodash", true, "", 0, false},
      {host + "-99999999999999", true, host, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    if (!c.target.empty()) fs::create_symlink(c.target, dir / "SingletonLock");
    auto l = readProfileLock(dir.path());
    EXPECT_EQ(l.present, c.present);
    EXPECT_EQ(l.host, c.host);
    EXPECT_EQ(l.pid, c.pid);
    EXPECT_EQ(l.thisHost, c.thisHost);
  }
  // A plain file in its place is a lock, whose holder is unknown.
  TempDir dir;
  lanwo::testing::writeFile(dir / "SingletonLock", "x");
  auto l = readProfileLock(dir.path());
  EXPECT_TRUE(l.present);
  EXPECT_EQ(l.pid, 0);
}

TEST(ProfileLock, RemovedWithItsCompanions) {
  TempDir dir;
  fs::create_symlink(hostName() + "-1", dir / "SingletonLock");
  fs::create_symlink("/nonexistent/SingletonSocket", dir / "SingletonSocket");
  fs::create_symlink("123", dir / "SingletonCookie");
  lanwo::testing::writeFile(dir / "Local State", "{}");
  ASSERT_TRUE(removeProfileLock(dir.path()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Local State"});
  // Nothing left to remove is no failure.
  EXPECT_TRUE(removeProfileLock(dir.path()));
}

}  // namespace
}  // namespace lanwo::platform

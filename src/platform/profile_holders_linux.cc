/*
 * Finds the processes whose command line names a profile folder by walking /proc, sorts them into
 * trees and reports the top of each with its helpers and lineage. Both folder paths go through
 * normalise before carries compares them, so different spellings of one folder match. The scan
 * keeps nothing between calls: a ProfileHolder is a snapshot whose pids can go stale, which is why
 * signalProcess asks processUsesProfile again before it signals a helper. The lock functions work
 * on the folder alone and do not consult the process scan.
 */
#include "platform/profile_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/files.h"
#include "platform/proc_linux.h"

namespace lanwo::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSwitch = "--user-data-dir=";
// Command lines are read up to this size; Chromium's own stay far below it.
constexpr size_t kMaxCmdline = 1 << 20;
// Ancestors looked at when judging who started a process.
constexpr int kMaxDepth = 32;

using proc::ended;
using proc::Stat;

// Absolute, normalised, links resolved as far as the path exists, no trailing separator.
std::string normalise(const std::string& path, const fs::path& base) {
  fs::path p(path);
  if (p.is_relative()) p = base / p;
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) c = p;
  c = c.lexically_normal();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string workingDir(int pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  // readlink writes no terminating NUL, so the string is built from the returned length. When the
  // link can't be read, "/" stands in as the base for relative values.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "/";
  return std::string(buf, static_cast<size_t>(n));
}

// Whether the process's command line has the profile switch for want (already normalised).
bool carries(int pid, const std::string& want) {
  auto cmd = proc::read("/proc/" + std::to_string(pid) + "/cmdline", kMaxCmdline);
  // Cheap filter: most processes never mention the switch and skip the splitting and path
  // resolution below.
  if (!cmd || cmd->find(kSwitch) == std::string::npos) return false;
  std::optional<std::string> cwd;
  size_t start = 0;
  while (start < cmd->size()) {
    size_t end = cmd->find('\0', start);
    if (end == std::string::npos) end = cmd->size();
    std::string_view arg(cmd->data() + start, end - start);
    // The switch must begin an argument, so a mention inside another argument (a shell's "-c"
    // text, say) does not count; an empty value is skipped.
    if (arg.starts_with(kSwitch) && arg.size() > kSwitch.size()) {
      std::string value(arg.substr(kSwitch.size()));
      // The working folder is looked up at most once, and only for a relative value; an absolute
      // one ignores the base.
      if (value[0] != '/' && !cwd) cwd = workingDir(pid);
      if (normalise(value, cwd ? fs::path(*cwd) : fs::path("/")) == want) return true;
    }
    start = end + 1;
  }
  return false;
}

// The file behind a process's executable, as device and inode (the name may read
// "(deleted)" after an update replaced the file; the inode still tells).
std::optional<std::pair<dev_t, ino_t>> exeOf(const std::string& procExe) {
  struct stat st {};
  if (::stat(procExe.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

Lineage lineageOf(int ppid) {
  const int self = static_cast<int>(::getpid());
  const auto own = exeOf("/proc/self/exe");
  int a = ppid;
  for (int depth = 0; depth < kMaxDepth && a > 1; depth++) {
    // Tested before the executable, because this process runs the same file and would otherwise be
    // reported as OtherInstance.
    if (a == self) return Lineage::ThisProcess;
    auto st = proc::stat(a);
    if (!st || ended(st->state)) break;
    // Without the check of own, two failed lookups would compare equal and an unreadable ancestor
    // would pass for another instance.
    if (own && exeOf("/proc/" + std::to_string(a) + "/exe") == own) return Lineage::OtherInstance;
    a = st->ppid;
  }
  return Lineage::Orphan;
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

std::vector<ProfileHolder> profileHolders(const std::string& profileDir) {
  std::vector<ProfileHolder> out;
  if (profileDir.empty()) return out;
  std::error_code ec;
  const std::string want = normalise(profileDir, fs::current_path(ec));
  const int self = static_cast<int>(::getpid());
  std::map<int, Stat> using_;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    int pid = std::atoi(e->d_name);
    if (pid <= 1 || pid == self) continue;
    if (!carries(pid, want)) continue;
    auto st = proc::stat(pid);
    if (!st || ended(st->state)) continue;
    using_[pid] = *st;
  }
  ::closedir(d);
  // The topmost of each tree; every other process is a helper of the one it descends from.
  auto topOf = [&](int pid) {
    // With script 100, browser 101 and renderer 102 each the parent of the next, topOf(102) climbs
    // to 101, then 100, so helpers[100] becomes {101, 102}. The depth limit also ends the walk
    // should parent links read at different moments form a loop.
    for (int depth = 0; depth < kMaxDepth; depth++) {
      auto it = using_.find(pid);
      if (it == using_.end() || !using_.count(it->second.ppid)) break;
      pid = it->second.ppid;
    }
    return pid;
  };
  std::map<int, std::vector<int>> helpers;
  for (const auto& [pid, st] : using_) {
    int top = topOf(pid);
    if (top != pid) helpers[top].push_back(pid);
  }
  for (const auto& [pid, st] : using_) {
    if (using_.count(st.ppid)) continue;  // a helper, or the browser under its start script
    ProfileHolder h;
    h.pid = pid;
    h.leadsGroup = st.pgid == pid;
    h.lineage = lineageOf(st.ppid);
    h.helpers = helpers[pid];
    out.push_back(h);
  }
  return out;
}

bool processRunning(int pid) {
  if (pid <= 0) return false;
  auto st = proc::stat(pid);
  return st && !ended(st->state);
}

bool processUsesProfile(int pid, const std::string& profileDir) {
  if (pid <= 0 || !processRunning(pid)) return false;
  std::error_code ec;
  return carries(pid, normalise(profileDir, fs::current_path(ec)));
}

Status signalProcess(const ProfileHolder& h, const std::string& profileDir, EndSignal s) {
  const int self = static_cast<int>(::getpid());
  // Pids 0 and 1 must not get through: kill(-1) signals every process this one may signal, and
  // kill(0) its own group.
  if (h.pid <= 1 || h.pid == self) return Err("不能结束这个进程");
  const int sig = s == EndSignal::Ask ? SIGTERM : SIGKILL;
  // Holds the last failure, so one refused signal does not keep the others from being sent.
  int err = 0;
  if (h.leadsGroup && ::kill(-h.pid, sig) != 0 && errno != ESRCH) err = errno;
  if (::kill(h.pid, sig) != 0 && errno != ESRCH) err = errno;
  // Helpers outside the group; each checked again, as its pid may have been reused since the scan.
  for (int pid : h.helpers) {
    if (pid <= 1 || pid == self || !processUsesProfile(pid, profileDir)) continue;
    if (::kill(pid, sig) != 0 && errno != ESRCH) err = errno;
  }
  if (err != 0) return Err("kill " + std::to_string(h.pid) + ": " + errnoText(err));
  return {};
}

ProfileLock readProfileLock(const std::string& profileDir) {
  ProfileLock l;
  const std::string path = (fs::path(profileDir) / "SingletonLock").string();
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  // An entry that exists but is no link still counts as present, with host empty and pid 0.
  if (n < 0) {
    struct stat st {};
    l.present = ::lstat(path.c_str(), &st) == 0;
    return l;
  }
  l.present = true;
  std::string target(buf, static_cast<size_t>(n));
  // Splits at the last dash, since host names may contain dashes: "my-pc-4321" gives host "my-pc"
  // and pid 4321.
  auto dash = target.rfind('-');
  if (dash == std::string::npos) return l;
  l.host = target.substr(0, dash);
  std::string digits = target.substr(dash + 1);
  // At most nine digits, so the value always fits an int; otherwise pid stays 0 while host is
  // still filled in.
  if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos)
    l.pid = std::atoi(digits.c_str());
  l.thisHost = !l.host.empty() && l.host == hostName();
  return l;
}

Status removeProfileLock(const std::string& profileDir) {
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    const std::string path = (fs::path(profileDir) / name).string();
    // unlink removes the link itself, not its target. The first real failure returns at once and
    // leaves the later names in place.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(osError("remove", path, errno));
  }
  return {};
}

}  // namespace lanwo::platform

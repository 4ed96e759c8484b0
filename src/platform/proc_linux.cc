/*
 * Reads process state from /proc and, by parsing the entry of one process after another, tells
 * whether a group still has a live member.
 */
#include "platform/proc_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lanwo::platform::proc {

std::optional<std::string> read(const std::string& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop like end of file; nullopt means only that the open failed.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() >= max) break;
  }
  ::close(fd);
  return out;
}

std::optional<Stat> stat(int pid) {
  auto s = read("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!s) return std::nullopt;
  // The last ')' ends the name: "42 (a) b) S 1 42" gives state S, ppid 1, pgid 42.
  auto close = s->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Stat st;
  if (std::sscanf(s->c_str() + close + 1, " %c %d %d", &st.state, &st.ppid, &st.pgid) != 3) return std::nullopt;
  return st;
}

bool groupRunning(int pgid) {
  // kill(-pgid, 0) with 0 would ask about the caller's own group.
  if (pgid <= 0) return false;
  // No member at all, not even one waiting to be reaped: the common answer, without a scan.
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  DIR* d = ::opendir("/proc");
  // The group was not reported gone, so without a scan it counts as running.
  if (!d) return true;
  bool running = false;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    auto st = stat(std::atoi(e->d_name));
    // A process that vanished since readdir gives no stat and is skipped.
    if (st && st->pgid == pgid && !ended(st->state)) {
      running = true;
      break;
    }
  }
  ::closedir(d);
  return running;
}

}  // namespace lanwo::platform::proc

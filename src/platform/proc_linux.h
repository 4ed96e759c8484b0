// What /proc says about processes, for the Linux side of this folder only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lanwo::platform::proc {

// A whole /proc file (these report no size, so they are read to their end), up to max bytes.
std::optional<std::string> read(const std::string& path, size_t max);

struct Stat {
  char state = '?';
  int ppid = 0;
  int pgid = 0;
};
// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses).
std::optional<Stat> stat(int pid);

// A process in this state has ended (it may still wait to be reaped).
inline bool ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Whether a process of the group pgid is still running (not merely waiting to be reaped).
bool groupRunning(int pgid);

}  // namespace lanwo::platform::proc

// Our browsers as /proc shows them (Linux): the processes whose command line names a profile
// below a root folder. A browser's helpers name the same profile as the browser, so the
// distinct profiles are the browsers open.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"

namespace lanwo::testing {

struct BrowserProc {
  std::string pid;
  std::string profile;  // the folder below root
  std::string type;     // "browser", or the helper's --type= value
  char state = '?';     // as /proc/<pid>/stat has it
  int64_t pssKiB = 0;   // only when asked for
};

inline std::vector<BrowserProc> browserProcs(const std::string& root, bool withMemory = false) {
  std::vector<BrowserProc> out;
  std::error_code ec;
  const std::string flag = "--user-data-dir=" + root + "/";
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readFile(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    auto at = cmd.find(flag);
    if (at == std::string::npos) continue;
    BrowserProc p;
    p.pid = name;
    auto end = cmd.find(' ', at);
    p.profile = cmd.substr(at + flag.size(), end == std::string::npos ? std::string::npos : end - at - flag.size());
    auto type = cmd.find("--type=");
    p.type = type == std::string::npos ? "browser" : cmd.substr(type + 7, cmd.find(' ', type) - type - 7);
    std::string stat = readFile(e.path() / "stat");
    if (auto close = stat.rfind(')'); close != std::string::npos && close + 2 < stat.size()) p.state = stat[close + 2];
    if (withMemory) {
      std::string roll = readFile(e.path() / "smaps_rollup");
      if (auto at = roll.find("\nPss:"); at != std::string::npos) p.pssKiB = std::atoll(roll.c_str() + at + 5);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The profiles below root that a running process has open.
inline std::set<std::string> profilesInUse(const std::string& root) {
  std::set<std::string> out;
  for (const auto& p : browserProcs(root)) out.insert(p.profile);
  return out;
}

// The summed PSS (KiB) of those processes, and how many profiles they have open.
inline std::pair<int64_t, int> browserMemory(const std::string& root) {
  int64_t kib = 0;
  std::set<std::string> profiles;
  for (const auto& p : browserProcs(root, true)) {
    kib += p.pssKiB;
    profiles.insert(p.profile);
  }
  return {kib, static_cast<int>(profiles.size())};
}

}  // namespace lanwo::testing

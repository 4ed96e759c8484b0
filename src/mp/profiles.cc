#include "mp/profiles.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace lanwo::mp {

namespace fs = std::filesystem;

int CleanupOrphanProfiles(const std::string& dataDir, const std::vector<Account>& accounts) {
  std::set<std::string> keep;
  for (const auto& a : accounts) {
    if (a.profileDir.empty()) continue;
    fs::path p(a.profileDir);
    // A trailing separator leaves an empty last element; use the one before it.
    std::string name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();
    if (!name.empty()) keep.insert(name);
  }
  std::error_code ec;
  fs::directory_iterator it(fs::path(dataDir) / "profiles", ec);
  if (ec) return 0;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // Only real folders: a link is left alone (symlink_status does not follow it).
    if (it->symlink_status(sec).type() != fs::file_type::directory || sec) continue;
    if (keep.count(it->path().filename().string())) continue;
    doomed.push_back(it->path());
  }
  int removed = 0;
  for (const auto& p : doomed) {
    std::error_code rec;
    fs::remove_all(p, rec);
    if (!rec) ++removed;
  }
  return removed;
}

}  // namespace lanwo::mp

#include "mp/profiles.h"


#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/crypto.h"
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"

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
  const std::string root = dataDir + "/profiles";
  auto folder = platform::Folder::open(root);
  if (!folder) return 0;
  auto entries = folder->list();
  if (!entries) return 0;
  std::vector<std::string> doomed;
  for (const auto& e : *entries) {
    // Only real folders: a link is left alone (the listing does not follow it).
    if (e.kind != platform::EntryKind::Folder) continue;
    if (keep.count(e.name)) continue;
    doomed.push_back(root + "/" + e.name);
  }
  int removed = 0;
  for (const auto& p : doomed)
    if (platform::removeTree(p)) ++removed;
  return removed;
}

std::string deletableProfileFolder(const std::string& dataDir, const std::string& profileDir) {
  if (profileDir.empty() || dataDir.empty() || profileDir.find('\0') != std::string::npos) return "";
  const std::string root = platform::realPath(dataDir + "/profiles");
  if (root.empty()) return "";
  // The named path itself must be a folder, not a link to one (a link may lead to another
  // account's profile or anywhere else).
  std::string named = profileDir;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  auto info = platform::pathFacts(named, false);
  if (!info || info->kind != platform::EntryKind::Folder) return "";
  const std::string real = platform::realPath(named);
  if (real.empty() || real.size() <= root.size() + 1 || !real.starts_with(root + "/")) return "";
  // Directly inside: one more element, no further separator.
  if (real.find('/', root.size() + 1) != std::string::npos) return "";
  return real;
}

Result<std::string> moveProfileAside(const std::string& dataDir, const std::string& profileDir) {
  const std::string real = deletableProfileFolder(dataDir, profileDir);
  if (real.empty()) return std::string();
  const size_t slash = real.rfind('/');
  const std::string root = real.substr(0, slash), name = real.substr(slash + 1);
  LW_TRY(std::string rnd, randomBytes(6));
  const std::string aside = root + "/.removed-" + name + "-" + hexEncode(rnd);
  LW_CHECK(platform::renameReplace(real, aside));
  return aside;
}

void removeFolder(const std::string& path) {
  if (path.empty()) return;
  (void)platform::removeTree(path);
}

}  // namespace lanwo::mp

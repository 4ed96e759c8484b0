// The parts of file_ops that are the same on every system.
#include "platform/file_ops.h"

#include <fmt/format.h>

#include "platform/folder.h"
#include "platform/system.h"

namespace lanwo::platform {

Result<std::string> makeTempFolder(const std::string& prefix) {
  const std::string root = tempFolder();
  if (root.empty()) return Err("mkdir: the system names no folder for temporary files");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string dir = fmt::format("{}/{}{:012x}", root, prefix, quickRandom() & 0xffffffffffffULL);
    auto made = makePrivateFolder(dir);
    if (made) return dir;
    // Taken by another name drawn the same: draw again; anything else is the answer.
    auto there = pathFacts(dir, false);
    if (!there || there->kind == EntryKind::Missing) return Err(made.error());
  }
  return Err("mkdir " + root + "/" + prefix + "…: no free name");
}

}  // namespace lanwo::platform

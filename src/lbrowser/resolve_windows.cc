// What the browser search looks for on Windows: the executables' names, the folders Chrome
// (and, last, Edge, which every Windows 10 and 11 has) install into, and how the settings
// dialog explains the search.
#include "lbrowser/resolve.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"

namespace lanwo::lbrowser {

const std::vector<std::string>& exeNames() {
  static const std::vector<std::string> names = {"zaduvovevezu.exe", "chrome.exe", "Chrome.exe", "360chrome.exe",
                                                 "msedge.exe"};
  return names;
}

std::vector<std::string> standardInstallDirs() {
  std::vector<std::string> dirs;
  auto add = [&](const char* var, const char* below) {
    const char* base = std::getenv(var);
    if (base && *base) dirs.push_back(std::string(base) + below);
  };
  add("LOCALAPPDATA", "\\Google\\Chrome\\Application");
  add("ProgramFiles", "\\Google\\Chrome\\Application");
  add("ProgramFiles(x86)", "\\Google\\Chrome\\Application");
  add("ProgramFiles(x86)", "\\Microsoft\\Edge\\Application");
  add("ProgramFiles", "\\Microsoft\\Edge\\Application");
  return dirs;
}

LookupText lookupText(const std::string& workDir, const RegistryPlaces& registry) {
  Resolver r;
  r.workDir = workDir;
  LookupText t;
  t.order = fmt::format(
      "查找顺序：上面填的路径 → 注册表 HKCU\\{}\\{}（没有时 HKLM 下同名）→ 环境变量 {}（目录，或下载地址，支持 302 跳转）→ "
      "下载地址 → 已解压在 {} 的浏览器 → 系统装的 Chrome / Edge（{}）→ 内置地址。"
      "下载后用 7z 解压到 {}，并写回注册表。",
      registry.user, kRegistryValue, kEnvVar, r.InstallDir(), join(standardInstallDirs(), "、"), r.InstallDir());
  t.pathHint = "优先级最高，留空则走注册表→环境变量→系统的 Chrome / Edge";
  t.urlHint = fmt::format("留空则读环境变量 {}", kEnvVar);
  t.pathExample = "D:\\lib\\zaduvovevezu";
  t.folderExample = "D:\\视频\\重新思考赚钱这件事";
  return t;
}

}  // namespace lanwo::lbrowser

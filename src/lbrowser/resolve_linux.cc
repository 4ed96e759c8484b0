// What the browser search looks for on Linux: the executables' names, the folders a package
// manager installs browsers into, and how the settings dialog explains the search.
#include "lbrowser/resolve.h"

#include <fmt/format.h>

#include "base/text.h"

namespace lanwo::lbrowser {

const std::vector<std::string>& exeNames() {
  static const std::vector<std::string> names = {"zaduvovevezu", "chrome",   "Chrome",          "360chrome",
                                                 "chromium",     "chromium-browser", "google-chrome"};
  return names;
}

std::vector<std::string> standardInstallDirs() {
  return {"/usr/lib/chromium", "/usr/lib/chromium-browser", "/opt/google/chrome"};
}

LookupText lookupText(const std::string& workDir, const RegistryPlaces& registry) {
  Resolver r;
  r.workDir = workDir;
  const std::string record = registry.user.empty() ? registry.machine : registry.user;
  LookupText t;
  t.order = fmt::format(
      "查找顺序：上面填的路径 → 记录文件 {}（没有时 {}）→ 环境变量 {}（目录，或下载地址，支持 302 跳转）→ "
      "下载地址 → 已解压在 {} 的浏览器 → 系统装的 Chromium / Chrome（{}）→ 内置地址。"
      "下载后用 7z 解压到 {}，并把目录写进记录文件。",
      record, registry.machine, kEnvVar, r.InstallDir(), join(standardInstallDirs(), "、"), r.InstallDir());
  t.pathHint = "优先级最高，留空则走记录文件→环境变量→系统的 Chromium";
  t.urlHint = fmt::format("留空则读环境变量 {}", kEnvVar);
  t.pathExample = "/usr/lib/chromium";
  t.folderExample = "~/视频/重新思考赚钱这件事";
  return t;
}

}  // namespace lanwo::lbrowser

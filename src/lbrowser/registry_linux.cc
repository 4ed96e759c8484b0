/*
 * Keeps the remembered browser directory in a text file per user, with a machine-wide file as
 * fallback for reading. File access goes through the platform helpers, and their failures become
 * the messages returned here.
 */
#include "lbrowser/registry.h"


#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/process.h"

namespace lanwo::lbrowser {

namespace fs = std::filesystem;

RegistryPlaces RegistryPlaces::standard() {
  RegistryPlaces f;
  std::string base;
  // The variable counts only as an absolute path; otherwise HOME decides, so HOME=/home/u gives
  // /home/u/.config/zadezuvuz/zaduvovevezu.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  }
  // Left empty when neither variable helps; the reader then skips this place and the writer
  // returns an error.
  if (!base.empty()) f.user = base + "/" + kRegistryKey + "/" + kRegistryValue;
  f.machine = std::string("/etc/") + kRegistryKey + "/" + kRegistryValue;
  return f;
}

namespace {

std::string readRecord(const std::string& path) {
  if (path.empty()) return "";
  // One directory path; a record is tiny, so anything large is not ours.
  auto text = platform::readSmallFile(path, 64 * 1024);
  // A failed read looks like a blank record, so the search moves on to the next file. Trimming
  // removes the newline the writer adds.
  return text ? trimSpace(*text) : std::string();
}

}  // namespace

Result<std::string> ReadRegistryPath(const RegistryPlaces& files) {
  for (const auto* p : {&files.user, &files.machine}) {
    std::string v = readRecord(*p);
    if (!v.empty()) return v;
  }
  // The message names the directory of the per-user file, or the bare key without one.
  std::string key = files.user.empty() ? std::string(kRegistryKey) : fs::path(files.user).parent_path().string();
  return Err(fmt::format("注册表 {}\\{} 未找到", key, kRegistryValue));
}

Status WriteRegistryPath(const std::string& dir, const RegistryPlaces& files) {
  if (trimSpace(dir).empty()) return Err("目录为空");
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) return Err("写入注册表失败: " + ec.message());
  if (files.user.empty()) return Err("打开注册表 " + std::string(kRegistryKey) + " 失败: 没有用户配置目录");
  fs::path file(files.user);
  fs::path key = file.parent_path();
  if (auto made = platform::makeDirs(key.string()); !made)
    return Err(fmt::format("打开注册表 {} 失败: {}", key.string(), made.error().message()));

  // Crash-safe: a reader sees the old record or the new one.
  std::string content = abs.lexically_normal().string() + "\n";
  auto saved = platform::saveFile(file.string(), content, platform::FileMode::Shared);
  if (!saved) return Err("写入注册表失败: " + saved.error().message());
  return Ok();
}

}  // namespace lanwo::lbrowser

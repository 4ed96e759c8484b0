/*
 * Keeps the remembered browser directory in a small text file, one per user with a machine-wide
 * fallback. Reading returns the first record that is not blank and treats an unreadable one as
 * absent. Writing makes the directory absolute and swaps the per-user file in by rename.
 */
#include "lbrowser/registry.h"

#include <fcntl.h>
#include <unistd.h>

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

RegistryFiles RegistryFiles::standard() {
  RegistryFiles f;
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  }
  // Without a usable variable, user stays empty: reading skips it and writing refuses.
  if (!base.empty()) f.user = base + "/" + kRegistryKey + "/" + kRegistryValue;
  f.machine = std::string("/etc/") + kRegistryKey + "/" + kRegistryValue;
  return f;
}

namespace {

std::string readRecord(const std::string& path) {
  if (path.empty()) return "";
  std::error_code ec;
  // Also keeps a directory or a pipe from being opened; opening a pipe for reading could block.
  if (!fs::is_regular_file(path, ec)) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string s;
  // One directory path; a record is tiny, so anything large is not ours.
  s.resize(64 * 1024);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  // A file shorter than the buffer ends the read early, so gcount() gives the real length: a
  // 20-byte record leaves 20 characters.
  s.resize(static_cast<size_t>(in.gcount()));
  return trimSpace(s);
}

}  // namespace

Result<std::string> ReadRegistryPath(const RegistryFiles& files) {
  for (const auto* p : {&files.user, &files.machine}) {
    std::string v = readRecord(*p);
    if (!v.empty()) return v;
  }
  std::string key = files.user.empty() ? std::string(kRegistryKey) : fs::path(files.user).parent_path().string();
  return Err(fmt::format("注册表 {}\\{} 未找到", key, kRegistryValue));
}

Status WriteRegistryPath(const std::string& dir, const RegistryFiles& files) {
  if (trimSpace(dir).empty()) return Err("目录为空");
  std::error_code ec;
  // Resolved against the current directory now, so the record means the same to a process started
  // elsewhere.
  fs::path abs = fs::absolute(dir, ec);
  if (ec) return Err("写入注册表失败: " + ec.message());
  if (files.user.empty()) return Err("打开注册表 " + std::string(kRegistryKey) + " 失败: 没有用户配置目录");
  fs::path file(files.user);
  fs::path key = file.parent_path();
  fs::create_directories(key, ec);
  if (ec) return Err(fmt::format("打开注册表 {} 失败: {}", key.string(), ec.message()));

  // Temporary file, then rename: a reader sees the old record or the new one.
  std::string tmp = file.string() + ".tmp";
  // The temporary file sits beside the record, which keeps the rename within one directory.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err("写入注册表失败: " + platform::errnoText(errno));
  std::string content = abs.lexically_normal().string() + "\n";
  ssize_t n = ::write(fd, content.data(), content.size());
  // Saved here because close() may overwrite errno.
  int werr = errno;
  // A failed close counts as a failed write, but does not hide an earlier write error.
  if (::close(fd) != 0 && n >= 0) {
    n = -1;
    werr = errno;
  }
  if (n != static_cast<ssize_t>(content.size())) {
    ::unlink(tmp.c_str());
    // A short write sets no errno, so 12 bytes written out of 30 are reported as EIO.
    return Err("写入注册表失败: " + platform::errnoText(n < 0 ? werr : EIO));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved before unlink() can change it.
    int e = errno;
    ::unlink(tmp.c_str());
    return Err("写入注册表失败: " + platform::errnoText(e));
  }
  return Ok();
}

}  // namespace lanwo::lbrowser

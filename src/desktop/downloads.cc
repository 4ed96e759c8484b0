// Names for files the page downloads: the same on every system.

#include "desktop/window.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lanwo::desktop {

namespace {

// How many "name (k)" a download tries before it gives up.
constexpr int kMaxSameNames = 999;

}  // namespace

std::string downloadName(const std::string& suggested) {
  std::string n = suggested;
  // A name that ends in "/" is empty after this and comes out as "download".
  if (auto sep = n.find_last_of('/'); sep != std::string::npos) n = n.substr(sep + 1);
  for (char& c : n)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') c = '_';
  // For a name of only dots and spaces, such as "..", the search gives npos and erase clears the
  // whole string.
  n.erase(0, n.find_first_not_of(". "));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty()) return "download";
  if (n.size() > kMaxDownloadName) {
    size_t dot = n.rfind('.');
    std::string ext = dot != std::string::npos && n.size() - dot <= 16 ? n.substr(dot) : "";
    // A 250-byte name ending in ".pdf" keeps 196 bytes plus those 4. ext has at most 16 bytes, so
    // the subtraction cannot wrap; a longer ending counts as part of the name and is cut with it.
    size_t keep = kMaxDownloadName - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(n[keep]) & 0xC0) == 0x80) keep--;  // not inside a character
    n = n.substr(0, keep) + ext;
  }
  return n;
}

Result<std::string> reserveDownload(const std::string& dir, const std::string& suggested) {
  const std::string name = downloadName(suggested);
  const auto [stem, ext] = platform::splitExtension(name);
  for (int k = 0; k <= kMaxSameNames; k++) {
    std::string path = platform::joinPath(dir, k == 0 ? name : stem + " (" + std::to_string(k) + ")" + ext);
    auto made = platform::createNewFile(path);
    if (made) return path;
    // Only a taken name leads to the next number; any other failure ends the search at once with
    // its cause.
    if (!made.error().is<platform::FileExists>()) return Err("无法创建文件 " + path + "：" + made.error().message());
  }
  return Err("下载文件夹里已有太多同名的文件：" + name);
}

}  // namespace lanwo::desktop

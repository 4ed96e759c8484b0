// Paths as the program's text: UTF-8, "/" between elements on every system (Windows takes
// "/" as well as "\" and the program converts at each system call), so joined paths compare,
// show and store the same way everywhere. Both separators are read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace lanwo::platform {

inline bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// dir and name with one "/" between them; name alone when dir is empty.
inline std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isPathSeparator(out.back())) out.push_back('/');
  out.append(name);
  return out;
}

template <class... More>
std::string joinPath(std::string_view dir, std::string_view name, More&&... more) {
  return joinPath(joinPath(dir, name), std::forward<More>(more)...);
}

// The folder a path names its last element in: "/a/b" -> "/a", "/a" -> "/", "C:/a" -> "C:/",
// "a" -> "" (trailing separators are not an element: "/a/b/" -> "/a").
inline std::string parentPath(std::string_view path) {
  while (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
  size_t p = path.find_last_of("/\\");
  if (p == std::string_view::npos) return "";
  size_t keep = p;
  while (keep > 0 && isPathSeparator(path[keep - 1])) keep--;
  if (keep == 0) return std::string(path.substr(0, 1));               // the root
  if (keep == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // a drive's root
  return std::string(path.substr(0, keep));
}

// A file name split at its last dot (not a leading one): "a.b.exe" -> {"a.b", ".exe"},
// ".hidden" -> {".hidden", ""}.
inline std::pair<std::string, std::string> splitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace lanwo::platform

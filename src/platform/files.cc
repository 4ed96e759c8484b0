// The parts of the file module that are the same on every system; the system calls are in
// files_<system>.cc.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>

namespace lanwo::platform {

Error osError(std::string_view op, const std::string& path, int err) {
  std::string msg = std::string(op) + " " + path + ": " + errnoText(err);
  if (err == ENOENT) return Error::withDetail(std::move(msg), FileMissing{});
  if (err == EACCES || err == EPERM) return Error::withDetail(std::move(msg), AccessDenied{});
  return Error(std::move(msg));
}

std::string baseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t p = path.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

Result<std::string> InFile::readAll(int64_t maxBytes) {
  InFile& f = *this;
  LW_TRY(int64_t size, f.size());
  if (size > maxBytes) {
    FileTooLarge d;
    d.size = size;
    return Err(Error::withDetail("file too large", d));
  }
  // Read to the end (the file may have grown), but never keep more than maxBytes + 1.
  std::string data(static_cast<size_t>(size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    LW_TRY(size_t n, f.readFull(data.data() + got, data.size() - got));
    got += n;
    if (got < data.size()) break;
    if (static_cast<int64_t>(got) > maxBytes) {
      FileTooLarge d;
      d.size = static_cast<int64_t>(got);
      return Err(Error::withDetail("file too large", d));
    }
    data.resize(std::min<size_t>(data.size() * 2, static_cast<size_t>(maxBytes) + 1));
  }
  data.resize(got);
  return data;
}


}  // namespace lanwo::platform

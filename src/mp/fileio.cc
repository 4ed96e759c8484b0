/*
 * Reads local files through POSIX descriptors and turns failures into errors that carry the
 * system's reason. readSmallFile opens an InFile, compares its size with the limit and fills one
 * buffer through readFull; the InFile destructor closes the descriptor on every return path. An
 * fd_ of -1 marks an object that owns nothing, the state a move leaves behind.
 */
#include "mp/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lanwo::mp {

Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error(std::string(op) + " " + path + ": " + reason);
}

// Trailing separators go first, so "a/b/" gives "b". A path that is empty or only separators gives
// ".".
std::string baseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t p = path.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

Result<InFile> InFile::open(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path, errno));
  return InFile(fd, path);
}

InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<int64_t> InFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Err(osError("stat", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> InFile::readFull(char* buf, size_t n) {
  size_t got = 0;
  // read may deliver less than asked, so the loop goes on until n bytes are there or 0 signals the
  // end.
  while (got < n) {
    ssize_t r = ::read(fd_, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Err(osError("read", path_, errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes) {
  LW_TRY(InFile f, InFile::open(path));
  LW_TRY(int64_t size, f.size());
  if (size > maxBytes) {
    FileTooLarge d;
    d.size = size;
    return Err(Error::withDetail("file too large", d));
  }
  // Read to the end (the file may have grown), but never keep more than maxBytes + 1.
  std::string data(static_cast<size_t>(size) + 1, '\0');
  // The spare byte exposes growth at the limit: with size and maxBytes both 100, a file grown
  // since then yields 101 bytes and is refused.
  LW_TRY(size_t got, f.readFull(data.data(), data.size()));
  if (static_cast<int64_t>(got) > maxBytes) {
    FileTooLarge d;
    d.size = static_cast<int64_t>(got);
    return Err(Error::withDetail("file too large", d));
  }
  data.resize(got);
  return data;
}

}  // namespace lanwo::mp

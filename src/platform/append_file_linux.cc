/*
 * Keeps one raw descriptor per AppendFile, with -1 meaning none: open and nullDevice supply it, a
 * move leaves -1 behind, and the destructor closes what remains.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace lanwo::platform {

Result<AppendFile> AppendFile::open(const std::string& path) {
  int fd;
  // O_APPEND makes the kernel seek to the end at each write, so several writers don't overwrite
  // each other.
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path, errno));
  return AppendFile(fd);
}

Result<AppendFile> AppendFile::nullDevice() {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Err(osError("open", "/dev/null", errno));
  return AppendFile(fd);
}

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status AppendFile::write(std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err("write: " + errnoText(errno));
    // Without this exit a zero return would leave off unchanged and repeat the loop forever.
    if (n == 0) return Err("write: nothing written");
    off += static_cast<size_t>(n);
  }
  return Ok();
}

bool runningAsRoot() { return geteuid() == 0; }

}  // namespace lanwo::platform

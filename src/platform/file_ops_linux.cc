/*
 * Makes, writes, renames and removes files with POSIX calls, turning a failed call's errno into an
 * Error that mostly names the operation and the path. OutFile and AppendFile own one descriptor
 * per object, with -1 meaning none; a move leaves -1 behind, so that two objects never close the
 * same one. An OutFile is created, written, perhaps restarted, then closed: close reports a late
 * failure, which the destructor drops.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files.h"

namespace lanwo::platform {

// O_EXCL makes the check and the creation one step, so of two callers racing for one path only one
// succeeds. The umask narrows 0666: 022 gives 0644.
Status createNewFile(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // osError attaches no detail for EEXIST, so FileExists is added here for callers that must
    // tell a taken name from other failures.
    if (errno == EEXIST) return Err(Error::withDetail("create " + path + ": " + errnoText(EEXIST), FileExists{}));
    return Err(osError("create", path, errno));
  }
  ::close(fd);
  return Ok();
}

Status removeFile(const std::string& path) {
  // ENOENT also covers a missing parent folder.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(osError("remove", path, errno));
  return Ok();
}

Status removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Err(osError("remove", path, ec.value()));
  return Ok();
}

Status makePrivateFolder(const std::string& path) {
  // The umask can only take bits away from 0700. mkdir fails on a taken name, which makeTempFolder
  // relies on to draw another.
  if (::mkdir(path.c_str(), 0700) != 0) return Err(osError("mkdir", path, errno));
  return Ok();
}

std::string tempFolder() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  // Empty on failure, which makeTempFolder turns into an error.
  return ec ? std::string() : p.string();
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  // Works on the text without looking at the disk: "/a/b/../c" becomes "/a/c" even where b is a
  // link.
  return ec ? path : p.lexically_normal().string();
}

Status renameReplace(const std::string& from, const std::string& to) {
  // rename swaps the name in one step, but fails when the two paths are on different file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(Error("rename " + from + " " + to + ": " + errnoText(errno)));
  return Ok();
}

Result<OutFile> OutFile::create(const std::string& path) {
  int fd;
  // O_NOFOLLOW refuses a link only as the last element; links among the parent folders are
  // followed. 0644 counts only when the file is made.
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path, errno));
  return OutFile(fd, path);
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    // The file held until now is closed first, or its descriptor would leak; the result is
    // dropped, as in the destructor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write(const char* data, size_t n) {
  if (fd_ < 0) return Err("write " + path_ + ": file closed");
  // The system may take less than asked: of 10 bytes with 4 taken, data moves on by 4 and 6
  // remain.
  while (n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for it.
    if (w <= 0) return Err(osError("write", path_, w < 0 ? errno : EIO));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

Status OutFile::restart() {
  if (fd_ < 0) return Err("truncate " + path_ + ": file closed");
  // ftruncate leaves the offset alone: without lseek, a write after 100 bytes would start at 100,
  // behind a gap of zeros.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return Err(osError("truncate", path_, errno));
  return Ok();
}

Status OutFile::close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // Cleared before closing, so the destructor cannot close the number again after a failure, when
  // it may already belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return Err(osError("close", path_, errno));
  return Ok();
}

Result<AppendFile> AppendFile::open(const std::string& path) {
  int fd;
  // O_APPEND moves to the end at each write, so several descriptors can add to one log without
  // overwriting each other.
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
    // After a short write the rest goes out as a separate append, so another writer's text can
    // land in between.
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err("write: " + errnoText(errno));
    if (n == 0) return Err("write: nothing written");
    off += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace lanwo::platform

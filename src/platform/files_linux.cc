/*
 * Reads regular files, saves files through a temporary file and a rename, and resolves paths with
 * Linux calls. A read passes from readSmallFile through InFile::open to openRelative, which checks
 * what was really opened; readAll then draws on size and readFull. saveFile depends on its order:
 * write, flush, close, rename, flush the folder, so that the target's name never stands for
 * half-written text.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace lanwo::platform {

namespace fs = std::filesystem;

std::string errnoText(int err) {
  char buf[256];
  // This is the GNU strerror_r, which returns the text and may leave buf untouched, so the return
  // value is used and not buf.
  std::string reason = strerror_r(err, buf, sizeof buf);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// AT_FDCWD resolves a relative path against the current folder, so paths and names inside an open
// Folder pass the same checks.
Result<InFile> InFile::open(const std::string& path) { return openRelative(AT_FDCWD, path, path); }

Result<InFile> InFile::openRelative(int dirFd, const std::string& name, const std::string& path) {
  int fd;
  // Non-blocking, so a FIFO in place of the file does not wait for a writer.
  do fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path, errno));
  // From here f owns the descriptor, and each error return below closes it.
  InFile f(fd, path);
  struct stat st {};
  // Asks the descriptor and not the path, so the file checked is the file read, even if the name
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Err(osError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Err(Error::withDetail("open " + path + ": not a regular file", NotRegularFile{}));
  // O_NONBLOCK was needed only for opening. F_SETFL sets the flags as a whole, so the current ones
  // are read first and just that bit is cleared.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Err(osError("fcntl", path, errno));
  return f;
}

InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    // Closes the file held until now, which would otherwise leak.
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

// The size at this moment; readAll uses it as a first guess and still reads on to the end.
Result<int64_t> InFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Err(osError("stat", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<EntryFacts> InFile::info() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Err(osError("stat", path_, errno));
  // The kind needs no test, because openRelative lets only regular files through.
  return EntryFacts{EntryKind::File, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int32_t>(st.st_mtim.tv_nsec)};
}

// read may give less than asked, say 6 bytes and then 4 for n = 10, so it is repeated. readAll
// relies on this: it takes a short count as the end of the file.
Result<size_t> InFile::readFull(char* buf, size_t n) {
  size_t got = 0;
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
  return f.readAll(maxBytes);
}

Status saveFile(const std::string& path, std::string_view data, FileMode mode) {
  // Each save writes its own temporary file beside the target: two saves of one path at the
  // same time must not write into one shared name and rename a mix of both into place.
  std::string tmp = path + ".tmp-XXXXXX";
  const mode_t perm = mode == FileMode::OwnerOnly ? 0600 : 0644;
  int fd;
  // mkostemp replaces the six X in tmp itself, so tmp holds the real name from here on.
  do fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path + ".tmp", errno));
  // Callers pass errno by value, because close and unlink here may change it. openFd is -1 when
  // there is nothing left to close.
  auto fail = [&](std::string_view op, int e, int openFd) -> Status {
    if (openFd >= 0) ::close(openFd);
    ::unlink(tmp.c_str());
    return Err(osError(op, tmp, e));
  };
  // mkostemp makes the file 0600; a shared file gets its wider mode here (not under the umask).
  if (::fchmod(fd, perm) != 0) return fail("chmod", errno, fd);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno, fd);
    }
    off += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(fd) != 0) return fail("sync", errno, fd);
  // Passes -1 because Linux gives up the descriptor even when close fails; closing it again could
  // hit another thread's file.
  if (::close(fd) != 0) return fail("close", errno, -1);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Err(Error("rename " + tmp + " " + path + ": " + errnoText(e)));
  }
  // The rename itself is durable only once the folder is flushed.
  std::string dir = fs::path(path).parent_path().string();
  // A bare name such as "notes.txt" has an empty parent, which means the current folder.
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename is done by now: path holds the new text, and an error from here on says only that
  // the rename may not survive a crash.
  if (dfd < 0) return Err(osError("open", dir, errno));
  int rc = ::fsync(dfd);
  // Kept before close can change it.
  int e = errno;
  ::close(dfd);
  if (rc != 0) return Err(osError("sync", dir, e));
  return {};
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  auto exists = [&] { return Err(Error::withDetail("rename " + from + " " + to + ": " + errnoText(EEXIST), FileExists{})); };
  // The kernel checks and renames in one step, so a file that appears at the last moment is not
  // replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e == EEXIST) return exists();
  // These three codes can mean that the kernel or file system lacks this rename; any other is the
  // final answer.
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return Err(Error("rename " + from + " " + to + ": " + errnoText(e)));
  // No such rename on this file system: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) {
    e = errno;
    if (e == EEXIST) return exists();
    return Err(Error("link " + from + " " + to + ": " + errnoText(e)));
  }
  // Between link and unlink both names stand for the same file; if unlink fails, both remain and
  // the error tells the caller.
  if (::unlink(from.c_str()) != 0) return Err(osError("unlink", from, errno));
  return {};
}

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  // realpath needs room for PATH_MAX bytes, which buf has.
  if (!::realpath(path.c_str(), buf)) return "";
  return buf;
}

std::string openedPath(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

Status makeDirs(const std::string& dir) {
  // An empty dir counts as done, so the parent of a bare file name can be passed as it is.
  if (dir.empty()) return {};
  std::error_code ec;
  // Folders that are already there are no error.
  fs::create_directories(dir, ec);
  if (ec) return Err(osError("mkdir", dir, ec.value()));
  return {};
}

}  // namespace lanwo::platform

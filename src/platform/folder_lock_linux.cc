/*
 * Holds a folder by an flock on a lock file inside it: acquire opens or creates the file and locks
 * it, and the lock then lasts as long as the returned object keeps the descriptor.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace lanwo::platform {

Result<FolderLock> FolderLock::acquire(const std::string& dir) {
  std::string path = dir + "/" + kFileName;
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path, errno));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before close, which may overwrite errno; EWOULDBLOCK is what flock reports when
    // another open file holds the lock.
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Err(Error::withDetail("lock " + path + ": held by another program", FolderInUse{}));
    return Err(osError("lock", path, e));
  }
  return FolderLock(fd, std::move(path));
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    // A lock already held here is released before the other one is taken over.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  // Closing the only descriptor of the open file releases the flock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace lanwo::platform

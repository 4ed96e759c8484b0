// One program per folder: an exclusive lock on a file inside a folder, held for as long as
// the FolderLock lives. The App takes one on its data folder before it reads or writes
// anything there, so a second program started on the same folder (a double click) refuses
// to start instead of overwriting the first one's files.
//
// The lock is taken on the file "<dir>/.lanwo.lock": on Linux with flock(), on Windows with
// LockFileEx (exclusive, failing at once). The system drops it when the holder ends in any
// way (kill -9, TerminateProcess), so it is never stale, and the file is opened so that child
// processes (browsers) never hold it (close-on-exec on Linux, a handle that is not
// inheritable on Windows). Locks are per open file: a second acquire in the same process
// fails like one from another process.
//
// Thread-safety: a FolderLock is a value owned by one object; acquire may be called from any
// thread. Move-only.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace lanwo::platform {

// The folder is locked by another program (or another FolderLock of this one).
struct FolderInUse : ErrorDetail {};

class FolderLock {
 public:
  // The lock file's name inside the folder.
  static constexpr const char* kFileName = ".lanwo.lock";

  // Takes the folder's lock without waiting: a FolderInUse error when another holds it, an
  // ordinary error when the lock file cannot be opened (the folder must exist).
  static Result<FolderLock> acquire(const std::string& dir);

  FolderLock(FolderLock&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = -1; }
  FolderLock& operator=(FolderLock&& o) noexcept;
  // Releases the lock (the lock file stays: removing it would race with a new holder).
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The lock file's path.
  const std::string& path() const { return path_; }

 private:
  FolderLock(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = -1;  // the open lock file (Linux: its descriptor; Windows: its HANDLE)
  std::string path_;
};

}  // namespace lanwo::platform

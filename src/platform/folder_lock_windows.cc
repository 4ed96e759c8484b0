#include "platform/folder_lock.h"

#include "platform/wide.h"

namespace lanwo::platform {

namespace {

// The locked range: the first byte (a lock may lie beyond the end of the file, which stays
// empty).
constexpr DWORD kLockBytes = 1;

void unlockAndClose(intptr_t handle) {
  if (handle == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  // Unlocked before the close: the system drops the locks of a closed handle too, but only
  // "when resources allow", and a program started right after this one ends must find the
  // folder free.
  OVERLAPPED ov{};
  UnlockFileEx(h, 0, kLockBytes, 0, &ov);
  CloseHandle(h);
}

}  // namespace

Result<FolderLock> FolderLock::acquire(const std::string& dir) {
  std::string path = dir + "/" + kFileName;
  LW_TRY(std::wstring wpath, widePath("open", path));
  // Shared opening (the lock, not the open, excludes); no SECURITY_ATTRIBUTES, so the handle
  // is not inherited by child processes.
  OwnedHandle h(CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Err(lastSystemError("open", path));
  OVERLAPPED ov{};
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockBytes, 0, &ov)) {
    DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION || e == ERROR_IO_PENDING)
      return Err(Error::withDetail("lock " + path + ": held by another program", FolderInUse{}));
    return Err(systemError("lock", path, e));
  }
  return FolderLock(reinterpret_cast<intptr_t>(h.release()), std::move(path));
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    unlockAndClose(handle_);
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() { unlockAndClose(handle_); }

}  // namespace lanwo::platform

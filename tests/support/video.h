// Helpers for the video tests: temporary folders and files on disk, and a thread that
// reads files without the root user's permission override.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/files.h"

namespace lanwo::testing {


#ifdef _WIN32
// File times on Windows count 100 ns from 1601-01-01.
inline void setMTime(const std::string& path, int64_t sec, long nsec) {
  HANDLE h = CreateFileW(fsPath(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("open " + path);
  const uint64_t ticks = static_cast<uint64_t>(sec + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(nsec / 100);
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool ok = SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("SetFileTime " + path);
}
#else
inline void setMTime(const std::string& path, int64_t sec, long nsec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) throw std::runtime_error("utimensat " + path);
}

// Runs fn on a thread of its own that has given up the capabilities which let root read
// any file (the thread's effective set only), so file permissions really apply. Returns
// false when the thread can still read a file with mode 000 (then the caller skips).
inline bool runWithFilePermissions(const std::string& probeFile, const std::function<void()>& fn) {
  bool applies = false;
  std::thread t([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &hdr, data) != 0) return;
      const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
      data[0].effective &= ~drop;
      if (::syscall(SYS_capset, &hdr, data) != 0) return;
    }
    int fd = ::open(probeFile.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    applies = true;
    fn();
  });
  t.join();
  return applies;
}

#endif

}  // namespace lanwo::testing

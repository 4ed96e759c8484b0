// A file written at its end, such as a log: created when missing, each write appended whole
// (as far as the system allows), closed on destruction. append_file_<system>.cc implements it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo::platform {

class AppendFile {
 public:
  // Opens path for appending, making it when missing (readable by others, like any log).
  static Result<AppendFile> open(const std::string& path);
  // The system's null device, for a child's output that nobody reads.
  static Result<AppendFile> nullDevice();

  AppendFile(AppendFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  AppendFile& operator=(AppendFile&& o) noexcept;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends all of data; an error (a full disk) leaves what was written.
  Status write(std::string_view data);
  // The descriptor, for handing to a child process; still owned here.
  int fd() const { return fd_; }

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The program runs as the system's superuser (root on Linux; never on Windows, where an
// administrator's programs need nothing different).
bool runningAsRoot();

}  // namespace lanwo::platform

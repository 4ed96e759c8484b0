// Small file helpers of the protocol client: plain POSIX reads with the system's error texts
// ("open /a/b: no such file or directory").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo::mp {

// A file that is larger than the caller accepts.
struct FileTooLarge : ErrorDetail {
  int64_t size = 0;
};

// "op path: reason" for an errno value, the reason in lower case.
Error osError(std::string_view op, const std::string& path, int err);

// The last element of a path (both "/" and "\" separate).
std::string baseName(std::string_view path);

// A read-only file, closed on destruction. Move-only.
class InFile {
 public:
  static Result<InFile> open(const std::string& path);
  InFile(InFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  InFile& operator=(InFile&& o) noexcept;
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  Result<int64_t> size() const;
  // Reads up to n bytes, fewer only at the end of the file; 0 at the end.
  Result<size_t> readFull(char* buf, size_t n);

 private:
  InFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The whole file; a FileTooLarge error (before anything is read) when it exceeds maxBytes.
Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes);

}  // namespace lanwo::mp

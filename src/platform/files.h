// Files: the one place that writes and reads whole files, makes folders and turns errno
// into text.
//
// Saving is crash-safe: the text goes to a temporary file of its own beside the target
// ("<path>.tmp-XXXXXX", a fresh name for every save), is flushed to disk, renamed over the
// path, and the folder is flushed, so a crash at any moment leaves the old file or the new
// one, never a broken one. Concurrent saves of one path never share a temporary file: the
// file ends as one of them wrote it whole, and a reader sees the old or a new text, never a
// mix. Reading is bounded and takes regular files only (a FIFO or a
// device in place of a small file must not hang or flood the reader).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo::platform {

// The system's text for an errno value, starting in lower case ("no such file or directory").
std::string errnoText(int err);
// "op path: reason".
Error osError(std::string_view op, const std::string& path, int err);

// A file that is larger than the caller accepts.
struct FileTooLarge : ErrorDetail {
  int64_t size = 0;
};
// The file does not exist.
struct FileMissing : ErrorDetail {};
// The system refused access (permissions).
struct AccessDenied : ErrorDetail {};
// The path names something other than a regular file (a folder, a FIFO, a device).
struct NotRegularFile : ErrorDetail {};

// What the system knows of an open file.
struct FileInfo {
  int64_t size = 0;
  int64_t modSec = 0;   // last modification, Unix seconds
  int32_t modNsec = 0;  // and nanoseconds within them
};

// The last element of a path (both "/" and "\" separate).
std::string baseName(std::string_view path);

// A read-only regular file, closed on destruction. Move-only.
class InFile {
 public:
  // Fails for anything but a regular file (without blocking on a FIFO): a NotRegularFile
  // error; FileMissing and AccessDenied details where the system says so.
  static Result<InFile> open(const std::string& path);
  // The same for name relative to an open folder; path is the name shown in errors.
  static Result<InFile> openAt(int dirFd, const std::string& name, const std::string& path);
  InFile(InFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  InFile& operator=(InFile&& o) noexcept;
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  Result<int64_t> size() const;
  Result<FileInfo> info() const;
  // The descriptor itself, still owned by this InFile.
  int fd() const { return fd_; }
  // Gives up the descriptor (a response that sends the file closes it when done).
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Reads up to n bytes, fewer only at the end of the file; 0 at the end.
  Result<size_t> readFull(char* buf, size_t n);

 private:
  InFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The whole regular file; a FileTooLarge error (before anything is read) when it exceeds
// maxBytes, a FileMissing error when it does not exist.
Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes);
// The same for name relative to an open folder; path is the name shown in errors.
Result<std::string> readSmallFileAt(int dirFd, const std::string& name, const std::string& path, int64_t maxBytes);

enum class FileMode {
  OwnerOnly,  // 0600: the file holds secrets
  Shared,     // 0644
};
// Saves data at path crash-safely (see above). Safe to call from several threads or programs
// for one path at once (the last rename wins). On failure the temporary file is removed and
// the old file is left as it was.
Status saveFile(const std::string& path, std::string_view data, FileMode mode);

// The target name exists already.
struct FileExists : ErrorDetail {};
// Renames from to to, but never over an existing file: a FileExists error when to exists
// (also where the file system cannot rename without replacing: then a hard link is made and
// from removed).
Status renameNoReplace(const std::string& from, const std::string& to);

// The path with every link and "." / ".." resolved; empty when it cannot be resolved.
std::string realPath(const std::string& path);
// Where an open descriptor really points (its resolved path); empty when unknown.
std::string openedPath(int fd);

// mkdir -p (folders it makes get the default mode under the umask).
Status makeDirs(const std::string& dir);

}  // namespace lanwo::platform

// Files: the one place that writes and reads whole files, makes folders and turns errno
// into text.
//
// Saving is crash-safe: the text goes to a temporary file of its own beside the target
// ("<path>.tmp-XXXXXX", a fresh name for every save), is flushed to disk and renamed over
// the path, and the rename is made durable (Linux flushes the folder, Windows renames with
// MOVEFILE_WRITE_THROUGH), so a crash at any moment leaves the old file or the new one,
// never a broken one. Concurrent saves of one path never share a temporary file: the
// file ends as one of them wrote it whole, and a reader sees the old or a new text, never a
// mix. Reading is bounded and takes regular files only (a FIFO, a pipe or a device in place
// of a small file must not hang or flood the reader).
//
// Paths are UTF-8 on every system. On Windows they become UTF-16 at the system call only: a
// path that is not valid UTF-8, or longer than Windows takes, is refused with an error (see
// platform/wide.h); paths handed back (realPath, openedPath) use "/" separators there too.
// A file opened for reading on Windows shares reading, writing and deletion. Windows 10 on
// NTFS then renames a save over it (a POSIX-semantics rename); where only the classic rename
// exists (it refuses while the target is open), saves and readSmallFile calls of one path in
// this process take turns at the rename, and a rename refused because of another program's
// handle is tried again for a few seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo::platform {

// The system's text for an errno value, starting in lower case ("no such file or directory");
// on Windows the C runtime's text. (The Windows side turns GetLastError() codes into the same
// kind of error with systemError in platform/wide.h.)
std::string errnoText(int err);
// "op path: reason"; a FileMissing detail for ENOENT.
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

// What is at a path, or behind a folder's entry.
enum class EntryKind {
  Missing,  // nothing there
  File,     // a regular file
  Folder,
  Link,     // a symbolic link (Windows: also a junction), not followed
  Other,    // a FIFO, socket, device
  Unknown,  // the listing could not tell, nor a look at the entry (it went away meanwhile)
};

// The facts the system keeps of a file.
struct EntryFacts {
  EntryKind kind = EntryKind::Unknown;
  int64_t size = 0;       // bytes (regular files)
  int64_t mtimeSec = 0;   // last modification, seconds since 1970-01-01 UTC
  int32_t mtimeNsec = 0;  // and nanoseconds within that second
};

// The last element of a path (both "/" and "\" separate).
std::string baseName(std::string_view path);

// A read-only regular file, closed on destruction. Move-only.
class InFile {
 public:
  // Fails for anything but a regular file (without blocking on a FIFO, a pipe or a device):
  // a NotRegularFile error; FileMissing and AccessDenied details where the system says so.
  static Result<InFile> open(const std::string& path);
  InFile(InFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  InFile& operator=(InFile&& o) noexcept;
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  Result<int64_t> size() const;
  Result<EntryFacts> info() const;
  // Gives up the descriptor (a response that sends the file closes it when done).
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Reads up to n bytes, fewer only at the end of the file; 0 at the end.
  Result<size_t> readFull(char* buf, size_t n);
  // The rest of the file, as readSmallFile reads it (FileTooLarge beyond maxBytes).
  Result<std::string> readAll(int64_t maxBytes);

 private:
  friend class Folder;  // opens files relative to an open folder (platform/folder.h)
  // Linux: name relative to the folder descriptor dirFd (AT_FDCWD: a path), with open's
  // checks; path is the name shown in errors. Folder's way in; Windows has no such call.
  static Result<InFile> openRelative(int dirFd, const std::string& name, const std::string& path);
  InFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;  // a descriptor (on Windows the C runtime's, over the file's handle)
  std::string path_;
};

// The whole regular file; a FileTooLarge error (before anything is read) when it exceeds
// maxBytes, a FileMissing error when it does not exist.
Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes);

// Who may read a saved file. Linux sets the mode bits (whatever the umask). Windows has no
// mode bits: a new file inherits the access list of its folder, and the program's files live
// in the user's own data folder (under %LOCALAPPDATA%), which only the user, the system and
// administrators can open, so both modes leave the file to that inherited access.
enum class FileMode {
  OwnerOnly,  // 0600: the file holds secrets
  Shared,     // 0644
};
// Saves data at path crash-safely (see above). Safe to call from several threads or programs
// for one path at once (the last rename wins; on Windows a rename refused because another
// handle has the target open is tried again for a few seconds). On failure the temporary
// file is removed and the old file is left as it was.
Status saveFile(const std::string& path, std::string_view data, FileMode mode);

// The target name exists already.
struct FileExists : ErrorDetail {};
// Renames from to to, but never over an existing file: a FileExists error when to exists
// (on Linux also where the file system cannot rename without replacing: then a hard link is
// made and from removed; Windows renames without replacing by itself).
Status renameNoReplace(const std::string& from, const std::string& to);

// The path with every link and "." / ".." resolved; empty when it cannot be resolved (it
// does not exist). On Windows: "C:/Users/..." ("//server/share/..." for a network share), in
// the letter case the file system keeps.
std::string realPath(const std::string& path);
// Where an open descriptor really points (its resolved path, as realPath gives it); empty
// when unknown. On Windows fd is a C runtime descriptor.
std::string openedPath(int fd);

// mkdir -p (on Linux, folders it makes get the default mode under the umask; on Windows they
// inherit the access of the folder they are made in).
Status makeDirs(const std::string& dir);

}  // namespace lanwo::platform

// Files written a piece at a time, what is at a path, removing and renaming files: the file
// calls beside files.h's whole-file ones. file_ops_<system>.cc implements them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo::platform {

// Makes an empty file at path; a FileExists error (files.h) when anything is there already,
// a link included (it is not followed).
Status createNewFile(const std::string& path);
// Removes a file (not a folder); a missing file is no error.
Status removeFile(const std::string& path);
// Removes path and, for a folder, everything in it (links are removed, not followed); a
// missing path is no error.
Status removeTree(const std::string& path);
// Makes one new folder (its parent must exist) that only this user may enter; an error when
// anything is there already.
Status makePrivateFolder(const std::string& path);
// Makes a new private folder (makePrivateFolder) named prefix and a random part in the
// system's folder for temporary files; its path.
Result<std::string> makeTempFolder(const std::string& prefix);
// The system's folder for temporary files (absolute), or empty.
std::string tempFolder();
// path made absolute against the current folder, "." and ".." resolved by the text alone;
// path itself when that fails.
std::string absolutePath(const std::string& path);

// Renames from to to, replacing a file that is there (see renameNoReplace in files.h for the
// other kind).
Status renameReplace(const std::string& from, const std::string& to);

// A file written from its start: made, or emptied when there (a link in its place is not
// followed: an error). Closed, without the last check, on destruction. Move-only.
class OutFile {
 public:
  static Result<OutFile> create(const std::string& path);
  OutFile(OutFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  OutFile& operator=(OutFile&& o) noexcept;
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Writes all of data.
  Status write(const char* data, size_t n);
  // Empties the file and writes from its start again.
  Status restart();
  // Closes the file, reporting a write the system had left for later and failed.
  Status close();

 private:
  OutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A file written at its end, such as a log: created when missing, each write appended whole
// (as far as the system allows), closed on destruction. Move-only.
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

}  // namespace lanwo::platform

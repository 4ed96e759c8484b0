// An open folder: its listing, the facts of its entries and their contents, by name relative
// to the folder that was opened. Used where the folder's contents, not a path given by
// someone, decide what is read (the video folder scan).
//
// Linux holds a descriptor of the folder and works relative to it (openat, fstatat,
// fdopendir): once open, the same folder is read even when its path is renamed or a link on
// the way is swapped.
// Windows has no descriptor-relative calls: the folder is held open (without delete sharing,
// so it cannot itself be renamed or removed while open) and entries are reached through its
// resolved path joined with the name. What Windows cannot guarantee is that this path still
// leads to the same folder if a folder above it is replaced (NTFS refuses to rename a folder
// that has an open handle below it; other file systems may not).
//
// On both systems an entry's own link (symbolic link, or on Windows a junction too) is
// reported as a link by list() and stat(name, false); openFile and readSmallFile follow it,
// like any open. Whether a link's target lies inside the folder is the caller's question
// (realPath).
//
// Thread-safety: a Folder is used by one thread at a time. Move-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace lanwo::platform {

struct FolderEntry {
  std::string name;  // UTF-8
  EntryKind kind = EntryKind::Unknown;
};


// The path is not a folder.
struct NotAFolder : ErrorDetail {};

// What is at path (EntryKind and EntryFacts are in files.h). A link at the end of the path is
// followed when followLinks, else reported as a Link. Nothing there is the answer Missing,
// not an error.
Result<EntryFacts> pathFacts(const std::string& path, bool followLinks = true);

class Folder {
 public:
  // Opens the folder: a FileMissing error when it does not exist, NotAFolder when the path
  // names something else.
  static Result<Folder> open(const std::string& path);
  Folder(Folder&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)), reach_(std::move(o.reach_)) {
    o.handle_ = -1;
  }
  Folder& operator=(Folder&& o) noexcept;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The path it was opened with (shown in errors).
  const std::string& path() const { return path_; }

  // Every entry but "." and "..", in no particular order. A kind the listing does not give
  // is looked up without following links. (Windows: a name that is not valid UTF-16 cannot
  // be named in UTF-8 and is left out.)
  Result<std::vector<FolderEntry>> list() const;
  // The facts of one entry; followLinks: of the link's target rather than the link.
  Result<EntryFacts> stat(const std::string& name, bool followLinks) const;
  // The entry as a regular file for reading (InFile::open's checks); errors show path/name.
  Result<InFile> openFile(const std::string& name) const;
  // The whole regular file, as readSmallFile reads it.
  Result<std::string> readSmallFile(const std::string& name, int64_t maxBytes) const;
  // Up to n leading bytes of the entry when it is a regular file (fewer only when the file is
  // shorter). listedAsFile: the listing said it is one; then Linux spares the stat (a scan
  // reads thousands of heads) but still never blocks should it have become a FIFO meanwhile.
  Result<std::string> readHead(const std::string& name, size_t n, bool listedAsFile) const;

  // Names are single entries of the folder: empty names, ".", "..", and names with a
  // separator are refused.
  static bool validName(std::string_view name);

 private:
  Folder(intptr_t handle, std::string path, std::string reach)
      : handle_(handle), path_(std::move(path)), reach_(std::move(reach)) {}
  std::string shown(const std::string& name) const { return path_ + "/" + name; }
  intptr_t handle_ = -1;  // Linux: the folder's descriptor; Windows: its HANDLE
  std::string path_;
  std::string reach_;  // Windows: the folder's resolved path entries are joined to
};

// A file name in lower case, for matching names whatever their letter case: ASCII letters
// always, other letters as the system maps them (Linux: the C library's towlower in a UTF-8
// locale; Windows: LCMapStringEx with the invariant locale). Bytes that are not UTF-8 are
// kept as they are.
std::string lowerName(std::string_view s);

}  // namespace lanwo::platform

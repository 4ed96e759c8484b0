// Unpacking the browser archive with the 7-Zip console program, or with libarchive's tar
// (Windows' own tar.exe) where no 7-Zip is found.
//
// Before anything is unpacked the archive's listing is checked: an entry with an absolute
// path, a ".." element, or a link that leads outside the target refuses the whole archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace lanwo::lbrowser {

// A usable 7-Zip program: "7z", "7za" or "7zz" from the search path (on Windows the
// program's own folder first), else a tar that is libarchive's ("tar", "bsdtar"; Windows 10
// and later have tar.exe), which reads 7z archives too. Nothing is embedded. workDir is
// where an embedded copy would be written.
Result<std::string> Ensure7z(const std::string& workDir);

// Checks the archive's listing, then unpacks it into target, logging progress. A program
// named tar or bsdtar is spoken to in tar's options.
Status Extract7z(const Ctx& ctx, const std::string& program, const std::string& archive,
                 const std::string& target, const Logger& log);

// The percentage at the start of a 7-Zip progress line ("42% 3 - name"), or -1.
int parsePct(std::string_view line);

// The detail of an archive refused for its entries.
struct UnsafeArchive : ErrorDetail {};

// One entry of a "7z l -slt" listing.
struct ArchiveEntry {
  std::string path;
  std::string attributes;
  int64_t size = 0;
  bool link = false;        // a symbolic or hard link
  bool hardLink = false;    // its target is relative to the archive's root
  std::string linkTarget;   // when the listing names it (formats other than 7z)
};

// Entries of a "7z l -slt" listing (the part after the "----------" line).
std::vector<ArchiveEntry> parseListing(std::string_view text);

// Refuses an entry that would be written, or would point, outside the target. Link targets
// must be filled in. The error names the first such entry.
Status checkEntries(const std::vector<ArchiveEntry>& entries);

}  // namespace lanwo::lbrowser

// Video library: an account's folder turned into an ordered list of publishable videos, each
// paired with a cover image and a plain-text sidecar of the same base name.
//
// Sidecar format (UTF-8, optional byte-order mark, any line ends): "key: value" lines with
// an ASCII or full-width colon; known keys are title/标题, desc/简介/描述,
// tags/topics/标签/话题 and original/原创. Other lines are free lines: the first one is the
// title when no title key was given, the rest form the description when none was given.
//
// Thread-safety: all functions are free of shared state and may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "base/timeutil.h"

namespace lanwo::mp {

// One publishable video. Its JSON form is stored in the batch queue file, so the keys are a
// stored format.
struct VideoItem {
  std::string Path;       // folder joined with the file name
  std::string Title;      // sidecar title, else the file name without its extension
  int64_t SizeBytes = 0;
  std::string CoverPath;  // paired cover image, or empty
  bool CoverAuto = true;  // no usable cover: the console picks its own
  Time ModTime;           // local zone
  std::string Desc;
  std::string Topics;     // as written, not split
  bool OriginalSet = false;
  bool Original = false;  // meaningful only when OriginalSet
  std::string MetaPath;   // the sidecar that was read, or empty
};

// What one sidecar says.
struct VideoMeta {
  std::string Title;
  std::string Desc;
  std::string Topics;
  bool Original = false;
  bool OriginalSet = false;
};

// The videos directly inside dir, in display order (natural order of their titles, the
// listing order among equal titles). Only three failures reach the caller: no folder
// configured, a folder that does not exist or is not a folder, and a folder that cannot be
// listed. Files whose information cannot be read, unreadable sidecars and empty covers are
// passed over silently. Only regular files (after following links) count as videos, covers
// and sidecars; sub-folders are never entered. A link counts only when the file it leads to
// (resolved) lies inside the folder (resolved): a link out of the folder is no video, cover
// or sidecar, so nothing outside the user's folder is ever listed for upload. A cover must
// also start like a JPEG or PNG image (its leading bytes), whatever its name says.
Result<std::vector<VideoItem>> ScanVideoDir(std::string_view dir);

// Reads one sidecar. Only a regular file is read (a FIFO or a device never blocks the scan).
Result<VideoMeta> ReadVideoMeta(const std::string& path);
// What a sidecar's text says.
VideoMeta parseVideoMeta(std::string text);

// One trimmed sidecar line: key (trimmed, lower-cased) and value (trimmed) when the line is
// a key line.
struct MetaLine {
  bool isKey = false;
  std::string key;
  std::string value;
};
MetaLine splitMetaLine(std::string_view line);

// Natural order by Unicode characters: runs of ASCII digits compare as numbers ("第2集"
// before "第10集"); leading zeros do not count, and the text with fewer characters wins a tie.
bool naturalLess(std::string_view a, std::string_view b);

// Lower-cases text by Unicode simple case mapping (invalid bytes are kept as they are).
std::string lowerText(std::string_view s);

// Lexical clean of a slash-separated path, as Go's path.Clean: collapses repeated
// separators, "." and ".." elements; "" becomes ".".
std::string cleanPath(std::string_view p);

// JSON form, members in their stored order.
// Its JSON members, in order: the one list behind the writer, the reader and the printed form.
const Members<VideoItem>& videoItemMembers();
Json videoItemJSON(const VideoItem& v);
// Reads the JSON form back; absent members keep their defaults, a wrong type is an error.
Status readVideoItem(const Json& v, VideoItem& out);
// The compact JSON form (what a failing test prints).
std::ostream& operator<<(std::ostream& os, const VideoItem& v);

}  // namespace lanwo::mp

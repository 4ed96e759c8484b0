// The console's chunked video upload (announce, parts with SHA-1, finish) is a method of
// Client (Client::UploadVideoFile); this header holds the pieces it is built from: the MP4
// header reader that supplies the announcement's frame size and duration, and the reader of
// the announcement's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo::mp {

inline constexpr int64_t kDefaultPartSize = 4 << 20;
inline constexpr size_t kMP4HeadBytes = 8 << 20;  // how much of a file the header search reads

struct MP4Info {
  int64_t width = 720;
  int64_t height = 1280;
  int64_t durationSec = 10;
  int64_t size = 0;
};

// Frame size and duration from the first 8 MiB of the file (720 x 1280 and 10 s when they
// cannot be found there). Fails only when the file cannot be opened or its size read.
Result<MP4Info> MP4Meta(const std::string& path);

// Calls visit(type, body) for each box of data in order until it returns true (stop).
// Returns the data after the box where the walk stopped, or what could not be walked.
using BoxVisitor = std::function<bool(std::string_view type, std::string_view body)>;
std::string_view walkBoxes(std::string_view data, const BoxVisitor& visit);

struct TrackSize {
  int64_t width = 0;
  int64_t height = 0;
  bool found = false;
};
TrackSize findTkhdSize(std::string_view head);

struct MovieDuration {
  int64_t seconds = 0;
  bool found = false;
};
// The movie duration from the first mvhd box, searched through moov, trak and mdia boxes up
// to 16 levels deep; a file whose boxes nest deeper is read as having none.
MovieDuration findMvhdDuration(std::string_view head);

struct InitUpload {
  std::string vid;       // empty when the answer holds none
  int64_t partSize = 0;  // 0 when the answer holds none
};
InitUpload parseInitUpload(std::string_view body);

}  // namespace lanwo::mp

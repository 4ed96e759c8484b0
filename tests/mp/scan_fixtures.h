// What the scan tests share: image bytes the scan takes for covers, and the titles listed.
#pragma once

#include <string>
#include <vector>

#include "mp/video.h"

namespace lanwo::mp::fixtures {

// The leading bytes of real images, enough for the scan's check.
inline const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-body";
inline const std::string kPng = "\x89PNG\r\n\x1A\npng-body";

inline std::vector<std::string> titles(const std::vector<VideoItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Title);
  return out;
}

}  // namespace lanwo::mp::fixtures

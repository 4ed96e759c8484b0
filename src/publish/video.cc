/*
 * Builds the text key under which a video is recorded, and finds one video by scanning the
 * account's folder anew on each lookup.
 */
#include "publish/video.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"

namespace lanwo::publish {

std::string publishKey(const mp::VideoItem& v) {
  return fmt::format("{}|{}|{}", v.Path, v.SizeBytes, v.ModTime.unix());
}

Result<mp::VideoItem> findVideoItem(const std::string& path, const mp::Account& acc) {
  if (trimSpace(path).empty()) return Err("没有指定视频");
  LW_TRY(std::vector<mp::VideoItem> items, mp::ScanVideoDir(acc.videoDir));
  const std::string want = mp::lowerText(path);
  // Path and title are tested item by item, so an earlier title match wins over a later path
  // match.
  for (auto& it : items)
    if (mp::lowerText(it.Path) == want || mp::lowerText(it.Title) == want) return std::move(it);
  return Err(fmt::format("素材目录里找不到这条视频：{}", platform::baseName(path)));
}

}  // namespace lanwo::publish

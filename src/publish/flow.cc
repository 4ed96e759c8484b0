#include "publish/flow.h"

namespace lanwo::publish {

// Placeholder until the video page flow lands.
Status PublishVideo(const Ctx&, cdp::Browser*, const std::string&, const Logger&, const mp::VideoItem&,
                    const PublishOptions&) {
  return Err("视频发布流程尚未实现");
}

}  // namespace lanwo::publish

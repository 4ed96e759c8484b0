// The product's name and version, shown by -v, the state view and the update check.
#pragma once

namespace lanwo::app {

inline constexpr const char* kTitle = "岚沃公众号上传";
inline constexpr const char* kVersion = "2.7.0";

}  // namespace lanwo::app

// The browser provisioning status shown to the user (held by the application object).
#pragma once

#include <string>

#include "base/json.h"

namespace lanwo::lbrowser {

struct BrowserStatus {
  std::string exe;          // executable path when ready
  std::string dir;          // the resolution's directory when ready
  std::string source;       // the resolution's source when ready
  std::string status = "unknown";  // "unknown", "resolving", "ready" or "error"
  std::string message = "尚未检查";
  int pct = 0;              // download percentage; 100 when ready
  bool downloading = false; // a download reported progress in this resolution
  std::string downloadUrl;  // the resolution's address when ready
};

inline Json browserStatusJSON(const BrowserStatus& s) {
  return Json{{"exe", s.exe},       {"dir", s.dir}, {"source", s.source},           {"status", s.status},
              {"message", s.message}, {"pct", s.pct}, {"downloading", s.downloading}, {"downloadUrl", s.downloadUrl}};
}

}  // namespace lanwo::lbrowser

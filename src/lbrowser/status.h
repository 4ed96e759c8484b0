// The browser provisioning status shown to the user.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace lanwo::lbrowser {

enum class ProvisionState { Unknown, Resolving, Ready, Error };

// "unknown", "resolving", "ready" or "error".
std::string_view provisionStateText(ProvisionState s);

struct BrowserStatus {
  std::string exe;          // executable path when ready
  std::string dir;          // the resolution's directory when ready
  std::string source;       // the resolution's source when ready
  ProvisionState state = ProvisionState::Unknown;
  std::string message = "尚未检查";
  int pct = 0;              // download percentage; 100 when ready
  bool downloading = false; // a download reported progress in this resolution
  std::string downloadUrl;  // the resolution's address when ready
};

Json browserStatusJSON(const BrowserStatus& s);

}  // namespace lanwo::lbrowser

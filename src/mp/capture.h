// Network capture: which console endpoints a browser calls, with which parameter names, and
// what came back, without secrets. Browser::StartCapture writes one CaptureEvent per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace lanwo::mp {

struct CaptureEvent {
  std::string at;        // "15:04:05", local time
  std::string method;    // empty for responses
  std::string url;       // masked (maskURL)
  std::string postKeys;  // masked body (keysOf); written only when non-empty
  int64_t status = 0;    // written only when non-zero
  std::string mime;      // written only when non-empty
};

Json captureEventJSON(const CaptureEvent& e);

// The address with every query value replaced by "***" except those of harmless names.
std::string maskURL(const std::string& address);
// A request body described without its secrets: a form with masked values, or the field
// names of a multipart body.
std::string keysOf(const std::vector<std::string>& entries);

}  // namespace lanwo::mp

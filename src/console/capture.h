// Network capture: which console endpoints a browser calls, with which parameter names, and
// what came back, without secrets. One CaptureEvent per line of a capture file.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cdp/netlog.h"
#include "cdp/page.h"

namespace lanwo::console {

using CaptureEvent = cdp::NetworkEvent;
inline Json captureEventJSON(const CaptureEvent& e) { return cdp::networkEventJSON(e); }

// The address with every query value replaced by "***" except those of harmless names.
std::string maskURL(const std::string& address);
// A request body described without its secrets: a form with masked values, or the field
// names of a multipart body.
std::string keysOf(const std::vector<std::string>& entries);

// Appends one line per console request and response of the page to
// dir/capture-YYYYMMDD-HHMMSS.jsonl; the file's path.
Result<std::string> StartCapture(cdp::Page& page, const std::string& dir);

}  // namespace lanwo::console

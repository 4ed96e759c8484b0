// The network log of a page: one JSON line per request and response that the caller's rules
// accept, with addresses and bodies passed through the caller's masks first, so a log never
// holds what the rules hide. The rules know the site; this file does not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

namespace lanwo::cdp {

struct NetworkEvent {
  std::string at;        // "15:04:05", local time
  std::string method;    // empty for responses
  std::string url;       // masked
  std::string postKeys;  // masked body; written only when non-empty
  int64_t status = 0;    // written only when non-zero
  std::string mime;      // written only when non-empty
};

Json networkEventJSON(const NetworkEvent& e);

struct NetworkLogRules {
  // Which requests (request true) and responses (request false) are logged, by address.
  std::function<bool(const std::string& url, bool request)> want;
  // The address as written.
  std::function<std::string(const std::string& url)> maskURL;
  // The request body (its decoded pieces) as written.
  std::function<std::string(const std::vector<std::string>& entries)> maskBody;
};

}  // namespace lanwo::cdp

// The benchmarks' HTTP call: the JSON answer of a request to the program (null JSON when it
// failed or was not JSON).
#pragma once

#include <chrono>
#include <string>

#include "http/client.h"

namespace lanwo::bench {

inline Json call(const std::string& method, const std::string& url, const std::string& body = "") {
  http::ClientRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.timeout = std::chrono::seconds(60);
  auto r = http::fetch(Context::background(), req);
  if (!r) return Json();
  auto j = parseJSON(r->body);
  return j ? *j : Json();
}

}  // namespace lanwo::bench

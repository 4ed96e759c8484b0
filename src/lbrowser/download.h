// The browser archive downloader: one file over HTTP(S) with redirects handled here (at most
// 8), written to "<destination>.part" and renamed to the destination only when complete.
//
// Not thread-safe: one Fetch at a time per Downloader. OnLog and OnPct run on the caller's
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace lanwo::lbrowser {

inline constexpr int kMaxRedirects = 8;
inline constexpr size_t kBlockSize = 256 * 1024;

class Downloader {
 public:
  Logger onLog;                           // optional
  std::function<void(int)> onPct;         // optional, percent 0..100
  std::string userAgent;                  // "User-Agent" when non-empty
  // For addresses the system chose itself: every address of the chain must be https, and the
  // finished file must have this SHA-256 (lowercase hex) before it gets its final name.
  bool httpsOnly = false;
  std::string expectSHA256;
  std::string caFile;                     // extra CA bundle (tests with their own certificate)

  // Downloads url into dest. Answers the final address, also with an error (in Error's
  // place the address is lost, so it is handed back through finalURL when given).
  Result<std::string> Fetch(const Ctx& ctx, const std::string& url, const std::string& dest,
                            std::string* finalURL = nullptr);

 private:
  void log(const std::string& s) const {
    if (onLog) onLog(s);
  }
};

// The address a "Location" header leads to, seen from the current address (RFC 3986
// reference resolution). When either cannot be parsed, the location as it is.
std::string ResolveURL(const std::string& current, const std::string& location);

}  // namespace lanwo::lbrowser

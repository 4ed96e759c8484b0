// The release service the update tests talk to: a real HTTP server on 127.0.0.1 that routes
// by path, remembers the requests it saw, and serves files with ranges and broken connections.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "http/server.h"
#include "update/update.h"

namespace lanwo::update::fixtures {

// The release service: routes by path, and remembers the requests it saw.
class IndexServer {
 public:
  using Fn = std::function<http::Response(const http::Request&)>;
  IndexServer() {
    auto s = http::Server::create({}, [this](const http::Request& r) {
      Fn fn;
      {
        std::lock_guard lk(mu_);
        seen_.push_back(r);
        auto it = routes_.find(r.path);
        if (it != routes_.end()) fn = it->second;
        else fn = fallback_;
      }
      return fn ? fn(r) : http::Response::text(404, "not found");
    });
    if (!s) throw std::runtime_error(s.error().message());
    srv_ = std::move(*s);
  }
  void route(const std::string& path, Fn fn) {
    std::lock_guard lk(mu_);
    routes_[path] = std::move(fn);
  }
  // Answers every path without a route of its own.
  void fallback(Fn fn) {
    std::lock_guard lk(mu_);
    fallback_ = std::move(fn);
  }
  void index(const std::string& body) {
    route("/lanwo/index.json", [body](const http::Request&) { return http::Response::text(200, body, "application/json"); });
  }
  std::vector<http::Request> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::string base() const { return srv_->baseURL(); }
  Config config() const {
    Config c;
    c.base = base();
    c.product = "lanwo";
    c.current = "2.7.0";
    c.httpsOnly = false;
    return c;
  }

 private:
  std::unique_ptr<http::Server> srv_;
  std::mutex mu_;
  std::map<std::string, Fn> routes_;
  Fn fallback_;
  std::vector<http::Request> seen_;
};

inline std::string pattern(size_t n, char seed = 'a') {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4093) % 26);
  return s;
}

// A file answer with ranges and an ETag; the first `breaks` whole or partial answers stop
// after `cut` bytes of what they announce.
struct FileRoute {
  std::string data;
  std::string etag = "\"v1\"";
  std::atomic<int> breaks{0};
  size_t cut = 0;
  std::atomic<int> ranged{0};  // answers 206 given

  http::Response operator()(const http::Request& r) {
    size_t from = 0;
    http::Response resp;
    std::string range = r.header("Range");
    if (!range.empty() && r.header("If-Range") == etag && startsWith(range, "bytes=")) {
      from = std::stoul(range.substr(6));
      resp.status = 206;
      resp.headers.set("Content-Range", fmt::format("bytes {}-{}/{}", from, data.size() - 1, data.size()));
      ranged++;
    }
    resp.headers.set("ETag", etag);
    resp.headers.set("Content-Type", "application/octet-stream");
    size_t len = data.size() - from;
    resp.length = static_cast<int64_t>(len);
    bool broken = breaks.fetch_sub(1) > 0;
    size_t stop = broken ? std::min(cut, len) : len;
    std::string slice = data.substr(from, len);
    resp.reader = [slice, stop, broken](uint64_t pos, char* buf, size_t max) -> long {
      if (pos >= stop) return broken ? -1 : 0;
      size_t n = std::min<size_t>({max, 64 * 1024, stop - pos});
      std::memcpy(buf, slice.data() + pos, n);
      return static_cast<long>(n);
    };
    return resp;
  }
};

// A release the index announces at urlPath (after the server's address) with data as its
// file: the index read and the file downloaded with opts, as the program does it.
inline Result<std::string> downloadAnnounced(IndexServer& srv, const std::string& urlPath, const std::string& latest,
                                             const DownloadOptions& opts, const std::string& data) {
  auto file = std::make_shared<FileRoute>();
  file->data = data;
  srv.fallback([file](const http::Request& r) { return (*file)(r); });
  srv.index(Json{{"version", latest}, {"url", srv.base() + urlPath}}.dump());
  Changelog cl = FetchChangelog(Context::background(), srv.config());
  if (!cl.HasUpdate) return Err("the index announced no update: " + cl.Error);
  return DownloadUpdate(Context::background(), srv.config(), opts, cl.DownloadURL, latest);
}

}  // namespace lanwo::update::fixtures

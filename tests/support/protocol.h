// Shared pieces of the protocol tests: a recording local server, temp dirs, a multipart
// reader and a client pointed at a local server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/server.h"
#include "mp/client.h"
#include "support/files.h"

namespace lanwo::testing {

// A local server that records every request and answers with the given handler.
class Recorder {
 public:
  // The default limit is 64 << 20 = 67108864 bytes. handler_ is set before the server is created,
  // since the callback uses it.
  explicit Recorder(http::Handler h, size_t maxBody = 64u << 20) : handler_(std::move(h)) {
    http::ServerOptions o;
    o.maxBody = maxBody;
    auto s = http::Server::create(o, [this](const http::Request& r) {
      {
        // The lock ends before handler_ runs, so a handler may call requests() without deadlock
        // and finds its own request already recorded.
        std::lock_guard lk(mu_);
        reqs_.push_back(r);
      }
      return handler_(r);
    });
    if (!s) throw std::runtime_error(s.error().message());
    srv_ = std::move(*s);
  }
  std::string base() const { return srv_->baseURL(); }
  std::vector<http::Request> requests() const {
    std::lock_guard lk(mu_);
    return reqs_;
  }
  void stop() { srv_->stop(); }

 private:
  http::Handler handler_;
  mutable std::mutex mu_;
  std::vector<http::Request> reqs_;
  // Declared last and so destroyed first, while the handler, mutex and list its callback uses
  // still exist.
  std::unique_ptr<http::Server> srv_;
};

inline http::Response jsonAnswer(const std::string& body, int status = 200) {
  return http::Response::text(status, body, "application/json; charset=utf-8");
}



struct MultipartPart {
  std::string name, filename, contentType, data;
};

// A small reader of multipart/form-data bodies, enough to check what a client sent.
inline bool parseMultipart(const std::string& body, const std::string& contentType,
                           std::vector<MultipartPart>& out) {
  // Everything after "boundary=" (9 characters) is taken, so it must be the last parameter and
  // unquoted: "boundary=abc" gives the delimiter "--abc".
  auto b = contentType.find("boundary=");
  if (b == std::string::npos) return false;
  std::string boundary = "--" + contentType.substr(b + 9);
  size_t pos = body.find(boundary);
  if (pos != 0) return false;
  while (true) {
    // At the top of each round pos stands on a delimiter. After it, "--" ends the body and a line
    // break opens another part. Parts read before a failure stay in out.
    pos += boundary.size();
    if (body.compare(pos, 2, "--") == 0) return true;
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    size_t hdrEnd = body.find("\r\n\r\n", pos);
    if (hdrEnd == std::string::npos) return false;
    std::string headers = body.substr(pos, hdrEnd - pos);
    // The line break before a delimiter belongs to the delimiter, not the data. With hdrEnd 40 and
    // next 49 the data is 49 - 40 - 4 = 5 bytes.
    size_t next = body.find("\r\n" + boundary, hdrEnd + 4);
    if (next == std::string::npos) return false;
    MultipartPart p;
    p.data = body.substr(hdrEnd + 4, next - hdrEnd - 4);
    auto param = [&](const std::string& key) {
      auto k = headers.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      k += key.size() + 2;
      std::string v;
      while (k < headers.size() && headers[k] != '"') {
        // A backslash is dropped and the character after it kept, so an escaped quote does not end
        // the value.
        if (headers[k] == '\\' && k + 1 < headers.size()) k++;
        v += headers[k++];
      }
      return v;
    };
    // The leading blank keeps this from matching inside "filename=". A missing parameter gives an
    // empty string.
    p.name = param(" name");
    p.filename = param("filename");
    auto ct = headers.find("Content-Type: ");
    // 14 is the length of "Content-Type: ". When this is the last header no line break follows,
    // and substr cuts the oversized count at the end of headers.
    if (ct != std::string::npos) p.contentType = headers.substr(ct + 14, headers.find("\r\n", ct) - ct - 14);
    out.push_back(std::move(p));
    // Skips the line break only, which puts pos back on the delimiter.
    pos = next + 2;
  }
}

// A client for a local server with the given token.
inline mp::Client localClient(const std::string& base, const std::string& token = "TOK 1/2",
                              int64_t timeoutSec = 20) {
  mp::Account a;
  a.id = "acc";
  a.token = token;
  mp::Settings s = mp::defaultSettings();
  // Replaces just the "base" endpoint; apart from the timeout, the other settings keep their
  // defaults.
  s.endpoints["base"] = base;
  s.timeoutSec = timeoutSec;
  return mp::NewClient(a, s);
}

inline Ctx bg() { return Context::background(); }

}  // namespace lanwo::testing

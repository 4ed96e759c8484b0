// Helpers for the application tests: temporary folders, an App served over real HTTP on a
// free loopback port, and requests against it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/server.h"
#include "base/json.h"
#include "http/client.h"
#include "http/server.h"
#include "support/files.h"
#include "support/wait.h"

namespace lanwo::apptest {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
  Json json() const {
    auto v = parseJSON(body);
    return v ? *v : Json();
  }
};

// An App on a temporary data folder, served (with the TCP listener's checks) on 127.0.0.1.
class Served {
 public:
  explicit Served(bool mock = false, batch::Seams seams = {}) {
    auto a = app::App::create(dir.path(), dir / "data", mock, std::move(seams));
    if (!a) throw std::runtime_error("App::create: " + a.error().message());
    app = std::move(*a);
    auto s = app::serveTCP(*app, "127.0.0.1:0");
    if (!s) throw std::runtime_error("serveTCP: " + s.error().message());
    server = std::move(*s);
  }
  ~Served() {
    server->stop();
    app->tasks().WaitIdle(Clock::now() + std::chrono::seconds(10));
  }

  std::string url(const std::string& path) const { return server->baseURL() + path; }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    http::ClientRequest req;
    req.method = method;
    req.url = url(path);
    req.body = body;
    req.redirects = http::Redirects::Manual;
    req.timeout = std::chrono::seconds(30);
    for (const auto& [k, v] : headers) req.headers.add(k, v);
    auto r = http::fetch(Context::background(), req);
    if (!r) throw std::runtime_error("fetch: " + r.error().message());
    return Reply{r->status, r->headers, r->body};
  }
  Reply get(const std::string& path) const { return call("GET", path); }
  // The request target sent exactly as given (no dot-segment removal as a client library does),
  // with extra header lines (each ending in "\r\n"); the reply as it arrived, body and all.
  Reply raw(const std::string& target, const std::string& extraHeaders = "") const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(server->port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      throw std::runtime_error("connect failed");
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    (void)!::write(fd, req.data(), req.size());
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(fd);
    Reply r;
    auto end = all.find("\r\n\r\n");
    if (all.size() < 12 || end == std::string::npos) return r;
    r.status = std::stoi(all.substr(9, 3));
    std::string head = all.substr(0, end);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        r.headers.add(line.substr(0, colon), line.substr(v));
      }
      pos = next;
    }
    r.body = all.substr(end + 4);
    return r;
  }
  Reply post(const std::string& path, const std::string& body) const { return call("POST", path, body); }

  // The task once it has ended; null JSON when it still runs after the bound.
  Json taskEnd(const std::string& id, std::chrono::milliseconds bound) const {
    Json t;
    bool ended = testing::waitUntil(
        [&] {
          t = get("/api/task?id=" + id).json();
          return t.is_object() && t.value("status", "") != "running";
        },
        bound);
    return ended ? t : Json();
  }
  // Starts a task by posting body to path, then as taskEnd.
  Json runTask(const std::string& path, const Json& body, std::chrono::milliseconds bound) const {
    auto r = post(path, body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return taskEnd(r.json().value("taskId", ""), bound);
  }

  // A valid account named nick whose folder is <dir>/videos, with n small videos v1.mp4 … in
  // it; its id.
  std::string accountWithVideos(const std::string& nick, int n) {
    mp::Account a;
    a.id = mp::newID();
    a.nickName = nick;
    a.valid = true;
    EXPECT_TRUE(app->store().Upsert(a));
    EXPECT_TRUE(app->store().SetVideoDir(a.id, dir / "videos"));
    for (int i = 1; i <= n; i++) writeFile(dir / ("videos/v" + std::to_string(i) + ".mp4"), "video");
    return a.id;
  }

  TempDir dir;
  std::unique_ptr<app::App> app;
  std::unique_ptr<http::Server> server;
};

}  // namespace lanwo::apptest

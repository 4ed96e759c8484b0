// Page::StartNetworkLog: the network events of a page written as JSON lines.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/timeutil.h"
#include "cdp/connection.h"
#include "cdp/page.h"
#include "platform/files.h"

namespace lanwo::cdp {

namespace {

// One log file, appended to by the connection's event thread.
struct LogFile {
  std::mutex mu;
  int fd = -1;  // guarded by mu (the writes); open for the rest of the process
  std::string path;

  ~LogFile() {
    if (fd >= 0) ::close(fd);
  }
  void write(const NetworkEvent& e) {
    std::string line;
    try {
      line = toJSON(networkEventJSON(e)) + "\n";
    } catch (...) {
      return;
    }
    std::lock_guard lk(mu);
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::write(fd, line.data() + off, line.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses log lines, never the page
      off += static_cast<size_t>(n);
    }
  }
};

}  // namespace

Result<std::string> Page::StartNetworkLog(const std::string& dir, NetworkLogRules rules) {
  namespace fs = std::filesystem;
  if (!rules.want || !rules.maskURL || !rules.maskBody) return Err("网络记录规则不完整");
  LW_CHECK(platform::makeDirs(dir));
  auto t = localParts(Time::now().unix());
  std::string path = (fs::path(dir) / fmt::format("capture-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.jsonl", t.year,
                                                  t.month, t.day, t.hour, t.minute, t.second))
                         .string();
  if (!session_ || Closed()) return std::unexpected(browserClosedError());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Err(platform::osError("open", path, errno));
  auto file = std::make_shared<LogFile>();
  file->fd = fd;
  file->path = path;
  session_->listen([file, rules = std::move(rules)](const std::string& method, const Json& params) {
    if (!params.is_object()) return;
    if (method == "Network.requestWillBeSent") {
      auto rq = params.find("request");
      if (rq == params.end() || !rq->is_object()) return;
      std::string url = rq->value("url", "");
      if (!rules.want(url, true)) return;
      std::vector<std::string> body;
      if (auto pe = rq->find("postDataEntries"); pe != rq->end() && pe->is_array()) {
        for (const auto& e : *pe) {
          if (!e.is_object()) continue;
          auto b = base64Decode(e.value("bytes", ""));
          if (b) body.push_back(std::move(*b));
        }
      } else if (auto pd = rq->find("postData"); pd != rq->end() && pd->is_string()) {
        body.push_back(pd->get<std::string>());
      }
      NetworkEvent ev;
      ev.at = clockStamp();
      ev.method = rq->value("method", "");
      ev.url = rules.maskURL(url);
      ev.postKeys = rules.maskBody(body);
      file->write(ev);
    } else if (method == "Network.responseReceived") {
      auto rs = params.find("response");
      if (rs == params.end() || !rs->is_object()) return;
      std::string url = rs->value("url", "");
      if (!rules.want(url, false)) return;
      NetworkEvent ev;
      ev.at = clockStamp();
      ev.url = rules.maskURL(url);
      ev.status = rs->value("status", int64_t{0});
      ev.mime = rs->value("mimeType", "");
      file->write(ev);
    }
  });
  return path;
}

}  // namespace lanwo::cdp

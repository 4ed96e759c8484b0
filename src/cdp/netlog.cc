// Page::StartNetworkLog: the network events of a page written as JSON lines.
#include <mutex>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/timeutil.h"
#include "cdp/connection.h"
#include "cdp/page.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lanwo::cdp {

namespace {

// One log file, appended to by the connection's event thread.
struct LogFile {
  // Moves the open file in, so this object owns it; StartNetworkLog then shares the object with
  // its listener.
  explicit LogFile(platform::AppendFile f) : file(std::move(f)) {}
  std::mutex mu;
  platform::AppendFile file;  // guarded by mu (the writes)
  // The line is built before the lock is taken, so mu is held for the write alone.
  void write(const NetworkEvent& e) {
    std::string line;
    try {
      line = toJSON(networkEventJSON(e)) + "\n";
    } catch (...) {
      // An event that cannot be turned into JSON is dropped here, so the exception does not escape
      // into the thread that delivers events.
      return;
    }
    std::lock_guard lk(mu);
    (void)file.write(line);  // a full disk loses log lines, never the page
  }
};

}  // namespace

Result<std::string> Page::StartNetworkLog(const std::string& dir, NetworkLogRules rules) {
  // The listener calls all three functions without testing them, and calling an empty
  // std::function throws, so an incomplete set is refused up front.
  if (!rules.want || !rules.maskURL || !rules.maskBody) return Err("网络记录规则不完整");
  LW_CHECK(platform::makeDirs(dir));
  auto t = localParts(Time::now().unix());
  // Local time to the second, zero-padded so that names sort by time: 9:05:07 ends in 090507. Two
  // starts within one second name the same file.
  std::string path = platform::joinPath(dir, fmt::format("capture-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.jsonl", t.year,
                                                             t.month, t.day, t.hour, t.minute, t.second));
  // Tested before the file is opened, so a closed page does not leave an empty log behind.
  if (!session_ || Closed()) return std::unexpected(browserClosedError());
  LW_TRY(auto appendFile, platform::AppendFile::open(path));
  auto file = std::make_shared<LogFile>(std::move(appendFile));
  // The listener holds a share of the LogFile and owns the rules, so both outlive this call.
  session_->listen([file, rules = std::move(rules)](const std::string& method, const Json& params) {
    if (!params.is_object()) return;
    if (method == "Network.requestWillBeSent") {
      auto rq = params.find("request");
      if (rq == params.end() || !rq->is_object()) return;
      std::string url = rq->value("url", "");
      // Asked with the unmasked address, before any body is decoded; masking happens further down,
      // just before the event is written.
      if (!rules.want(url, true)) return;
      std::vector<std::string> body;
      // The array of base64 pieces is preferred and postData is read only when there is no such
      // array. A piece that does not decode is skipped and the others are kept.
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
      // The method stays empty, which is how a reader tells a response line from a request line.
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

/*
 * Turns the page's DevTools network events into masked JSON lines. StartCapture opens the output
 * file and registers a listener, which filters events by console host and path, builds a
 * CaptureEvent and appends it to that file. Masking happens before the event is stored: query
 * strings and form bodies share one name-based masker but use separate lists of readable names.
 * The listener owns the file through a shared pointer and takes the host by value, so it doesn't
 * depend on the Browser object afterwards.
 */
#include "mp/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "base/timeutil.h"
#include "mp/browser.h"
#include "mp/cdp_connection.h"
#include "mp/console.h"
#include "mp/page_util.h"

namespace lanwo::mp {

namespace {

// Query names whose values stay readable in the log. A name not listed is masked, so a new
// parameter is hidden until it is added here.
constexpr std::array<std::string_view, 22> kQueryClear = {
    "action", "f",        "ajax",     "part",   "index",  "scene",          "sub",  "type",
    "t",      "lang",     "save",     "step",   "part_sha", "part_num",     "screen_shot_type",
    "oper",   "max_part_size", "filename", "filesize", "width", "height", "video_duration"};
constexpr std::array<std::string_view, 12> kFormClear = {
    "max_part_size", "filename", "filesize", "width", "height", "video_duration",
    "part_num", "screen_shot_type", "save", "applyori", "danmu_pub_type", "appmsgid"};

template <size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Keeps the names and order of the "&"-separated pairs but replaces the values of names not in
// clear: with the query list, "action=list&token=abc" becomes "action=list&token=***". Empty
// pieces are dropped, so "a=1&&b=2" gives two pairs.
template <size_t N>
std::string maskPieces(std::string_view text, const std::array<std::string_view, N>& clear) {
  std::vector<std::string> out;
  for (auto& piece : split(text, "&")) {
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string::npos || eq == 0 || inList(clear, std::string_view(piece).substr(0, eq))) {
      out.push_back(piece);
      continue;
    }
    out.push_back(piece.substr(0, eq) + "=***");
  }
  return join(out, "&");
}

// The console host as an address's host part (with its port, when it has one).
std::string consoleHost() {
  // Drops the scheme and everything from the first slash; a root without either passes through
  // whole.
  std::string root = ConsoleRoot();
  auto p = root.find("://");
  std::string rest = p == std::string::npos ? root : root.substr(p + 3);
  return rest.substr(0, rest.find('/'));
}

struct CaptureFile {
  std::mutex mu;
  int fd = -1;  // guarded by mu (the writes); open for the rest of the process
  std::string path;

  ~CaptureFile() {
    if (fd >= 0) ::close(fd);
  }
  void write(const CaptureEvent& e) {
    std::string line;
    try {
      line = toJSON(captureEventJSON(e)) + "\n";
    } catch (...) {
      return;
    }
    // Each record goes out as one line under the lock, so concurrent events cannot mix within a
    // line. A record that fails to serialize was dropped above, which keeps the exception out of
    // the event listener.
    std::lock_guard lk(mu);
    ssize_t n;
    do {
      n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
  }
};

}  // namespace

Json captureEventJSON(const CaptureEvent& e) {
  Json j = Json::object();
  j["at"] = e.at;
  j["method"] = e.method;
  j["url"] = e.url;
  if (!e.postKeys.empty()) j["postKeys"] = e.postKeys;
  if (e.status != 0) j["status"] = e.status;
  if (!e.mime.empty()) j["mime"] = e.mime;
  return j;
}

std::string maskURL(const std::string& address) {
  auto q = address.find('?');
  if (q == std::string::npos) return address;
  return address.substr(0, q) + "?" + maskPieces(std::string_view(address).substr(q + 1), kQueryClear);
}

std::string keysOf(const std::vector<std::string>& entries) {
  std::string all;
  // Entries are joined with no separator because they are consecutive chunks of one body; a pair
  // cut between two chunks becomes whole again before masking.
  for (const auto& e : entries) all += e;
  std::string body = trimSpace(all);
  if (body.empty()) return "";
  if (!contains(body, "Content-Disposition: form-data")) return maskPieces(body, kFormClear);
  std::vector<std::string> names;
  // Only part headers contribute, so file contents and field values stay out of the log. A part
  // headed form-data; name="file"; filename="a.png" adds just "file".
  for (auto& line : split(body, "\n")) {
    if (!startsWith(trimSpace(line), "Content-Disposition")) continue;
    auto p = line.find("name=\"");
    if (p == std::string::npos) continue;
    // Skips the six characters of name=" to reach the value.
    p += 6;
    auto end = line.find('"', p);
    if (end == std::string::npos) continue;
    std::string name = line.substr(p, end - p);
    if (!name.empty()) names.push_back(name);
  }
  return "multipart[" + join(names, ",") + "]";
}

Result<std::string> Browser::StartCapture(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(fmt::format("mkdir {}: {}", dir, ec.message()));
  auto t = localParts(Time::now().unix());
  // The name is exact to the second, so two captures started in the same second with the same
  // directory append to one file.
  std::string path = (fs::path(dir) / fmt::format("capture-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.jsonl", t.year,
                                                  t.month, t.day, t.hour, t.minute, t.second))
                         .string();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Err(fmt::format("open {}: {}", path, platform::errnoText(errno)));
  auto file = std::make_shared<CaptureFile>();
  file->fd = fd;
  file->path = path;
  if (!session_) {
    ::close(fd);
    return std::unexpected(browserClosedError());
  }
  const std::string host = consoleHost();
  session_->listen([file, host](const std::string& method, const Json& params) {
    if (!params.is_object()) return;
    if (method == "Network.requestWillBeSent") {
      auto rq = params.find("request");
      if (rq == params.end() || !rq->is_object()) return;
      std::string url = rq->value("url", "");
      // Requests are logged for both path families, while the response branch accepts only
      // /cgi-bin; a /mp/ request therefore has no matching response line.
      if (!contains(url, host + "/cgi-bin") && !contains(url, host + "/mp/")) return;
      std::vector<std::string> body;
      // The base64 entries are preferred, and the plain postData string is read only when there is
      // no entries array. An entry that cannot be decoded is skipped and the others are kept.
      if (auto pe = rq->find("postDataEntries"); pe != rq->end() && pe->is_array()) {
        for (const auto& e : *pe) {
          if (!e.is_object()) continue;
          auto b = decodeBase64(e.value("bytes", ""));
          if (b) body.push_back(std::move(*b));
        }
      } else if (auto pd = rq->find("postData"); pd != rq->end() && pd->is_string()) {
        body.push_back(pd->get<std::string>());
      }
      CaptureEvent ev;
      ev.at = clockStamp();
      ev.method = rq->value("method", "");
      ev.url = maskURL(url);
      ev.postKeys = keysOf(body);
      file->write(ev);
    } else if (method == "Network.responseReceived") {
      auto rs = params.find("response");
      if (rs == params.end() || !rs->is_object()) return;
      std::string url = rs->value("url", "");
      if (!contains(url, host + "/cgi-bin")) return;
      // The method stays empty, which is how a reader tells response lines from request lines. No
      // request id is recorded, so pairing them relies on the URL and the order.
      CaptureEvent ev;
      ev.at = clockStamp();
      ev.url = maskURL(url);
      ev.status = rs->value("status", int64_t{0});
      ev.mime = rs->value("mimeType", "");
      file->write(ev);
    }
  });
  return path;
}

}  // namespace lanwo::mp

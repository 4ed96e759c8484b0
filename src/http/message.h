// Our own request and response types: handlers never see the server library's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanwo::http {

// Header list; lookups ignore letter case.
class Headers {
 public:
  void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every header of that name.
  void set(std::string name, std::string value);
  // The first value, or empty.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // the request target as sent: path and query
  std::string path;        // the path, percent-decoded
  std::string rawQuery;    // the query after "?", as sent
  Headers headers;
  std::string body;
  std::string remoteAddr;  // "127.0.0.1:54321"

  // The first value of a query parameter (decoded), or empty.
  std::string query(std::string_view name) const;
  std::string header(std::string_view name) const { return headers.get(name); }
};

// A response: a body in memory, a file range, or a streaming reader.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // File range: served from this descriptor (owned by the response, closed after sending).
  int fd = -1;
  uint64_t fdOffset = 0;
  uint64_t fdLength = 0;

  // Streaming: reader(pos, buf, max) returns bytes written, 0 for the end, -1 to abort the
  // connection (the client then sees a short body). length < 0 means unknown (chunked).
  std::function<long(uint64_t pos, char* buf, size_t max)> reader;
  int64_t length = -1;

  static Response text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static Response redirect(int status, const std::string& location);
};

using Handler = std::function<Response(const Request&)>;

// Percent-encoding as Go's url.QueryEscape (space as "+") and url.PathEscape.
std::string queryEscape(std::string_view s);
std::string pathEscape(std::string_view s);
// Decodes %XX (and "+" as space when plusAsSpace); false on a malformed escape.
bool unescape(std::string_view s, std::string& out, bool plusAsSpace);
// Parses "a=1&b=2" into pairs in order; malformed pieces are skipped and make ok false.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view q, bool* ok = nullptr);
// "a=1&b=2" with keys in sorted order (stable for equal keys), values query-escaped.
std::string encodeForm(std::vector<std::pair<std::string, std::string>> pairs);

// Content type by file extension ("text/html; charset=utf-8" for ".html"), or empty.
std::string contentTypeFor(std::string_view path);

}  // namespace lanwo::http

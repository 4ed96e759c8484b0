#include "app/api.h"

#include <cstring>

namespace lanwo::app {

namespace {

void jsonHeaders(http::Response& r) {
  r.headers.set("Content-Type", "application/json; charset=utf-8");
  r.headers.set("Cache-Control", "no-store");
}

}  // namespace

http::Response writeJSON(int status, const Json& v) { return writeJSONText(status, toJSON(v)); }

http::Response writeJSONText(int status, std::string text) {
  http::Response r;
  r.status = status;
  jsonHeaders(r);
  r.body = std::move(text);
  r.body.push_back('\n');
  return r;
}

http::Response writeJSONShared(int status, std::shared_ptr<const std::string> text) {
  http::Response r;
  r.status = status;
  jsonHeaders(r);
  // The text plus the closing line break, read straight out of the shared text.
  r.length = static_cast<int64_t>(text->size() + 1);
  r.reader = [text = std::move(text)](uint64_t pos, char* buf, size_t max) -> long {
    const size_t total = text->size() + 1;
    if (pos >= total) return 0;
    size_t n = std::min(max, total - static_cast<size_t>(pos));
    size_t fromText = 0;
    if (pos < text->size()) {
      fromText = std::min(n, text->size() - static_cast<size_t>(pos));
      std::memcpy(buf, text->data() + pos, fromText);
    }
    if (fromText < n) buf[fromText] = '\n';
    return static_cast<long>(n);
  };
  return r;
}

http::Response fail(int status, const std::string& message) { return writeJSON(status, Json{{"error", message}}); }

http::Response okJSON() { return writeJSONText(200, "{\"ok\":true}"); }

Result<Json> decodeJSONValue(const http::Request& req) {
  bool blank = true;
  for (char c : req.body) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      blank = false;
      break;
    }
  }
  if (blank) return Err("请求体为空");
  return parseJSON(req.body);
}

Status decodeJSON(const http::Request& req, const std::function<void(ObjectReader&)>& fill) {
  LW_TRY(Json v, decodeJSONValue(req));
  ObjectReader r(v);
  if (!r.ok()) return r.status();
  fill(r);
  return r.status();
}

}  // namespace lanwo::app

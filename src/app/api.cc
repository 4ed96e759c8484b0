/*
 * Builds the JSON answers of the handlers and decodes their request bodies. Values and errors all
 * pass through writeJSONText, the one place that sets the headers and the closing line break.
 * Decoding refuses a blank body before parsing it.
 */
#include "app/api.h"

#include <fmt/format.h>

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

// The reader is checked twice: before fill, for a value it cannot read as a record, and after it,
// for errors met while reading members.
Status decodeJSON(const http::Request& req, const std::function<void(ObjectReader&)>& fill) {
  LW_TRY(Json v, decodeJSONValue(req));
  ObjectReader r(v);
  if (!r.ok()) return r.status();
  fill(r);
  return r.status();
}

std::optional<http::Response> refuseLongText(const std::vector<BoundedText>& texts) {
  for (const auto& t : texts) {
    // Counts UTF-8 bytes, not characters, and a text exactly at the bound passes: 85 Chinese
    // characters of three bytes fit in 256, 86 do not.
    if (t.text.size() > t.maxBytes)
      return fail(400, fmt::format("参数格式错误: {} 过长（最多 {} 字节）", t.name, t.maxBytes));
  }
  return std::nullopt;
}

}  // namespace lanwo::app

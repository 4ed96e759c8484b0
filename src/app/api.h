// The JSON conventions shared by every API handler: answers, the error object and request
// body decoding.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "http/message.h"

namespace lanwo::app {

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", the value as
// compact JSON (with the system's escapes) followed by one line break.
http::Response writeJSON(int status, const Json& v);
// Same, for a JSON text that is already written (compact, without the line break).
http::Response writeJSONText(int status, std::string text);
// The error object {"error": message}.
http::Response fail(int status, const std::string& message);
// {"ok": true}
http::Response okJSON();

// Reads the request body as one JSON value. A missing or empty body is an error, so is a body
// that is not JSON; the message is the decoder's.
Result<Json> decodeJSONValue(const http::Request& req);
// Reads the request body as one JSON object into a record: fill names the record's members
// (ObjectReader: names match ignoring case, absent members keep their defaults, a member of
// the wrong type is an error). A body that is not an object (or null) is an error.
//   std::string id;
//   if (!decodeJSON(req, [&](ObjectReader& r) { r.field("id", id); })) return fail(400, ...);
Status decodeJSON(const http::Request& req, const std::function<void(ObjectReader&)>& fill);

// Bounds, in bytes, of the texts a request may have stored. Each is generous for what the
// text is; together they keep one request from inflating the store file and with it every
// later state view.
inline constexpr size_t kMaxPathBytes = 4096;  // a file or folder path
inline constexpr size_t kMaxURLBytes = 4096;   // an address or an endpoint template
inline constexpr size_t kMaxNameBytes = 256;   // a name or key
inline constexpr size_t kMaxNoteBytes = 4096;  // a note or remark

// One text of a request with its bound; name is how the message calls it.
struct BoundedText {
  std::string name;
  std::string_view text;
  size_t maxBytes;
};
// The answer 400 {"error": "参数格式错误: <name> 过长（最多 N 字节）"} for the first text longer
// than its bound; nothing when every text fits. Checked before anything is stored:
//   if (auto r = refuseLongText({{"dir", dir, kMaxPathBytes}})) return *r;
std::optional<http::Response> refuseLongText(const std::vector<BoundedText>& texts);

}  // namespace lanwo::app

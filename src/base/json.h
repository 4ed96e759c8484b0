// JSON in and out, by the system's rules.
//
// Writing: '<', '>', '&' inside strings become \u003c, \u003e, \u0026; invalid UTF-8 becomes
// U+FFFD; nothing throws. Answers are compact plus one line break; files are indented by two
// spaces. Members keep the order they were added in (ordered_json).
//
// Reading outside input: parseJSON limits the nesting depth (copying or printing deep values
// recurses) and reports errors as values.
//
// Request decoding (decodeJSON): member names match ignoring case, absent members keep their
// defaults, null leaves a member unchanged, a member of the wrong type is an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/timeutil.h"

namespace lanwo {

using Json = nlohmann::ordered_json;

constexpr int kMaxJSONDepth = 200;

// Compact, with the escapes above, no trailing line break.
std::string toJSON(const Json& v);
// Indented by two spaces, no trailing line break.
std::string toJSONIndent(const Json& v);
// Same escapes applied to any JSON text.
std::string escapeHTMLInJSON(std::string s);

// Parses outside input. Error messages are the parser's, short.
Result<Json> parseJSON(std::string_view text);

// Time as written by the system: RFC 3339 text.
inline Json timeJSON(const Time& t) { return t.rfc3339(); }

// Reads members of one JSON object into typed fields.
//   ObjectReader r(v); r.field("name", name); r.field("on", flag); LW_CHECK(r.status());
// The first error sticks; later calls do nothing.
class ObjectReader {
 public:
  // v must be an object (or null, which reads as an empty object); otherwise status() fails.
  explicit ObjectReader(const Json& v, std::string_view what = "");

  void field(std::string_view name, std::string& out);
  void field(std::string_view name, bool& out);
  void field(std::string_view name, int64_t& out);
  void field(std::string_view name, int& out);
  void field(std::string_view name, double& out);
  void field(std::string_view name, Time& out);
  void field(std::string_view name, std::vector<std::string>& out);
  void field(std::string_view name, std::map<std::string, std::string>& out);
  template <class T>
  void field(std::string_view name, std::optional<T>& out) {
    const Json* m = find(name);
    if (!m || m->is_null()) return;
    T tmp{};
    field(name, tmp);
    if (ok()) out = std::move(tmp);
  }
  // The member itself (case-insensitive), or nullptr when absent.
  const Json* find(std::string_view name) const;
  // Present and not null.
  bool has(std::string_view name) const;

  bool ok() const { return !err_; }
  Status status() const;
  void setError(std::string msg);

 private:
  const Json* obj_ = nullptr;
  std::string what_;
  std::optional<std::string> err_;
};

// Go-like type name of a value for error messages: "string", "number", "bool", "array", "object".
std::string jsonKind(const Json& v);

}  // namespace lanwo

// JSON in and out, by the system's rules (those of Go's encoding/json).
//
// Writing: strings escape '"', '\\', \n, \r, \t as such, every other control character
// (\b and \f included) and '<', '>', '&' as \u00XX, U+2028 and U+2029 as \u2028 and \u2029,
// and each byte that is not UTF-8 as \ufffd. Floating-point numbers take the shortest
// spelling that reads back the same: plain decimal (-1, 0, 1700000000, 0.000001, -0), or
// exponent form below 1e-6 and from 1e21 on (1e-7, 1e+21); NaN and infinities, which JSON
// cannot spell, are written as null. Nothing throws. Answers are compact plus one line break;
// files are indented by two spaces. Members keep the order they were added in (ordered_json).
//
// Reading outside input: parseJSON limits the nesting depth (copying or printing deep values
// recurses) and reports errors as values. Lone surrogate escapes ("\ud800") read as U+FFFD;
// raw bytes that are not UTF-8 inside strings are an error, or U+FFFD each when asked
// (files the system keeps, which other tools may have written). A member name given twice
// keeps its first place and its last value. Numbers beyond the range of a double are an
// error.
//
// Request decoding (decodeJSON): member names match ignoring case, absent members keep their
// defaults, null leaves a member unchanged, a member of the wrong type is an error. Where
// several members match one name, the last one in the document that is not null counts.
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

// What parseJSON does with raw bytes inside strings that are not UTF-8.
enum class InvalidUTF8 { fail, replace };

// Parses outside input. Error messages are the parser's, short.
Result<Json> parseJSON(std::string_view text, InvalidUTF8 bad = InvalidUTF8::fail);

// Time as written by the system: RFC 3339 text.
inline Json timeJSON(const Time& t) { return t.rfc3339(); }

// Reads members of one JSON object into typed fields.
//   ObjectReader r(v); r.field("name", name); r.field("on", flag); LW_CHECK(r.status());
// Names match as Go's decoder matches them (ignoring letter case); a field reads every
// matching member in document order, so the last non-null one gives the value and a wrong
// type anywhere is an error. The first error sticks; later calls do nothing.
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
    if (!has(name)) return;
    T tmp{};
    field(name, tmp);
    if (ok()) out = std::move(tmp);
  }
  // The member itself (case-insensitive; the last non-null one of several), or nullptr
  // when absent.
  const Json* find(std::string_view name) const;
  // Present and not null.
  bool has(std::string_view name) const;

  bool ok() const { return !err_; }
  Status status() const;
  void setError(std::string msg);

 private:
  // The non-null members matching name, in document order (none once an error is set).
  std::vector<const Json*> setMembers(std::string_view name) const;
  bool readInt(const Json& m, std::string_view name, int64_t min, int64_t max, int64_t& out);

  const Json* obj_ = nullptr;
  std::string what_;
  std::optional<std::string> err_;
};

// Go-like type name of a value for error messages: "string", "number", "bool", "array", "object".
std::string jsonKind(const Json& v);

}  // namespace lanwo

#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace lanwo {

std::string escapeHTMLInJSON(std::string s) {
  // '<', '>' and '&' can only stand inside strings in JSON text, so a plain replacement
  // touches nothing else.
  size_t extra = 0;
  for (char c : s)
    if (c == '<' || c == '>' || c == '&') extra++;
  if (extra == 0) return s;
  std::string out;
  out.reserve(s.size() + extra * 5);
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string toJSON(const Json& v) {
  return escapeHTMLInJSON(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string toJSONIndent(const Json& v) {
  return escapeHTMLInJSON(v.dump(2, ' ', false, Json::error_handler_t::replace));
}

namespace {
// Deepest nesting of arrays and objects, skipping strings. Stops counting past the limit.
int nestingDepth(std::string_view t) {
  int depth = 0, maxDepth = 0;
  bool inStr = false;
  for (size_t i = 0; i < t.size(); i++) {
    char c = t[i];
    if (inStr) {
      if (c == '\\') i++;
      else if (c == '"') inStr = false;
      continue;
    }
    if (c == '"') inStr = true;
    else if (c == '[' || c == '{') {
      if (++depth > maxDepth) maxDepth = depth;
      if (maxDepth > kMaxJSONDepth) return maxDepth;
    } else if (c == ']' || c == '}') depth--;
  }
  return maxDepth;
}
}  // namespace

Result<Json> parseJSON(std::string_view text) {
  if (nestingDepth(text) > kMaxJSONDepth) return Err(fmt::format("JSON 嵌套超过 {} 层", kMaxJSONDepth));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    std::string m = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." -> after "] ".
    auto p = m.find("] ");
    return Err(p == std::string::npos ? m : m.substr(p + 2));
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

std::string jsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "value";
  }
}

ObjectReader::ObjectReader(const Json& v, std::string_view what) : what_(what) {
  if (v.is_object()) obj_ = &v;
  else if (!v.is_null()) err_ = fmt::format("json: cannot unmarshal {} into {}", jsonKind(v), what_.empty() ? "object" : what_);
}

const Json* ObjectReader::find(std::string_view name) const {
  if (!obj_) return nullptr;
  // Exact match first, then the first case-insensitive one.
  auto it = obj_->find(std::string(name));
  if (it != obj_->end()) return &*it;
  for (auto i = obj_->begin(); i != obj_->end(); ++i) {
    const std::string& k = i.key();
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return &*i;
  }
  return nullptr;
}

bool ObjectReader::has(std::string_view name) const {
  const Json* m = find(name);
  return m && !m->is_null();
}

Status ObjectReader::status() const {
  if (err_) return Err(*err_);
  return {};
}

void ObjectReader::setError(std::string msg) {
  if (!err_) err_ = std::move(msg);
}

#define LW_MEMBER_OR_RETURN(name)           \
  if (err_) return;                         \
  const Json* m = find(name);               \
  if (!m || m->is_null()) return;

namespace {
std::string typeErr(const Json& m, std::string_view name, std::string_view want) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", jsonKind(m), name, want);
}
}  // namespace

void ObjectReader::field(std::string_view name, std::string& out) {
  LW_MEMBER_OR_RETURN(name);
  if (!m->is_string()) return setError(typeErr(*m, name, "string"));
  out = m->get<std::string>();
}

void ObjectReader::field(std::string_view name, bool& out) {
  LW_MEMBER_OR_RETURN(name);
  if (!m->is_boolean()) return setError(typeErr(*m, name, "bool"));
  out = m->get<bool>();
}

void ObjectReader::field(std::string_view name, int64_t& out) {
  LW_MEMBER_OR_RETURN(name);
  // is_number_integer() is also true for unsigned numbers: test those first, so a value
  // above the int64 range is refused instead of wrapping around.
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return setError(fmt::format("json: number {} overflows field {}", u, name));
    out = static_cast<int64_t>(u);
  } else if (m->is_number_integer()) {
    out = m->get<int64_t>();
  } else {
    return setError(typeErr(*m, name, "int"));
  }
}

void ObjectReader::field(std::string_view name, int& out) {
  int64_t v = out;
  field(name, v);
  if (err_) return;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return setError(fmt::format("json: number {} overflows field {}", v, name));
  out = static_cast<int>(v);
}

void ObjectReader::field(std::string_view name, double& out) {
  LW_MEMBER_OR_RETURN(name);
  if (!m->is_number()) return setError(typeErr(*m, name, "float64"));
  out = m->get<double>();
}

void ObjectReader::field(std::string_view name, Time& out) {
  LW_MEMBER_OR_RETURN(name);
  if (!m->is_string()) return setError(typeErr(*m, name, "time"));
  auto t = Time::parseRFC3339(m->get_ref<const std::string&>());
  if (!t) return setError(fmt::format("parsing time {} of field {}: not RFC 3339", m->dump(), name));
  out = *t;
}

void ObjectReader::field(std::string_view name, std::vector<std::string>& out) {
  LW_MEMBER_OR_RETURN(name);
  if (!m->is_array()) return setError(typeErr(*m, name, "[]string"));
  std::vector<std::string> v;
  for (const auto& e : *m) {
    if (!e.is_string()) return setError(typeErr(e, name, "string"));
    v.push_back(e.get<std::string>());
  }
  out = std::move(v);
}

void ObjectReader::field(std::string_view name, std::map<std::string, std::string>& out) {
  LW_MEMBER_OR_RETURN(name);
  if (!m->is_object()) return setError(typeErr(*m, name, "map[string]string"));
  std::map<std::string, std::string> v;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if (it.value().is_null()) {
      v[it.key()] = "";
      continue;
    }
    if (!it.value().is_string()) return setError(typeErr(it.value(), name, "string"));
    v[it.key()] = it.value().get<std::string>();
  }
  out = std::move(v);
}

}  // namespace lanwo

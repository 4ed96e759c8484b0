#include "base/json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace lanwo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the byte there
// starts none (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF or a cut sequence).
size_t utf8SeqLen(std::string_view s, size_t i) {
  size_t len;
  char32_t r = decodeRune(s, i, len);
  return r == 0xFFFD && len == 1 ? 0 : len;
}

// ASCII bytes written as they are inside strings.
constexpr bool plainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void writeString(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainASCII(c)) {
      i++;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // other controls (\b and \f included) and the HTML characters
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      run = ++i;
      continue;
    }
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {  // each byte that is not UTF-8 becomes one replacement character
      flush();
      out += "\\ufffd";
      run = ++i;
    } else if (n == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      flush();  // U+2028 and U+2029 end lines in JavaScript
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      run = i += 3;
    } else {
      i += n;
    }
  }
  flush();
  out += '"';
}

// The shortest digits that read back as the same double, in plain decimal form unless the
// magnitude is below 1e-6 or at least 1e21; the exponent form has at least two exponent
// digits except that a negative one loses its leading zero: 1e-7, 1.5e-300, 1e+21.
void writeFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {  // JSON has no spelling for these
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);  // "-d.ddde+XX"
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out += sci[n - 1];
    } else {
      out.append(sci);
    }
    return;
  }
  bool neg = sci[0] == '-';
  size_t e = sci.find('e');
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; i++)
    if (sci[i] != '.') digits += sci[i];
  int exp = 0;
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
  if (sci[e + 1] == '-') exp = -exp;
  if (neg) out += '-';
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (digits.size() <= static_cast<size_t>(exp) + 1) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exp) + 1);
    out += '.';
    out.append(digits, static_cast<size_t>(exp) + 1);
  }
}

template <class N>
void writeInteger(std::string& out, N n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void newline(std::string& out, int indent, int level) {
  if (indent == 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent * level), ' ');
}

void writeValue(std::string& out, const Json& v, int indent, int level) {
  switch (v.type()) {
    case Json::value_t::object: {
      const auto& members = v.get_ref<const Json::object_t&>();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, m] : members) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        writeString(out, k);
        out += indent ? ": " : ":";
        writeValue(out, m, indent, level + 1);
      }
      newline(out, indent, level);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      const auto& elems = v.get_ref<const Json::array_t&>();
      if (elems.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : elems) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        writeValue(out, e, indent, level + 1);
      }
      newline(out, indent, level);
      out += ']';
      return;
    }
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: writeInteger(out, v.get<int64_t>()); return;
    case Json::value_t::number_unsigned: writeInteger(out, v.get<uint64_t>()); return;
    case Json::value_t::number_float: writeFloat(out, v.get<double>()); return;
    default: out += "null"; return;  // null; binary and discarded values never come from JSON text
  }
}

}  // namespace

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
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}

std::string toJSONIndent(const Json& v) {
  std::string out;
  writeValue(out, v, 2, 0);
  return out;
}

namespace {

// The code unit of the four hex digits at t[pos], or -1.
int hex4(std::string_view t, size_t pos) {
  if (pos + 4 > t.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + 4; i++) {
    char c = t[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// For the escape "\u...." at t[i]: 12 when it starts a surrogate pair, 0 when it is a lone
// surrogate, 6 for any other code unit, -1 when it is no such escape.
int unicodeEscape(std::string_view t, size_t i) {
  if (i + 1 >= t.size() || t[i + 1] != 'u') return -1;
  int cp = hex4(t, i + 2);
  if (cp < 0) return -1;
  if (cp < 0xD800 || cp > 0xDFFF) return 6;
  if (cp > 0xDBFF || i + 7 >= t.size() || t[i + 6] != '\\' || t[i + 7] != 'u') return 0;
  int lo = hex4(t, i + 8);
  return lo >= 0xDC00 && lo <= 0xDFFF ? 12 : 0;
}

struct TextScan {
  int depth = 0;        // deepest nesting of arrays and objects, counted up to one past the limit
  bool repair = false;  // strings hold lone surrogates (or bytes to replace)
  size_t nul = std::string_view::npos;  // the first NUL byte outside strings
};

// One pass over the text outside the parser: nesting depth, skipping strings, and whether
// strings need repairTextStrings.
TextScan scanText(std::string_view t, InvalidUTF8 bad) {
  TextScan r;
  int depth = 0;
  bool inStr = false;
  for (size_t i = 0; i < t.size(); i++) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (inStr) {
      if (c == '"') {
        inStr = false;
      } else if (c == '\\') {
        int n = unicodeEscape(t, i);
        if (n == 0) r.repair = true;
        i += n > 0 ? static_cast<size_t>(n) - 1 : 1;
      } else if (c >= 0x80 && bad == InvalidUTF8::replace) {
        size_t n = utf8SeqLen(t, i);
        if (n == 0) r.repair = true;
        else i += n - 1;
      }
      continue;
    }
    if (c == '"') {
      inStr = true;
    } else if (c == 0) {
      if (r.nul == std::string_view::npos) r.nul = i;
    } else if (c == '[' || c == '{') {
      if (++depth > r.depth) r.depth = depth;
      if (r.depth > kMaxJSONDepth) return r;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return r;
}

// The text with every lone surrogate escape inside strings written as \ufffd and, when asked,
// every byte there that is not UTF-8 replaced by U+FFFD. Everything else is kept, so the
// parser still judges the syntax.
std::string repairTextStrings(std::string_view t, InvalidUTF8 bad) {
  std::string out;
  out.reserve(t.size() + t.size() / 8);
  bool inStr = false;
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (!inStr || c == '"') {
      if (c == '"') inStr = !inStr;
      out += static_cast<char>(c);
      i++;
    } else if (c == '\\') {
      int n = unicodeEscape(t, i);
      if (n == 0) {
        out += "\\ufffd";
        i += 6;
      } else {
        size_t len = n > 0 ? static_cast<size_t>(n) : 2;
        out.append(t.substr(i, len));
        i += len;
      }
    } else if (c >= 0x80 && bad == InvalidUTF8::replace) {
      size_t n = utf8SeqLen(t, i);
      if (n == 0) {
        out += "\xef\xbf\xbd";
        i++;
      } else {
        out.append(t.substr(i, n));
        i += n;
      }
    } else {
      out += static_cast<char>(c);
      i++;
    }
  }
  return out;
}

// "[json.exception.parse_error.101] parse error at line 1, column 1: ..." -> after "] ".
std::string shortParseMessage(std::string m) {
  auto p = m.find("] ");
  return p == std::string::npos ? m : m.substr(p + 2);
}

// Where each member of a large object stands, by name: open addressing over slots that hold
// the name's hash and the member's position, so names are not copied.
class MemberIndex {
 public:
  using Members = Json::object_t::Container;

  bool empty() const { return slots_.empty(); }

  // The position of the member called name, or npos after noting that it will be added at
  // position pos.
  size_t findOrAdd(const Members& members, std::string_view name, size_t pos) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t h = std::hash<std::string_view>{}(name);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.pos == kEmpty) {
        s = {h, pos};
        used_++;
        return std::string::npos;
      }
      if (s.hash == h && members[s.pos].first == name) return s.pos;
    }
  }

 private:
  static constexpr size_t kEmpty = std::numeric_limits<size_t>::max();
  struct Slot {
    size_t hash = 0;
    size_t pos = kEmpty;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.pos == kEmpty) continue;
      size_t i = s.hash & mask;
      while (slots_[i].pos != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Builds the value from the parser's events. Objects keep their members in document order;
// a member name given twice keeps its first place and its last value. Large objects look
// names up through a hash index, so building stays linear in the number of members.
class ValueBuilder {
 public:
  Json root;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t f, const std::string&) { return put(f); }
  bool string(std::string& s) { return put(std::move(s)); }
  bool binary(Json::binary_t&) { return put(nullptr); }  // JSON text has no binary values
  bool start_object(std::size_t) {
    open_.push_back(Open{place(Json::object()), {}});
    return true;
  }
  bool key(std::string& name) {
    Open& o = open_.back();
    auto& members = static_cast<Json::object_t::Container&>(o.value->get_ref<Json::object_t&>());
    if (members.size() < kIndexFrom) {
      for (auto& m : members)
        if (m.first == name) {
          slot_ = &m.second;
          return true;
        }
    } else {
      if (o.index.empty())
        for (size_t i = 0; i < members.size(); i++) o.index.findOrAdd(members, members[i].first, i);
      if (size_t at = o.index.findOrAdd(members, name, members.size()); at != std::string::npos) {
        slot_ = &members[at].second;
        return true;
      }
    }
    members.emplace_back(std::move(name), nullptr);
    slot_ = &members.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(Open{place(Json::array()), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error = shortParseMessage(e.what());
    return false;
  }

 private:
  static constexpr size_t kIndexFrom = 16;
  struct Open {
    Json* value;
    MemberIndex index;  // of an object, once it is large
  };

  template <class V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root = Json(std::forward<V>(v));
      return &root;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& elems = parent.get_ref<Json::array_t&>();
      elems.emplace_back(std::forward<V>(v));
      return &elems.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  // Containers being filled, outermost first. Their addresses stay put: a container's own
  // parent does not grow until the container is complete.
  std::vector<Open> open_;
  Json* slot_ = nullptr;  // the member whose value comes next
};

}  // namespace

Result<Json> parseJSON(std::string_view text, InvalidUTF8 bad) {
  TextScan scan = scanText(text, bad);
  if (scan.depth > kMaxJSONDepth) return Err(fmt::format("JSON 嵌套超过 {} 层", kMaxJSONDepth));
  // The parser takes a NUL byte for the end of the input and would accept whatever follows it.
  if (scan.nul != std::string_view::npos) return Err(fmt::format("JSON 第 {} 个字节是 NUL", scan.nul + 1));
  std::string repaired;
  if (scan.repair) {
    repaired = repairTextStrings(text, bad);
    text = repaired;
  }
  try {
    ValueBuilder b;
    // The parser's message quotes the bytes it last read, which need not be UTF-8.
    if (!Json::sax_parse(text.begin(), text.end(), &b)) return Err(b.error.empty() ? "JSON 格式错误" : validUTF8(b.error));
    return std::move(b.root);
  } catch (const std::exception& e) {
    return Err(validUTF8(e.what()));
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

namespace {

// Whether a member name matches a field name as Go's decoder matches them: letters
// regardless of case, and the Kelvin sign (U+212A) and the long s (U+017F) also match
// 'k' and 's'. Field names are ASCII.
bool sameFieldName(std::string_view key, std::string_view field) {
  size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    unsigned char k = static_cast<unsigned char>(key[i]);
    char lf = static_cast<char>(std::tolower(static_cast<unsigned char>(f)));
    if (k < 0x80) {
      if (k != static_cast<unsigned char>(f) && !(std::isalpha(k) && std::tolower(k) == lf)) return false;
      i++;
    } else if (lf == 'k' && key.substr(i, 3) == "\xe2\x84\xaa") {
      i += 3;
    } else if (lf == 's' && key.substr(i, 2) == "\xc5\xbf") {
      i += 2;
    } else {
      return false;
    }
  }
  return i == key.size();
}

}  // namespace

const Json* ObjectReader::find(std::string_view name) const {
  if (!obj_) return nullptr;
  // Members apply in document order and null changes nothing, so the last non-null member
  // of that name decides.
  const Json* last = nullptr;
  const Json* lastSet = nullptr;
  for (const auto& [k, v] : obj_->get_ref<const Json::object_t&>()) {
    if (!sameFieldName(k, name)) continue;
    last = &v;
    if (!v.is_null()) lastSet = &v;
  }
  return lastSet ? lastSet : last;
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

std::vector<const Json*> ObjectReader::setMembers(std::string_view name) const {
  std::vector<const Json*> out;
  if (err_ || !obj_) return out;
  for (const auto& [k, v] : obj_->get_ref<const Json::object_t&>())
    if (!v.is_null() && sameFieldName(k, name)) out.push_back(&v);
  return out;
}

namespace {
std::string typeErr(const Json& m, std::string_view name, std::string_view want) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", jsonKind(m), name, want);
}
}  // namespace

// Each reader applies the matching members in document order; the first error stops it.

void ObjectReader::field(std::string_view name, std::string& out) {
  for (const Json* m : setMembers(name)) {
    if (!m->is_string()) return setError(typeErr(*m, name, "string"));
    out = m->get<std::string>();
  }
}

void ObjectReader::field(std::string_view name, bool& out) {
  for (const Json* m : setMembers(name)) {
    if (!m->is_boolean()) return setError(typeErr(*m, name, "bool"));
    out = m->get<bool>();
  }
}

bool ObjectReader::readInt(const Json& m, std::string_view name, int64_t min, int64_t max, int64_t& out) {
  // is_number_integer() is also true for unsigned numbers: test those first, so a value
  // above the int64 range is refused instead of wrapping around.
  int64_t v = 0;
  if (m.is_number_unsigned()) {
    uint64_t u = m.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) {
      setError(fmt::format("json: number {} overflows field {}", u, name));
      return false;
    }
    v = static_cast<int64_t>(u);
  } else if (m.is_number_integer()) {
    v = m.get<int64_t>();
  } else {
    setError(typeErr(m, name, "int"));
    return false;
  }
  if (v < min || v > max) {
    setError(fmt::format("json: number {} overflows field {}", v, name));
    return false;
  }
  out = v;
  return true;
}

void ObjectReader::field(std::string_view name, int64_t& out) {
  for (const Json* m : setMembers(name))
    if (!readInt(*m, name, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out)) return;
}

void ObjectReader::field(std::string_view name, int& out) {
  for (const Json* m : setMembers(name)) {
    int64_t v = 0;
    if (!readInt(*m, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v)) return;
    out = static_cast<int>(v);
  }
}

void ObjectReader::field(std::string_view name, double& out) {
  for (const Json* m : setMembers(name)) {
    if (!m->is_number()) return setError(typeErr(*m, name, "float64"));
    out = m->get<double>();
  }
}

void ObjectReader::field(std::string_view name, Time& out) {
  for (const Json* m : setMembers(name)) {
    if (!m->is_string()) return setError(typeErr(*m, name, "time"));
    auto t = Time::parseRFC3339(m->get_ref<const std::string&>());
    if (!t) return setError(fmt::format("parsing time {} of field {}: not RFC 3339", m->dump(), name));
    out = *t;
  }
}

void ObjectReader::field(std::string_view name, std::vector<std::string>& out) {
  for (const Json* m : setMembers(name)) {
    if (!m->is_array()) return setError(typeErr(*m, name, "[]string"));
    std::vector<std::string> v;
    for (const auto& e : *m) {
      if (!e.is_string()) return setError(typeErr(e, name, "string"));
      v.push_back(e.get<std::string>());
    }
    out = std::move(v);
  }
}

void ObjectReader::field(std::string_view name, std::map<std::string, std::string>& out) {
  for (const Json* m : setMembers(name)) {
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
}

}  // namespace lanwo

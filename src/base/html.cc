#include "base/html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace lanwo {
namespace {

struct Entity {
  std::string_view name;
  std::string_view value;
};

// The table as written, read only while compiling. Kept as it is, each of its rows would hold
// two pointers, each fixed up by the loader at start-up: some 70 KB of the program's pages
// written before main, and as much again of fix-up records read. The program keeps the packed
// form below instead, which holds no pointer.
constexpr Entity kSource[] = {
#include "base/html_entities.inc"
};

constexpr size_t kTextSize = [] {
  size_t n = 0;
  for (const auto& e : kSource) n += e.name.size() + e.value.size();
  return n;
}();

// One row: the name at text[at], its value right after it.
struct Packed {
  uint32_t at;
  uint8_t nameLen;
  uint8_t valueLen;
};

struct Table {
  std::array<char, kTextSize> text;
  std::array<Packed, std::size(kSource)> rows;
};

constexpr Table kTable = [] {
  Table t{};
  uint32_t at = 0;
  for (size_t i = 0; i < std::size(kSource); ++i) {
    const Entity& e = kSource[i];
    if (e.name.size() > 255 || e.value.size() > 255) throw "entity too long";
    t.rows[i] = Packed{at, static_cast<uint8_t>(e.name.size()), static_cast<uint8_t>(e.value.size())};
    for (char c : e.name) t.text[at++] = c;
    for (char c : e.value) t.text[at++] = c;
  }
  return t;
}();

std::string_view nameOf(const Packed& p) { return {kTable.text.data() + p.at, p.nameLen}; }

constexpr size_t kMaxEntityName = 32;  // "CounterClockwiseContourIntegral;"

// The value of the named reference, or nullopt.
std::optional<std::string_view> findEntity(std::string_view name) {
  auto it = std::lower_bound(kTable.rows.begin(), kTable.rows.end(), name,
                             [](const Packed& e, std::string_view n) { return nameOf(e) < n; });
  if (it == kTable.rows.end() || nameOf(*it) != name) return std::nullopt;
  return std::string_view(kTable.text.data() + it->at + it->nameLen, it->valueLen);
}

// What browsers show for &#128; to &#159; (windows-1252), 0 where the code point is kept.
constexpr char32_t kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// s[i] is '&'. On success appends the resolved text, sets next past the reference and
// returns true.
bool numeric(std::string_view s, size_t i, std::string& out, size_t& next) {
  size_t j = i + 2;  // after "&#"
  bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
  if (hex) j++;
  size_t start = j;
  uint64_t v = 0;
  bool big = false;
  while (j < s.size()) {
    int d = hex ? hexVal(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
    if (d < 0) break;
    if (!big) {
      v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      if (v > 0x10FFFF) big = true;
    }
    j++;
  }
  if (j == start) return false;
  if (j < s.size() && s[j] == ';') j++;
  char32_t r;
  if (big || v == 0 || (v >= 0xD800 && v <= 0xDFFF)) r = 0xFFFD;
  else if (v >= 0x80 && v <= 0x9F && kC1[v - 0x80]) r = kC1[v - 0x80];
  else r = static_cast<char32_t>(v);
  appendRune(out, r);
  next = j;
  return true;
}

bool named(std::string_view s, size_t i, std::string& out, size_t& next) {
  size_t j = i + 1;
  while (j < s.size() && j - (i + 1) < kMaxEntityName && isAlnum(s[j])) j++;
  std::string_view name = s.substr(i + 1, j - (i + 1));
  if (name.empty()) return false;
  if (j < s.size() && s[j] == ';') {
    std::string withSemi(name);
    withSemi += ';';
    if (auto value = findEntity(withSemi)) {
      out += *value;
      next = j + 1;
      return true;
    }
  }
  // Legacy names need no ";": the longest one that prefixes the name wins.
  for (size_t n = name.size(); n >= 2; n--) {
    if (auto value = findEntity(name.substr(0, n))) {
      out += *value;
      next = i + 1 + n;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string unescapeHTML(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    size_t next = amp + 1;
    bool ok = (amp + 1 < s.size() && s[amp + 1] == '#') ? numeric(s, amp, out, next) : named(s, amp, out, next);
    if (!ok) {
      out += '&';
      next = amp + 1;
    }
    i = next;
  }
  return out;
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lanwo

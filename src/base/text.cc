/*
 * Cuts, checks, repairs, quotes and trims UTF-8 text held in plain byte strings. The code that
 * walks characters does so through decodeRune, which reports a length of at least one even on an
 * error, so loops advancing by it come to an end. A malformed byte comes back as 0xFFFD with
 * length 1 and a real U+FFFD as 0xFFFD with length 3; callers need both values to tell them apart.
 * Lower-casing, searching, splitting and joining work on bytes alone.
 */
#include "base/text.h"

#include <algorithm>

#include <fmt/format.h>

namespace lanwo {

// The caller keeps i below s.size(), as the first byte is read unchecked. On an error len stays 1,
// so decoding resumes at the very next byte. For C3 A9 the lead byte leaves 3, and (3 << 6) | 0x29
// gives 0xE9.
char32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  size_t n;
  char32_t r, min;
  // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes, so
  // none of them starts a character.
  if (c >= 0xC2 && c <= 0xDF) n = 2, r = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, r = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, r = c & 0x07, min = 0x10000;
  else return 0xFFFD;
  if (i + n > s.size()) return 0xFFFD;
  for (size_t k = 1; k < n; k++) {
    if ((b(k) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives the surrogate
  // 0xD800 and F4 90 80 80 gives 0x110000, both refused as well.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  len = n;
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

size_t charCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    size_t len;
    decodeRune(s, i, len);
    i += len;
  }
  return n;
}

namespace {

// The byte length of the first n characters of s.
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; count++) {
    size_t len;
    decodeRune(s, i, len);
    i += len == 0 ? 1 : len;
  }
  return std::min(i, s.size());
}

}  // namespace

// The mark comes on top of the n characters: "héllo" cut at 2 keeps three bytes and gives "hé…".
// With n = 0 a non-empty text becomes the mark alone.
std::string cutText(std::string_view s, size_t n) {
  const size_t i = prefixBytes(s, n);
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "…";
}

std::string firstChars(std::string_view s, size_t n) { return std::string(s.substr(0, prefixBytes(s, n))); }

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

// Each bad byte gets its own replacement: E2 82 61 becomes two U+FFFD and an "a", because decoding
// fails at E2 and again at 82.
std::string validUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

namespace {
// A rough stand-in for Go's unicode.IsPrint: control characters, separators other than the
// ASCII space, surrogates, private use and unassigned planes count as not printable.
bool isPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD) return false;
  // Line separators, zero-width characters, direction controls and the byte order mark cannot be
  // seen when printed, so quote spells them out.
  if (r == 0x2028 || r == 0x2029 || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF)
    return false;
  if (r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x202F || r == 0x205F || r == 0x3000)
    return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xF0000) return false;
  return true;
}
}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    // i moves on before the switch, because the continue statements there go straight to the next
    // character.
    i += len;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrint(r)) {
      appendRune(out, r);
    } else if (r < 0x80) {
      // Control characters without a short escape end up here: 1 becomes \x01 and 7F becomes \x7f.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
  out += "\"";
  return out;
}

namespace {
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return r >= 0x2000 && r <= 0x200A;
}
}  // namespace

std::string trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t r = decodeRune(s, start, len);
    if (!isSpaceRune(r) || (r == 0xFFFD && len == 1)) break;
    start += len;
  }
  // The end is trimmed backwards: step over at most three continuation bytes to a lead byte, not
  // going below start, and decode there. For "a" followed by U+3000 (E3 80 80), end goes from 4 to
  // 1.
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) b--;
    size_t len;
    char32_t r = decodeRune(s, b, len);
    // When the decoded character does not reach exactly to end, the tail is malformed and is kept.
    if (b + len != end || !isSpaceRune(r)) break;
    end = b;
  }
  return std::string(s.substr(start, end - start));
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) { return toLowerASCII(a) == toLowerASCII(b); }
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  // The length test comes first, since the unsigned subtraction would wrap for a p longer than s.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b", and an empty s gives one empty
// piece.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at pos again and again, and the loop below would not end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t p = s.find(sep, pos);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, p - pos));
    pos = p + sep.size();
  }
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skipping the inserted text keeps it from being searched again; replacing "a" by "aa" would
    // otherwise never end.
    pos += to.size();
  }
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace lanwo

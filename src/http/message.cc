/*
 * Holds the header list, builds simple responses, and encodes and decodes the text forms HTTP uses
 * for queries, path segments and forms. Headers are a plain list searched from the front, so order
 * and duplicates survive until set replaces them. Request::query goes through parseQuery, which
 * cuts the raw text at its separators first and then decodes each side with unescape; encodeForm
 * goes the other way through queryEscape.
 */
#include "http/message.h"

#include <algorithm>

#include "base/text.h"

namespace lanwo::http {

// Removes the old entries first and then appends, so a replaced header moves to the end of the
// list. The name is moved from only after the comparisons that need it.
void Headers::set(std::string name, std::string value) {
  std::erase_if(items_, [&](const auto& kv) { return equalFoldASCII(kv.first, name); });
  items_.emplace_back(std::move(name), std::move(value));
}

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (equalFoldASCII(k, name)) return v;
  return "";
}

// Tells a header with an empty value from an absent one, which get cannot do.
bool Headers::has(std::string_view name) const {
  for (const auto& kv : items_)
    if (equalFoldASCII(kv.first, name)) return true;
  return false;
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_)
    if (equalFoldASCII(k, name)) out.push_back(v);
  return out;
}

std::string Request::query(std::string_view name) const {
  // The query is parsed anew on each call, and names are compared with their letter case.
  // Malformed pieces are passed over silently, as no ok pointer is given.
  for (auto& [k, v] : parseQuery(rawQuery))
    if (k == name) return v;
  return "";
}

Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return r;
}

Response Response::redirect(int status, const std::string& location) {
  Response r;
  r.status = status;
  r.headers.set("Location", location);
  return r;
}

namespace {
const char* kHex = "0123456789ABCDEF";
bool unreservedQuery(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into kHex. "a
  // b/é" in UTF-8 becomes "a+b%2F%C3%A9".
  for (unsigned char c : s) {
    if (unreservedQuery(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Encodes one path segment, not a whole path: "/" is escaped too, so "a b/c" becomes "a%20b%2Fc".
// "+" stays as it is, so the result must be decoded with plusAsSpace false.
std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreservedQuery(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' || c == '=' ||
        c == '@')
      out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool unescape(std::string_view s, std::string& out, bool plusAsSpace) {
  // s must not view out, which is emptied here. After a failure out holds what was decoded up to
  // the bad escape.
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // Two characters must follow the "%": "%41" gives 4 * 16 + 1 = 65, "A", while "%4" fails.
      // Decoded bytes are not scanned again, so "%2541" gives "%41".
      if (i + 2 >= s.size()) return false;
      int a = hexVal(s[i + 1]), b = hexVal(s[i + 2]);
      if (a < 0 || b < 0) return false;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view q, bool* ok) {
  std::vector<std::pair<std::string, std::string>> out;
  if (ok) *ok = true;
  // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its key or value.
  for (auto& piece : split(q, "&")) {
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string k, v;
    // Without "=", eq is npos and the whole piece is the key, with an empty value. Only the first
    // "=" separates: "a=b=c" gives "a" and "b=c".
    bool good = unescape(std::string_view(piece).substr(0, eq), k, true);
    if (good && eq != std::string::npos) good = unescape(std::string_view(piece).substr(eq + 1), v, true);
    if (!good) {
      if (ok) *ok = false;
      continue;
    }
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

std::string encodeForm(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    // After the first pair out holds at least its "=", so even an empty key and value are followed
    // by "&".
    if (!out.empty()) out += '&';
    out += queryEscape(k);
    out += '=';
    out += queryEscape(v);
  }
  return out;
}

std::string contentTypeFor(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot inside a folder name is no extension: "/a.d/file" gives an empty type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext = toLowerASCII(path.substr(dot));
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".jsonl", "text/plain; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".webp", "image/webp"},               {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},             {".ico", "image/vnd.microsoft.icon"},
      {".mp4", "video/mp4"},                 {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},   {".pdf", "application/pdf"},
      {".7z", "application/x-7z-compressed"}, {".zip", "application/zip"},
  };
  for (auto& [e, t] : table)
    if (ext == e) return t;
  return "";
}

}  // namespace lanwo::http

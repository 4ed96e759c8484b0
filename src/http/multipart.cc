/*
 * Splits a multipart/form-data body, held whole in memory, into parts with their headers, names
 * and content. parseMultipart takes the boundary from the Content-Type and walks the body from
 * delimiter to delimiter, with headerParams reading each Content-Disposition. A form is returned
 * only once the closing delimiter is met, so a body cut short gives an error and not a partial
 * form. The lookups then search the parts in the order they were sent.
 */
#include "http/multipart.h"

#include <fmt/format.h>

#include "base/text.h"

namespace lanwo::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parameters of a header value: `form-data; name="a"; filename="b.jpg"`. Keys are lowercased;
// quoted values lose their quotes and backslash escapes. Answers the leading token too.
std::string headerParams(std::string_view v, std::vector<std::pair<std::string, std::string>>& params) {
  const size_t n = v.size();
  size_t i = v.find(';');
  std::string token = toLowerASCII(trim(v.substr(0, i)));
  if (i == std::string_view::npos) return token;
  while (i < n) {
    while (i < n && (v[i] == ' ' || v[i] == '\t' || v[i] == ';')) ++i;
    size_t ks = i;
    while (i < n && v[i] != '=' && v[i] != ';') ++i;
    std::string key = toLowerASCII(trim(v.substr(ks, i - ks)));
    // i is left on the ";", which the next round skips, so a bare word is dropped and the loop
    // still moves on.
    if (i >= n || v[i] == ';') continue;  // a parameter without value
    ++i;
    while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
    std::string value;
    if (i < n && v[i] == '"') {
      ++i;
      // A ";" inside the quotes belongs to the value. Without a closing quote the value runs to
      // the end of the header.
      while (i < n && v[i] != '"') {
        // Steps over the backslash so that the next character is taken as it is, even a quote:
        // "a\"b" gives a"b.
        if (v[i] == '\\' && i + 1 < n) ++i;
        value += v[i++];
      }
      if (i < n) ++i;
      while (i < n && v[i] != ';') ++i;
    } else {
      size_t vs = i;
      while (i < n && v[i] != ';') ++i;
      value = std::string(trim(v.substr(vs, i - vs)));
    }
    if (!key.empty()) params.emplace_back(std::move(key), std::move(value));
  }
  return token;
}

std::string param(const std::vector<std::pair<std::string, std::string>>& ps, std::string_view key) {
  // The first of several equal keys wins. The key must be given in lower case, as headerParams
  // stores it.
  for (const auto& [k, v] : ps)
    if (k == key) return v;
  return "";
}

}  // namespace

const MultipartPart* MultipartForm::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// A part counts as a file by its non-empty filename alone. One sent with filename="" is found by
// value instead. The pointer leads into parts, so the form must outlive it.
const MultipartPart* MultipartForm::file(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name && !p.filename.empty()) return &p;
  return nullptr;
}

std::string MultipartForm::value(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name && p.filename.empty()) return p.data;
  return "";
}

Result<std::string> multipartBoundary(std::string_view contentType) {
  std::vector<std::pair<std::string, std::string>> ps;
  std::string type = headerParams(contentType, ps);
  // The type was lowercased by headerParams, so its letter case does not matter; the boundary
  // keeps its case, since it must match the body byte for byte.
  if (type != "multipart/form-data") return Err("不是 multipart/form-data");
  std::string b = param(ps, "boundary");
  if (b.empty()) return Err("缺少 boundary");
  if (b.size() > 70) return Err("boundary 过长");
  return b;
}

Result<MultipartForm> parseMultipart(std::string_view contentType, std::string_view body, size_t maxBytes) {
  LW_TRY(std::string boundary, multipartBoundary(contentType));
  const std::string delim = "--" + boundary;
  MultipartForm form;
  size_t total = 0;

  // The first delimiter line (a preamble before it is ignored).
  size_t pos = 0;
  if (body.substr(0, delim.size()) != delim) {
    // Away from the start of the body, a delimiter counts only at the beginning of a line. Adding
    // 2 skips the CRLF, leaving pos on the "--".
    size_t at = body.find("\r\n" + delim);
    if (at == std::string_view::npos) return Err("找不到分隔行");
    pos = at + 2;
  }
  for (;;) {
    // pos is at a delimiter.
    pos += delim.size();
    // Whatever follows the closing delimiter is ignored.
    if (body.substr(pos, 2) == "--") return form;  // the closing delimiter
    // Rest of the delimiter line: optional white space, then CRLF.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // With boundary "X", a line that begins "--X1" fails here.
    if (body.substr(pos, 2) != "\r\n") return Err("分隔行格式错误");
    pos += 2;

    MultipartPart part;
    // Part headers, up to an empty line.
    for (;;) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return Err("分段头部没有结束");
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Err(fmt::format("分段头部格式错误: {}", quote(cutText(line, 60))));
      // Checked before adding, so a part may have 100 header lines and the next one is refused.
      if (part.headers.items().size() >= 100) return Err("分段头部过多");
      part.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    std::string cd = part.headers.get("Content-Disposition");
    if (cd.empty()) return Err("分段缺少 Content-Disposition");
    std::vector<std::pair<std::string, std::string>> ps;
    headerParams(cd, ps);
    part.name = param(ps, "name");
    part.filename = param(ps, "filename");
    part.contentType = part.headers.get("Content-Type");

    // Content, up to CRLF + delimiter.
    size_t end = body.find("\r\n" + delim, pos);
    if (end == std::string_view::npos) return Err("表单没有正确结束");
    // Sums the content of all parts, without their headers, and is checked before the copy. With
    // maxBytes 10, parts of 6 and 4 bytes pass and one more byte fails.
    total += end - pos;
    if (total > maxBytes) return Err(fmt::format("表单内容超过 {} 字节上限", maxBytes));
    part.data.assign(body.substr(pos, end - pos));
    form.parts.push_back(std::move(part));
    // The CRLF before a delimiter belongs to the delimiter, not to the content. Skipping it puts
    // pos where the loop expects it.
    pos = end + 2;
  }
}

}  // namespace lanwo::http

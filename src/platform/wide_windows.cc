/*
 * Converts text and paths between UTF-8 and UTF-16 and turns Win32 error codes into messages.
 * Outgoing paths pass through toWide and, when long, through GetFullPathNameW to gain the
 * long-path prefix; paths from the system return through pathFromWide, which strips it. Both
 * conversions stop at the first invalid sequence. Error messages show paths through shown, so that
 * even a path refused for its bytes can be printed.
 */
#include "platform/wide.h"

#include <cstdio>
#include <vector>

#include "platform/files.h"

namespace lanwo::platform {

namespace {

// Decodes the UTF-8 sequence at s[i]: false for anything but a shortest form of a Unicode
// scalar value (overlong forms, surrogates, code points beyond U+10FFFF, cut sequences).
bool decodeOne(std::string_view s, size_t i, char32_t& r, size_t& len) {
  // The caller must ensure i < s.size(). On false, r and len may be unset or half-built and must
  // not be used.
  unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t min;
  if (c < 0x80) {
    r = c, len = 1;
    return true;
  }
  // The lead byte gives the length and the top bits, and min is the smallest value that needs that
  // length. E2 82 AC starts with r = 2, then becomes 0x82 and finally 0x20AC.
  if ((c & 0xE0) == 0xC0) len = 2, r = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, r = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, r = c & 0x07, min = 0x10000;
  else return false;
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    r = (r << 6) | (cc & 0x3F);
  }
  // The min test refuses overlong forms: C0 80 decodes to 0, below 0x80.
  return r >= min && !(r >= 0xD800 && r <= 0xDFFF) && r <= 0x10FFFF;
}

// Text for an error message that may hold invalid bytes: those are shown as \xNN, so the
// message itself stays valid UTF-8.
std::string shown(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len;
    if (decodeOne(s, i, r, len)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only one byte is consumed, so decoding resumes at the next one and valid text after a bad
      // byte stays readable. The buffer needs five bytes: four characters and the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
    }
  }
  return out;
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

Result<std::wstring> toWide(std::string_view s) {
  std::wstring out;
  // Enough for any input: one to three bytes give one unit, four bytes give two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len;
    if (!decodeOne(s, i, r, len)) return Err(Error("not valid UTF-8: " + shown(s)));
    if (r >= 0x10000) {
      // Beyond U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      r -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(r));
    }
    i += len;
  }
  return out;
}

Result<std::string> fromWide(std::wstring_view w) {
  std::string out;
  // Only a first guess, as one unit can need three bytes.
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t r = static_cast<char16_t>(w[i]);
    if (r >= 0xD800 && r <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF)
        return Err(Error("not valid UTF-16: an unpaired surrogate"));
      // Undoes the split in toWide: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // ++i skips the low half, which would otherwise be refused as unpaired.
      r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char16_t>(w[i + 1]) - 0xDC00);
      ++i;
    } else if (r >= 0xDC00 && r <= 0xDFFF) {
      return Err(Error("not valid UTF-16: an unpaired surrogate"));
    }
    if (r < 0x80) {
      out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
      // U+00E9 becomes C3 A9: the upper bits go into the lead byte, the lower six into the
      // continuation byte.
      out.push_back(static_cast<char>(0xC0 | (r >> 6)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (r >> 12)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (r >> 18)));
      out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
  }
  return out;
}

Result<std::wstring> widePath(std::string_view op, const std::string& path) {
  auto fail = [&](const std::string& why) { return Err(Error(std::string(op) + " " + shown(path) + ": " + why)); };
  // The W functions read up to the first NUL, so the rest of the name would be dropped and another
  // file meant.
  if (path.find('\0') != std::string::npos) return fail("the path holds a NUL character");
  auto w = toWide(path);
  if (!w) return fail("the path is not valid UTF-8");
  if (w->empty()) return fail("empty path");
  // Below MAX_PATH the system takes the path as it is (with "/" or "\" separators). The
  // margin covers what a folder's path must leave for a file name (CreateDirectoryW's limit).
  if (w->size() < MAX_PATH - 12) return std::move(*w);
  // Already prefixed, so only the length is checked; a second prefix would spoil the path.
  if (w->starts_with(L"\\\\?\\")) {
    if (w->size() > kMaxWidePath) return fail("path too long (" + std::to_string(w->size()) + " UTF-16 units; Windows takes at most " + std::to_string(kMaxWidePath) + ")");
    return std::move(*w);
  }
  // "\\?\" turns off the system's own normalisation, so the path must already be absolute
  // with "\" separators and without "." or "..": GetFullPathNameW makes it so.
  if (w->size() > kMaxWidePath) return fail("path too long (" + std::to_string(w->size()) + " UTF-16 units; Windows takes at most " + std::to_string(kMaxWidePath) + ")");
  std::wstring full(w->size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(w->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return Err(systemError(op, path, GetLastError()));
    // On success n excludes the terminator and is below the buffer size. Otherwise it is the size
    // needed, and the loop tries again with a larger buffer.
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  std::wstring out;
  // A share's two leading separators are replaced, not kept: \\server\share\a becomes
  // \\?\UNC\server\share\a.
  if (full.size() > 2 && isSep(full[0]) && isSep(full[1])) out = L"\\\\?\\UNC\\" + full.substr(2);
  else out = L"\\\\?\\" + full;
  // Checked again, because making the path absolute and adding the prefix can both lengthen it.
  if (out.size() > kMaxWidePath) return fail("path too long (" + std::to_string(out.size()) + " UTF-16 units; Windows takes at most " + std::to_string(kMaxWidePath) + ")");
  return out;
}

std::string pathFromWide(std::wstring_view w) {
  std::wstring_view rest = w;
  std::string prefix;
  if (rest.starts_with(L"\\\\?\\UNC\\")) {
    rest.remove_prefix(8);
    prefix = "//";
  } else if (rest.starts_with(L"\\\\?\\") || rest.starts_with(L"\\??\\")) {
    rest.remove_prefix(4);
  }
  auto s = fromWide(rest);
  if (!s) return "";
  std::string out = prefix + *s;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string systemErrorText(DWORD code) {
  // The causes the program's own messages name, in the same words as on Linux (the page and
  // the log read alike on both systems, whatever the language Windows speaks).
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "file exists";
    default:
      break;
  }
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in buf, hence the cast and
  // the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
  // supplied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    auto s = fromWide(std::wstring_view(buf, n));
    if (s) text = std::move(*s);
  }
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // Lowers the first letter unless a second capital follows, so "The system" becomes "the system"
  // while an abbreviation such as "DNS" is kept.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  // Also reached when the text could not be converted, so the message always has a reason.
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

Error systemError(std::string_view op, const std::string& path, DWORD code) {
  std::string msg = std::string(op) + " " + shown(path) + ": " + systemErrorText(code);
  // The details let callers tell these causes apart without comparing message text.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error::withDetail(std::move(msg), FileMissing{});
  if (code == ERROR_ACCESS_DENIED) return Error::withDetail(std::move(msg), AccessDenied{});
  return Error(std::move(msg));
}

std::string finalPathOf(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // VOLUME_NAME_DOS asks for a drive-letter path; the prefix it comes with is removed by
    // pathFromWide.
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return pathFromWide(buf);
    }
    // Here n is the size needed, so the next attempt has room.
    buf.resize(n + 1);
  }
}

}  // namespace lanwo::platform

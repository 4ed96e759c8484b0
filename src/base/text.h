// Text helpers: UTF-8 aware cuts, Go's %q, trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lanwo {

// The first n characters (UTF-8 code points) of s, followed by "…" only when something was
// cut. Invalid bytes count as one character each.
std::string cutText(std::string_view s, size_t n);
// The first n characters (UTF-8 code points) of s, with no mark of the cut. Invalid bytes
// count as one character each.
std::string firstChars(std::string_view s, size_t n);
// Number of UTF-8 characters (invalid bytes count one each).
size_t charCount(std::string_view s);
// s with invalid UTF-8 sequences replaced by U+FFFD.
std::string validUTF8(std::string_view s);
bool isValidUTF8(std::string_view s);

// Go's %q: double-quoted, with Go escapes; printable Unicode is kept as it is.
std::string quote(std::string_view s);

// Trims Unicode white space (as Go's strings.TrimSpace) from both ends.
std::string trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Decodes one UTF-8 code point at s[i]; returns the code point (0xFFFD on error) and sets len.
char32_t decodeRune(std::string_view s, size_t i, size_t& len);
void appendRune(std::string& out, char32_t r);

}  // namespace lanwo

// Text helpers: character cuts, Go's %q, trimming and small string tools.
#include "base/text.h"

#include <gtest/gtest.h>

namespace lanwo {
namespace {

TEST(Text, CutTextCountsCharactersAndMarksCuts) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"中文字符", 2, "中文…"},
      {"中文", 2, "中文"},
      {"中文", 5, "中文"},
      {"", 0, ""},
      {"a", 0, "…"},
      {"😀😀x", 2, "😀😀…"},
      {"\xff\xfe" "ab", 2, "\xff\xfe…"},  // an invalid byte counts as one character
      {"a\xe4\xb8", 2, "a\xe4…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " / " + std::to_string(c.n));
    EXPECT_EQ(cutText(c.in, c.n), c.want);
    // The same cut with no mark.
    std::string plain = c.want;
    if (plain.ends_with("…") && plain.size() - std::string("…").size() < c.in.size())
      plain.resize(plain.size() - std::string("…").size());
    EXPECT_EQ(firstChars(c.in, c.n), plain);
  }
  EXPECT_EQ(charCount("中文ab😀"), 5u);
  EXPECT_EQ(charCount("\xff\xe4\xb8"), 3u);
}

TEST(Text, QuoteIsGoPercentQ) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"中文 😀", R"("中文 😀")"},
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")"},       // a cut character: each byte escaped
      {"\xc2\xa0", R"("\u00a0")"},           // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},           // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},       // zero-width space
      {"\xef\xbb\xbf", R"("\ufeff")"},       // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},       // private use
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"}, // encoded surrogate: invalid bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"  a b \t\n", "a b"},
      {"\xe3\x80\x80中\xc2\xa0", "中"},  // ideographic and no-break spaces
      {"\xc2\x85x\xe2\x80\xa8", "x"},   // NEL and line separator
      {"\x85x", "\x85x"},               // a lone byte 0x85 is not a space
      {"x \xff", "x \xff"},
      {"\xff \t", "\xff"},
      {" \xe4\xb8 ", "\xe4\xb8"},
      {"   ", ""},
      {"", ""},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(Text, ValidUTF8) {
  struct Case {
    std::string in, want;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"abc中", "abc中", true},
      {"a\xff" "b", "a\xef\xbf\xbd" "b", false},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", false},  // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},  // above U+10FFFF
      {"\xef\xbf\xbd", "\xef\xbf\xbd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(isValidUTF8(c.in), c.valid);
    EXPECT_EQ(validUTF8(c.in), c.want);
  }
}

TEST(Text, SmallTools) {
  EXPECT_EQ(split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ","), "");
  EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(toLowerASCII("AbÇ"), "abÇ");
  EXPECT_TRUE(equalFoldASCII("Content-Type", "content-TYPE"));
  EXPECT_TRUE(startsWith("abc", "ab"));
  EXPECT_FALSE(startsWith("a", "ab"));
  EXPECT_TRUE(endsWith("abc", "bc"));
  EXPECT_FALSE(endsWith("c", "bc"));
  EXPECT_TRUE(contains("profiles/x", "profiles"));
  std::string out;
  appendRune(out, U'中');
  appendRune(out, U'😀');
  appendRune(out, U'a');
  appendRune(out, U'é');
  EXPECT_EQ(out, "中😀aé");
  size_t len;
  EXPECT_EQ(decodeRune(out, 0, len), U'中');
  EXPECT_EQ(len, 3u);
}

}  // namespace
}  // namespace lanwo

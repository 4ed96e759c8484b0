// Reading release index documents, version comparison and the texts of the prompt.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/release.h"
#include "update/changelog.h"
#include "update/update.h"

namespace lanwo::update {
namespace {

// The entries as one line each: "ver: line | line".
std::string show(const Changelog& cl) {
  // An entry without notes still gives its version, ": " and a line break, and one without a
  // version starts with ": ".
  std::string s;
  for (const auto& e : cl.Entries) s += e.Ver + ": " + join(e.Items, " | ") + "\n";
  return s;
}

// Entries come out newest first, and equal versions such as "1" and "1.0" keep document order.
// Version parts compare as whole numbers, so 2.75 ranks above 2.8, as 75 is more than 8. The
// latest version is not the highest one: without a top-level version it comes from the first entry
// that has one, so that row reports "2.8" although 3 is listed. With no version at all it is the
// current 2.7.0.
TEST(ParseChangelog, IndexDocuments) {
  struct Case {
    const char* name;
    std::string doc;
    std::string latest, url;
    bool update;
    // In the form show() gives. A notes list makes one item per element with text, so the nested
    // ["a","b"] stays a single item with a line break in it.
    std::string entries;
  } cases[] = {
      {"top-level version and list", R"({"version":"2.8.0","url":"https://d.example/a.exe","changelog":[
          {"version":"2.7.0","notes":"旧的"},{"version":"2.8.0","notes":["新的","更好"]}]})",
       "2.8.0", "https://d.example/a.exe", true, "2.8.0: 新的 | 更好\n2.7.0: 旧的\n"},
      {"chinese keys", R"({"最新版本":"3.0","下载地址":"https://d.example/b.exe","更新日志":[{"版本号":"3.0","更新内容":"- 修复问题；优化界面|新增功能"}]})",
       "3.0", "https://d.example/b.exe", true, "3.0: 修复问题 | 优化界面 | 新增功能\n"},
      {"letter case of keys", R"({"VERSION":"2.7.1","DownloadUrl":"https://d.example/c.exe","History":[{"Ver":"2.7.1","Description":"x"}]})",
       "2.7.1", "https://d.example/c.exe", true, "2.7.1: x\n"},
      {"exact name wins over a case variant", R"({"Version":"9.9","version":"2.7.1"})", "2.7.1", "", true, "2.7.1: \n"},
      {"any exact key before every case variant", R"({"VERSION":"2.9","tag":"2.8"})", "2.8", "", true, "2.8: \n"},
      {"null counts as absent", R"({"version":null,"ver":"2.7.5","url":null,"link":"https://d.example/n.exe"})",
       "2.7.5", "https://d.example/n.exe", true, "2.7.5: \n"},
      {"numbers as versions", R"({"list":[{"v":2.8,"desc":"a"},{"v":3,"desc":"b"},{"v":2.75,"desc":"c"}]})",
       "2.8", "", true, "3: b\n2.75: c\n2.8: a\n"},
      {"latest from the first entry with a version, address from the first entry with one",
       R"({"items":[{"desc":"no version"},{"ver":"2.6","url":"https://d.example/old.exe"},{"ver":"2.9","src":"https://d.example/new.exe"}]})",
       "2.6", "https://d.example/old.exe", false, "2.9: \n2.6: \n: no version\n"},
      {"nested lists as note lines", R"({"version":"2.8","content":[["a","b"],"",null,{"x":1},"c"]})", "2.8", "",
       true, "2.8: a\nb | c\n"},
      {"notes of an entry masked", R"([{"ver":"2.8","notes":"见 https://x.example/a?b=1，谢谢\n用 HTTP://Y.example/z 下载"}])",
       "2.8", "", true, "2.8: 见 地址已隐藏，谢谢 | 用 地址已隐藏 下载\n"},
      {"bare array of strings", R"(["修复A\n* 修复B", "", "see http://x.example/a"])", "2.7.0", "", false,
       ": 修复A | 修复B\n: see http://x.example/a\n"},
      {"first non-empty entry list wins", R"({"日志":[],"list":"text","data":[{"ver":"2.9","log":"d"}],"logs":[{"ver":"3.1"}]})",
       "2.9", "", true, "2.9: d\n"},
      {"list without object entries: the object itself", R"({"version":"2.8","items":["a","b"]})", "2.8", "", true, "2.8: a | b\n"},
      {"booleans and empty strings", R"({"version":"  ","notes":true})", "2.7.0", "", false, ": true\n"},
      {"older version", R"({"version":"2.6.9"})", "2.6.9", "", false, "2.6.9: \n"},
      {"equal with more zeros", R"({"version":"2.7.0.0"})", "2.7.0.0", "", false, "2.7.0.0: \n"},
      {"byte-order mark and white space", "\xEF\xBB\xBF \n {\"version\":\"V2.8\"} ", "V2.8", "", true, "V2.8: \n"},
      {"equal versions keep document order", R"([{"ver":"1","notes":"a"},{"ver":"2","notes":"b"},{"ver":"1.0","notes":"c"}])",
       "1", "", false, "2: b\n1: a\n1.0: c\n"},
  };
  for (const auto& c : cases) {
    auto cl = ParseChangelog(c.doc, "2.7.0", "https://u.example/p/index.json");
    ASSERT_TRUE(cl) << c.name << ": " << cl.error().message();
    EXPECT_EQ(cl->LatestVersion, c.latest) << c.name;
    EXPECT_EQ(cl->DownloadURL, c.url) << c.name;
    EXPECT_EQ(cl->HasUpdate, c.update) << c.name;
    EXPECT_EQ(show(*cl), c.entries) << c.name;
    EXPECT_EQ(cl->CurrentVersion, "2.7.0") << c.name;
    EXPECT_EQ(cl->Source, "https://u.example/p/index.json") << c.name;
  }
}

TEST(ParseChangelog, Refusals) {
  struct Case {
    std::string doc, error;
  } cases[] = {
      {"", "更新日志内容为空"},
      {"\xEF\xBB\xBF  \r\n", "更新日志内容为空"},
      {"42", "更新日志格式不认识（顶层既不是数组也不是对象）"},
      {"\"2.8\"", "更新日志格式不认识（顶层既不是数组也不是对象）"},
      {"null", "更新日志格式不认识（顶层既不是数组也不是对象）"},
  };
  for (const auto& c : cases) {
    auto cl = ParseChangelog(c.doc, "2.7.0", "s");
    ASSERT_FALSE(cl) << c.doc;
    EXPECT_EQ(cl.error().message(), c.error) << c.doc;
  }
  // At 306 bytes this is longer than the 120 the message quotes, so the ending matches only if the
  // quote is cut. The parser's own explanation stands between the two ends and is not compared.
  std::string garbage = "<html>" + std::string(300, 'x');
  auto cl = ParseChangelog(garbage, "2.7.0", "s");
  ASSERT_FALSE(cl);
  EXPECT_TRUE(startsWith(cl.error().message(), "更新日志不是合法 JSON：")) << cl.error().message();
  EXPECT_TRUE(endsWith(cl.error().message(), "（开头：" + cutText(garbage, 120) + "）")) << cl.error().message();
  // Too deep to copy safely is garbage too, not a crash.
  EXPECT_FALSE(ParseChangelog(std::string(5000, '[') + std::string(5000, ']'), "2.7.0", "s"));
}

// Versions compare number by number from the left, with missing parts as zero: 2.7 equals 2.7.0,
// and 2.10 beats 2.9. Letters count for nothing, so "v1-beta2" reads as 1 and 2 and equals "1.2".
// The two longest numbers differ in their last digit and do not fit a 64-bit integer, so
// converting them to one would lose the difference.
TEST(CompareVersion, Table) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"2.7.0", "2.7.0", 0}, {"2.7.1", "2.7.0", 1}, {"V2.8", "2.7.0", 1}, {"3", "2.7.0", 1},
      {"2.7.0.0", "2.7.0", 0}, {"2.7", "2.7.0", 0}, {"2.6.9", "2.7.0", -1}, {"2.10", "2.9", 1},
      {"", "", 0}, {"abc", "xyz", 0}, {"", "0.0", 0}, {"", "0.1", -1}, {"v1-beta2", "1.2", 0},
      {"007", "7", 0}, {"99999999999999999999999", "99999999999999999999998", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Null and objects give no text, and a list gives one line per element that has text, nested lists
// included. Numbers are written without an exponent, so 1e21 has 22 digits, and 2.70 loses its
// last zero because parsing keeps the value, not the spelling.
TEST(ValueText, Table) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"("  a b  ")", "a b"}, {"2.5", "2.5"}, {"3", "3"}, {"-4", "-4"}, {"1e21", "1000000000000000000000"},
      {"0.000001", "0.000001"}, {"2.70", "2.7"}, {"true", "true"}, {"false", "false"}, {"null", ""},
      {R"({"a":1})", ""}, {R"(["x", "", 1, null, ["y","z"]])", "x\n1\ny\nz"},
  };
  for (const auto& c : cases) EXPECT_EQ(valueText(Json::parse(c.json)), c.want) << c.json;
}

// Pieces end at line breaks, semicolons and bars. Spaces and bullet marks are then stripped from
// both ends, and a piece with nothing left is dropped: "-*- " gives no line.
TEST(SplitNoteLines, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"修复问题；优化界面|新增功能", {"修复问题", "优化界面", "新增功能"}},
      {"a\r\nb\rc\n\n  \n", {"a", "b", "c"}},
      {"- 一 -\n* 二\n· 三 ·\n• 四\n-*- \n", {"一", "二", "三", "四"}},
      {"x; ;y|", {"x", "y"}},
      {"  plain line  ", {"plain line"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitNoteLines(c.text), c.want) << c.text;
}

TEST(MaskAddresses, Table) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"下载 https://a.example/x.exe 即可", "下载 地址已隐藏 即可"},
      {"HtTp://A.example/y）后", "地址已隐藏）后"},
      {"\"https://q.example/\"", "\"地址已隐藏\""},
      {"a https://x/1、b http://y/2。", "a 地址已隐藏、b 地址已隐藏。"},
      {"ftp://x.example/a 不变", "ftp://x.example/a 不变"},
      {"git+https://x.example/a", "git+地址已隐藏"},
      {"xhttps://x.example/a", "xhttps://x.example/a"},
      {"no address", "no address"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskAddresses(c.text), c.want) << c.text;
}

// Messages that tell of a connection problem or show a network address become plain network
// advice, and protocol trouble gets its own text; the others pass unchanged. Protocol wording wins
// where both occur, as in the last row. Four dotted numbers count as an address, three do not, so
// "1.2.3" is kept.
TEST(UserError, Table) {
  Config cfg;
  cfg.base = "https://rel.example.org";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"下载的内容太小（不像安装包），已放弃保存", "下载的内容太小（不像安装包），已放弃保存"},
      {"连接失败：timed out", "服务器连不上，请检查网络后重试"},
      {"请求 https://x/y 失败", "服务器连不上，请检查网络后重试"},
      {"更新日志不是合法 JSON：bad", "与服务器的通信异常，请稍后重试"},
      {"rel.example.org 返回 HTTP 500", "服务器连不上，请检查网络后重试"},
      {"10.1.2.3 拒绝", "服务器连不上，请检查网络后重试"},
      {"版本 1.2.3 不对", "版本 1.2.3 不对"},
      {"签名校验失败", "签名校验失败"},
      {"连不上：协议错误", "与服务器的通信异常，请稍后重试"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserError(c.in, cfg), c.want) << c.in;
}

TEST(PromptText, NotesOfTheLatestVersion) {
  Changelog cl;
  cl.LatestVersion = "2.9";
  cl.CurrentVersion = "2.7.0";
  EXPECT_EQ(promptText(cl), "发现新版本 2.9（当前 2.7.0）\n\n（本版没有填写更新说明）\n\n是否立即下载？");
  // The 3.0 entry is included although the latest version is 2.9, and 2.8 is left out although it
  // is newer than the installed 2.7.0. Both 2.9 entries contribute, in list order.
  cl.Entries = {{"3.0", {"x"}}, {"2.9", {"a", "b"}}, {"2.8", {"c"}}, {"2.9", {"d"}}};
  EXPECT_EQ(releaseNotes(cl), "x\na\nb\nd");
  // Twelve lines from the first entry use up the limit, so the line of the second entry is
  // dropped.
  cl.Entries = {{"2.9", std::vector<std::string>(12, "l")}, {"2.9", {"after"}}};
  EXPECT_EQ(releaseNotes(cl), join(std::vector<std::string>(12, "l"), "\n"));
}

// The name is the last segment of the path, and escapes are decoded only after that split. A
// decoded slash therefore becomes "_" instead of a folder step: "%2E%2E%2Fstore.json" decodes to
// "../store.json", turns into ".._store.json" and loses its leading dots to give "_store.json".
// Trailing dots and spaces are cut too, and a bad escape such as "%zz" stays as written.
TEST(DownloadFileName, Table) {
  Config cfg;
  cfg.product = "lanwo";
  // This system's release file: its name when the address names none, its extension for a
  // name without one.
  const std::string release = platform::releaseFileName("lanwo", "2.8");
  const std::string ext(platform::releaseExtension());
  struct Case {
    std::string url, latest, exe, want;
  } cases[] = {
      {"https://d.example/dl/lanwo-2.8.exe?x=1#f", "2.8", "/opt/l/lanwo", "lanwo-2.8.exe"},
      {"https://d.example/dl/", " 2.8 ", "/opt/l/lanwo", release},
      {"https://d.example/dl/..", "2.8", "/opt/l/lanwo", release},
      {"https://d.example/get?file=a.exe", "2.8", "/opt/l/lanwo", "get" + ext},
      {"https://d.example/%E6%96%B0%20版.zip", "2.8", "/opt/l/lanwo", "新 版.zip"},
      {"https://d.example/a%2F..%2Fb.exe", "2.8", "/opt/l/lanwo", "a_.._b.exe"},
      {"https://d.example/%zz.bin", "2.8", "/opt/l/lanwo", "%zz.bin"},
      {"https://d.example/LANWO.EXE", "2.8", "/opt/l/lanwo.exe", "LANWO_2.8.EXE"},
      {"https://d.example/lanwo", "v2/8:1", "/opt/l/lanwo" + ext, "lanwo_v2_8_1" + ext},
      {"https://d.example/lanwo", "2.8", "/opt/l/lanwo", "lanwo" + ext},
      {"https://d.example/lanwo.exe", "", "/opt/l/lanwo.exe", "lanwo_update.exe"},
      {"https://d.example/.hidden.exe", "2.8", "/opt/l/lanwo", "hidden.exe"},
      {"https://d.example/%2E%2E%2Fstore.json", "2.8", "/opt/l/lanwo", "_store.json"},
      {"https://d.example/...", "2.8", "/opt/l/lanwo", release},
      {"https://d.example/a.exe.%20.", "2.8", "/opt/l/lanwo", "a.exe"},
      {"https://d.example/C:%5Cx.exe", "2.8", "/opt/l/lanwo", "C__x.exe"},
      {"https://d.example/store.json%3A%24DATA", "2.8", "/opt/l/lanwo", "store.json_$DATA"},
  };
  // A name equal to the running program's, in whatever letter case, gets the version added, or
  // "_update" if there is none. The extension is filled in before that comparison: "lanwo" first
  // becomes "lanwo" plus ext and then matches exe.
  for (const auto& c : cases) EXPECT_EQ(downloadFileName(c.url, c.latest, cfg, "/opt/l", c.exe), c.want) << c.url;
}

}  // namespace
}  // namespace lanwo::update

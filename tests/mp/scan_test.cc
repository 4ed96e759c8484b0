#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"
#include "mp/scan_fixtures.h"
#include "mp/video.h"
#include "support/video.h"

namespace lanwo::mp {
namespace {

using lanwo::testing::TempDir;
using lanwo::testing::writeFile;

using fixtures::kJpeg;
using fixtures::kPng;
using fixtures::titles;

TEST(NaturalLess, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"第2集", "第10集", true},
      {"第10集", "第2集", false},
      {"第1集", "第2集", true},
      {"a1", "a01", true},    // equal runs: fewer characters first
      {"a01", "a1", false},
      {"a7x", "a007", true},  // equal runs, a7x is shorter in total
      {"a007", "a7x", false},
      {"7", "007", true},
      {"007", "7", false},
      {"x9", "x10", true},
      {"x10", "x9", false},
      {"a10b2", "a10b10", true},
      {"a99999999999999999999", "a100000000000000000000", true},  // longer than any integer type
      {"a100000000000000000000", "a99999999999999999999", false},
      {"a12", "a13", true},  // same length runs compare as text
      {"A", "a", true},      // code points, case kept
      {"z", "é", true},
      {"", "a", true},
      {"a", "", false},
      {"ab", "ab", false},
      {"第3集", "第3集", false},
      {"a1b", "a1c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(SplitMetaLine, Table) {
  struct Case {
    const char* line;
    bool isKey;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"标题：你好", true, "标题", "你好"},
      {"Title : hello world", true, "title", "hello world"},
      {"TAGS:#a #b", true, "tags", "#a #b"},
      {"title: a：b", true, "title: a", "b"},  // the full-width colon is tried first
      {"key:x：y", true, "key:x", "y"},
      {":value", false, "", ""},               // empty key
      {"：value", false, "", ""},
      {"description: long text", false, "", ""},  // key beyond eight bytes
      {"abcdefgh: v", true, "abcdefgh", "v"},      // exactly eight bytes
      {"abcdefghi: v", false, "", ""},
      {"话题标签：x", false, "", ""},  // four Chinese characters are twelve bytes
      {"no separator here", false, "", ""},
      {"http://example.com/a", true, "http", "//example.com/a"},
  };
  for (const auto& c : cases) {
    MetaLine m = splitMetaLine(c.line);
    EXPECT_EQ(m.isKey, c.isKey) << c.line;
    if (c.isKey) {
      EXPECT_EQ(m.key, c.key) << c.line;
      EXPECT_EQ(m.value, c.value) << c.line;
    }
  }
}

TEST(ReadVideoMeta, Table) {
  struct Case {
    const char* name;
    std::string text;
    VideoMeta want;
  };
  const Case cases[] = {
      {"three plain lines", "第一行\n第二行\n第三行\n", {"第一行", "第二行\n第三行", "", false, false}},
      {"chinese key, full-width colon", "标题：你好\n简介：说明\n话题：#猫 #狗", {"你好", "说明", "#猫 #狗", false, false}},
      {"latin key with space before colon", "Title : hello\ndesc: d\ntopics: t", {"hello", "d", "t", false, false}},
      {"unknown chinese key is a free line", "注意：别删\n标题：T", {"T", "注意：别删", "", false, false}},
      {"front part as key", "title: a：b", {"title: a：b", "", "", false, false}},
      {"originality no", "原创：否", {"", "", "", false, true}},
      {"originality TRUE", "original: TRUE", {"", "", "", true, true}},
      {"originality 是", "原创:是", {"", "", "", true, true}},
      {"originality yes", "original: Yes", {"", "", "", true, true}},
      {"originality 1", "original:1", {"", "", "", true, true}},
      {"originality empty", "original:", {"", "", "", false, true}},
      {"bom and cr line ends", "\xEF\xBB\xBFtitle: X\rdesc: Y\rtags: #a #b\r", {"X", "Y", "#a #b", false, false}},
      {"bom and crlf", "\xEF\xBB\xBF" "a\r\nb\r\n\r\nc", {"a", "b\nc", "", false, false}},
      {"later line wins", "title: a\ntitle: b\n描述：x\n简介：y", {"b", "y", "", false, false}},
      {"free lines around a title", "first\ntitle: T\nsecond", {"T", "first\nsecond", "", false, false}},
      {"desc given, free line is the title", "desc: D\nfree", {"free", "D", "", false, false}},
      {"description key is a free line", "description: long", {"description: long", "", "", false, false}},
      {"blank lines and spaces", "\n\n   x  \n\t\n", {"x", "", "", false, false}},
      {"empty", "", {"", "", "", false, false}},
      {"bom only", "\xEF\xBB\xBF", {"", "", "", false, false}},
      {"two bytes of a bom are kept", "\xEF\xBB", {"\xEF\xBB", "", "", false, false}},
      {"topics have no fallback", "a\nb\nc\nd", {"a", "b\nc\nd", "", false, false}},
  };
  TempDir d;
  for (const auto& c : cases) {
    std::string p = d / "meta.txt";
    writeFile(p, c.text);
    auto m = ReadVideoMeta(p);
    ASSERT_TRUE(m) << c.name << ": " << m.error().message();
    EXPECT_EQ(m->Title, c.want.Title) << c.name;
    EXPECT_EQ(m->Desc, c.want.Desc) << c.name;
    EXPECT_EQ(m->Topics, c.want.Topics) << c.name;
    EXPECT_EQ(m->Original, c.want.Original) << c.name;
    EXPECT_EQ(m->OriginalSet, c.want.OriginalSet) << c.name;
  }
}

TEST(ReadVideoMeta, ReadErrorsComeBack) {
  TempDir d;
  auto missing = ReadVideoMeta(d / "none.txt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos)
      << missing.error().message();
  std::filesystem::create_directory(lanwo::testing::fsPath(d / "dir.txt"));
  EXPECT_FALSE(ReadVideoMeta(d / "dir.txt"));
}

TEST(ReadVideoMeta, NotUTF8IsKeptAndWrittenAsReplacement) {
  TempDir d;
  // "你好" in GBK, as a Windows editor may save it.
  writeFile(d / "gbk.txt", "\xC4\xE3\xBA\xC3\n\xFF\xFE");
  auto m = ReadVideoMeta(d / "gbk.txt");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Title, "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(m->Desc, "\xFF\xFE");
  VideoItem it;
  it.Title = m->Title;
  it.Desc = m->Desc;
  std::string out = toJSON(videoItemJSON(it));
  EXPECT_TRUE(isValidUTF8(out));
  // One \ufffd escape for each byte that is not UTF-8.
  EXPECT_NE(out.find(R"("title":"\ufffd\ufffd\ufffd\ufffd")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("desc":"\ufffd\ufffd")"), std::string::npos) << out;
}

TEST(ScanVideoDir, NaturalOrderOfFileNames) {
  TempDir d;
  for (const char* n : {"第2集.mp4", "第10集.mp4", "第1集.mp4", "a01.mp4", "a1.mp4", "a7x.mp4", "a007.mp4"})
    writeFile(d / n, "v");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(titles(*items),
            (std::vector<std::string>{"a1", "a01", "a7x", "a007", "第1集", "第2集", "第10集"}));
}

TEST(ScanVideoDir, EqualTitlesKeepListingOrder) {
  TempDir d;
  // Listing order is byte order of the names: "x.MOV" < "x.mkv" < "x.mp4".
  for (const char* n : {"x.mp4", "x.MOV", "x.mkv"}) writeFile(d / n, "v");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].Path, d / "x.MOV");
  EXPECT_EQ((*items)[1].Path, d / "x.mkv");
  EXPECT_EQ((*items)[2].Path, d / "x.mp4");
}

TEST(ScanVideoDir, VideoExtensionsAndOtherFiles) {
  TempDir d;
  for (const char* n : {"a.mp4", "b.MOV", "c.m4v", "d.Flv", "e.f4v", "f.MKV", "g.avi", "h.wmv", "i.mp3", "j.mp4.bak",
                        "k", "l.txt", "m.jpg", ".mp4"})
    writeFile(d / n, "v");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items);
  EXPECT_EQ(titles(*items), (std::vector<std::string>{"", "a", "b", "c", "d", "e", "f", "g", "h"}));
}

TEST(ScanVideoDir, ItemFieldsAndJSONForm) {
  TempDir d;
  writeFile(d / "Clip.MP4", "0123456789");
  writeFile(d / "clip.JPG", kJpeg);
  lanwo::testing::setMTime(d / "Clip.MP4", 1700000000, 250000000);
  // A trailing slash and surrounding spaces in the folder text do not show in the paths.
  auto items = ScanVideoDir("  " + d.path() + "/ \n");
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 1u);
  const VideoItem& it = (*items)[0];
  EXPECT_EQ(it.Path, d / "Clip.MP4");
  EXPECT_EQ(it.Title, "Clip");
  EXPECT_EQ(it.SizeBytes, 10);
  EXPECT_EQ(it.CoverPath, d / "clip.JPG");
  EXPECT_FALSE(it.CoverAuto);
  EXPECT_EQ(it.ModTime, Time::fromUnix(1700000000, 250000000));
  EXPECT_EQ(it.MetaPath, "");

  Json j = videoItemJSON(it);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "sizeBytes", "coverPath", "coverAuto", "modTime", "desc",
                                            "topics", "originalSet", "original", "metaPath"}));
  EXPECT_NE(j["modTime"].get<std::string>().find(":20.25"), std::string::npos) << j["modTime"];

  VideoItem back;
  ASSERT_TRUE(readVideoItem(parseJSON(toJSON(j)).value(), back));
  EXPECT_EQ(toJSON(videoItemJSON(back)), toJSON(j));

  VideoItem bad;
  EXPECT_FALSE(readVideoItem(Json{{"sizeBytes", "ten"}}, bad));
  EXPECT_FALSE(readVideoItem(Json{{"modTime", "yesterday"}}, bad));
  EXPECT_FALSE(readVideoItem(Json::array(), bad));
}

TEST(ScanVideoDir, CoverPairing) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;  // name, content
    const char* cover;                                       // expected cover file, "" for none
  };
  const Case cases[] = {
      {"upper-case video, upper-case cover", {{"Clip.MP4", "v"}, {"clip.JPG", kJpeg}}, "clip.JPG"},
      {"empty jpg beside a png", {{"Clip.MP4", "v"}, {"clip.jpg", ""}, {"clip.png", kPng}}, "clip.png"},
      {"jpg before jpeg before png", {{"c.mp4", "v"}, {"c.png", kPng}, {"c.jpeg", kJpeg}, {"c.jpg", kJpeg}}, "c.jpg"},
      {"jpeg before png", {{"c.mp4", "v"}, {"c.png", kPng}, {"C.JPEG", kJpeg}}, "C.JPEG"},
      {"only empty images", {{"c.mp4", "v"}, {"c.jpg", ""}, {"c.png", ""}}, ""},
      {"no image", {{"c.mp4", "v"}, {"c.gif", "GIF89a"}}, ""},
      {"other base name", {{"c.mp4", "v"}, {"c1.jpg", kJpeg}}, ""},
      {"png bytes under a jpg name", {{"c.mp4", "v"}, {"c.jpg", kPng}}, "c.jpg"},
      {"text under a jpg name", {{"c.mp4", "v"}, {"c.jpg", "{\"accounts\": []}"}}, ""},
      {"text jpg, real png", {{"c.mp4", "v"}, {"c.jpg", "not an image"}, {"c.png", kPng}}, "c.png"},
      {"jpeg magic cut short", {{"c.mp4", "v"}, {"c.jpg", "\xFF\xD8"}}, ""},
      {"png magic cut short", {{"c.mp4", "v"}, {"c.png", "\x89PNG\r\n"}}, ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (auto& [n, data] : c.files) writeFile(d / n, data);
    auto items = ScanVideoDir(d.path());
    ASSERT_TRUE(items) << c.name;
    ASSERT_EQ(items->size(), 1u) << c.name;
    const VideoItem& it = (*items)[0];
    if (*c.cover) {
      EXPECT_EQ(it.CoverPath, d / c.cover) << c.name;
      EXPECT_FALSE(it.CoverAuto) << c.name;
    } else {
      EXPECT_EQ(it.CoverPath, "") << c.name;
      EXPECT_TRUE(it.CoverAuto) << c.name;
    }
  }
}

TEST(ScanVideoDir, SidecarTitleDecidesPlaceButNotPairing) {
  TempDir d;
  writeFile(d / "b.mp4", "v");
  writeFile(d / "B.jpg", kJpeg);
  writeFile(d / "b.TXT", "\xEF\xBB\xBFtitle：0 第一条\r\n简介：说明\r\n标签：#x\r\n原创：是\r\n");
  writeFile(d / "a.mp4", "v");
  writeFile(d / "a.txt", "注意：别删\n第二行");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  const VideoItem& b = (*items)[0];
  EXPECT_EQ(b.Title, "0 第一条");
  EXPECT_EQ(b.Path, d / "b.mp4");
  EXPECT_EQ(b.CoverPath, d / "B.jpg");
  EXPECT_EQ(b.MetaPath, d / "b.TXT");
  EXPECT_EQ(b.Desc, "说明");
  EXPECT_EQ(b.Topics, "#x");
  EXPECT_TRUE(b.OriginalSet);
  EXPECT_TRUE(b.Original);
  const VideoItem& a = (*items)[1];
  EXPECT_EQ(a.Title, "注意：别删");
  EXPECT_EQ(a.Desc, "第二行");
  EXPECT_FALSE(a.OriginalSet);
  EXPECT_TRUE(a.CoverAuto);
}

TEST(ScanVideoDir, SidecarWithoutTitleKeepsFileName) {
  TempDir d;
  writeFile(d / "v.mp4", "v");
  writeFile(d / "v.txt", "desc: only a description\noriginal: no");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].Title, "v");
  EXPECT_EQ((*items)[0].Desc, "only a description");
  EXPECT_TRUE((*items)[0].OriginalSet);
  EXPECT_FALSE((*items)[0].Original);
  EXPECT_EQ((*items)[0].MetaPath, d / "v.txt");
}

TEST(ScanVideoDir, FolderErrors) {
  TempDir d;
  writeFile(d / "file.mp4", "v");
  struct Case {
    std::string dir;
    std::string want;
  };
  const Case cases[] = {
      {"", "没有配置视频素材目录"},
      {" \t\n", "没有配置视频素材目录"},
      {d / "missing", "素材目录不存在或不是文件夹: " + d / "missing"},
      {"  " + d / "missing" + "  ", "素材目录不存在或不是文件夹: " + d / "missing"},
      {d / "file.mp4", "素材目录不存在或不是文件夹: " + d / "file.mp4"},
  };
  for (const auto& c : cases) {
    auto r = ScanVideoDir(c.dir);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(ScanVideoDir, EmptyFolderIsNoError) {
  TempDir d;
  writeFile(d / "readme.txt", "x");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

TEST(PathHelpers, Clean) {
  const std::pair<const char*, const char*> clean[] = {
      {"", "."},          {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},    {"a/../../b", "../b"}, {"./", "."},        {"/v/a/../ab/x.jpg", "/v/ab/x.jpg"},
  };
  for (auto& [in, want] : clean) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(LowerText, UnicodeLetters) {
  EXPECT_EQ(lowerText("CLIP.MP4"), "clip.mp4");
  EXPECT_EQ(lowerText("ÉTÉ.JPG"), "été.jpg");
  EXPECT_EQ(lowerText("第1集"), "第1集");
  EXPECT_EQ(lowerText("A\xFFZ"), "a\xFFz");
}

}  // namespace
}  // namespace lanwo::mp

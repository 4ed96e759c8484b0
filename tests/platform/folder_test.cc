// The open-folder service on every system: listing with kinds (links not followed), the
// facts of entries, reading regular files only, names confined to the folder, the folder
// held while open, and lower-casing names. Real folders and files.
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/folder.h"
#include "support/files.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::fsPath;
using lanwo::testing::TempDir;
using lanwo::testing::writeFile;
namespace fs = std::filesystem;

const std::string kVideo = "video.MP4";
const std::string kChinese = "中文 名字.txt";
const std::string kVideoText(1000, 'v');
const std::string kChineseText = "标题：第一集\n";
// 2021-05-06 07:08:09.1234567 UTC: whole 100 ns units, which every file system here keeps.
constexpr int64_t kSec = 1620284889;
constexpr int32_t kNsec = 123456700;

// A folder with a file, a file with a Chinese name, a sub-folder and, where the system lets
// this user make one, a link to the first file. Answers whether the link was made.
bool fill(const TempDir& d) {
  writeFile(d.sub(kVideo), kVideoText);
  writeFile(d.sub(kChinese), kChineseText);
  fs::create_directory(fsPath(d.sub("sub")));
#ifdef _WIN32
  // The C runtime under std::filesystem sets whole seconds only: the time goes in as the
  // system keeps it, 100 ns units since 1601.
  const uint64_t ticks = (static_cast<uint64_t>(kSec) + 11644473600ull) * 10000000ull + kNsec / 100;
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(fsPath(d.sub(kVideo)).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  EXPECT_TRUE(h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  // Without developer mode or the privilege Windows refuses; Wine 8 answers success and
  // makes nothing, hence the look whether the link is there.
  return CreateSymbolicLinkW(fsPath(d.sub("link.jpg")).c_str(), fsPath(d.sub(kVideo)).make_preferred().c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesW(fsPath(d.sub("link.jpg")).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  auto t = std::chrono::sys_seconds(std::chrono::seconds(kSec)) + std::chrono::nanoseconds(kNsec);
  fs::last_write_time(fsPath(d.sub(kVideo)), fs::file_time_type::clock::from_sys(t));
  std::error_code ec;
  fs::create_symlink(kVideo, fsPath(d.sub("link.jpg")), ec);
  return !ec;
#endif
}

TEST(Folder, ListsEveryEntryWithItsKindWithoutFollowingLinks) {
  TempDir d;
  bool links = fill(d);
  auto f = Folder::open(d.path());
  ASSERT_TRUE(f) << f.error().message();
  auto entries = f->list();
  ASSERT_TRUE(entries) << entries.error().message();
  std::map<std::string, EntryKind> got;
  for (const auto& e : *entries) got[e.name] = e.kind;
  std::map<std::string, EntryKind> want = {
      {kVideo, EntryKind::File}, {kChinese, EntryKind::File}, {"sub", EntryKind::Folder}};
  if (links) want["link.jpg"] = EntryKind::Link;
  EXPECT_EQ(got, want);
  if (!links) std::printf("note: this system did not let the test make a link; link cases left out\n");
}

TEST(Folder, StatGivesKindSizeAndTime) {
  TempDir d;
  bool links = fill(d);
  auto f = Folder::open(d.path());
  ASSERT_TRUE(f) << f.error().message();
  struct Case {
    std::string name;
    bool follow;
    EntryKind kind;
    int64_t size;  // -1: not checked
    bool fixedTime;
    bool needsLink;
  };
  const Case cases[] = {
      {kVideo, false, EntryKind::File, 1000, true, false},
      {kVideo, true, EntryKind::File, 1000, true, false},
      {kChinese, true, EntryKind::File, static_cast<int64_t>(kChineseText.size()), false, false},
      {"sub", true, EntryKind::Folder, -1, false, false},
      {"link.jpg", true, EntryKind::File, 1000, true, true},
      {"link.jpg", false, EntryKind::Link, -1, false, true},
  };
  for (const auto& c : cases) {
    if (c.needsLink && !links) continue;
    SCOPED_TRACE(c.name + (c.follow ? " followed" : ""));
    auto st = f->stat(c.name, c.follow);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->kind, c.kind);
    if (c.size >= 0) {
      EXPECT_EQ(st->size, c.size);
    }
    if (c.fixedTime) {
      EXPECT_EQ(st->mtimeSec, kSec);
      EXPECT_EQ(st->mtimeNsec, kNsec);
    }
  }
  auto missing = f->stat("missing", true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<FileMissing>()) << missing.error().message();
  auto facts = pathFacts(d.sub(kVideo));
  ASSERT_TRUE(facts) << facts.error().message();
  EXPECT_EQ(facts->kind, EntryKind::File);
  EXPECT_EQ(facts->size, 1000);
  EXPECT_EQ(facts->mtimeSec, kSec);
}

TEST(Folder, ReadsRegularFilesOnlyAndOnlyNamesInsideIt) {
  TempDir d;
  bool links = fill(d);
  writeFile(d.sub("outside.txt"), "outside");
  auto f = Folder::open(d.path());
  ASSERT_TRUE(f) << f.error().message();
  struct Case {
    std::string name;
    bool ok;
    std::string content;
    bool fileMissing;
    bool needsLink;
  };
  const Case cases[] = {
      {kVideo, true, kVideoText, false, false},
      {kChinese, true, kChineseText, false, false},
      {"link.jpg", true, kVideoText, false, true},  // opening follows the link
      {"sub", false, "", false, false},
      {"missing", false, "", true, false},
      {"", false, "", false, false},
      {".", false, "", false, false},
      {"..", false, "", false, false},
      {"sub/../" + kVideo, false, "", false, false},
      {"../" + fs::path(d.path()).filename().string() + "/" + kVideo, false, "", false, false},
  };
  for (const auto& c : cases) {
    if (c.needsLink && !links) continue;
    SCOPED_TRACE("\"" + c.name + "\"");
    auto whole = f->readSmallFile(c.name, 1 << 20);
    ASSERT_EQ(whole.has_value(), c.ok) << (whole ? "" : whole.error().message());
    for (bool listed : {true, false}) {
      auto head = f->readHead(c.name, 4, listed && c.ok);
      ASSERT_EQ(head.has_value(), c.ok) << (head ? "" : head.error().message());
      if (head) {
        EXPECT_EQ(*head, c.content.substr(0, 4));
      }
    }
    if (whole) {
      EXPECT_EQ(*whole, c.content);
      continue;
    }
    EXPECT_EQ(whole.error().is<FileMissing>(), c.fileMissing) << whole.error().message();
    // Errors name the entry as the folder was opened.
    EXPECT_NE(whole.error().message().find(d.path()), std::string::npos) << whole.error().message();
  }
  auto big = f->readSmallFile(kVideo, 999);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is<FileTooLarge>()) << big.error().message();
  auto in = f->openFile(kChinese);
  ASSERT_TRUE(in) << in.error().message();
  auto size = in->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, static_cast<int64_t>(kChineseText.size()));
}

TEST(Folder, OpenRefusesWhatIsNotAFolder) {
  TempDir d;
  fill(d);
  struct Case {
    std::string path;
    bool ok;
    bool missing;
    bool notAFolder;
  };
  const Case cases[] = {
      {d.path(), true, false, false},
      {d.sub("sub"), true, false, false},
      {d.sub("missing"), false, true, false},
      {d.sub(kVideo), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = Folder::open(c.path);
    ASSERT_EQ(f.has_value(), c.ok) << (f ? "" : f.error().message());
    if (f) {
      EXPECT_EQ(f->path(), c.path);
      continue;
    }
    EXPECT_EQ(f.error().is<FileMissing>(), c.missing) << f.error().message();
    EXPECT_EQ(f.error().is<NotAFolder>(), c.notAFolder) << f.error().message();
    EXPECT_NE(f.error().message().find(c.path), std::string::npos) << f.error().message();
  }
}

TEST(Folder, TheOpenFolderStaysTheOneRead) {
  // Linux reads the folder by its descriptor: renamed under the open Folder, the same folder
  // is still read. Windows holds the folder without delete sharing: it cannot be renamed.
  TempDir d;
  fill(d);
  const std::string path = d.sub("sub");
  writeFile(path + "/inner.txt", "inner");
  auto f = Folder::open(path);
  ASSERT_TRUE(f) << f.error().message();
  std::error_code ec;
  fs::rename(fsPath(path), fsPath(d.sub("moved")), ec);
#ifdef _WIN32
  EXPECT_TRUE(ec) << "the open folder was renamed";
#else
  ASSERT_FALSE(ec) << ec.message();
  fs::create_directory(fsPath(path));
  writeFile(path + "/inner.txt", "impostor");
#endif
  auto text = f->readSmallFile("inner.txt", 100);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "inner");
  auto entries = f->list();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "inner.txt");
  // Once closed, the folder is free again.
  f = Folder::open(d.path());
  ASSERT_TRUE(f);
  fs::rename(fsPath(path), fsPath(d.sub("moved2")), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(LowerName, LowersLettersOfEveryScriptAndKeepsTheRest) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"CLIP.MP4", "clip.mp4"},
      {"ÉTÉ.JPG", "été.jpg"},
      {"ÄÖÜ ß", "äöü ß"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"ДОМ", "дом"},
      {"ＡＢＣ", "ａｂｃ"},
      {"中文名字.TXT", "中文名字.txt"},
      {"a\xff" "B\xc3", "a\xff" "b\xc3"},
      {"", ""},
      {"😀X", "😀x"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace lanwo::platform

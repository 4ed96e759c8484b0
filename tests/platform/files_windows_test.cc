// Files on Windows: Chinese names through every call, paths that are not UTF-8 or too long
// for Windows refused with a message, long paths through the "\\?\" form, pipes and devices
// refused without waiting, and a save killed part way leaving the old or the new text. Real
// files, real child processes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/folder.h"
#include "support/child_windows.h"
#include "support/files.h"
#include "windows/save_texts.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::Child;
using lanwo::testing::fsPath;
using lanwo::testing::readFile;
using lanwo::testing::TempDir;
using lanwo::testing::tempLeftovers;

TEST(WindowsFiles, ChineseNamesThroughSaveReadRenameResolveAndList) {
  TempDir d;
  const std::string dir = d.sub("素材 文件夹");
  ASSERT_TRUE(makeDirs(dir + "/子目录"));
  const std::string a = dir + "/标题：第一集.txt";  // "：" is the full-width colon, allowed in names
  const std::string b = dir + "/第二集 ☃.txt";
  ASSERT_TRUE(saveFile(a, "内容一", FileMode::OwnerOnly));
  auto text = readSmallFile(a, 100);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "内容一");
  EXPECT_EQ(readFile(a), "内容一");  // the name on disk is the one meant (read through the wide API)

  ASSERT_TRUE(renameNoReplace(a, b));
  EXPECT_FALSE(std::filesystem::exists(fsPath(a)));
  EXPECT_EQ(readFile(b), "内容一");
  ASSERT_TRUE(saveFile(a, "again", FileMode::Shared));
  auto again = renameNoReplace(a, b);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<FileExists>()) << again.error().message();

  const std::string real = realPath(b);
  const std::string realDir = realPath(dir);
  ASSERT_FALSE(realDir.empty());
  EXPECT_EQ(real, realDir + "/第二集 ☃.txt");
  EXPECT_EQ(real.find('\\'), std::string::npos) << real;
  EXPECT_FALSE(real.starts_with("//?/")) << real;
  EXPECT_TRUE(real.find("/素材 文件夹/") != std::string::npos) << real;

  auto in = InFile::open(b);
  ASSERT_TRUE(in);
  auto folder = Folder::open(dir);
  ASSERT_TRUE(folder) << folder.error().message();
  auto entries = folder->list();
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"子目录", "标题：第一集.txt", "第二集 ☃.txt"}));
  auto viaFolder = folder->readSmallFile("第二集 ☃.txt", 100);
  ASSERT_TRUE(viaFolder) << viaFolder.error().message();
  EXPECT_EQ(*viaFolder, "内容一");
}

TEST(WindowsFiles, PathsThatAreNotUtf8AreRefusedNotMangled) {
  TempDir d;
  const std::vector<std::string> bad = {
      d.sub("a\xff.txt"),             // a byte that never appears in UTF-8
      d.sub("a\xc3.txt"),             // a cut sequence
      d.sub("a\xc0\xaf.txt"),         // an overlong "/"
      d.sub("a\xed\xa0\x80.txt"),     // a UTF-16 surrogate
      d.sub("a\xf4\x90\x80\x80.txt"), // beyond U+10FFFF
  };
  for (const auto& p : bad) {
    SCOPED_TRACE(::testing::PrintToString(p));
    std::vector<std::pair<const char*, Error>> errors;
    auto s = saveFile(p, "x", FileMode::Shared);
    ASSERT_FALSE(s);
    errors.emplace_back("save", s.error());
    auto r = readSmallFile(p, 10);
    ASSERT_FALSE(r);
    errors.emplace_back("read", r.error());
    auto m = makeDirs(p);
    ASSERT_FALSE(m);
    errors.emplace_back("mkdir", m.error());
    auto n = renameNoReplace(d.sub("x"), p);
    ASSERT_FALSE(n);
    errors.emplace_back("rename", n.error());
    auto f = Folder::open(p);
    ASSERT_FALSE(f);
    errors.emplace_back("folder", f.error());
    for (const auto& [what, e] : errors) {
      EXPECT_NE(e.message().find("not valid UTF-8"), std::string::npos) << what << ": " << e.message();
      EXPECT_NE(e.message().find("\\x"), std::string::npos) << what << ": " << e.message();
    }
    EXPECT_EQ(realPath(p), "");
  }
  // Nothing was made under another name.
  EXPECT_TRUE(std::filesystem::is_empty(fsPath(d.path())));
}

TEST(WindowsFiles, LongPathsWorkAndOverLongOnesAreRefused) {
  TempDir d;
  // Beyond MAX_PATH (260): taken through the "\\?\" form.
  std::string deep = d.path();
  for (int i = 0; deep.size() < 400; ++i) deep += "/folder-of-a-long-path-" + std::to_string(i);
  ASSERT_TRUE(makeDirs(deep)) << deep;
  const std::string file = deep + "/长文件.txt";
  ASSERT_TRUE(saveFile(file, "deep", FileMode::OwnerOnly));
  auto text = readSmallFile(file, 10);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "deep");
  // Relative components are resolved before the prefix is put on (which takes none).
  auto viaDots = readSmallFile(deep + "/../" + std::filesystem::path(deep).filename().string() + "/./长文件.txt", 10);
  ASSERT_TRUE(viaDots) << viaDots.error().message();
  EXPECT_EQ(*viaDots, "deep");
  const std::string real = realPath(file);
  if (real.empty() && lanwo::testing::underWine()) {
    // Wine's GetFinalPathNameByHandleW answers ERROR_MORE_DATA for any path beyond MAX_PATH.
    std::printf("note: Wine cannot resolve a path beyond MAX_PATH; realPath of one left unchecked\n");
  } else {
    EXPECT_EQ(real, realPath(d.path()) + deep.substr(d.path().size()) + "/长文件.txt");
    EXPECT_FALSE(real.starts_with("//?/")) << real;
  }
  EXPECT_EQ(tempLeftovers(deep), std::vector<std::string>{});

  // Beyond what any Windows call takes.
  const std::string tooLong = d.path() + "/" + std::string(40000, 'x');
  std::vector<Error> errors;
  if (auto s = saveFile(tooLong, "x", FileMode::Shared); !s) errors.push_back(s.error());
  if (auto r = readSmallFile(tooLong, 10); !r) errors.push_back(r.error());
  if (auto m = makeDirs(tooLong); !m) errors.push_back(m.error());
  if (auto f = Folder::open(tooLong); !f) errors.push_back(f.error());
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& e : errors) EXPECT_NE(e.message().find("path too long"), std::string::npos) << e.message().substr(0, 200);
  EXPECT_EQ(realPath(tooLong), "");
}

TEST(WindowsFiles, OnlyRegularFilesAreReadAndNothingWaits) {
  TempDir d;
  // A named pipe with a server waiting: opening it would connect, reading would wait for the
  // server to write.
  const std::wstring pipeName = L"\\\\.\\pipe\\lanwo-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  struct Case {
    std::string path;
  };
  const std::string pipePath = "\\\\.\\pipe\\lanwo-test-" + std::to_string(GetCurrentProcessId());
  const Case cases[] = {{pipePath}, {"NUL"}, {d.path()}, {"CONIN$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = readSmallFile(c.path, 100);
    ASSERT_FALSE(r);
    auto f = InFile::open(c.path);
    ASSERT_FALSE(f);
  }
  CloseHandle(server);
}

TEST(WindowsFiles, OpenedPathNamesTheFileOfADescriptor) {
  TempDir d;
  const std::string path = d.sub("打开.txt");
  ASSERT_TRUE(saveFile(path, "x", FileMode::Shared));
  int fd = _wopen(fsPath(path).c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(openedPath(fd), realPath(path));
  EXPECT_FALSE(openedPath(fd).empty());
  _close(fd);
  EXPECT_EQ(openedPath(fd), "");
}

TEST(WindowsFiles, ASaveKilledPartWayLeavesTheOldOrTheNewText) {
  const std::string texts[] = {lanwo::testing::saveLoopText(0), lanwo::testing::saveLoopText(1)};
  TempDir d;
  const std::string path = d.sub("store.json");
  // Killed after a different number of whole saves each run, at whatever point of the next
  // save it has reached.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Child saver(lanwo::testing::helperProgram("save_loop"), {path});
    for (int i = 0; i <= run; ++i) {
      std::string line = saver.readLine();
      ASSERT_TRUE(line.starts_with("saved ")) << line;
    }
    saver.kill();
    const std::string left = readFile(path);
    EXPECT_TRUE(left == texts[0] || left == texts[1]) << left.size() << " bytes: " << left.substr(0, 40);
    // What a killed save leaves is its own temporary file, never the target.
    for (const auto& name : tempLeftovers(d.path())) {
      EXPECT_TRUE(name.starts_with("store.json.tmp-")) << name;
      std::filesystem::remove(fsPath(d.sub(name)));
    }
  }
}

}  // namespace
}  // namespace lanwo::platform

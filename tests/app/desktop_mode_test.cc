// The window-size endpoint in the plain HTTP mode, the web view's requests as the handler's,
// and the folders of an installed program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/desktop_mode.h"
#include "app/main.h"
#include "util.h"

namespace lanwo::apptest {
namespace {

TEST(WindowSize, BoundsAndBodies) {
  Served s;
  struct Case {
    std::string method, body;
    int status;
    std::string answer;
  } cases[] = {
      {"POST", R"({"w":599,"h":800})", 400, R"({"error":"尺寸超出范围"})"},
      {"POST", R"({"w":600,"h":480})", 200, R"({"ok":true})"},
      {"POST", R"({"w":4000,"h":3000})", 200, R"({"ok":true})"},
      {"POST", R"({"w":4001,"h":3000})", 400, R"({"error":"尺寸超出范围"})"},
      {"POST", R"({"w":1000,"h":479})", 400, R"({"error":"尺寸超出范围"})"},
      {"POST", R"({"w":1000,"h":3001})", 400, R"({"error":"尺寸超出范围"})"},
      {"POST", R"({"W":1000,"H":700})", 200, R"({"ok":true})"},
      {"POST", R"({})", 400, R"({"error":"尺寸超出范围"})"},
      {"POST", R"({"w":"1000","h":700})", 400, R"({"error":"参数格式错误"})"},
      {"POST", "", 400, R"({"error":"参数格式错误"})"},
      {"POST", "[1,2]", 400, R"({"error":"参数格式错误"})"},
      {"PUT", R"({"w":800,"h":600})", 200, R"({"ok":true})"},  // no method check
  };
  for (const auto& c : cases) {
    Reply r = s.call(c.method, "/api/window/size", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer + "\n") << c.body;
  }
}

TEST(StartDirs, InstalledProgramsKeepTheirFilesPerUser) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "usr/binx");
  std::filesystem::create_directories(tmp / "usr/bin");
  struct Case {
    std::string folder;
    bool installed;
  } cases[] = {
      {"/usr/bin", true}, {"/usr/local/bin", true}, {"/usr/lib/lanwo", true},
      {tmp / "usr/bin", true}, {tmp / "usr/bin/", true},  // a package unpacked elsewhere
      {tmp.path(), false}, {tmp / "usr/binx", false}, {"/nonexistent/folder", true},
  };
  for (const auto& c : cases) EXPECT_EQ(app::installedSystemWide(c.folder), c.installed) << c.folder;

  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  std::string keep = oldXdg ? oldXdg : "";
  ::setenv("XDG_DATA_HOME", "/x/share", 1);
  EXPECT_EQ(app::userDataDir(), "/x/share/lanwo");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(app::userDataDir(), std::string(std::getenv("HOME")) + "/.local/share/lanwo");
  if (oldXdg) ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");

  // The test program runs from the build tree, which is writable and not below /usr.
  auto d = app::startDirs("", "");
  EXPECT_EQ(d.workDir, app::exeDir());
  EXPECT_EQ(d.dataDir, app::exeDir() + "/data");
  d = app::startDirs("/w", "");
  EXPECT_EQ(d.workDir, "/w");
  EXPECT_EQ(d.dataDir, "/w/data");
  d = app::startDirs("/w", "/d");
  EXPECT_EQ(d.dataDir, "/d");
}

}  // namespace
}  // namespace lanwo::apptest

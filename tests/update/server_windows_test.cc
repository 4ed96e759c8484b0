// The update on Windows: a release is the installer, saved under its own name beside, never
// over, the running program.
#include <gtest/gtest.h>

#include <memory>

#include "support/files.h"
#include "update/index_server.h"
#include "update/update.h"

namespace lanwo::update {
namespace {

using fixtures::IndexServer;
using fixtures::pattern;
using lanwo::testing::readFile;
using lanwo::testing::TempDir;

TEST(DownloadUpdate, ReleasesAreInstallers) {
  struct Case {
    const char* name;
    std::string urlPath;  // after the server's address
    std::string latest;
    std::string want;     // the saved file's name
  };
  const Case cases[] = {
      {"no file named", "/dl/", "2.8.0", "lanwo-setup-2.8.0.exe"},
      {"only a query", "/dl/?v=2.9", "2.9", "lanwo-setup-2.9.exe"},
      {"named installer", "/dl/lanwo-setup-2.8.0.exe", "2.8.0", "lanwo-setup-2.8.0.exe"},
      {"named without extension", "/dl/latest", "2.8.0", "latest.exe"},
      {"the program's own name", "/dl/LANWO.EXE", "2.8.0", "LANWO_2.8.0.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    IndexServer srv;
    DownloadOptions o;
    // The running program sits in the folder the download goes to, in another case and
    // with Windows' separators: it is still known as the same file.
    o.targetDir = dir.path();
    o.exePath = dir.path() + "\\lanwo.exe";
    lanwo::testing::writeFile(dir.sub("lanwo.exe"), "running");
    const std::string data = pattern(1100 * 1024, 'w');
    auto got = fixtures::downloadAnnounced(srv, c.urlPath, c.latest, o, data);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, dir.sub(c.want));
    EXPECT_EQ(readFile(*got), data);
    EXPECT_EQ(readFile(dir.sub("lanwo.exe")), "running");
  }
}

// Installed for a user whose name is Chinese, the program and its data folder sit under a
// Chinese path: the installer is saved in data/updates there, the program's own file is
// untouched, the user is told where it is in Windows' own form, and a second download of
// the same release does not replace the first.
TEST(DownloadUpdate, InstallerIsSavedInAChineseUpdatesFolder) {
  TempDir dir;
  const std::string exe = dir.sub("岚沃/lanwo.exe");
  lanwo::testing::writeFile(exe, "running");
  const std::string updates = dir.sub("岚沃/data/updates");
  IndexServer srv;
  const std::string body = pattern(1100 * 1024, 'z');
  srv.route("/dl/", [body](const http::Request&) { return http::Response::text(200, body, "application/octet-stream"); });
  DownloadOptions o;
  o.exePath = exe;
  o.targetDir = updates;
  auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/", "2.8.0");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, updates + "/lanwo-setup-2.8.0.exe");
  EXPECT_EQ(readFile(*got), body);
  EXPECT_EQ(readFile(exe), "running");
  std::string shown = *got;
  for (char& c : shown)
    if (c == '/') c = '\\';
  EXPECT_EQ(downloadedText(*got), "新版本已下载到：" + *got + "；请关闭本程序后运行已下载的安装程序 " + shown + " 完成安装。");

  auto again = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/", "2.8.0");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, updates + "/lanwo-setup-2.8.0 (2).exe");
  EXPECT_EQ(readFile(*got), body);
}

}  // namespace
}  // namespace lanwo::update

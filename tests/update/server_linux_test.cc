// The update on Linux: the address from the environment, and releases as Debian packages
// with the install command the user is shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "platform/process.h"
#include "support/files.h"
#include "update/index_server.h"
#include "update/update.h"

namespace lanwo::update {
namespace {

using fixtures::IndexServer;
using fixtures::pattern;
using lanwo::testing::readFile;
using lanwo::testing::TempDir;

// dpkg's name of this machine's architecture ("amd64"), asked of dpkg itself.
std::string dpkgArchitecture() {
  auto r = platform::run(Context::background(), {"dpkg", "--print-architecture"});
  if (!r || r->exitCode != 0) return "";
  return trimSpace(r->output);
}

TEST(CheckUpdate, EnvironmentReplacesTheServiceAddress) {
  ::setenv("LANWO_UPDATE_BASE", "http://127.0.0.1:9/rel/", 1);
  Config c = defaultConfig("2.7.0");
  ::unsetenv("LANWO_UPDATE_BASE");
  EXPECT_EQ(c.base, "http://127.0.0.1:9/rel");
  EXPECT_FALSE(c.httpsOnly);
  EXPECT_EQ(indexURL(c), "http://127.0.0.1:9/rel/lanwo/index.json");
  EXPECT_TRUE(defaultConfig("2.7.0").httpsOnly);
}

// On Linux a release is the Debian package: an address that names no file saves it as
// "<product>_<version>_<architecture>.deb", one that names a file keeps that name (an
// extension-less one becomes a package name), and the message after the download says how
// to install the saved file.
TEST(DownloadUpdate, ReleasesAreDebianPackagesNamedForTheArchitecture) {
  const std::string arch = dpkgArchitecture();
  ASSERT_FALSE(arch.empty()) << "dpkg --print-architecture gave nothing";
  struct Case {
    const char* name;
    std::string urlPath;  // after the server's address
    std::string latest;
    std::string want;     // the saved file's name
  };
  const Case cases[] = {
      {"no file named", "/dl/", "2.8.0", "lanwo_2.8.0_" + arch + ".deb"},
      {"only a query", "/dl/?v=2.9", "2.9", "lanwo_2.9_" + arch + ".deb"},
      {"named package", "/dl/lanwo_2.8.0_arm64.deb", "2.8.0", "lanwo_2.8.0_arm64.deb"},
      {"named without extension", "/dl/latest", "2.8.0", "latest.deb"},
      {"named otherwise", "/dl/lanwo-2.8.0.tar.gz", "2.8.0", "lanwo-2.8.0.tar.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    IndexServer srv;
    DownloadOptions o;
    o.targetDir = dir.sub("updates");
    o.exePath = dir.sub("lanwo");
    const std::string data = pattern(1100 * 1024, 'd');
    auto got = fixtures::downloadAnnounced(srv, c.urlPath, c.latest, o, data);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, dir.sub("updates/" + c.want));
    EXPECT_EQ(readFile(*got), data);
    EXPECT_EQ(downloadedText(*got), "新版本已下载到：" + *got + "；请关闭本程序后在终端运行 sudo apt install " + *got + " 安装。");
  }
}

TEST(DownloadUpdate, TheInstallCommandQuotesThePathForTheShell) {
  struct Case {
    std::string path;
    std::string command;  // what the message names after "sudo apt install "
  } cases[] = {
      {"/home/u/.local/share/lanwo/updates/lanwo_2.8.0_amd64.deb", "/home/u/.local/share/lanwo/updates/lanwo_2.8.0_amd64.deb"},
      {"/home/u/数据/updates/lanwo_2.8.0_amd64.deb", "/home/u/数据/updates/lanwo_2.8.0_amd64.deb"},
      {"/home/u/My Data/updates/lanwo (2).deb", "'/home/u/My Data/updates/lanwo (2).deb'"},
      {"/tmp/it's/x.deb", "'/tmp/it'\\''s/x.deb'"},
      {"/tmp/$(reboot)/a;b&c|d`e`.deb", "'/tmp/$(reboot)/a;b&c|d`e`.deb'"},
      {"/tmp/*?[x]~!#\\\"x.deb", "'/tmp/*?[x]~!#\\\"x.deb'"},
      {"updates/x.deb", "./updates/x.deb"},
      {"-x.deb", "./-x.deb"},
      {"../u/x.deb", "../u/x.deb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadedText(c.path),
              "新版本已下载到：" + c.path + "；请关闭本程序后在终端运行 sudo apt install " + c.command + " 安装。")
        << c.path;
  }
  // What the message names is read back by a real shell as the one path.
  for (const auto& c : cases) {
    auto r = platform::run(Context::background(), {"sh", "-c", "printf %s " + c.command});
    ASSERT_TRUE(r) << r.error().message();
    std::string want = startsWith(c.path, "/") || startsWith(c.path, "../") ? c.path : "./" + c.path;
    EXPECT_EQ(r->output, want) << c.command;
  }
}

}  // namespace
}  // namespace lanwo::update

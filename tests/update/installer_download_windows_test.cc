// On Windows a release is the installer scripts/package-windows.sh makes,
// "lanwo-setup-<version>.exe". Installed for a user whose name is Chinese, the program and its
// data folder sit under a Chinese path (%LOCALAPPDATA%\Programs\lanwo\data): the installer is
// saved into data\updates there under that name, the program's own file untouched, and the
// user is told to run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "http/server.h"
#include "platform/release.h"
#include "support/files.h"
#include "update/update.h"

namespace lanwo::update {
namespace {

namespace fs = std::filesystem;
using lanwo::testing::fsPath;
using lanwo::testing::readFile;
using lanwo::testing::TempDir;

// A release service with one file at /dl/ (an address that names no file).
class ReleaseServer {
 public:
  explicit ReleaseServer(std::string body) : body_(std::move(body)) {
    auto s = http::Server::create({}, [this](const http::Request& r) {
      std::lock_guard lk(mu_);
      paths_.push_back(r.path);
      if (r.path == "/dl/") return http::Response::text(200, body_, "application/octet-stream");
      return http::Response::text(404, "not found");
    });
    if (!s) throw std::runtime_error(s.error().message());
    srv_ = std::move(*s);
  }
  Config config() const {
    Config c;
    c.base = srv_->baseURL();
    c.product = "lanwo";
    c.current = "2.7.0";
    c.httpsOnly = false;
    return c;
  }
  std::string url(const std::string& path) const { return srv_->baseURL() + path; }
  std::vector<std::string> paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  std::string body_;
  std::unique_ptr<http::Server> srv_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

TEST(WindowsRelease, InstallerIsSavedInAChineseUpdatesFolder) {
  TempDir dir;
  const std::string exe = dir.sub("岚沃/lanwo.exe");
  testing::writeFile(exe, "running");
  const std::string updates = dir.sub("岚沃/data/updates");
  std::string body(1100 * 1024, 'x');
  ReleaseServer srv(body);
  DownloadOptions o;
  o.exePath = exe;
  o.targetDir = updates;
  auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.url("/dl/"), "2.8.0");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, updates + "/lanwo-setup-2.8.0.exe");
  EXPECT_EQ(readFile(*got), body);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fsPath(updates))) names.push_back(testing::utf8Path(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"lanwo-setup-2.8.0.exe"});
  EXPECT_EQ(readFile(exe), "running");
  EXPECT_EQ(srv.paths(), std::vector<std::string>{"/dl/"});

  // The user is told where it is, in Windows' own form, and to run it.
  std::string shown = updates + "/lanwo-setup-2.8.0.exe";
  for (char& c : shown)
    if (c == '/') c = '\\';
  EXPECT_EQ(downloadedText(*got), "新版本已下载到：" + *got + "；请关闭本程序后运行已下载的安装程序 " + platform::commandWord(shown) + " 完成安装。");

  // A second download of the same release does not replace the first.
  auto again = DownloadUpdate(Context::background(), srv.config(), o, srv.url("/dl/"), "2.8.0");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, updates + "/lanwo-setup-2.8.0 (2).exe");
}

}  // namespace
}  // namespace lanwo::update

// The resolver's search order, and whole resolutions that download and unpack real archives
// from local servers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "lbrowser/resolve.h"
#include "testutil.h"

// POSIX leaves the declaration of environ to the program. The full list is needed because getenv
// finds just one exact spelling of a name.
extern char** environ;

using namespace lanwo;
using namespace lanwo::lbrowser;
using namespace lbtest;

namespace {

// The list as it appears in error messages, in order of preference. It must match the resolver's
// text exactly, since some tests compare whole messages.
const std::string kNames = "[zaduvovevezu chrome Chrome 360chrome chromium chromium-browser google-chrome]";

// Removes every spelling of the browser variable from this process's environment.
void clearBrowserEnv() {
  // Names are gathered first and removed afterwards, because unsetenv changes the very array the
  // loop walks through.
  std::vector<std::string> names;
  for (char** e = environ; e && *e; e++) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    // Compares without regard to letter case, as the resolver also accepts the variable in any
    // case.
    if (equalFoldASCII(name, kEnvVar)) names.push_back(name);
  }
  for (const auto& n : names) unsetenv(n.c_str());
}

// Gives each test its own temporary folder, with the working directory and registry files below
// it, and clears the browser variable before and after. Call setup() on a Resolver first and
// change single fields afterwards, since it overwrites them. Logs and percentages are collected in
// the fixture and add up over all resolvers of a test, so a test that needs a clean list has to
// clear it itself.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { clearBrowserEnv(); }
  void TearDown() override { clearBrowserEnv(); }

  // A resolver that sees only this test's folders: no system browsers, no built-in address.
  void setup(Resolver& r) {
    r.workDir = work;
    // Two plain files stand in for the registry: the per-user place first, then the machine-wide
    // one.
    r.registry = {tmp / "cfg/zadezuvuz/zaduvovevezu", tmp / "etc/zadezuvuz/zaduvovevezu"};
    // Emptied so that a browser installed on the test machine cannot be found and change the
    // result.
    r.systemDirs = {};
    r.defaultURL = "";
    r.defaultSHA256 = "";
    // The callbacks capture the fixture, which outlives the resolvers made inside a test body.
    r.onLog = [this](const std::string& s) { logs.push_back(s); };
    r.onPct = [this](int p) { pcts.push_back(p); };
  }
  bool logged(const std::string& s) { return std::find(logs.begin(), logs.end(), s) != logs.end(); }
  std::string joinedLogs() { return join(logs, "\n"); }

  // A 7z archive holding an executable at rel (below the archive's root).
  std::string archiveWith(const std::string& rel, const std::string& name = "browser.7z") {
    // The source folder carries the archive's name, so two archives made in one test do not mix
    // their files.
    std::string src = tmp / ("src-" + name);
    writeFile(src + "/" + rel, "#!/bin/sh\necho fake browser\n");
    // Put beside the executable. The callers pass a rel with at least one folder in it.
    writeFile(src + "/" + fs::path(rel).parent_path().string() + "/resources.pak", std::string(200000, 'r'), 0644);
    std::string out = tmp / name;
    make7z(src, out);
    // Returns the archive's bytes, not its path: the test servers take content and the digest is
    // computed over it.
    return readFile(out);
  }

  // Must stay above work, whose initializer uses it; members are initialized in the order they are
  // declared.
  TempDir tmp;
  std::string work = tmp / "work";
  std::vector<std::string> logs;
  std::vector<int> pcts;
};

}  // namespace

TEST(FindExe, DepthAndOrder) {
  TempDir tmp;
  struct Case {
    // The depth limit shows in two rows: an executable three folders down (a/b/c/chrome) is found,
    // one four folders down (a/b/c/d/chrome) is not. Within a directory the list of names decides,
    // so zaduvovevezu wins over chromium although it sorts later.
    std::vector<std::string> files;
    std::string want;  // relative to the searched directory; empty: not found
  } cases[] = {
      {{"chrome"}, "chrome"},
      {{"chromium", "zaduvovevezu"}, "zaduvovevezu"},
      {{"a/chrome"}, "a/chrome"},
      {{"a/b/c/chrome"}, "a/b/c/chrome"},
      {{"a/b/c/d/chrome"}, ""},
      // Depth first, names ascending: a's whole subtree before b.
      {{"a/x/y/chrome", "b/chrome"}, "a/x/y/chrome"},
      // In one directory the names' order wins over depth below it.
      {{"a/chromium", "a/z/chrome"}, "a/chromium"},
      {{"a/chrome.exe", "a/notes.txt"}, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A numbered folder for each row, so the files of one case cannot satisfy the next.
    std::string dir = tmp / std::to_string(i++);
    fs::create_directories(dir);
    for (const auto& f : c.files) writeFile(dir + "/" + f, "x");
    auto got = FindExe(dir);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message(), fmt::format("在 {} 下没有找到浏览器主程序（期望 {}）", dir, kNames));
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, dir + "/" + c.want);
    }
  }
  // A directory named like the executable is not it.
  fs::create_directories(tmp / "d/chrome");
  EXPECT_FALSE(FindExe(tmp / "d"));
  EXPECT_EQ(FindExe("").error().message(), "目录为空");
  EXPECT_EQ(FindExe(tmp / "missing").error().message(), "目录不存在: " + (tmp / "missing"));
  writeFile(tmp / "plainfile", "x");
  // An existing plain file gets the same message as a missing path.
  EXPECT_EQ(FindExe(tmp / "plainfile").error().message(), "目录不存在: " + (tmp / "plainfile"));
}

TEST(CleanURL, Table) {
  struct Case {
    std::string in, want;
    bool http;
  } cases[] = {
      {"  https://h/x.7z  ", "https://h/x.7z", true},
      {"[\"https://h/x.7z\"]", "https://h/x.7z", true},
      {" [ 'HTTP://h/x.7z' ] ", "'HTTP://h/x.7z'", false},
      {"['HTTP://h/x.7z']", "HTTP://h/x.7z", true},
      {"\"/opt/browser\"", "/opt/browser", false},
      {"[[\" https://h/x \"]]", "https://h/x", true},
      {"", "", false},
      {"ftp://h/x", "ftp://h/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanURL(c.in), c.want) << c.in;
    EXPECT_EQ(isHTTPURL(cleanURL(c.in)), c.http) << c.in;
  }
}

TEST(Registry, ReadWriteAndOrder) {
  TempDir tmp;
  RegistryPlaces f{tmp / "u/zadezuvuz/zaduvovevezu", tmp / "m/zadezuvuz/zaduvovevezu"};
  auto none = ReadRegistryPath(f);
  ASSERT_FALSE(none);
  // The message joins folder and value name with a backslash, in the style of a Windows registry
  // path, although the places here are files.
  EXPECT_EQ(none.error().message(), "注册表 " + (tmp / "u/zadezuvuz") + "\\zaduvovevezu 未找到");
  // Only the machine-wide place is filled, so this reads the fallback, and the blanks and line
  // break around the path must be trimmed.
  writeFile(f.machine, "  /opt/machine-wide \n", 0644);
  EXPECT_EQ(*ReadRegistryPath(f), "/opt/machine-wide");
  // Written to the per-user place, which is read first: the machine-wide value is still there but
  // no longer returned. The path is stored in cleaned form, x/../browser becoming browser, and x
  // does not have to exist.
  ASSERT_TRUE(WriteRegistryPath(tmp / "x/../browser", f));
  EXPECT_EQ(*ReadRegistryPath(f), tmp / "browser");
  EXPECT_EQ(WriteRegistryPath("", f).error().message(), "目录为空");
  // The per-user folder cannot be made under a file.
  writeFile(tmp / "afile", "x");
  // afile is a plain file, so the folder below it cannot be created. The machine-wide place is
  // left empty because writing does not use it.
  RegistryPlaces bad{tmp / "afile/zadezuvuz/zaduvovevezu", ""};
  auto w = WriteRegistryPath("/opt/b", bad);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("打开注册表 " + (tmp / "afile/zadezuvuz") + " 失败: ")) << w.error().message();
}

TEST_F(ResolverTest, OverrideCases) {
  {
    Resolver r;
    setup(r);
    writeFile(tmp / "ov1/sub/chrome", "x");
    // Blanks around the path are dropped. The browser lies one level below the given folder, and
    // the result's dir is the folder of the executable, ov1/sub, not the configured one.
    r.override = "  " + (tmp / "ov1") + " ";
    auto got = r.Resolve(Context::background());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->exe, tmp / "ov1/sub/chrome");
    EXPECT_EQ(got->dir, tmp / "ov1/sub");
    EXPECT_EQ(got->source, "override");
    EXPECT_TRUE(logged("使用设置中指定的浏览器: " + (tmp / "ov1/sub/chrome")));
  }
  {
    Resolver r;
    setup(r);
    // This folder does not exist yet. Resolve creates it, finds no browser in it and fails, but
    // the folder stays, as the last check of this block shows.
    r.override = tmp / "ov2/new";
    auto got = r.Resolve(Context::background());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              fmt::format("设置中的浏览器路径不可用: 在 {} 下没有找到浏览器主程序（期望 {}）", tmp / "ov2/new", kNames));
    EXPECT_TRUE(fs::is_directory(tmp / "ov2/new"));
  }
  {
    Resolver r;
    setup(r);
    // A plain file in the place of the folder, so creating the folder fails and the message names
    // the setting that is at fault.
    writeFile(tmp / "ov3", "not a directory");
    r.override = tmp / "ov3";
    auto got = r.Resolve(Context::background());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("settings.json 指定的路径：无法创建目录 " + (tmp / "ov3") + ": "))
        << got.error().message();
  }
}

TEST_F(ResolverTest, RegistryThenEnvironmentDirectory) {
  writeFile(tmp / "reg/chrome", "x");
  Resolver r;
  setup(r);
  // Recorded at the same places setup() gives the resolver, so Resolve finds it through the
  // registry.
  ASSERT_TRUE(WriteRegistryPath(tmp / "reg", r.registry));
  auto got = r.Resolve(Context::background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->source, "registry");
  EXPECT_EQ(got->dir, tmp / "reg");
  EXPECT_TRUE(logged("使用已安装的浏览器: " + (tmp / "reg")));

  // The record points to a folder without a browser: the environment (any letter case) wins.
  fs::remove(tmp / "reg/chrome");
  writeFile(tmp / "envdir/b/chrome", "x");
  // Mixed letter case, leading blanks and a trailing tab: the variable must still be found and its
  // value trimmed.
  setenv("ZaduvoveVEZU", ("  " + (tmp / "envdir") + "\t").c_str(), 1);
  Resolver r2;
  setup(r2);
  auto got2 = r2.Resolve(Context::background());
  ASSERT_TRUE(got2) << got2.error().message();
  EXPECT_EQ(got2->source, "env");
  // For the environment, dir is the folder the variable names, even though the executable lies
  // deeper in b. With the override above it was the executable's own folder.
  EXPECT_EQ(got2->dir, tmp / "envdir");
  EXPECT_EQ(got2->exe, tmp / "envdir/b/chrome");
  EXPECT_TRUE(logged(fmt::format("已记录的目录不可用（{}），继续查找", tmp / "reg")));
  EXPECT_TRUE(logged("环境变量 zaduvovevezu = " + (tmp / "envdir")));
  // The directory is remembered for next time.
  EXPECT_EQ(*ReadRegistryPath(r2.registry), tmp / "envdir");

  // An environment directory without a browser.
  setenv("zaduvovevezu", (tmp / "emptydir").c_str(), 1);
  Resolver r3;
  setup(r3);
  // The resolver before has recorded envdir at the usual places, and the registry comes before the
  // environment, so this one needs places with no record.
  r3.registry = {tmp / "none/u", tmp / "none/m"};
  // Both spellings are set now, and the mixed-case one still names a folder with a browser. That
  // this fails on emptydir shows the exact lower-case name is taken first.
  auto got3 = r3.Resolve(Context::background());
  ASSERT_FALSE(got3);
  EXPECT_EQ(got3.error().message(), "环境变量 zaduvovevezu 指向的路径不可用: " + (tmp / "emptydir"));
}

TEST_F(ResolverTest, SettingsDirectoryAndSystemFolders) {
  writeFile(tmp / "local/chromium", "x");
  writeFile(tmp / "sys2/chromium", "x");
  Resolver r;
  setup(r);
  // The address setting may also hold a local folder. Quotes and blanks are removed first, as for
  // an address.
  r.urlOverride = " \"" + (tmp / "local") + "\" ";
  auto got = r.Resolve(Context::background());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->source, "settings");
  EXPECT_EQ(got->exe, tmp / "local/chromium");

  // Nothing configured: the standard folders, in order, missing ones skipped.
  Resolver r2;
  setup(r2);
  // Unused places, so nothing the first resolver may have recorded can answer before the system
  // folders do.
  r2.registry = {tmp / "none/u", tmp / "none/m"};
  r2.systemDirs = {tmp / "sys1-missing", tmp / "sys2"};
  auto got2 = r2.Resolve(Context::background());
  ASSERT_TRUE(got2) << got2.error().message();
  EXPECT_EQ(got2->source, "system");
  EXPECT_EQ(got2->exe, tmp / "sys2/chromium");
  EXPECT_FALSE(got2->downloaded);

  // Nothing at all, and a build without a built-in address.
  Resolver r3;
  setup(r3);
  r3.registry = {tmp / "none/u", tmp / "none/m"};
  // The search gets as far as the built-in address, which setup() has emptied, so the log line
  // below appears although the call fails.
  auto got3 = r3.Resolve(Context::background());
  ASSERT_FALSE(got3);
  EXPECT_TRUE(logged("环境变量和公共变量都没配，使用内置地址"));
  EXPECT_TRUE(got3.error().message().starts_with("没有找到可用的浏览器")) << got3.error().message();
}

TEST_F(ResolverTest, DownloadsCleanedAddressAndReusesInstall) {
  TestServer srv;
  std::string archive = archiveWith("zaduvovevezu/chrome");
  srv.file("/down/Chrome/zaduvovevezu146.7z", archive);
  srv.redirect("/latest", 302, "/down/Chrome/zaduvovevezu146.7z");
  std::string addr = srv.url("/latest");

  Resolver r;
  setup(r);
  // The setting is wrapped in brackets, quotes and blanks, as if copied out of a JSON list.
  r.urlOverride = " [\"" + addr + "\"] ";
  auto got = r.Resolve(Context::background());
  ASSERT_TRUE(got) << got.error().message() << "\n" << joinedLogs();
  EXPECT_EQ(got->source, "settings");
  EXPECT_TRUE(got->downloaded);
  // url holds the configured address after cleaning, not the one the redirect led to; that one
  // appears only in the log line checked below.
  EXPECT_EQ(got->url, addr);
  EXPECT_EQ(got->dir, r.InstallDir());
  EXPECT_EQ(got->exe, r.InstallDir() + "/zaduvovevezu/chrome");
  EXPECT_TRUE(logged("使用设置中指定的下载地址: " + addr));
  EXPECT_TRUE(logged("下载实际落地地址: " + srv.url("/down/Chrome/zaduvovevezu146.7z")));
  EXPECT_TRUE(logged("已清理压缩包"));
  EXPECT_TRUE(logged("已记录安装路径"));
  EXPECT_TRUE(logged("解压完成"));
  EXPECT_EQ(srv.agent("/down/Chrome/zaduvovevezu146.7z"), "lanwo-updater/1.0");
  // The archive is deleted after a successful unpack, and no partial download may remain under the
  // working directory either.
  EXPECT_FALSE(fs::exists(work + "/lib/zaduvovevezu.7z"));
  EXPECT_TRUE(filesEndingIn(work, ".part").empty());
  ASSERT_FALSE(pcts.empty());
  EXPECT_EQ(pcts.back(), 100);
  // The install folder is recorded, so a later resolver with the same registry places can find it
  // without the address.
  EXPECT_EQ(*ReadRegistryPath(r.registry), r.InstallDir());

  // A changed address with the browser already unpacked: nothing is downloaded.
  logs.clear();
  Resolver r2;
  setup(r2);
  // Without this the record from the first run would answer, and the check for an already unpacked
  // browser in the install folder would not be reached.
  r2.registry = {tmp / "none/u", tmp / "none/m"};
  // The server has no such file, so an attempted download would both fail and be counted as a hit.
  r2.urlOverride = srv.url("/other.7z");
  auto got2 = r2.Resolve(Context::background());
  ASSERT_TRUE(got2) << got2.error().message();
  EXPECT_FALSE(got2->downloaded);
  EXPECT_EQ(got2->url, srv.url("/other.7z"));
  EXPECT_EQ(srv.hits("/other.7z"), 0);
  EXPECT_TRUE(logged("安装目录已存在浏览器，跳过下载: " + got->exe));
}

TEST_F(ResolverTest, BuiltInAddressIsHttpsOnlyAndChecked) {
  TestCert cert(tmp);
  http::ServerOptions o;
  o.tlsCertPem = cert.certPem;
  o.tlsKeyPem = cert.keyPem;
  TestServer tls(o);
  TestServer plain;
  std::string archive = archiveWith("chrome-linux/chrome");
  tls.file("/down/Chrome/zaduvovevezu146.7z", archive);
  // The same archive on both servers: the digest fits either way, so the plain rows can fail only
  // because of the scheme.
  plain.file("/down/Chrome/zaduvovevezu146.7z", archive);
  tls.redirect("/down/Chrome/moved.7z", 302, plain.url("/down/Chrome/zaduvovevezu146.7z"));

  // Runs setup() first, because that clears the built-in address and digest which are then filled
  // in.
  auto make = [&](Resolver& r, std::string url, std::string sha) {
    setup(r);
    r.defaultURL = std::move(url);
    r.defaultSHA256 = std::move(sha);
    r.caFile = cert.certFile;
  };
  // Each row breaks one condition for the built-in address: a digest must be configured, it must
  // match, the address must be https, and so must every redirect target.
  struct Case {
    std::string name, url, sha, wantPrefix;
  } cases[] = {
      {"no digest", tls.url("/down/Chrome/zaduvovevezu146.7z"), "", "内置下载地址没有配置 SHA-256 校验值"},
      {"wrong digest", tls.url("/down/Chrome/zaduvovevezu146.7z"), std::string(64, 'a'), "下载的压缩包校验失败"},
      {"plain http", plain.url("/down/Chrome/zaduvovevezu146.7z"), sha256Hex(archive), "下载地址不是 https:// 开头"},
      {"redirect to http", tls.url("/down/Chrome/moved.7z"), sha256Hex(archive), "跳转到了非 https:// 地址"},
  };
  for (const auto& c : cases) {
    Resolver r;
    make(r, c.url, c.sha);
    auto got = r.Resolve(Context::background());
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.wantPrefix)) << c.name << ": " << got.error().message();
    EXPECT_TRUE(filesEndingIn(work, ".part").empty()) << c.name;
    EXPECT_FALSE(fs::exists(work + "/lib/zaduvovevezu.7z")) << c.name;
    // The install folder may not have been made at all, and is_empty would throw on a missing
    // path, hence the check for existence first.
    EXPECT_TRUE(!fs::exists(r.InstallDir()) || fs::is_empty(r.InstallDir())) << c.name;
  }
  // Covers both rows that lead to the plain server: neither the direct address nor the redirect
  // produced a request.
  EXPECT_EQ(plain.hits("/down/Chrome/zaduvovevezu146.7z"), 0);

  Resolver r;
  // Uses the same working directory as the refused rows. The result must say downloaded, so none
  // of them left anything that passes for an installed browser.
  make(r, tls.url("/down/Chrome/zaduvovevezu146.7z"), toLowerASCII(sha256Hex(archive)));
  auto got = r.Resolve(Context::background());
  ASSERT_TRUE(got) << got.error().message() << "\n" << joinedLogs();
  EXPECT_EQ(got->source, "default");
  EXPECT_TRUE(got->downloaded);
  EXPECT_EQ(got->exe, r.InstallDir() + "/chrome-linux/chrome");
}

TEST_F(ResolverTest, BadArchivesAndFolders) {
  TestServer srv;
  // The executable is four folders below the archive's root, one more than FindExe looks, so
  // unpacking succeeds and the search afterwards fails.
  srv.file("/deep.7z", archiveWith("a/b/c/d/chrome", "deep.7z"));
  srv.file("/junk.7z", "not an archive at all");
  {
    std::string src = tmp / "src-escape";
    writeFile(src + "/chrome", "x");
    // The link would sit in work/lib/zaduvovevezu. Three steps up lead through lib and work to the
    // test's folder, so it points to outside-target there, the path checked after the loop.
    fs::create_symlink("../../../outside-target", src + "/link");
    make7z(src, tmp / "escape.7z");
    srv.file("/escape.7z", readFile(tmp / "escape.7z"));
  }
  struct Case {
    std::string path, wantPrefix;
  } cases[] = {
      {"/deep.7z", "解压完成但没找到浏览器主程序: 在 " + work + "/lib/zaduvovevezu 下没有找到浏览器主程序"},
      {"/junk.7z", "7z 解压失败: "},
      {"/escape.7z", "压缩包含有指向解压目录之外的条目，已拒绝解压: "},
      {"/missing.7z", "下载失败，HTTP 404 "},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each row starts without a working directory; otherwise files unpacked or an archive kept by
    // the row before could change the outcome.
    fs::remove_all(work, ec);
    Resolver r;
    setup(r);
    r.urlOverride = srv.url(c.path);
    auto got = r.Resolve(Context::background());
    ASSERT_FALSE(got) << c.path;
    EXPECT_TRUE(got.error().message().starts_with(c.wantPrefix)) << c.path << ": " << got.error().message();
    EXPECT_TRUE(filesEndingIn(work, ".part").empty());
    // Only lib/ below the working directory, and in it only the install folder (and an
    // archive kept for another attempt after a failed unpack).
    for (const auto& e : fs::directory_iterator(work)) EXPECT_EQ(e.path().filename(), "lib");
    for (const auto& e : fs::directory_iterator(work + "/lib"))
      EXPECT_TRUE(e.path().filename() == "zaduvovevezu" || e.path().filename() == "zaduvovevezu.7z") << e.path();
  }
  EXPECT_FALSE(fs::exists(tmp / "outside-target"));

  // A working directory that cannot hold the install folder.
  writeFile(tmp / "plain-file", "x");
  Resolver r;
  setup(r);
  // A plain file as working directory: lib cannot be created below it, and the message names the
  // install path, not the address.
  r.workDir = tmp / "plain-file";
  r.urlOverride = srv.url("/deep.7z");
  auto got = r.Resolve(Context::background());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("运行目录下的安装路径：无法创建目录 " + (tmp / "plain-file/lib/zaduvovevezu") + ": "))
      << got.error().message();
}

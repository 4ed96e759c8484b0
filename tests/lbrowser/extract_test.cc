// Unpacking with the real 7z program and with libarchive's tar (what Windows has when no
// 7-Zip is installed), and the listing check in front of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include "lbrowser/extract.h"
#include "testutil.h"

using namespace lanwo;
using namespace lanwo::lbrowser;
using namespace lbtest;

namespace {

// The programs an archive is unpacked with: 7-Zip, and bsdtar (the setup script installs
// both).
std::vector<std::string> extractors() {
  // EXPECT instead of ASSERT, since a fatal assertion returns without a value and cannot be used
  // in a function that returns one. A missing program fails the test, yet the other one is still
  // tried.
  auto sevenZip = Ensure7z("");
  EXPECT_TRUE(sevenZip) << sevenZip.error().message();
  std::string bsdtar = platform::findInPath("bsdtar");
  EXPECT_FALSE(bsdtar.empty()) << "bsdtar is not installed";
  std::vector<std::string> out;
  if (sevenZip) out.push_back(*sevenZip);
  if (!bsdtar.empty()) out.push_back(bsdtar);
  return out;
}

// Goes by the end of the path, so /usr/bin/bsdtar counts as a tar and a 7z path does not.
bool isTar(const std::string& program) { return program.ends_with("tar"); }

}  // namespace

TEST(ParsePct, Table) {
  // Leading blanks are skipped, then digits must be followed directly by the percent sign: "  7%"
  // gives 7, but " 5 %" and "4a%" give -1. Up to four digits are taken and the value is not held
  // to 100, so "1234%" gives 1234 while "12345%" gives -1.
  struct Case {
    std::string line;
    int want;
  } cases[] = {
      {"42% 3 - chrome/chrome.dll", 42}, {"100%", 100},     {"  7%  ", 7},      {"0%", 0},
      {"% 3", -1},                       {"12345% x", -1},  {"1234% x", 1234},  {"4a% x", -1},
      {"Everything is Ok", -1},          {"", -1},          {" 5 %", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePct(c.line), c.want) << c.line;
}

TEST(Ensure7z, FromSearchPathOrClearFailure) {
  // The working directory does not exist, so the program can only come from elsewhere, here the
  // search path.
  auto p = Ensure7z("/nonexistent-workdir");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(access(p->c_str(), X_OK), 0);

  // Copied into a string, because the pointer from getenv may not outlive the setenv calls below.
  std::string old = getenv("PATH");
  TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  auto none = Ensure7z(empty.path());
  // PATH belongs to the whole process. It is put back before the assertion, because a failing
  // ASSERT leaves the test at once and the later tests would find no programs.
  setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "找不到可用的 7z 程序（内嵌释放失败，系统也未安装 7-Zip）");

  // Without 7-Zip a tar is taken when it is libarchive's (it reads 7z), never GNU tar.
  TempDir bin;
  // Looked up while PATH is still the real one; inside the temporary folder neither would be
  // found.
  const std::string gnuTar = platform::findInPath("tar"), bsdtar = platform::findInPath("bsdtar");
  ASSERT_FALSE(gnuTar.empty());
  ASSERT_FALSE(bsdtar.empty()) << "bsdtar is not installed";
  fs::create_symlink(gnuTar, bin / "tar");
  setenv("PATH", bin.path().c_str(), 1);
  auto gnuOnly = Ensure7z(bin.path());
  // The only change between the two calls, so the different outcome is due to bsdtar alone. PATH
  // still points to the folder.
  fs::create_symlink(bsdtar, bin / "bsdtar");
  auto withBsdtar = Ensure7z(bin.path());
  setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(gnuOnly) << *gnuOnly;
  ASSERT_TRUE(withBsdtar) << withBsdtar.error().message();
  EXPECT_EQ(*withBsdtar, bin / "bsdtar");
}

TEST(Extract7z, UnpacksWithProgressAndKeepsInnerLinks) {
  TempDir tmp;
  std::string src = tmp / "src";
  writeFile(src + "/browser/chrome", "#!/bin/sh\n");
  // Incompressible-ish content large enough for progress lines.
  std::string big;
  // The multiplication is unsigned and wraps at 32 bits, which is well defined; the shift and the
  // cast then keep eight of the upper bits. The loop runs 6 << 20 = 6291456 times, one byte each.
  for (int i = 0; i < 6 << 20; i++) big.push_back(static_cast<char>((i * 2654435761u) >> 13));
  writeFile(src + "/browser/resources.pak", big, 0644);
  fs::create_symlink("chrome", src + "/browser/chrome-link");
  make7z(src, tmp / "a.7z");

  for (const auto& program : extractors()) {
    SCOPED_TRACE(program);
    std::vector<std::string> logs;
    // Each program gets its own target, so the second cannot pass on files the first one unpacked.
    // The parent folders do not exist yet.
    std::string target = tmp / (isTar(program) ? "tar/install" : "7z/install");
    auto st = Extract7z(Context::background(), program, tmp / "a.7z", target,
                        [&](const std::string& s) { logs.push_back(s); });
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(readFile(target + "/browser/chrome"), "#!/bin/sh\n");
    EXPECT_EQ(fs::file_size(target + "/browser/resources.pak"), big.size());
    EXPECT_TRUE(fs::is_symlink(target + "/browser/chrome-link"));
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs.front(), "开始解压 a.7z → " + target);
    EXPECT_EQ(logs.back(), "解压完成");
    // Progress lines are logged once per new percentage (tar tells none).
    std::vector<std::string> pcts;
    for (const auto& l : logs)
      if (l.starts_with("解压中 ")) pcts.push_back(l);
    // Only neighbours are compared: a percentage must not be logged twice in a row.
    for (size_t i = 1; i < pcts.size(); i++) EXPECT_NE(pcts[i], pcts[i - 1]);
    if (!isTar(program)) EXPECT_FALSE(pcts.empty());
  }
}

TEST(Extract7z, RefusesArchivesWithEscapingEntries) {
  TempDir tmp;
  // Stands beside the target folder and has to stay empty; the escaping entries aim at it.
  std::string outside = tmp / "outside";
  fs::create_directories(outside);

  // 7z archives with links made on disk.
  auto linkArchive = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& links) {
    std::string src = tmp / ("src-" + name);
    writeFile(src + "/app/chrome", "x");
    for (const auto& [at, to] : links) {
      fs::create_directories(fs::path(src + "/" + at).parent_path());
      // A link's target need not exist when the link is made, so links that point nowhere useful
      // can be packed as well.
      fs::create_symlink(to, src + "/" + at);
    }
    std::string out = tmp / (name + ".7z");
    make7z(src, out);
    return out;
  };
  auto tarArchive = [&](const std::string& name, const std::vector<TarEntry>& entries) {
    std::string out = tmp / (name + ".7z");  // 7z recognises the format by content
    writeFile(out, makeTar(entries), 0644);
    return out;
  };

  // In up-link, app/up points to ../../outside: the first step up reaches the target folder, the
  // second its parent, where outside lies. In abs-path, evil2 has lost its leading slash and would
  // land inside the target; evil3 keeps it and is the reason for refusal. In through-link the
  // second entry would be written through the link l.
  std::vector<std::string> archives = {
      linkArchive("abs-link", {{"app/etc", outside}}),
      linkArchive("up-link", {{"app/up", "../../outside"}}),
      // y -> "." stays inside, but x -> "y/.." then leaves the target.
      linkArchive("chain", {{"y", "."}, {"x", "y/.."}}),
      tarArchive("dotdot", {{"app/chrome", '0', "x", ""}, {"../outside/evil", '0', "evil", ""}}),
      tarArchive("abs-path", {{(tmp / "outside/evil2").substr(1), '0', "ok", ""}, {tmp / "outside/evil3", '0', "evil", ""}}),
      tarArchive("through-link", {{"l", '2', "", outside}, {"l/evil4", '0', "evil", ""}}),
      tarArchive("hard-link", {{"h", '1', "", "../outside/victim"}}),
  };
  for (const auto& program : extractors())
  for (const auto& a : archives) {
    SCOPED_TRACE(program);
    // Shared by all archives and both programs, which works only because each refusal leaves it
    // empty.
    std::string target = tmp / "target";
    std::vector<std::string> logs;
    auto st = Extract7z(Context::background(), program, a, target, [&](const std::string& s) { logs.push_back(s); });
    ASSERT_FALSE(st) << a;
    // The error has its own type, so a caller can tell a refused archive from a failed unpack
    // without reading the text.
    EXPECT_TRUE(st.error().is<UnsafeArchive>()) << a << ": " << st.error().message();
    EXPECT_TRUE(st.error().message().starts_with("压缩包含有")) << st.error().message();
    // is_empty throws for a missing path, so this also requires the target folder itself to have
    // been created.
    EXPECT_TRUE(fs::is_empty(target)) << a;
    EXPECT_TRUE(fs::is_empty(outside)) << a;
    EXPECT_FALSE(fs::exists(tmp / "evil")) << a;
  }
}

TEST(Extract7z, BrokenArchiveFailsWith7zMessage) {
  TempDir tmp;
  writeFile(tmp / "bad.7z", "this is not an archive", 0644);
  for (const auto& program : extractors()) {
    SCOPED_TRACE(program);
    // Passes no log callback: Extract7z has to cope with an empty one.
    auto st = Extract7z(Context::background(), program, tmp / "bad.7z", tmp / "t", nullptr);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("7z 解压失败: ")) << st.error().message();
    // Something must follow the prefix, so that the program's own complaint is not lost.
    EXPECT_GT(st.error().message().size(), std::string("7z 解压失败: ").size());
  }

  writeFile(tmp / "file", "x");
  // The archive is broken as well, but the folder error must win: the target is made before the
  // archive is judged.
  auto st2 = Extract7z(Context::background(), *Ensure7z(""), tmp / "bad.7z", tmp / "file/t", nullptr);
  ASSERT_FALSE(st2);
  EXPECT_TRUE(st2.error().message().starts_with("创建解压目录失败: ")) << st2.error().message();
}

TEST(CheckEntries, Table) {
  auto link = [](std::string p, std::string t) {
    ArchiveEntry e;
    e.path = std::move(p);
    e.link = true;
    e.linkTarget = std::move(t);
    return e;
  };
  // Leaves link and linkTarget at their defaults, which stand for a plain file.
  auto file = [](std::string p) {
    ArchiveEntry e;
    e.path = std::move(p);
    return e;
  };
  // Paths are followed step by step, not just compared as text. With a pointing to ".", the link b
  // to a/.. first lands in the root and then steps out of it. Two links naming each other must be
  // refused instead of followed forever. Backslashes and drive letters count on every platform,
  // since the archive may come from another one.
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    bool ok;
  } cases[] = {
      {"plain", {file("a/b/chrome"), file("a/c.dll")}, true},
      {"inner links", {file("a/b/chrome"), link("a/ok", "b/chrome"), link("a/b/up", "../c.dll")}, true},
      {"dotdot", {file("a/../../x")}, false},
      {"backslash dotdot", {file("a\\..\\..\\x")}, false},
      {"absolute", {file("/etc/x")}, false},
      {"drive", {file("C:\\x")}, false},
      {"absolute link", {link("l", "/etc")}, false},
      {"escaping link", {link("a/l", "../../x")}, false},
      {"link loop", {link("a", "b"), link("b", "a")}, false},
      {"through inner link to outside", {link("a", "."), link("b", "a/..")}, false},
      {"file below a link", {link("l", "sub"), file("l/x")}, true},
  };
  // Only acceptance or refusal is compared; the message is left to the Extract7z tests.
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(checkEntries(c.entries)), c.ok) << c.name;
}

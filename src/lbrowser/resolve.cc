/*
 * Finds the browser executable by going through possible sources in a fixed order and downloads
 * one when an address is what remains. A path in the settings decides alone; next come the
 * remembered directory, then an address or directory from the settings, the environment or the
 * server. With none of these, the install directory, the system directories and the built-in
 * address are tried in turn. Addresses go through fromAddress, which reuses an unpacked browser or
 * fetches and unpacks the archive. Successful installs and configured directories are remembered,
 * so a later run can stop at the second step.
 */
#include "lbrowser/resolve.h"


#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "lbrowser/download.h"
#include "lbrowser/extract.h"
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

#ifndef LANWO_BROWSER_URL
#define LANWO_BROWSER_URL ""
#endif
#ifndef LANWO_BROWSER_SHA256
#define LANWO_BROWSER_SHA256 ""
#endif

namespace lanwo::lbrowser {

std::string builtinURL() { return trimSpace(LANWO_BROWSER_URL); }
// Lower case gives the digest one spelling, as is done for the server's digest below.
std::string builtinSHA256() { return toLowerASCII(trimSpace(LANWO_BROWSER_SHA256)); }

namespace {

bool isRegularFile(const std::string& p) {
  auto i = platform::pathFacts(p);
  return i && i->kind == platform::EntryKind::File;
}

// Subdirectories of dir in ascending name order; links to directories are not entered.
std::vector<std::string> subdirs(const std::string& dir) {
  std::vector<std::string> names;
  auto folder = platform::Folder::open(dir);
  // A directory that cannot be opened or listed counts as having no subdirectories, so the search
  // carries on elsewhere.
  if (!folder) return names;
  auto entries = folder->list();
  if (!entries) return names;
  for (auto& e : *entries)
    if (e.kind == platform::EntryKind::Folder) names.push_back(std::move(e.name));
  // Sorting makes the choice repeatable when several subdirectories hold a browser.
  std::sort(names.begin(), names.end());
  return names;
}

// Depth-first: a subdirectory and what lies below it are searched before its next sibling. FindExe
// starts at depth 1, so base/a/b/c/ is still examined while base/a/b/c/d/ is not.
std::string findBelow(const std::string& dir, int depth) {
  for (const auto& s : subdirs(dir)) {
    std::string sub = dir + "/" + s;
    for (const auto& n : exeNames())
      if (isRegularFile(sub + "/" + n)) return sub + "/" + n;
    if (depth < 3) {
      std::string hit = findBelow(sub, depth + 1);
      if (!hit.empty()) return hit;
    }
  }
  return "";
}

std::string envValue() {
  if (const char* v = std::getenv(kEnvVar)) {
    std::string t = trimSpace(v);
    if (!t.empty()) return t;
  }
  // Second pass for a name that differs only in case. A blank value does not end the scan, as a
  // later entry may hold a usable one.
  for (char** e = environ; e && *e; e++) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    if (equalFoldASCII(kv.substr(0, eq), kEnvVar)) {
      std::string t = trimSpace(kv.substr(eq + 1));
      if (!t.empty()) return t;
    }
  }
  return "";
}

std::string stripChars(std::string s, std::string_view chars) {
  size_t b = 0, e = s.size();
  while (b < e && chars.find(s[b]) != std::string_view::npos) b++;
  while (e > b && chars.find(s[e - 1]) != std::string_view::npos) e--;
  // When every character was stripped, b equals e and the result is empty.
  return s.substr(b, e - b);
}

std::string parentOf(const std::string& p) { return platform::parentPath(p); }

}  // namespace

// Tests dir itself before anything below it, and trims trailing slashes so that /opt/b// yields
// paths starting with /opt/b/.
Result<std::string> FindExe(const std::string& dir) {
  if (dir.empty()) return Err("目录为空");
  if (auto i = platform::pathFacts(dir); !i || i->kind != platform::EntryKind::Folder) return Err("目录不存在: " + dir);
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (const auto& n : exeNames())
    if (isRegularFile(base + "/" + n)) return base + "/" + n;
  std::string hit = findBelow(base, 1);
  if (!hit.empty()) return hit;
  return Err(fmt::format("在 {} 下没有找到浏览器主程序（期望 [{}]）", dir, join(exeNames(), " ")));
}

Status prepareDir(const std::string& dir, const std::string& label) {
  auto made = platform::makeDirs(dir);
  if (made) {
    // Looked up again after creation, so that anything but a folder at this path is reported here
    // under the caller's label.
    auto i = platform::pathFacts(dir);
    if (!i || i->kind != platform::EntryKind::Folder) made = Err(Error("not a directory"));
  }
  if (!made) return Err(fmt::format("{}：无法创建目录 {}: {}", label, dir, made.error().message()));
  return Ok();
}

std::string cleanURL(const std::string& s) {
  std::string t = trimSpace(s);
  // Brackets go before quotes, so ["/opt/b"] becomes /opt/b. With the quotes outside, the brackets
  // would remain.
  t = stripChars(t, "[]");
  t = stripChars(t, "\"'");
  return trimSpace(t);
}

bool isHTTPURL(const std::string& s) {
  std::string l = toLowerASCII(trimSpace(s));
  return startsWith(l, "http://") || startsWith(l, "https://");
}

// Failing to record is logged and does not fail the resolution; the result lets the caller
// announce success.
bool Resolver::remember(const std::string& dir) {
  auto w = WriteRegistryPath(dir, registry);
  if (!w) log("记录安装路径失败（不影响使用）: " + w.error().message());
  return w.has_value();
}

std::string Resolver::InstallDir() const { return platform::joinPath(workDir, "lib", "zaduvovevezu"); }

Result<Resolution> Resolver::Resolve(const Ctx& ctx) {
  // Held through the whole resolution, download included, so two calls on one Resolver cannot
  // write the same archive and install directory together.
  std::lock_guard lk(mu);
  return resolveLocked(ctx);
}

Result<Resolution> Resolver::resolveLocked(const Ctx& ctx) {
  // 1. The settings' browser path.
  std::string ov = trimSpace(override);
  // Once a path is set here, failure ends the resolution; no other source is tried in its place.
  if (!ov.empty()) {
    if (auto exe = FindExe(ov)) {
      log("使用设置中指定的浏览器: " + *exe);
      return Resolution{*exe, parentOf(*exe), "override", false, ""};
    }
    // Creates the directory when it is missing, so the second FindExe reports a missing program
    // and not a missing directory.
    LW_CHECK(prepareDir(ov, "settings.json 指定的路径"));
    auto exe = FindExe(ov);
    if (!exe) return Err(exe.error().wrap("设置中的浏览器路径不可用: "));
    return Resolution{*exe, ov, "override", false, ""};
  }

  // 2. The remembered directory.
  if (auto dir = ReadRegistryPath(registry); dir && !dir->empty()) {
    if (auto exe = FindExe(*dir)) {
      log("使用已安装的浏览器: " + *dir);
      return Resolution{*exe, *dir, "registry", false, ""};
    }
    // The stale record is left in place; a later remember() overwrites it.
    log(fmt::format("已记录的目录不可用（{}），继续查找", *dir));
  }

  // 3. The environment.
  std::string env = envValue();

  // 4. The address (or directory) to use.
  std::string url, source, sha;
  // The first value left after cleaning wins. The server is asked only when the settings and the
  // environment give nothing.
  if (std::string u = cleanURL(trimSpace(urlOverride)); !u.empty()) {
    url = u;
    source = "settings";
    log("使用设置中指定的下载地址: " + url);
  } else if (std::string e = cleanURL(env); !e.empty()) {
    url = e;
    source = "env";
  } else if (urlFromServer) {
    ServerURL s = urlFromServer();
    if (std::string u2 = cleanURL(s.url); !u2.empty()) {
      url = u2;
      source = "server";
      // A digest accompanies the server's address; for settings and environment sha stays empty.
      sha = toLowerASCII(trimSpace(s.sha256));
      log(fmt::format("公共变量 {} = {}", kEnvVar, url));
    }
  }
  // Also reached when the server was asked and its address was blank.
  if (source.empty()) {
    // Nothing configured: our own build when it is already unpacked, then a browser that the
    // package manager installed, and only then the download.
    std::string inst = InstallDir();
    if (auto exe = FindExe(inst)) {
      log("安装目录已存在浏览器，跳过下载: " + *exe);
      // Recorded so that the next resolution finds it at step 2; the system directories below are
      // not recorded and are looked up afresh.
      remember(inst);
      return Resolution{*exe, inst, "default", false, defaultURL};
    }
    for (const auto& d : systemDirs) {
      if (auto exe = FindExe(d)) {
        log("使用系统已安装的浏览器: " + *exe);
        return Resolution{*exe, parentOf(*exe), "system", false, ""};
      }
    }
    log("环境变量和公共变量都没配，使用内置地址");
    if (defaultURL.empty())
      return Err("没有找到可用的浏览器，本程序也没有内置下载地址；请在设置中填写浏览器路径或下载地址");
    url = defaultURL;
    source = "default";
    sha = defaultSHA256;
  }
  if (source == "env") log(fmt::format("环境变量 {} = {}", kEnvVar, url));

  // 5. An address.
  if (isHTTPURL(url)) return fromAddress(ctx, url, source, sha);

  // 6. A local directory.
  LW_CHECK(prepareDir(url, "环境变量指向的路径"));
  auto exe = FindExe(url);
  if (!exe) return Err(fmt::format("环境变量 {} 指向的路径不可用: {}", kEnvVar, url));
  // Recorded only after an executable was found, so an empty directory never becomes the
  // remembered one.
  remember(url);
  return Resolution{*exe, url, source, false, ""};
}

// Yields a browser in the install directory for the given address, downloading only if none is
// there. An existing one is used even when the address has changed, so a new address takes effect
// only once that directory no longer holds a browser.
Result<Resolution> Resolver::fromAddress(const Ctx& ctx, const std::string& url, const std::string& source,
                                         const std::string& sha256) {
  std::string inst = InstallDir();
  LW_CHECK(prepareDir(inst, "运行目录下的安装路径"));
  if (auto exe = FindExe(inst)) {
    log("安装目录已存在浏览器，跳过下载: " + *exe);
    remember(inst);
    return Resolution{*exe, inst, source, false, url};
  }
  // Addresses the system chose itself are fetched over https only and checked against their
  // digest before anything runs; addresses the user gave are taken as they are.
  bool checked = source == "server" || source == "default";
  // Refused before any network access. A digest is demanded for "server" and "default"; "settings"
  // and "env" pass with an empty one.
  if (checked && sha256.empty()) {
    if (source == "default") return Err("内置下载地址没有配置 SHA-256 校验值，拒绝下载未经校验的程序");
    return Err("公共变量提供的下载地址没有附带 SHA-256 校验值，拒绝下载未经校验的程序");
  }
  LW_CHECK(downloadAndExtract(ctx, url, checked ? sha256 : "", checked));
  // Searched again because the archive may unpack into folders of its own; FindExe looks three
  // levels down.
  auto exe = FindExe(inst);
  if (!exe) return Err(exe.error().wrap("解压完成但没找到浏览器主程序: "));
  if (remember(inst)) log("已记录安装路径");
  // The fourth field is true on this return alone, the one that follows a download.
  return Resolution{*exe, inst, source, true, url};
}

// Fetches the archive to a fixed name beside the install directory, unpacks it there and deletes
// it.
Status Resolver::downloadAndExtract(const Ctx& ctx, const std::string& url, const std::string& expectSHA256,
                                    bool httpsOnly) {
  Downloader d;
  d.onLog = onLog;
  d.onPct = onPct;
  d.userAgent = kUserAgent;
  d.httpsOnly = httpsOnly;
  d.expectSHA256 = expectSHA256;
  d.caFile = caFile;
  std::string archive = platform::joinPath(workDir, "lib", "zaduvovevezu.7z");
  auto got = d.Fetch(ctx, url, archive);
  if (!got) return Err(got.error());
  // Fetch returns an address, logged when it differs from the requested one.
  if (*got != url) log("下载实际落地地址: " + *got);

  // Comes after the download, so without an unpacking program the call fails and the archive stays
  // on disk.
  LW_TRY(std::string prog, Ensure7z(workDir));
  log("使用 7z 程序: " + prog);
  // Other extraction failures leave the archive where it is.
  if (auto x = Extract7z(ctx, prog, archive, InstallDir(), onLog); !x) {
    // An archive refused for its entries is not kept for another attempt.
    if (x.error().is<UnsafeArchive>()) (void)platform::removeFile(archive);
    return x;
  }
  // Cleaning up is best effort: an archive that is gone or cannot be removed does not turn a
  // finished extraction into a failure.
  if (auto gone = platform::pathFacts(archive); gone && gone->kind != platform::EntryKind::Missing &&
                                              platform::removeFile(archive))
    log("已清理压缩包");
  return Ok();
}

}  // namespace lanwo::lbrowser

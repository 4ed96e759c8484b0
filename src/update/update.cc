/*
 * Asks the release service for its index, reports a newer version and downloads a release into a
 * folder. checkUpdate waits, calls FetchChangelog and passes on only a successful result that has
 * an update; FetchChangelog turns a failure into a Changelog whose Error has gone through
 * UserError. DownloadUpdate is a separate step that is handed the address and version: it fills a
 * part file, resumes broken transfers and renames the file at the end. Both network paths follow
 * redirects themselves through nextHop, so the https rule and the hop limit hold for each hop. No
 * changing state is kept between calls.
 */
#include "update/update.h"

#include <cstdlib>
#include <regex>

#include <fmt/format.h>

#include "base/text.h"
#include "http/client.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/release.h"

#ifndef LANWO_UPDATE_SERVICE
#define LANWO_UPDATE_SERVICE ""
#endif
#ifndef LANWO_UPDATE_PRODUCT
#define LANWO_UPDATE_PRODUCT "lanwo"
#endif

namespace lanwo::update {

namespace {

// Eight redirects are followed; the ninth ends the request with an error.
constexpr int kMaxRedirects = 8;
// How many "name (k)" a download tries before it gives up.
constexpr int kMaxSameNames = 99;

using http::isRedirect;
using http::wellFormedURL;

bool isHTTPS(const std::string& u) { return startsWith(toLowerASCII(u), "https://"); }

// Whether two paths name the same file as far as text tells: either separator, letters in
// either case (Windows' file names ignore case; a Linux program is not named in two cases).
bool samePath(std::string a, std::string b) {
  // Works on its own copies of the paths, so "C:\App\a.exe" and "c:/app/A.exe" compare equal.
  // Links and ".." are not resolved.
  for (auto* s : {&a, &b})
    for (char& c : *s)
      if (c == '\\') c = '/';
  return equalFoldASCII(a, b);
}

// All trailing slashes go, so that indexURL can add exactly one.
std::string stripSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string hostOf(const std::string& url) {
  size_t at = url.find("://");
  if (at == std::string::npos) return "";
  std::string rest = url.substr(at + 3);
  size_t end = rest.find_first_of("/?#");
  // The path is cut off before the search for '@', since a path or query may hold one too. From
  // "u:p@host:8443/x" after the scheme, "host" remains.
  if (end != std::string::npos) rest.resize(end);
  if (auto cred = rest.rfind('@'); cred != std::string::npos) rest = rest.substr(cred + 1);
  // A bracketed IPv6 address has colons of its own, so it is returned with its brackets before the
  // port is cut at a colon.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return close == std::string::npos ? rest : rest.substr(0, close + 1);
  }
  if (auto colon = rest.find(':'); colon != std::string::npos) rest.resize(colon);
  return rest;
}

// Where a redirect leads, or an error when the policy refuses it.
Result<std::string> nextHop(const std::string& cur, const http::Headers& h, int status, int& followed, bool httpsOnly) {
  // followed is the caller's counter for the whole chain and is raised here. A redirect status
  // without a Location is reported like any other unusable status.
  std::string loc = h.get("Location");
  if (loc.empty()) return Err(fmt::format("{} 返回 HTTP {}", cur, status));
  if (++followed > kMaxRedirects) return Err(fmt::format("跳转次数超过 {} 次", kMaxRedirects));
  // Location may be relative, so it is resolved against the current address before the https test.
  auto next = http::resolveReference(cur, loc);
  if (!next) return Err(next.error());
  if (httpsOnly && !isHTTPS(*next)) return Err("跳转到了非 https:// 地址，已拒绝: " + *next);
  return *next;
}

Result<std::string> fetchIndex(const Ctx& ctx, const Config& cfg, const std::string& url) {
  if (!wellFormedURL(url)) return Err(fmt::format("请求 {} 失败：地址格式不正确", url));
  if (cfg.httpsOnly && !isHTTPS(url)) return Err(fmt::format("请求 {} 失败：只接受 https:// 地址", url));
  std::string cur = url;
  int followed = 0;
  for (;;) {
    http::ClientRequest req;
    req.url = cur;
    req.timeout = kIndexTimeout;
    // Redirects come back as answers, so that nextHop judges each target before it is requested.
    req.redirects = http::Redirects::Manual;
    req.maxBody = kMaxIndexBytes;
    req.caFile = cfg.caFile;
    req.headers.set("Accept", "application/json");
    auto resp = http::fetch(ctx, req);
    if (!resp) {
      // An oversized body and one that ended early get their own messages; other failures count as
      // failed connections.
      const auto* te = resp.error().as<http::TransportError>();
      if (te && te->tooLarge) return Err(fmt::format("响应超过 {} 字节，已放弃", kMaxIndexBytes));
      if (te && te->shortBody) return Err(resp.error().wrap("读取响应失败："));
      return Err(resp.error().wrap("连接失败："));
    }
    if (isRedirect(resp->status)) {
      // Assigns to the existing cur, so the next pass requests the new address.
      LW_TRY(cur, nextHop(cur, resp->headers, resp->status, followed, cfg.httpsOnly));
      continue;
    }
    if (resp->status < 200 || resp->status > 299) return Err(fmt::format("{} 返回 HTTP {}", cur, resp->status));
    return std::move(resp->body);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "bytes START-END/TOTAL": start and total (total -1 for "*"); false when malformed.
bool parseContentRange(const std::string& v, int64_t& start, int64_t& total) {
  std::string s = trimSpace(v);
  if (!startsWith(toLowerASCII(s), "bytes ")) return false;
  s = trimSpace(s.substr(6));
  auto dash = s.find('-');
  auto slash = s.find('/');
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
  char* end = nullptr;
  std::string a = s.substr(0, dash);
  if (a.empty()) return false;
  start = std::strtoll(a.c_str(), &end, 10);
  if (*end) return false;
  std::string t = s.substr(slash + 1);
  if (t == "*") {
    total = -1;
    return true;
  }
  if (t.empty()) return false;
  total = std::strtoll(t.c_str(), &end, 10);
  return !*end;
}

}  // namespace

Config defaultConfig(const std::string& currentVersion) {
  Config c;
  c.base = stripSlash(LANWO_UPDATE_SERVICE);
  c.product = LANWO_UPDATE_PRODUCT;
  c.current = currentVersion;
  // A non-empty LANWO_UPDATE_BASE replaces the built-in base and also lifts the https-only rule,
  // for the index, redirects and the download alike.
  if (const char* env = std::getenv("LANWO_UPDATE_BASE"); env && *env) {
    c.base = stripSlash(env);
    c.httpsOnly = false;
  }
  return c;
}

std::string indexURL(const Config& cfg) { return cfg.base + "/" + cfg.product + "/index.json"; }

Changelog FetchChangelog(const Ctx& ctx, const Config& cfg) {
  std::string url = indexURL(cfg);
  auto body = fetchIndex(ctx, cfg, url);
  std::optional<std::string> failure;
  if (!body) {
    failure = "请求更新日志失败：" + body.error().message();
  } else {
    auto cl = ParseChangelog(*body, cfg.current, url);
    if (cl) return std::move(*cl);
    failure = cl.error().message();
  }
  // A failed check still returns a usable Changelog: the running version stands as the latest and
  // HasUpdate keeps its default of false, so callers must look at Error to tell failure from "no
  // update".
  Changelog out;
  out.Source = url;
  out.LatestVersion = cfg.current;
  out.CurrentVersion = cfg.current;
  out.Error = UserError(*failure, cfg);
  return out;
}

void checkUpdate(const Ctx& ctx, const Config& cfg, Duration delay, const std::function<void(const Changelog&)>& onUpdate) {
  if (cfg.base.empty()) return;  // no release service configured in this build
  if (!sleepFor(ctx, delay)) return;
  Changelog cl = FetchChangelog(ctx, cfg);
  // done() is asked again after the fetch, so a cancel during the request keeps onUpdate from
  // being called. A failed check ends silently here.
  if (ctx->done() || !cl.Error.empty() || !cl.HasUpdate) return;
  onUpdate(cl);
}

// Text without a technical word, the service's address or an IPv4 address is returned unchanged.
// Otherwise one of two general messages replaces it: protocol words select the communication
// message, the rest the network one. The words are matched against messages built elsewhere, so
// both sides must change together.
std::string UserError(const std::string& text, const Config& cfg) {
  static const char* const technical[] = {"连不上", "连接失败", "读取响应失败", "解密", "密文", "Base64", "Hex",
                                          "合法 JSON", "服务端地址", "timed out", "http://", "https://", "nslookup", "://"};
  bool tech = false;
  for (const char* t : technical)
    if (contains(text, t)) tech = true;
  for (const std::string& s : {cfg.base, hostOf(cfg.base)})
    if (s.size() > 3 && contains(text, s)) tech = true;
  if (!tech) {
    static const std::regex ipv4(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)");
    tech = std::regex_search(text, ipv4);
  }
  if (!tech) return text;
  static const char* const protocol[] = {"解密", "密文", "Base64", "Hex", "合法 JSON", "校验失败", "协议"};
  for (const char* t : protocol)
    if (contains(text, t)) return "与服务器的通信异常，请稍后重试";
  return "服务器连不上，请检查网络后重试";
}

// Entries come newest first. The first with notes is used, plus those whose version equals
// LatestVersion as text. The limit is tested before an entry, not within it: 10 lines followed by
// an entry of 5 give 15.
std::string releaseNotes(const Changelog& cl) {
  std::vector<std::string> lines;
  for (const auto& e : cl.Entries) {
    if (lines.size() >= 12) break;
    if (e.Ver == cl.LatestVersion || lines.empty()) lines.insert(lines.end(), e.Items.begin(), e.Items.end());
  }
  if (lines.empty()) return "（本版没有填写更新说明）";
  return join(lines, "\n");
}

std::string promptText(const Changelog& cl) {
  return fmt::format("发现新版本 {}（当前 {}）\n\n{}\n\n是否立即下载？", cl.LatestVersion, cl.CurrentVersion, releaseNotes(cl));
}

std::string downloadedText(const std::string& path) {
  return "新版本已下载到：" + path + "；" + platform::installInstructions(path);
}

std::string downloadFileName(const std::string& url, const std::string& latest, const Config& cfg,
                             const std::string& targetDir, const std::string& exePath) {
  std::string u = trimSpace(url);
  // Query and fragment are cut before the last path part is taken, because they may hold slashes:
  // "pkg/app.exe?x=/y" must give "app.exe", not "y".
  if (auto cut = u.find_first_of("?#"); cut != std::string::npos) u.resize(cut);
  if (auto sep = u.find_last_of("/\\"); sep != std::string::npos) u = u.substr(sep + 1);
  u = trimSpace(u);
  std::string name;
  for (size_t i = 0; i < u.size(); ++i) {
    // Decoding follows the split, so an encoded slash ends up inside the name and is replaced
    // below. "a%20b.exe" becomes "a b.exe"; an incomplete escape such as "%2" stays as it is.
    if (u[i] == '%' && i + 2 < u.size() + 0 && hexValue(u[i + 1]) >= 0 && hexValue(u[i + 2]) >= 0) {
      name.push_back(static_cast<char>(hexValue(u[i + 1]) * 16 + hexValue(u[i + 2])));
      i += 2;
      continue;
    }
    name.push_back(u[i]);
  }
  // The name is a plain base name in the download folder: a decoded separator, a drive or
  // stream colon or a control byte must not lead the file elsewhere, and leading dots (a
  // hidden file, "..") and the trailing dots and spaces Windows drops are taken off.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  // For a name of only dots and spaces the search returns npos, which erases everything and leads
  // to the release name below.
  name.erase(0, name.find_first_not_of(". "));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = platform::releaseFileName(trimSpace(cfg.product), trimSpace(latest));
  if (name.find('.') == std::string::npos) name += platform::releaseExtension();
  // The download must not take the running program's own name: "app.exe" with version "2.8.0"
  // becomes "app_2.8.0.exe". The version comes from outside, so separators and colons in it are
  // replaced as well.
  if (!exePath.empty() && samePath(platform::joinPath(targetDir, name), exePath)) {
    std::string ver = trimSpace(latest);
    for (char& c : ver)
      if (c == '/' || c == '\\' || c == ':') c = '_';
    if (ver.empty()) ver = "update";
    auto [stem, ext] = platform::splitExtension(name);
    name = stem + "_" + ver + ext;
  }
  return name;
}

// Returns the path of the finished file. The address is checked before anything is created; then
// one loop handles redirects, resumes and the transfer, and the part file gets its final name only
// after it was closed and its size checked.
Result<std::string> DownloadUpdate(const Ctx& parent, const Config& cfg, const DownloadOptions& opts,
                                   const std::string& rawURL, const std::string& latest) {
  std::string url = trimSpace(rawURL);
  if (!startsWith(url, "http://") && !startsWith(url, "https://"))
    return Err("下载地址必须以 http:// 或 https:// 开头");
  if (!wellFormedURL(url)) return Err("下载失败：地址格式不正确 " + quote(url));
  if (cfg.httpsOnly && !isHTTPS(url)) return Err("下载失败：下载地址不是 https:// 开头，已拒绝");

  std::string dir = opts.targetDir.empty() ? "." : opts.targetDir;
  const std::string name = downloadFileName(url, latest, cfg, dir, opts.exePath);
  std::string target = platform::joinPath(dir, name);
  std::string part = target + ".part";
  // One time limit spans the whole download, with its redirects and resumes.
  auto [ctx, cancel] = Context::withTimeout(parent, opts.timeout);

  if (auto st = platform::makeDirs(dir); !st) return Err("创建下载目录失败：" + st.error().message());
  // A link in place of the part file is not followed: the download writes its own file only.
  auto created = platform::OutFile::create(part);
  if (!created) return Err("创建临时文件失败：" + created.error().message());
  std::optional<platform::OutFile> out = std::move(*created);
  auto failWith = [&](std::string msg) -> Result<std::string> {
    // The file is closed before it is removed, since Windows does not normally delete a file that
    // is still open.
    out.reset();
    (void)platform::removeFile(part);
    return Err(std::move(msg));
  };

  // Grows only after a successful write, so it is also the offset at which a resume must begin.
  int64_t have = 0;    // bytes in the part file
  int64_t total = -1;  // the whole file's size, once announced
  std::string validator;
  std::string cur = url;
  int followed = 0;
  int resumes = 0;
  // Each pass sends one request: a first try, a redirect hop or a resume. cur keeps the redirected
  // address, so a resume goes straight there.
  for (;;) {
    if (auto e = ctx->err()) return failWith("下载中断：" + e->message());
    http::ClientRequest req;
    req.url = cur;
    req.redirects = http::Redirects::Manual;
    req.caFile = cfg.caFile;
    req.headers.set("Accept", "*/*");
    req.headers.set("Accept-Encoding", "identity");  // sizes compare bytes on disk
    if (have > 0) {
      req.headers.set("Range", fmt::format("bytes={}-", have));
      // If-Range asks for the rest only if the file is unchanged; otherwise the server sends the
      // whole file and onHeaders starts over.
      if (!validator.empty()) req.headers.set("If-Range", validator);
    }
    int status = 0;
    http::Headers headers;
    std::optional<std::string> refused;  // why the answer was not taken
    std::optional<Error> writeErr;
    // have at the start of this pass; the comparison after the fetch shows whether the pass
    // brought new bytes.
    int64_t before = have;
    req.onHeaders = [&](int st, const http::Headers& h, int64_t length) {
      status = st;
      headers = h;
      // Redirects and error answers are stopped before their body reaches the part file; status
      // and headers are kept for the tests after the fetch.
      if (st < 200 || st > 299) return false;
      if (st == 206 && have > 0) {
        int64_t start = 0, whole = -1;
        // The part must begin exactly where the file ends. With have 500 and total 1000, "bytes
        // 500-999/1000" is taken, while another start or a total of "*" is refused.
        if (!parseContentRange(h.get("Content-Range"), start, whole) || start != have || (total >= 0 && whole != total)) {
          refused = "下载中断：服务器续传的内容对不上";
          return false;
        }
        if (total < 0) total = whole;
      } else {
        // The whole file (again): start over.
        if (have > 0) {
          if (auto r = out->restart(); !r) {
            writeErr = r.error();
            return false;
          }
        }
        have = before = 0;
        total = length;
        validator = h.get("ETag");
        // HTTP does not allow a weak ETag in If-Range, so the modification time is used instead.
        if (validator.empty() || startsWith(validator, "W/")) validator = h.get("Last-Modified");
      }
      // Refuses an announced size before a byte is written; the sink repeats the test for bodies
      // that announce none.
      if (total > kMaxDownloadBytes) {
        refused = "下载的内容超过大小上限，已放弃保存";
        return false;
      }
      return true;
    };
    req.sink = [&](const char* data, size_t n) {
      if (have + static_cast<int64_t>(n) > kMaxDownloadBytes) {
        refused = "下载的内容超过大小上限，已放弃保存";
        return false;
      }
      if (auto w = out->write(data, n); !w) {
        writeErr = w.error();
        return false;
      }
      have += static_cast<int64_t>(n);
      if (opts.progress) opts.progress(have, total);
      return true;
    };
    auto resp = http::fetch(ctx, req);
    // These two come first: the callbacks stopped the transfer on purpose, and it must not be
    // taken for a broken connection and resumed.
    if (refused) return failWith(*refused);
    if (writeErr) return failWith("下载中断：" + writeErr->message());
    if (status == 0 && !resp) {
      if (have == 0 && resumes == 0) return failWith(resp.error().wrap("连接失败：").message());
      return failWith(resp.error().wrap("下载中断：").message());
    }
    // The status is judged before resp, because onHeaders has stopped this answer and resp may
    // hold an error for that reason alone.
    if (isRedirect(status)) {
      auto next = nextHop(cur, headers, status, followed, cfg.httpsOnly);
      if (!next) return failWith(next.error().message());
      cur = *next;
      continue;
    }
    if (status < 200 || status > 299) return failWith(fmt::format("{} 返回 HTTP {}", cur, status));
    if (!resp) {
      // The transfer broke in the middle: go on from where it stopped while it makes progress.
      if (ctx->done() || have <= before || resumes >= opts.maxResumes)
        return failWith(resp.error().wrap("下载中断：").message());
      // Counts over the whole download and is not reset by progress, so maxResumes bounds the
      // total.
      resumes++;
      continue;
    }
    // Catches a transfer that ended without an error but does not have the announced size.
    if (total >= 0 && have != total)
      return failWith(fmt::format("下载中断：期望 {} 字节，实际 {} 字节", total, have));
    break;
  }

  // Buffered data may fail to reach the disk only at closing, so the result is checked before the
  // file gets its final name.
  auto closed = out->close();
  out.reset();
  if (!closed) {
    (void)platform::removeFile(part);
    return Err("写入临时文件失败：" + closed.error().message());
  }
  // A file of exactly kMinDownloadBytes is still refused.
  if (have <= kMinDownloadBytes) return failWith("下载的内容太小（不像安装包），已放弃保存");
  if (have > kMaxDownloadBytes) return failWith("下载的内容超过大小上限，已放弃保存");
  // The finished file never replaces one that is there already (an older download, or
  // whatever else the folder holds): the first free name of "name", "name (2)", … is taken.
  const auto [stem, ext] = platform::splitExtension(name);
  for (int k = 1; k <= kMaxSameNames; k++) {
    if (k > 1) target = platform::joinPath(dir, fmt::format("{} ({}){}", stem, k, ext));
    // A numbered name could also be the running program's, so each candidate is tested.
    if (!opts.exePath.empty() && samePath(target, opts.exePath)) continue;
    auto st = platform::renameNoReplace(part, target);
    if (st) return target;
    // Only a taken name leads on to the next number; another error would repeat for each name and
    // ends the download.
    if (!st.error().is<platform::FileExists>()) return failWith("保存文件失败：" + st.error().message());
  }
  return failWith(fmt::format("保存文件失败：下载目录里已有 {} 个同名文件", kMaxSameNames));
}

}  // namespace lanwo::update

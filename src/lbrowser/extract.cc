#include "lbrowser/extract.h"

#include <deque>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lanwo::lbrowser {

namespace {

constexpr size_t kMaxStderr = 1 << 20;       // what is kept of 7-Zip's error output
constexpr int64_t kMaxLinkTarget = 4096;     // a longer link target is not a path
constexpr Duration kVersionWait = std::chrono::seconds(20);  // "tar --version" on a busy machine

using Captured = platform::SplitRunResult;

// Runs argv with standard output handed to onOut in blocks of at most outBlock bytes and
// standard error collected. A done context ends the program and answers its error.
Result<Captured> runSplit(const Ctx& ctx, const std::vector<std::string>& argv, size_t outBlock,
                          const std::function<void(std::string_view)>& onOut, std::string* readErr = nullptr) {
  LW_TRY(Captured c, platform::runSplit(ctx, argv, outBlock, onOut, kMaxStderr));
  if (readErr) *readErr = c.readError;
  return c;
}

// Windows 10 and later carry tar.exe, which is libarchive's bsdtar: it reads 7z archives as
// well. GNU tar (Linux's "tar") does not, so a tar is taken only when it says it is bsdtar.
bool isTarProgram(const std::string& program) {
  std::string name = toLowerASCII(platform::baseName(program));
  if (endsWith(name, ".exe")) name.resize(name.size() - 4);
  return name == "tar" || name == "bsdtar";
}

bool speaksLibarchive(const std::string& program) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), kVersionWait);
  std::string out;
  auto r = runSplit(ctx, {program, "--version"}, 4096, [&](std::string_view s) {
    if (out.size() < 4096) out.append(s);
  });
  return r && r->exitCode == 0 && out.find("bsdtar") != std::string::npos;
}

std::vector<std::string> outputLines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto& l : split(text, "\n")) {
    std::string line = l;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string failText(const Captured& c) {
  std::string e = trimSpace(c.err);
  if (e.empty()) e = fmt::format("exit status {}", c.exitCode);
  return "7z 解压失败: " + e;
}

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : p) {
    if (ch == '/' || ch == '\\') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

bool isAbsolute(std::string_view p) {
  if (p.empty()) return false;
  if (p[0] == '/' || p[0] == '\\') return true;
  // "C:..." names a drive.
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

std::string joinParts(const std::vector<std::string>& parts) { return join(parts, "/"); }

// Walks path from the target's root the way the file system would once every link of the
// archive exists; false when the walk leaves the root (or loops).
bool staysInside(const std::string& path, const std::map<std::string, const ArchiveEntry*>& links) {
  auto first = components(path);
  std::deque<std::string> todo(first.begin(), first.end());
  std::vector<std::string> cur;
  int hops = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (cur.empty()) return false;
      cur.pop_back();
      continue;
    }
    cur.push_back(std::move(c));
    auto it = links.find(joinParts(cur));
    if (it == links.end()) continue;
    if (++hops > 256) return false;
    const ArchiveEntry& l = *it->second;
    if (isAbsolute(l.linkTarget)) return false;
    cur.pop_back();
    if (l.hardLink) cur.clear();
    auto parts = components(l.linkTarget);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

bool unixLinkMode(const std::string& attributes) {
  // "A lrwxrwxrwx": the Windows letters, then the Unix mode.
  auto sp = attributes.find(' ');
  return sp != std::string::npos && sp + 1 < attributes.size() && attributes[sp + 1] == 'l';
}

}  // namespace

std::vector<ArchiveEntry> parseListing(std::string_view text) {
  std::vector<ArchiveEntry> out;
  size_t start = text.find("\n----------");
  if (start == std::string_view::npos) return out;
  text.remove_prefix(start + 1);
  bool inEntry = false;
  for (const auto& rawLine : split(text, "\n")) {
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find(" = ");
    std::string key, value;
    if (eq != std::string::npos) {
      key = line.substr(0, eq);
      value = line.substr(eq + 3);
    } else if (endsWith(line, " =")) {
      key = line.substr(0, line.size() - 2);
    } else {
      continue;
    }
    if (key == "Path") {
      out.emplace_back();
      out.back().path = value;
      inEntry = true;
      continue;
    }
    if (!inEntry) continue;
    ArchiveEntry& e = out.back();
    if (key == "Attributes") {
      e.attributes = value;
      if (unixLinkMode(value)) e.link = true;
    } else if (key == "Mode") {
      if (!value.empty() && value[0] == 'l') e.link = true;
    } else if (key == "Size") {
      e.size = std::strtoll(value.c_str(), nullptr, 10);
    } else if ((key == "Symbolic Link" || key == "Link") && !value.empty()) {
      e.link = true;
      e.linkTarget = value;
    } else if (key == "Hard Link" && !value.empty()) {
      e.link = true;
      e.hardLink = true;
      e.linkTarget = value;
    }
  }
  return out;
}

Status checkEntries(const std::vector<ArchiveEntry>& entries) {
  auto refuse = [](const std::string& p) { return Err(Error::withDetail("压缩包含有指向解压目录之外的条目，已拒绝解压: " + quote(p), UnsafeArchive{})); };
  std::map<std::string, const ArchiveEntry*> links;
  for (const auto& e : entries) {
    if (isAbsolute(e.path)) return refuse(e.path);
    for (const auto& c : components(e.path))
      if (c == "..") return refuse(e.path);
    if (e.link) {
      std::vector<std::string> parts;
      for (auto& c : components(e.path))
        if (!c.empty() && c != ".") parts.push_back(c);
      links[joinParts(parts)] = &e;
    }
  }
  for (const auto& e : entries)
    if (!staysInside(e.path, links)) return refuse(e.path);
  return Ok();
}

namespace {

// Lists the archive and checks every entry; link targets that the listing does not show
// (7z stores them as the link's content) are read from the archive first.
Status checkArchive(const Ctx& ctx, const std::string& program, const std::string& archive) {
  std::string listing;
  auto lr = runSplit(ctx, {program, "l", "-slt", "--", archive}, 64 * 1024,
                     [&](std::string_view s) { listing.append(s); });
  if (!lr) return Err(lr.error().wrap(lr.error().canceled() ? "7z 解压失败: " : "启动 7z 失败: "));
  if (lr->exitCode != 0) return Err(failText(*lr));
  auto entries = parseListing(listing);

  std::vector<ArchiveEntry*> unknown;
  std::vector<std::string> argv = {program, "x", "-so", "-spd", "--", archive};
  int64_t total = 0;
  for (auto& e : entries) {
    if (!e.link || !e.linkTarget.empty()) continue;
    if (e.size <= 0 || e.size > kMaxLinkTarget) return Err(Error::withDetail("压缩包含有无法识别的链接，已拒绝解压: " + quote(e.path), UnsafeArchive{}));
    unknown.push_back(&e);
    argv.push_back(e.path);
    total += e.size;
  }
  if (!unknown.empty()) {
    std::string out;
    LW_TRY(Captured x, runSplit(ctx, argv, 64 * 1024, [&](std::string_view s) {
             if (static_cast<int64_t>(out.size()) <= total) out.append(s);
           }));
    if (x.exitCode != 0 && x.exitCode != 1) return Err(failText(x));
    // Contents arrive in archive order, which is the listing's order.
    if (static_cast<int64_t>(out.size()) != total) return Err(Error::withDetail("压缩包含有无法识别的链接，已拒绝解压: " + quote(unknown[0]->path), UnsafeArchive{}));
    size_t off = 0;
    for (auto* e : unknown) {
      e->linkTarget = out.substr(off, static_cast<size_t>(e->size));
      off += static_cast<size_t>(e->size);
    }
  }
  return checkEntries(entries);
}

// The same check through tar: "-t" names the entries one per line and "-tv" shows each
// again, in the same order, as "<mode> … <name>", a symbolic link with " -> <target>" and a
// hard link with " link to <target>" after the name. The number of entries, for progress.
Result<size_t> checkTarArchive(const Ctx& ctx, const std::string& program, const std::string& archive) {
  auto list = [&](const char* flags) -> Result<std::vector<std::string>> {
    std::string text;
    auto r = runSplit(ctx, {program, flags, archive}, 64 * 1024, [&](std::string_view s) { text.append(s); });
    if (!r) return Err(r.error().wrap(r.error().canceled() ? "7z 解压失败: " : "启动 tar 失败: "));
    if (r->exitCode != 0) return Err(failText(*r));
    return outputLines(text);
  };
  LW_TRY(std::vector<std::string> names, list("-tf"));
  LW_TRY(std::vector<std::string> shown, list("-tvf"));
  auto unreadable = [](const std::string& p) {
    return Err(Error::withDetail("压缩包含有无法识别的链接，已拒绝解压: " + quote(p), UnsafeArchive{}));
  };
  if (names.size() != shown.size()) return unreadable(names.empty() ? archive : names.front());
  std::vector<ArchiveEntry> entries;
  for (size_t i = 0; i < names.size(); i++) {
    ArchiveEntry e;
    e.path = names[i];
    const std::string& line = shown[i];
    for (const auto& [mark, hard] : {std::pair{" -> ", false}, std::pair{" link to ", true}}) {
      const std::string key = " " + e.path + mark;
      size_t at = line.find(key);
      if (at == std::string::npos) continue;
      e.link = true;
      e.hardLink = hard;
      e.linkTarget = line.substr(at + key.size());
      break;
    }
    // A link whose target the listing does not show cannot be checked.
    if (!line.empty() && line[0] == 'l' && !e.link) return unreadable(e.path);
    if (!e.link && !endsWith(line, " " + e.path)) return unreadable(e.path);
    entries.push_back(std::move(e));
  }
  LW_CHECK(checkEntries(entries));
  return entries.size();
}

// Unpacks with tar (its own refusals of absolute paths, ".." and writing through links stay
// on). tar tells no progress: the log says when it starts and when it is done.
Status extractWithTar(const Ctx& ctx, const std::string& program, const std::string& archive,
                      const std::string& target, const std::function<void(const std::string&)>& say) {
  LW_TRY(size_t total, checkTarArchive(ctx, program, archive));
  say(fmt::format("解压中（{} 个条目，tar 不报告进度）", total));
  auto r = runSplit(ctx, {program, "-xf", archive, "-C", target}, 64 * 1024, [](std::string_view) {});
  if (!r) {
    if (r.error().canceled()) return Err(r.error().wrap("7z 解压失败: "));
    return Err(r.error().wrap("启动 tar 失败: "));
  }
  if (r->exitCode != 0) return Err(failText(*r));
  say("解压完成");
  return Ok();
}

}  // namespace

Result<std::string> Ensure7z(const std::string& /*workDir*/) {
  for (const char* name : {"7z", "7za", "7zz"}) {
    std::string p = platform::findInPath(name);
    if (!p.empty()) return p;
  }
  for (const char* name : {"tar", "bsdtar"}) {
    std::string p = platform::findInPath(name);
    if (!p.empty() && speaksLibarchive(p)) return p;
  }
  return Err("找不到可用的 7z 程序（内嵌释放失败，系统也未安装 7-Zip）");
}

int parsePct(std::string_view line) {
  std::string t = trimSpace(line);
  size_t p = t.find('%');
  if (p == std::string::npos || p < 1 || p > 4) return -1;
  int v = 0;
  for (size_t i = 0; i < p; i++) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

Status Extract7z(const Ctx& ctx, const std::string& program, const std::string& archive,
                 const std::string& target, const Logger& log) {
  auto say = [&](const std::string& s) {
    if (log) log(s);
  };
  if (auto made = platform::makeDirs(target); !made) return Err("创建解压目录失败: " + made.error().message());
  say("开始解压 " + platform::baseName(archive) + " → " + target);
  if (isTarProgram(program)) return extractWithTar(ctx, program, archive, target, say);

  LW_CHECK(checkArchive(ctx, program, archive));

  // Progress lines end in a line feed or a carriage return; on this platform 7-Zip also
  // rewrites its progress in place with backspaces.
  std::string pending;
  int lastPct = -1;
  auto onOut = [&](std::string_view s) {
    pending.append(s);
    size_t cut;
    while ((cut = pending.find_first_of("\r\n\b")) != std::string::npos) {
      std::string piece = trimSpace(pending.substr(0, cut));
      pending.erase(0, cut + 1);
      if (piece.empty()) continue;
      int p = parsePct(piece);
      if (p >= 0 && p != lastPct) {
        lastPct = p;
        say(fmt::format("解压中 {}%", p));
      }
    }
  };
  std::string readErr;
  auto r = runSplit(ctx, {program, "x", archive, "-o" + target, "-y", "-bsp1", "-bso1"}, 1024, onOut, &readErr);
  if (!r) {
    if (r.error().canceled()) return Err(r.error().wrap("7z 解压失败: "));
    return Err(r.error().wrap("启动 7z 失败: "));
  }
  if (!readErr.empty()) say("读取 7z 输出结束: " + readErr);
  if (r->exitCode != 0) return Err(failText(*r));
  say("解压完成");
  return Ok();
}

}  // namespace lanwo::lbrowser

// The two file routes: /files/ (the data directory, read-only) and / (the front-end files).

#include <algorithm>
#include <optional>
#include <climits>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "base/html.h"
#include "app/embedded.h"
#include "app/handlers.h"
#include "app/server.h"
#include "base/text.h"
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "http/fileserve.h"

namespace lanwo::app {

namespace {

// Names at the top of the data directory that are never served: the account store (tokens,
// cookies), its temporary files while a save runs ("store.json.tmp-XXXXXX", and the older
// "store.json.tmp"), the browser profiles (session cookies) and the window's own profile.
bool hiddenTop(std::string_view name) {
  return name == "store.json" || name.starts_with("store.json.tmp") || name == "profiles" ||
         name == kWindowProfileDir;
}

// Resolves a request path inside a root: "." and ".." elements are applied without ever
// leaving it (as path.Clean on "/" + p does). Answers the elements. The path is the
// address's, "/"-separated on every system: an element holding "\" or ":" (a separator or a
// drive on Windows) is answered with nullopt, never handed to the file system.
std::optional<std::vector<std::string>> cleanElements(std::string_view p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view e = p.substr(start, end - start);
    start = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    if (e.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
    out.emplace_back(e);
  }
  return out;
}

// real (a resolved path) is the data folder root or lies below it, and not under one of the
// hidden names at its top.
bool servable(std::string_view real, std::string_view root) {
  if (real == root) return true;
  if (root.empty() || !startsWith(real, root)) return false;
  std::string_view rest = real.substr(root.size());
  if (root.back() != '/') {
    if (rest.empty() || rest.front() != '/') return false;
    rest.remove_prefix(1);
  }
  return !hiddenTop(rest.substr(0, rest.find('/')));
}

http::Response notFound() { return http::Response::text(404, "404 page not found\n"); }

http::Response listDir(const std::string& dir, bool top) {
  std::vector<std::string> names;
  auto folder = platform::Folder::open(dir);
  auto entries = folder ? folder->list() : Result<std::vector<platform::FolderEntry>>(std::unexpected(folder.error()));
  if (!entries) return http::Response::text(500, "读取目录失败\n");
  for (auto& e : *entries) {
    if (top && hiddenTop(e.name)) continue;
    // A link shows as a folder when it leads to one, as a directory listing shows it.
    bool isFolder = e.kind == platform::EntryKind::Folder;
    if (e.kind == platform::EntryKind::Link) {
      auto t = folder->stat(e.name, true);
      isFolder = t && t->kind == platform::EntryKind::Folder;
    }
    names.push_back(isFolder ? e.name + "/" : e.name);
  }
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta charset=\"utf-8\">\n<pre>\n";
  for (const auto& n : names) body += "<a href=\"" + escapeHTML(http::pathEscape(n)) + "\">" + escapeHTML(n) + "</a>\n";
  body += "</pre>\n";
  return http::Response::text(200, std::move(body), "text/html; charset=utf-8");
}

}  // namespace

// Paths are resolved twice: lexically inside the data folder (".." cannot leave it), and
// then with every link followed, so that a link inside the folder (to a file or a folder
// elsewhere, or to the store under another name) leads nowhere outside it or into the hidden
// names. The descriptor finally served is checked once more, so swapping a link between the
// check and the open gains nothing.
http::Response handleDataFiles(App& app, const http::Request& req) {
  std::string rel = req.path.substr(std::string_view("/files").size());
  auto cleaned = cleanElements(rel);
  if (!cleaned) return notFound();
  const std::vector<std::string>& elems = *cleaned;
  if (!elems.empty() && hiddenTop(elems.front())) return notFound();
  std::string p = app.dataDir;
  for (const auto& e : elems) p += "/" + e;

  const std::string root = platform::realPath(app.dataDir);
  const std::string real = platform::realPath(p);
  http::Response r;
  auto info = real.empty() ? Result<platform::EntryFacts>(platform::EntryFacts{}) : platform::pathFacts(real);
  if (root.empty() || real.empty() || !servable(real, root) || !info || info->kind == platform::EntryKind::Missing) {
    r = notFound();
  } else if (info->kind == platform::EntryKind::Folder) {
    if (!endsWith(req.path, "/")) {
      r = http::Response::redirect(301, "/files/" + http::pathEscape(join(elems, "/")) + "/");
    } else {
      r = listDir(real, real == root);
    }
  } else if (info->kind != platform::EntryKind::File) {
    r = notFound();  // opening a FIFO would wait for a writer
  } else {
    r = http::serveFile(req, real);
    if (r.fd >= 0 && !servable(platform::openedPath(r.fd), root)) {
      platform::Fd(r.fd).reset();
      r = notFound();
    }
  }
  // Files here are the program's own output (snapshots of console pages among them): never
  // let one run as a page of this origin, where it could call the local API.
  r.headers.set("Content-Security-Policy", "sandbox");
  r.headers.set("X-Content-Type-Options", "nosniff");
  return r;
}

http::Response secureStatic(App& /*app*/, const http::Request& req) {
  std::string path;
  if (!startsWith(req.path, "/")) path.push_back('/');
  path.append(req.path);
  if (contains(path, "..")) return http::Response::text(400, "bad path");
  // Empty and "." elements go: "//etc/x" names "etc/x" inside the front-end folder, where the
  // name "/etc/x" would replace the folder when joined to it.
  {
    bool slash = path.size() > 1 && path.back() == '/';
    auto elems = cleanElements(path);
    if (!elems) return http::Response::text(400, "bad path");
    std::string joined = join(*elems, "/");
    path = "/" + joined + (slash && !joined.empty() ? "/" : "");
  }
  if (path != "/") {
    std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) path.assign(1, '/');
  }
  http::Response r;
  if (endsWith(path, "/index.html")) {
    r = http::Response::redirect(301, path.substr(0, path.size() - std::string_view("index.html").size()));
  } else {
    std::string name = path == "/" ? "index.html" : path.substr(1);
    std::string dir = frontendDir();
    if (!dir.empty()) {
      r = http::serveFile(req, dir + "/" + name);
    } else {
      r = notFound();
      for (const EmbeddedFile* f = embeddedFrontend(); f && f->name; ++f) {
        if (name == f->name) {
          r = http::serveBytes(req, name, f->data);
          break;
        }
      }
    }
  }
  r.headers.set("Cache-Control", "no-cache");
  return r;
}

}  // namespace lanwo::app

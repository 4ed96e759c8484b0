// Endpoints of the video pane: listing an account's videos, its folder, its quota and
// published count, and the cover thumbnails.
#include "app/api_video.h"

#include <utility>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "publish/video.h"
#include "app/handlers.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "http/fileserve.h"
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lanwo::app {

Json videoView(const mp::Store& store, const mp::VideoItem& v) {
  auto info = store.PublishedInfo(publish::publishKey(v));
  Json j = Json::object();
  j["path"] = v.Path;
  j["fileName"] = platform::baseName(v.Path);
  j["title"] = v.Title;
  j["sizeBytes"] = v.SizeBytes;
  j["coverPath"] = v.CoverPath;
  j["coverName"] = v.CoverPath.empty() ? std::string() : platform::baseName(v.CoverPath);
  j["coverAuto"] = v.CoverAuto;
  j["modTime"] = v.ModTime.isZero() ? std::string() : localMinuteStamp(v.ModTime.unix());
  j["desc"] = v.Desc;
  j["topics"] = v.Topics;
  j["originalSet"] = v.OriginalSet;
  j["original"] = v.Original;
  j["metaPath"] = v.MetaPath;
  j["published"] = info.has_value();
  j["publishedTo"] = info ? info->nickName : std::string();
  j["publishedAt"] = info ? info->at : std::string();
  // A send whose result is not known: the page offers "后台已发出" and "重新发表".
  auto sent = info ? std::nullopt : store.UnconfirmedInfo(publish::publishKey(v));
  j["unconfirmed"] = sent.has_value();
  j["unconfirmedBy"] = sent ? sent->accountId : std::string();
  j["unconfirmedTo"] = sent ? sent->nickName : std::string();
  j["unconfirmedAt"] = sent ? sent->at : std::string();
  return j;
}

http::Response handleVideos(App& app, const http::Request& req) {
  const std::string id = req.query("id");
  auto acc = id.empty() ? std::nullopt : app.store().Get(id);
  if (!acc) return fail(404, "账号不存在");
  Json resp = Json::object();
  resp["accountId"] = id;
  resp["dir"] = trimSpace(acc->videoDir);
  resp["items"] = Json::array();
  resp["error"] = "";
  const std::string dir = resp["dir"].get<std::string>();
  if (dir.empty()) return writeJSON(200, resp);
  auto items = mp::ScanVideoDir(dir);
  if (!items) {
    resp["error"] = items.error().message();
    return writeJSON(200, resp);
  }
  Json& out = resp["items"];
  for (const auto& it : *items) out.push_back(videoView(app.store(), it));
  return writeJSON(200, resp);
}

namespace {
// The folder text as the user may paste it: quotes and trailing separators removed.
std::string cleanDirText(std::string_view in) {
  std::string s = trimSpace(in);
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) b++;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) e--;
  s = s.substr(b, e - b);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}
}  // namespace

http::Response handleVideoDir(App& app, const http::Request& req) {
  std::string id, dir;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("id", id);
        r.field("dir", dir);
      }))
    return fail(400, "参数格式错误");
  if (auto r = refuseLongText({{"dir", dir, kMaxPathBytes}})) return *r;
  dir = cleanDirText(dir);
  if (auto st = app.store().SetVideoDir(id, dir); !st) return fail(400, st.error().message());
  app.logf("账号「{}」的视频素材目录：{}", id, dir);
  return writeJSON(200, Json{{"dir", dir}});
}

http::Response handleAccountQuota(App& app, const http::Request& req) {
  std::string id;
  int64_t limit = 0;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("id", id);
        r.field("limit", limit);
      }))
    return fail(400, "参数格式错误");
  if (auto st = app.store().SetQuota(id, limit); !st) return fail(400, st.error().message());
  return writeJSON(200, Json{{"limit", limit}});
}

http::Response handleResetPublished(App& app, const http::Request& req) {
  // Read leniently: a body that cannot be read counts as no id, which clears every account.
  std::string id;
  if (!decodeJSON(req, [&](ObjectReader& r) { r.field("id", id); })) id.clear();
  if (auto st = app.store().ResetPublished(id); !st) return fail(500, st.error().message());
  app.logf("{}的已发数已清零", id.empty() ? "全部公众号" : "该公众号");
  return okJSON();
}

namespace {

constexpr std::string_view kImageExts[] = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"};

// p lies in folder (equal to it or below it); both are clean paths. Letter case counts.
bool within(std::string_view p, std::string_view folder) {
  if (p == folder) return true;
  if (folder.empty()) return false;
  if (folder.back() == '/') return startsWith(p, folder);
  return p.size() > folder.size() && startsWith(p, folder) && p[folder.size()] == '/';
}

const char kOutside[] = "该文件不在任何已配置的素材目录内";

}  // namespace

bool isImagePath(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  std::string ext = mp::lowerText(path.substr(dot));
  for (auto e : kImageExts)
    if (ext == e) return true;
  return false;
}

// Serves a cover image, but only from inside a folder some account has configured. The
// check is made twice: on the path as written (cleaned lexically), and on the file the path
// really reaches with links resolved, so a link inside a folder cannot lead out of it. The
// descriptor that is finally served is checked once more, so swapping a link between the
// check and the open gains nothing.
http::Response handleLocalImage(App& app, const http::Request& req) {
  const std::string raw = req.query("path");
  if (trimSpace(raw).empty()) return fail(400, "缺少 path");
  if (!isImagePath(raw)) return fail(400, "只支持图片文件");
  const std::string p = mp::cleanPath(raw);

  std::vector<std::string> folders;
  bool lexical = false;
  for (const auto& a : app.store().Accounts()) {
    if (a.videoDir.empty()) continue;
    std::string f = mp::cleanPath(a.videoDir);
    if (within(p, f)) lexical = true;
    folders.push_back(std::move(f));
  }
  if (!lexical) return fail(403, kOutside);

  const std::string real = platform::realPath(p);
  if (real.empty()) return http::Response::text(404, "404 page not found\n");
  if (!isImagePath(real)) return fail(400, "只支持图片文件");
  // Only a regular file: opening a FIFO named like an image would wait for a writer.
  if (auto i = platform::pathFacts(real); !i || i->kind != platform::EntryKind::File)
    return http::Response::text(404, "404 page not found\n");
  std::vector<std::string> realFolders;
  for (const auto& f : folders) {
    std::string rf = platform::realPath(f);
    if (!rf.empty() && within(real, rf)) realFolders.push_back(std::move(rf));
  }
  if (realFolders.empty()) return fail(403, kOutside);

  http::Response r = http::serveFile(req, real, http::contentTypeFor(real));
  if (r.fd >= 0) {
    const std::string opened = platform::openedPath(r.fd);
    bool inside = false;
    for (const auto& rf : realFolders) inside = inside || within(opened, rf);
    if (!inside) {
      platform::Fd(std::exchange(r.fd, -1)).reset();
      return fail(403, kOutside);
    }
  }
  return r;
}

}  // namespace lanwo::app

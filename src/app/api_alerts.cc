// The alerts of the page's banners: the picture of a QR code to scan, and closing a note.
#include <charconv>

#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"

namespace lanwo::app {

namespace {

// from_chars must consume the whole text: "12" gives 12, while "", "-1", "12a" and a number too
// large for 64 bits all give nullopt.
std::optional<uint64_t> idOf(const std::string& s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

http::Response handleAlertImage(App& app, const http::Request& req) {
  if (req.method != "GET") return fail(405, "只支持 GET");
  auto id = idOf(req.query("id"));
  if (!id) return fail(400, "参数格式错误");
  auto png = app.attention().image(*id);
  if (!png) return fail(404, "没有这张图（可能已经扫过了）");
  http::Response r;
  r.status = 200;
  r.headers.set("Content-Type", "image/png");
  // The same address answers 404 once the picture is gone, so a cached copy must not stand in for
  // it.
  r.headers.set("Cache-Control", "no-store");
  r.body = std::move(*png);
  return r;
}

http::Response handleAlertDismiss(App& app, const http::Request& req) {
  if (req.method != "POST") return fail(405, "只支持 POST");
  // Read as signed so that a negative id is refused before the cast below: -1 would otherwise
  // become the largest uint64_t.
  int64_t id = 0;
  if (!decodeJSON(req, [&](ObjectReader& r) { r.field("id", id); }) || id <= 0) return fail(400, "参数格式错误");
  if (!app.attention().dismiss(static_cast<uint64_t>(id))) return fail(404, "没有这条提醒，或它还在等待（扫码后会自己消失）");
  return okJSON();
}

}  // namespace lanwo::app

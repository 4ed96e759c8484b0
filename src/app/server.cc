/*
 * Turns a request into a call of one handler function: Handler looks the path up in the route
 * table, falls back to the static files, and converts exceptions into error responses. For the TCP
 * listener, serveTCP parses the address and wraps that handler in guardLocal, so the Host and
 * origin checks run before any routing. The front-end folder is state of the whole process, kept
 * behind a mutex and apart from any App.
 */
#include "app/server.h"

#include <charconv>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "app/api.h"
#include "app/api_window.h"
#include "app/app.h"
#include "app/embedded.h"
#include "app/handlers.h"
#include "base/text.h"

namespace lanwo::app {

namespace {

// Exact compares the whole path; Prefix also takes everything below it, as "/files/" takes
// "/files/a/b.png".
enum class Match { Exact, Prefix };

struct Route {
  const char* path;
  Match match;
  RouteFn fn;
};

// The route table. Paths match exactly unless marked Prefix; "/" takes every path that no
// other route takes (so an unknown /api/ path gets the page, like any path without extension).
// Routes check the method only where their handler says so.
const Route kRoutes[] = {
    {"/api/state", Match::Exact, handleState},
    {"/api/settings", Match::Exact, handleSettings},
    {"/api/settings/autoswitch", Match::Exact, handleAutoSwitch},
    {"/api/logs", Match::Exact, handleLogs},
    {"/api/alert/image", Match::Exact, handleAlertImage},
    {"/api/schedule", Match::Exact, handleSchedule},
    {"/api/check", Match::Exact, handleCheck},
    {"/api/check/daily", Match::Exact, handleCheckDaily},
    {"/api/alert/dismiss", Match::Exact, handleAlertDismiss},
    {"/api/logs/clear", Match::Exact, handleLogsClear},
    {"/api/task", Match::Exact, handleTask},
    {"/api/tasks", Match::Exact, handleTasks},
    {"/api/task/stop", Match::Exact, handleTaskStop},
    {"/api/browser/status", Match::Exact, handleBrowserStatus},
    {"/api/browser/prepare", Match::Exact, handleBrowserPrepare},
    {"/api/browser/lookup", Match::Exact, handleBrowserLookup},
    {"/api/login/start", Match::Exact, handleLoginStart},
    {"/api/login/poll", Match::Exact, handleLoginPoll},
    {"/api/login/cancel", Match::Exact, handleLoginCancel},
    {"/api/account/active", Match::Exact, handleAccountActive},
    {"/api/account/remove", Match::Exact, handleAccountRemove},
    {"/api/account/verify", Match::Exact, handleAccountVerify},
    {"/api/account/switchable", Match::Exact, handleAccountSwitchable},
    {"/api/account/switch", Match::Exact, handleAccountSwitch},
    {"/api/account/signbrowser", Match::Exact, handleAccountSignBrowser},
    {"/api/account/options", Match::Exact, handleAccountOptions},
    {"/api/account/move", Match::Exact, handleAccountMove},
    {"/api/accounts/batch", Match::Exact, handleAccountsBatch},
    {"/api/accounts/verifyall", Match::Exact, handleAccountsVerifyAll},
    {"/api/videos", Match::Exact, handleVideos},
    {"/api/account/videodir", Match::Exact, handleVideoDir},
    {"/api/localimage", Match::Exact, handleLocalImage},
    {"/api/account/quota", Match::Exact, handleAccountQuota},
    {"/api/account/resetpublished", Match::Exact, handleResetPublished},
    {"/api/stats", Match::Exact, handleStats},
    {"/api/video/publish", Match::Exact, handleVideoPublish},
    {"/api/video/batch", Match::Exact, handleVideoBatch},
    {"/api/video/batch/plan", Match::Exact, handleVideoBatchPlan},
    {"/api/batch/pending", Match::Exact, handleBatchPending},
    {"/api/batch/resume", Match::Exact, handleBatchResume},
    {"/api/batch/discard", Match::Exact, handleBatchDiscard},
    {"/api/video/ledger/reset", Match::Exact, handleLedgerReset},
    {"/api/video/resend", Match::Exact, handleVideoResend},
    {"/api/video/confirm", Match::Exact, handleVideoConfirm},
    {"/api/window/size", Match::Exact, handleWindowSize},
    {"/files/", Match::Prefix, handleDataFiles},
};

// The first matching entry wins, so a Prefix entry must stand after any longer path that it would
// also cover. Exact entries cannot hide one another: "/api/task" does not take "/api/task/stop".
RouteFn route(const std::string& path) {
  for (const auto& r : kRoutes) {
    if (r.match == Match::Exact ? path == r.path : startsWith(path, r.path)) return r.fn;
  }
  return secureStatic;
}

std::mutex gFrontendMu;
std::string gFrontendDir;  // guarded by gFrontendMu

// The host part of a Host header, lowercased: "[::1]:80" -> "[::1]", "LocalHost:1" -> "localhost".
std::string hostOnly(std::string_view h) {
  // An empty result marks a malformed header, which guardLocal refuses because no accepted name is
  // empty. The port is cut off without being checked.
  std::string_view host = h;
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return "";
    // The brackets stay part of the name, because guardLocal compares with "[::1]". Only a port
    // may follow them: "[::1]:80" is accepted, "[::1]x" is not.
    host = h.substr(0, close + 1);
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "";
  } else {
    auto colon = h.find(':');
    if (colon != std::string_view::npos) {
      if (h.find(':', colon + 1) != std::string_view::npos) return "";  // a bare IPv6 literal is not a Host
      host = h.substr(0, colon);
    }
  }
  return toLowerASCII(host);
}

}  // namespace

// The path is checked first, then routed, and the handler function runs inside the try block, so
// an exception it throws becomes a 500 response and does not reach the server or the window.
http::Handler Handler(App& app) {
  return [&app](const http::Request& req) -> http::Response {
    // A NUL would end a file name at the file system while every check saw the whole of it.
    if (req.path.find('\0') != std::string::npos) return fail(400, "请求路径无效");
    // "/files" lacks the slash that the prefix route needs and would otherwise fall through to the
    // static files.
    if (req.path == "/files") return http::Response::redirect(301, "/files/");
    RouteFn fn = route(req.path);
    try {
      return fn(app, req);
    } catch (const std::exception& e) {
      return fail(500, std::string("内部错误: ") + e.what());
    } catch (...) {
      return fail(500, "内部错误");
    }
  };
}

void setFrontendDir(std::string dir) {
  std::lock_guard lk(gFrontendMu);
  gFrontendDir = std::move(dir);
}

// Returns a copy made under the lock, so the caller may keep using it while another thread sets a
// new folder.
std::string frontendDir() {
  std::lock_guard lk(gFrontendMu);
  return gFrontendDir;
}

Status checkEmbeddedFrontend() {
  const EmbeddedFile* t = embeddedFrontend();
  if (!t) return Err("open frontend: file does not exist");
  // The table ends with an entry whose name is null, so it must keep that entry to stop this loop.
  for (; t->name; ++t)
    if (std::string_view(t->name) == "index.html") return Ok();
  return Err("open frontend/index.html: file does not exist");
}

// The host check covers every path, the origin checks only those under /api/. inner is called only
// after all of them pass, so a refused request has no effect on the App.
http::Handler guardLocal(http::Handler inner, std::string listenHost) {
  std::string own = toLowerASCII(listenHost);
  return [inner = std::move(inner), own](const http::Request& req) -> http::Response {
    std::string hostHeader = req.header("Host");
    std::string host = hostOnly(hostHeader);
    // own must not be empty for the last comparison: with an empty listenHost, a malformed Host,
    // which hostOnly also turns into "", would match it.
    bool known = host == "localhost" || host == "127.0.0.1" || host == "[::1]" || (!own.empty() && host == own);
    if (!known) return fail(403, "拒绝访问：主机名不是本机地址");
    if (startsWith(req.path, "/api/")) {
      std::string origin = req.header("Origin");
      if (!origin.empty() && !equalFoldASCII(origin, "http://" + hostHeader))
        return fail(403, "拒绝访问：不允许其他网页调用本机接口");
      // Browsers name the site a request comes from on every request, also on those that
      // carry no Origin (an image, a link, a form sent by GET). Requests without it (command
      // line clients) are not browsers'.
      std::string site = toLowerASCII(trimSpace(req.header("Sec-Fetch-Site")));
      // "same-site" is refused too, because a site does not include the port: a page from another
      // local port would count as one. "same-origin", "none" and a missing header pass.
      if (site == "cross-site" || site == "same-site") return fail(403, "拒绝访问：不允许其他网页调用本机接口");
    }
    return inner(req);
  };
}

Result<std::pair<std::string, int>> parseListenAddr(const std::string& addr) {
  // The last colon separates the port, so "[::1]:8080" gives "[::1]" and 8080. The brackets
  // remain, as guardLocal needs them.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Err(fmt::format("listen tcp {}: missing port in address", addr));
  std::string host = addr.substr(0, colon);
  std::string portText = addr.substr(colon + 1);
  int port = -1;
  auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The number must use up the whole text: "80x" stops early and is refused, as are "-1" and
  // "70000" by the range. Port 0 is allowed and asks for a free port.
  if (portText.empty() || ec != std::errc() || p != portText.data() + portText.size() || port < 0 || port > 65535)
    return Err(fmt::format("listen tcp {}: unknown port", addr));
  // An address without a host listens on the loopback interface only, not on all of them.
  if (host.empty()) host = "127.0.0.1";
  return std::make_pair(host, port);
}

Result<std::unique_ptr<http::Server>> serveTCP(App& app, const std::string& addr) {
  LW_TRY(auto hp, parseListenAddr(addr));
  http::ServerOptions o;
  o.host = hp.first;
  o.port = hp.second;
  // The listen host is also given to the guard, which then accepts it as a Host name beside the
  // loopback names. Listening on a wider address does not by itself admit other names.
  return http::Server::create(o, guardLocal(Handler(app), hp.first));
}

}  // namespace lanwo::app

// The desktop side on Windows. The program's window is an application window (--app=) of
// Edge, which every Windows 10 and 11 has, or of the browser the resolver finds where Edge
// is missing. The page is served by a server of ours on 127.0.0.1 and a port chosen at
// start; the browser is our child (in its job object, so it ends with us), started with a
// profile of its own and the DevTools pipe, over which the window's size is set.
//
// Any program on the machine can reach a loopback port, and any web site the user opens in
// another browser can send requests to it. So every request must carry a secret made at each
// start: the window's first address holds it once ("/?lanwo-key=<secret>"), the answer sets
// it as an HttpOnly, SameSite=Strict cookie and sends the window on to the start page, and
// every other request without that cookie is refused with 403. The Host and Origin checks of
// the plain HTTP mode come on top (the caller wraps the handler in them, see
// servedOverLoopback). The secret is never logged.
//
// Boxes, the downloads folder and "show in folder" are the system's own.
#include "desktop/window.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "cdp/browser.h"
#include "cdp/connection.h"
#include "http/server.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/open.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace lanwo::desktop {

namespace {

using namespace std::chrono_literals;

// The query parameter of the window's first address, and the cookie it is turned into.
constexpr const char* kKeyParam = "lanwo-key";
constexpr const char* kCookieName = "lanwo-window";
// Where a user without a browser is sent.
constexpr const char* kEdgeDownloadPage = "https://www.microsoft.com/edge/download";

UINT boxFlags(unsigned style) {
  UINT f = MB_SETFOREGROUND | MB_TOPMOST;
  f |= (style & 0x0F) == kMbYesNo ? MB_YESNO : MB_OK;
  switch (style & 0xF0) {
    case kMbIconError:
      f |= MB_ICONERROR;
      break;
    case kMbIconWarning:
      f |= MB_ICONWARNING;
      break;
    case kMbIconInfo:
      f |= MB_ICONINFORMATION;
      break;
    default:
      break;
  }
  return f;
}

// ---------------------------------------------------------------------------------------
// Finding Edge

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The default value of Edge's App Paths key in one root and one registry view; empty when
// there is none or it names no file.
std::wstring appPath(HKEY root, DWORD view) {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  DWORD size = 0;
  if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | view, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return L"";
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(v.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | view, nullptr, v.data(), &size) != ERROR_SUCCESS) return L"";
  v.resize(wcsnlen(v.c_str(), v.size()));
  // The value may be written in quotes.
  if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
  return isFile(v) ? v : L"";
}

std::wstring envFolder(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

// Edge's msedge.exe: the App Paths entry (the user's, then the machine's, in either registry
// view), else its usual install folders. Empty when Edge is not installed.
std::string findEdge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    for (DWORD view : {static_cast<DWORD>(RRF_SUBKEY_WOW6464KEY), static_cast<DWORD>(RRF_SUBKEY_WOW6432KEY)})
      if (std::wstring p = appPath(root, view); !p.empty()) return platform::pathFromWide(p);
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::wstring base = envFolder(var);
    if (base.empty()) continue;
    std::wstring p = base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (isFile(p)) return platform::pathFromWide(p);
  }
  return "";
}

std::mutex gFoundMu;
std::string gFound;  // guarded by gFoundMu: the browser the last check chose

// Edge, else the caller's fallback; empty when neither is there.
std::string windowBrowser(const WindowOptions& opts) {
  std::string exe = findEdge();
  if (exe.empty()) {
    std::lock_guard lk(gFoundMu);
    exe = gFound;
  }
  if (exe.empty() && opts.fallbackBrowser) exe = opts.fallbackBrowser();
  if (!exe.empty()) {
    std::lock_guard lk(gFoundMu);
    gFound = exe;
  }
  return exe;
}

// ---------------------------------------------------------------------------------------
// The secret

// Compares in time that depends only on the lengths (the secret's length is no secret).
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of the cookie `name` in the request's Cookie headers, or empty.
std::string cookieValue(const http::Request& r, std::string_view name) {
  for (const std::string& line : r.headers.values("Cookie")) {
    size_t pos = 0;
    while (pos <= line.size()) {
      size_t end = line.find(';', pos);
      if (end == std::string::npos) end = line.size();
      std::string item = trimSpace(std::string_view(line).substr(pos, end - pos));
      if (auto eq = item.find('='); eq != std::string::npos && trimSpace(item.substr(0, eq)) == name)
        return trimSpace(item.substr(eq + 1));
      pos = end + 1;
    }
  }
  return "";
}

http::Response refused() {
  http::Response r = http::Response::text(
      403, "{\"error\":\"拒绝访问：请求不是来自本程序的窗口\"}\n", "application/json; charset=utf-8");
  r.headers.set("Cache-Control", "no-store");
  return r;
}

// What the server answers: the secret's exchange for the cookie, a refusal without it, else
// the program's handler.
struct Gate {
  std::string secret;  // set before the server is created, then constant
  std::string startPath;
  http::Handler handler;

  http::Response answer(const http::Request& req) const {
    if (req.path == "/" && !req.rawQuery.empty()) {
      std::string key = req.query(kKeyParam);
      if (!key.empty()) {
        if (!sameSecret(key, secret)) return refused();
        // The address with the secret is replaced by the start page at once, so it stays
        // neither in the window's history nor in a Referer.
        http::Response r = http::Response::redirect(303, startPath);
        r.headers.add("Set-Cookie", std::string(kCookieName) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
        r.headers.set("Cache-Control", "no-store");
        r.headers.set("Referrer-Policy", "no-referrer");
        return r;
      }
    }
    if (!sameSecret(cookieValue(req, kCookieName), secret)) return refused();
    return handler(req);
  }
};

// ---------------------------------------------------------------------------------------
// The running window

// Message boxes shown while the window runs: the thread showing each and whether it asks
// Yes/No, so that closing the window can answer them (No, or OK).
struct OpenBox {
  DWORD thread = 0;
  bool yesNo = false;
};

std::mutex gMu;
std::condition_variable gCv;
bool gRunning = false;                      // guarded by gMu: run() has a window (or is starting one)
bool gClosing = false;                      // guarded by gMu: the window has gone
std::shared_ptr<cdp::Connection> gConn;     // guarded by gMu: the window browser's DevTools pipe
std::vector<std::shared_ptr<OpenBox>> gBoxes;  // guarded by gMu

BOOL CALLBACK answerBox(HWND w, LPARAM lp) {
  wchar_t cls[16] = {};
  // #32770: the dialog class a message box is made of.
  if (GetClassNameW(w, cls, 16) > 0 && std::wstring_view(cls) == L"#32770")
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(lp), BN_CLICKED), 0);
  return TRUE;
}

// Answers every box still shown (under gMu); true when none is left.
bool answerBoxesLocked() {
  for (const auto& b : gBoxes) EnumThreadWindows(b->thread, answerBox, b->yesNo ? IDNO : IDOK);
  return gBoxes.empty();
}

// The first page target's id, or empty.
std::string firstPage(const Json& targets) {
  if (auto ti = targets.find("targetInfos"); ti != targets.end() && ti->is_array())
    for (const auto& t : *ti)
      if (t.is_object() && t.value("type", "") == "page") return t.value("targetId", "");
  return "";
}

std::string backslashes(std::string p) {
  for (auto& c : p)
    if (c == '/') c = '\\';
  return p;
}

}  // namespace

bool servedOverLoopback() { return true; }

Status checkRuntime(const WindowOptions& opts) {
  if (!windowBrowser(opts).empty()) return Ok();
  const std::string title = "缺少 Microsoft Edge";
  const std::string text =
      "缺少 Microsoft Edge 浏览器，界面无法显示。\n\n是否现在打开微软官方下载页面？安装 Edge（或 Google Chrome）后再启动本程序。"
      "\n\n选「否」将退出。";
  auto wt = platform::toWide(title);
  auto wx = platform::toWide(text);
  if (wt && wx && MessageBoxW(nullptr, wx->c_str(), wt->c_str(), boxFlags(kMbYesNo | kMbIconWarning)) == IDYES)
    (void)platform::openURL(kEdgeDownloadPage);
  return Err("没有找到 Microsoft Edge，也没有找到可用的 Chrome / Chromium 浏览器");
}

namespace {

Status runWindow(const WindowOptions& opts, http::Handler handler, const std::function<void()>& onClosed) {
  std::string exe = windowBrowser(opts);
  if (exe.empty()) return Err("没有找到 Microsoft Edge，也没有找到可用的 Chrome / Chromium 浏览器");
  {
    std::lock_guard lk(gMu);
    if (gRunning) return Err("窗口已经打开");
    gRunning = true;
    gClosing = false;
  }
  struct Release {
    ~Release() {
      std::lock_guard lk(gMu);
      gRunning = false;
      gConn.reset();
    }
  } release;

  LW_TRY(std::string bytes, randomBytes(32));
  auto gate = std::make_shared<Gate>();
  gate->secret = hexEncode(bytes);
  gate->startPath = startsWith(opts.startPath, "/") ? opts.startPath : "/" + opts.startPath;
  gate->handler = std::move(handler);
  http::ServerOptions so;
  so.host = "127.0.0.1";
  so.port = 0;
  so.maxBody = kMaxBody;
  LW_TRY(auto server, http::Server::create(so, [gate](const http::Request& r) { return gate->answer(r); }));
  const std::string first = server->baseURL() + "/?" + kKeyParam + "=" + gate->secret;

  std::vector<std::string> switches = {"--app=" + first};
  if (!opts.profileDir.empty()) {
    LW_CHECK_WRAP(platform::makeDirs(opts.profileDir), "创建窗口的浏览器配置目录失败: ");
    switches.push_back("--user-data-dir=" + backslashes(opts.profileDir));
  }
  switches.push_back("--window-size=" + std::to_string(opts.width) + "," + std::to_string(opts.height));
  for (const char* s : {"--no-first-run", "--no-default-browser-check", "--disable-sync", "--disable-default-apps"})
    switches.emplace_back(s);
  // The DevTools pipe, as the account browsers have it.
  auto launched = cdp::launchOverPipe(exe, switches, "");
  if (!launched) return Err(launched.error().wrap("启动窗口的浏览器失败: "));
  platform::Process browser = std::move(launched->process);
  std::shared_ptr<cdp::Connection> conn = launched->conn;

  // The window has gone when the browser ends, its pipe ends, or its last page has closed
  // while the process stays (a browser that keeps running in the background).
  struct Pages {
    std::atomic<bool> seen{false};  // a page target was reported
    std::atomic<bool> gone{false};  // ... and none is left
  };
  auto pages = std::make_shared<Pages>();
  conn->listen("", [pages, c = std::weak_ptr<cdp::Connection>(conn)](const std::string& method,
                                                                         const Json& params) {
    if (method == "Target.targetCreated") {
      if (auto ti = params.find("targetInfo"); ti != params.end() && ti->is_object() && ti->value("type", "") == "page")
        pages->seen = true;
      return;
    }
    if (method != "Target.targetDestroyed" || !pages->seen) return;
    auto conn = c.lock();
    if (!conn) return;
    auto [ctx, cancel] = Context::withTimeout(conn->ctx(), 10s);
    auto targets = conn->call(ctx, "", "Target.getTargets");
    cancel();
    if (targets && firstPage(*targets).empty()) pages->gone = true;
  });
  {
    auto [ctx, cancel] = Context::withTimeout(conn->ctx(), 30s);
    // Without it the pages still count by the process and the pipe alone.
    (void)conn->call(ctx, "", "Target.setDiscoverTargets", Json{{"discover", true}});
    cancel();
  }
  {
    std::lock_guard lk(gMu);
    gConn = conn;
  }
  while (!browser.waitUntil(Clock::now() + 250ms))
    if (conn->closed() || pages->gone) break;

  // The window is gone: boxes still open answer No, the program shuts down, requests in
  // flight run to their end, and the browser (if it stayed) is ended.
  {
    std::unique_lock lk(gMu);
    gClosing = true;
    gConn.reset();
    // A box whose window was not made yet when asked is answered on the next round.
    auto until = Clock::now() + 10s;
    while (!answerBoxesLocked() && Clock::now() < until) gCv.wait_for(lk, 100ms);
  }
  if (onClosed) onClosed();
  server->stop();
  if (browser.running()) {
    auto [ctx, cancel] = Context::withTimeout(conn->ctx(), 3s);
    if (conn->call(ctx, "", "Browser.close")) browser.waitUntil(Clock::now() + 3s);
    cancel();
  }
  conn->close();
  browser.terminate(2s);
  return Ok();
}

}  // namespace

Status run(const WindowOptions& opts, http::Handler handler, const std::function<void()>& onClosed) {
  auto st = runWindow(opts, std::move(handler), onClosed);
  // A windowed program's standard error reaches no one: the reason is shown as well.
  if (!st)
    startupBox("界面启动失败",
               st.error().message() + "\n\n也可以用 -devserver :8899 以网页模式启动，再用浏览器打开 http://127.0.0.1:8899/。",
               kMbIconError);
  return st;
}

bool resizeWindow(int width, int height) {
  std::shared_ptr<cdp::Connection> conn;
  {
    std::lock_guard lk(gMu);
    if (!gRunning || gClosing) return false;
    conn = gConn;
  }
  if (!conn || conn->closed()) return false;
  auto [ctx, cancel] = Context::withTimeout(conn->ctx(), 10s);
  auto targets = conn->call(ctx, "", "Target.getTargets");
  std::string page = targets ? firstPage(*targets) : "";
  bool ok = false;
  if (!page.empty()) {
    auto win = conn->call(ctx, "", "Browser.getWindowForTarget", Json{{"targetId", page}});
    if (win && win->contains("windowId")) {
      Json id = (*win)["windowId"];
      // A maximised or minimised window takes no size: it is made normal first.
      auto normal = conn->call(ctx, "", "Browser.setWindowBounds",
                               Json{{"windowId", id}, {"bounds", Json{{"windowState", "normal"}}}});
      ok = normal && conn->call(ctx, "", "Browser.setWindowBounds",
                                Json{{"windowId", id}, {"bounds", Json{{"width", width}, {"height", height}}}})
                         .has_value();
    }
  }
  cancel();
  return ok;
}

int msgBox(const std::string& title, const std::string& text, unsigned style) {
  const bool yesNo = (style & 0x0F) == kMbYesNo;
  const int dismissed = yesNo ? kIdNo : kIdOk;
  auto box = std::make_shared<OpenBox>();
  box->thread = GetCurrentThreadId();
  box->yesNo = yesNo;
  {
    std::lock_guard lk(gMu);
    if (!gRunning || gClosing) {
      std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
      return dismissed;
    }
    gBoxes.push_back(box);
  }
  auto wt = platform::toWide(title);
  auto wx = platform::toWide(text);
  int r = wt && wx ? MessageBoxW(nullptr, wx->c_str(), wt->c_str(), boxFlags(style) | MB_TASKMODAL) : 0;
  {
    std::lock_guard lk(gMu);
    std::erase(gBoxes, box);
  }
  gCv.notify_all();
  switch (r) {
    case IDYES: return kIdYes;
    case IDNO: return kIdNo;
    case IDOK: return kIdOk;
    default: return dismissed;
  }
}

void startupBox(const std::string& title, const std::string& text, unsigned style) {
  auto wt = platform::toWide(title);
  auto wx = platform::toWide(text);
  if (!wt || !wx) return;
  MessageBoxW(nullptr, wx->c_str(), wt->c_str(), boxFlags(style) & ~static_cast<UINT>(MB_YESNO));
}

std::string downloadFolder() {
  PWSTR p = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &p) == S_OK && p) out = platform::pathFromWide(p);
  CoTaskMemFree(p);
  if (out.empty()) {
    if (SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &p) == S_OK && p) out = platform::pathFromWide(p);
    CoTaskMemFree(p);
  }
  return out;
}

Status showInFolder(const std::string& path) {
  LW_TRY(std::wstring w, platform::widePath("show", path));
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  // Explorer opens the folder with the file selected.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(w.c_str());
  if (!item) return Err("show " + path + ": the file is not there");
  HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  if (FAILED(hr)) return Err("show " + path + ": " + platform::systemErrorText(static_cast<DWORD>(hr)));
  return Ok();
}

}  // namespace lanwo::desktop

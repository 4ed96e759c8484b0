// A stand-in for the window's browser (Edge), started by lanwo.exe in its desktop mode the way
// it starts the real one. It writes what it saw to the file LANWO_STANDIN_OUT names, one
// "key=value" line each, and ends; its end is the user closing the window.
//
//   arg=<argument>            each argument it was started with (the program's own first)
//   key.status=, key.cookie=, key.location=
//                             the --app= address fetched without following the redirect: the
//                             status, the Set-Cookie header and the Location
//   start.status=, start.page=
//                             the start page fetched with that cookie; page=1 when it is the HTML page
//   state.cookie=, state.none=, state.wrong=, page.none=, key.wrong=
//                             statuses: /api/state with the cookie, without it, with a wrong value;
//                             the start page without it; the first address with a wrong key
//   origin.foreign=           /api/state with the cookie and another site's Origin
//   size.ok=, size.small=     /api/window/size {1000,700} and {599,800}, with the cookie and the
//                             window's own Origin
//   bounds=<message>          each Browser.setWindowBounds command read on the DevTools pipe
//   settings.get=, settings.post=
//                             /api/settings read, then sent back with timeoutSec 53
//   done=1                    the last line of its part
//
// The DevTools pipe (--remote-debugging-io-pipes=<read>,<write>) is answered on a thread of
// its own, as a browser would: Target.getTargets names one page (none once it has been
// closed), Browser.getWindowForTarget window 7, every other command an empty result; after
// Target.setDiscoverTargets it reports its page with Target.targetCreated.
//
// With LANWO_STANDIN_MODE=stay it does not end after its part: it closes its page
// (Target.targetDestroyed) and stays, as a browser left running in the background, until
// Browser.close comes (then "close=Browser.close" and it ends) or it is ended. With
// LANWO_STANDIN_MODE=box it waits (up to 120 s) for a message box titled by
// LANWO_STANDIN_BOX to be on the screen, records "box=shown" (or "box=none"), and ends with the
// box still open.
#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wide_text.h"

using lanwo::testing::utf8Of;
using lanwo::testing::widen;

namespace {


std::mutex outMu;
HANDLE outFile = INVALID_HANDLE_VALUE;

std::mutex pipeMu;  // one writer at a time on the DevTools pipe
HANDLE pipeOut = nullptr;
std::atomic<bool> pageClosed{false};

bool send(const nlohmann::json& msg) {
  std::string out = msg.dump();
  out.push_back('\0');
  std::lock_guard lk(pipeMu);
  DWORD put = 0;
  return WriteFile(pipeOut, out.data(), static_cast<DWORD>(out.size()), &put, nullptr) && put == out.size();
}

void record(const std::string& key, const std::string& value) {
  std::string line = key + "=" + value + "\n";
  std::lock_guard lk(outMu);
  DWORD put = 0;
  WriteFile(outFile, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
  FlushFileBuffers(outFile);
}

// ---- the DevTools pipe ----

nlohmann::json page() {
  return {{"targetId", "STANDIN-PAGE"}, {"type", "page"}, {"title", "stand-in"}, {"url", "about:blank"},
          {"attached", false}};
}

void answerPipe(HANDLE rd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(rd, buf, sizeof buf, &got, nullptr) || got == 0) return;
    pending.append(buf, got);
    size_t nul;
    while ((nul = pending.find('\0')) != std::string::npos) {
      std::string text = pending.substr(0, nul);
      pending.erase(0, nul + 1);
      nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
      if (!msg.is_object() || !msg.contains("id")) continue;
      std::string method = msg.value("method", "");
      nlohmann::json result = nlohmann::json::object();
      if (method == "Target.getTargets") {
        result["targetInfos"] = nlohmann::json::array();
        if (!pageClosed) result["targetInfos"].push_back(page());
      } else if (method == "Browser.getWindowForTarget") {
        result["windowId"] = 7;
        result["bounds"] = {{"left", 0}, {"top", 0}, {"width", 1200}, {"height", 840}, {"windowState", "normal"}};
      } else if (method == "Browser.setWindowBounds") {
        record("bounds", msg.value("params", nlohmann::json::object()).dump());
      }
      nlohmann::json reply = {{"id", msg["id"]}, {"result", result}};
      if (msg.contains("sessionId")) reply["sessionId"] = msg["sessionId"];
      if (!send(reply)) return;
      if (method == "Target.setDiscoverTargets" && !pageClosed)
        send({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", page()}}}});
      if (method == "Browser.close") {
        record("close", "Browser.close");
        CloseHandle(outFile);
        ExitProcess(0);
      }
    }
  }
}

// ---- HTTP through WinHTTP, redirects and cookies by hand ----

struct Answer {
  int status = 0;
  std::string setCookie, location, body;
};

std::string header(HINTERNET req, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, v.data(), &size, WINHTTP_NO_HEADER_INDEX)) return "";
  v.resize(size / sizeof(wchar_t));
  return utf8Of(v);
}

HINTERNET session = nullptr;
HINTERNET connection = nullptr;
int port = 0;

Answer fetch(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
             const std::string& body = "") {
  Answer a;
  HINTERNET req = WinHttpOpenRequest(connection, widen(method).c_str(), widen(target).c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!req) return a;
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  std::wstring hs;
  for (const auto& h : headers) hs += widen(h) + L"\r\n";
  BOOL sent = WinHttpSendRequest(req, hs.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : hs.c_str(),
                                 hs.empty() ? 0 : static_cast<DWORD>(-1L),
                                 body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                 static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0);
  if (sent && WinHttpReceiveResponse(req, nullptr)) {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    a.status = static_cast<int>(status);
    a.setCookie = header(req, WINHTTP_QUERY_SET_COOKIE);
    a.location = header(req, WINHTTP_QUERY_LOCATION);
    for (;;) {
      DWORD avail = 0;
      if (!WinHttpQueryDataAvailable(req, &avail) || avail == 0) break;
      std::string chunk(avail, '\0');
      DWORD got = 0;
      if (!WinHttpReadData(req, chunk.data(), avail, &got) || got == 0) break;
      a.body.append(chunk.data(), got);
    }
  }
  WinHttpCloseHandle(req);
  return a;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(utf8Of(wargv[i]));
  LocalFree(wargv);
  const wchar_t* outName = _wgetenv(L"LANWO_STANDIN_OUT");
  if (!outName) return 2;
  outFile = CreateFileW(outName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (outFile == INVALID_HANDLE_VALUE) return 3;
  std::string app;
  HANDLE rd = nullptr, wr = nullptr;
  for (const auto& a : args) {
    record("arg", a);
    if (a.rfind("--app=", 0) == 0) app = a.substr(6);
    const std::string flag = "--remote-debugging-io-pipes=";
    if (a.rfind(flag, 0) == 0) {
      const std::string v = a.substr(flag.size());
      const auto comma = v.find(',');
      if (comma == std::string::npos) continue;
      rd = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(v.substr(0, comma).c_str(), nullptr, 10)));
      wr = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(v.substr(comma + 1).c_str(), nullptr, 10)));
    }
  }
  if (rd && wr) {
    pipeOut = wr;
    std::thread([rd] { answerPipe(rd); }).detach();
  }

  // http://127.0.0.1:<port>/<path and query>
  const std::string prefix = "http://127.0.0.1:";
  if (app.rfind(prefix, 0) != 0) {
    record("error", "the --app address is not on 127.0.0.1");
    return 4;
  }
  size_t slash = app.find('/', prefix.size());
  port = std::atoi(app.substr(prefix.size(), slash - prefix.size()).c_str());
  const std::string first = slash == std::string::npos ? "/" : app.substr(slash);
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port);
  session = WinHttpOpen(L"lanwo-standin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  connection = session ? WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0) : nullptr;
  if (!connection) {
    record("error", "no connection");
    return 5;
  }

  Answer key = fetch("GET", first, {});
  record("key.status", std::to_string(key.status));
  record("key.cookie", key.setCookie);
  record("key.location", key.location);
  // The cookie as a browser sends it back: its name and value, without the attributes.
  std::string cookie = key.setCookie.substr(0, key.setCookie.find(';'));
  const std::string withCookie = "Cookie: " + cookie;

  Answer start = fetch("GET", key.location.empty() ? "/" : key.location, {withCookie});
  record("start.status", std::to_string(start.status));
  record("start.page", start.body.find("<html") != std::string::npos || start.body.find("<!DOCTYPE") != std::string::npos
                           ? "1"
                           : "0");
  record("state.cookie", std::to_string(fetch("GET", "/api/state", {withCookie}).status));
  record("state.none", std::to_string(fetch("GET", "/api/state", {}).status));
  std::string wrongCookie = cookie;
  if (!wrongCookie.empty()) wrongCookie.back() = wrongCookie.back() == '0' ? '1' : '0';
  record("state.wrong", std::to_string(fetch("GET", "/api/state", {"Cookie: " + wrongCookie}).status));
  record("page.none", std::to_string(fetch("GET", "/", {}).status));
  std::string wrongKey = first;
  if (!wrongKey.empty()) wrongKey.back() = wrongKey.back() == '0' ? '1' : '0';
  record("key.wrong", std::to_string(fetch("GET", wrongKey, {}).status));
  record("origin.foreign",
         std::to_string(fetch("GET", "/api/state", {withCookie, "Origin: http://evil.example"}).status));

  const std::string json = "Content-Type: application/json";
  record("size.ok", std::to_string(fetch("POST", "/api/window/size", {withCookie, origin, json}, R"({"w":1000,"h":700})").status));
  record("size.small", std::to_string(fetch("POST", "/api/window/size", {withCookie, origin, json}, R"({"w":599,"h":800})").status));

  Answer got = fetch("GET", "/api/settings", {withCookie});
  record("settings.get", std::to_string(got.status));
  nlohmann::json s = nlohmann::json::parse(got.body, nullptr, false);
  if (s.is_object()) {
    s["timeoutSec"] = 53;
    record("settings.post", std::to_string(fetch("POST", "/api/settings", {withCookie, origin, json}, s.dump()).status));
  }
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  record("done", "1");
  const wchar_t* mode = _wgetenv(L"LANWO_STANDIN_MODE");
  if (mode && std::wstring_view(mode) == L"box") {
    const wchar_t* title = _wgetenv(L"LANWO_STANDIN_BOX");
    bool shown = false;
    for (int i = 0; i < 1200 && title && !shown; i++) {
      HWND w = FindWindowW(L"#32770", title);
      shown = w && IsWindowVisible(w);
      if (!shown) Sleep(100);
    }
    record("box", shown ? "shown" : "none");
  }
  if (mode && std::wstring_view(mode) == L"stay" && pipeOut) {
    // The window closes; the browser stays until it is told or made to end.
    pageClosed = true;
    send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "STANDIN-PAGE"}}}});
    for (;;) Sleep(INFINITE);
  }
  CloseHandle(outFile);
  return 0;
}

// A browser logged in to the substitute console, for tests of the flows below the App: the
// console served as this test program's console, a browser on a fresh profile, and the phone
// that scans and confirms the QR code the console shows it.
//
// Needs a display and Chromium (canRunBrowser()); a program using it links the substitute
// console's sources.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "base/error.h"
#include "cdp/browser.h"
#include "console/entry.h"
#include "console/page.h"
#include "console/substitute.h"
#include "support/browser_env.h"
#include "support/wait.h"

namespace lanwo::testing {

// Whether this machine can run a browser test: a display and Chromium.
inline bool canRunBrowser() { return std::getenv("DISPLAY") && ::access(chromiumPath().c_str(), X_OK) == 0; }

// The console answers this test program's console requests while the value lives.
class ServedConsole {
 public:
  explicit ServedConsole(std::shared_ptr<SubstituteConsole> c) : console(std::move(c)) {
    setConsole([c = console](const http::Request& r) { return c->handle(r); });
  }
  ServedConsole() : ServedConsole(std::make_shared<SubstituteConsole>()) {}
  ~ServedConsole() { setConsole(nullptr); }
  ServedConsole(const ServedConsole&) = delete;
  ServedConsole& operator=(const ServedConsole&) = delete;

  std::shared_ptr<SubstituteConsole> console;
};

// A browser on a fresh profile, prepared for the console (console::prepare).
inline Result<std::shared_ptr<cdp::Browser>> launchConsoleBrowser(int width = 1180, int height = 820) {
  auto b = cdp::Browser::Launch(Context::background(), chromiumPath(), freshProfile(), "", width, height, "");
  if (b) console::prepare(**b);
  return b;
}

// The phone: waits for a QR code issued after issuedBefore, scans it, waits for the browser to
// show "扫描成功" and confirms the login as the console's account at index account. What went
// wrong, when something did.
inline Status scanAndConfirm(SubstituteConsole& con, cdp::Page& b, size_t account, int issuedBefore,
                             std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  if (!waitUntil([&] { return con.qrIssued() > issuedBefore; }, bound)) return Err("no QR code was issued");
  if (!con.scan()) return Err("the QR code could not be scanned");
  if (!waitUntil([&] { return b.HasText(Context::background(), "body", "扫描成功"); }, bound))
    return Err("the browser did not show the scan");
  if (!con.confirm(account)) return Err("the login could not be confirmed");
  return {};
}

// Logs the browser in through the console's entry (EnterBackend) as the console's account at
// index account, playing the phone; the page's session token.
inline Result<std::string> logInBrowser(SubstituteConsole& con, cdp::Browser& b, size_t account = 0) {
  using namespace std::chrono_literals;
  const int issued = con.qrIssued();
  auto fut = std::async(std::launch::async, [&b] { return console::EnterBackend(b, Context::background(), 60s, nullptr); });
  Status phone = scanAndConfirm(con, b, account, issued);
  auto tok = fut.get();
  if (!phone) return std::unexpected(phone.error());
  if (!tok) return tok;
  if (tok->empty()) return Err("the console answered no token");
  return tok;
}

}  // namespace lanwo::testing

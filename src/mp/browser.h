// Browser: one Chromium-family browser process the system started and drives over the
// DevTools Protocol (pipe transport, never a TCP port), together with the one page it talks
// to; or one extra tab of such a browser (AttachTab).
//
// Every page operation takes the caller's context but runs under its own fixed deadline
// derived from the browser's page session; on a closed browser it fails at once with
// "浏览器已关闭". Only polling loops (WaitJS, ClickUntil, WaitNewPage) look at the caller's
// context, between polls; they also end at once when the browser closes.
//
// Ownership: a launched Browser owns its process (in its own process group), the DevTools
// connection, and the temporary profile made when no profile directory was given. Close()
// ends the session, then the process (Browser.close, SIGTERM, SIGKILL after a short grace),
// reaps it and removes the temporary profile. Destruction closes.
//
// Thread-safety: every member may be called from any thread; page operations take no lock,
// so two callers driving one browser interleave their steps. mu_ guards only the closed flag
// and the liveness cache.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "mp/types.h"

namespace lanwo::mp {

namespace cdp {
class Connection;
class Session;
}  // namespace cdp

// Detail of "浏览器已关闭".
struct BrowserClosed : ErrorDetail {};
Error browserClosedError();

// A script threw: the exception's text, position and description.
struct ScriptException : ErrorDetail {
  std::string text, description;
  int64_t line = 0, column = 0;
};

// The switches of the system's own choosing, in order ("--name" or "--name=value").
// The DevTools client adds its connection switches and the initial blank page to these.
std::vector<std::string> browserSwitches(const std::string& profileDir, int width, int height,
                                         const std::string& ownerTag);

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  // Starts the browser visibly and loads startURL (when non-empty) in its page. No deadline
  // of its own: it ends when the page has loaded, on failure ("启动浏览器失败: %w"), or when
  // ctx ends. The process lives until Close() or until ctx is cancelled.
  static Result<std::shared_ptr<Browser>> Launch(const Ctx& ctx, const std::string& execPath,
                                                 const std::string& profileDir, const std::string& startURL,
                                                 int width, int height, const std::string& ownerTag);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // ---- lifecycle ----
  // Idempotent. On a launched browser, returns once the process is reaped (except when
  // called from a DevTools event listener, which must not wait for the connection it runs
  // on). On an attached tab it only marks the record closed. Not to be called from a
  // Context wake-up callback (it may wait up to a few seconds for the process).
  void Close();
  bool Closed();
  bool Alive();        // evaluates "1" within 4 s
  bool AliveCached();  // Alive, cached for 2 s

  const std::string& execPath() const { return execPath_; }
  const std::string& profileDir() const { return profileDir_; }
  const std::string& instanceTag() const { return instanceTag_; }
  // The browser process id (its process group), 0 for an attached tab or after start failed.
  int pid() const;

  // ---- basic page operations ----
  Result<std::string> Eval(const Ctx& ctx, const std::string& script);
  Status Navigate(const Ctx& ctx, const std::string& url);
  Result<std::string> CurrentURL(const Ctx& ctx);
  Result<std::string> PageText(const Ctx& ctx);
  Result<std::vector<Cookie>> Cookies(const Ctx& ctx);
  Result<SessionSnapshot> Snapshot(const Ctx& ctx);

  // ---- tabs ----
  std::set<std::string> pageTargetIDs();
  // Polls the page targets every 600 ms until one not in `known` appears (found true), the
  // timeout passes, ctx ends or the browser closes (found false).
  std::pair<std::string, bool> WaitNewPage(const Ctx& ctx, const std::set<std::string>& known, Duration timeout);
  std::pair<std::string, bool> WaitNewPage(const std::set<std::string>& known, Duration timeout) {
    return WaitNewPage(Context::background(), known, timeout);
  }
  // A Browser for another tab of this browser, and the function that detaches from it.
  Result<std::pair<std::shared_ptr<Browser>, std::function<void()>>> AttachTab(const std::string& targetId);

  // ---- page interaction ----
  Result<int64_t> nodeFor(const Ctx& ctx, const std::string& selector);
  Status SetFileInput(const Ctx& ctx, const std::string& selector, const std::string& path);
  Status FocusAndType(const Ctx& ctx, const std::string& selector, const std::string& text);
  Status ClickXY(const Ctx& ctx, double x, double y);
  Status Click(const Ctx& ctx, const std::string& selector);
  Status ClickTextReal(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text);
  Status clickAt(const Ctx& ctx, double x, double y);
  Status ClickByText(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text);
  Status ClickByTextEvents(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text);
  bool HasText(const Ctx& ctx, const std::string& selector, const std::string& text);
  using Progress = std::function<void(Duration elapsed)>;
  Status WaitJS(const Ctx& ctx, const std::string& script, Duration timeout, const Progress& progress = nullptr);
  Result<bool> EvalBool(const Ctx& ctx, const std::string& script);
  Status Screenshot(const Ctx& ctx, const std::string& path);
  Status DumpHTML(const Ctx& ctx, const std::string& path);
  std::string ToastText(const Ctx& ctx);
  std::string ProbeButton(const Ctx& ctx, const std::string& text);
  Status ClickSelector(const Ctx& ctx, const std::string& selector);
  // The label of the strategy used ("" when every real-click selector failed) and the result.
  std::pair<std::string, Status> clickByStrategy(const Ctx& ctx, const std::vector<std::string>& selectors,
                                                 const std::string& text, int strategy,
                                                 const std::vector<std::string>& realSelectors);
  // done flag and a hint text (such as a notice the page shows).
  using Check = std::function<std::pair<bool, std::string>()>;
  Status ClickUntil(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text,
                    const Check& check, const std::vector<std::string>& realSelectors, int attempts,
                    Duration waitPerAttempt, const Logger& log = nullptr);

  // ---- network capture ----
  // Appends one JSON line per console request and response of this page to
  // dir/capture-YYYYMMDD-HHMMSS.jsonl; the file's path.
  Result<std::string> StartCapture(const std::string& dir);

  // ---- low level (diagnosis and tests) ----
  // A DevTools command on the page session, or on the browser itself, under the page
  // session's context and the given deadline.
  Result<Json> pageCall(const Ctx& ctx, const std::string& method, Json params, Duration deadline);
  Result<Json> browserCall(const Ctx& ctx, const std::string& method, Json params, Duration deadline);

 private:
  struct Proc;  // the launched process and its shutdown thread
  Browser() = default;

  Status start(const std::string& startURL, int width, int height);
  // A fresh deadline under the page session, or "浏览器已关闭".
  Result<std::pair<Ctx, CancelFn>> opCtx(Duration d);
  // Turns a failure caused by the browser going away into "浏览器已关闭".
  Error closedOr(Error e);
  Result<Json> call(const Ctx& opctx, const std::string& method, Json params = Json::object());
  // Runtime.evaluate (by value) under its own deadline: the remote object.
  Result<Json> evaluate(Duration d, const std::string& expression, bool consoleGroup = false);
  Result<std::string> evalText(Duration d, const std::string& script);
  Result<bool> evalBool(Duration d, const std::string& script);
  Status navigateIn(const Ctx& opctx, const std::string& url);
  Status mouse(const Ctx& opctx, const std::string& type, double x, double y, const char* button, int buttons,
               int clickCount);
  // Sleeps d; stops early (with the reason) when ctx ends or the browser closes.
  Status pause(const Ctx& ctx, Duration d);
  Ctx sessionCtx();

  mutable std::mutex mu_;
  bool closed_ = false;                          // guarded by mu_
  bool aliveVal_ = false;                        // guarded by mu_
  std::optional<Clock::time_point> aliveCachedAt_;  // guarded by mu_

  // Set before the record is shared, then constant.
  Ctx allocCtx_;
  CancelFn allocCancel_;
  Ctx ctx_;
  CancelFn cancel_;
  std::string execPath_, profileDir_, instanceTag_;
  std::shared_ptr<cdp::Connection> conn_;
  std::shared_ptr<cdp::Session> session_;
  std::shared_ptr<Proc> proc_;  // null for an attached tab
};

}  // namespace lanwo::mp

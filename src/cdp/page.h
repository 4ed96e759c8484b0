// Page: one tab of a controlled browser, driven over its own flattened DevTools session:
// evaluation, navigation, cookies by address, and the interaction primitives (real mouse
// clicks, typing, file inputs, waiting for conditions, the escalating click of ClickUntil),
// screenshots and the network log.
//
// A Browser is the Page of its first tab plus the process; another tab of the same browser is
// attached as a plain Page (Browser::AttachTab).
//
// Deadlines: every operation runs under its own fixed deadline derived from the page's
// session, and also ends when the caller's context ends, whichever comes first; an operation
// stopped by the caller fails with the caller's error (canceled or deadline), one that finds
// the page gone fails with "浏览器已关闭". Polling loops (WaitJS, ClickUntil, WaitNewPage) end
// at once when either happens.
//
// Thread-safety: every member may be called from any thread; operations take no lock, so two
// callers driving one page interleave their steps. mu_ guards only the closed flag and the
// liveness cache.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "cdp/netlog.h"

namespace lanwo::cdp {

class Connection;
class Session;

// Detail of "浏览器已关闭".
struct BrowserClosed : ErrorDetail {};
Error browserClosedError();

// A script threw: the exception's text, position and description.
struct ScriptException : ErrorDetail {
  std::string text, description;
  int64_t line = 0, column = 0;
};

// One cookie as the browser reports it.
struct Cookie {
  std::string name, value, domain, path;
  double expires = 0;  // seconds since 1970 UTC with fraction; -1 for a session cookie
  bool httpOnly = false;
  bool secure = false;
};

class Page : public std::enable_shared_from_this<Page> {
 public:
  virtual ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // ---- lifecycle ----
  // Marks the page closed; its operations then fail with "浏览器已关闭". Idempotent.
  virtual void Close();
  bool Closed();
  bool Alive();        // evaluates "1" within 4 s
  bool AliveCached();  // Alive, cached for 2 s

  // A class name (a regular expression's source, matched against the class attribute) that
  // marks a control as disabled on the site this page shows, beside the disabled property.
  // Empty (the default): only the property counts.
  void setDisabledClass(std::string pattern);

  // ---- basic operations ----
  Result<std::string> Eval(const Ctx& ctx, const std::string& script);
  Result<bool> EvalBool(const Ctx& ctx, const std::string& script);
  Status Navigate(const Ctx& ctx, const std::string& url);
  Result<std::string> CurrentURL(const Ctx& ctx);
  Result<std::string> PageText(const Ctx& ctx);
  // The cookies the browser would send to any of the addresses.
  Result<std::vector<Cookie>> Cookies(const Ctx& ctx, const std::vector<std::string>& urls);
  // Puts the cookies into the browser (a session cookie has expires <= 0).
  Status SetCookies(const Ctx& ctx, const std::vector<Cookie>& cookies);

  // ---- interaction ----
  // Makes this tab the one in front of its window and waits (up to 10 s) until its page
  // reports itself visible. Sites may act on real mouse input only in the tab in front, and
  // a tab opened later (or by the user) covers the earlier ones: a flow that clicks calls
  // this before it acts. Fails with "把标签页切到前台失败: %w".
  Status BringToFront(const Ctx& ctx);
  Status SetFileInput(const Ctx& ctx, const std::string& selector, const std::string& path);
  Status FocusAndType(const Ctx& ctx, const std::string& selector, const std::string& text);
  // A bare press and release at the point (no move first).
  Status ClickXY(const Ctx& ctx, double x, double y);
  // A real mouse click at the centre of the element's content box.
  Status Click(const Ctx& ctx, const std::string& selector);
  // A real mouse click on the first rendered element of the selectors whose trimmed text is
  // exactly text, scrolled into view first.
  Status ClickTextReal(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text);
  // The same element clicked by script (element.click()).
  Status ClickByText(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text);
  // The same element sent synthetic pointer and mouse events.
  Status ClickByTextEvents(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text);
  // A real mouse click on the selector's element after checking that it is enabled, in view
  // and on top at its centre.
  Status ClickSelector(const Ctx& ctx, const std::string& selector);
  bool HasText(const Ctx& ctx, const std::string& selector, const std::string& text);
  using Progress = std::function<void(Duration elapsed)>;
  // Polls the script every half second until it yields true or the timeout passes.
  Status WaitJS(const Ctx& ctx, const std::string& script, Duration timeout, const Progress& progress = nullptr);
  Status Screenshot(const Ctx& ctx, const std::string& path);
  // A PNG picture of the part of the page the script's rectangle covers: the script answers
  // {x, y, width, height} in CSS pixels of the page, or null when there is nothing to take
  // (then the answer is empty).
  Result<std::string> ShotOf(const Ctx& ctx, const std::string& rectScript);
  Status DumpHTML(const Ctx& ctx, const std::string& path);
  // A JSON description of the first button whose text is exactly text (disabled, in view,
  // what is on top at its centre, its box, the viewport); "" when there is none.
  std::string ProbeButton(const Ctx& ctx, const std::string& text);
  // done flag and a hint text (such as a notice the page shows).
  using Check = std::function<std::pair<bool, std::string>()>;
  // Clicks until check says done: one strategy per attempt, waiting up to waitPerAttempt
  // after each click (the check is polled meanwhile). First the real mouse, what a person
  // does and what a page that ignores script clicks accepts (on the first of realSelectors
  // that can be clicked, else on the text); then a script click; then synthetic events; a
  // fourth attempt starts over with the real mouse.
  Status ClickUntil(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text,
                    const Check& check, const std::vector<std::string>& realSelectors, int attempts,
                    Duration waitPerAttempt, const Logger& log = nullptr);

  // ---- network log ----
  // Appends one JSON line per request and response the rules accept to
  // dir/capture-YYYYMMDD-HHMMSS.jsonl; the file's path.
  Result<std::string> StartNetworkLog(const std::string& dir, NetworkLogRules rules);

  // ---- low level (diagnosis and tests) ----
  // A DevTools command on this page's session under the given deadline.
  Result<Json> pageCall(const Ctx& ctx, const std::string& method, Json params, Duration deadline);

 protected:
  Page() = default;

  // The deadline of one operation: ends at d, when the page's session ends, or when the
  // caller's context ends.
  class Op {
   public:
    Op(Ctx op, CancelFn cancel, Ctx caller);
    ~Op();
    Op(Op&&) = delete;
    const Ctx& ctx() const { return ctx_; }

   private:
    Ctx ctx_;
    CancelFn cancel_;
    Ctx caller_;
    uint64_t link_ = 0;
  };
  Result<std::unique_ptr<Op>> op(const Ctx& caller, Duration d);
  // The error of a failed step: the caller's own error when the caller stopped, "浏览器已关闭"
  // when the page went away, else e.
  Error failure(const Ctx& caller, Error e);
  Result<Json> call(const Ctx& caller, const Ctx& opctx, const std::string& method, Json params = Json::object());
  Status navigateIn(const Ctx& caller, const Ctx& opctx, const std::string& url);
  // Sleeps d; stops early (with the reason) when ctx ends or the page closes.
  Status pause(const Ctx& ctx, Duration d);
  Ctx sessionCtx();

  mutable std::mutex mu_;
  bool closed_ = false;                             // guarded by mu_
  bool aliveVal_ = false;                           // guarded by mu_
  std::optional<Clock::time_point> aliveCachedAt_;  // guarded by mu_
  std::string disabledClass_;                       // guarded by mu_

  // Set before the page is shared, then constant.
  Ctx ctx_;
  CancelFn cancel_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Session> session_;

 private:
  friend class Browser;
  enum class ClickStrategy { RealMouse, Script, Events };

  // Runtime.evaluate (by value) under its own deadline: the remote object.
  Result<Json> evaluate(const Ctx& caller, Duration d, const std::string& expression, bool consoleGroup = false);
  Result<std::string> evalText(const Ctx& caller, Duration d, const std::string& script);
  Result<bool> evalBool(const Ctx& caller, Duration d, const std::string& script);
  Result<int64_t> nodeFor(const Ctx& ctx, const std::string& selector);
  Status mouse(const Ctx& caller, const Ctx& opctx, const std::string& type, double x, double y,
               const char* button, int buttons, int clickCount);
  // Move, press, hold briefly, release at the point.
  Status clickAt(const Ctx& ctx, double x, double y);
  // The label of the strategy used and the result.
  std::pair<std::string, Status> clickByStrategy(const Ctx& ctx, const std::vector<std::string>& selectors,
                                                 const std::string& text, ClickStrategy strategy,
                                                 const std::vector<std::string>& realSelectors);
  std::string disabledTest();
};

}  // namespace lanwo::cdp

// The operations of one page: evaluation, navigation, cookies, the interaction primitives and
// the network log.
#include "cdp/page.h"


#include <cerrno>
#include <condition_variable>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "cdp/connection.h"
#include "cdp/script.h"
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"

namespace lanwo::cdp {

using namespace std::chrono_literals;

// The BrowserClosed detail matters more than the text: WaitJS, BringToFront, clickByStrategy and
// ClickUntil test for it to stop at once instead of trying again.
Error browserClosedError() { return Error::withDetail("浏览器已关闭", BrowserClosed{}); }

// Makes a quoted JavaScript literal, so scripts insert the result without quotes of their own: a"b
// becomes "a\"b". Invalid UTF-8 is replaced, where the default dump would throw.
std::string jsString(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Forms one CSS selector list. querySelectorAll then returns matches in document order, so the
// order of the vector gives no priority.
std::string joinSelectors(const std::vector<std::string>& selectors) { return join(selectors, ","); }

// The fields at, method and url are written even when empty; the others only when they carry
// something. A response with status 200 and no type gives at, an empty method, url and status.
Json networkEventJSON(const NetworkEvent& e) {
  Json j = Json::object();
  j["at"] = e.at;
  j["method"] = e.method;
  j["url"] = e.url;
  if (!e.postKeys.empty()) j["postKeys"] = e.postKeys;
  if (e.status != 0) j["status"] = e.status;
  if (!e.mime.empty()) j["mime"] = e.mime;
  return j;
}

namespace {

// An element described as "tag.firstClass" ("none" for nothing).
constexpr const char* kDescribe =
    "const lwName = (n) => { if (!n) return 'none'; "
    "const c = ((n.getAttribute && n.getAttribute('class')) || '').trim().split(/\\s+/)[0]; "
    "return String(n.tagName || n.nodeName).toLowerCase() + (c ? '.' + c : ''); };";

// Turns a protocol remote object into text. Strings come out without quotes, other values as JSON,
// so true gives "true"; undefined and null both give "", which callers cannot tell from an empty
// string.
std::string remoteText(const Json& obj) {
  if (!obj.is_object()) return "";
  if (obj.value("type", "") == "undefined") return "";
  if (auto v = obj.find("value"); v != obj.end()) {
    if (v->is_string()) return v->get<std::string>();
    if (v->is_null()) return "";
    return v->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // Numbers such as NaN and Infinity have no JSON form and arrive in this field as text.
  if (auto u = obj.find("unserializableValue"); u != obj.end() && u->is_string()) return u->get<std::string>();
  return obj.value("description", "");
}

// Builds the message from the fields first and only then moves them into the error as its
// ScriptException detail. The exception's description is appended when there is one, since text
// alone is often just a general word.
Error exceptionError(const Json& d) {
  ScriptException ex;
  ex.text = d.value("text", "");
  ex.line = d.value("lineNumber", int64_t{0});
  ex.column = d.value("columnNumber", int64_t{0});
  if (auto e = d.find("exception"); e != d.end() && e->is_object()) ex.description = e->value("description", "");
  std::string msg = fmt::format("exception {} ({}:{})", quote(ex.text), ex.line, ex.column);
  if (!ex.description.empty()) msg += ": " + ex.description;
  return Error::withDetail(msg, std::move(ex));
}


}  // namespace

// ---------------------------------------------------------------------------------------
// Lifecycle and deadlines

Page::~Page() = default;

// Later calls return early, so cancel_ runs at most once from here.
void Page::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // Called after mu_ is released. Cancelling can run pause's wake, which needs the waiter's mutex,
  // while that waiter holds its mutex and asks Closed() for mu_; cancelling under mu_ could leave
  // both waiting for each other.
  if (cancel_) cancel_();
}

// A page without a context counts as closed, as does one whose context has ended without Close().
bool Page::Closed() {
  std::lock_guard lk(mu_);
  return closed_ || !ctx_ || ctx_->done();
}

void Page::setDisabledClass(std::string pattern) {
  std::lock_guard lk(mu_);
  disabledClass_ = std::move(pattern);
}

// Returns a JavaScript expression, not a result. The script it is placed in must have the element
// in a variable named el, as ProbeButton and ClickSelector do. Without a pattern only the disabled
// property counts; with one, a class attribute matching the regular expression counts too.
std::string Page::disabledTest() {
  std::string pattern;
  {
    std::lock_guard lk(mu_);
    pattern = disabledClass_;
  }
  if (pattern.empty()) return "!!el.disabled";
  return fmt::format("(!!el.disabled || new RegExp({}).test(el.getAttribute('class') || ''))", jsString(pattern));
}

// Falls back to the background context so that pause has a context to ask even when the page has
// none.
Ctx Page::sessionCtx() { return ctx_ ? ctx_ : Context::background(); }

// An operation ends on whichever comes first: its deadline, the end of the page's context it
// derives from, or the caller's context, which is linked here by registering the cancel function.
Page::Op::Op(Ctx op, CancelFn cancel, Ctx caller) : ctx_(std::move(op)), cancel_(std::move(cancel)), caller_(std::move(caller)) {
  if (caller_) link_ = caller_->onDone(cancel_);
}

Page::Op::~Op() {
  // The link is removed before cancelling, so a long-lived caller context does not collect
  // callbacks of finished operations.
  if (caller_ && link_) caller_->removeOnDone(link_);
  cancel_();
}

// Opens the time frame for one or more protocol calls. The returned Op must stay alive as long as
// its context is in use, because its destructor cancels that context.
Result<std::unique_ptr<Page::Op>> Page::op(const Ctx& caller, Duration d) {
  // The caller's own stop is reported ahead of a closed browser.
  if (caller && caller->done()) return std::unexpected(*caller->err());
  Ctx sc;
  {
    std::lock_guard lk(mu_);
    if (closed_ || !ctx_ || ctx_->done()) return std::unexpected(browserClosedError());
    // Copied under the lock and used after it, so the timeout context is made without holding mu_.
    sc = ctx_;
  }
  auto [c, cancel] = Context::withTimeout(sc, d);
  return std::make_unique<Op>(c, cancel, caller);
}

// Decides which cause the caller gets to see. A lost connection or tab comes first, then the
// caller's own stop, then a cancellation caused by closing the page. Anything else, such as the
// operation's own deadline passing while the caller is still live, is returned unchanged.
Error Page::failure(const Ctx& caller, Error e) {
  if (e.is<ConnectionClosed>() || e.is<TargetClosed>() || e.is<BrowserClosed>()) return browserClosedError();
  if (caller && caller->done()) return *caller->err();
  if (e.is<Canceled>() && Closed()) return browserClosedError();
  return e;
}

// Sends one command under an operation's context and passes errors through failure(). It sets no
// deadline itself: that comes from opctx, while caller serves only to explain an error.
Result<Json> Page::call(const Ctx& caller, const Ctx& opctx, const std::string& method, Json params) {
  if (!session_) return std::unexpected(browserClosedError());
  auto r = session_->call(opctx, method, std::move(params));
  if (!r) return std::unexpected(failure(caller, r.error()));
  return r;
}

// For a single command: the operation is opened and ended within this call.
Result<Json> Page::pageCall(const Ctx& ctx, const std::string& method, Json params, Duration deadline) {
  LW_TRY(auto o, op(ctx, deadline));
  return call(ctx, o->ctx(), method, std::move(params));
}

// Runs a trivial script, so the page has to answer, not just the connection. Any error counts as
// not alive, including a page too busy to reply within 4 seconds.
bool Page::Alive() {
  auto r = evaluate(Context::background(), 4s, "1");
  return r.has_value();
}

bool Page::AliveCached() {
  {
    std::lock_guard lk(mu_);
    // An answer is reused for under 2 seconds, counted from when the probe ended: at 1.9 s the
    // stored value is returned, at 2 s the page is asked again.
    if (aliveCachedAt_ && Clock::now() - *aliveCachedAt_ < 2s) return aliveVal_;
  }
  // Asked without holding mu_, because Closed() and op() lock it themselves and the probe can take
  // seconds. Threads that find the value stale together may each probe; the last to finish sets
  // the value.
  bool v = Closed() ? false : Alive();
  std::lock_guard lk(mu_);
  aliveVal_ = v;
  aliveCachedAt_ = Clock::now();
  return v;
}

// Waits for d, but ends early when the caller stops or the page closes. Success means the full
// time passed with neither; the caller's own error is reported first. ctx must not be null.
Status Page::pause(const Ctx& ctx, Duration d) {
  Ctx sc = sessionCtx();
  struct W {
    std::mutex mu;
    std::condition_variable cv;
  };
  // Shared with the wake callbacks, so the mutex and condition variable exist for as long as a
  // callback may still use them.
  auto w = std::make_shared<W>();
  auto wake = [w] {
    // Taking the mutex keeps a notification from falling between the waiter's test of its
    // condition and its going to sleep, where it would be lost.
    std::lock_guard lk(w->mu);
    w->cv.notify_all();
  };
  {
    // Both guards are declared before the lock, so on leaving the block the mutex is released
    // first and the callbacks are removed while wake can still get it.
    OnDoneGuard g1(ctx, wake);
    OnDoneGuard g2(sc, wake);
    std::unique_lock lk(w->mu);
    w->cv.wait_until(lk, Clock::now() + d, [&] { return ctx->done() || sc->done() || Closed(); });
  }
  if (auto e = ctx->err()) return std::unexpected(*e);
  if (Closed()) return std::unexpected(browserClosedError());
  return {};
}

// ---------------------------------------------------------------------------------------
// Basic operations

Result<Json> Page::evaluate(const Ctx& caller, Duration d, const std::string& expression, bool consoleGroup) {
  LW_TRY(auto o, op(caller, d));
  // returnByValue makes the browser send the result itself as JSON; otherwise an object would come
  // back as a mere handle.
  Json p = {{"expression", expression}, {"returnByValue", true}};
  if (consoleGroup) {
    p["objectGroup"] = "console";
    p["includeCommandLineAPI"] = true;
  }
  LW_TRY(Json r, call(caller, o->ctx(), "Runtime.evaluate", std::move(p)));
  // A script that throws still gives a successful protocol reply, so the exception has to be
  // looked for and turned into an error here.
  if (auto ex = r.find("exceptionDetails"); ex != r.end() && ex->is_object()) return std::unexpected(exceptionError(*ex));
  auto res = r.find("result");
  // A reply without a result becomes an empty object, which remoteText reads as "" and evalBool
  // rejects.
  return res != r.end() ? *res : Json::object();
}

Result<std::string> Page::evalText(const Ctx& caller, Duration d, const std::string& script) {
  LW_TRY(Json obj, evaluate(caller, d, script));
  return remoteText(obj);
}

// Strict about the type: a script yielding 1 or "true" is an error, not true. Scripts passed here
// must end in a real boolean, such as a comparison.
Result<bool> Page::evalBool(const Ctx& caller, Duration d, const std::string& script) {
  LW_TRY(Json obj, evaluate(caller, d, script));
  auto v = obj.find("value");
  if (v == obj.end() || !v->is_boolean())
    return Err(fmt::format("脚本结果不是布尔值: {}", obj.value("type", "")));
  return v->get<bool>();
}

Result<std::string> Page::Eval(const Ctx& ctx, const std::string& script) { return evalText(ctx, 20s, script); }

Result<bool> Page::EvalBool(const Ctx& ctx, const std::string& script) { return evalBool(ctx, 15s, script); }

// Hands the navigation command to waitEvent as the action to run for the wait, so that one opctx
// bounds both the command and the load.
Status Page::navigateIn(const Ctx& caller, const Ctx& opctx, const std::string& url) {
  bool sameDocument = false;
  auto ev = session_->waitEvent(opctx, "Page.loadEventFired", [&]() -> Status {
    LW_TRY(Json r, call(caller, opctx, "Page.navigate", Json{{"url", url}}));
    std::string errText = r.value("errorText", "");
    // A navigation that fails, for example because the host name does not resolve, is reported
    // inside a successful reply.
    if (!errText.empty()) return Err(errText);
    if (r.value("loaderId", "").empty()) {
      // The reply has no loaderId when only the fragment changes. Returning an error from the
      // action ends the wait for a load event that will not come, and the flag then turns that
      // error back into success.
      sameDocument = true;  // no load event follows
      return Err("same document");
    }
    return {};
  });
  if (ev || sameDocument) return {};
  return std::unexpected(failure(caller, ev.error()));
}

Status Page::Navigate(const Ctx& ctx, const std::string& url) {
  // The 60 seconds cover the command and the wait for the load event together.
  LW_TRY(auto o, op(ctx, 60s));
  return navigateIn(ctx, o->ctx(), url);
}

Result<std::string> Page::CurrentURL(const Ctx& ctx) {
  LW_TRY(Json obj, evaluate(ctx, 10s, "document.location.toString()", true));
  return remoteText(obj);
}

Result<std::string> Page::PageText(const Ctx& ctx) {
  return Eval(ctx, "String(document.body ? document.body.innerText : '')");
}

Status Page::SetCookies(const Ctx& ctx, const std::vector<Cookie>& cookies) {
  // Nothing to set, so not even a closed page makes this fail.
  if (cookies.empty()) return {};
  Json list = Json::array();
  for (const auto& c : cookies) {
    Json j = {{"name", c.name}, {"value", c.value}, {"domain", c.domain}, {"path", c.path.empty() ? "/" : c.path},
              {"httpOnly", c.httpOnly}, {"secure", c.secure}};
    // Left out when zero or negative, which makes it a session cookie; an explicit date in the
    // past would delete it instead.
    if (c.expires > 0) j["expires"] = c.expires;
    list.push_back(std::move(j));
  }
  LW_TRY(auto o, op(ctx, 15s));
  LW_CHECK(call(ctx, o->ctx(), "Network.setCookies", Json{{"cookies", std::move(list)}}));
  return {};
}

// Fields absent from the reply take plain defaults. The result can be given back to SetCookies,
// which leaves out an expires that is not positive.
Result<std::vector<Cookie>> Page::Cookies(const Ctx& ctx, const std::vector<std::string>& urls) {
  LW_TRY(auto o, op(ctx, 15s));
  LW_TRY(Json r, call(ctx, o->ctx(), "Network.getCookies", Json{{"urls", urls}}));
  std::vector<Cookie> out;
  if (auto cs = r.find("cookies"); cs != r.end() && cs->is_array()) {
    for (const auto& c : *cs) {
      if (!c.is_object()) continue;
      Cookie k;
      k.domain = c.value("domain", "");
      k.name = c.value("name", "");
      k.value = c.value("value", "");
      k.path = c.value("path", "");
      k.expires = c.value("expires", 0.0);
      k.httpOnly = c.value("httpOnly", false);
      k.secure = c.value("secure", false);
      out.push_back(std::move(k));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Interaction

Result<int64_t> Page::nodeFor(const Ctx& ctx, const std::string& selector) {
  LW_TRY(auto o, op(ctx, 20s));
  // The protocol hands out node ids relative to a document that has been requested, so getDocument
  // has to come before the query and supplies its root.
  LW_TRY(Json doc, call(ctx, o->ctx(), "DOM.getDocument", Json{{"depth", 2}}));
  int64_t root = 0;
  if (auto r = doc.find("root"); r != doc.end() && r->is_object()) root = r->value("nodeId", int64_t{0});
  LW_TRY(Json q, call(ctx, o->ctx(), "DOM.querySelector", Json{{"nodeId", root}, {"selector", selector}}));
  int64_t id = q.value("nodeId", int64_t{0});
  // The protocol answers 0, not an error, when nothing matches.
  if (id == 0) return Err(fmt::format("页面上找不到元素 {}", selector));
  return id;
}

Status Page::SetFileInput(const Ctx& ctx, const std::string& selector, const std::string& path) {
  // Tested first, so a wrong path is named plainly and the page is not touched.
  if (auto i = platform::pathFacts(path); !i || i->kind == platform::EntryKind::Missing)
    return Err(fmt::format("文件不存在: {}", path));
  // The lookup runs under its own 20 seconds, before the operation below opens, so it takes
  // nothing from the 60 seconds for handing over the file.
  LW_TRY(int64_t node, nodeFor(ctx, selector));
  LW_TRY(auto o, op(ctx, 60s));
  LW_CHECK(call(ctx, o->ctx(), "DOM.setFileInputFiles", Json{{"files", Json::array({path})}, {"nodeId", node}}));
  return {};
}

Status Page::FocusAndType(const Ctx& ctx, const std::string& selector, const std::string& text) {
  // Only the existence of the element matters here; the id is dropped and the script finds the
  // element again by selector.
  LW_CHECK(nodeFor(ctx, selector));
  LW_TRY(auto o, op(ctx, 30s));
  // Selecting the present content makes the inserted text replace it. An element without select()
  // keeps its content and receives the text at the caret. The doubled braces are fmt escapes for
  // single ones.
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return false; "
      "el.scrollIntoView({{block: 'center'}}); el.focus(); "
      "try {{ if (typeof el.select === 'function') el.select(); }} catch (e) {{}} return true; }})()",
      jsString(selector));
  auto r = call(ctx, o->ctx(), "Runtime.evaluate", Json{{"expression", script}, {"returnByValue", true}});
  if (!r) return std::unexpected(r.error().wrap("输入框聚焦失败: "));
  if (auto ex = r->find("exceptionDetails"); ex != r->end()) {
    std::string desc = ex->value("text", "");
    // The description normally names the actual error; the general text is kept when it is absent.
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) desc = e->value("description", desc);
    return Err("输入框聚焦失败: " + desc);
  }
  auto v = r->find("result");
  // Also reached when the element vanished between the lookup and the script, which then returns
  // false.
  if (v == r->end() || v->value("value", Json()) != Json(true))
    return Err(fmt::format("输入框聚焦失败: 元素 {} 无法聚焦", selector));
  // Goes to whatever has the focus and names no element, so it must not be sent unless the script
  // above succeeded.
  LW_CHECK(call(ctx, o->ctx(), "Input.insertText", Json{{"text", text}}));
  return {};
}

Status Page::mouse(const Ctx& caller, const Ctx& opctx, const std::string& type, double x, double y,
                   const char* button, int buttons, int clickCount) {
  Json p = {{"type", type}, {"x", x}, {"y", y}};
  // A null button leaves the field out. button names the one that changed, while buttons is a bit
  // mask of those held, in which 1 is the left button.
  if (button) p["button"] = button;
  p["buttons"] = buttons;
  p["clickCount"] = clickCount;
  LW_CHECK(call(caller, opctx, "Input.dispatchMouseEvent", std::move(p)));
  return {};
}

// Presses and releases at a viewport position without first moving the mouse there, unlike
// clickAt.
Status Page::ClickXY(const Ctx& ctx, double x, double y) {
  LW_TRY(auto o, op(ctx, 20s));
  LW_CHECK(mouse(ctx, o->ctx(), "mousePressed", x, y, "left", 0, 1));
  LW_CHECK(mouse(ctx, o->ctx(), "mouseReleased", x, y, "left", 0, 1));
  return {};
}

// The order a hand produces: move, press, hold, release. The move lets hover handlers run before
// the press; buttons is 1 while the left button is down and 0 once it is up.
Status Page::clickAt(const Ctx& ctx, double x, double y) {
  LW_TRY(auto o, op(ctx, 20s));
  LW_CHECK(mouse(ctx, o->ctx(), "mouseMoved", x, y, nullptr, 0, 0));
  LW_CHECK(mouse(ctx, o->ctx(), "mousePressed", x, y, "left", 1, 1));
  // The hold uses the operation's context, so a stop or the deadline ends it; failure() then
  // reports the cause the caller should see.
  if (auto s = sleepFor(o->ctx(), 60ms); !s) return std::unexpected(failure(ctx, s.error()));
  LW_CHECK(mouse(ctx, o->ctx(), "mouseReleased", x, y, "left", 0, 1));
  return {};
}

Status Page::Click(const Ctx& ctx, const std::string& selector) {
  LW_TRY(int64_t node, nodeFor(ctx, selector));
  LW_TRY(auto o, op(ctx, 30s));
  // Brings the element into view first, since mouse events can only reach points within the
  // viewport.
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return false; "
      "el.scrollIntoView({{block: 'center'}}); return true; }})()",
      jsString(selector));
  LW_TRY(Json sr, call(ctx, o->ctx(), "Runtime.evaluate", Json{{"expression", script}, {"returnByValue", true}}));
  if (auto ex = sr.find("exceptionDetails"); ex != sr.end() && ex->is_object()) {
    std::string msg = ex->value("text", "script error");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) msg += ": " + e->value("description", "");
    return Err(msg);
  }
  // Asked after the scroll, because the box is given relative to the viewport and scrolling moves
  // it.
  auto box = call(ctx, o->ctx(), "DOM.getBoxModel", Json{{"nodeId", node}});
  if (!box) return Err(fmt::format("取元素坐标失败 {}: {}", selector, box.error().message()));
  Json quad;
  if (auto m = box->find("model"); m != box->end() && m->is_object()) quad = m->value("content", Json::array());
  // A content quad is four corners as x, y pairs, so the loop below reads eight values.
  if (!quad.is_array() || quad.size() < 8)
    return Err(fmt::format("取元素坐标失败 {}: 内容框只有 {} 个坐标", selector, quad.is_array() ? quad.size() : 0));
  // The mean of the four corners is the centre, for a rotated element too. Corners (10,20),
  // (110,20), (110,60), (10,60) add up to 240 and 160, which gives (60, 40).
  double x = 0, y = 0;
  for (int i = 0; i < 4; i++) {
    x += quad[2 * i].is_number() ? quad[2 * i].get<double>() : 0;
    y += quad[2 * i + 1].is_number() ? quad[2 * i + 1].get<double>() : 0;
  }
  x /= 4;
  y /= 4;
  LW_CHECK(mouse(ctx, o->ctx(), "mouseMoved", x, y, "none", 0, 0));
  LW_CHECK(mouse(ctx, o->ctx(), "mousePressed", x, y, "left", 1, 1));
  LW_CHECK(mouse(ctx, o->ctx(), "mouseReleased", x, y, "left", 0, 1));
  return {};
}

Status Page::ClickTextReal(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text) {
  // Markers an earlier click could not take away (its page went meanwhile) are cleared first,
  // so the one this click sets is the only one.
  std::string mark = fmt::format(
      "(() => {{ for (const old of document.querySelectorAll('[data-lw-click]')) old.removeAttribute('data-lw-click'); "
      "const want = {}; for (const el of document.querySelectorAll({})) {{ "
      "const t = String(el.innerText || el.textContent || '').trim(); if (t !== want) continue; "
      "if (!{}) continue; el.setAttribute('data-lw-click', '1'); return true; }} return false; }})()",
      jsString(text), jsString(joinSelectors(selectors)), kRendered);
  // Marks the first rendered element whose whole trimmed text equals the wanted one. The attribute
  // is what lets the later, separate scripts find the same element again.
  LW_TRY(bool found, evalBool(ctx, 20s, mark));
  if (!found) return Err(fmt::format("页面上找不到「{}」", text));
  // Whatever happens from here on, the marker goes; one left behind (the page went) is
  // cleared by the next click's marking.
  struct Unmark {
    Page* b;
    // Runs on every way out of the function. It uses the background context so that a caller who
    // has already stopped still gets the marker removed, and a failure here is ignored.
    ~Unmark() {
      (void)b->evalText(Context::background(), 5s,
                        "(() => { const el = document.querySelector('[data-lw-click=\"1\"]'); "
                        "if (el) el.removeAttribute('data-lw-click'); return true; })()");
    }
  } unmark{this};
  // A scroll that fails is made good below, where the coordinates are read: an element out
  // of view is scrolled to there. Only a stop ends the click here.
  if (auto scrolled = evalText(ctx, 15s,
                               "(() => { const el = document.querySelector('[data-lw-click=\"1\"]'); if (!el) return false; "
                               "el.scrollIntoView({block: 'center', behavior: 'instant'}); return true; })()");
      !scrolled && ctx->done())
    return std::unexpected(scrolled.error());
  // Gives the page time to settle after the scroll, so the coordinates read next are those of its
  // resting position.
  LW_CHECK(pause(ctx, 450ms));
  // If an edge still lies outside the viewport, the page is scrolled to centre the element
  // vertically and measured again. With a height of 800 and an element 100 high at top 900, it
  // scrolls by 900 - 350 = 550, which leaves the top at 350.
  LW_TRY(std::string at,
         evalText(ctx, 10s,
                  "(() => { const el = document.querySelector('[data-lw-click=\"1\"]'); if (!el) return ''; "
                  "let r = el.getBoundingClientRect(); const vw = window.innerWidth, vh = window.innerHeight; "
                  "if (r.top < 0 || r.bottom > vh || r.left < 0 || r.right > vw) { "
                  "window.scrollBy({top: r.top - (vh - r.height) / 2, left: 0, behavior: 'instant'}); "
                  "r = el.getBoundingClientRect(); } "
                  "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()"));
  // The script gives '' when the marked element is gone, for example because the page redrew it.
  if (at.empty()) return Err(fmt::format("取「{}」的坐标失败", text));
  LW_TRY(Json pt, parseJSON(at));
  if (!pt.is_object() || !pt.contains("x") || !pt.contains("y") || !pt["x"].is_number() || !pt["y"].is_number())
    return Err(fmt::format("坐标不是 {{x, y}} 对象: {}", cutText(at, 60)));
  return clickAt(ctx, pt["x"].get<double>(), pt["y"].get<double>());
}

// Calls the element's own click(), which needs no coordinates and therefore works on covered
// elements as well. The search ends at the first rendered match, so a disabled one is reported
// even if another match follows.
Status Page::ClickByText(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text) {
  std::string script = fmt::format(
      "(() => {{ const want = {}; for (const el of document.querySelectorAll({})) {{ "
      "if (!{}) continue; if (String(el.innerText || '').trim() !== want) continue; "
      "if (el.disabled) return 'disabled'; el.scrollIntoView({{block: 'center'}}); el.click(); return 'ok'; }} "
      "return 'notfound'; }})()",
      jsString(text), jsString(joinSelectors(selectors)), kRendered);
  LW_TRY(std::string r, evalText(ctx, 30s, script));
  if (r == "ok") return {};
  if (r == "disabled") return Err(fmt::format("按钮「{}」当前是禁用状态", text));
  return Err(fmt::format("页面上找不到按钮「{}」", text));
}

// Dispatches the whole press sequence, for pages that listen to pointer or mouse events instead of
// click. Each event has its own try, so one that fails does not hold back the rest. Where
// PointerEvent is missing, a MouseEvent of the same type takes its place.
Status Page::ClickByTextEvents(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text) {
  std::string script = fmt::format(
      "(() => {{ const want = {}; for (const el of document.querySelectorAll({})) {{ "
      "if (String(el.innerText || '').trim() !== want) continue; if (!{}) continue; "
      "if (el.disabled) return 'disabled'; "
      "const mk = (type) => {{ const init = {{bubbles: true, cancelable: true, view: window, button: 0, buttons: 1}}; "
      "if (type.startsWith('pointer') && typeof PointerEvent === 'function') return new PointerEvent(type, init); "
      "return new MouseEvent(type, init); }}; "
      "for (const t of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) {{ "
      "try {{ el.dispatchEvent(mk(t)); }} catch (e) {{}} }} return 'ok'; }} return 'notfound'; }})()",
      jsString(text), jsString(joinSelectors(selectors)), kRendered);
  LW_TRY(std::string r, evalText(ctx, 20s, script));
  if (r == "ok") return {};
  if (r == "disabled") return Err(fmt::format("按钮「{}」当前是禁用状态", text));
  return Err(fmt::format("页面上找不到按钮「{}」", text));
}

// Looks for text contained in the element, not equal to it. False also covers a missing element, a
// script error and a closed page, so it does not prove that the text is absent.
bool Page::HasText(const Ctx& ctx, const std::string& selector, const std::string& text) {
  std::string sel = trimSpace(selector);
  if (sel.empty()) sel = "body";
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return false; "
      "return String(el.innerText || el.textContent || '').includes({}); }})()",
      jsString(sel), jsString(text));
  auto r = evalBool(ctx, 10s, script);
  return r && *r;
}

Status Page::BringToFront(const Ctx& ctx) {
  auto st = [&]() -> Status {
    {
      // The block ends this operation before the polling starts, and each poll then opens its own.
      LW_TRY(auto o, op(ctx, 10s));
      LW_CHECK(call(ctx, o->ctx(), "Page.bringToFront"));
    }
    // The page learns that it is shown a moment after the browser has switched tabs.
    const auto until = Clock::now() + 10s;
    for (;;) {
      auto visible = evalBool(ctx, 4s, "document.visibilityState === 'visible'");
      if (visible && *visible) return {};
      // Other errors count as not visible yet and the poll goes on; only a closed browser or a
      // stopped caller ends it early.
      if (!visible && (visible.error().is<BrowserClosed>() || (ctx && ctx->done())))
        return std::unexpected(visible.error());
      // Tested after a poll, so visibility is checked at least once, and a slow last poll can
      // carry the wait a little past 10 seconds.
      if (Clock::now() > until) return Err("页面仍在后台");
      LW_CHECK(pause(ctx, 100ms));
    }
  }();
  // Wraps failures of the switch and of the wait alike, so the message says what was being
  // attempted.
  if (!st) return std::unexpected(st.error().wrap("把标签页切到前台失败: "));
  return {};
}

// Polls every half second until the script yields true. progress, if given, receives the time
// elapsed after each round that did not succeed.
Status Page::WaitJS(const Ctx& ctx, const std::string& script, Duration timeout, const Progress& progress) {
  auto start = Clock::now();
  auto until = start + timeout;
  for (;;) {
    auto r = evalBool(ctx, 8s, script);
    if (r && *r) return {};
    // Other script errors count as not yet, since a page in the middle of loading may lack what
    // the script reads. A script that keeps failing therefore ends as a timeout, without its own
    // error.
    if (!r && r.error().is<BrowserClosed>()) return std::unexpected(r.error());
    // Comes after the evaluation, so even a zero timeout tries the script once.
    if (Clock::now() > until) return Err(fmt::format("等待超时（{}）", durationText(timeout)));
    if (progress) progress(Clock::now() - start);
    // A caller's stop ends the loop here, because pause returns the caller's error.
    LW_CHECK(pause(ctx, 500ms));
  }
}

Status Page::Screenshot(const Ctx& ctx, const std::string& path) {
  LW_TRY(auto o, op(ctx, 30s));
  LW_TRY(Json r, call(ctx, o->ctx(), "Page.captureScreenshot", Json{{"format", "png"}}));
  // The image arrives as base64 text; if it does not decode, the error returns before any file is
  // written.
  LW_TRY(std::string png, base64Decode(r.value("data", "")));
  return platform::saveFile(path, png, platform::FileMode::Shared);
}

// rectScript must be a single expression, since it is placed in parentheses, and must yield a
// rectangle with x, y, width and height, or a falsy value.
Result<std::string> Page::ShotOf(const Ctx& ctx, const std::string& rectScript) {
  LW_TRY(auto o, op(ctx, 20s));
  // The rectangle is relative to the viewport while the clip is in page coordinates, so the scroll
  // offset is added: y 50 on a page scrolled by 300 becomes 350. Testing for not greater than zero
  // also rejects a missing or NaN size.
  LW_TRY(std::string rect, evalText(ctx, 10s, "(function(){var r=(" + rectScript +
                                                  ");if(!r||!(r.width>0)||!(r.height>0))return '';"
                                                  "return JSON.stringify({x:r.x+window.scrollX,y:r.y+window.scrollY,"
                                                  "width:r.width,height:r.height});})()"));
  // Nothing to capture is a success with an empty string, so callers have to test for it.
  if (rect.empty()) return std::string();
  auto clip = parseJSON(rect);
  if (!clip) return std::unexpected(clip.error());
  (*clip)["scale"] = 1;
  // Within the viewport only: a capture beyond it relays the page out, which the person
  // looking at the same page (a QR code to scan) would see flicker.
  LW_TRY(Json shot, call(ctx, o->ctx(), "Page.captureScreenshot",
                         Json{{"format", "png"}, {"clip", *clip}, {"captureBeyondViewport", false}}));
  return base64Decode(shot.value("data", ""));
}

Status Page::DumpHTML(const Ctx& ctx, const std::string& path) {
  // The document as it stands now, with changes made by scripts; the doctype is not part of it.
  LW_TRY(std::string html, evalText(ctx, 20s, "document.documentElement.outerHTML"));
  return platform::saveFile(path, html, platform::FileMode::Shared);
}

// Reports on a button without clicking or scrolling: whether it is disabled, whether its centre is
// in view and which element lies on top there. An empty string means either no such button or a
// failed script.
std::string Page::ProbeButton(const Ctx& ctx, const std::string& text) {
  // kDescribe goes in as an argument, so its braces need no doubling, and it stands first because
  // the script uses the lwName it defines. Outside the viewport elementFromPoint gives null, which
  // lwName turns into 'none'.
  std::string script = fmt::format(
      "(() => {{ {} const want = {}; for (const el of document.querySelectorAll('button')) {{ "
      "if (String(el.innerText || '').trim() !== want) continue; "
      "const r = el.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2; "
      "const vw = window.innerWidth, vh = window.innerHeight; "
      "const disabled = {}; "
      "const inView = x >= 0 && x <= vw && y >= 0 && y <= vh; "
      "return JSON.stringify({{disabled, inView, top: lwName(document.elementFromPoint(x, y)), "
      "rect: {{left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height)}}, "
      "viewport: {{width: vw, height: vh}}}}); }} return ''; }})()",
      kDescribe, jsString(text), disabledTest());
  auto r = evalText(ctx, 20s, script);
  return r ? *r : std::string();
}

Status Page::ClickSelector(const Ctx& ctx, const std::string& selector) {
  LW_CHECK(nodeFor(ctx, selector));
  // Scrolls, measures and tests for cover within one script, so the page's own scripts cannot run
  // in between. A hit on a descendant counts as a hit on the element, as with a span inside a
  // button.
  std::string script = fmt::format(
      "(() => {{ {} const el = document.querySelector({}); if (!el) return ''; "
      "el.scrollIntoView({{block: 'center', behavior: 'instant'}}); "
      "const r = el.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2; "
      "const vw = window.innerWidth, vh = window.innerHeight; "
      "const inView = x >= 0 && x <= vw && y >= 0 && y <= vh; "
      "const disabled = {}; "
      "const top = document.elementFromPoint(x, y); "
      "return JSON.stringify({{x, y, inView, disabled, topHit: !!top && (top === el || el.contains(top)), "
      "topName: lwName(top)}}); }})()",
      kDescribe, jsString(selector), disabledTest());
  LW_TRY(std::string ans, evalText(ctx, 20s, script));
  if (ans.empty()) return Err("元素不存在");
  LW_TRY(Json v, parseJSON(ans));
  if (!v.is_object()) return Err("元素不存在");
  if (v.value("disabled", false)) return Err("元素当前是禁用状态");
  // Tested before topHit: a point outside the viewport hits nothing and would otherwise be
  // reported as covered by "none".
  if (!v.value("inView", false)) return Err("元素滚不到视口内");
  if (!v.value("topHit", false)) return Err(fmt::format("落点被 {} 挡住了", v.value("topName", "none")));
  LW_CHECK(pause(ctx, 350ms));
  return clickAt(ctx, v.value("x", 0.0), v.value("y", 0.0));
}

// Returns a label for the log together with the outcome, so ClickUntil can say which way was tried
// even when it failed.
std::pair<std::string, Status> Page::clickByStrategy(const Ctx& ctx, const std::vector<std::string>& selectors,
                                                     const std::string& text, ClickStrategy strategy,
                                                     const std::vector<std::string>& realSelectors) {
  if (strategy == ClickStrategy::Script) return {"JS 点击", ClickByText(ctx, selectors, text)};
  if (strategy == ClickStrategy::Events) return {"派发事件", ClickByTextEvents(ctx, selectors, text)};
  // The real mouse: on the first selector whose element can be clicked, else on the text.
  for (const auto& sel : realSelectors) {
    Status st = ClickSelector(ctx, sel);
    if (st) return {"选择器 + 真实鼠标（" + sel + "）", Status{}};
    // Only a closed browser or a stopped caller ends the search; a missing, disabled or covered
    // element just leads to the next selector.
    if (st.error().is<BrowserClosed>() || ctx->done()) return {"选择器 + 真实鼠标（" + sel + "）", st};
  }
  // Reached when no selector worked or none was given.
  return {"文字 + 真实鼠标", ClickTextReal(ctx, selectors, text)};
}

// Clicks until check says the click took effect, changing the method each time. check returns
// whether it is done and a hint from the page. Without a check nothing counts as done, so every
// attempt is used and the result is an error.
Status Page::ClickUntil(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text,
                           const Check& check, const std::vector<std::string>& realSelectors, int attempts,
                           Duration waitPerAttempt, const Logger& log) {
  if (attempts < 1) attempts = 1;
  std::string lastHint;
  bool clicked = false;
  auto effective = [&] {
    if (log) log(fmt::format("「{}」已生效", text));
  };
  for (int i = 0; i < attempts; i++) {
    LW_CHECK(ctx->check());
    if (Closed()) return std::unexpected(browserClosedError());
    // Asked before each click, because an earlier one may have taken effect late and another could
    // undo or repeat it. If it holds before the first click, nothing is clicked or logged.
    if (check && check().first) {
      if (clicked) effective();
      return {};
    }
    // Cycles through the three ways: with four attempts the order is real mouse, script, events,
    // real mouse.
    ClickStrategy strategy = i % 3 == 0   ? ClickStrategy::RealMouse
                             : i % 3 == 1 ? ClickStrategy::Script
                                          : ClickStrategy::Events;
    auto [label, st] = clickByStrategy(ctx, selectors, text, strategy, realSelectors);
    if (log) log(fmt::format("点击「{}」（第 {} 次，方式：{}）", text, i + 1, label));
    if (!st) {
      if (st.error().is<BrowserClosed>()) return std::unexpected(st.error());
      if (log) log(fmt::format("这次没能点下去：{}", st.error().message()));
      // A click that could not be made uses up its attempt, and only this short pause follows,
      // since there is no effect to wait for.
      LW_CHECK(pause(ctx, 600ms));
      lastHint = st.error().message();
      continue;
    }
    clicked = true;
    auto until = Clock::now() + waitPerAttempt;
    while (Clock::now() < until) {
      // Waits half a second or whatever is left: with 200 ms to go it waits 200. Time passes
      // between the loop's test and this subtraction, so a negative remainder is raised to zero.
      LW_CHECK(pause(ctx, std::min<Duration>(500ms, std::max<Duration>(until - Clock::now(), 0ms))));
      auto [done, hint] = check ? check() : std::pair<bool, std::string>{false, ""};
      // An empty hint does not erase an earlier one, so the final error carries the last thing the
      // page said.
      if (!hint.empty()) lastHint = hint;
      if (done) {
        effective();
        return {};
      }
    }
    if (log) {
      if (lastHint.empty()) log("点了没反应，换个方式重试");
      else log(fmt::format("点了没反应（页面提示：{}），换个方式重试", cutText(lastHint, 60)));
    }
  }
  return Err(fmt::format("点了 {} 次「{}」都没有生效（{}）", attempts, text,
                         cutText(lastHint.empty() ? std::string("页面没有任何反馈") : lastHint, 80)));
}

}  // namespace lanwo::cdp

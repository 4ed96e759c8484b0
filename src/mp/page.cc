// Page interaction: finding elements, real mouse clicks, typing, file inputs, waiting for
// conditions, and the escalating click of ClickUntil.
#include <array>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/text.h"
#include "base/timeutil.h"
#include "mp/browser.h"
#include "mp/page_util.h"

namespace lanwo::mp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A JSON string serves as a JavaScript literal, quotes included, so the scripts insert the result
// without quoting it again. Invalid UTF-8 is replaced, because the default handler would throw.
std::string jsString(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The comma makes one selector list. querySelectorAll returns its matches in document order, so
// the position of a selector in the vector gives it no priority.
std::string joinSelectors(const std::vector<std::string>& selectors) { return join(selectors, ","); }

namespace {

// The rendered test of every finding script.
constexpr const char* kRendered = "(el.offsetWidth || el.offsetHeight || el.getClientRects().length)";
// An element described as "tag.firstClass" ("none" for nothing).
constexpr const char* kDescribe =
    "const lwName = (n) => { if (!n) return 'none'; "
    "const c = ((n.getAttribute && n.getAttribute('class')) || '').trim().split(/\\s+/)[0]; "
    "return String(n.tagName || n.nodeName).toLowerCase() + (c ? '.' + c : ''); };";

Status writeFile(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return Err(fmt::format("open {}: 无法写入", path));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing before the test flushes the buffer, so a write that fails only at that point is
  // reported too.
  f.close();
  if (!f) return Err(fmt::format("write {}: 写入失败", path));
  return {};
}

// Each character adds 6 bits to acc, and a byte is taken from the top as soon as 8 are pending.
// "TQ==" brings 19 and 16, which is 12 bits: the upper 8 give 77, "M", and the 4 left over are
// dropped. Padding and line breaks are skipped wherever they stand; any other foreign character is
// an error.
Result<std::string> base64Decode(std::string_view in) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(a[i])] = i;
    return t;
  }();
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return Err("base64: 非法字符");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

Result<std::string> decodeBase64(std::string_view in) { return base64Decode(in); }

// DOM.querySelector searches below a node id, so the document's root is fetched first on each
// call. The first match is returned; an id of 0 is the protocol's answer for no match and becomes
// an error here.
Result<int64_t> Browser::nodeFor(const Ctx&, const std::string& selector) {
  LW_TRY(auto oc, opCtx(20s));
  LW_TRY(Json doc, call(oc.first, "DOM.getDocument", Json{{"depth", 2}}));
  int64_t root = 0;
  if (auto r = doc.find("root"); r != doc.end() && r->is_object()) root = r->value("nodeId", int64_t{0});
  LW_TRY(Json q, call(oc.first, "DOM.querySelector", Json{{"nodeId", root}, {"selector", selector}}));
  int64_t id = q.value("nodeId", int64_t{0});
  if (id == 0) return Err(fmt::format("页面上找不到元素 {}", selector));
  return id;
}

Status Browser::SetFileInput(const Ctx& ctx, const std::string& selector, const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined is reported as missing
  // as well.
  if (!fs::exists(path, ec)) return Err(fmt::format("文件不存在: {}", path));
  LW_TRY(int64_t node, nodeFor(ctx, selector));
  LW_TRY(auto oc, opCtx(60s));
  LW_CHECK(call(oc.first, "DOM.setFileInputFiles", Json{{"files", Json::array({path})}, {"nodeId", node}}));
  return {};
}

// Works in three steps: nodeFor gives a clear error for a missing element, a script focuses the
// element and selects its content, and Input.insertText writes to whatever has the focus. Because
// of the selection the text replaces the old value of an input; an element without select()
// receives it at the caret.
Status Browser::FocusAndType(const Ctx& ctx, const std::string& selector, const std::string& text) {
  LW_CHECK(nodeFor(ctx, selector));
  LW_TRY(auto oc, opCtx(30s));
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return false; "
      "el.scrollIntoView({{block: 'center'}}); el.focus(); "
      "try {{ if (typeof el.select === 'function') el.select(); }} catch (e) {{}} return true; }})()",
      jsString(selector));
  auto r = call(oc.first, "Runtime.evaluate", Json{{"expression", script}, {"returnByValue", true}});
  if (!r) return std::unexpected(r.error().wrap("输入框聚焦失败: "));
  // A script that throws still counts as a successful protocol call, so the exception has to be
  // looked for in the answer. Its description is preferred to the general text.
  if (auto ex = r->find("exceptionDetails"); ex != r->end()) {
    std::string desc = ex->value("text", "");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) desc = e->value("description", desc);
    return Err("输入框聚焦失败: " + desc);
  }
  // Anything but a literal true is a failure, such as false when the element vanished after
  // nodeFor had found it.
  auto v = r->find("result");
  if (v == r->end() || v->value("value", Json()) != Json(true))
    return Err(fmt::format("输入框聚焦失败: 元素 {} 无法聚焦", selector));
  LW_CHECK(call(oc.first, "Input.insertText", Json{{"text", text}}));
  return {};
}

// button names the one that changes state, and null leaves the field out. buttons is the bit mask
// of those held down: 1 while the left one is pressed, 0 after its release.
Status Browser::mouse(const Ctx& opctx, const std::string& type, double x, double y, const char* button,
                      int buttons, int clickCount) {
  Json p = {{"type", type}, {"x", x}, {"y", y}};
  if (button) p["button"] = button;
  p["buttons"] = buttons;
  p["clickCount"] = clickCount;
  LW_CHECK(call(opctx, "Input.dispatchMouseEvent", std::move(p)));
  return {};
}

// Sends the press and release alone, at viewport coordinates, without the move and the hold time
// of clickAt.
Status Browser::ClickXY(const Ctx&, double x, double y) {
  LW_TRY(auto oc, opCtx(20s));
  LW_CHECK(mouse(oc.first, "mousePressed", x, y, "left", 0, 1));
  LW_CHECK(mouse(oc.first, "mouseReleased", x, y, "left", 0, 1));
  return {};
}

// Moves the pointer first so that the page sees it arrive and hover handlers can run, then holds
// the button for 60 ms. The whole sequence shares one limit of 20 seconds. ClickTextReal and
// ClickSelector end here once they have a point.
Status Browser::clickAt(const Ctx&, double x, double y) {
  LW_TRY(auto oc, opCtx(20s));
  LW_CHECK(mouse(oc.first, "mouseMoved", x, y, nullptr, 0, 0));
  LW_CHECK(mouse(oc.first, "mousePressed", x, y, "left", 1, 1));
  if (auto s = sleepFor(oc.first, 60ms); !s) return std::unexpected(closedOr(s.error()));
  LW_CHECK(mouse(oc.first, "mouseReleased", x, y, "left", 0, 1));
  return {};
}

// Takes the click point from the browser's box model instead of a script. The scroll has to come
// before the measurement, because it changes where the element lies in the viewport.
Status Browser::Click(const Ctx& ctx, const std::string& selector) {
  LW_TRY(int64_t node, nodeFor(ctx, selector));
  LW_TRY(auto oc, opCtx(30s));
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return false; "
      "el.scrollIntoView({{block: 'center'}}); return true; }})()",
      jsString(selector));
  LW_TRY(Json sr, call(oc.first, "Runtime.evaluate", Json{{"expression", script}, {"returnByValue", true}}));
  if (auto ex = sr.find("exceptionDetails"); ex != sr.end() && ex->is_object()) {
    std::string msg = ex->value("text", "script error");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) msg += ": " + e->value("description", "");
    return Err(msg);
  }
  auto box = call(oc.first, "DOM.getBoxModel", Json{{"nodeId", node}});
  if (!box) return Err(fmt::format("取元素坐标失败 {}: {}", selector, box.error().message()));
  Json quad;
  if (auto m = box->find("model"); m != box->end() && m->is_object()) quad = m->value("content", Json::array());
  if (!quad.is_array() || quad.size() < 8)
    return Err(fmt::format("取元素坐标失败 {}: 内容框只有 {} 个坐标", selector, quad.is_array() ? quad.size() : 0));
  // The content quad lists four corners as x, y pairs, and their average is the centre. Corners
  // (10,20), (110,20), (110,60) and (10,60) sum to 240 and 160, which gives the point (60, 40).
  double x = 0, y = 0;
  for (int i = 0; i < 4; i++) {
    x += quad[2 * i].is_number() ? quad[2 * i].get<double>() : 0;
    y += quad[2 * i + 1].is_number() ? quad[2 * i + 1].get<double>() : 0;
  }
  x /= 4;
  y /= 4;
  LW_CHECK(mouse(oc.first, "mouseMoved", x, y, "none", 0, 0));
  LW_CHECK(mouse(oc.first, "mousePressed", x, y, "left", 1, 1));
  LW_CHECK(mouse(oc.first, "mouseReleased", x, y, "left", 0, 1));
  return {};
}

// Finds the first rendered element whose trimmed text equals text exactly and tags it with an
// attribute. The later scripts look for the tag, so they all work on the same element even if its
// text changes meanwhile. Scrolling, measuring and clicking are separate steps, to let the page
// settle in between.
Status Browser::ClickTextReal(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text) {
  std::string mark = fmt::format(
      "(() => {{ const want = {}; for (const el of document.querySelectorAll({})) {{ "
      "const t = String(el.innerText || el.textContent || '').trim(); if (t !== want) continue; "
      "if (!{}) continue; el.setAttribute('data-lw-click', '1'); return true; }} return false; }})()",
      jsString(text), jsString(joinSelectors(selectors)), kRendered);
  LW_TRY(bool found, evalBool(20s, mark));
  if (!found) return Err(fmt::format("页面上找不到「{}」", text));
  // Whatever happens from here on, the marker goes.
  struct Unmark {
    Browser* b;
    // Runs when the method returns, thus after clickAt and on each error path below. A leftover
    // tag could make a later call scroll and measure the wrong element. The result is dropped
    // because a destructor has nowhere to report it.
    ~Unmark() {
      (void)b->evalText(5s,
                        "(() => { const el = document.querySelector('[data-lw-click=\"1\"]'); "
                        "if (el) el.removeAttribute('data-lw-click'); return true; })()");
    }
  } unmark{this};
  (void)evalText(15s,
                 "(() => { const el = document.querySelector('[data-lw-click=\"1\"]'); if (!el) return false; "
                 "el.scrollIntoView({block: 'center', behavior: 'instant'}); return true; })()");
  // Lets the page settle after scrolling; a position measured too early could be stale by the time
  // of the click.
  LW_CHECK(pause(Context::background(), 450ms));
  // Measures again after a corrective scroll if the element still sticks out. With a viewport 800
  // high and an element 40 high at top 900, it scrolls by 900 - 380 = 520, which puts the top at
  // 380 and the centre at 400.
  LW_TRY(std::string at,
         evalText(10s,
                  "(() => { const el = document.querySelector('[data-lw-click=\"1\"]'); if (!el) return ''; "
                  "let r = el.getBoundingClientRect(); const vw = window.innerWidth, vh = window.innerHeight; "
                  "if (r.top < 0 || r.bottom > vh || r.left < 0 || r.right > vw) { "
                  "window.scrollBy({top: r.top - (vh - r.height) / 2, left: 0, behavior: 'instant'}); "
                  "r = el.getBoundingClientRect(); } "
                  "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()"));
  // An empty answer means the tagged element is gone, for instance because the page rendered that
  // part anew.
  if (at.empty()) return Err(fmt::format("取「{}」的坐标失败", text));
  LW_TRY(Json pt, parseJSON(at));
  if (!pt.is_object() || !pt.contains("x") || !pt.contains("y") || !pt["x"].is_number() || !pt["y"].is_number())
    return Err(fmt::format("坐标不是 {{x, y}} 对象: {}", cutText(at, 60)));
  return clickAt(ctx, pt["x"].get<double>(), pt["y"].get<double>());
}

// Clicks through the element's own click() inside the page, so no pointer position is involved and
// an overlay does not block it. The first rendered match decides: if it is disabled, the search
// stops there and does not try a later one with the same text.
Status Browser::ClickByText(const Ctx&, const std::vector<std::string>& selectors, const std::string& text) {
  std::string script = fmt::format(
      "(() => {{ const want = {}; for (const el of document.querySelectorAll({})) {{ "
      "if (!{}) continue; if (String(el.innerText || '').trim() !== want) continue; "
      "if (el.disabled) return 'disabled'; el.scrollIntoView({{block: 'center'}}); el.click(); return 'ok'; }} "
      "return 'notfound'; }})()",
      jsString(text), jsString(joinSelectors(selectors)), kRendered);
  LW_TRY(std::string r, evalText(30s, script));
  if (r == "ok") return {};
  if (r == "disabled") return Err(fmt::format("按钮「{}」当前是禁用状态", text));
  return Err(fmt::format("页面上找不到按钮「{}」", text));
}

// Dispatches the pointer and mouse events in the order of a real click, for pages that listen to
// the press and not just to the click. Each event is sent in its own try, so one that throws does
// not hold back the rest. Success means the events were sent, not that the page reacted;
// ClickUntil finds that out through its check.
Status Browser::ClickByTextEvents(const Ctx&, const std::vector<std::string>& selectors, const std::string& text) {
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
  LW_TRY(std::string r, evalText(20s, script));
  if (r == "ok") return {};
  if (r == "disabled") return Err(fmt::format("按钮「{}」当前是禁用状态", text));
  return Err(fmt::format("页面上找不到按钮「{}」", text));
}

// A blank selector searches the whole body. A failed evaluation also reads as false, so false does
// not prove that the text is absent.
bool Browser::HasText(const Ctx&, const std::string& selector, const std::string& text) {
  std::string sel = trimSpace(selector);
  if (sel.empty()) sel = "body";
  std::string script = fmt::format(
      "(() => {{ const el = document.querySelector({}); if (!el) return false; "
      "return String(el.innerText || el.textContent || '').includes({}); }})()",
      jsString(sel), jsString(text));
  auto r = evalBool(10s, script);
  return r && *r;
}

// Evaluates the script at least once, even with a timeout of zero. The deadline is looked at only
// after an evaluation, so the wait can overrun it by one pause and one evaluation.
Status Browser::WaitJS(const Ctx& ctx, const std::string& script, Duration timeout, const Progress& progress) {
  auto start = Clock::now();
  auto until = start + timeout;
  for (;;) {
    auto r = evalBool(8s, script);
    if (r && *r) return {};
    // Other script errors count as not yet true and are tried again, since a page that is still
    // loading can cause them; a closed browser cannot recover.
    if (!r && r.error().is<BrowserClosed>()) return std::unexpected(r.error());
    if (Clock::now() > until) return Err(fmt::format("等待超时（{}）", durationText(timeout)));
    if (progress) progress(Clock::now() - start);
    LW_CHECK(pause(ctx, 1500ms));
  }
}

Result<bool> Browser::EvalBool(const Ctx&, const std::string& script) { return evalBool(15s, script); }

Status Browser::Screenshot(const Ctx&, const std::string& path) {
  LW_TRY(auto oc, opCtx(30s));
  LW_TRY(Json r, call(oc.first, "Page.captureScreenshot", Json{{"format", "png"}}));
  LW_TRY(std::string png, base64Decode(r.value("data", "")));
  return writeFile(path, png);
}

// Saves the DOM as it stands now, with the changes made by scripts, and not the source the server
// sent. outerHTML of the root element does not include the doctype.
Status Browser::DumpHTML(const Ctx& ctx, const std::string& path) {
  (void)ctx;
  LW_TRY(std::string html, evalText(20s, "document.documentElement.outerHTML"));
  return writeFile(path, html);
}

// Collects the distinct visible notices, joined by " | ". Texts over 60 characters are skipped,
// which keeps out large containers whose class happens to match, and the whole is cut to 200.
// Array.from counts code points, so the cut does not split a surrogate pair. A failed evaluation
// gives an empty string.
std::string Browser::ToastText(const Ctx&) {
  std::string script = fmt::format(
      "(() => {{ const seen = new Set(); const out = []; "
      "for (const el of document.querySelectorAll({})) {{ if (!{}) continue; "
      "const t = String(el.innerText || el.textContent || '').trim(); "
      "if (!t || Array.from(t).length > 60 || seen.has(t)) continue; seen.add(t); out.push(t); }} "
      "return Array.from(out.join(' | ')).slice(0, 200).join(''); }})()",
      jsString("[class*=\"toast\"], .page_tips, .weui-desktop-tips, .weui-desktop-msg, [class*=\"tips_global\"]"),
      kRendered);
  auto r = evalText(20s, script);
  return r ? trimSpace(*r) : std::string();
}

// Describes the first button with this text as JSON, without touching it: state, position, and the
// element on top at its centre, which shows whether something covers it. There is no rendered
// test, so a hidden button is reported too, with a zero size. The result is empty when no button
// matches or the evaluation fails.
std::string Browser::ProbeButton(const Ctx&, const std::string& text) {
  std::string script = fmt::format(
      "(() => {{ {} const want = {}; for (const el of document.querySelectorAll('button')) {{ "
      "if (String(el.innerText || '').trim() !== want) continue; "
      "const r = el.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2; "
      "const vw = window.innerWidth, vh = window.innerHeight; "
      "const disabled = !!el.disabled || /weui-desktop-btn_disabled/.test(el.getAttribute('class') || ''); "
      "const inView = x >= 0 && x <= vw && y >= 0 && y <= vh; "
      "return JSON.stringify({{disabled, inView, top: lwName(document.elementFromPoint(x, y)), "
      "rect: {{left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height)}}, "
      "viewport: {{width: vw, height: vh}}}}); }} return ''; }})()",
      kDescribe, jsString(text));
  auto r = evalText(20s, script);
  return r ? *r : std::string();
}

// Scrolls, measures and tests the target in a single script, so the answers belong to the same
// moment. It then clicks with the real mouse only if the element is enabled, in view and on top at
// its centre. A hit on a descendant counts as well, such as an icon inside the button.
Status Browser::ClickSelector(const Ctx& ctx, const std::string& selector) {
  LW_CHECK(nodeFor(ctx, selector));
  std::string script = fmt::format(
      "(() => {{ {} const el = document.querySelector({}); if (!el) return ''; "
      "el.scrollIntoView({{block: 'center', behavior: 'instant'}}); "
      "const r = el.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2; "
      "const vw = window.innerWidth, vh = window.innerHeight; "
      "const inView = x >= 0 && x <= vw && y >= 0 && y <= vh; "
      "const disabled = !!el.disabled || /weui-desktop-btn_disabled/.test(el.getAttribute('class') || ''); "
      "const top = document.elementFromPoint(x, y); "
      "return JSON.stringify({{x, y, inView, disabled, topHit: !!top && (top === el || el.contains(top)), "
      "topName: lwName(top)}}); }})()",
      kDescribe, jsString(selector));
  LW_TRY(std::string ans, evalText(20s, script));
  if (ans.empty()) return Err("元素不存在");
  LW_TRY(Json v, parseJSON(ans));
  if (!v.is_object()) return Err("元素不存在");
  if (v.value("disabled", false)) return Err("元素当前是禁用状态");
  // Tested before topHit because elementFromPoint finds nothing outside the viewport, and the
  // error would then blame an obstruction.
  if (!v.value("inView", false)) return Err("元素滚不到视口内");
  if (!v.value("topHit", false)) return Err(fmt::format("落点被 {} 挡住了", v.value("topName", "none")));
  LW_CHECK(pause(Context::background(), 350ms));
  return clickAt(ctx, v.value("x", 0.0), v.value("y", 0.0));
}

// Maps the attempt number to a way of clicking: 0 is the script click, 1 the selectors with the
// real mouse, or dispatched events when there are none, and 2 and above the text search with the
// real mouse. It returns a label for the log and the outcome; the label is empty when all the
// tried selectors failed, which tells ClickUntil to log no method.
std::pair<std::string, Status> Browser::clickByStrategy(const Ctx& ctx, const std::vector<std::string>& selectors,
                                                        const std::string& text, int strategy,
                                                        const std::vector<std::string>& realSelectors) {
  if (strategy <= 0) return {"JS 点击", ClickByText(ctx, selectors, text)};
  if (strategy == 1) {
    if (realSelectors.empty()) return {"派发事件", ClickByTextEvents(ctx, selectors, text)};
    Status last = {};
    for (const auto& sel : realSelectors) {
      last = ClickSelector(ctx, sel);
      if (last) return {"选择器 + 真实鼠标（" + sel + "）", Status{}};
      // The remaining selectors would fail in the same way once the browser is gone.
      if (last.error().is<BrowserClosed>()) break;
    }
    return {"", last};
  }
  return {"文字 + 真实鼠标", ClickTextReal(ctx, selectors, text)};
}

// Repeats a round of check, click and wait, with a stronger way of clicking each time. With 4
// attempts the strategies are 0, 1, 2 and 2. The check alone decides on success, since a click
// that was delivered may still have no effect.
Status Browser::ClickUntil(const Ctx& ctx, const std::vector<std::string>& selectors, const std::string& text,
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
    // Asked before each click, because the previous one may have taken effect late and a second
    // click could trigger the action twice. If the condition holds from the start, nothing is
    // clicked and no success is logged.
    if (check && check().first) {
      if (clicked) effective();
      return {};
    }
    auto [label, st] = clickByStrategy(ctx, selectors, text, i, realSelectors);
    if (log && !label.empty()) log(fmt::format("点击「{}」（第 {} 次，方式：{}）", text, i + 1, label));
    if (!st) {
      // Only a closed browser ends the loop here. Any other failure uses up the attempt, and the
      // next round tries another way.
      if (st.error().is<BrowserClosed>()) return std::unexpected(st.error());
      if (log) log(fmt::format("这次没能点下去：{}", st.error().message()));
      LW_CHECK(pause(ctx, 600ms));
      lastHint = st.error().message();
      continue;
    }
    clicked = true;
    // The pause comes before each check. If the checks take no time, a wait of 4 seconds checks at
    // 1.5, 3 and 4.5 seconds, as the deadline is tested only at the top of the loop.
    auto until = Clock::now() + waitPerAttempt;
    while (Clock::now() < until) {
      LW_CHECK(pause(ctx, 1500ms));
      auto [done, hint] = check ? check() : std::pair<bool, std::string>{false, ""};
      // Page notices vanish quickly, so the last non-empty one is kept for the log and the final
      // error.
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

}  // namespace lanwo::mp

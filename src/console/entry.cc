/*
 * Drives a console tab through small scripts evaluated in the page and decides each step from the
 * strings they answer. EnterBackend opens the console root, polls until the page is recognised
 * and, on a login page, hands over to EnsureLoggedIn before opening the root again. EnsureLoggedIn
 * alternates relogin clicks and QR pictures until the page globals hold a token. Nothing is
 * remembered between calls: the page is asked afresh, and a page kind or token that cannot be read
 * counts as not there yet.
 */
#include "console/entry.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "mp/origin.h"

namespace lanwo::console {

using namespace std::chrono_literals;

namespace {

// The address is tested before the text, so a home address answers 'home' whatever the body says.
// document.body can be null while a page loads; the text is then empty, and an unmatched address
// gives '', which makes pollPageKind look again.
constexpr const char* kPageKindScript = R"JS((() => {
  const u = String(location.href);
  if (u.includes('cgi-bin/home')) return 'home';
  const t = String(document.body ? document.body.innerText : '');
  if (t.includes('请重新登录') || t.includes('扫码登录') || u.includes('loginpage')) return 'login';
  return '';
})())JS";

constexpr Duration kKindPoll = 600ms;
constexpr Duration kKindLimit = 25s;
constexpr Duration kDefaultLoginWait = 180s;
constexpr Duration kLoginPoll = 1500ms;
constexpr Duration kSettle = 1200ms;
constexpr Duration kReminder = 30s;

// Where the login page's QR code is (the controls table's "qr"): its box, or null.
std::string qrRectScript() { return withFinder("var q=__lwFind('qr').el;return q?q.getBoundingClientRect():null;"); }

// Polls the page kind every 600 ms for at most 25 s: the first non-empty answer, else "".
std::string pollPageKind(cdp::Page& page, const Ctx& ctx) {
  auto until = Clock::now() + kKindLimit;
  for (;;) {
    std::string k = pageKind(page, ctx);
    if (!k.empty()) return k;
    if (Clock::now() >= until) return "";
    // A context that ends gives the same "" as the time limit, so the caller cannot tell the two
    // apart from the answer.
    if (!sleepFor(ctx, kKindPoll)) return "";
  }
}

// Clicks the first element of the tag whose trimmed text is exactly "登录" and which has a
// box; "ok" or "notfound".
std::string clickLoginOfTag(const char* tag) {
  // Doubled braces are fmt's escape for one literal brace; the single {} receives the tag as a
  // quoted script string. A match without a box is skipped rather than ending the search, since a
  // hidden copy may precede the visible button.
  return fmt::format(
      "(() => {{ for (const el of document.getElementsByTagName({})) {{ "
      "if (String(el.innerText || '').trim() !== '登录') continue; "
      "const r = el.getBoundingClientRect(); if (!(r.width > 0 && r.height > 0)) continue; "
      "el.click(); return 'ok'; }} return 'notfound'; }})()",
      cdp::jsString(tag));
}

// Fallback for ClickRelogin: it selects by class as well as by tag and also accepts "立即登录". The
// whole trimmed text must still match, so a container with further text is not clicked.
constexpr const char* kClickLoginLoose = R"JS((() => {
  for (const el of document.querySelectorAll('[class*="login"], .weui-desktop-btn, button, a')) {
    const t = String(el.innerText || '').trim();
    if (t !== '登录' && t !== '立即登录') continue;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    el.click();
    return 'ok';
  }
  return 'notfound';
})())JS";

// Each source has its own try, so an exception while reading cgiData still lets commonData be
// asked. With cgiData.t = '' and commonData.data.t = 123 the answer is '123'.
constexpr const char* kCgiTokenExpr = R"JS((() => {
  try {
    if (typeof wx === 'undefined' || !wx) return '';
    try { if (wx.cgiData && wx.cgiData.t !== undefined && wx.cgiData.t !== null && String(wx.cgiData.t) !== '') return String(wx.cgiData.t); } catch (e) {}
    try { if (wx.commonData && wx.commonData.data && wx.commonData.data.t !== undefined && wx.commonData.data.t !== null) return String(wx.commonData.data.t); } catch (e) {}
  } catch (e) {}
  return '';
})())JS";

// currentToken puts kCgiTokenExpr in place of %s; that works because it is a self-invoking
// function and so a single expression. An address holding "token=123&lang=x" gives '123'.
constexpr const char* kCurrentTokenExpr = R"JS((() => {
  const viaGlobals = %s;
  if (viaGlobals) return viaGlobals;
  const m = String(location.href).match(/token=(\d+)/);
  return m ? m[1] : '';
})())JS";

}  // namespace

// The cast drops fractions: 1500 ms reads "1 秒", 59 s reads "59 秒" and 180 s reads "3 分 0 秒".
std::string waitText(Duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) return fmt::format("{} 秒", s);
  return fmt::format("{} 分 {} 秒", s / 60, s % 60);
}

std::string pageKind(cdp::Page& page, const Ctx& ctx) {
  auto r = page.Eval(ctx, kPageKindScript);
  return r ? *r : std::string();
}

std::string CgiToken(cdp::Page& page, const Ctx& ctx) {
  auto r = page.Eval(ctx, kCgiTokenExpr);
  return r ? trimSpace(*r) : std::string();
}

std::string currentToken(cdp::Page& page, const Ctx& ctx) {
  std::string script = kCurrentTokenExpr;
  // A plain replacement, so the braces and backslashes of both scripts stay as they are. The
  // placeholder must remain in kCurrentTokenExpr: without it find answers npos and replace throws.
  script.replace(script.find("%s"), 2, kCgiTokenExpr);
  auto r = page.Eval(ctx, script);
  return r ? trimSpace(*r) : std::string();
}

bool IsReloginPage(cdp::Page& page, const Ctx& ctx) {
  auto t = page.PageText(ctx);
  return t && contains(*t, "请重新登录");
}

Status ClickRelogin(cdp::Page& page, const Ctx& ctx) {
  // The inner text of a wrapper equals that of the button it holds, so links and buttons are tried
  // before span and div. A script that fails here counts as not found, and the next tag is tried.
  for (const char* tag : {"a", "button", "span", "div"}) {
    auto r = page.Eval(ctx, clickLoginOfTag(tag));
    if (r && *r == "ok") return Ok();
  }
  LW_TRY(std::string r, page.Eval(ctx, kClickLoginLoose));
  if (r == "ok") return Ok();
  return Err("页面上没找到「登录」按钮");
}

Result<std::string> QRImage(cdp::Page& page, const Ctx& ctx) { return page.ShotOf(ctx, qrRectScript()); }

Status EnsureLoggedIn(cdp::Page& page, const Ctx& ctx, Duration wait, const Logger& log, const Asker& asker) {
  bool relogin = IsReloginPage(page, ctx);
  // A token alone is not enough: while the page asks for a new login, the globals' token is not
  // accepted. The loop below applies the same pair of tests.
  if (!relogin && !CgiToken(page, ctx).empty()) return Ok();
  if (relogin && ClickRelogin(page, ctx)) say(log, "页面停在「请重新登录」，已点「登录」进入扫码页");
  if (wait <= Duration::zero()) wait = kDefaultLoginWait;
  say(log, fmt::format("请用手机微信扫描浏览器里的二维码（最多等 {}）…", waitText(wait)));
  std::unique_ptr<Asked> asked = raise(asker, Need{"login", "登录态已失效，请用手机微信扫码登录", {}, {}});
  std::string shown;
  auto start = Clock::now();
  // Counting from the start puts the first reminder 30 s into the wait, not right after the
  // opening message.
  auto reminded = start;
  while (Clock::now() - start < wait) {
    LW_CHECK(ctx->check());
    if (asked) {
      // The code is taken again at every look: the page replaces an expired one.
      if (auto png = QRImage(page, ctx); png && !png->empty() && *png != shown) {
        shown = *png;
        asked->image(shown);
      }
    }
    bool onRelogin = IsReloginPage(page, ctx);
    if (!onRelogin && !CgiToken(page, ctx).empty()) {
      LW_CHECK(sleepFor(ctx, kSettle));
      return Ok();
    }
    // A click that does not take is tried again on the next round.
    if (onRelogin)
      if (auto c = ClickRelogin(page, ctx); !c && Clock::now() - reminded >= kReminder)
        say(log, "⚠ 点「登录」没成功，再试：" + c.error().message());
    // Must stay after the click above: resetting reminded also silences that click's warning,
    // which is tested against the same clock. In the other order the warning would find the clock
    // just reset and not be logged.
    if (Clock::now() - reminded >= kReminder) {
      say(log, "仍在等待扫码…");
      reminded = Clock::now();
    }
    LW_CHECK(sleepFor(ctx, kLoginPoll));
  }
  return Err(fmt::format("等待扫码登录超时（{}）", waitText(wait)));
}

Result<std::string> EnterBackend(cdp::Page& page, const Ctx& ctx, Duration loginWait, const Logger& log,
                                 const Asker& asker) {
  // The console acts on real clicks only in the tab in front, and an earlier flow (or the
  // user) may have left another tab there.
  LW_CHECK(page.BringToFront(ctx));
  LW_CHECK_WRAP(page.Navigate(ctx, mp::ConsoleRoot()), "打开公众号后台失败: ");
  std::string kind = pollPageKind(page, ctx);
  // Any other kind goes on, "" included, so a page that was not recognised in time ends in
  // CgiToken and may give an empty token as a success.
  if (kind == "login") {
    say(log, "后台跳到了登录页，需要扫码");
    LW_CHECK(EnsureLoggedIn(page, ctx, loginWait, log, asker));
    LW_CHECK_WRAP(page.Navigate(ctx, mp::ConsoleRoot()), "登录后重新打开后台失败: ");
    kind = pollPageKind(page, ctx);
    // Stricter than the first look: after a scan, an unrecognised page is an error too.
    if (kind != "home") return Err(fmt::format("登录后仍没进到后台首页（当前：{}）", kind));
  }
  return CgiToken(page, ctx);
}

}  // namespace lanwo::console

/*
 * Reads a console page's login state and moves its cookies out of and back into the browser.
 * Snapshot runs one script in the page and turns the flat JSON object it returns into a session
 * value. RestoreConsoleCookies starts from what ConsoleCookies reads, and both apply the same
 * domain test. Nothing is remembered between calls: the page and the caller's context carry it
 * all. A failing page gives an error result, except in ToastText, which answers with an empty
 * string.
 */
#include "console/page.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "base/timeutil.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "mp/origin.h"

namespace lanwo::console {

void prepare(cdp::Page& page) { page.setDisabledClass(kDisabledButtonClass); }

namespace {
// Builds the session object out of the page: the token from the address, the account from
// the page globals, tickets from storage. Only the first usable value of a key counts.
constexpr const char* kSnapshotScript = R"JS((() => {
  const out = {};
  const put = (k, v) => {
    if (Object.prototype.hasOwnProperty.call(out, k)) return;
    if (v === undefined || v === null) return;
    let s;
    try { s = String(v); } catch (e) { return; }
    if (s === '' || s === 'undefined' || s === 'null') return;
    out[k] = s;
  };
  try { put('token', new URL(location.href).searchParams.get('token')); } catch (e) {}
  if (!Object.prototype.hasOwnProperty.call(out, 'token')) {
    try {
      const m = String(location.href).match(/[?&]token=(\d+)/);
      if (m) put('token', m[1]);
    } catch (e) {}
  }
  const cands = [];
  let w;
  try { w = (typeof wx !== 'undefined') ? wx : undefined; } catch (e) {}
  if (w !== undefined) {
    for (const k of ['data', 'commonData', 'cgiData']) { try { cands.push(w[k]); } catch (e) {} }
  }
  try { if (typeof wxData !== 'undefined') cands.push(wxData); } catch (e) {}
  if (w !== undefined && w !== null) {
    try {
      for (const k in w) {
        try {
          const v = w[k];
          if (v && typeof v === 'object' && (('nick_name' in v) || ('user_name' in v))) cands.push(v);
        } catch (e) {}
      }
    } catch (e) {}
  }
  for (const o of cands) {
    if (o === undefined || o === null) continue;
    const g = (n) => { try { return o[n]; } catch (e) { return undefined; } };
    put('nickName', g('nick_name')); put('nickName', g('nickname'));
    put('userName', g('user_name')); put('userName', g('username'));
    put('headImg', g('head_img')); put('headImg', g('headimgurl')); put('headImg', g('head_img_url'));
    put('ticket', g('ticket'));
    put('fingerprint', g('fingerprint')); put('fingerprint', g('fp')); put('fingerprint', g('finger_print'));
    put('passTicket', g('pass_ticket')); put('passTicket', g('passTicket'));
    put('biz', g('biz')); put('biz', g('__biz'));
  }
  for (const name of ['localStorage', 'sessionStorage']) {
    try {
      const s = window[name];
      for (let i = 0; i < s.length; i++) {
        try {
          const k = s.key(i);
          const lk = String(k).toLowerCase();
          if (lk.includes('ticket')) put('passTicket', s.getItem(k));
          if (lk.includes('fingerprint')) put('fingerprint', s.getItem(k));
        } catch (e) {}
      }
    } catch (e) {}
  }
  out.url = String(location.href);
  return JSON.stringify(out);
})())JS";
}  // namespace

// The script leaves out a key it found no usable value for, so a page without a login still
// succeeds here with an empty Token. Callers that need a login must test Token themselves, as
// switchAndStore does.
Result<mp::SessionSnapshot> Snapshot(cdp::Page& page, const Ctx& ctx) {
  LW_TRY(std::string text, page.Eval(ctx, kSnapshotScript));
  auto parsed = parseJSON(text);
  if (!parsed) return std::unexpected(parsed.error().wrap("解析页面登录态失败: "));
  if (!parsed->is_object()) return Err(fmt::format("解析页面登录态失败: 不是 JSON 对象: {}", cutText(text, 60)));
  std::map<std::string, std::string> m;
  for (auto& [k, v] : parsed->items()) {
    // The script passes each value through String(), so a number 42 arrives as "42". Any other
    // JSON type means the text is not the expected result, and the whole read fails instead of
    // giving a partial session.
    if (!v.is_string()) return Err(fmt::format("解析页面登录态失败: 键 {} 不是文本", quote(k)));
    m[k] = v.get<std::string>();
  }
  auto get = [&](const char* k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  };
  mp::SessionSnapshot s;
  s.Token = get("token");
  s.NickName = get("nickName");
  s.UserName = get("userName");
  s.HeadImg = get("headImg");
  s.Ticket = get("ticket");
  s.Fingerprint = get("fingerprint");
  s.PassTicket = get("passTicket");
  s.Biz = get("biz");
  s.URL = get("url");
  return s;
}


Result<std::vector<mp::Cookie>> ConsoleCookies(cdp::Page& page, const Ctx& ctx) {
  std::string root = mp::ConsoleRoot();
  std::string plain = startsWith(root, "https://") ? "http://" + root.substr(8) : root;
  LW_TRY(auto all, page.Cookies(ctx, {root, plain}));
  const std::string& dom = mp::CookieDomain();
  std::vector<mp::Cookie> out;
  for (auto& c : all) {
    // A substring test, so a domain written with a leading dot passes as well as the bare one.
    if (!contains(c.domain, dom)) continue;
    mp::Cookie k;
    k.name = std::move(c.name);
    k.value = std::move(c.value);
    k.domain = std::move(c.domain);
    k.path = std::move(c.path);
    k.expires = c.expires;
    k.httpOnly = c.httpOnly;
    k.secure = c.secure;
    out.push_back(std::move(k));
  }
  return out;
}

Result<int> RestoreConsoleCookies(cdp::Page& page, const Ctx& ctx, const std::vector<mp::Cookie>& stored) {
  LW_TRY(auto have, ConsoleCookies(page, ctx));
  // The newline keeps the three parts apart. An empty path counts as "/", so a stored cookie
  // without a path matches the browser's cookie at "/".
  auto key = [](const std::string& name, const std::string& domain, const std::string& path) {
    return name + '\n' + domain + '\n' + (path.empty() ? "/" : path);
  };
  std::set<std::string> present;
  for (const auto& c : have) present.insert(key(c.name, c.domain, c.path));
  const double now = static_cast<double>(Time::now().unix());
  const std::string& dom = mp::CookieDomain();
  std::vector<cdp::Cookie> put;
  for (const auto& c : stored) {
    if (c.name.empty() || !contains(c.domain, dom)) continue;
    // An expiry of zero or below counts as no expiry, and the cookie is put back. With now at
    // 1000, an expiry of 1000 is skipped and 1001 is kept.
    if (c.expires > 0 && c.expires <= now) continue;
    // insert fails for a key the browser has and for one queued earlier in this loop, so the first
    // of several stored duplicates wins. This must follow the expiry test, or an expired entry
    // would claim the key and block a live one after it.
    if (!present.insert(key(c.name, c.domain, c.path)).second) continue;
    put.push_back(cdp::Cookie{c.name, c.value, c.domain, c.path, c.expires, c.httpOnly, c.secure});
  }
  LW_CHECK(page.SetCookies(ctx, put));
  return static_cast<int>(put.size());
}

std::string ToastText(cdp::Page& page, const Ctx& ctx) {
  // fmt turns the doubled braces into single ones; the lone {} takes cdp::kRendered as the test on
  // el. A text over 60 characters is dropped whole, and a repeated one is listed once. Array.from
  // splits by code point, so the cut at 200 cannot halve an emoji.
  std::string script = withFinder(fmt::format(
      "const seen = new Set(); const out = []; "
      "for (const el of __lwFind('toasts').els) {{ if (!{}) continue; "
      "const t = String(el.innerText || el.textContent || '').trim(); "
      "if (!t || Array.from(t).length > 60 || seen.has(t)) continue; seen.add(t); out.push(t); }} "
      "return Array.from(out.join(' | ')).slice(0, 200).join('');",
      cdp::kRendered));
  auto r = page.Eval(ctx, script);
  return r ? trimSpace(*r) : std::string();
}

}  // namespace lanwo::console

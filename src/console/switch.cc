#include "console/switch.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "console/entry.h"
#include "console/page.h"

namespace lanwo::console {

using namespace std::chrono_literals;

namespace {

// Entering the home page: the login wait, and the pause after the guide tip, in which the
// page's scripts wire the header's account menu (a click before that opens nothing).
constexpr Duration kHomeLoginWait = 120s;
constexpr Duration kHomeSettle = 1500ms;
// The account menu drops down before its "切换账号" entry takes a click; after an entry of the
// switch dialog is clicked the token is looked at this often, and once it changed the page
// finishes loading the new account before anything reads it.
constexpr Duration kMenuOpen = 900ms;
constexpr Duration kTokenLook = 1200ms;
constexpr Duration kSwitchedLoad = 1500ms;

// The switch dialog shows its entries.
std::string dialogOpenScript() { return withFinder("return __lwFind('switch_entries').els.length>0;"); }

// The entries of the switch dialog as `items`: each {el, nick, head, current}. By the console's
// own parts where its selector found the entries, else by what a row shows: its picture, its
// name, and "当前登录" on the current one.
constexpr const char* kEntries = R"JS(
  const f = __lwFind('switch_entries');
  const own = f.how === 'selector';
  const items = [];
  for (const item of f.els) {
    const nickEl = own ? item.querySelector('.section-item__nickname') : null;
    if (own && !nickEl) continue;
    const nick = own ? String(nickEl.innerText || '').trim()
                     : String(item.innerText || '').replace('当前登录', '').replace(/\s+/g, ' ').trim();
    let head = '';
    const av = own ? item.querySelector('.section-item__hd__avatar') : __lwPictures(item)[0];
    if (av && av.tagName === 'IMG') head = String(av.getAttribute('src') || '');
    else if (av) {
      const bg = String(av.style.backgroundImage || '');
      const a = bg.indexOf('url(');
      if (a >= 0) {
        const b = bg.indexOf(')', a + 4);
        head = bg.substring(a + 4, b < 0 ? bg.length : b).trim();
        if (head.length >= 2 && (head[0] === '"' || head[0] === "'") && head[head.length - 1] === head[0]) {
          head = head.substring(1, head.length - 1);
        }
      }
    }
    const current = own ? !!item.querySelector('.section-item__login') : String(item.innerText || '').indexOf('当前登录') >= 0;
    items.push({el: item, nick: nick, head: head, current: current});
  }
)JS";

constexpr const char* kClickSwitchEntry = R"JS((() => {
  for (const el of document.getElementsByTagName('a')) {
    if (String(el.innerText || '').trim() !== '切换账号') continue;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    el.click();
    return 'ok';
  }
  return 'notfound';
})())JS";

std::string readEntriesScript() {
  return withFinder(std::string(kEntries) +
                    "return JSON.stringify(items.map((e) => ({nickName: e.nick, userName: '', headImg: e.head, "
                    "current: e.current})));");
}

std::string clickEntryScript(const std::string& nickName) {
  return withFinder(std::string(kEntries) + "const want = " + cdp::jsString(nickName) +
                    ";"
                    "for (const e of items) { if (e.nick !== want) continue; if (e.current) return 'current'; "
                    "e.el.click(); return 'ok'; } return 'notfound';");
}

}  // namespace

Json switchOptionJSON(const SwitchOption& o) {
  Json j = Json::object();
  j["nickName"] = o.nickName;
  j["userName"] = o.userName;
  j["headImg"] = o.headImg;
  j["current"] = o.current;
  return j;
}

Status openSwitchDialog(cdp::Page& page, const Ctx& ctx, const Logger& log) {
  auto open = page.EvalBool(ctx, dialogOpenScript());
  if (open && *open) return Ok();
  // The account menu opens on a real click, which the console takes only in the tab in front.
  LW_CHECK(page.BringToFront(ctx));
  auto menu = Locate(page, ctx, "account_menu", log);
  if (!menu) return Err(menu.error().wrap("点开左下角账号菜单失败: "));
  LW_CHECK_WRAP(page.Click(ctx, *menu), "点开左下角账号菜单失败: ");
  LW_CHECK(sleepFor(ctx, kMenuOpen));
  LW_TRY(std::string r, page.Eval(ctx, kClickSwitchEntry));
  if (r != "ok") return Err("菜单里没找到「切换账号」（可能这个登录态只有一个公众号）");
  if (!page.WaitJS(ctx, dialogOpenScript(), 25s)) return Err("「切换账号」列表没有出现");
  return Ok();
}

Result<std::vector<SwitchOption>> SwitchableAccounts(cdp::Page& page, const Ctx& ctx, const Logger& log) {
  LW_CHECK(openSwitchDialog(page, ctx, log));
  LW_TRY(std::string text, page.Eval(ctx, readEntriesScript()));
  ReportFinds(page, ctx, log);
  auto parsed = parseJSON(text);
  if (!parsed) return Err(parsed.error().wrap("解析可切换列表失败: "));
  if (!parsed->is_array()) return Err("解析可切换列表失败: 不是 JSON 数组");
  std::vector<SwitchOption> out;
  for (const auto& e : *parsed) {
    if (!e.is_object()) return Err("解析可切换列表失败: 条目不是 JSON 对象");
    SwitchOption o;
    try {
      o.nickName = e.value("nickName", "");
      o.userName = e.value("userName", "");
      o.headImg = e.value("headImg", "");
      o.current = e.value("current", false);
    } catch (const std::exception& ex) {
      return Err(fmt::format("解析可切换列表失败: {}", ex.what()));
    }
    out.push_back(std::move(o));
  }
  return out;
}

Status SwitchToAccount(cdp::Page& page, const Ctx& ctx, const std::string& nickName, const Logger& log) {
  LW_CHECK(openSwitchDialog(page, ctx, log));
  std::string before = currentToken(page, ctx);
  LW_TRY(std::string r, page.Eval(ctx, clickEntryScript(nickName)));
  ReportFinds(page, ctx, log);
  if (r == "current") return Err(fmt::format("「{}」就是当前登录的公众号", nickName));
  if (r != "ok") return Err(fmt::format("列表里没有「{}」", nickName));
  auto until = Clock::now() + 60s;
  while (Clock::now() < until) {
    LW_CHECK(sleepFor(ctx, kTokenLook));
    std::string now = currentToken(page, ctx);
    if (!now.empty() && now != before) {
      LW_CHECK(sleepFor(ctx, kSwitchedLoad));
      return Ok();
    }
  }
  return Err(fmt::format("点了「{}」，但页面一直没切过去", nickName));
}

Identity IdentityOf(const std::string& userName, const std::string& nickName, const mp::Account& account) {
  if (!userName.empty() && !account.userName.empty())
    return userName == account.userName ? Identity::same : Identity::other;
  std::string seen = trimSpace(nickName), want = trimSpace(account.nickName);
  if (!seen.empty() && !want.empty()) return seen == want ? Identity::same : Identity::other;
  return Identity::unknown;
}

namespace {

std::string shownName(const mp::SessionSnapshot& s) { return s.NickName.empty() ? s.UserName : s.NickName; }

}  // namespace

Refresh refreshAsAccount(mp::Client& c, const Ctx& ctx, const mp::Account& acc, const Logger& log) {
  if (!c.Signer) return Refresh::notTaken;
  auto other = [&](const mp::SessionSnapshot& snap) {
    if (console::IdentityOf(snap, acc) != console::Identity::other) return false;
    if (log) log(fmt::format("浏览器当前登录的是「{}」，不是「{}」，不取浏览器里的登录态", shownName(snap), acc.Display()));
    return true;
  };
  // Looked at before anything is taken ...
  if (c.Signer->Alive()) {
    if (auto snap = c.Signer->Snapshot(ctx); snap && other(*snap)) return Refresh::otherAccount;
  }
  mp::Client kept = c;
  if (!c.RefreshFromBrowser(ctx)) {
    c = std::move(kept);
    return Refresh::notTaken;
  }
  // ... and once more on what was taken: the page may have been switched in between.
  if (c.LastSnap && other(*c.LastSnap)) {
    c = std::move(kept);
    return Refresh::otherAccount;
  }
  return Refresh::taken;
}

Status enterHome(cdp::Page& page, const Ctx& ctx, const Logger& log) {
  auto tok = EnterBackend(page, ctx, kHomeLoginWait, log);
  if (!tok) return Err(tok.error().wrap("进入公众号后台失败: "));
  // The guide tip shows on some visits only; without one there is nothing to close.
  if (page.ClickByText(ctx, {"button"}, "我知道了")) log("已关掉后台的引导提示");
  return sleepFor(ctx, kHomeSettle);
}

Result<std::string> switchAndStore(cdp::Page& page, const Ctx& ctx, mp::Store& store, const mp::Account& from,
                                   const std::string& nickName, const Logger& log) {
  LW_CHECK(enterHome(page, ctx, log));
  log("目标：" + nickName);
  LW_CHECK(SwitchToAccount(page, ctx, nickName, log));
  log("页面已切过去，读取新登录态…");
  auto snap = Snapshot(page, ctx);
  if (!snap) return Err(snap.error().wrap("读取切换后的登录态失败: "));
  if (snap->Token.empty()) return Err("切换后没取到新 token，可能没切成功");
  std::vector<mp::Cookie> cookies;
  if (auto c = ConsoleCookies(page, ctx))
    cookies = std::move(*c);
  else
    log("⚠ 读不到切换后的 cookie（先不存 cookie）：" + c.error().message());
  log(fmt::format("新 token：{}…，公众号：{}", mp::tokenHead(snap->Token), snap->NickName));
  mp::Account n;
  n.nickName = snap->NickName.empty() ? nickName : snap->NickName;
  n.userName = snap->UserName;
  n.headImg = snap->HeadImg;
  n.token = snap->Token;
  n.cookies = cookies;
  n.profileDir = from.profileDir;
  n.source = "同登录态切换";
  n.loginAt = Time::now();
  n.lastCheck = n.loginAt;
  n.valid = true;
  LW_TRY(auto stored, store.Upsert(std::move(n)));
  LW_CHECK(store.SetActive(stored.id));
  log(fmt::format("已切换并选中「{}」", stored.Display()));
  return stored.id;
}

}  // namespace lanwo::console

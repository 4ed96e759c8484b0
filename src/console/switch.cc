#include "console/switch.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "cdp/script.h"
#include "console/entry.h"

namespace lanwo::console {

using namespace std::chrono_literals;

namespace {

constexpr const char* kDialogOpen = "document.querySelectorAll('.section-item').length > 0";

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

constexpr const char* kReadEntries = R"JS((() => {
  const out = [];
  for (const item of document.querySelectorAll('.section-item')) {
    const nick = item.querySelector('.section-item__nickname');
    if (!nick) continue;
    let head = '';
    const av = item.querySelector('.section-item__hd__avatar');
    if (av) {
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
    out.push({nickName: String(nick.innerText || '').trim(), userName: '', headImg: head,
              current: !!item.querySelector('.section-item__login')});
  }
  return JSON.stringify(out);
})())JS";

std::string clickEntryScript(const std::string& nickName) {
  return fmt::format(
      "(() => {{ for (const item of document.querySelectorAll('.section-item')) {{ "
      "const n = item.querySelector('.section-item__nickname'); if (!n) continue; "
      "if (String(n.innerText || '').trim() !== {}) continue; "
      "if (item.querySelector('.section-item__login')) return 'current'; "
      "item.click(); return 'ok'; }} return 'notfound'; }})()",
      cdp::jsString(nickName));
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

Status openSwitchDialog(cdp::Page& page, const Ctx& ctx) {
  auto open = page.EvalBool(ctx, kDialogOpen);
  if (open && *open) return Ok();
  // The account menu opens on a real click, which the console takes only in the tab in front.
  LW_CHECK(page.BringToFront(ctx));
  LW_CHECK_WRAP(page.Click(ctx, ".acount_box-nickname"), "点开左下角账号菜单失败: ");
  LW_CHECK(sleepFor(ctx, 900ms));
  LW_TRY(std::string r, page.Eval(ctx, kClickSwitchEntry));
  if (r != "ok") return Err("菜单里没找到「切换账号」（可能这个登录态只有一个公众号）");
  if (!page.WaitJS(ctx, kDialogOpen, 25s)) return Err("「切换账号」列表没有出现");
  return Ok();
}

Result<std::vector<SwitchOption>> SwitchableAccounts(cdp::Page& page, const Ctx& ctx) {
  LW_CHECK(openSwitchDialog(page, ctx));
  LW_TRY(std::string text, page.Eval(ctx, kReadEntries));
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

Status SwitchToAccount(cdp::Page& page, const Ctx& ctx, const std::string& nickName) {
  LW_CHECK(openSwitchDialog(page, ctx));
  std::string before = currentToken(page, ctx);
  LW_TRY(std::string r, page.Eval(ctx, clickEntryScript(nickName)));
  if (r == "current") return Err(fmt::format("「{}」就是当前登录的公众号", nickName));
  if (r != "ok") return Err(fmt::format("列表里没有「{}」", nickName));
  auto until = Clock::now() + 60s;
  while (Clock::now() < until) {
    LW_CHECK(sleepFor(ctx, 1200ms));
    std::string now = currentToken(page, ctx);
    if (!now.empty() && now != before) {
      LW_CHECK(sleepFor(ctx, 1500ms));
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

}  // namespace lanwo::console

#include "publish/resend.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "base/timeutil.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "console/entry.h"
#include "console/signer.h"
#include "console/switch.h"
#include "mp/origin.h"
#include "publish/dialogs.h"
#include "publish/editor.h"
#include "publish/sent.h"

namespace lanwo::publish {

using namespace std::chrono_literals;

namespace {

// A resend waits this long for a login at the console's entry (a QR scan by the user).
constexpr Duration kResendLoginWait = 180s;

// Pauses of the resend. The editor wires its send button a moment after the button shows;
// the confirmation layer opened by the first "发表" animates in before its own button takes
// a click, and is looked at once a second after that; the page needs a few seconds to leave
// the editor after the send; an unprovable send leaves the page a while longer to settle.
constexpr Duration kEditorWired = 1500ms;
constexpr Duration kLayerIn = 2500ms;
constexpr Duration kLayerLook = 1s;
constexpr Duration kAfterSend = 3s;
constexpr Duration kUnprovenNotice = 5s;

// Every dialog as "WxH text", and what sits at the send button's centre.
std::string diagnosticScript() {
  return console::withFinder(
      allDialogsStatements() +
      "var out=[];"
      "for(var i=0;i<ds.length;i++){var r=ds[i].getBoundingClientRect();"
      "out.push(Math.round(r.width)+'x'+Math.round(r.height)+' '+"
      "String(ds[i].innerText||'').replace(/\\s+/g,' ').trim().slice(0,40));}"
      "var b=__lwFind('send').el;"
      "if(b){var q=b.getBoundingClientRect();var e=document.elementFromPoint(q.left+q.width/2,q.top+q.height/2);"
      "if(e)out.push(e.tagName.toLowerCase()+' '+String(e.className||'').slice(0,30));}"
      "return out.join(' | ');");
}

// "verify", "pos:x,y,text" of the confirmation layer's button, or "".
std::string secondButtonScript() {
  return console::withFinder(
      allDialogsStatements() +
      "var sb=document.querySelector('[data-lw-ctl=\"send\"]')||__lwFind('send').el;"
      "var sr=sb?sb.getBoundingClientRect():null;"
      "var texts=['继续发表','发表','确定','继续'];"
      "for(var i=0;i<ds.length;i++){var d=ds[i];var r=d.getBoundingClientRect();"
      "if(!(r.width>0&&r.height>0))continue;"
      "var t=String(d.innerText||d.textContent||'');"
      "if(t.indexOf('微信验证')>=0||(t.indexOf('扫码')>=0&&t.indexOf('验证')>=0))return 'verify';"
      "var els=d.querySelectorAll('button, a, span');"
      "for(var j=0;j<els.length;j++){var el=els[j];"
      "var s=String(el.innerText||el.textContent||'').replace(/\\s+/g,'');"
      "if(texts.indexOf(s)<0)continue;"
      "var q=el.getBoundingClientRect();if(!(q.width>0&&q.height>0))continue;"
      "if(sr&&Math.abs(q.top-sr.top)<=12&&Math.abs(q.left-sr.left)<=12)continue;"
      "var c=el.closest('button, a')||el;var cr=c.getBoundingClientRect();"
      "return 'pos:'+Math.round(cr.left+cr.width/2)+','+Math.round(cr.top+cr.height/2)+','+s;}}"
      "return '';");
}

int64_t unixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string materialTitle(const Ctx& ctx, mp::Client* client, const std::string& materialID) {
  if (!client) return "";
  auto list = client->ListVideoMaterials(ctx);
  if (!list) return "";
  for (const auto& m : *list)
    if (m.ID == materialID) return m.Title;
  return "";
}

Status SendExistingMaterial(const Ctx& ctx, cdp::Browser* browser, mp::Client* client, const std::string& token,
                            const std::string& materialID, const Logger& log) {
  if (!browser) return Err("没有可用的浏览器");
  if (token.empty() || materialID.empty()) return Err("token 或素材 id 为空");

  std::string title = materialTitle(ctx, client, materialID);
  if (!title.empty()) say(log, "素材：" + cutText(title, 40));

  // The send is clicked with the real mouse, which the console takes only in the tab in front.
  LW_CHECK(browser->BringToFront(ctx));
  say(log, fmt::format("打开素材编辑页（material_id={}）", materialID));
  std::string url = fmt::format(
      "{}/cgi-bin/appmsg?t=media/appmsg_edit_v2&action=edit&isNew=1&type=10&material_type=15&material_id={}"
      "&token={}&lang=zh_CN&timestamp={}",
      mp::consoleOrigin(), materialID, token, unixMillis());
  if (auto nav = browser->Navigate(ctx, url); !nav) return Err(nav.error().wrap("打开素材编辑页失败: "));

  // The send button, for up to 90 seconds.
  {
    auto wait = browser->WaitJS(ctx, sendReadyScript(), 90s);
    if (!wait) {
      if (stopped(wait.error())) return wait;
      if (console::IsReloginPage(*browser, ctx)) return Err("登录态已失效，请重新扫码登录");
      return Err("编辑页没加载出发表按钮（素材可能还在转码）");
    }
  }

  console::ReportFinds(*browser, ctx, log);
  LW_CHECK(sleepFor(ctx, kEditorWired));
  // A material beyond the listed ones still has its title in its editor: the records can
  // confirm the send by that one.
  if (title.empty()) {
    if (auto shown = browser->Eval(ctx, editorTitleScript()); shown && !trimSpace(*shown).empty()) {
      title = trimSpace(*shown);
      say(log, "素材（编辑页标题）：" + cutText(title, 40));
    }
  }
  if (auto diag = browser->Eval(ctx, diagnosticScript()); diag && !diag->empty())
    say(log, "点击前检查：" + cutText(*diag, 180));

  // The one send button of the page: never a guess among several.
  LW_TRY(std::string send, console::Locate(*browser, ctx, "send", log));
  say(log, "点击「发表」（页面按钮）");
  if (auto first = browser->Click(ctx, send); !first) {
    if (stopped(first.error())) return first;
    if (auto second = browser->ClickTextReal(ctx, {send}, "发表"); !second) {
      if (stopped(second.error())) return second;
      return Err(first.error().wrap("点击「发表」失败: "));
    }
  }

  // From the click on the material may be out: a failure is an unconfirmed send.
  Status sent = [&]() -> Status {
    // The confirmation layer's own "发表", clicked at its place with the real mouse.
    LW_CHECK(sleepFor(ctx, kLayerIn));
    bool answered = false;
    for (int i = 0; i < 25 && !answered; i++) {
      if (i > 0) LW_CHECK(sleepFor(ctx, kLayerLook));
      auto r = browser->Eval(ctx, secondButtonScript());
      if (!r) {
        if (stopped(r.error())) return std::unexpected(r.error());
        continue;
      }
      if (r->empty()) continue;
      if (*r == "verify") return Err("需要微信扫码验证，请在浏览器里扫码后再点「重新发表」");
      answered = true;
      std::string rest = startsWith(*r, "pos:") ? r->substr(4) : *r;
      auto parts = split(rest, ",");
      double x = 0, y = 0;
      try {
        if (parts.size() < 2) break;
        x = std::stod(parts[0]);
        y = std::stod(parts[1]);
      } catch (...) {
        break;
      }
      std::string text = parts.size() > 2 ? parts[2] : "";
      say(log, fmt::format("找到确认层的「{}」，按坐标点击 ({},{})", text, static_cast<long>(x), static_cast<long>(y)));
      if (auto c = browser->ClickXY(ctx, x, y); !c && stopped(c.error())) return c;
    }
    if (!answered) say(log, "没等到第二个「发表」按钮（可能已经直接发表，或页面变了）");
    console::ReportFinds(*browser, ctx, log);

    LW_CHECK(sleepFor(ctx, kAfterSend));
    // Without the records or a title nothing proves the send: it is not reported as done.
    if (!client || title.empty()) {
      // The page is left to settle before the browser is used for anything else.
      LW_CHECK(sleepFor(ctx, kUnprovenNotice));
      return Err("点了发表，但不知道素材标题，无法在发表记录里核对，请到公众号后台确认");
    }

    // Confirmed only by the publish records.
    const std::string key = [&] {
      std::string t = trimSpace(title);
      std::string cut = cutText(t, 10);
      return cut == t ? t : cut.substr(0, cut.size() - std::string_view("…").size());
    }();
    auto until = Clock::now() + 90s;
    for (;;) {
      if (auto records = client->PublishRecords(ctx)) {
        for (const auto& t : *records) {
          if (contains(t, key)) {
            say(log, "发表记录里已出现这条，确认发表成功");
            return {};
          }
        }
      }
      LW_CHECK(ctx->check());
      auto left = until - Clock::now();
      if (left <= Duration::zero()) break;
      LW_CHECK(sleepFor(ctx, std::min<Duration>(5s, left)));
    }
    return Err("点了发表，但发表记录里还没出现这条（视频可能还在转码/审核，稍后再试一次）");
  }();
  if (!sent) return Err(sentUnconfirmed(sent.error()));
  return {};
}

bool isMaterialId(const std::string& id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
}

Result<std::string> resendMaterial(const Ctx& ctx, const Logger& log, const mp::Account& acc,
                                   const std::string& materialID, const PublishEnv& env) {
  if (!isMaterialId(materialID)) return Err("素材 id 格式不对");
  auto b = env.browserFor(ctx, acc);
  if (!b) return Err(b.error().wrap("打开发布页失败: "));
  LW_CHECK(console::EnterBackend(**b, ctx, kResendLoginWait, log));
  std::string token = console::CgiToken(**b, ctx);
  if (token.empty()) token = acc.token;
  // The records are asked with the session of the browser that sends, not the stored one
  // (which may be older or, for an account never used by the protocol, empty).
  mp::Client c = env.clientFor(acc);
  c.Signer = console::signerFor(*b);
  c.Token = token;
  switch (console::refreshAsAccount(c, ctx, acc, log)) {
    case console::Refresh::taken:
      if (!c.Token.empty()) token = c.Token;
      break;
    case console::Refresh::otherAccount:
      // A browser shared by one login's accounts shows another of them: the material is not
      // this page's, and nothing is sent from it.
      return Err(fmt::format("浏览器当前登录的不是「{}」，没有发布", acc.Display()));
    case console::Refresh::notTaken:
      break;
  }
  LW_CHECK(SendExistingMaterial(ctx, b->get(), &c, token, materialID, log));
  // The entry and the count in one save; the notices by the account as held after it.
  if (env.store)
    recordAndCount(*env.store, "material:" + materialID,
                   mp::LedgerEntry{acc.id, acc.Display(), "重新发表（素材 " + materialID + "）", "",
                                   localMinuteStamp(Time::now().unix())},
                   true, log);
  return std::string("发表成功");
}

}  // namespace lanwo::publish

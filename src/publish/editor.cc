#include "publish/editor.h"

#include <fmt/format.h>

#include "base/text.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "console/entry.h"
#include "publish/dialogs.h"
#include "publish/sent.h"

namespace lanwo::publish {

using namespace std::chrono_literals;

namespace {

// Pauses of the send step, each after an action whose effect the page shows a moment later,
// and each ended early once that effect shows: a confirmation layer's button closes its layer
// (and may open the next one); a closed guide tip reveals the next one or the editor. The
// editor and its title are looked for this often while they load; a typed title or
// description reaches the page's model before it is read back.
constexpr Duration kLayerAnswered = 1200ms;
constexpr Duration kRealClickAnswered = 1800ms;
constexpr Duration kTipClosed = 900ms;
constexpr Duration kEditorLook = 200ms;
constexpr Duration kTitleLook = 250ms;
constexpr Duration kTitleWait = 10500ms;  // the page's scripts fill the title within this
constexpr Duration kTitleTyped = 600ms;
constexpr Duration kDescTyped = 400ms;
// The confirmation layers are looked for this often after the send click.
constexpr Duration kLayerLook = 200ms;

// The editor has loaded its shell: its send button shows (or the send bar, by its id).
std::string shellScript() {
  return console::withFinder("return !!(document.querySelector('#js_send')||__lwFind('send').el);");
}

std::string rendered() { return cdp::kRendered; }

// Script-clicks every rendered "我知道了" button; the number clicked.
std::string tipsScript() {
  return "(function(){var n=0;var bs=document.querySelectorAll('button');"
         "for(var i=0;i<bs.length;i++){var el=bs[i];"
         "if(String(el.innerText||el.textContent||'').trim()!=='我知道了')continue;"
         "if(!" + rendered() + ")continue;el.click();n++;}"
         "return String(n);})()";
}

// Closes the guide tips shown (logged) and waits, briefly, for them to go; how many.
Result<int> closeTips(const Ctx& ctx, cdp::Page& tab, const Logger& log) {
  auto r = tab.Eval(ctx, tipsScript());
  if (!r && stopped(r.error())) return std::unexpected(r.error());
  int n = 0;
  if (r) {
    try {
      n = std::stoi(*r);
    } catch (...) {
      n = 0;
    }
  }
  if (n > 0) {
    say(log, fmt::format("关掉了 {} 个引导提示", n));
    LW_CHECK(settle(ctx, tab, buttonGoneScript("我知道了"), kTipClosed));
  }
  return n;
}

// A control of the table is on the page.
std::string existsScript(const std::string& key) {
  return console::withFinder("return !!__lwFind(" + cdp::jsString(key) + ").el;");
}

}  // namespace

std::string sendReadyScript() {
  return console::withFinder("var el=__lwFind('send').el;return !!el&&__lwEnabled(el);");
}

std::string editorTitleScript() {
  return console::withFinder(
      "var fs=Array.prototype.slice.call(document.querySelectorAll('textarea[name=\"title\"], input[name=\"title\"]'));"
      "if(!fs.length){var f=__lwFind('editor_title').el;if(f)fs=[f];}"
      "for(var i=0;i<fs.length;i++){var el=fs[i];if(!" + rendered() + ")continue;"
      "var v=String(el.value||'').trim();if(v)return v;}"
      "var sels=['pre.js_title_place','.card_video_title, .js_appmsg_title'];"
      "for(var k=0;k<sels.length;k++){var p=document.querySelector(sels[k]);"
      "if(p){var t=String(p.innerText||p.textContent||'').trim();if(t)return t;}}"
      "for(var j=0;j<fs.length;j++){var w=String(fs[j].value||'').trim();if(w)return w;}"
      "return '';");
}

namespace {

// After a confirmation layer reading `before` was clicked: true once no layer shows, or a layer
// with other text shows one of the buttons a pass clicks.
std::string nextLayerScript(const std::string& before) {
  return dialogScript(
      "if(!d)return true;"
      "var t=String(d.innerText||'').replace(/\\s+/g,' ').trim();if(t===" + jsStr(before) + ")return false;"
      "var ok=['继续发表','发表','确定'];var bs=d.querySelectorAll('button, a');"
      "for(var i=0;i<bs.length;i++){var el=bs[i];if(!" + rendered() + ")continue;"
      "if(ok.indexOf(String(el.innerText||'').replace(/\\s+/g,''))>=0)return true;}"
      "return false;");
}

// The confirmation classifier: "avatar", "verify", "confirm" or "".
std::string confirmationScript() {
  return dialogScript("if(!d)return '';var t=String(d.innerText||d.textContent||'');"
         "function has(s){return t.indexOf(s)>=0;}"
         "if(has('未设置头像')||has('完善公众号头像'))return 'avatar';"
         "if(has('微信验证')||(has('扫码')&&has('验证')))return 'verify';"
         "if(has('群发通知')||has('定时发表')||has('继续发表'))return 'confirm';"
         "var ok=['发表','继续发表','确定','继续'];var els=d.querySelectorAll('button, a, span');"
         "for(var i=0;i<els.length;i++){"
         "var s=String(els[i].innerText||els[i].textContent||'').replace(/\\s+/g,'');"
         "if(ok.indexOf(s)>=0)return 'confirm';}"
         "return '';");
}

// The result classifier: "published", "draft", "unknown" or "".
const char* const kResultScript =
    "(function(){var u=String(location.href);"
    "var t=String(document.body?(document.body.innerText||''):'');"
    "var ok=t.indexOf('发表成功')>=0||t.indexOf('发送成功')>=0;"
    "if(u.indexOf('appmsg_edit_v2')>=0)return ok?'published':'';"
    "if(ok)return 'published';"
    "if(u.indexOf('action=list_video')>=0||u.indexOf('action=list_ex')>=0)return 'published';"
    "if(u.indexOf('cgi-bin/home')>=0)return 'published';"
    "if(u.indexOf('appmsg_edit')>=0&&u.indexOf('appmsgid=')>=0)return 'draft';"
    "return 'unknown';})()";

// The centre "x,y" of the first rendered "button, a" of a rendered dialog reading text; "".
std::string locateInDialogScript(const std::string& text) {
  return "(function(){" + console::finderScript() + "var want=" + jsStr(text) + ";"
         + allDialogsStatements() +
         "for(var i=0;i<ds.length;i++){var r=ds[i].getBoundingClientRect();"
         "if(!(r.width>0&&r.height>0))continue;"
         "var bs=ds[i].querySelectorAll('button, a');"
         "for(var j=0;j<bs.length;j++){var b=bs[j];"
         "if(String(b.innerText||'').replace(/\\s+/g,'')!==want)continue;"
         "var q=b.getBoundingClientRect();if(!(q.width>0&&q.height>0))continue;"
         "return Math.round(q.left+q.width/2)+','+Math.round(q.top+q.height/2);}}"
         "return '';})()";
}

// Parses "x,y" into two numbers.
bool parsePoint(const std::string& s, double& x, double& y) {
  auto parts = split(s, ",");
  if (parts.size() < 2) return false;
  try {
    size_t used = 0;
    x = std::stod(parts[0], &used);
    if (used == 0) return false;
    y = std::stod(parts[1], &used);
    return used > 0;
  } catch (...) {
    return false;
  }
}

// Polls the script every interval until it answers something accepted, the wait passes (the last
// answer, possibly ""), or the flow must stop (an error).
Result<std::string> pollScript(const Ctx& ctx, cdp::Page& tab, const std::string& script, Duration wait,
                               Duration interval, const std::function<bool(const std::string&)>& accept) {
  auto until = Clock::now() + wait;
  std::string last;
  for (;;) {
    LW_CHECK(ctx->check());
    auto r = tab.Eval(ctx, script);
    if (r) {
      last = *r;
      if (accept(last)) return last;
    } else if (stopped(r.error())) {
      return std::unexpected(r.error());
    } else {
      last.clear();
    }
    auto left = until - Clock::now();
    if (left <= Duration::zero()) return last;
    LW_CHECK(sleepFor(ctx, std::min<Duration>(interval, left)));
  }
}

// The send click: the real mouse on the send button, then a script click on it. A button found
// by neither way, or two that could be it, is not clicked.
Status clickSend(const Ctx& ctx, cdp::Page& tab, const Logger& log) {
  LW_TRY(std::string send, console::Locate(tab, ctx, "send", log));
  auto first = tab.Click(ctx, send);
  if (first) return {};
  if (stopped(first.error())) return first;
  auto second = tab.ClickTextReal(ctx, {send}, "发表");
  if (second) return {};
  if (stopped(second.error())) return second;
  return tab.ClickByText(ctx, {send}, "发表");
}

const char* const kAvatarError =
    "微信要求先完善公众号头像才能发表：请到「设置与开发 → 账号设置 → 公开信息」上传头像后再试";

struct Confirmations {
  enum class End { Handled, VerifyTimeout, Avatar };
  End end = End::Handled;
  int count = 0;
};

Result<Confirmations> handleConfirmations(const Ctx& ctx, cdp::Page& tab, const Logger& log, const Snapshot& snap,
                                          const EditorWaits& waits, const Asker& asker) {
  const std::string classify = confirmationScript();
  // A layer's kind, or "=published" once the page shows the send went out: no layer comes
  // after that, and the pass does not wait the rest of its time for one.
  const std::string layerOrDone = "(function(){var k=" + classify + ";if(k)return k;return " + kResultScript +
                                  "==='published'?'=published':'';})()";
  Confirmations out;
  for (int pass = 0; pass < 4; pass++) {
    LW_TRY(std::string kind, pollScript(ctx, tab, layerOrDone, waits.confirmPass, kLayerLook,
                                        [](const std::string& s) { return !s.empty(); }));
    if (kind.empty() || kind == "=published") return out;

    if (kind == "verify") {
      say(log, fmt::format("需要微信扫码验证，请用手机扫码（最多等 {}）…", console::waitText(waits.verify)));
      snap("15-verify-qr");
      std::unique_ptr<Asked> asked = raise(asker, Need{"verify", "发表前需要微信扫码验证，请用手机微信扫码", {}, {}});
      std::string shown;
      auto start = Clock::now();
      auto noted = start;
      for (;;) {
        if (asked) {
          if (auto png = tab.ShotOf(ctx, dialogScript("return d?d.getBoundingClientRect():null;"));
              png && !png->empty() && *png != shown) {
            shown = *png;
            asked->image(shown);
          }
        }
        auto left = waits.verify - (Clock::now() - start);
        if (left <= Duration::zero()) {
          snap("15-verify-timeout");
          out.end = Confirmations::End::VerifyTimeout;
          return out;
        }
        LW_CHECK(sleepFor(ctx, std::min<Duration>(2s, left)));
        auto r = tab.Eval(ctx, classify);
        if (!r && stopped(r.error())) return std::unexpected(r.error());
        if (!r || *r != "verify") {
          say(log, "微信验证已通过，继续");
          break;
        }
        if (Clock::now() - noted >= waits.verifyNote) {
          say(log, "仍在等待扫码验证…");
          noted = Clock::now();
        }
      }
      continue;
    }

    if (kind == "avatar") {
      if (auto text = visibleDialogText(tab, ctx); !text.empty()) say(log, "发表被拦：" + cutText(text, 70));
      // The send is refused either way; the cancel only clears the layer for the user.
      if (auto c = clickInDialog(tab, ctx, "取消"); c != "ok") say(log, "⚠ 没点到头像提示的「取消」（" + c + "）");
      raise(asker, Need{"avatar", kAvatarError, {}, {}});
      out.end = Confirmations::End::Avatar;
      return out;
    }

    const std::string layerText = visibleDialogText(tab, ctx);
    if (!layerText.empty()) say(log, fmt::format("发表确认框 {}：{}", out.count + 1, cutText(layerText, 70)));
    std::string clicked;
    for (const char* want : {"继续发表", "发表", "确定"}) {
      auto r = clickInVisibleDialogReal(ctx, tab, want);
      if (!r && stopped(r.error())) return std::unexpected(r.error());
      if (r && *r) {
        clicked = want;
        break;
      }
    }
    if (clicked.empty()) return out;
    say(log, fmt::format("已点「{}」（真实点击）", clicked));
    // The layer answered: no layer is left, or another one stands ready with its button. A
    // layer on its way out (buttons gone, or the same text still) is waited out, so that the
    // next pass neither clicks it again nor takes it for a layer without a button.
    LW_CHECK(settle(ctx, tab, nextLayerScript(layerText), kLayerAnswered));
    out.count++;
  }
  return out;
}

const char* const kVerifyTimeoutError = "等待微信扫码验证超时，已中止（扫码通过后可重新发布）";
const char* const kTitleEmptyError = "发表页的标题是空的，已中止（请到后台手动补标题）";

std::string currentURL(const Ctx& ctx, cdp::Page& tab) {
  auto u = tab.CurrentURL(ctx);
  return u ? *u : std::string();
}

}  // namespace

std::string jsStr(const std::string& s) { return cdp::jsString(s); }

Result<bool> clickInVisibleDialogReal(const Ctx& ctx, cdp::Page& page, const std::string& text) {
  const std::string locate = locateInDialogScript(text);
  LW_TRY(std::string at, page.Eval(ctx, locate));
  bool clicked = false;
  for (int i = 0; i < 3 && !at.empty(); i++) {
    double x = 0, y = 0;
    if (!parsePoint(at, x, y)) break;
    LW_CHECK(page.ClickXY(ctx, x, y));
    clicked = true;
    // The click answered once the button has gone; only one still there after the whole
    // pause is clicked again. After a click the page may already be on its way elsewhere: a
    // script that fails then means the element is gone.
    bool gone = false;
    for (const auto until = Clock::now() + kRealClickAnswered;;) {
      LW_CHECK(sleepFor(ctx, std::min<Duration>(150ms, std::max<Duration>(until - Clock::now(), Duration::zero()))));
      auto again = page.Eval(ctx, locate);
      if (!again) {
        if (stopped(again.error())) return std::unexpected(again.error());
        gone = true;
        break;
      }
      at = *again;
      if (at.empty() || Clock::now() >= until) break;
    }
    if (gone) break;
  }
  return clicked;
}

namespace {

// The console refused the send for a missing avatar: nothing went out.
struct AvatarRefused : ErrorDetail {};
// The page ended on what looks like a saved draft.
struct LooksLikeDraft : ErrorDetail {};

// Whether the publish records list title within wait (asked every 3 s); false when stopped.
bool recordsHold(const Ctx& ctx, const EditorInputs& in, const std::string& title, Duration wait) {
  auto until = Clock::now() + wait;
  for (;;) {
    auto found = in.CheckPublished(ctx, title);
    if (found && *found) return true;
    if (ctx->done()) return false;
    auto left = until - Clock::now();
    if (left <= Duration::zero()) return false;
    if (!sleepFor(ctx, std::min<Duration>(3s, left))) return false;
  }
}

// Steps 11–14, after the send click: the confirmation layers, the older editor's second send,
// and the outcome the page shows. No error: published.
Status afterSendClick(const Ctx& ctx, cdp::Page& tab, const Logger& log, const EditorWaits& waits,
                      const Snapshot& snap, const Asker& asker) {
  auto avatar = [&](const char* text) {
    snap("15-need-avatar");
    return Err(Error::withDetail(text, AvatarRefused{}));
  };
  // 11. Confirmations (the first layer shows up to two seconds after the click on a loaded
  // console; the first pass looks for it from the start).
  LW_TRY(Confirmations conf, handleConfirmations(ctx, tab, log, snap, waits, asker));
  if (conf.end == Confirmations::End::VerifyTimeout) return Err(kVerifyTimeoutError);
  if (conf.end == Confirmations::End::Avatar) return avatar(kAvatarError);
  if (conf.count > 0) say(log, fmt::format("发表确认已处理 {} 层", conf.count));

  // 12. The console moved to the older video message editor: send once more there.
  snap("14-send-clicked");
  if (conf.count == 0) {
    std::string url = currentURL(ctx, tab);
    if (contains(url, "appmsg_edit") && !contains(url, "appmsg_edit_v2") && contains(url, "appmsgid=")) {
      say(log, "已进入视频消息编辑页，再点一次「发表」");
      if (auto probe = tab.ProbeButton(ctx, "发表"); !probe.empty()) say(log, "发表按钮状态：" + probe);
      say(log, "点击「发表」");
      auto again = clickSend(ctx, tab, log);
      if (!again && stopped(again.error())) return again;
      if (again) {
        LW_TRY(Confirmations more, handleConfirmations(ctx, tab, log, snap, waits, asker));
        if (more.end == Confirmations::End::VerifyTimeout) return Err(kVerifyTimeoutError);
        if (more.end == Confirmations::End::Avatar) return avatar("微信要求先完善公众号头像才能发表");
        if (more.count > 0) say(log, fmt::format("发表确认已处理 {} 层", more.count));
      }
    }
  }

  // 13. The outcome as the page shows it.
  LW_TRY(std::string result, pollScript(ctx, tab, kResultScript, waits.result, 1500ms, [](const std::string& s) {
           return !s.empty() && s != "unknown";
         }));

  // 14. A page that looks like a draft is checked against the records by the caller, as is
  // every other outcome that is not a plain success.
  snap("16-sent");
  std::string url = currentURL(ctx, tab);
  if (result == "published") {
    say(log, "发表完成，当前页面：" + cutText(url, 120));
    return {};
  }
  if (result == "draft") {
    say(log, "页面看起来像存了草稿，去发表记录核对…");
    return Err(Error::withDetail(
        "视频只被保存成草稿，没有真正发表（发表记录里查不到这条；常见原因：视频还在审核/转码，或该账号暂时不能群发）",
        LooksLikeDraft{}));
  }
  return Err(fmt::format("已点发表，但无法确认结果（当前页面：{}），请到公众号后台确认", url));
}

}  // namespace

Status PublishMaterialEditor(const Ctx& ctx, cdp::Page& tab, const Logger& log, const EditorInputs& in) {
  const EditorWaits& waits = in.Waits;
  const Snapshot snap = snapshotter(tab, ctx, in.DebugDir, log);

  // 1–2. The editor shell.
  LW_TRY(bool shell, settle(ctx, tab, shellScript(), waits.shell));
  if (!shell) {
    snap("10-editor-not-loaded");
    return Err(fmt::format("发表编辑页没有加载出来（当前：{}）", currentURL(ctx, tab)));
  }
  snap("10-shell-loaded");

  // 3. Guide tips, until a title field exists.
  {
    const std::string hasTitle = existsScript("editor_title");
    auto until = Clock::now() + waits.tips;
    bool loaded = false;
    while (Clock::now() < until) {
      LW_CHECK(ctx->check());
      LW_TRY(int n, closeTips(ctx, tab, log));
      if (n > 0) continue;
      auto has = tab.EvalBool(ctx, hasTitle);
      if (!has && stopped(has.error())) return std::unexpected(has.error());
      if (has && *has) {
        loaded = true;
        break;
      }
      LW_CHECK(sleepFor(ctx, kEditorLook));
    }
    if (!loaded) {
      snap("12-editor-not-loaded");
      return Err("关掉提示后编辑器仍未加载（可能素材还在转码/审核，或已被删除）");
    }
  }
  snap("12-editor-loaded");

  // 5. The title the page shows.
  const std::string readTitle = editorTitleScript();
  auto titleOnce = [&]() -> Result<std::string> {
    auto r = tab.Eval(ctx, readTitle);
    if (!r) {
      if (stopped(r.error())) return std::unexpected(r.error());
      return std::string();
    }
    return trimSpace(*r);
  };
  // The page's scripts fill the title a moment after the editor shows.
  std::string title;
  for (const auto until = Clock::now() + kTitleWait;;) {
    LW_TRY(title, titleOnce());
    if (!title.empty() || Clock::now() >= until) break;
    LW_CHECK(sleepFor(ctx, kTitleLook));
  }

  // 6. An empty title is filled from the video's.
  if (title.empty()) {
    if (trimSpace(in.Title).empty()) {
      snap("12-title-empty");
      return Err(kTitleEmptyError);
    }
    const std::string typed = firstChars(in.Title, 64);
    say(log, "发表页标题是空的，按素材标题补上：" + cutText(typed, 40));
    auto field = console::Locate(tab, ctx, "editor_title", log);
    if (!field && stopped(field.error())) return std::unexpected(field.error());
    if (auto t = field ? tab.FocusAndType(ctx, *field, typed) : Status(std::unexpected(field.error())); !t) {
      if (stopped(t.error())) return t;
      say(log, "⚠ 补标题失败：" + t.error().message());
    }
    LW_CHECK(sleepFor(ctx, kTitleTyped));
    LW_TRY(title, titleOnce());
    if (title.empty()) {
      snap("12-title-empty");
      return Err(kTitleEmptyError);
    }
  }

  // 7.
  say(log, "发表页标题：" + cutText(title, 60));

  // 8. Description.
  if (!trimSpace(in.Desc).empty()) {
    auto has = tab.EvalBool(ctx, existsScript("desc"));
    if (!has && stopped(has.error())) return std::unexpected(has.error());
    if (has && *has) {
      const std::string desc = firstChars(in.Desc, 120);
      auto field = console::Locate(tab, ctx, "desc", log);
      if (!field && stopped(field.error())) return std::unexpected(field.error());
      auto t = field ? tab.FocusAndType(ctx, *field, desc) : Status(std::unexpected(field.error()));
      if (t) {
        say(log, "已填入简介：" + cutText(desc, 40));
        LW_CHECK(sleepFor(ctx, kDescTyped));
      } else if (stopped(t.error())) {
        return t;
      }
    } else {
      say(log, "素材里有简介，但这个发布页没有简介框，跳过");
    }
  }

  // A guide tip that came after the editor showed would sit over the send button.
  LW_CHECK(closeTips(ctx, tab, log));

  // 9. The send button.
  LW_TRY(bool ready, settle(ctx, tab, sendReadyScript(), waits.sendReady));
  if (!ready) {
    snap("13-send-disabled");
    return Err("「发表」按钮一直不可点（可能还有必填项没填）");
  }

  // 10. Send. A stop before the click ends the step here; the click itself runs to its end
  // under the context that outlives the send.
  LW_CHECK(ctx->check());
  const Ctx& after = in.AfterSend ? in.AfterSend : ctx;
  if (auto probe = tab.ProbeButton(after, "发表"); !probe.empty()) say(log, "发表按钮状态：" + probe);
  say(log, "点击「发表」");
  if (auto s = clickSend(after, tab, log); !s) {
    // A click cut short may have reached the page.
    if (stopped(s.error())) return Err(sentUnconfirmed(s.error()));
    snap("14-click-send-fail");
    return Err(s.error().wrap("点击「发表」失败: "));
  }

  // From here on the video may be out: a failure is an unconfirmed send, after the records
  // were asked whether it went out after all.
  const Snapshot sentSnap = snapshotter(tab, after, in.DebugDir, log);
  Status st = afterSendClick(after, tab, log, waits, sentSnap, in.Ask);
  if (st || st.error().is<AvatarRefused>()) return st;
  if (!after->done() && in.CheckPublished) {
    if (!st.error().is<LooksLikeDraft>())
      say(log, "没能确认发表结果（" + cutText(st.error().message(), 60) + "），去发表记录核对…");
    if (recordsHold(after, in, title, waits.records)) {
      say(log, "发表记录里已有这条，确认发表成功");
      return {};
    }
  }
  return Err(sentUnconfirmed(st.error()));
}

}  // namespace lanwo::publish

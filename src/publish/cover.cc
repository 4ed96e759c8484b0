#include "publish/cover.h"

#include <fmt/format.h>

#include "base/text.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "platform/files.h"
#include "publish/dialogs.h"

namespace lanwo::publish {

using namespace std::chrono_literals;

namespace {

// Pauses of the cover steps. The console animates its cover dialog in and builds its parts
// after the title shows; a file handed to its input is read and previewed before "下一步"
// takes it; each step of the dialog renders the next before it answers clicks; a chosen
// recommended tile is marked (or opens a cover editor) a moment after the click; the
// originality dialog's close animation ends before the page takes the next click. All but the
// file's reading end early, once what they wait for shows.
constexpr Duration kCoverDialogSettle = 600ms;
constexpr Duration kCoverFileRead = 1200ms;
constexpr Duration kCoverStepRender = 1200ms;
constexpr Duration kCoverTileMarked = 1200ms;
constexpr Duration kOriginalClosed = 400ms;

const char* const kCoverDialogTitle = "选择视频封面";
const char* const kMarkedFile = "input[data-lw-file=\"1\"]";
const char* const kNextText = "下一步";
const char* const kMarkedTile = "[data-lw-cover=\"1\"]";
const char* const kOriginalText = "原创声明";
const char* const kOriginalAgreement = "原创声明及相关功能使用协议";

// The dialog shows its file input.
std::string fileInputShownScript() {
  return dialogScript("return !!(d&&d.querySelector('input[type=\"file\"]'));");
}

// The dialog's next step shows: no "下一步" left, a "完成" or "确定" rendered.
std::string cropStepShownScript() {
  return dialogScript(
      "if(!d)return false;var next=false,done=false;var bs=d.querySelectorAll('button,a,span');"
      "for(var i=0;i<bs.length;i++){var el=bs[i];if(!" + std::string(cdp::kRendered) + ")continue;"
      "var t=String(el.innerText||el.textContent||'').trim();"
      "if(t===" + cdp::jsString(kNextText) + ")next=true;if(t==='完成'||t==='确定')done=true;}"
      "return done&&!next;");
}

// Marks the dialog's first file input: "ok", "noinput" or "nodialog".
std::string markFileScript() {
  return dialogScript(
      "if(!d)return 'nodialog';"
      "var f=d.querySelector('input[type=\"file\"]');"
      "if(!f)return 'noinput';"
      "f.setAttribute('data-lw-file','1');return 'ok';");
}

// The dialog's first "下一步" button is clickable.
std::string nextReadyScript() {
  return dialogScript(
      "if(!d)return false;"
      "var bs=d.querySelectorAll('button');"
      "for(var i=0;i<bs.length;i++){var b=bs[i];"
      "if(String(b.innerText||b.textContent||'').trim()!==" + cdp::jsString(kNextText) + ")continue;"
      "if(b.disabled)return false;"
      "if(/weui-desktop-btn_disabled/.test(String(b.className||'')))return false;"
      "return true;}"
      "return false;");
}

// Marks the first recommended cover tile that shows an image and has a box: "ok:<index>" or
// "none".
std::string markTileScript() {
  return console::withFinder(
      "var old=document.querySelectorAll('[data-lw-cover]');"
      "for(var k=0;k<old.length;k++)old[k].removeAttribute('data-lw-cover');"
      "var ts=__lwFind('tiles').els;"
      "for(var i=0;i<ts.length;i++){var t=ts[i];"
      "if(String(t.className||'').indexOf('_empty')>=0)continue;"
      "if(t.tagName!=='IMG'&&!t.querySelector('img'))continue;"
      "var r=t.getBoundingClientRect();if(!(r.width>0&&r.height>0))continue;"
      "t.setAttribute('data-lw-cover','1');return 'ok:'+i;}"
      "return 'none';");
}

// The originality switch (the first rendered one): "on", "off" or "notfound".
std::string switchStateScript() {
  return console::withFinder("var el=__lwFind('original').el;if(!el)return 'notfound';return el.checked?'on':'off';");
}

std::string switchToggleScript() {
  return console::withFinder(
      "var el=__lwFind('original').el;if(!el)return 'notfound';if(!el.checked)el.click();return el.checked?'on':'fail';");
}

// Ticks the agreement box of the originality notice: "on", "fail", "notfound" or "nodialog".
std::string tickAgreementScript() {
  return dialogScript(
      "if(!d)return 'nodialog';"
      "var ls=d.querySelectorAll('label');"
      "for(var i=0;i<ls.length;i++){var l=ls[i];"
      "if(String(l.innerText||l.textContent||'').indexOf(" + cdp::jsString(kOriginalAgreement) + ")<0)continue;"
      "var box=l.querySelector('input[type=\"checkbox\"]');if(!box)continue;"
      "if(!box.checked)box.click();"
      "return box.checked?'on':'fail';}"
      "return 'notfound';");
}

}  // namespace

Status setCover(const Ctx& ctx, cdp::Page& page, const std::string& coverPath, const Snapshot& snap,
                const Logger& log, const FlowWaits& waits) {
  say(log, fmt::format("设置封面：{}", platform::baseName(coverPath)));

  auto library = console::Locate(page, ctx, "cover_library", log);
  if (!library) return Err(library.error().wrap("点「从图片库选择」失败: "));
  LW_CHECK_WRAP(page.Click(ctx, *library), "点「从图片库选择」失败: ");

  if (!page.WaitJS(ctx, dialogHasTextScript(kCoverDialogTitle), waits.coverDialog)) {
    snap("05-no-dialog");
    return Err("封面弹窗没出现");
  }
  LW_CHECK(settle(ctx, page, fileInputShownScript(), kCoverDialogSettle));
  snap("05-dialog-open");

  LW_TRY(std::string marked, page.Eval(ctx, markFileScript()));
  if (marked != "ok") return Err(fmt::format("封面弹窗里没找到文件输入（{}）", marked));

  LW_CHECK_WRAP(page.SetFileInput(ctx, kMarkedFile, coverPath), "上传封面图失败: ");
  LW_CHECK(sleepFor(ctx, kCoverFileRead));
  snap("05-cover-uploaded");

  if (!page.WaitJS(ctx, nextReadyScript(), waits.coverNext)) {
    snap("05-next-disabled");
    return Err("封面图上传后「下一步」一直不可点");
  }
  {
    auto r = tryClickInDialog(page, ctx, kNextText);
    if (!r) return Err(fmt::format("点「下一步」失败（{}）", r.error().message()));
    if (*r != "ok") return Err(fmt::format("点「下一步」失败（{}）", *r));
  }
  LW_CHECK(settle(ctx, page, cropStepShownScript(), kCoverStepRender));
  snap("05-crop");

  std::string confirmed;
  for (const char* text : {"完成", "确定"}) {
    if (clickInDialog(page, ctx, text) == "ok") {
      confirmed = text;
      break;
    }
  }
  if (confirmed.empty()) {
    snap("05-confirm-fail");
    return Err("封面裁剪页没找到「完成/确定」");
  }
  say(log, fmt::format("封面裁剪已确认（{}）", confirmed));

  if (page.WaitJS(ctx, dialogClosedScript(), waits.coverClose)) say(log, "封面已设置");
  else say(log, "封面弹窗没有自动关闭（继续）");
  return Ok();
}

Status selectAutoCover(const Ctx& ctx, cdp::Page& page, const Snapshot& snap, const Logger& log,
                       const FlowWaits& waits) {
  LW_TRY(std::string marked, page.Eval(ctx, markTileScript()));
  if (marked == "none" || !startsWith(marked, "ok:")) return Err("没找到可选的推荐封面");

  say(log, "选中系统推荐封面…");
  // The console marks the chosen tile by a change of its class (or opens a cover editor).
  const std::string tileClass =
      std::string("(function(){var t=document.querySelector(") + cdp::jsString(kMarkedTile) +
      ");return t?String(t.className||''):null;})()";
  auto before = page.Eval(ctx, tileClass);
  if (!before && stopped(before.error())) return std::unexpected(before.error());
  LW_CHECK_WRAP(page.ClickSelector(ctx, kMarkedTile), "点击推荐封面失败: ");
  const std::string shown = before ? "(" + tileClass + "!==" + cdp::jsString(*before) + "||" +
                                          dialogHasTextScript("封面") + ")"
                                    : dialogHasTextScript("封面");
  LW_CHECK(settle(ctx, page, shown, kCoverTileMarked));
  snap("05b-auto-cover-clicked");

  if (contains(visibleDialogText(page, ctx), "封面")) {
    for (const char* text : {"完成", "确定"}) {
      if (clickInDialog(page, ctx, text) == "ok") {
        say(log, fmt::format("封面编辑已确认（{}）", text));
        break;
      }
    }
    if (page.WaitJS(ctx, dialogClosedScript(), waits.autoCoverClose)) say(log, "已选中系统推荐封面");
    return Ok();
  }
  say(log, "已选中系统推荐封面");
  return Ok();
}

Status activateOriginal(const Ctx& ctx, cdp::Page& page, const Logger& log, const FlowWaits& waits) {
  LW_TRY(std::string state, page.Eval(ctx, switchStateScript()));
  if (state == "on") {
    say(log, "原创声明已是开启状态");
    return Ok();
  }
  if (state == "notfound") return Err("页面上找不到原创声明开关");

  LW_TRY(std::string toggled, page.Eval(ctx, switchToggleScript()));
  if (toggled == "on") {
    say(log, "已勾选原创声明");
    return Ok();
  }

  if (!page.WaitJS(ctx, dialogHasTextScript(kOriginalText), waits.originalDialog))
    return Err("点开原创声明后没有出现须知弹窗");

  LW_TRY(std::string ticked, page.Eval(ctx, tickAgreementScript()));
  if (ticked != "on") return Err(fmt::format("原创声明协议没勾上（{}）", ticked));

  LW_TRY(std::string ok, tryClickInDialog(page, ctx, "确定"));
  if (ok != "ok") return Err(fmt::format("原创声明弹窗里没找到「确定」（{}）", ok));

  if (!page.WaitJS(ctx, dialogClosedScript(), waits.originalClose)) return Err("原创声明弹窗没有关闭");

  LW_CHECK(settle(ctx, page, "(" + switchStateScript() + "==='on')", kOriginalClosed));
  LW_TRY(std::string after, page.Eval(ctx, switchStateScript()));
  if (after != "on") return Err("点了确定但开关仍是关闭状态");
  say(log, "已勾选原创声明");
  return Ok();
}

}  // namespace lanwo::publish

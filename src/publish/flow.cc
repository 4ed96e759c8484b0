/*
 * Works through one browser tab from top to bottom: each numbered step of PublishVideo leaves the
 * page in the state the next one needs, and most of them leave a numbered snapshot. Trouble with
 * the cover, the originality tick or the agreement is logged and the flow goes on, except when the
 * page refuses originality for a short video; the other steps end the flow with an error. After
 * the form is filled the path splits three ways: a dry run stops there, a direct publish moves to
 * the editor tab and hands over to PublishMaterialEditor, and a plain save goes to saveWithVerify.
 * The last functions turn a console client into the callbacks that PublishOptions carries.
 */
#include "publish/flow.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "base/text.h"
#include "cdp/script.h"
#include "console/controls.h"
#include "console/entry.h"
#include "console/page.h"
#include "mp/origin.h"
#include "platform/files.h"
#include "publish/cover.h"
#include "publish/dialogs.h"
#include "publish/editor.h"

namespace lanwo::publish {

using namespace std::chrono_literals;

namespace {

// Formatted at run time with the token as its single argument, so a stray brace or a second
// placeholder would compile and then throw when the address is built.
const char* const kVideoPage =
    "/cgi-bin/appmsg?t=media/videomsg_edit&action=video_edit&type=15&isNew=1&token={}&lang=zh_CN";
const char* const kAgreementText = "公众平台视频上传服务规则";
const char* const kEditorMark = "appmsg_edit_v2";
// Counted in characters, not bytes. The log line about the cut spells the number out, so the two
// have to change together.
constexpr size_t kTitleMax = 64;
constexpr int kSubmitDialogsPerSave = 4;
constexpr Duration kDefaultUploadTimeout = 20min;
constexpr Duration kLoginWait = 3min;
constexpr Duration kReportEvery = 15s;
// At most this long, the page's top tip slides away before the controls under it take
// clicks; "保存并发表" opens its "提交视频" confirmation (or the editor tab) a moment after the
// click. Both waits end as soon as what they wait for shows.
constexpr Duration kTipGone = 400ms;
constexpr Duration kSavePublishAnswer = 1500ms;

// The upload is done: the success text, or a percentage of at least 100.
const char* const kUploadDoneScript =
    "(function(){var t=String((document.body&&document.body.innerText)||'');"
    "if(t.indexOf('视频上传成功')>=0)return true;"
    "var re=/已上传\\s*[:：]\\s*(\\d+(?:\\.\\d+)?)\\s*%/g;var m;"
    "while((m=re.exec(t))!==null){if(parseFloat(m[1])>=100)return true;}"
    "return false;})()";

// Ticks the upload agreement: "on", "fail" or "notfound".
std::string agreementScript() {
  // The box is clicked only when it is unticked, because a click on a ticked one would clear it.
  // The answer is read back after the click, so "on" means the box really holds the tick. A label
  // with no checkbox inside it is passed over, which is why a matching text alone can still end in
  // "notfound".
  return std::string(
             "(function(){var ls=document.querySelectorAll('label');"
             "for(var i=0;i<ls.length;i++){var el=ls[i];"
             "if(!") + cdp::kRendered + ")continue;"
             "if(String(el.innerText||el.textContent||'').trim().indexOf(" + cdp::jsString(kAgreementText) + ")<0)continue;"
             "var box=el.querySelector('input[type=\"checkbox\"]');if(!box)continue;"
             "if(!box.checked)box.click();"
             "return box.checked?'on':'fail';}"
             "return 'notfound';})()";
}

// Why a video file cannot be handed to the page (the whole message), or nothing.
std::optional<std::string> unreadable(const std::string& path) {
  // Opened only to learn whether it can be; nothing is read from it here.
  auto f = platform::InFile::open(path);
  if (f) return std::nullopt;
  if (f.error().is<platform::NotRegularFile>()) return fmt::format("无法读取视频文件 {}: 不是普通文件", path);
  // The system's reason, without the "open <path>: " the platform puts before it.
  std::string why = f.error().message();
  // For "/v/a.mp4" a message "open /v/a.mp4: denied" becomes "denied", since the line below names
  // the path itself. A message without that lead is kept whole.
  if (const std::string lead = "open " + path + ": "; why.starts_with(lead)) why.erase(0, lead.size());
  return fmt::format("无法读取视频文件 {}: {}", path, why);
}

// Releases an attached tab when the flow leaves.
struct Release {
  std::function<void()> fn;
  // The test matters: calling an empty std::function throws, and a throw that leaves a destructor
  // ends the program.
  ~Release() {
    if (fn) fn();
  }
};

// Closes a tab the flow opened when the flow leaves: under a bound of its own, since the flow
// may leave because its own context ended. A browser that has gone took the tab with it.
struct CloseTab {
  // Borrowed, like the logger below: both must outlive this object.
  cdp::Browser* browser;
  std::string targetId;
  const Logger& log;
  // A destructor has no result to return, so a tab that stays open is only logged and the outcome
  // of the publish does not change.
  ~CloseTab() {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), 20s);
    auto st = browser->CloseTab(ctx, targetId);
    cancel();
    if (!st && !st.error().is<cdp::BrowserClosed>()) say(log, "⚠ 发表页没能关掉：" + st.error().message());
  }
};

}  // namespace

// Tries each mark in turn and passes over those not followed by a colon, a number and a percent
// sign. "已上传 3 个，已上传：37.5%" fails at the first mark for want of a colon and gives 37 at the
// second.
int uploadPercent(const std::string& text) {
  static const std::string kMark = "已上传";
  static const std::string kWideColon = "：";
  // Knows only ASCII white space. It never moves past text.size(), so the index stays a valid
  // start for the compare() below.
  auto skipSpaces = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) i++;
    return i;
  };
  for (size_t p = text.find(kMark); p != std::string::npos; p = text.find(kMark, p + 1)) {
    size_t i = skipSpaces(p + kMark.size());
    if (i < text.size() && text[i] == ':') i++;
    else if (text.compare(i, kWideColon.size(), kWideColon) == 0) i += kWideColon.size();
    else continue;
    i = skipSpaces(i);
    size_t digits = i;
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits stop counting once v reaches 1000000, so v is at most 9999999 and the cast to int
      // below cannot overflow, however long the run of digits is.
      if (v < 1000000) v = v * 10 + (text[i] - '0');
      i++;
    }
    if (i == digits) continue;
    // The fraction is stepped over and dropped, not rounded: "99.9%" gives 99. A dot without
    // digits after it leaves i on the dot, so the percent test fails and the search goes on.
    if (i < text.size() && text[i] == '.') {
      size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') j++;
      if (j > i + 1) i = j;
    }
    i = skipSpaces(i);
    if (i < text.size() && text[i] == '%') return static_cast<int>(v);
  }
  return -1;
}

Status PublishVideo(const Ctx& ctx, cdp::Browser* browser, const std::string& token, const Logger& log,
                    const mp::VideoItem& item, const PublishOptions& opts) {
  const FlowWaits& waits = opts.Waits;
  if (!browser) return Err("没有可用的浏览器");
  if (token.empty()) return Err("账号 token 为空，请重新登录");
  Duration uploadTimeout = opts.UploadTimeout > Duration::zero() ? opts.UploadTimeout : kDefaultUploadTimeout;
  cdp::Page& page = *browser;
  Snapshot snap = snapshotter(page, ctx, opts.DebugDir, log);
  // A function of the token, because a login on the way can bring another token and the address is
  // then built again.
  auto pageAddress = [](const std::string& tok) {
    return mp::consoleOrigin() + fmt::format(fmt::runtime(kVideoPage), tok);
  };

  // 1. The video page, logged in, in the tab in front (the page takes real clicks only there).
  LW_CHECK(page.BringToFront(ctx));
  say(log, fmt::format("打开视频发布页（token={}…）", mp::tokenHead(token)));
  LW_CHECK_WRAP(page.Navigate(ctx, pageAddress(token)), "打开视频发布页失败: ");
  if (console::IsReloginPage(page, ctx)) {
    say(log, "发布页提示需要重新登录，正在点「登录」…");
    LW_CHECK_WRAP(console::EnsureLoggedIn(page, ctx, kLoginWait, log, opts.Ask), "登录态已失效且没有完成扫码：");
    // Without a token on the page there is no second navigation; the wait for the upload control
    // below then decides whether the login led anywhere.
    std::string fresh = console::CgiToken(page, ctx);
    if (!fresh.empty()) {
      say(log, fmt::format("重新打开发布页（token={}…）", mp::tokenHead(fresh)));
      LW_CHECK_WRAP(page.Navigate(ctx, pageAddress(fresh)), "重新打开视频发布页失败: ");
    }
  }

  auto control = page.WaitJS(ctx, console::withFinder("return !!__lwFind('upload').el;"), waits.uploadControl);
  if (!control) {
    // A stop goes out unchanged before the page is examined, so that it is not reported as an
    // expired login or a missing control.
    if (stopped(control.error())) return std::unexpected(control.error());
    auto text = page.PageText(ctx);
    if (text && (contains(*text, "登录") || contains(*text, "重新登录"))) return Err("登录态已失效，请重新扫码登录");
    // Two candidates are not a missing control: the page changed and nothing is chosen by guess.
    auto located = console::Locate(page, ctx, "upload", log);
    snap("01-no-upload-control");
    // Recognised by the wording of Locate's message: if that text changes, this case falls through
    // to the general error below.
    if (!located && contains(located.error().message(), "不止一个")) return std::unexpected(located.error());
    return Err("视频发布页没有加载出上传控件（微信可能改版，或该公众号没有视频权限）");
  }
  snap("01-ready");
  // The tip need not be there; when nothing was clicked the flow simply goes on without the wait.
  if (page.ClickByText(ctx, {"button"}, "知道了")) {
    say(log, "关闭了顶部提示");
    LW_CHECK(settle(ctx, page, buttonGoneScript("知道了"), kTipGone));
  }

  // 2. The upload.
  say(log, fmt::format("上传视频：{}（{:.1f} MB）", platform::baseName(item.Path),
                       static_cast<double>(item.SizeBytes) / (1024.0 * 1024.0)));
  // Three checks share one failure exit. The file comes first, so an unreadable one is reported
  // with its reason before the page is touched, and the control is located again right before it
  // is used.
  Status picked = Ok();
  if (auto why = unreadable(item.Path)) picked = Err(*why);
  else if (auto upload = console::Locate(page, ctx, "upload", log); !upload) picked = std::unexpected(upload.error());
  else picked = page.SetFileInput(ctx, *upload, item.Path);
  if (!picked) {
    snap("02-setfile-fail");
    return std::unexpected(picked.error().wrap("选择视频文件失败: "));
  }
  snap("02-file-selected");
  say(log, "等待上传（大文件可能要几分钟）…");
  {
    int last = -1;
    bool reported = false;
    auto waitStart = Clock::now();
    auto clockFrom = waitStart;
    // Reports a percentage only when it changed, otherwise the time waited, at least 15 seconds
    // apart. A percentage line does not restart that clock: 37% first seen at 10 s is logged, and
    // the same 37% at 16 s gives "已等待" with 16 s. Page text that cannot be read counts as no
    // percentage.
    auto reporter = [&](Duration) {
      auto text = page.PageText(ctx);
      int pct = text ? uploadPercent(*text) : -1;
      if (pct >= 0 && (!reported || pct != last)) {
        last = pct;
        reported = true;
        say(log, fmt::format("已上传 {}%", pct));
        return;
      }
      auto now = Clock::now();
      if (now - clockFrom >= kReportEvery) {
        say(log, fmt::format("已等待 {}", console::waitText(now - waitStart)));
        clockFrom = now;
      }
    };
    auto done = page.WaitJS(ctx, kUploadDoneScript, uploadTimeout, reporter);
    if (!done) {
      if (stopped(done.error())) return std::unexpected(done.error().wrap("视频上传中断: "));
      snap("03-upload-timeout");
      return Err(fmt::format("视频上传没有在 {} 内完成: {}", console::waitText(uploadTimeout), done.error().message()));
    }
  }
  say(log, "视频上传完成");
  snap("03-uploaded");

  // 3. The title, cut to what the page takes.
  std::string title = item.Title;
  // A title of 70 characters is typed as its first 64. The cut form is also what saveWithVerify
  // looks for in the material list, while the editor step is given the uncut item.Title.
  if (charCount(title) > kTitleMax) {
    title = firstChars(title, kTitleMax);
    say(log, "标题超过 64 字，已截断");
  }
  auto titleInput = console::Locate(page, ctx, "title", log);
  if (!titleInput) {
    if (stopped(titleInput.error())) return std::unexpected(titleInput.error());
    snap("04-title-fail");
    return std::unexpected(titleInput.error().wrap("填写标题失败: "));
  }
  if (auto typed = page.FocusAndType(ctx, *titleInput, title); !typed) {
    snap("04-title-fail");
    return std::unexpected(typed.error().wrap("填写标题失败: "));
  }
  {
    // Reads the field back, because typing without an error does not prove that the page kept the
    // text. The save is later recognised by this title, so a difference has to end the flow here.
    // Doubled braces are fmt's escape for single ones.
    auto value = page.Eval(ctx, fmt::format("(function(){{var el=document.querySelector({});"
                                            "return el?String(el.value||''):'';}})()",
                                            cdp::jsString(*titleInput)));
    if (!value) return std::unexpected(value.error().wrap("填写标题失败: "));
    if (trimSpace(*value) != trimSpace(title)) {
      snap("04-title-mismatch");
      return Err(fmt::format("标题没写进输入框（实际：{}）", quote(*value)));
    }
  }
  say(log, fmt::format("标题：{}", title));

  // 4. Cover and originality.
  if (!item.CoverPath.empty()) {
    // When a given cover fails, selectAutoCover is not tried: it belongs to the branch without a
    // cover path.
    if (auto st = setCover(ctx, page, item.CoverPath, snap, log, waits); !st) {
      say(log, fmt::format("⚠ 设置封面失败，将使用网页自动封面：{}", st.error().message()));
      snap("05-cover-fail");
    }
  } else if (auto st = selectAutoCover(ctx, page, snap, log, waits); !st) {
    say(log, fmt::format("⚠ 选用系统推荐封面失败：{}", st.error().message()));
  }
  if (opts.Original) {
    if (auto st = activateOriginal(ctx, page, log, waits); !st)
      say(log, fmt::format("⚠ 原创声明没勾上：{}", st.error().message()));
    snap("06-original");
    // Read whether or not the tick succeeded, since the page gives its refusal in a toast. This
    // refusal ends the flow; other originality failures are only logged.
    std::string toast = console::ToastText(page, ctx);
    if (contains(toast, "才能声明原创") || contains(toast, "大于10秒")) {
      say(log, fmt::format("微信提示：{}", toast));
      return Err("视频时长不足 10 秒，微信不允许声明原创；请在界面上取消勾选「声明原创」后重试");
    }
  }

  // 5. The upload agreement.
  if (auto agreed = page.Eval(ctx, agreementScript()); !agreed) {
    say(log, fmt::format("⚠ 勾选同意条款时出错：{}", agreed.error().message()));
  } else if (*agreed == "on") {
    say(log, "已勾选「我已阅读并同意」");
  } else if (*agreed == "notfound") {
    say(log, "⚠ 没找到「我已阅读并同意」复选框");
  } else {
    say(log, fmt::format("⚠ 「我已阅读并同意」勾选失败（{}）", *agreed));
  }
  snap("07-agreed");

  // By now the video is uploaded and the form filled for real; this exit has to stay above the
  // first click on a save button.
  if (opts.DryRun) {
    say(log, "演练模式：已全部填好，未点任何保存/发表按钮");
    return Ok();
  }

  // 6a. Save and publish through the editor tab.
  if (opts.DirectPublish) {
    if (auto ready = page.WaitJS(ctx, buttonEnabledScript("保存并发表"), uploadTimeout); !ready) {
      if (stopped(ready.error())) return std::unexpected(ready.error());
      snap("08-publish-disabled");
      return Err("「保存并发表」一直不可点（视频可能还在上传/转码）");
    }
    // Taken before the click: an editor tab opened by the click would otherwise count as known and
    // never be recognised as new.
    std::set<std::string> known = browser->pageTargetIDs();
    say(log, "点击「保存并发表」");
    if (auto clicked = page.ClickByText(ctx, {"button"}, "保存并发表"); !clicked) {
      snap("08-click-savepublish-fail");
      return std::unexpected(clicked.error().wrap("点击「保存并发表」失败: "));
    }
    // Its answer: the confirmation, or the editor tab already open.
    for (const auto until = Clock::now() + kSavePublishAnswer; Clock::now() < until;) {
      if (contains(visibleDialogText(page, ctx), "提交视频")) break;
      bool opened = false;
      for (const auto& id : browser->pageTargetIDs()) opened = opened || !known.count(id);
      if (opened) break;
      // Sleeps 150 ms or what is left of the wait, whichever is shorter, so the last round does
      // not run past the limit.
      LW_CHECK(sleepFor(ctx, std::min<Duration>(150ms, until - Clock::now())));
    }
    // Asked again because the loop also ends on a new tab or when its time is up.
    if (contains(visibleDialogText(page, ctx), "提交视频")) {
      say(log, "出现「提交视频」确认框，点继续提交");
      // Not clicked: the wait for the editor tab below tells whether the save went on.
      if (auto c = clickInDialog(page, ctx, "继续提交"); c != "ok") say(log, "⚠ 没点到「继续提交」（" + c + "），看编辑页是否打开");
    }
    // Still compared with the tabs from before the click, so one that opened during the short wait
    // above is found too.
    auto [tabId, found] = browser->WaitNewPage(ctx, known, waits.newTab);
    if (!found) {
      // Both a stop and a closed browser also show up as "no new tab"; they are sorted out first
      // so that the message below is kept for a page that really did not open.
      LW_CHECK(ctx->check());
      if (browser->Closed()) return std::unexpected(cdp::browserClosedError());
      snap("09-no-newtab");
      return Err("点了「保存并发表」但没等到发表页，请到公众号后台确认");
    }
    // The editor tab is this publish's own: closed when the publish ends, however it ends, so
    // that the console's tab is the one left for the flows after it.
    CloseTab closeTab{browser, tabId, log};
    auto attached = browser->AttachTab(ctx, tabId);
    if (!attached) {
      snap("09-attach-fail");
      return std::unexpected(attached.error());
    }
    std::shared_ptr<cdp::Page> tab = attached->first;
    // Locals are destroyed in reverse order, so this one, declared after closeTab, lets go of the
    // tab before closeTab closes it.
    Release release{attached->second};
    console::prepare(*tab);
    LW_CHECK(tab->BringToFront(ctx));
    // A new tab can be attached before it has reached its address, so the address is waited for
    // rather than read once.
    auto onEditor = tab->WaitJS(ctx, fmt::format("String(location.href).indexOf({})>=0", cdp::jsString(kEditorMark)),
                                waits.editorAddress);
    if (!onEditor) {
      if (stopped(onEditor.error())) return std::unexpected(onEditor.error());
      auto url = tab->CurrentURL(ctx);
      snap("09-editor-url-mismatch");
      return Err(fmt::format("发表页没有打开（当前地址：{}）", quote(url ? *url : std::string())));
    }
    auto url = tab->CurrentURL(ctx);
    say(log, fmt::format("发表页：{}", cutText(url ? *url : std::string(), 110)));
    // Filled by position: the order must match the fields of EditorInputs. The first three are all
    // strings, so a swap among them would compile unnoticed.
    EditorInputs in{opts.DebugDir, opts.Desc, item.Title, opts.CheckPublished, opts.AfterSend, waits.editor, opts.Ask};
    return PublishMaterialEditor(ctx, *tab, log, in);
  }

  // 6b. Save into the material library only.
  if (auto ready = page.WaitJS(ctx, buttonEnabledScript("保存"), waits.saveEnabled); !ready) {
    if (stopped(ready.error())) return std::unexpected(ready.error());
    snap("08-save-disabled");
    return Err("「保存」按钮不可点");
  }
  LW_TRY(std::string id, saveWithVerify(ctx, *browser, log, snap, opts, title));
  say(log, "素材 id：" + id);
  say(log, "已存入素材库（未发表）");
  return Ok();
}

Result<std::string> saveWithVerify(const Ctx& ctx, cdp::Browser& browser, const Logger& log, const Snapshot& snap,
                                   const PublishOptions& opts, const std::string& typedTitle) {
  const FlowWaits& waits = opts.Waits;
  if (!opts.ListMaterials) return Err("缺少素材列表能力，无法确认保存是否成功（请打开素材库手动确认）");
  // The list from before the save is the baseline of the proof, so it must be read before the
  // first click; without it an older material of the same title could not be told from the new
  // one.
  auto before = opts.ListMaterials(ctx);
  if (!before) return std::unexpected(before.error().wrap("读取素材库失败: "));
  say(log, fmt::format("素材库当前 {} 条，开始保存…", before->size()));
  const std::string expected = trimSpace(typedTitle);

  if (std::string probe = browser.ProbeButton(ctx, "保存"); !probe.empty())
    say(log, fmt::format("保存按钮状态：{}", probe));

  // Kept outside check, so the limit holds for the whole save and not for each click. It counts
  // dialogs met, whether or not a button in them was found.
  int handled = 0;
  std::string savedId;
  // Run by ClickUntil to learn whether the save took effect. It first answers a dialog that may be
  // holding the save up, then looks at the list; on "not yet" it hands back the page's toast as
  // the explanation.
  auto check = [&]() -> std::pair<bool, std::string> {
    std::string dialog = visibleDialogText(browser, ctx);
    if (contains(dialog, "提交视频") && handled < kSubmitDialogsPerSave) {
      handled++;
      say(log, fmt::format("出现「提交视频」确认框：{}", cutText(dialog, 70)));
      if (clickInDialog(browser, ctx, "继续提交") == "ok") say(log, "已点「继续提交」");
      else if (clickInDialog(browser, ctx, "确定") == "ok") say(log, "已点「确定」");
      else say(log, "确认框里没找到「继续提交」");
    }
    // A failed query is not an error here; it counts as "not saved yet".
    auto now = opts.ListMaterials(ctx);
    if (now) {
      for (const auto& [id, title] : *now) {
        // With {7: "A"} before and {7: "A", 8: "A"} now, 7 is skipped as old and 8 is taken as the
        // saved one. A new id under another title is passed over as well.
        if (before->count(id)) continue;
        if (trimSpace(title) == expected) {
          savedId = id;
          return {true, ""};
        }
      }
    }
    return {false, console::ToastText(browser, ctx)};
  };
  // The real mouse goes to the one "保存" of the bottom bar (never a guess among several).
  auto save = console::Locate(browser, ctx, "save", log);
  if (!save) {
    if (stopped(save.error())) return std::unexpected(save.error());
    snap("08-save-not-found");
    return std::unexpected(save.error().wrap("保存没有生效："));
  }
  // savedId is written just before check answers true, so it is read only after this call has
  // succeeded.
  auto st = browser.ClickUntil(ctx, {*save}, "保存", check, {*save}, 3, waits.savePerAttempt, log);
  if (!st) {
    snap("08-save-not-effective");
    return std::unexpected(st.error().wrap("保存没有生效："));
  }
  snap("08-saved");
  say(log, fmt::format("已确认素材入库，ID：{}", savedId));
  return savedId;
}

bool latestRecordsHold(const std::vector<std::string>& records, const std::string& title) {
  const std::string wanted = trimSpace(title);
  // The size test keeps a list of fewer than three records in range; an empty list answers false.
  for (size_t i = 0; i < records.size() && i < 3; i++)
    if (trimSpace(records[i]) == wanted) return true;
  return false;
}

Result<bool> checkPublishedWith(const Ctx& ctx, const mp::Client& client, const std::string& title) {
  LW_TRY(auto records, client.PublishRecords(ctx));
  return latestRecordsHold(records, title);
}

Result<std::map<std::string, std::string>> listMaterialsWith(const Ctx& ctx, const mp::Client& client) {
  LW_TRY(auto list, client.ListVideoMaterials(ctx));
  std::map<std::string, std::string> out;
  // The titles are moved out of the list, which is not used again after this loop.
  for (auto& m : list) out[m.ID] = std::move(m.Title);
  return out;
}

}  // namespace lanwo::publish

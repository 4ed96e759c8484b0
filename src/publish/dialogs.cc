/*
 * Composes small JavaScript programs that find, read or click the console's dialogs and buttons,
 * and evaluates them on a page. The script builders only return text, so the same test can be
 * asked once by a bool helper or polled by settle. Dialog scripts look up the dialog afresh on
 * each evaluation, while the button tests search the whole document. Step snapshots then record
 * what the page looked like.
 */
#include "publish/dialogs.h"

#include <fmt/format.h>

#include "cdp/script.h"
#include "console/controls.h"
#include "console/page.h"
#include "platform/files.h"

namespace lanwo::publish {

std::string dialogScript(const std::string& body) {
  return console::withFinder("var d=__lwDialog();" + body);
}

// The statements call __lwDialog, so they only run where the finder is in scope. They are built on
// the first call and reused, so the controls table is read once.
std::string allDialogsStatements() {
  // The console's own dialog selectors (the controls table's), and the generic dialog and modal
  // classes a layer of another kind may carry.
  static const std::string statements = [] {
    // Each selector brings its own trailing comma, which lets the generic classes follow directly:
    // selectors a and b give "a, b, .dialog, [class*="modal"]".
    std::string list;
    for (const auto& sel : console::control("dialog").selectors) list += sel + ", ";
    list += ".dialog, [class*=\"modal\"]";
    // The query does not filter by visibility, so ds may hold hidden layers and a caller must
    // check each box itself, as the editor's button locator does.
    return "var ds=Array.prototype.slice.call(document.querySelectorAll(" + cdp::jsString(list) + "));"
           "if(!ds.length){var d0=__lwDialog();if(d0)ds=[d0];}";
  }();
  return statements;
}

namespace {
std::string withDialog(const std::string& body) { return dialogScript(body); }
}  // namespace

// This is a substring test on untrimmed text, unlike the exact match for buttons; an empty text
// matches whenever a dialog exists.
std::string dialogHasTextScript(const std::string& text) {
  return dialogScript("if(!d)return false;"
                      "return String(d.innerText||'').indexOf(" + cdp::jsString(text) + ")>=0;");
}

std::string dialogClosedScript() { return dialogScript("return !d;"); }

std::string buttonEnabledScript(const std::string& text) {
  return "(function(){" + console::finderScript() + "var want=" + cdp::jsString(text) + ";"
         "var bs=document.querySelectorAll('button');"
         "for(var i=0;i<bs.length;i++){var el=bs[i];"
         "if(String(el.innerText||'').trim()!==want)continue;"
         "if(!" + std::string(cdp::kRendered) + ")continue;"
         "var r=el.getBoundingClientRect();if(!(r.width>0&&r.height>0))continue;"
         "return __lwEnabled(el);}"
         "return false;})()";
}

// A disabled button still counts as present while it is rendered; a page without buttons answers
// true.
std::string buttonGoneScript(const std::string& text) {
  return "(function(){var want=" + cdp::jsString(text) + ";"
         "var bs=document.querySelectorAll('button');"
         "for(var i=0;i<bs.length;i++){var el=bs[i];"
         "if(String(el.innerText||'').trim()!==want)continue;"
         "if(" + std::string(cdp::kRendered) + ")return false;}"
         "return true;})()";
}

// The script runs before the deadline is looked at, so a zero pause still gets one look. The last
// sleep is cut to the time left: a 250 ms pause looks at about 0, 100, 200 and 250 ms, plus
// evaluation time.
Result<bool> settle(const Ctx& ctx, cdp::Page& page, const std::string& script, Duration pause) {
  const auto until = Clock::now() + pause;
  for (;;) {
    auto r = page.EvalBool(ctx, script);
    if (r && *r) return true;
    if (!r && stopped(r.error())) return std::unexpected(r.error());
    auto left = until - Clock::now();
    if (left <= Duration::zero()) return false;
    LW_CHECK(sleepFor(ctx, std::min<Duration>(std::chrono::milliseconds(100), left)));
  }
}

// The editor compares this text with one its next-layer script normalises the same way; changing
// the white-space handling here alone would make an unchanged layer look like a new one.
std::string visibleDialogText(cdp::Page& page, const Ctx& ctx) {
  auto r = page.Eval(ctx, withDialog("if(!d)return '';"
                                     "return String(d.innerText||'').replace(/\\s+/g,' ').trim();"));
  if (!r) return "";
  return *r;
}

// The error is dropped even when it means the flow must stop, so a caller that has to notice a
// stop needs tryClickInDialog.
std::string clickInDialog(cdp::Page& page, const Ctx& ctx, const std::string& text) {
  auto r = tryClickInDialog(page, ctx, text);
  if (!r) return "nodialog";
  return *r;
}

// Matches come in document order, outer elements first. For an <a> around a <span> with the same
// words, the <a> is skipped and the span clicked, and the click bubbles up to the <a>. "ok" says
// the click was dispatched, not that the dialog reacted.
Result<std::string> tryClickInDialog(cdp::Page& page, const Ctx& ctx, const std::string& text) {
  return page.Eval(ctx, withDialog("if(!d)return 'nodialog';"
                                     "var want=" + cdp::jsString(text) + ";"
                                     "var els=d.querySelectorAll('button,a,span,div');"
                                     "for(var i=0;i<els.length;i++){var el=els[i];"
                                     "if(el.tagName==='DIV'&&el.children.length>0)continue;"
                                     "if(!" + std::string(cdp::kRendered) + ")continue;"
                                     "var t=String(el.innerText||el.textContent||'').trim();"
                                     "if(t!==want)continue;"
                                     // A wrapper reading the same words is not the control: the
                                     // element inside it is clicked (a click does not go down).
                                     "var inner=el.querySelectorAll('button,a,span');var deeper=false;"
                                     "for(var k=0;k<inner.length&&!deeper;k++){var e2=inner[k];"
                                     "deeper=String(e2.innerText||e2.textContent||'').trim()===want&&"
                                     "!!(e2.offsetWidth||e2.offsetHeight||e2.getClientRects().length);}"
                                     "if(deeper)continue;"
                                     "el.click();return 'ok';}"
                                     "return 'notfound';"));
}

bool dialogHasText(cdp::Page& page, const Ctx& ctx, const std::string& text) {
  auto r = page.EvalBool(ctx, dialogHasTextScript(text));
  return r && *r;
}

// A failed script gives false here, so a page that could not be asked is not reported as having
// closed its dialog.
bool dialogClosed(cdp::Page& page, const Ctx& ctx) {
  auto r = page.EvalBool(ctx, dialogClosedScript());
  return r && *r;
}

bool buttonEnabled(cdp::Page& page, const Ctx& ctx, const std::string& text) {
  auto r = page.EvalBool(ctx, buttonEnabledScript(text));
  return r && *r;
}

void snapshotStep(cdp::Page& page, const Ctx& ctx, const std::string& dir, const std::string& step, const Logger& log) {
  console::ReportFinds(page, ctx, log);
  if (dir.empty()) return;
  // A snapshot is an aid for whoever looks into a failure later: one that cannot be taken is
  // said in the log and never stops the step.
  auto note = [&](const std::string& what, const Status& st) {
    if (!st && log) log(fmt::format("⚠ 调试{}没存下（{}）：{}", what, step, st.error().message()));
  };
  // Without the folder both writes would fail too, so one note is logged instead of three.
  if (auto made = platform::makeDirs(dir); !made) return note("目录", made);
  note("截图", page.Screenshot(ctx, dir + "/" + step + ".png"));
  note("页面", page.DumpHTML(ctx, dir + "/" + step + ".html"));
}

// The page is held by reference and must outlive the returned function; the context is copied and
// stays fixed, which is why the editor makes a second snapshotter for the steps after the send.
Snapshot snapshotter(cdp::Page& page, const Ctx& ctx, const std::string& dir, const Logger& log) {
  return [&page, ctx, dir, log](const std::string& step) { snapshotStep(page, ctx, dir, step, log); };
}

}  // namespace lanwo::publish

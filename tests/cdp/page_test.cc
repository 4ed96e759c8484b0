// Page interaction primitives against real pages in the shared browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/browser_env.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace lanwo::cdp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Ctx bg() { return Context::background(); }

// Fixture for tests that share one browser. Page state carries over from test to test, so each
// test opens its own page first. SetUp sets the disabled class again before every test because one
// of them empties it.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b = sharedBrowser();
    ASSERT_TRUE(b);
    b->setDisabledClass("weui-desktop-btn_disabled");
  }
  // A failing ASSERT leaves only this helper; the test body goes on with whatever page is there.
  void open(const std::string& path) { ASSERT_TRUE(b->Navigate(bg(), siteURL(path))) << path; }
  // Returns "" after a failed script, which is also the result for undefined. Tests that look at a
  // counter therefore wrap it in String(...), so that a counter never set reads "undefined".
  std::string eval(const std::string& s) {
    auto r = b->Eval(bg(), s);
    EXPECT_TRUE(r) << s << ": " << (r ? "" : r.error().message());
    return r ? *r : "";
  }
  // Success becomes "ok", so comparing with an expected error shows either the other message or
  // the unexpected success.
  std::string err(const Status& s) { return s ? std::string("ok") : s.error().message(); }
  // The test site's one toast.
  std::string toast() {
    // Calls Eval directly, so a failing script gives an empty toast and does not fail the test.
    // ClickUntil's check uses this as its hint while clicks are in progress.
    auto r = b->Eval(bg(), "(() => { const t = document.getElementById('toast'); "
                           "return t && t.style.display !== 'none' ? t.textContent : ''; })()");
    return r ? *r : "";
  }
  std::shared_ptr<cdp::Browser> b;
};

}  // namespace

TEST_F(PageTest, BelowTheFoldClickedWithRealMouseAndMarkerRemoved) {
  open("/fold");
  ASSERT_TRUE(b->ClickTextReal(bg(), {"div", "button"}, "底部按钮"));
  EXPECT_EQ(eval("String(window.deepClicks)"), "1");
  // The click marks its target with this attribute; a marker left behind could mislead a later
  // click.
  EXPECT_EQ(eval("String(document.querySelectorAll('[data-lw-click]').length)"), "0");
  // The other real clicks reach it as well.
  ASSERT_TRUE(b->Click(bg(), "#deep"));
  EXPECT_EQ(eval("String(window.deepClicks)"), "2");
  // Back at the top the button is out of view again, so ClickSelector has to scroll to it by
  // itself.
  eval("window.scrollTo(0, 0); 1");
  ASSERT_TRUE(b->ClickSelector(bg(), "#deep"));
  EXPECT_EQ(eval("String(window.deepClicks)"), "3");
  EXPECT_EQ(err(b->ClickTextReal(bg(), {"button"}, "没有这个")), "页面上找不到「没有这个」");
  EXPECT_EQ(err(b->Click(bg(), "#missing")), "页面上找不到元素 #missing");
}

TEST_F(PageTest, CoveredButtonNamesTheMask) {
  open("/mask");
  // ClickSelector looks at what lies on the point and refuses. Click does not look: it succeeds
  // although the button's counter stays undefined.
  EXPECT_EQ(err(b->ClickSelector(bg(), "#ok")), "落点被 div.dialog_mask 挡住了");
  ASSERT_TRUE(b->Click(bg(), "#ok"));  // the real mouse lands on the mask
  EXPECT_EQ(eval("String(window.okClicks)"), "undefined");
  // The probe is JSON text that names the element on top at the button's place, or "" when there
  // is no such button.
  auto probe = b->ProbeButton(bg(), "确定");
  auto j = parseJSON(probe);
  ASSERT_TRUE(j) << probe;
  EXPECT_EQ((*j)["top"], "div.dialog_mask");
  EXPECT_EQ((*j)["disabled"], false);
  EXPECT_EQ((*j)["inView"], true);
  EXPECT_TRUE((*j)["rect"].contains("width"));
  EXPECT_TRUE((*j)["viewport"]["width"].get<int>() > 0);
  EXPECT_EQ(b->ProbeButton(bg(), "不存在"), "");
  ASSERT_TRUE(b->ClickByText(bg(), {"button"}, "确定"));  // a script click is not covered
  EXPECT_EQ(eval("String(window.okClicks)"), "1");
}

TEST_F(PageTest, InnerTextEmptyTextContentPresent) {
  open("/hidden-text");
  // On the same page the two script clicks find no such button while ClickTextReal finds and hits
  // it. Their text lookups differ, so a "not found" from one way does not rule out another.
  EXPECT_EQ(err(b->ClickByText(bg(), {"button"}, "保存")), "页面上找不到按钮「保存」");
  EXPECT_EQ(err(b->ClickByTextEvents(bg(), {"button"}, "保存")), "页面上找不到按钮「保存」");
  ASSERT_TRUE(b->ClickTextReal(bg(), {"button"}, "保存"));
  EXPECT_EQ(eval("String(window.saved)"), "1");
}

TEST_F(PageTest, DisabledByPropertyAndByClass) {
  open("/disabled");
  // Without a disabled class only the property counts.
  b->setDisabledClass("");
  EXPECT_EQ(err(b->ClickSelector(bg(), "#p1")), "元素当前是禁用状态");
  // This button counts as disabled through its class alone: the probe says false while no class is
  // set and true once the class is back.
  auto plain = parseJSON(b->ProbeButton(bg(), "发布"));
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["disabled"], false);
  b->setDisabledClass("weui-desktop-btn_disabled");
  EXPECT_EQ(err(b->ClickByText(bg(), {"button"}, "提交")), "按钮「提交」当前是禁用状态");
  EXPECT_EQ(err(b->ClickByTextEvents(bg(), {"button"}, "提交")), "按钮「提交」当前是禁用状态");
  // The refused script clicks must not have reached the button, so its counter was never set.
  EXPECT_EQ(eval("String(window.hitP2)"), "undefined");
  EXPECT_EQ(err(b->ClickSelector(bg(), "#p1")), "元素当前是禁用状态");
  EXPECT_EQ(err(b->ClickSelector(bg(), "#c1")), "元素当前是禁用状态");
  EXPECT_EQ(err(b->ClickSelector(bg(), "#nothing")), "页面上找不到元素 #nothing");
  auto j = parseJSON(b->ProbeButton(bg(), "发布"));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["disabled"], true);
}

TEST_F(PageTest, OnlyRealMouseReachesTrustedButton) {
  open("/trusted");
  ASSERT_TRUE(b->ClickByText(bg(), {"button"}, "发表"));
  ASSERT_TRUE(b->ClickByTextEvents(bg(), {"button"}, "发表"));
  // Both script clicks returned success, yet the page only counted them as untrusted. Success
  // means the click was delivered, not that the page acted on it, which is why ClickUntil takes a
  // check.
  EXPECT_EQ(eval("String(window.untrusted)"), "2");
  EXPECT_EQ(eval("String(window.trusted)"), "0");
  EXPECT_EQ(toast(), "请使用鼠标点击");
  ASSERT_TRUE(b->ClickTextReal(bg(), {"button"}, "发表"));
  EXPECT_EQ(eval("String(window.trusted)"), "1");
  // ClickXY takes viewport coordinates, as getBoundingClientRect gives them. The centre of a
  // button at left 100 with width 80 is x = 140.
  auto pt = parseJSON(eval("JSON.stringify((() => { const r = document.getElementById('pub').getBoundingClientRect(); "
                           "return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })())"));
  ASSERT_TRUE(pt);
  ASSERT_TRUE(b->ClickXY(bg(), (*pt)["x"].get<double>(), (*pt)["y"].get<double>()));
  EXPECT_EQ(eval("String(window.trusted)"), "2");
}

// The real mouse comes first: a page that takes only real clicks costs no wait; a page where
// the real click misses or is refused falls back to a script click.
TEST_F(PageTest, ClickUntilTriesTheRealMouseFirst) {
  struct Case {
    std::string page, text, done;  // the page, the button's text, the script that says it took
    std::vector<std::string> real;
    std::vector<std::string> wantLog;
  };
  const std::string published = "document.getElementById('status').textContent === '已发表'";
  // In the first row #nope matches nothing, and #pub is used within the same attempt, so the log
  // still says attempt 1. With no selectors the button is found by its text. The last two rows
  // need a second attempt, by script.
  std::vector<Case> cases = {
      {"/trusted", "发表", published, {"#nope", "#pub"},
       {"点击「发表」（第 1 次，方式：选择器 + 真实鼠标（#pub））", "「发表」已生效"}},
      {"/trusted", "发表", published, {}, {"点击「发表」（第 1 次，方式：文字 + 真实鼠标）", "「发表」已生效"}},
      {"/untrusted", "发表", published, {"#pub"},
       {"点击「发表」（第 1 次，方式：选择器 + 真实鼠标（#pub））", "点了没反应，换个方式重试",
        "点击「发表」（第 2 次，方式：JS 点击）", "「发表」已生效"}},
      {"/mask", "确定", "window.okClicks === 1", {},
       {"点击「确定」（第 1 次，方式：文字 + 真实鼠标）", "点了没反应，换个方式重试",
        "点击「确定」（第 2 次，方式：JS 点击）", "「确定」已生效"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.page + " " + ::testing::PrintToString(c.real));
    open(c.page);
    std::vector<std::string> log;
    // The check returns whether the click took and a hint for the error message. Eval gives
    // booleans as text, hence the comparison with "true".
    auto check = [&]() -> std::pair<bool, std::string> { return {eval(c.done) == "true", toast()}; };
    auto st = b->ClickUntil(bg(), {"button"}, c.text, check, c.real, 3, 1600ms,
                            [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(log, c.wantLog);
  }
  // Nothing takes: every way is tried once, then the first again.
  open("/trusted");
  std::vector<std::string> log;
  // There are three ways without selectors, so attempt 4 is the first way again. The filter keeps
  // only the click lines and drops those about retrying.
  auto st = b->ClickUntil(bg(), {"button"}, "发表", [] { return std::pair<bool, std::string>{false, ""}; }, {}, 4, 0s,
                          [&](const std::string& l) {
                            if (l.starts_with("点击")) log.push_back(l);
                          });
  ASSERT_FALSE(st);
  EXPECT_EQ(log, (std::vector<std::string>{"点击「发表」（第 1 次，方式：文字 + 真实鼠标）", "点击「发表」（第 2 次，方式：JS 点击）",
                                           "点击「发表」（第 3 次，方式：派发事件）",
                                           "点击「发表」（第 4 次，方式：文字 + 真实鼠标）"}));
  // The page was loaded afresh, so the count is from this run: the script click and the dispatched
  // event are untrusted, the two real clicks are not.
  EXPECT_EQ(eval("String(window.untrusted)"), "2");
}

TEST_F(PageTest, ClickUntilEdgeCases) {
  open("/trusted");
  std::vector<std::string> log;
  auto logger = [&](const std::string& l) { log.push_back(l); };
  // Already done: no click, no log line.
  ASSERT_TRUE(b->ClickUntil(bg(), {"button"}, "发表", [] { return std::pair<bool, std::string>{true, ""}; }, {}, 3,
                            5s, logger));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(eval("String(window.untrusted)"), "0");
  // Attempts 0 count as one; the click's error becomes the hint.
  auto st = b->ClickUntil(bg(), {"button"}, "不存在", [] { return std::pair<bool, std::string>{false, ""}; }, {}, 0,
                          5s, logger);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "点了 1 次「不存在」都没有生效（页面上找不到「不存在」）");
  EXPECT_EQ(log, (std::vector<std::string>{"点击「不存在」（第 1 次，方式：文字 + 真实鼠标）",
                                           "这次没能点下去：页面上找不到「不存在」"}));
  // A wait of 0 never polls after a click: only the check before each attempt runs.
  int checks = 0;
  st = b->ClickUntil(bg(), {"button"}, "发表", [&] { checks++; return std::pair<bool, std::string>{false, ""}; }, {},
                     2, 0s, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "点了 2 次「发表」都没有生效（页面没有任何反馈）");
  // Two attempts give two checks, one before each click. A third would mean a check after the last
  // click.
  EXPECT_EQ(checks, 2);
  // A long hint is cut in the final message.
  std::string longHint(100, 'x');
  st = b->ClickUntil(bg(), {"button"}, "发表", [&] { return std::pair<bool, std::string>{false, longHint}; }, {}, 1,
                     1600ms, nullptr);
  ASSERT_FALSE(st);
  // Of the 100 x's the first 80 stay, followed by "…".
  EXPECT_EQ(st.error().message(), "点了 1 次「发表」都没有生效（" + std::string(80, 'x') + "…）");
}

TEST_F(PageTest, FileInputTypingAndText) {
  open("/file");
  std::string path = (fs::temp_directory_path() / ("lanwo-upload-" + std::to_string(getpid()) + ".mp4")).string();
  {
    // The stream closes with this block, so all ten bytes are on disk before the browser reads the
    // file; the page then reports the name and ":10".
    std::ofstream f(path);
    f << "0123456789";
  }
  ASSERT_TRUE(b->SetFileInput(bg(), "#f", path));
  EXPECT_TRUE(b->WaitJS(bg(), "window.picked !== undefined", 10s));
  EXPECT_EQ(eval("window.picked"), fs::path(path).filename().string() + ":10");
  fs::remove(path);
  EXPECT_EQ(err(b->SetFileInput(bg(), "#f", path)), "文件不存在: " + path);
  // The characters &, < and > must arrive as typed, neither escaped nor read as markup.
  ASSERT_TRUE(b->FocusAndType(bg(), "#title", "新标题 & <b>"));
  EXPECT_EQ(eval("document.getElementById('title').value"), "新标题 & <b>");
  EXPECT_EQ(err(b->FocusAndType(bg(), "#missing", "x")), "页面上找不到元素 #missing");
  // A blank selector means the whole page, and an empty text asks only whether the element exists.
  EXPECT_TRUE(b->HasText(bg(), "  ", ""));
  EXPECT_FALSE(b->HasText(bg(), "#missing", ""));
  EXPECT_FALSE(b->HasText(bg(), "p[", "x"));  // a script error is just false
}

TEST_F(PageTest, WaitJSPollsUntilTrueOrTimeout) {
  open("/blank");
  eval("setTimeout(() => { window.ready = true; }, 1000); 1");
  std::vector<Duration> progress;
  ASSERT_TRUE(b->WaitJS(bg(), "window.ready === true", 20s, [&](Duration d) { progress.push_back(d); }));
  EXPECT_FALSE(progress.empty());
  auto t0 = Clock::now();
  // A script that throws counts as "not yet", so the wait runs its full 2 s and ends with the
  // timeout message, not with the exception.
  auto st = b->WaitJS(bg(), "(() => { throw new Error('x'); })()", 2s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "等待超时（2s）");
  EXPECT_GE(Clock::now() - t0, 2s);
  // EvalBool accepts only a real boolean; a non-empty string is an error, not true.
  auto eb = b->EvalBool(bg(), "'text'");
  EXPECT_FALSE(eb);
  auto eb2 = b->EvalBool(bg(), "1 < 2");
  ASSERT_TRUE(eb2);
  EXPECT_TRUE(*eb2);
}

TEST_F(PageTest, ScreenshotAndHTML) {
  open("/toasts");
  std::string dir = freshProfile();
  ASSERT_TRUE(b->Screenshot(bg(), dir + "/s.png"));
  std::ifstream f(dir + "/s.png", std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GT(png.size(), 100u);
  // The eight-byte PNG signature shows that the file holds decoded image data and not the encoded
  // text of a reply.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_TRUE(b->DumpHTML(bg(), dir + "/p.html"));
  std::ifstream h(dir + "/p.html");
  std::string html((std::istreambuf_iterator<char>(h)), {});
  // The dump begins at the html element, so a doctype is not part of it.
  EXPECT_EQ(html.rfind("<html", 0), 0u);
  EXPECT_NE(html.find("网络不稳定"), std::string::npos);
  EXPECT_FALSE(b->Screenshot(bg(), "/nonexistent-dir/x.png"));
}

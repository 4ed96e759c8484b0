// The controls table's finder in Chromium, on small pages: the console's own markup, the same
// controls after a redesign (other classes, ids, field names, order), and pages where a guess
// would be needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdp/script.h"
#include "console/controls.h"
#include "support/browser_env.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

Ctx bg() { return Context::background(); }

// Puts html into the shared browser's page (its scripts run).
void load(cdp::Page& page, const std::string& html) {
  // Starting from the blank page gives a new document, so marks, globals and recorded finds of the
  // previous case cannot leak into this one.
  ASSERT_TRUE(page.Navigate(bg(), siteURL("/blank")));
  // document.write is used because scripts in the html run that way, which the account menu case
  // needs to set its nick_name; assigning innerHTML would not run them. jsString makes the html a
  // script literal, so its quotes cannot end the string early.
  auto st = page.Eval(bg(), "(function(){document.open();document.write(" + cdp::jsString(html) +
                                ");document.close();return 'ok';})()");
  ASSERT_TRUE(st) << st.error().message();
}

// An inline 112 by 60 picture, so the tiles have a real image without a request to any server. The
// colour's # is written %23 because a bare # would start the address's fragment.
const char* kPicture =
    "<img width=112 height=60 src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='112' "
    "height='60'%3E%3Crect width='112' height='60' fill='%23999'/%3E%3C/svg%3E\">";

// One page and the result expected from it. Cases that end in "ambiguous" or "none" carry no
// data-want, since no element may be picked there.
struct Case {
  std::string name;
  std::string key;
  std::string html;     // the element the find must come to carries data-want="1"
  std::string how;      // "selector", "fallback", "ambiguous", "none"
};

// Runs every case through the finder twice: first by Locate, whose mark on the page shows which
// element was chosen, then by __lwFind directly, which tells the way it was found. A new control
// or a new redesign is covered by adding a row to the table.
TEST(Controls, EachControlIsFoundByItsSelectorOrByWhatAPersonSees) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  // A fixed layer over the whole window that dims what is behind it. Cases put a box inside it to
  // stand for a dialog in front of the page.
  const std::string backdrop = "position:fixed;left:0;top:0;right:0;bottom:0;background:rgba(0,0,0,.3)";
  // The near misses carry the rules. A button's words must match as a whole with spaces ignored: "
  // 保 存 " is found, 保存并发表 is not. A hidden button does not count, but a hidden file input does.
  // For save and send, a button inside a dialog in front loses to the one on the page. Two equal
  // candidates give "ambiguous" rather than the first one. In "selector" cases the console's own
  // class or field name is still there; the "fallback" ones lack it and rely on words, type, role,
  // position or shape.
  const std::vector<Case> cases = {
      {"save, the console's bar", "save",
       "<div class=video-setting__footer><div class=video-setting__footer-btns-group>"
       "<span class=weui-desktop-btn_wrp><button data-want=1>保存</button></span>"
       "<span class=weui-desktop-btn_wrp><button>保存并发表</button></span></div></div>",
       "selector"},
      {"save, the bar reordered: the first button is another", "save",
       "<div class=video-setting__footer><div class=video-setting__footer-btns-group>"
       "<span class=weui-desktop-btn_wrp><button>保存并发表</button></span>"
       "<span class=weui-desktop-btn_wrp><button data-want=1>保存</button></span></div></div>",
       "selector"},
      {"save, classes renamed", "save",
       "<div class=k1><span class=k2><button>保存并发表</button></span>"
       "<span class=k2><span class=k3><button data-want=1> 保 存 </button></span></span></div>",
       "fallback"},
      {"save, a hidden one beside the shown one", "save",
       "<button style='display:none'>保存</button><div><button data-want=1>保存</button></div>", "fallback"},
      {"save, one in the dialog in front and one on the page", "save",
       "<button data-want=1>保存</button><div style='" + backdrop +
           "'><div style='position:absolute;left:30%;top:20%;background:#fff'>改名？<button>保存</button></div></div>",
       "fallback"},
      {"save, two on the page", "save", "<p><button>保存</button></p><p><a href='#'>保存</a></p>", "ambiguous"},
      {"save, none", "save", "<button>保存并发表</button><button>取消</button>", "none"},
      {"upload, by its field name", "upload",
       "<input type=file name=vid data-want=1 style='display:none'><input type=file accept='image/*'>", "selector"},
      {"upload, renamed and hidden; the picture input is another", "upload",
       "<input type=file name=f1 accept='video/*' data-want=1 style='display:none'><input type=file accept='image/*'>",
       "fallback"},
      {"upload, two video inputs", "upload",
       "<input type=file accept='video/*'><input type=file accept='video/mp4'>", "ambiguous"},
      {"title, by the words of its row", "title",
       "<div>标题 <input type=text name=f2 data-want=1></div><div>作者 <input type=text name=f3></div>", "fallback"},
      {"title, by its label", "title",
       "<label for=t9>标题</label><input id=t9 data-want=1><textarea placeholder='简介'></textarea>", "fallback"},
      {"editor title, by its placeholder", "editor_title",
       "<textarea placeholder='请在这里输入标题' data-want=1></textarea><textarea placeholder='请输入简介'></textarea>",
       "fallback"},
      {"desc, by its placeholder", "desc",
       "<textarea placeholder='请在这里输入标题'></textarea><textarea placeholder='请输入简介' data-want=1></textarea>",
       "fallback"},
      {"originality, its row; the agreement is another box", "original",
       "<div>原创声明 <span><input type=checkbox data-want=1></span></div>"
       "<label><input type=checkbox>我已阅读并同意</label>",
       "fallback"},
      {"dialog, the console's", "dialog",
       "<div class=weui-desktop-dialog__wrp style='" + backdrop +
           "'><div class=weui-desktop-dialog data-want=1 style='position:absolute;left:30%;top:20%;background:#fff'>"
           "确认？<button>确定</button></div></div>",
       "selector"},
      {"dialog, a layer that dims the page: its box", "dialog",
       "<div class=x5 style='" + backdrop + "'><div class=x6 style='position:absolute;left:30%;top:20%;background:#fff'>"
           "<div data-want=1>确认？<button>确定</button></div></div></div>",
       "fallback"},
      {"dialog, a role", "dialog",
       "<div role=dialog data-want=1 style='position:fixed;left:10px;top:10px'>确认？<button>确定</button></div>",
       "fallback"},
      {"dialog, a fixed side bar is none", "dialog",
       "<div style='position:fixed;left:0;top:0;bottom:0;width:60%;background:#fff'>菜单 <a href='#'>首页</a></div>",
       "none"},
      {"send, the console's", "send",
       "<span id=js_send><button class=mass_send data-want=1>发表</button></span>", "selector"},
      {"send, renamed, with a dialog's 发表 in front", "send",
       "<span class=k7><button class=k8 data-want=1>发表</button></span><div style='" + backdrop +
           "'><div style='position:absolute;left:30%;top:20%;background:#fff'>确认发表？<button>发表</button></div></div>",
       "fallback"},
      {"cover library, the console's tile", "cover_library",
       "<div class='cover__options__item cover__options__item_empty' data-want=1><p>从图片库选择</p></div>", "selector"},
      {"cover library, renamed: its words", "cover_library",
       "<div class=k1><div class=k2><p data-want=1>从图片库选择</p></div></div><p>从图片库选择的封面会裁剪</p>", "fallback"},
      {"login code, the console's", "qr",
       "<div class=login__type__container__scan__qrcode><img data-want=1 width=180 height=180></div>", "selector"},
      {"login code, renamed: its address says so", "qr",
       "<div class=k1><img data-want=1 width=180 height=180 src='/cgi-bin/scanloginqrcode?action=getqrcode'></div>"
       "<img width=180 height=180>",
       "fallback"},
      {"login code, renamed: the one square picture", "qr",
       "<img width=48 height=48><canvas data-want=1 width=200 height=200></canvas><img width=300 height=80>", "fallback"},
      {"account menu, by the account's name", "account_menu",
       "<script>window.wx={cgiData:{nick_name:'岚沃一号'}}</script>"
       "<div style='position:fixed;left:20px;bottom:20px'><span data-want=1>岚沃一号</span>"
       "<div style='display:none'><a>切换账号</a></div></div><p>岚沃一号的首页</p>",
       "fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(*b, c.html);
    // A null log is passed, so a fall-back find is not reported as a line here.
    auto r = console::Locate(*b, bg(), c.key, nullptr);
    // Answers the number of marked elements and the data-want of the first: "1:1" is one mark on
    // the right element, "1:" one mark on a wrong one, "0:" no mark at all.
    auto marked = b->Eval(bg(), "(function(){var m=document.querySelectorAll('[data-lw-ctl]');"
                                "return m.length+':'+(m.length?String(m[0].getAttribute('data-want')||''):'');})()");
    ASSERT_TRUE(marked);
    if (c.how == "selector" || c.how == "fallback") {
      ASSERT_TRUE(r) << r.error().message();
      // Locate answers a selector for the mark it has put on the element, not the selector from
      // the controls table, so a caller uses the result the same way however the control was
      // found.
      EXPECT_EQ(*r, "[data-lw-ctl=\"" + c.key + "\"]");
      EXPECT_EQ(*marked, "1:1") << "the element found is not the one meant";
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(*marked, "0:") << "nothing is marked when nothing was found for sure";
      // The message must name the control in the table's own words, and tell "more than one"
      // (不止一个) from "not found" (找不到), since the two call for different action by the person
      // reading it.
      EXPECT_NE(r.error().message().find(console::control(c.key).name), std::string::npos) << r.error().message();
      if (c.how == "ambiguous") EXPECT_NE(r.error().message().find("不止一个"), std::string::npos) << r.error().message();
      else EXPECT_NE(r.error().message().find("找不到"), std::string::npos) << r.error().message();
    }
    // What found it: only a fall-back is said (and counted).
    auto how = b->Eval(bg(), console::withFinder("return __lwFind(" + cdp::jsString(c.key) + ").how;"));
    ASSERT_TRUE(how);
    // This second find runs on a page that may already carry Locate's mark, and must still report
    // the original way. A find that answered from the mark alone would lose the difference between
    // selector and fallback.
    EXPECT_EQ(*how, c.how);
  }
}

// The lists: each tile of the cover row, the rows of the switch dialog, the notices.
TEST(Controls, ListsByTheirRowsWhenTheirSelectorIsGone) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  // Sums a list find up as way, count and the data-want of each element in page order, with "-"
  // for an element that has none: "fallback:2:a,b". If the script fails, the error text is
  // returned instead, so the comparison fails and prints the reason.
  auto list = [&](const std::string& key) {
    auto r = b->Eval(bg(), console::withFinder("var r=__lwFind(" + cdp::jsString(key) +
                                               ");return r.how+':'+r.els.length+':'+r.els.map(function(e){"
                                               "return e.getAttribute('data-want')||'-';}).join(',');"));
    return r ? *r : r.error().message();
  };
  load(*b, std::string("<div class=row>标题 <input></div><div class=r2>封面 <div class=k1><div class=k2 data-want=a>") +
               kPicture + "</div><div class=k2 data-want=b>" + kPicture + "</div><div class=k3><p>从图片库选择</p></div>" +
               "</div></div>");
  // Without the console's classes the two tiles holding a picture are taken, and the one with only
  // the words 从图片库选择 is left out.
  EXPECT_EQ(list("tiles"), "fallback:2:a,b");
  load(*b, std::string("<div class=cover__options><div class=cover__options__item data-want=a>") + kPicture +
               "</div><div class='cover__options__item cover__options__item_empty'><p>从图片库选择</p></div></div>");
  // By the selector the empty library tile counts as well, since it shares the item class; it has
  // no data-want and shows as "-". A caller cannot assume that both ways give the same set.
  EXPECT_EQ(list("tiles"), "selector:2:a,-");

  // The account picture is a background image on a span, not an img element, so rows cannot be
  // recognised by looking for img alone.
  const std::string avatar = "<span style=\"display:inline-block;width:24px;height:24px;background-image:url('/a.png')\"></span>";
  // The rows sit one level below the dialog's heading. The find has to stop at the row element:
  // neither the heading 切换账号, nor the avatar and name inside a row, nor the hidden link of the
  // same words may become an entry.
  load(*b, "<div style='position:fixed;left:30%;top:20%;width:40%;background:#fff'><div>切换账号</div><div>"
           "<div data-want=one><div>" + avatar + "</div><div><span>岚沃一号</span><span>当前登录</span></div></div>"
           "<div data-want=two><div>" + avatar + "</div><div><span>岚沃二号</span></div></div></div></div>"
           "<a style='display:none'>切换账号</a>");
  EXPECT_EQ(list("switch_entries"), "fallback:2:one,two");
  load(*b, "<div class=switch_dialog style='display:none'><div>切换账号</div></div>");
  // A dialog that is in the page but not displayed gives an empty list, so its presence in the
  // markup does not mean it is open.
  EXPECT_EQ(list("switch_entries"), "none:0:");

  // A notice: the console's class, else a short text floating over the page.
  load(*b, "<div class=weui-desktop-toast style='position:fixed;top:10px' data-want=t>保存成功</div>");
  EXPECT_EQ(list("toasts"), "selector:1:t");
  // The fixed "x" would be a candidate for the fall-back. It is not used, because the selector
  // still matches the hidden notice: the way stays "selector" with 0 elements.
  load(*b, "<div class=weui-desktop-toast style='display:none'></div><div style='position:fixed;top:5px'>x</div>");
  EXPECT_EQ(list("toasts"), "selector:0:") << "the console's notice is there, only not shown: nothing else is one";
  // Both boxes are fixed and short, but the second holds a link, so only the first counts as a
  // notice.
  load(*b, "<div class=k9 style='position:fixed;top:10px;left:40%' data-want=t>请填写标题</div>"
           "<div style='position:fixed;bottom:0'><a href='#'>切换账号</a></div>");
  EXPECT_EQ(list("toasts"), "fallback:1:t");
}

// A find by the fall-back in a page's script is said once, named, and counted.
TEST(Controls, FallbackFindsAreSaidOnceAndCounted) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  // A dialog without any of the console's classes, so it can be found only by its place in front
  // of the page.
  load(*b, "<div style='position:fixed;inset:0;background:rgba(0,0,0,.4)'><div style='margin:30% auto;width:200px;"
           "background:#fff'>要继续吗？<button>继续</button></div></div>");
  // The counts belong to the process and other tests may have raised them, so the test compares
  // growth and not an absolute number.
  const int before = console::FallbackCounts()["弹窗"];
  // Three separate scripts find the same dialog. The finds are remembered in the page between
  // them, and ReportFinds turns them into one line and one count.
  for (int i = 0; i < 3; i++) {
    auto t = b->Eval(bg(), console::withFinder("var d=__lwDialog();return d?String(d.innerText).trim():'';"));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "要继续吗？继续");
  }
  std::vector<std::string> lines;
  Logger log = [&](const std::string& l) { lines.push_back(l); };
  console::ReportFinds(*b, bg(), log);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 is a prefix check. The line names the control, the way it was found and
  // a hint that the page may have been redesigned, then describes the element, whose remaining
  // text is left open.
  EXPECT_EQ(lines[0].rfind("弹窗按位置（页面最前面的弹层）找到（页面可能改版）：<div>「要继续吗？", 0), 0u) << lines[0];
  EXPECT_EQ(console::FallbackCounts()["弹窗"], before + 1);
  // No new find has happened since the last report, so the second call must add nothing.
  console::ReportFinds(*b, bg(), log);
  EXPECT_EQ(lines.size(), 1u) << "said once";

  // Locate says it itself, with what found it.
  load(*b, "<p>标题 <input></p>");
  // Here the log is given to Locate, which reports its own fall-back find at once. The ReportFinds
  // call that follows must then treat that find as already said.
  auto r = console::Locate(*b, bg(), "title", log);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("标题输入框按旁边的文字「标题」找到（页面可能改版）", 0), 0u) << lines[1];
  console::ReportFinds(*b, bg(), log);
  EXPECT_EQ(lines.size(), 2u) << "not said twice";

  // A control a step's script found (and the step's report said) is taken as it is when the
  // next step locates it: not said again.
  load(*b, "<input type=file accept='video/*' style='display:none'>");
  // The reverse order: a script finds the control first, ReportFinds says it, and only then does
  // Locate ask for the same one on the same page.
  auto seen = b->EvalBool(bg(), console::withFinder("return !!__lwFind('upload').el;"));
  ASSERT_TRUE(seen && *seen);
  console::ReportFinds(*b, bg(), log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].rfind("上传控件按类型（文件上传）找到（页面可能改版）", 0), 0u) << lines[2];
  auto up = console::Locate(*b, bg(), "upload", log);
  ASSERT_TRUE(up) << up.error().message();
  // Being silent does not mean skipping work: Locate still answers the usual selector for the
  // mark.
  EXPECT_EQ(*up, "[data-lw-ctl=\"upload\"]");
  EXPECT_EQ(lines.size(), 3u) << "said once";
}

}  // namespace

// The substitute console's redesign: a page's names change everywhere they stand (markup,
// style sheet, the strings of its script) and nowhere else; the layout variant wraps buttons and
// reverses the bottom bar's groups.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "console/substitute.h"

namespace lanwo::testing {
namespace {

// Names stand here beside look-alikes that must survive: done is a class on the paragraph but a
// property key in the script, title is a field name, a variable and a query key, and #fff6e0 has
// the shape of an id selector. The tests search for exact pieces of this text, so an edit here has
// to be matched in them.
const char* kPage = R"HTML(<html><head><style>
  .mass_send { color: #fff6e0; } #js_send .weui-desktop-btn { opacity: .45; }
  input[name="title"] { width: 10px; }
</style></head><body>
<div id="js_send" class="weui-desktop-btn_wrp btn_disabled"><button class="mass_send weui-desktop-btn">发表</button></div>
<label for="agree"><input type="checkbox" id="agree">同意</label>
<input type="text" name="title"><meta name="viewport" content="x"><p class="done next">x</p>
<div class="video-setting__footer"><span class="weui-desktop-btn_wrp"><button id="a">保存</button></span>
  <span class="weui-desktop-btn_wrp"><button id="b">保存并发表</button></span></div>
<script>
  const el = document.getElementById('js_send');
  el.classList.remove('btn_disabled');
  const next = { done: 1 };  // words that are class names elsewhere stay code
  const title = document.querySelector('input[name="title"]').value + next.done;
  const d = document.createElement('div');
  d.className = 'weui-desktop-dialog';
  const f = document.createElement('textarea'); f.name = 'digest'; f.id = 'desc';
  d.innerHTML = '<div class="weui-desktop-dialog__ft"><button class="weui-desktop-btn">确定</button></div>';
  if (/btn_disabled/.test(el.className)) d.textContent = "上传 a.mp4 #1";
  fetch('/cgi-bin/x?title=' + encodeURIComponent(title));
</script></body></html>)HTML";

// The names of one kind the page still holds.
bool holds(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

// First the old names must be gone, then the new ones are read from one button and looked for in
// the other places, so the test needs no fixed replacement names.
TEST(Redesign, ClassesAreRenamedInMarkupStylesAndScriptStringsAlike) {
  const std::string out = redesigned(kPage, "classes");
  // The closing quote is left out, so a name followed by a second class is still found, and
  // weui-desktop-btn also catches weui-desktop-btn_wrp.
  for (const char* old : {"mass_send", "weui-desktop-btn", "btn_disabled", "weui-desktop-dialog", "video-setting__footer",
                          "done"})
    EXPECT_FALSE(holds(out, std::string("class=\"") + old)) << old;
  EXPECT_FALSE(holds(out, ".mass_send")) << "the style sheet's selector";
  EXPECT_FALSE(holds(out, "classList.remove('btn_disabled')"));
  EXPECT_FALSE(holds(out, "className = 'weui-desktop-dialog'"));
  EXPECT_FALSE(holds(out, "<div class=\"weui-desktop-dialog__ft\">")) << "markup a script builds";
  // One new name per old one, the same in every place.
  std::smatch m;
  // The match holds iterators into this string, so it must stay alive and unchanged until both
  // groups are copied out.
  const std::string s = out;
  // Only the button whose text starts with 发表 fits; 保存并发表 does not. The groups follow the order in
  // the attribute: mass_send's new name, then weui-desktop-btn's.
  ASSERT_TRUE(std::regex_search(s, m, std::regex(R"re(<button class="(\S+) (\S+)">发表)re")));
  const std::string massSend = m[1], btn = m[2];
  EXPECT_TRUE(holds(out, "." + massSend + " {")) << out;
  // One selector mixes both kinds: the id must stay while the class after it changes.
  EXPECT_TRUE(holds(out, "#js_send ." + btn + " {")) << out;
  EXPECT_TRUE(holds(out, "<button class=\"" + btn + "\">确定")) << out;
  // What is not a class name stays: ids, fields, colours, numbers, code, texts, addresses.
  for (const char* kept : {"id=\"js_send\"", "name=\"title\"", "#fff6e0", "opacity: .45", "next.done",
                           "/btn_disabled/.test", "上传 a.mp4 #1", "/cgi-bin/x?title="})
    EXPECT_TRUE(holds(out, kept)) << kept;
}

// Each half starts from the untouched page, so it can also check that names of the other kinds
// survive.
TEST(Redesign, IdsAndFieldsAreRenamedWhereverTheyAreNamed) {
  const std::string ids = redesigned(kPage, "ids");
  // The three quotings cover the markup attribute, the getElementById call and the style sheet
  // selector.
  EXPECT_FALSE(holds(ids, "\"js_send\""));
  EXPECT_FALSE(holds(ids, "'js_send'"));
  EXPECT_FALSE(holds(ids, "#js_send"));
  EXPECT_FALSE(holds(ids, "\"agree\"")) << "the id and the label's for";
  EXPECT_FALSE(holds(ids, "f.id = 'desc'")) << "an id a script gives";
  EXPECT_TRUE(holds(ids, "class=\"mass_send weui-desktop-btn\""));
  EXPECT_TRUE(holds(ids, "#fff6e0")) << "a colour is no id";

  const std::string fields = redesigned(kPage, "fields");
  // The same text stands in the input tag, the style sheet and the querySelector string, so one
  // left behind in any of them fails.
  EXPECT_FALSE(holds(fields, "name=\"title\""));
  EXPECT_FALSE(holds(fields, "[name=\"title\"]"));
  EXPECT_TRUE(holds(fields, "<meta name=\"viewport\"")) << "only form fields";
  EXPECT_FALSE(holds(fields, "f.name = 'digest'")) << "a field a script makes";
  EXPECT_TRUE(holds(fields, "/cgi-bin/x?title=")) << "what the page sends keeps its keys";
  EXPECT_TRUE(holds(fields, "id=\"js_send\""));
}

TEST(Redesign, LayoutWrapsButtonsAndReversesTheBar) {
  const std::string out = redesigned(kPage, "layout");
  // The angle brackets keep the search for 保存 from stopping at 保存并发表, which begins with the same
  // characters.
  const size_t save = out.find(">保存<"), both = out.find(">保存并发表<");
  // A missing 保存 would give npos, the largest size_t, and the order check below would then pass.
  ASSERT_NE(save, std::string::npos);
  ASSERT_NE(both, std::string::npos);
  EXPECT_LT(both, save) << "the bar's groups in reverse order";
  EXPECT_TRUE(holds(out, "<span class=rd-box><button id=\"a\">保存</button></span>"));
  // The wrapper's attribute has no quotes, so it cannot end the script string it is put into.
  EXPECT_TRUE(holds(out, "'<div class=\"weui-desktop-dialog__ft\"><span class=rd-box><button")) << "markup in a script too";
  // Names are kept.
  EXPECT_TRUE(holds(out, "class=\"mass_send weui-desktop-btn\""));
  EXPECT_EQ(redesigned(kPage, ""), std::string(kPage));
}

}  // namespace
}  // namespace lanwo::testing

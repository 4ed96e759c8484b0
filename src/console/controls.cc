/*
 * Holds the table of console controls and finds them in a live page through injected JavaScript.
 * makeTable builds the table once, tableJSON passes it to the finder as __lwT, and withFinder
 * wraps the finder around a script body. Locate finds one control and returns a selector for its
 * data-lw-ctl mark, while other scripts can call the finder themselves and leave notes in
 * window.__lwUsed, which ReportFinds collects. Both paths feed foundLine, ambiguousText and count.
 * Locate deletes its own note from the page, otherwise ReportFinds would log and count the same
 * find again.
 */
#include "console/controls.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "cdp/script.h"

namespace lanwo::console {

namespace {

// These strings are a contract with the script: __lwFind compares c.r with them to pick its
// search, so a role added or renamed here needs the matching branch in kFinderBody.
const char* roleName(Role r) {
  switch (r) {
    case Role::Button: return "button";
    case Role::File: return "file";
    case Role::Field: return "field";
    case Role::Check: return "check";
    case Role::Dialog: return "dialog";
    case Role::Tiles: return "tiles";
    case Role::Menu: return "menu";
    case Role::Entries: return "entries";
    case Role::Toasts: return "toasts";
    case Role::Text: return "text";
    case Role::QR: return "qr";
  }
  // Reached only by a value outside the enum; the switch has no default, which lets a compiler
  // warn about a role that was left out.
  return "button";
}

// The console's dialog and disabled-button classes, as its own selectors name them.
const char* const kDialogSelectors[] = {".weui-desktop-dialog", ".weui-desktop-dialog__wrp"};

// Each entry is positional: key, log name, selectors, role, texts, accept, inDialog. Selector
// order matters, since __lwFind stops at the first selector that yields a usable element. In that
// stage texts are checked for buttons only; for the other roles they serve the fall-back.
std::vector<Control> makeTable() {
  std::vector<Control> t;
  auto add = [&](Control c) { t.push_back(std::move(c)); };
  // The video page of a new video.
  add({"upload", "上传控件", {"input[name=\"vid\"][type=\"file\"]"}, Role::File, {}, "video", false});
  // The word is looked for only when the selector finds nothing. A field is also accepted from its
  // selector while it is not rendered, unlike a button.
  add({"title", "标题输入框", {"input[name=\"title\"]"}, Role::Field, {"标题"}, "", false});
  // The last selector goes by position, so the text check decides: the element's words without
  // white space must equal 保存. A button reading "保 存" passes, one reading "保存并发表" does not, and
  // the search moves on to the next match.
  add({"save",
       "「保存」按钮",
       {"#js_submit button", ".video-setting__footer-btns-group .weui-desktop-btn_wrp button",
        ".video-setting__footer .weui-desktop-btn_wrp:first-child button"},
       Role::Button,
       {"保存"},
       "",
       false});
  // The fall-back wants an element whose own text nodes start with 封面, so "封面预览" qualifies and
  // "更换封面" does not. It then takes that row's rendered pictures of at least 40 × 20, each widened
  // to the largest wrapper that still holds only that picture.
  add({"tiles", "推荐封面", {".cover__options__item"}, Role::Tiles, {"封面"}, "", false});
  // The selector takes the first rendered empty tile without reading it. The fall-back needs an
  // element whose whole text equals these words, and keeps the innermost one so that its wrappers
  // do not count as further candidates.
  add({"cover_library", "「从图片库选择」", {".cover__options__item_empty"}, Role::Text, {"从图片库选择"}, "", false});
  // The fall-back accepts a box when the words around it contain 原创声明 anywhere. The parent row is
  // read only while it holds a single control of this kind, so a neighbour's label is not
  // borrowed.
  add({"original", "原创声明开关", {".weui-desktop-switch__input"}, Role::Check, {"原创声明"}, "", false});
  // __lwDialogOf reads this entry directly as __lwT.dialog, so the key must stay. It tries the
  // selectors in order and takes the last rendered match, the one latest in the document.
  add({"dialog", "弹窗", {kDialogSelectors[0], kDialogSelectors[1]}, Role::Dialog, {}, "", false});
  // One selector string with commas, not five entries: the search ends at the first entry with a
  // rendered match, so separate entries would drop notices of the later classes. When matches
  // exist but none is shown, the result is an empty list and the fall-back is not tried.
  add({"toasts",
       "提示条",
       {"[class*=\"toast\"], .page_tips, .weui-desktop-tips, .weui-desktop-msg, [class*=\"tips_global\"]"},
       Role::Toasts,
       {},
       "",
       false});
  // The editor of a material (its send).
  add({"send", "「发表」按钮", {"button.mass_send"}, Role::Button, {"发表"}, "", false});
  // Shares its input selector with the title entry, but its own key gives it a separate
  // data-lw-ctl mark and a separate note. The text area is preferred, and the input is tried only
  // if no text area matches.
  add({"editor_title", "发表页的标题框", {"textarea[name=\"title\"]", "input[name=\"title\"]"}, Role::Field, {"标题"}, "",
       false});
  // One of the three words beside the field is enough, and it may be part of a longer label:
  // "摘要（选填）" contains 摘要 and matches.
  add({"desc",
       "简介输入框",
       {"textarea[name=\"desc\"]", "textarea[name=\"description\"]", "textarea[name=\"digest\"]", ".js_desc textarea"},
       Role::Field,
       {"简介", "摘要", "描述"},
       "",
       false});
  // The login page's code (its picture for the person who scans it elsewhere).
  add({"qr",
       "登录二维码",
       {".login__type__container__scan__qrcode img", "img.login__type__container__scan__qrcode",
        ".login__type__container__scan__qrcode"},
       Role::QR,
       {},
       "",
       false});
  // The home page: the account menu and the switch dialog.
  add({"account_menu", "左下角账号菜单", {".acount_box-nickname"}, Role::Menu, {}, "", false});
  // Rows that exist but are hidden mean a closed dialog, so __lwFind returns an empty list without
  // a fall-back. Otherwise it looks for a title whose own text is exactly 切换账号, skipping links,
  // climbs to the nearest box with pictures and makes one row per picture.
  add({"switch_entries", "「切换账号」列表", {".section-item"}, Role::Entries, {"切换账号"}, "", false});
  return t;
}

// The table as the page's finder reads it.
std::string tableJSON() {
  // The one-letter keys are those kFinderBody reads, such as c.s for selectors and c.t for texts;
  // renaming one here alone breaks the lookups in the page. The outer object is indexed by control
  // key, which __lwFind and __lwNote use too.
  Json t = Json::object();
  for (const auto& c : controls()) {
    Json e = Json::object();
    e["n"] = c.name;
    e["s"] = c.selectors;
    e["r"] = roleName(c.role);
    e["t"] = c.texts;
    e["a"] = c.accept;
    e["d"] = c.inDialog;
    t[c.key] = std::move(e);
  }
  return t.dump();
}

// The finder. Written for the console's pages as they are and as a redesign may leave them:
// only the table's selectors name the console's markup; everything else reads what shows.
constexpr const char* kFinderBody = R"JS(
function __lwRendered(el){if(!el||!el.getBoundingClientRect)return false;var r=el.getBoundingClientRect();
  if(!(r.width>0&&r.height>0))return false;var s=getComputedStyle(el);return s.visibility!=='hidden';}
function __lwTextOf(el){return String((el&&(el.innerText||el.textContent||el.value))||'').replace(/\s+/g,'');}
function __lwClass(el){var c=el.className;if(c&&c.baseVal!==undefined)c=c.baseVal;return String(c||'');}
function __lwDesc(el){var typed=el.tagName==='TEXTAREA'||(el.tagName==='INPUT'&&/^(text|search|)$/.test(el.type||''));
  var t=String(el.innerText||(typed?el.value:'')||'').replace(/\s+/g,' ').trim().slice(0,16);
  var c=__lwClass(el).trim().split(/\s+/)[0]||'';var r=el.getBoundingClientRect();
  return '<'+el.tagName.toLowerCase()+(el.id?'#'+el.id:'')+(c?'.'+c:'')+'>'+(t?'「'+t+'」':'')+
    '（'+Math.round(r.left)+','+Math.round(r.top)+'）';}
function __lwNote(key,how,desc){var u=window.__lwUsed=window.__lwUsed||{};u[key]={how:how,desc:desc||''};}
function __lwEnabled(el){if(!el||el.disabled)return false;
  if(String(el.getAttribute('aria-disabled'))==='true')return false;
  var w=el.closest&&el.closest('#js_send');if(w&&/btn_disabled/.test(__lwClass(w)))return false;
  var ps=[el,el.parentElement];for(var i=0;i<ps.length;i++){
    if(ps[i]&&/(^|\s)(weui-desktop-btn_disabled|btn_disabled)(\s|$)/.test(__lwClass(ps[i])))return false;}
  return true;}
// The dialog in front by what shows: a dialog by its role, else the last layer that dims the
// page behind it (fixed, over most of the window, a see-through colour) and holds words; then
// the box inside it.
function __lwDialogByLook(){
  var best=null,i,list=document.querySelectorAll('[role=dialog],[role=alertdialog],[aria-modal=true],dialog[open]');
  for(i=0;i<list.length;i++)if(__lwRendered(list[i]))best=list[i];
  if(!best&&document.body){var vw=innerWidth*innerHeight,els=document.body.getElementsByTagName('*');
    for(i=0;i<els.length;i++){var el=els[i];if(el.tagName==='SCRIPT'||el.tagName==='STYLE')continue;
      var cs=getComputedStyle(el);if(cs.position!=='fixed'||!__lwRendered(el))continue;
      var m=/rgba\([^)]*,\s*([\d.]+)\)/.exec(cs.backgroundColor);if(!m||!(+m[1]>0&&+m[1]<1))continue;
      var r=el.getBoundingClientRect();if(r.width*r.height<0.5*vw)continue;
      if(!String(el.innerText||'').trim())continue;best=el;}}
  if(!best)return null;
  for(;;){var kids=[];for(var k=0;k<best.children.length;k++)if(__lwRendered(best.children[k]))kids.push(best.children[k]);
    if(kids.length!==1||__lwTextOf(kids[0])!==__lwTextOf(best))break;best=kids[0];}
  return best;}
function __lwDialogOf(quiet){var c=__lwT.dialog;
  for(var i=0;i<c.s.length;i++){var all=document.querySelectorAll(c.s[i]);
    for(var j=all.length-1;j>=0;j--)if(__lwRendered(all[j]))return all[j];}
  var d=__lwDialogByLook();if(d&&!quiet)__lwNote('dialog','fallback',__lwDesc(d));return d;}
function __lwDialog(){return __lwDialogOf(false);}
// The words beside a field or box: its labels, aria-label, placeholder, else the row it sits in
// alone (the nearest parent with words that holds no other control of its kind).
function __lwLabelOf(el,kind){var out=[];
  if(el.labels)for(var i=0;i<el.labels.length;i++)out.push(String(el.labels[i].innerText||''));
  out.push(String(el.getAttribute('aria-label')||''),String(el.getAttribute('placeholder')||''),String(el.title||''));
  var p=el.parentElement;
  for(var n=0;p&&n<4;n++,p=p.parentElement){if(p.querySelectorAll(kind).length!==1)break;
    var t=String(p.innerText||'').trim();if(t){out.push(t);break;}}
  return out.join('\n').replace(/\s+/g,'');}
function __lwInnermost(list){return list.filter(function(a){return !list.some(function(b){return b!==a&&a.contains(b);});});}
function __lwPictures(root){var out=[],els=root.getElementsByTagName('*');
  for(var i=0;i<els.length;i++){var el=els[i];if(!__lwRendered(el))continue;
    if(el.tagName==='IMG'||el.tagName==='CANVAS'||/url\(/.test(String(el.style&&el.style.backgroundImage||'')))out.push(el);}
  return out;}
function __lwMark(key,el){var old=document.querySelectorAll('[data-lw-ctl="'+key+'"]');
  for(var i=0;i<old.length;i++)if(old[i]!==el)old[i].removeAttribute('data-lw-ctl');
  el.setAttribute('data-lw-ctl',key);}
// A control of the table: {el, els, how, desc}. els: every element of a list (tiles, entries,
// toasts). how: "selector", "fallback", "ambiguous" (desc says which) or "none".
function __lwFind(key,scope){
  var c=__lwT[key],root=scope||document,i,j,el,want=c.t.map(function(x){return x.replace(/\s+/g,'');});
  var list=c.r==='tiles'||c.r==='entries'||c.r==='toasts';
  if(c.d&&!scope){root=__lwDialog();if(!root)return {el:null,els:[],how:'none',desc:'没有弹窗'};}
  var found=[],any=false;
  for(i=0;i<c.s.length&&!found.length;i++){var all=root.querySelectorAll(c.s[i]);if(all.length)any=true;
    for(j=0;j<all.length;j++){el=all[j];
      if(c.r!=='file'&&c.r!=='field'&&!__lwRendered(el))continue;
      if(c.r==='qr'){var qr=el.getBoundingClientRect();if(!(qr.width>=60&&qr.height>=60))continue;}
      if(c.r==='button'&&want.length&&want.indexOf(__lwTextOf(el))<0)continue;
      found.push(el);if(!list)break;}}
  if(found.length&&c.r==='field'){var shown=found.filter(__lwRendered);if(shown.length)found=[shown[0]];}
  if(found.length){if(!list)__lwMark(key,found[0]);return {el:found[0],els:found,how:'selector',desc:''};}
  // A list the page has, none of it shown now (no notice up, the dialog closed): nothing to
  // look for otherwise.
  if(list&&any)return {el:null,els:[],how:'selector',desc:''};
  var cands=[],front=c.d?null:__lwDialogOf(true),outside=function(e){return c.d||!front||!front.contains(e);};
  var all2=function(sel){return Array.prototype.slice.call(root.querySelectorAll(sel));};
  if(c.r==='button'){
    cands=all2('button,a,[role=button],input[type=button],input[type=submit]').filter(function(e){
      return __lwRendered(e)&&outside(e)&&want.indexOf(__lwTextOf(e))>=0;});
    cands=__lwInnermost(cands);
  }else if(c.r==='file'){
    cands=all2('input[type=file]').filter(function(e){var a=String(e.accept||'');
      return outside(e)&&(!c.a||!a||a.indexOf(c.a)>=0);});
  }else if(c.r==='field'||c.r==='check'){
    var kind=c.r==='field'?'input:not([type]),input[type=text],input[type=search],textarea,[contenteditable=true]'
                          :'input[type=checkbox],[role=switch],[role=checkbox]';
    cands=all2(kind).filter(function(e){if(!__lwRendered(e)||!outside(e))return false;var l=__lwLabelOf(e,kind);
      return want.some(function(w){return l.indexOf(w)>=0;});});
  }else if(c.r==='dialog'){
    el=__lwDialogByLook();if(el)cands=[el];
  }else if(c.r==='tiles'){
    var rows=all2('*').filter(function(e){if(!__lwRendered(e))return false;
      var own='';for(var k=0;k<e.childNodes.length;k++)if(e.childNodes[k].nodeType===3)own+=e.childNodes[k].nodeValue;
      own=own.replace(/\s+/g,'');return want.some(function(w){return own.indexOf(w)===0;});});
    for(i=0;i<rows.length&&!cands.length;i++){
      var pics=__lwPictures(rows[i]).filter(function(p){var r=p.getBoundingClientRect();return r.width>=40&&r.height>=20;});
      cands=pics.map(function(p){var t=p;while(t.parentElement&&t.parentElement!==rows[i]&&
        pics.filter(function(q){return t.parentElement.contains(q);}).length===1)t=t.parentElement;return t;});}
  }else if(c.r==='menu'){
    var nick='';try{nick=String((window.wx&&wx.cgiData&&wx.cgiData.nick_name)||'').replace(/\s+/g,'');}catch(e){}
    if(nick)cands=__lwInnermost(all2('body *').filter(function(e){return __lwRendered(e)&&__lwTextOf(e)===nick;}));
  }else if(c.r==='entries'){
    // The box under the dialog's title that holds pictures; a row per picture: the picture
    // with its name.
    var titles=all2('body *').filter(function(e){if(e.tagName==='A'||!__lwRendered(e))return false;
      var own='';for(var k=0;k<e.childNodes.length;k++)if(e.childNodes[k].nodeType===3)own+=e.childNodes[k].nodeValue;
      return want.indexOf(own.replace(/\s+/g,''))>=0;});
    for(i=0;i<titles.length&&!cands.length;i++){var d=titles[i];
      while(d&&!__lwPictures(d).length)d=d.parentElement;if(!d)continue;
      cands=__lwPictures(d).map(function(p){var t=p;while(t.parentElement&&t!==d&&!__lwTextOf(t))t=t.parentElement;
        while(t.parentElement&&t.parentElement!==d&&__lwPictures(t.parentElement).length===1)t=t.parentElement;return t;})
        .filter(function(t){return t!==d;});}
  }else if(c.r==='text'){
    cands=__lwInnermost(all2('body *').filter(function(e){return __lwRendered(e)&&outside(e)&&want.indexOf(__lwTextOf(e))>=0;}));
  }else if(c.r==='qr'){
    var said=['img[src*="qrcode"]','canvas[class*="qrcode"]','[class*="qrcode"]'];
    for(i=0;i<said.length&&!cands.length;i++)cands=all2(said[i]).filter(function(e){var r=e.getBoundingClientRect();
      return __lwRendered(e)&&r.width>=60&&r.height>=60;}).slice(0,1);
    if(!cands.length)cands=all2('img,canvas').filter(function(e){var r=e.getBoundingClientRect();
      return __lwRendered(e)&&r.width>=100&&r.height>=100&&Math.abs(r.width-r.height)<=0.1*r.width;});
  }else if(c.r==='toasts'){
    cands=all2('[role=alert],[role=status],[aria-live]').filter(__lwRendered);
    if(!cands.length)cands=all2('body *').filter(function(e){if(getComputedStyle(e).position!=='fixed'||!__lwRendered(e))return false;
      var r=e.getBoundingClientRect();var t=String(e.innerText||'').trim();
      return t&&Array.from(t).length<=60&&!e.querySelector('button,a,input,textarea,select,img')&&
        r.width*r.height<0.15*innerWidth*innerHeight;});
  }
  if(!cands.length)return {el:null,els:[],how:'none',desc:''};
  if(!list&&cands.length>1){var desc=cands.slice(0,2).map(__lwDesc).join('；');__lwNote(key,'ambiguous',desc);
    return {el:null,els:[],how:'ambiguous',desc:desc};}
  if(!list)__lwMark(key,cands[0]);
  __lwNote(key,'fallback',__lwDesc(cands[0]));
  return {el:cands[0],els:cands,how:'fallback',desc:__lwDesc(cands[0])};}
)JS";

// Guards both counters together, so that outside the lock gTotal equals the sum of the values in
// gCounts.
std::mutex gCountsMu;
std::map<std::string, int> gCounts;  // guarded by gCountsMu
uint64_t gTotal = 0;                 // guarded by gCountsMu

void count(const std::string& name) {
  std::lock_guard lk(gCountsMu);
  // A name seen for the first time starts at zero, so its entry becomes 1. Controls that share a
  // log name would share one count.
  gCounts[name]++;
  gTotal++;
}

// The log line of a find by the fall-back.
std::string foundLine(const Control& c, const std::string& desc) {
  // For the save control this reads 「保存」按钮按文字「保存」找到（页面可能改版）, followed by the element's description
  // when there is one. That description comes from __lwDesc: tag, id, first class, up to 16
  // characters of text and the position in the window.
  std::string line = fmt::format("{}{}找到（页面可能改版）", c.name, fallbackHow(c));
  if (!desc.empty()) line += "：" + desc;
  return line;
}

// Names at most two elements even when more matched, because __lwFind describes only the first two
// candidates.
std::string ambiguousText(const Control& c, const std::string& desc) {
  return fmt::format("页面上有不止一个像{}的元素（{}），为免点错，没有点任何一个", c.name, desc);
}

}  // namespace

const std::vector<Control>& controls() {
  // Built on first use and kept for the rest of the program; initialisation of a local static is
  // thread-safe. References and pointers into the table, as control() and ReportFinds take them,
  // stay valid because the vector is const.
  static const std::vector<Control> t = makeTable();
  return t;
}

const Control& control(std::string_view key) {
  for (const auto& c : controls())
    if (c.key == key) return c;
  // There is no empty Control to return by reference, so keys that come from outside the program
  // must be looked up another way, as ReportFinds does.
  std::abort();
}

const std::string& finderScript() {
  // The table has to come before the body, whose functions read __lwT when they are called. The
  // text is assembled once and then reused, since the table cannot change.
  static const std::string s = "var __lwT=" + tableJSON() + ";" + kFinderBody;
  return s;
}

// The function wrapper keeps __lwT and the finder's functions local to one evaluation, so repeated
// scripts do not collide in the page. What lasts between scripts is window.__lwUsed and the
// data-lw-ctl attributes. The body must use return to hand back a value.
std::string withFinder(const std::string& body) { return "(function(){" + finderScript() + body + "})()"; }

std::string fallbackHow(const Control& c) {
  // Joins the words with a slash, so the desc control reads 按旁边的文字「简介/摘要/描述」.
  auto words = [&] {
    std::string out;
    for (const auto& t : c.texts) out += (out.empty() ? "" : "/") + t;
    return out;
  };
  switch (c.role) {
    case Role::Button: return "按文字「" + words() + "」";
    case Role::File: return "按类型（文件上传）";
    case Role::Field:
    case Role::Check: return "按旁边的文字「" + words() + "」";
    case Role::Dialog: return "按位置（页面最前面的弹层）";
    case Role::Tiles: return "按位置（「" + words() + "」一栏的图片）";
    case Role::Menu: return "按账号名";
    case Role::Entries: return "按头像和名字（「" + words() + "」弹窗里）";
    case Role::Toasts: return "按位置（浮在页面上的短提示）";
    case Role::Text: return "按文字「" + words() + "」";
    case Role::QR: return "按样子（方形的二维码图片）";
  }
  // Reached only by a value outside the enum; a new role needs its wording above, or its log lines
  // would not say how the control was found.
  return "";
}

// Runs one script that first reuses a marked element if it is still usable, then calls __lwFind,
// and turns the "how" it returns into a selector or an error. The script deletes the note __lwFind
// just left for this key, because the logging and counting happen here.
Result<std::string> Locate(cdp::Page& page, const Ctx& ctx, std::string_view key, const Logger& log) {
  const Control& c = control(key);
  // An element this step's scripts found already (and noted) is taken as it is: said once.
  const std::string script = withFinder(fmt::format(
      "var m=document.querySelector('[data-lw-ctl=\"'+{0}+'\"]');"
      "if(m&&m.isConnected&&(m.type==='file'||__lwRendered(m)))return JSON.stringify({{how:'marked',desc:''}});"
      "var r=__lwFind({0});if(r.how==='fallback'||r.how==='ambiguous')delete window.__lwUsed[{0}];"
      "return JSON.stringify({{how:r.how,desc:r.desc}});",
      cdp::jsString(c.key)));
  // A failed evaluation is returned to the caller as it is, apart from the case where the page
  // answers but the control is not found.
  LW_TRY(std::string text, page.Eval(ctx, script));
  auto parsed = parseJSON(text);
  // An answer that is not a JSON object leaves how empty, which matches none of the cases below
  // and ends in the not-found error.
  const std::string how = parsed && parsed->is_object() ? parsed->value("how", "") : "";
  const std::string desc = parsed && parsed->is_object() ? parsed->value("desc", "") : "";
  // Must match the attribute __lwMark sets. That function also removes the mark from other
  // elements, so for a single control the selector names one element.
  const std::string selector = fmt::format("[data-lw-ctl=\"{}\"]", c.key);
  // A marked element may have been found by the fall-back earlier, but that find was reported then
  // or its note still waits for ReportFinds, so nothing is logged or counted here.
  if (how == "selector" || how == "marked") return selector;
  if (how == "fallback") {
    say(log, foundLine(c, desc));
    count(c.name);
    return selector;
  }
  // Two or more candidates become an error instead of a choice; __lwFind returned before marking
  // one, so there is no new element to act on.
  if (how == "ambiguous") return Err(ambiguousText(c, desc));
  // Only the first selector is quoted, to keep the message short, although __lwFind tried them
  // all. Without selectors both this part and the joining 和 are left out.
  std::string ways = c.selectors.empty() ? "" : "按选择器 " + c.selectors.front();
  return Err(fmt::format("页面上找不到{}（{}{}{}都没找到）", c.name, ways, ways.empty() ? "" : "和",
                         fallbackHow(c)));
}

// Collects what scripts built with withFinder noted on their own. Call it before the page
// navigates, since window.__lwUsed is lost with the document. A note is stored per key, so
// repeated finds of one control between two calls give one line and one count, with the latest
// description.
void ReportFinds(cdp::Page& page, const Ctx& ctx, const Logger& log) {
  // Reads and empties the notes in the same evaluation, so a note is not reported twice and one
  // written afterwards waits for the next call. It uses only the window object and needs no
  // finder.
  auto r = page.Eval(ctx, "(function(){var u=window.__lwUsed||{};window.__lwUsed={};return JSON.stringify(u);})()");
  if (!r) return;
  auto parsed = parseJSON(*r);
  if (!parsed || !parsed->is_object()) return;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    const Control* c = nullptr;
    // Searches the table by hand because control() aborts on an unknown key, and these keys come
    // from the page.
    for (const auto& x : controls())
      if (x.key == it.key()) c = &x;
    // Skips a key outside the table and an entry that is not an object, and carries on with the
    // remaining notes.
    if (!c || !it->is_object()) continue;
    const std::string how = it->value("how", ""), desc = it->value("desc", "");
    if (how == "fallback") {
      say(log, foundLine(*c, desc));
      count(c->name);
    } else if (how == "ambiguous") {
      // Logged as a warning but not counted: the totals cover finds that produced an element, and
      // here none was chosen.
      say(log, "⚠ " + ambiguousText(*c, desc));
    }
  }
}

std::map<std::string, int> FallbackCounts() {
  // The lock is held while the map is copied into the return value, so the caller gets a snapshot
  // it can read without locking.
  std::lock_guard lk(gCountsMu);
  return gCounts;
}

// Lets a caller notice new finds by comparing one number instead of two maps. It locks separately
// from FallbackCounts, so a find between the two calls can make their results differ.
uint64_t FallbackTotal() {
  std::lock_guard lk(gCountsMu);
  return gTotal;
}

}  // namespace lanwo::console

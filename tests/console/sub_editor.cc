// The substitute console's message editor: the tab that "保存并发表" opens and the material
// editor of a resend (both "/cgi-bin/appmsg?t=media/appmsg_edit_v2&…&material_id=ID&token=T",
// "appmsgid=ID" also names the material), the older video message editor a draft ends on, the
// send endpoint, the material list of the protocol (when no other page of the path serves it)
// and the publish records that the home page carries.
//
// Situations (setSituation), all empty by default:
//   editor.tips      number of guide tips ("我知道了") shown one after the other; the editor's
//                    fields appear only once the last is closed
//   editor.title     "" the title field holds the material's title; "placeholder" the field is
//                    empty and the title is shown in pre.js_title_place; "empty" nothing
//   editor.desc      "none": the editor has no description box
//   editor.send      "disabled": the send button never becomes ready
//   editor.layers    the confirmation layers after the send click, comma-separated, in order
//                    ("notify" by default): "notify" (群发通知, "继续发表"), "only" (one button
//                    "发表"), "verify" (a QR verification that clears after editor.verifyMs,
//                    default 3000), "avatar" (the account has no avatar; nothing is sent)
//   editor.outcome   "" published (the tab returns to the home page); "draft" (only saved: the
//                    tab ends on the older editor, no publication); "late" (looks like a draft,
//                    the publication reaches the records editor.lateMs later, default 2000);
//                    "older" (the tab moves to the older editor, whose own "发表" publishes);
//                    "silent" (published, but the page shows nothing: no notice, no move;
//                    the publication reaches the records editor.lateMs later, never when
//                    editor.lateMs is "never", and once editor.release is "yes" when it is
//                    "hold")
//   editor.layers may be "none": no confirmation at all
//   editor.layerClose  how a clicked layer goes: "" at once; "linger:MS" it stays as it was,
//                    its buttons live, for MS before it goes and its action follows (a second
//                    click meanwhile acts a second time); "fade:MS" its buttons go at once,
//                    its text stays MS
// Observations: editor.sentTitle and editor.sentDesc hold what the last send carried;
// editor.sends counts the sends received.
//
// The send button and the layers' confirming buttons answer only trusted clicks (a real mouse);
// a script click shows the notice "请使用鼠标点击" and does nothing else.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/html.h"
#include "base/json.h"
#include "base/text.h"
#include "console/substitute.h"

namespace lanwo::testing {

namespace {

const char* kHtml = "text/html; charset=utf-8";


// JSON for a script inside a page: no "</script>" can end the script early.
std::string scriptJSON(const Json& j) {
  std::string s = j.dump();
  std::string o;
  for (char c : s) {
    if (c == '<') o += "\\u003c";
    else if (c == '>') o += "\\u003e";
    else if (c == '&') o += "\\u0026";
    else o += c;
  }
  return o;
}

http::Response json(const Json& j) { return http::Response::text(200, j.dump(), "application/json; charset=utf-8"); }

std::string param(const http::Request& r, const std::string& name) {
  for (auto& [k, v] : http::parseQuery(r.body))
    if (k == name) return v;
  return r.query(name);
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t number(const std::string& s, int64_t fallback) {
  try {
    return s.empty() ? fallback : std::stoll(s);
  } catch (...) {
    return fallback;
  }
}

http::Response relogin() {
  return http::Response::text(200,
                              "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
                              "<h3>登录超时，请重新登录</h3><a href=\"/cgi-bin/loginpage\">登录</a></body></html>",
                              kHtml);
}

const char* kEditorPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>公众号</title>
<style>
  body { font-family: sans-serif; margin: 0; }
  .editor { padding: 20px 40px; }
  .editor textarea { display: block; width: 560px; margin: 8px 0; }
  pre.js_title_place { margin: 0; color: #333; font-size: 18px; min-height: 4px; }
  .guide_tip { position: fixed; left: 35%; top: 30%; width: 300px; background: #fff; border: 1px solid #888; padding: 16px; z-index: 50; }
  .weui-desktop-dialog__wrp { position: fixed; left: 0; top: 0; right: 0; bottom: 0; background: rgba(0,0,0,.3); z-index: 100; }
  .weui-desktop-dialog { position: absolute; left: 30%; top: 25%; width: 40%; background: #fff; padding: 20px; }
  .weui-desktop-dialog button { margin: 8px; padding: 6px 18px; }
  .qr { width: 120px; height: 120px; background: #ccc; }
  #js_send { position: fixed; left: 40px; bottom: 30px; }
  #js_send button { padding: 8px 30px; }
  .weui-desktop-toast { position: fixed; top: 10px; left: 40%; background: #333; color: #fff; padding: 6px 12px; }
</style></head>
<body>
<div class="editor" id="editor"><h3>发表</h3><p>视频素材 @ID@</p></div>
<span id="js_send" class="weui-desktop-btn_wrp btn_disabled"><button class="mass_send weui-desktop-btn weui-desktop-btn_primary" disabled>发表</button></span>
<div class="weui-desktop-toast" id="toast" style="display:none"></div>
<script>
(() => {
  const cfg = @CFG@;
  window.__tipsClosed = 0; window.__untrusted = 0; window.__sent = 0;
  const toast = (t) => { const el = document.getElementById('toast'); el.textContent = t; el.style.display = 'block'; };
  const editor = document.getElementById('editor');
  const wrap = document.getElementById('js_send');
  const send = wrap.querySelector('button');
  let titleField = null, place = null;

  function renderFields() {
    titleField = document.createElement('textarea');
    titleField.name = 'title'; titleField.rows = 2; titleField.placeholder = '请在这里输入标题';
    place = document.createElement('pre'); place.className = 'js_title_place';
    if (cfg.titleMode === '') titleField.value = cfg.title;
    if (cfg.titleMode === 'placeholder') place.textContent = cfg.title;
    editor.appendChild(titleField); editor.appendChild(place);
    if (cfg.desc) {
      const box = document.createElement('div'); box.className = 'js_desc';
      const d = document.createElement('textarea'); d.name = 'digest'; d.id = 'desc'; d.rows = 3;
      d.placeholder = '请输入简介（选填）';
      box.appendChild(d); editor.appendChild(box);
    }
    if (!cfg.sendDisabled) setTimeout(() => { send.disabled = false; wrap.classList.remove('btn_disabled'); }, 500);
  }

  let tipsLeft = cfg.tips;
  function nextTip() {
    if (tipsLeft <= 0) { setTimeout(renderFields, 300); return; }
    tipsLeft--;
    const tip = document.createElement('div'); tip.className = 'guide_tip';
    tip.innerHTML = '<p>新功能：可以在这里设置视频的简介</p>';
    const b = document.createElement('button'); b.textContent = '我知道了';
    b.addEventListener('click', () => { tip.remove(); window.__tipsClosed++; setTimeout(nextTip, 300); });
    tip.appendChild(b); document.body.appendChild(tip);
  }
  setTimeout(nextTip, 300);

  function dialog(text, buttons, extra) {
    const wrp = document.createElement('div'); wrp.className = 'weui-desktop-dialog__wrp';
    const d = document.createElement('div'); d.className = 'weui-desktop-dialog';
    const bd = document.createElement('div'); bd.className = 'weui-desktop-dialog__bd'; bd.textContent = text;
    d.appendChild(bd);
    if (extra) d.appendChild(extra);
    const ft = document.createElement('div'); ft.className = 'weui-desktop-dialog__ft';
    for (const b of buttons) {
      const el = document.createElement('button'); el.textContent = b.label;
      el.addEventListener('click', (e) => {
        if (b.trusted && !e.isTrusted) { window.__untrusted++; toast('请使用鼠标点击'); return; }
        const go = () => { wrp.remove(); if (b.then) b.then(); };
        const [how, ms] = String(cfg.layerClose || '').split(':');
        if (how === 'linger') { setTimeout(go, Number(ms)); return; }
        if (how === 'fade') { ft.remove(); setTimeout(go, Number(ms)); return; }
        go();
      });
      ft.appendChild(el);
    }
    d.appendChild(ft); wrp.appendChild(d); document.body.appendChild(wrp);
    return wrp;
  }

  function layer(i) {
    if (i >= cfg.layers.length) { finish(); return; }
    const next = () => layer(i + 1);
    switch (cfg.layers[i]) {
      case 'notify':
        dialog('群发通知：发表后将推送给关注者，今天还可以群发 1 次。', [
          {label: '继续发表', trusted: true, then: next}, {label: '取消'}]);
        break;
      case 'only':
        dialog('确认发表这条视频消息？', [{label: '发表', trusted: true, then: next}]);
        break;
      case 'verify': {
        const qr = document.createElement('div'); qr.className = 'qr';
        const w = dialog('微信验证：请使用管理员微信扫码验证身份', [], qr);
        setTimeout(() => { w.remove(); next(); }, cfg.verifyMs);
        break;
      }
      case 'avatar':
        dialog('该公众号未设置头像，请先完善公众号头像后再发表。', [{label: '去设置'}, {label: '取消'}]);
        break;
      default:
        next();
    }
  }

  async function finish() {
    const body = new URLSearchParams({material_id: cfg.id, title: (titleField.value || place.textContent || '').trim(),
                                      desc: document.getElementById('desc') ? document.getElementById('desc').value : ''});
    const r = await fetch('/cgi-bin/masssend?action=send&f=json&token=' + cfg.token, {method: 'POST', body});
    const j = await r.json();
    window.__sent++;
    if (j.redirect_url) location.href = j.redirect_url; else if (!j.silent) toast(j.err_msg || '发表失败');
  }

  send.addEventListener('click', (e) => {
    if (!e.isTrusted) { window.__untrusted++; toast('请使用鼠标点击'); return; }
    if (send.disabled || !titleField) return;
    const title = (titleField.value || place.textContent || '').trim();
    if (!title) { toast('请填写标题'); return; }
    layer(0);
  });
})();
</script></body></html>)HTML";

const char* kDraftPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>公众号</title></head>
<body style="font-family:sans-serif"><div style="padding:20px 40px"><h3>视频消息</h3>
<p>已保存为草稿：@TITLE@</p></div></body></html>)HTML";

// The older video message editor with a send of its own (situation editor.outcome=older).
const char* kOlderEditorPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>公众号</title></head>
<body style="font-family:sans-serif"><div style="padding:20px 40px"><h3>视频消息</h3><p id="t">@TITLE@</p></div>
<span id="js_send"><button class="mass_send" style="padding:8px 30px">发表</button></span>
<script>
(() => {
  const cfg = @CFG@;
  document.querySelector('button.mass_send').addEventListener('click', async (e) => {
    if (!e.isTrusted) return;
    const body = new URLSearchParams({material_id: cfg.id, title: cfg.title, stage: 'older'});
    const r = await fetch('/cgi-bin/masssend?action=send&f=json&token=' + cfg.token, {method: 'POST', body});
    const j = await r.json();
    if (j.redirect_url) location.href = j.redirect_url;
  });
})();
</script></body></html>)HTML";

void put(std::string& page, const std::string& key, const std::string& value) {
  for (size_t p = page.find(key); p != std::string::npos; p = page.find(key, p + value.size()))
    page.replace(p, key.size(), value);
}

// Publications waiting for their time to reach the records.
struct Pending {
  size_t account;
  SubPublication pub;
  int64_t dueMillis;
};

// The due time of a publication held until the test releases it.
constexpr int64_t kHeld = INT64_MAX;

struct EditorState {
  std::mutex mu;
  std::vector<Pending> pending;  // guarded by mu
  int sends = 0;                 // guarded by mu
};

void promote(SubstituteConsole& c, EditorState& st) {
  std::vector<Pending> due;
  // Held publications ("hold") reach the records once the test releases them.
  const bool released = c.situation("editor.release") == "yes";
  {
    std::lock_guard lk(st.mu);
    int64_t now = nowMillis();
    for (auto it = st.pending.begin(); it != st.pending.end();) {
      if (it->dueMillis <= now || (released && it->dueMillis == kHeld)) {
        due.push_back(*it);
        it = st.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : due) c.addPublication(p.account, p.pub);
}

std::string draftAddress(const std::string& id, const std::string& token) {
  return "/cgi-bin/appmsg?t=media/appmsg_edit&action=edit&type=15&appmsgid=" + id + "&token=" + token +
         "&lang=zh_CN";
}

http::Response editorPage(SubstituteConsole& c, const http::Request& r) {
  std::string token = r.query("token");
  auto account = c.accountOf(r, token);
  if (!account) return relogin();
  std::string id = r.query("material_id");
  if (id.empty()) id = r.query("appmsgid");
  auto m = c.material(*account, id);
  if (!m) {
    return http::Response::text(
        200, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>素材不存在或已被删除</p></body></html>",
        kHtml);
  }
  if (r.query("t") == "media/appmsg_edit") {
    std::string page = c.situation("editor.outcome") == "older" ? kOlderEditorPage : kDraftPage;
    put(page, "@TITLE@", escapeHTML(m->title));
    put(page, "@CFG@", scriptJSON(Json{{"id", id}, {"token", token}, {"title", m->title}}));
    return http::Response::text(200, page, kHtml);
  }
  Json layers = Json::array();
  std::string wanted = c.situation("editor.layers");
  if (wanted.empty()) wanted = "notify";
  size_t pos = 0;
  while (pos <= wanted.size()) {
    size_t end = wanted.find(',', pos);
    if (end == std::string::npos) end = wanted.size();
    std::string one = wanted.substr(pos, end - pos);
    if (!one.empty()) layers.push_back(one);
    pos = end + 1;
  }
  Json cfg{{"id", id},
           {"token", token},
           {"title", m->title},
           {"titleMode", c.situation("editor.title")},
           {"desc", c.situation("editor.desc") != "none"},
           {"tips", number(c.situation("editor.tips"), 0)},
           {"sendDisabled", c.situation("editor.send") == "disabled"},
           {"layers", layers},
           {"verifyMs", number(c.situation("editor.verifyMs"), 3000)},
           {"layerClose", c.situation("editor.layerClose")}};
  std::string page = kEditorPage;
  put(page, "@ID@", escapeHTML(id));
  put(page, "@CFG@", scriptJSON(cfg));
  return http::Response::text(200, page, kHtml);
}

http::Response massSend(SubstituteConsole& c, EditorState& st, const http::Request& r) {
  std::string token = param(r, "token");
  auto account = c.accountOf(r, token);
  if (!account) return json(Json{{"base_resp", {{"ret", 200003}, {"err_msg", "invalid session"}}}});
  std::string id = param(r, "material_id");
  std::string title = param(r, "title");
  if (!c.material(*account, id)) return json(Json{{"base_resp", {{"ret", -1}}}, {"err_msg", "素材不存在"}});
  if (title.empty()) return json(Json{{"base_resp", {{"ret", -1}}}, {"err_msg", "请填写标题"}});
  c.setSituation("editor.sentTitle", title);
  c.setSituation("editor.sentDesc", param(r, "desc"));
  {
    std::lock_guard lk(st.mu);
    c.setSituation("editor.sends", std::to_string(++st.sends));
  }
  SubPublication pub{title, id, nowMillis() / 1000};
  std::string outcome = param(r, "stage") == "older" ? "" : c.situation("editor.outcome");
  if (outcome == "silent") {
    const std::string late = c.situation("editor.lateMs");
    if (late != "never") {
      std::lock_guard lk(st.mu);
      st.pending.push_back({*account, pub, late == "hold" ? kHeld : nowMillis() + number(late, 2000)});
    }
    return json(Json{{"base_resp", {{"ret", 0}}}, {"silent", true}});
  }
  if (outcome == "draft" || outcome == "older") return json(Json{{"base_resp", {{"ret", 0}}}, {"redirect_url", draftAddress(id, token)}});
  if (outcome == "late") {
    std::lock_guard lk(st.mu);
    st.pending.push_back({*account, pub, nowMillis() + number(c.situation("editor.lateMs"), 2000)});
    return json(Json{{"base_resp", {{"ret", 0}}}, {"redirect_url", draftAddress(id, token)}});
  }
  c.addPublication(*account, pub);
  return json(Json{{"base_resp", {{"ret", 0}}},
                   {"redirect_url", "/cgi-bin/home?t=home/index&lang=zh_CN&token=" + token}});
}

// The newest twenty materials as the protocol lists them.
http::Response videoList(SubstituteConsole& c, const http::Request& r) {
  auto account = c.accountOf(r, r.query("token"));
  if (!account) return json(Json{{"base_resp", {{"ret", 200003}, {"err_msg", "invalid session"}}}});
  auto all = c.materials(*account);
  Json items = Json::array();
  for (auto it = all.rbegin(); it != all.rend() && items.size() < 20; ++it)
    items.push_back(Json{{"app_id", it->id}, {"title", it->title}, {"create_time", 1700000000}});
  return json(Json{{"base_resp", {{"ret", 0}, {"err_msg", "ok"}}}, {"app_msg_info", {{"item", items}}}});
}

// The publish records as the home page carries them, newest first.
std::string publishPage(const std::vector<SubPublication>& pubs) {
  Json list = Json::array();
  for (auto it = pubs.rbegin(); it != pubs.rend(); ++it) {
    Json info{{"type", 15},
              {"sent_info", {{"time", it->at}}},
              {"appmsg_info", Json::array({Json{{"title", it->title}, {"appmsgid", it->materialId}}})}};
    // The console writes its quotes as "&quot;".
    list.push_back(Json{{"publish_info", replaceAll(escapeHTML(info.dump()), "&#34;", "&quot;")}});
  }
  return Json{{"publish_list", list}}.dump();
}

}  // namespace

void addEditorPages(SubstituteConsole& c) {
  auto st = std::make_shared<EditorState>();
  SubstituteConsole* con = &c;

  SubstituteConsole::Route other = c.routeOf("/cgi-bin/appmsg");
  c.route("/cgi-bin/appmsg", [con, other](const http::Request& r) {
    if (r.query("t").find("appmsg_edit") != std::string::npos) return editorPage(*con, r);
    if (other) return other(r);
    if (r.query("action") == "list_video") return videoList(*con, r);
    return http::Response::text(404, "not found");
  });
  c.route("/cgi-bin/masssend", [con, st](const http::Request& r) { return massSend(*con, *st, r); });

  SubstituteConsole::Route home = c.routeOf("/cgi-bin/home");
  c.route("/cgi-bin/home", [con, st, home](const http::Request& r) {
    if (!home) return http::Response::text(404, "not found");
    http::Response resp = home(r);
    auto account = con->accountOf(r, r.query("token"));
    size_t at = resp.body.rfind("</body>");
    if (!account || resp.status != 200 || at == std::string::npos) return resp;
    promote(*con, *st);
    resp.body.insert(at, "<script>window.wx.cgiData.publish_page = " + publishPage(con->publications(*account)) +
                             ";</script>");
    return resp;
  });
}

}  // namespace lanwo::testing

// The substitute console's video page of a new video: a real upload control whose file the page
// reads and sends in chunks, the title field, the cover tiles and cover dialog, the originality
// switch and its notice, the agreement, the save buttons and the "提交视频" confirmation; the
// endpoints behind them and the material list that proves a save.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "console/substitute.h"

namespace lanwo::testing {

namespace {

const char* kHtml = "text/html; charset=utf-8";

http::Response json(const Json& j) { return http::Response::text(200, j.dump(), "application/json; charset=utf-8"); }
// Refusals go out with HTTP status 200 as well, so the status tells a caller nothing. The page's
// script spots a failure by the missing upid, ok, sha256 or app_id, and takes err_msg for its
// message where it shows one. An answer that carries an error must therefore leave those fields
// out.
http::Response refuse(int ret, const std::string& msg) {
  return json(Json{{"base_resp", {{"ret", ret}, {"err_msg", msg}}}});
}

// Reads the body as a form first and falls back to the query only when the name is absent there.
// The first match decides even when its value is empty, so an empty title in the body is not
// replaced by one from the address.
std::string formValue(const http::Request& r, const std::string& name) {
  for (auto& [k, v] : http::parseQuery(r.body))
    if (k == name) return v;
  return r.query(name);
}

void put(std::string& page, const std::string& key, const std::string& value) {
  // The search resumes behind the inserted text. Starting again at p would loop forever on a value
  // that contains its own key, and this way such a value is simply left as it stands.
  for (size_t p = page.find(key); p != std::string::npos; p = page.find(key, p + value.size()))
    page.replace(p, key.size(), value);
}

// One upload of the video page.
struct Upload {
  // Index of the account that began the upload. Chunk, finish and save compare it with the
  // session's current account, so after a switch of account the upload can no longer be used until
  // the session switches back.
  size_t account = 0;
  std::string fileName;
  // The size the page announced at begin, which finish holds against the bytes that really came.
  int64_t declared = 0;
  // Bytes taken so far, which is also the only offset the next chunk may have.
  int64_t received = 0;
  // Fed chunk by chunk as the bodies arrive, so the file itself is never kept in memory here. It
  // depends on the chunks coming in file order.
  std::unique_ptr<Digest> digest = std::make_unique<Digest>(DigestKind::SHA256);
  std::string sha256;  // set when finished
  // Set by a finish that succeeded. From then on the upload takes no more chunks and no second
  // finish, and only then can it be saved.
  bool done = false;
};

// Uploads shared between the upload route and the save route. Entries are not removed after a
// save, so one finished upload can be saved more than once and gives a new material each time.
struct VideoState {
  // Not held while the console is called: the routes ask for the account before taking it and add
  // the material after releasing it. Keeping to that means this lock and the console's own are not
  // nested, so no lock order has to be observed.
  std::mutex mu;
  std::map<std::string, Upload> uploads;  // guarded by mu, by upload id
  uint64_t counter = 0;                   // guarded by mu
};

// Answered with status 200 in place of the video page when the session or its token is not
// accepted. A client has to recognise it by its content, since there is no redirect and no error
// status.
const char* kReloginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>微信公众平台</title></head>
<body style="font-family:sans-serif"><div class="page_msg" style="margin:40px">
<h3>登录超时，请重新登录</h3>
<a class="weui-desktop-btn weui-desktop-btn_primary" href="/cgi-bin/loginpage" style="display:inline-block;padding:8px 20px">登录</a>
</div></body></html>)HTML";

// A page without any file input. Its one marker, @TEXT@, takes the sentence that tells the two
// situations using it apart.
const char* kNoUploadPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>视频</title></head>
<body style="font-family:sans-serif"><div style="margin:40px"><h3>视频管理</h3><p>@TEXT@</p></div></body></html>)HTML";

// The @...@ markers are filled by videoPage before sending. The script keeps its progress in
// window.__sub, where a test can read it: upload id, chosen cover, clicks refused as untrusted,
// confirmations shown, saves made. Both save buttons start disabled and are enabled only after the
// finish request succeeds. A save then needs the agreement ticked and a title that is not blank.
// The cover tiles and the plain save button ignore clicks made by script and count them in
// untrusted.
const char* kVideoPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>视频 - 公众号</title>
<style>
  body { font-family: sans-serif; margin: 0; padding: 16px 24px; }
  .top_tips { background: #fff6e0; padding: 8px 12px; margin-bottom: 12px; }
  .row { margin: 14px 0; }
  .cover__options { display: flex; gap: 10px; }
  .cover__options__item, .cover__options__lib { width: 120px; height: 68px; border: 1px solid #ccc; display: flex;
    align-items: center; justify-content: center; cursor: pointer; }
  .cover__options__item img { width: 112px; height: 60px; }
  .cover__options__item_selected { outline: 3px solid #07c160; }
  .weui-desktop-switch__input { width: 40px; height: 20px; }
  .video-setting__footer { margin-top: 20px; padding: 12px 0; border-top: 1px solid #eee; }
  .weui-desktop-btn { padding: 8px 22px; margin-right: 12px; }
  .weui-desktop-btn_disabled { opacity: .45; }
  .weui-desktop-dialog__wrp { position: fixed; left: 0; top: 0; right: 0; bottom: 0; background: rgba(0,0,0,.3); }
  .weui-desktop-dialog { position: absolute; left: 25%; top: 10%; width: 50%; background: #fff; padding: 20px; }
  .weui-desktop-toast { position: fixed; left: 40%; top: 40%; background: #333; color: #fff; padding: 10px 16px; }
</style></head>
<body>
<div class="top_tips" id="top_tips">视频上传页面已更新，上传后可在素材库查看 <button id="tips_ok" class="weui-desktop-btn">知道了</button></div>
<div class="video-setting">
  <div class="row upload_area">@UPLOAD@<div id="upload_status" class="upload_status"></div></div>
  <div class="row">标题 <input type="text" name="title" maxlength="64" style="width:640px"></div>
  <div class="row">封面 <div class="cover__options" id="cover_options">@TILES@</div></div>
  <div class="row original_area">原创声明 <span class="weui-desktop-switch"><input type="checkbox" class="weui-desktop-switch__input" @ORIGINAL_ON@></span></div>
  <div class="row"><label class="agree_label"><input type="checkbox" id="agree">我已阅读并同意<a href="javascript:;">《公众平台视频上传服务规则》</a></label></div>
  <div class="video-setting__footer"><div class="video-setting__footer-btns-group">
    <span class="weui-desktop-btn_wrp"><button id="btn_save" class="weui-desktop-btn weui-desktop-btn_primary weui-desktop-btn_disabled" disabled>保存</button></span>
    <span class="weui-desktop-btn_wrp"><button id="btn_savepub" class="weui-desktop-btn weui-desktop-btn_disabled" disabled>保存并发表</button></span>
  </div></div>
</div>
<div id="toast" class="weui-desktop-toast" style="display:none"></div>
<script>
window.wx = { cgiData: { t: "@TOKEN@" }, commonData: { data: { t: "@TOKEN@" } } };
(() => {
  const T = "@TOKEN@";
  const cfg = @CFG@;
  const st = window.__sub = { upid: '', uploaded: false, cover: '', original: @ORIGINAL@, noticeAgreed: false,
                              untrusted: 0, submitShown: 0, saves: 0, savedId: '' };
  const $ = (s) => document.querySelector(s);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let toastTimer = null;
  function toast(text, ms) {
    const t = $('#toast'); t.textContent = text; t.style.display = 'block';
    clearTimeout(toastTimer);
    if (ms) toastTimer = setTimeout(() => { t.style.display = 'none'; }, ms);
  }
  function dialog(html) {
    const wrp = document.createElement('div');
    wrp.className = 'weui-desktop-dialog__wrp';
    wrp.innerHTML = '<div class="weui-desktop-dialog">' + html + '</div>';
    document.body.appendChild(wrp);
    return wrp;
  }
  function button(wrp, text, fn) {
    for (const b of wrp.querySelectorAll('button')) if (b.textContent.trim() === text) b.addEventListener('click', fn);
  }
  $('#tips_ok').addEventListener('click', () => { $('#top_tips').style.display = 'none'; });

  // ---- upload: the chosen file is read and sent in chunks ----
  const status = $('#upload_status');
  function setEnabled(on) {
    for (const b of [$('#btn_save'), $('#btn_savepub')]) {
      b.disabled = !on; b.classList.toggle('weui-desktop-btn_disabled', !on);
    }
  }
  async function post(url, body) {
    const r = await fetch(url, {method: 'POST', body});
    return r.json();
  }
  const vid = $('input[name="vid"]');
  if (vid) vid.addEventListener('change', async () => {
    const f = vid.files[0];
    if (!f) return;
    status.textContent = '准备上传…';
    const b = await post('/cgi-bin/sub_vupload?action=begin&token=' + T + '&name=' + encodeURIComponent(f.name) +
                         '&size=' + f.size, '');
    if (!b.upid) { status.textContent = '上传失败：' + (b.base_resp && b.base_resp.err_msg); return; }
    st.upid = b.upid;
    let chunk = 4 << 20;
    if (cfg.upload === 'slow') chunk = Math.max(1, Math.ceil(f.size / 5));
    if (cfg.upload === 'stall') chunk = Math.max(1, Math.ceil(f.size / 10));
    for (let off = 0; off < f.size;) {
      const end = Math.min(f.size, off + chunk);
      if (cfg.upload === 'stall' && end * 100 / f.size > 37) {
        status.textContent = '已上传：37% 剩余时间 --';
        return;
      }
      let data;
      try { data = await f.slice(off, end).arrayBuffer(); }
      catch (e) { status.textContent = '读取文件失败'; return; }
      const c = await post('/cgi-bin/sub_vupload?action=chunk&token=' + T + '&upid=' + st.upid + '&offset=' + off, data);
      if (!c.ok) { status.textContent = '上传失败'; return; }
      off = end;
      status.textContent = '已上传：' + Math.floor(off * 100 / f.size) + '%' + (off < f.size ? ' 剩余时间 00:0' + (f.size - off > chunk ? 9 : 1) : '');
      if (cfg.upload === 'slow') await sleep(1700);
    }
    const d = await post('/cgi-bin/sub_vupload?action=finish&token=' + T + '&upid=' + st.upid, '');
    if (!d.ok) { status.textContent = '上传失败'; return; }
    st.uploaded = true;
    status.textContent = '视频上传成功';
    setEnabled(true);
  });

  // ---- cover ----
  for (const tile of document.querySelectorAll('.cover__options__item')) {
    if (tile.className.indexOf('_empty') >= 0) continue;
    tile.addEventListener('click', (e) => {
      if (!e.isTrusted) { st.untrusted++; return; }
      for (const t of document.querySelectorAll('.cover__options__item')) t.classList.remove('cover__options__item_selected');
      tile.classList.add('cover__options__item_selected');
      st.cover = 'auto:' + tile.dataset.index;
      if (cfg.auto_cover === 'editor') {
        const w = dialog('<div class="weui-desktop-dialog__hd">编辑封面</div><p>拖动选择封面区域</p>' +
                         '<div class="ft"><button class="weui-desktop-btn">取消</button><button class="weui-desktop-btn weui-desktop-btn_primary">完成</button></div>');
        button(w, '完成', () => w.remove());
        button(w, '取消', () => { st.cover = ''; w.remove(); });
      }
    });
  }
  const lib = document.querySelector('.cover__options__item_empty') || document.querySelector('.cover__options__lib');
  if (lib) lib.addEventListener('click', (e) => {
    if (!e.isTrusted) { st.untrusted++; return; }
    const w = dialog('<div class="weui-desktop-dialog__hd">选择视频封面</div>' +
      '<div class="tabs"><span class="tab">从视频选择</span> <span class="tab tab_on">上传图片</span></div>' +
      '<div class="step1"><input type="file" accept="image/*"><p class="hint"></p></div>' +
      '<div class="step2" style="display:none"><p>裁剪封面</p><img class="preview" style="max-width:200px"></div>' +
      '<div class="ft"><button class="weui-desktop-btn next weui-desktop-btn_primary weui-desktop-btn_disabled" disabled>下一步</button>' +
      '<button class="weui-desktop-btn back" style="display:none">上一步</button>' +
      '<button class="weui-desktop-btn done weui-desktop-btn_primary" style="display:none">' + (cfg.crop === 'confirm_only' ? '确定' : '完成') + '</button></div>');
    const input = w.querySelector('input[type="file"]');
    const next = w.querySelector('.next');
    let bytes = null;
    input.addEventListener('change', async () => {
      const f = input.files[0];
      if (!f) return;
      try {
        bytes = await f.arrayBuffer();
        const bmp = await createImageBitmap(new Blob([bytes], {type: f.type || 'image/png'}));
        bmp.close();
        w.querySelector('.hint').textContent = '图片已上传';
        w.querySelector('.preview').src = URL.createObjectURL(f);
        if (cfg.cover_next !== 'stuck') { next.disabled = false; next.classList.remove('weui-desktop-btn_disabled'); }
      } catch (e) {
        bytes = null;
        w.querySelector('.hint').textContent = '图片格式不支持，请重新上传';
      }
    });
    next.addEventListener('click', () => {
      if (next.disabled || !bytes) return;
      w.querySelector('.step1').style.display = 'none';
      next.style.display = 'none';
      w.querySelector('.back').style.display = '';
      w.querySelector('.done').style.display = '';
    });
    w.querySelector('.done').addEventListener('click', async () => {
      const j = await post('/cgi-bin/sub_vcover?token=' + T, bytes);
      if (!j.sha256) { w.querySelector('.hint').textContent = '封面上传失败'; return; }
      st.cover = 'upload:' + j.sha256;
      if (cfg.cover_close !== 'stuck') w.remove();
    });
  });

  // ---- originality ----
  const sw = document.querySelector('.weui-desktop-switch__input');
  function originalOn() {
    sw.checked = true; st.original = true;
    if (cfg.video === 'short') toast('视频时长需大于10秒才能声明原创');
  }
  sw.addEventListener('click', (e) => {
    if (!sw.checked) { st.original = false; return; }
    if (cfg.original === 'direct' || st.noticeAgreed) { originalOn(); return; }
    e.preventDefault();
    const label = cfg.original === 'nolabel' ? '<p>请阅读原创声明须知</p>' :
      '<label class="agree"><input type="checkbox">我已阅读并同意《原创声明及相关功能使用协议》</label>';
    const w = dialog('<div class="weui-desktop-dialog__hd">原创声明须知</div><p>声明原创后，视频将展示原创标识。</p>' + label +
                     '<div class="ft"><button class="weui-desktop-btn">取消</button><button class="weui-desktop-btn weui-desktop-btn_primary">确定</button></div>');
    button(w, '取消', () => w.remove());
    button(w, '确定', () => {
      const box = w.querySelector('label.agree input');
      if (!box || !box.checked) { toast('请先同意原创声明及相关功能使用协议', 2000); return; }
      st.noticeAgreed = true;
      w.remove();
      setTimeout(originalOn, 150);
    });
  });

  // ---- save ----
  function editorAddress(id) {
    return '/cgi-bin/appmsg?t=media/appmsg_edit_v2&action=edit&isNew=1&type=77&appmsgid=' + id + '&token=' + T + '&lang=zh_CN';
  }
  async function doSave(publish) {
    const form = new URLSearchParams({upid: st.upid, title: $('input[name="title"]').value, cover: st.cover,
                                      original: st.original ? '1' : '0'});
    const j = await post('/cgi-bin/sub_vsave?token=' + T, form);
    if (!j.app_id) { toast('保存失败：' + ((j.base_resp && j.base_resp.err_msg) || ''), 3000); return; }
    st.saves++; st.savedId = j.app_id;
    toast('保存成功', 2000);
    if (publish && cfg.editor_tab !== 'none') window.open(editorAddress(j.app_id), '_blank');
  }
  function submitDialog(publish) {
    st.submitShown++;
    const w = dialog('<div class="weui-desktop-dialog__hd">提交视频</div><p>视频提交后将进入审核，审核通过后可以发表。确定继续提交吗？</p>' +
                     '<div class="ft"><button class="weui-desktop-btn">取消</button><button class="weui-desktop-btn weui-desktop-btn_primary">继续提交</button></div>');
    button(w, '取消', () => w.remove());
    button(w, '继续提交', () => {
      w.remove();
      const n = parseInt(cfg.submit_dialog, 10);
      if (cfg.submit_dialog === 'always' || (n > 0 && st.submitShown < n)) { setTimeout(() => submitDialog(publish), 200); return; }
      doSave(publish);
    });
  }
  function startSave(publish) {
    if (!st.uploaded) return;
    if (!$('#agree').checked) { toast('请先阅读并同意《公众平台视频上传服务规则》', 3000); return; }
    if (!$('input[name="title"]').value.trim()) { toast('请填写标题', 3000); return; }
    if (cfg.submit_dialog) { submitDialog(publish); return; }
    doSave(publish);
  }
  $('#btn_save').addEventListener('click', (e) => {
    if (!e.isTrusted) { st.untrusted++; return; }
    if (cfg.save === 'noeffect') return;
    startSave(false);
  });
  $('#btn_savepub').addEventListener('click', () => startSave(true));
})();
</script></body></html>)HTML";

// Goes inside a double-quoted src attribute, hence the single quotes in the SVG. The colour's # is
// written as %23 because a bare # would begin the fragment and cut the image off there.
const char* kTileImage =
    "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='112' height='60'>"
    "<rect width='112' height='60' fill='%2388aacc'/></svg>";

// Builds the cover row for the "cover" situation. By default there are three recommended tiles
// with index 0 to 2 and then the library tile; "norecommend" leaves out the three. The page's
// script records a chosen tile as "auto:" plus its index, so the third one becomes "auto:2".
std::string tiles(const std::string& mode) {
  std::string out = "<span class=\"cover__options__desc\">推荐封面</span>";
  if (mode != "norecommend") {
    for (int i = 0; i < 3; i++)
      out += fmt::format("<div class=\"cover__options__item\" data-index=\"{}\"><img src=\"{}\"></div>", i, kTileImage);
  }
  // With "noclass" the library tile loses the classes it shares with the other tiles. The script
  // looks for the _empty class first and for cover__options__lib second, so the dialog opens from
  // either form.
  if (mode == "noclass") out += "<div class=\"cover__options__lib\"><p>从图片库选择</p></div>";
  else out += "<div class=\"cover__options__item cover__options__item_empty\"><p>从图片库选择</p></div>";
  return out;
}

}  // namespace

// Registers the video page, the material list and the upload, cover and save endpoints. It goes
// through console.route, which takes the console's lock, so the caller must not hold that lock.
// The handlers keep a plain pointer to the console and must not run once it is gone.
void registerVideoPages(SubstituteConsole& console) {
  // Shared ownership, because two handlers capture it and both outlive this function. Each console
  // gets its own state, so upload ids start again at up1 for every console.
  auto state = std::make_shared<VideoState>();
  SubstituteConsole* c = &console;

  auto videoPage = [c](const http::Request& r) {
    std::string token = r.query("token");
    if (!c->accountOf(r, token)) return http::Response::text(200, kReloginPage, kHtml);
    // Read on each request, so a test can change the situation between two loads. Any value other
    // than the two below gives the normal page.
    std::string mode = c->situation("video_page");
    if (mode == "noupload" || mode == "noupload_login") {
      std::string page = kNoUploadPage;
      put(page, "@TEXT@", mode == "noupload" ? "视频功能暂不可用" : "请先登录后再上传视频");
      return http::Response::text(200, page, kHtml);
    }
    // The situations travel into the page as its cfg object. One that was never set arrives as an
    // empty string, which the script treats as ordinary behaviour: an empty submit_dialog, for
    // instance, saves without asking.
    Json cfg = Json::object();
    // Some values act by numbers. For a file of 1000 bytes, upload "slow" sends five chunks of 200
    // with a pause of 1.7 s after each. "stall" uses chunks of 100 and stops before the fourth,
    // since 40% is beyond 37, so the server has 300 bytes and gets no finish. A submit_dialog of
    // "3" shows the confirmation three times before the save goes out, while "always" shows it
    // again after each agreement and never saves.
    for (const char* k : {"upload", "video", "cover_next", "crop", "cover_close", "auto_cover", "original",
                          "submit_dialog", "save", "editor_tab"})
      cfg[k] = c->situation(k);
    // Draws the switch already on, with no notice dialog. The other values work in the script:
    // "direct" turns it on at the click, and "nolabel" shows a notice without a checkbox, so its
    // confirm button only brings up the reminder to agree.
    bool originalOn = c->situation("original") == "on";
    std::string page = kVideoPage;
    put(page, "@UPLOAD@", "上传视频 <input type=\"file\" name=\"vid\" accept=\"video/*\">");
    put(page, "@TILES@", tiles(c->situation("cover")));
    put(page, "@ORIGINAL_ON@", originalOn ? "checked" : "");
    // Sets the script's own flag, which is what a save sends; the checkbox drawn above is only
    // what the user sees. Both must come from the same value. This key does not match inside
    // @ORIGINAL_ON@, because its closing @ is part of the key.
    put(page, "@ORIGINAL@", originalOn ? "true" : "false");
    put(page, "@CFG@", cfg.dump());
    put(page, "@TOKEN@", token);
    return http::Response::text(200, page, kHtml);
  };

  // Lists the materials of the session's current account as JSON. This is where a save can be
  // confirmed from outside the page, as the entries come from what the save endpoint stored.
  auto materialList = [c](const http::Request& r) {
    auto acc = c->accountOf(r, r.query("token"));
    if (!acc) return refuse(200003, "invalid session");
    Json items = Json::array();
    auto all = c->materials(*acc);
    // One page of the list, newest first, as the console pages it (begin, count).
    size_t begin = 0, count = 20;
    try {
      // An absent value is skipped because stoul throws on an empty string, and a throw for begin
      // would also leave count unread. Text that is not a number ends the parsing: a bad begin
      // leaves 0 and 20, a bad count keeps the begin already read.
      if (!r.query("begin").empty()) begin = std::stoul(r.query("begin"));
      if (!r.query("count").empty()) count = std::stoul(r.query("count"));
    } catch (...) {
    }
    size_t index = 0;
    // Materials are stored oldest first, so walking backwards gives the newest first. With 25
    // stored, begin 20 and count 20, the indexes 20 to 24 pass, which are the five oldest.
    for (auto it = all.rbegin(); it != all.rend(); ++it, ++index)
      if (index >= begin && index < begin + count) items.push_back(Json{{"app_id", it->id}, {"title", it->title}, {"create_time", 1760000000}});
    // video_cnt is the total of the account and not the length of this page, so a caller can tell
    // whether more pages follow.
    return json(Json{{"base_resp", {{"ret", 0}, {"err_msg", "ok"}}},
                     {"app_msg_info", {{"item", items}, {"file_cnt", {{"video_cnt", all.size()}}}}}});
  };

  console.route("/cgi-bin/appmsg", [videoPage, materialList](const http::Request& r) {
    std::string t = r.query("t");
    // Tested before t, so a request with action list_video gets the list whatever page its t
    // names.
    if (r.query("action") == "list_video") return materialList(r);
    if (t == "media/videomsg_edit") return videoPage(r);
    // The editor tab that "保存并发表" opens is the editor pages' (sub_editor.cc), which wrap
    // this route.
    return http::Response::text(404, "not found");
  });

  // One endpoint for the three steps of an upload: begin hands out an id, chunk is repeated until
  // the file is through, finish checks the size and closes it. The session is checked anew for
  // each step, so a login that ends midway stops the upload.
  console.route("/cgi-bin/sub_vupload", [c, state](const http::Request& r) {
    auto acc = c->accountOf(r, r.query("token"));
    if (!acc) return refuse(200003, "invalid session");
    std::string action = r.query("action");
    // Held for the whole step, so two chunks of one upload cannot both pass the offset check and
    // then mix their bytes in the digest.
    std::lock_guard lk(state->mu);
    if (action == "begin") {
      std::string id = fmt::format("up{}", ++state->counter);
      // The counter never repeats an id, so this creates a fresh entry with zero bytes received
      // and its own digest.
      Upload& u = state->uploads[id];
      u.account = *acc;
      u.fileName = r.query("name");
      u.declared = std::atoll(r.query("size").c_str());
      return json(Json{{"base_resp", {{"ret", 0}}}, {"upid", id}});
    }
    auto it = state->uploads.find(r.query("upid"));
    // An unknown id, an upload of another account and one already finished get the same answer.
    // Refusing finished ones here also protects the digest, which must not be fed or closed again
    // after hexFinal.
    if (it == state->uploads.end() || it->second.account != *acc || it->second.done)
      return refuse(-1, "no such upload");
    Upload& u = it->second;
    if (action == "chunk") {
      // Chunks must follow each other without gap or repeat, since the digest can only be built in
      // order. A file of 10 MiB comes at offsets 0, 4194304 and 8388608, the last chunk holding
      // 2097152 bytes. Sending the second one twice is refused, because received has already moved
      // on to 8388608.
      if (std::atoll(r.query("offset").c_str()) != u.received) return refuse(-2, "offset out of order");
      u.digest->update(r.body);
      u.received += static_cast<int64_t>(r.body.size());
      return json(Json{{"ok", true}, {"received", u.received}});
    }
    if (action == "finish") {
      // A refused finish changes nothing, so the missing chunks can still be sent and finish tried
      // again. An empty file passes with no chunk at all, 0 being equal to 0.
      if (u.received != u.declared) return refuse(-3, "size mismatch");
      u.sha256 = u.digest->hexFinal();
      u.done = true;
      return json(Json{{"ok", true}, {"sha256", u.sha256}});
    }
    return refuse(-1, "unknown action");
  });

  // Only hashes the image and does not keep it. The page puts "upload:" before the returned hash
  // and sends that as the cover of the save, so a test can compare it with the hash of the file it
  // chose.
  console.route("/cgi-bin/sub_vcover", [c](const http::Request& r) {
    if (!c->accountOf(r, r.query("token"))) return refuse(200003, "invalid session");
    if (r.body.empty()) return refuse(-1, "empty cover");
    return json(Json{{"base_resp", {{"ret", 0}}}, {"sha256", sha256Hex(r.body)}});
  });

  // Turns a finished upload into a material. File name, size and digest come from the upload's own
  // record, while title, cover and originality come from the form.
  console.route("/cgi-bin/sub_vsave", [c, state](const http::Request& r) {
    auto acc = c->accountOf(r, r.query("token"));
    if (!acc) return refuse(200003, "invalid session");
    SubMaterial m;
    {
      // This block copies what is needed and gives the lock back before the console is called
      // below.
      std::lock_guard lk(state->mu);
      auto it = state->uploads.find(formValue(r, "upid"));
      // Requires done and not merely received bytes, because sha256 is empty until finish has
      // succeeded.
      if (it == state->uploads.end() || it->second.account != *acc || !it->second.done)
        return refuse(-1, "video not uploaded");
      m.fileName = it->second.fileName;
      m.size = it->second.received;
      m.digest = it->second.sha256;
    }
    m.title = trimSpace(formValue(r, "title"));
    // Measured after trimming, so a title of blanks counts as empty. A title that charCount gives
    // as 64 passes and one of 65 is refused, matching the maxlength of the page's input.
    if (m.title.empty() || charCount(m.title) > 64) return refuse(-4, "title length");
    // Stored as sent, without a check: "auto:" with a tile index, "upload:" with a hash, or empty
    // when no cover was chosen.
    m.cover = formValue(r, "cover");
    m.original = formValue(r, "original") == "1";
    // m.id is still empty here, so the console assigns one. The page keeps it as savedId and
    // builds the editor's address from it.
    std::string id = c->addMaterial(*acc, m);
    return json(Json{{"base_resp", {{"ret", 0}, {"err_msg", "ok"}}}, {"app_id", id}});
  });
}

}  // namespace lanwo::testing

/*
 * Plays the platform's console for tests: it answers page and JSON requests by path, while the
 * test steers it through direct calls such as confirm or setSituation. A login runs from
 * loginPage, which issues a code, through confirm, which ties an account to it, to bizLogin, which
 * trades the code for a session cookie and a token. Later requests are matched by sessionOf
 * against both. The state sits behind mu_, which handle releases before it runs a route, because
 * the handlers take it themselves. Private helpers such as sessionOf, newToken and newestOpen
 * expect the caller to hold it.
 */
#include "console/substitute.h"

#include <fmt/format.h>

#include "base/html.h"
#include "base/json.h"
#include "base/text.h"

namespace lanwo::testing {

namespace {

const char* kHtml = "text/html; charset=utf-8";


http::Response json(const Json& j) { return http::Response::text(200, j.dump(), "application/json; charset=utf-8"); }

// Sent with HTTP status 200, so a caller must look at ret. The video endpoints refuse a dead
// session with the same code and text, and a client can treat them alike.
http::Response invalidSession() {
  return json(Json{{"base_resp", {{"ret", 200003}, {"err_msg", "invalid session"}}}});
}

// Cuts the header at each semicolon, drops the blanks in front of a part and returns what follows
// "name=". From "a=1; slave_sid=sid3x314187" it gets "sid3x314187" for slave_sid. A missing header
// or cookie gives an empty string.
std::string cookieValue(const http::Request& r, const std::string& name) {
  std::string all = r.header("Cookie");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(pos, end - pos);
    size_t a = part.find_first_not_of(' ');
    if (a != std::string::npos) part = part.substr(a);
    // The "=" belongs to the comparison, so looking for slave_sid does not hit a cookie whose name
    // merely begins that way.
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// A form value of the body, else the query's.
std::string param(const http::Request& r, const std::string& name) {
  // The first match in the body decides, even with an empty value; the query counts only when the
  // name is not in the body.
  for (auto& [k, v] : http::parseQuery(r.body))
    if (k == name) return v;
  return r.query(name);
}

// The token travels in the address, and home reads it back from there. Whoever issues a new token
// must send the browser here again, or its page goes on using the old one.
std::string homeAddress(const std::string& token) { return "/cgi-bin/home?t=home/index&lang=zh_CN&token=" + token; }

// The script asks for the code's state every 400 ms. Status 1 makes it call bizlogin and follow
// redirect_url, 2 and 3 end the polling, and 4 only changes the text. A failed request is
// swallowed and tried again at the next tick. The numbers are those of qrCode.
const char* kLoginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>微信公众平台</title></head>
<body style="font-family:sans-serif">
<div class="login_frame" style="margin:40px">
  <h2 class="login__type__title">使用微信扫码登录</h2>
  <div class="login__type__container__scan__qrcode" style="width:160px;height:160px;background:#ddd;font-size:11px;overflow:hidden">@QR@</div>
  <p id="status" class="login__type__container__scan__info">请使用微信扫描二维码登录</p>
</div>
<script>
(() => {
  const qr = "@QR@";
  const status = document.getElementById('status');
  async function tick() {
    try {
      const r = await fetch('/cgi-bin/scanloginqrcode?action=ask&qr=' + qr);
      const j = await r.json();
      if (j.status === 4) status.textContent = '扫描成功，请在手机上确认登录';
      if (j.status === 2) { status.textContent = '二维码已过期，请刷新页面'; return; }
      if (j.status === 3) { status.textContent = '你已取消此次登录'; return; }
      if (j.status === 1) {
        const l = await fetch('/cgi-bin/bizlogin?action=login&qr=' + qr, {method: 'POST'});
        const k = await l.json();
        if (k.redirect_url) { location.href = k.redirect_url; return; }
      }
    } catch (e) {}
    setTimeout(tick, 400);
  }
  tick();
})();
</script></body></html>)HTML";

// The relogin page: a hidden "登录" link first (a careless click would follow it), then the
// visible one that leads to the QR login page.
const char* kReloginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>微信公众平台</title></head>
<body style="font-family:sans-serif">
<a href="/cgi-bin/trap" style="display:none">登录</a>
<div class="page_msg" style="margin:40px">
  <h3>登录超时，请重新登录</h3>
  <a class="weui-desktop-btn weui-desktop-btn_primary" href="/cgi-bin/loginpage" style="display:inline-block;padding:8px 20px">登录</a>
</div></body></html>)HTML";

// The account menu fetches the list afresh at each opening of the switch dialog. A click on the
// current account does nothing; on another it posts the switch and follows redirect_url, which
// brings the page back with its new token.
const char* kHomePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>公众号</title>
<style>
  body { font-family: sans-serif; margin: 0; }
  .acount_box { position: fixed; left: 20px; bottom: 20px; }
  .acount_box-nickname { display: inline-block; padding: 8px 12px; background: #eee; cursor: pointer; }
  .acount_menu { display: none; position: absolute; bottom: 44px; left: 0; background: #fff; border: 1px solid #ccc; }
  .acount_menu a { display: block; padding: 8px 16px; }
  .switch_dialog { display: none; position: fixed; left: 30%; top: 20%; width: 40%; background: #fff; border: 1px solid #999; }
  .section-item { padding: 10px; cursor: pointer; border-bottom: 1px solid #eee; }
  .section-item__hd__avatar { display: inline-block; width: 24px; height: 24px; background-size: cover; }
</style></head>
<body>
<div class="weui-desktop-layout__main" style="padding:20px"><h2>首页</h2><p>新的创作</p></div>
<div class="acount_box">
  <span class="acount_box-nickname">@NICK@</span>
  <div class="acount_menu" id="acount_menu">
    <a href="javascript:;" id="switch_entry">切换账号</a>
    <a href="/cgi-bin/logout">退出登录</a>
  </div>
</div>
<div class="switch_dialog" id="switch_dialog"><div class="weui-desktop-dialog__title">切换账号</div><div id="switch_items"></div></div>
<script>
window.wx = { cgiData: @CGI@, commonData: { data: { t: "@TOKEN@" } } };
@LATE@
(() => {
  const token = "@TOKEN@";
  const menu = document.getElementById('acount_menu');
  document.querySelector('.acount_box-nickname').addEventListener('click', () => {
    menu.style.display = menu.style.display === 'block' ? 'none' : 'block';
  });
  document.getElementById('switch_entry').addEventListener('click', async () => {
    menu.style.display = 'none';
    const r = await fetch('/cgi-bin/switchaccount?action=list&f=json&token=' + token);
    const j = await r.json();
    const box = document.getElementById('switch_items');
    box.innerHTML = '';
    for (const a of (j.list || [])) {
      const item = document.createElement('div');
      item.className = 'section-item';
      const hd = document.createElement('div');
      hd.className = 'section-item__hd';
      const av = document.createElement('span');
      av.className = 'section-item__hd__avatar';
      av.style.backgroundImage = 'url("' + a.head_img + '")';
      hd.appendChild(av);
      const bd = document.createElement('div');
      bd.className = 'section-item__bd';
      const nick = document.createElement('span');
      nick.className = 'section-item__nickname';
      nick.textContent = a.nick_name;
      bd.appendChild(nick);
      if (a.is_current) {
        const cur = document.createElement('span');
        cur.className = 'section-item__login';
        cur.textContent = '当前登录';
        bd.appendChild(cur);
      }
      item.appendChild(hd);
      item.appendChild(bd);
      item.addEventListener('click', async () => {
        if (a.is_current) return;
        const s = await fetch('/cgi-bin/switchaccount?action=switch&f=json&token=' + token, {
          method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
          body: 'user_name=' + encodeURIComponent(a.user_name) + '&token=' + token});
        const k = await s.json();
        if (k.redirect_url) location.href = k.redirect_url;
      });
      box.appendChild(item);
    }
    document.getElementById('switch_dialog').style.display = 'block';
  });
})();
</script></body></html>)HTML";

// The console's pages act on the mouse only in the tab in front: a real (trusted) press or
// click in a tab behind another is dropped before any handler of the page sees it, as the
// platform's own pages ignore it. Clicks made by script are not affected. window.__behind
// counts the clicks dropped.
const char* kFrontOnly = R"JS(<script>
(() => {
  window.__behind = 0;
  const types = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu'];
  for (const type of types) {
    window.addEventListener(type, (e) => {
      if (!e.isTrusted || document.visibilityState === 'visible') return;
      if (type === 'click') window.__behind++;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }
})();
</script>)JS";

void put(std::string& page, const std::string& key, const std::string& value) {
  // Going on behind the inserted value keeps a value that contains the key from being replaced
  // endlessly.
  for (size_t p = page.find(key); p != std::string::npos; p = page.find(key, p + value.size()))
    page.replace(p, key.size(), value);
}

// Puts the front-tab rule first into a page, ahead of the page's own scripts.
void frontOnly(std::string& page) {
  // Looks for the bare tags only, <head> before <body>, and falls back to the very start of the
  // page. The trap page has no head, so there the script lands right after <body>. It has to
  // precede the page's scripts because its listeners must be registered first to stop an event
  // before theirs.
  for (const char* tag : {"<head>", "<body>"}) {
    if (size_t at = page.find(tag); at != std::string::npos) {
      page.insert(at + std::string_view(tag).size(), kFrontOnly);
      return;
    }
  }
  page.insert(0, kFrontOnly);
}

// The login page's script compares against these very numbers, so a change here needs the same
// change there.
int qrCode(SubstituteConsole::QR q) {
  switch (q) {
    case SubstituteConsole::QR::waiting: return 0;
    case SubstituteConsole::QR::confirmed: return 1;
    case SubstituteConsole::QR::expired: return 2;
    case SubstituteConsole::QR::cancelled: return 3;
    case SubstituteConsole::QR::scanned: return 4;
  }
  return 0;
}

}  // namespace

// An empty list stands for two ready-made accounts. Neither sets login, so the two share one value
// and can switch to each other. The routes are entered directly, since no other thread can know
// the object yet.
SubstituteConsole::SubstituteConsole(std::vector<SubAccount> accounts)
    : accounts_(accounts.empty() ? std::vector<SubAccount>{{"岚沃一号", "gh_lanwo00001", "/static/avatar1.png"},
                                                            {"岚沃二号", "gh_lanwo00002", "/static/avatar2.png"}}
                                 : std::move(accounts)) {
  routes_["/"] = [this](const http::Request& r) { return root(r); };
  routes_["/cgi-bin/loginpage"] = [this](const http::Request& r) { return loginPage(r); };
  routes_["/cgi-bin/scanloginqrcode"] = [this](const http::Request& r) { return qrAsk(r); };
  routes_["/cgi-bin/bizlogin"] = [this](const http::Request& r) { return bizLogin(r); };
  routes_["/cgi-bin/home"] = [this](const http::Request& r) { return home(r); };
  routes_["/cgi-bin/switchaccount"] = [this](const http::Request& r) { return switchAccount(r); };
  routes_["/cgi-bin/logout"] = [this](const http::Request& r) { return logout(r); };
  routes_["/cgi-bin/trap"] = [](const http::Request&) {
    return http::Response::text(200, "<html><body>trap</body></html>", kHtml);
  };
  // Comes before the editor pages because those wrap the /cgi-bin/appmsg route registered here. A
  // later route call for the same path replaces the earlier handler, so in the other order the
  // wrapping would be lost.
  registerVideoPages(*this);
  addEditorPages(*this);
}

// Entry point for each request. A path without a route gives nullopt, which the server turns into
// a 404 and which is not counted in hits_.
std::optional<http::Response> SubstituteConsole::handle(const http::Request& r) {
  Route fn;
  {
    std::lock_guard lk(mu_);
    auto it = routes_.find(r.path);
    if (it == routes_.end()) return std::nullopt;
    hits_[r.path]++;
    // Copied so that it can run after the lock is released. The handlers lock mu_ themselves and
    // would block on it otherwise, and a route replaced meanwhile does not disturb the call in
    // progress.
    fn = it->second;
  }
  http::Response resp = fn(r);
  // Only HTML is altered; JSON answers leave as the handler made them. The redesign comes first,
  // so the front-tab script added afterwards is not rewritten by it.
  if (startsWith(resp.headers.get("Content-Type"), "text/html")) {
    if (const std::string v = situation("redesign"); !v.empty()) resp.body = redesigned(resp.body, v);
    frontOnly(resp.body);
  }
  return resp;
}

// Hands out a copy, which stays usable after the path is given a new handler; that is what lets a
// new route call the one it replaces. An unknown path gives an empty Route, which must be tested
// before it is called.
SubstituteConsole::Route SubstituteConsole::routeOf(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = routes_.find(path);
  return it == routes_.end() ? Route() : it->second;
}

void SubstituteConsole::route(const std::string& path, Route r) {
  std::lock_guard lk(mu_);
  routes_[path] = std::move(r);
}

// Finds the live session of the cookie, and when a token is given it must also be the session's
// current one. An empty token skips that test: root and logout rely on the cookie alone. The
// caller holds mu_ and must not use the pointer after releasing it.
SubstituteConsole::Session* SubstituteConsole::sessionOf(const http::Request& r, const std::string& token) {
  // Without a cookie this looks up the empty string, which matches nothing because the ids made in
  // bizLogin begin with "sid".
  auto it = sessions_.find(cookieValue(r, "slave_sid"));
  if (it == sessions_.end() || !it->second.alive) return nullptr;
  if (!token.empty() && it->second.token != token) return nullptr;
  return &it->second;
}

// Draws on the counter shared with codes, session ids and materials, so no token is given twice.
// With counter_ raised to 3 the result is 1480000000 + 23757 = 1480023757. The caller holds mu_.
std::string SubstituteConsole::newToken() {
  counter_++;
  std::string t = std::to_string(1480000000 + counter_ * 7919);
  tokens_.push_back(t);
  return t;
}

// The code that the test's phone acts on: the latest one still waiting or scanned. Confirmed,
// expired and cancelled ones are passed over, so when the newest has expired, an older one from
// another open login page is taken. Null when none is open; the caller holds mu_.
SubstituteConsole::Code* SubstituteConsole::newestOpen() {
  for (auto it = codes_.rbegin(); it != codes_.rend(); ++it)
    if (it->state == QR::waiting || it->state == QR::scanned) return &*it;
  return nullptr;
}

http::Response SubstituteConsole::reloginPage() { return http::Response::text(200, kReloginPage, kHtml); }

http::Response SubstituteConsole::root(const http::Request& r) {
  std::lock_guard lk(mu_);
  if (auto* s = sessionOf(r, "")) return http::Response::redirect(302, homeAddress(s->token));
  // Read from the map directly, since situation() would try to take mu_ a second time.
  if (situations_["root"] == "relogin") return reloginPage();
  return http::Response::redirect(302, "/cgi-bin/loginpage?url=%2Fcgi-bin%2Fhome");
}

// Each load issues a new code and leaves the earlier ones open, so a reload shows up in qrIssued
// and moves newestOpen on to the new code.
http::Response SubstituteConsole::loginPage(const http::Request&) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    counter_++;
    id = fmt::format("qr{}", counter_);
    codes_.push_back(Code{id});
  }
  std::string page = kLoginPage;
  put(page, "@QR@", id);
  return http::Response::text(200, page, kHtml);
}

http::Response SubstituteConsole::qrAsk(const http::Request& r) {
  std::lock_guard lk(mu_);
  // Needs no session, as the browser has none yet. The answer for an unknown code has no status,
  // which the page takes as a reason to go on asking.
  for (auto& c : codes_)
    if (c.id == r.query("qr")) return json(Json{{"base_resp", {{"ret", 0}}}, {"status", qrCode(c.state)}});
  return json(Json{{"base_resp", {{"ret", -1}, {"err_msg", "no such code"}}}});
}

http::Response SubstituteConsole::bizLogin(const http::Request& r) {
  std::lock_guard lk(mu_);
  for (auto& c : codes_) {
    if (c.id != r.query("qr")) continue;
    // A code opens one session only. One that is not confirmed, or was used before, leaves the
    // loop and ends in the invalid session answer below.
    if (c.state != QR::confirmed || c.used) break;
    c.used = true;
    counter_++;
    // The counter is raised here and once more inside newToken. Raised to 3 it gives the id
    // "sid3x314187", and the token then comes from 4 as 1480031676.
    std::string sid = fmt::format("sid{}x{}", counter_, counter_ * 104729);
    Session s{c.account, newToken(), true};
    sessions_[sid] = s;
    auto resp = json(Json{{"base_resp", {{"ret", 0}}}, {"redirect_url", homeAddress(s.token)}});
    // Only the session id is what sessionOf looks for; the token is not put in a cookie but
    // reaches the browser through redirect_url.
    resp.headers.add("Set-Cookie", "slave_sid=" + sid + "; Path=/; HttpOnly");
    resp.headers.add("Set-Cookie", "slave_user=" + accounts_[c.account].userName + "; Path=/");
    return resp;
  }
  return invalidSession();
}

http::Response SubstituteConsole::home(const http::Request& r) {
  std::string token = r.query("token");
  std::string late, nick;
  Json cgi;
  {
    std::lock_guard lk(mu_);
    // An empty token is refused here, because sessionOf would accept it on the cookie alone.
    auto* s = token.empty() ? nullptr : sessionOf(r, token);
    if (!s) return reloginPage();
    const auto& a = accounts_[s->account];
    cgi = Json{{"t", s->token}, {"head_img", a.headImg}};
    Json names{{"nick_name", a.nickName}, {"user_name", a.userName}};
    // Decides how the page gives away the account's names: unset puts them in at once, "late" has
    // a timer add them after three seconds, and any other value leaves them out. In the last two
    // cases the visible nickname is the general one.
    const std::string& mode = situations_["names"];
    if (mode.empty()) {
      cgi.update(names);
      nick = a.nickName;
    } else if (mode == "late") {
      late = "setTimeout(() => { Object.assign(window.wx.cgiData, " + names.dump() + "); }, 3000);";
    }
  }
  std::string page = kHomePage;
  put(page, "@CGI@", cgi.dump());
  put(page, "@LATE@", late);
  put(page, "@TOKEN@", token);
  // Filled in last, so a nickname that happens to contain a marker such as @TOKEN@ is shown as
  // written in this place. It is escaped because it goes into the markup as text.
  put(page, "@NICK@", escapeHTML(nick.empty() ? "公众号" : nick));
  return http::Response::text(200, page, kHtml);
}

// Lists or changes the account within one session. The token may come from the body or the
// address, but an unknown action is reported only after the session has been accepted.
http::Response SubstituteConsole::switchAccount(const http::Request& r) {
  std::lock_guard lk(mu_);
  auto* s = sessionOf(r, param(r, "token"));
  if (!s) return invalidSession();
  if (r.query("action") == "list") {
    Json list = Json::array();
    for (size_t i = 0; i < accounts_.size(); i++) {
      // Only accounts that share the current one's login are offered, and the switch below applies
      // the same test. Naming another login's account there is answered as if it did not exist.
      if (accounts_[i].login != accounts_[s->account].login) continue;
      list.push_back(Json{{"nick_name", accounts_[i].nickName},
                          {"user_name", accounts_[i].userName},
                          {"head_img", accounts_[i].headImg},
                          {"is_current", i == s->account}});
    }
    return json(Json{{"base_resp", {{"ret", 0}, {"err_msg", "ok"}}}, {"list", list}});
  }
  if (r.query("action") == "switch") {
    std::string target = param(r, "user_name");
    for (size_t i = 0; i < accounts_.size(); i++) {
      if (accounts_[i].userName != target || accounts_[i].login != accounts_[s->account].login) continue;
      s->account = i;
      // The session and its cookie stay, but the token is replaced, so pages still open with the
      // old one are sent to the relogin page on their next load. Switching to the account already
      // in use also gives a new token.
      s->token = newToken();
      return json(Json{{"base_resp", {{"ret", 0}, {"err_msg", "ok"}}},
                       {"token", s->token},
                       {"redirect_url", homeAddress(s->token)}});
    }
    return json(Json{{"base_resp", {{"ret", 200002}, {"err_msg", "no such account"}}}});
  }
  return json(Json{{"base_resp", {{"ret", -1}, {"err_msg", "unknown action"}}}});
}

http::Response SubstituteConsole::logout(const http::Request& r) {
  std::lock_guard lk(mu_);
  // The session is marked dead and stays in the map. The redirect to "/" then finds no live
  // session and leads on to the login.
  if (auto* s = sessionOf(r, "")) s->alive = false;
  return http::Response::redirect(302, "/");
}

bool SubstituteConsole::scan() {
  std::lock_guard lk(mu_);
  auto* c = newestOpen();
  if (!c) return false;
  // Scanning a code that is already scanned succeeds again. The code stays open, so it can still
  // be confirmed, cancelled or expired.
  c->state = QR::scanned;
  return true;
}

bool SubstituteConsole::confirm(size_t account) {
  std::lock_guard lk(mu_);
  auto* c = newestOpen();
  // A scan beforehand is not required, as a waiting code counts as open too. An account index out
  // of range is refused before the code is touched, so it stays open for another try.
  if (!c || account >= accounts_.size()) return false;
  c->state = QR::confirmed;
  c->account = account;
  return true;
}

bool SubstituteConsole::expireQR() {
  std::lock_guard lk(mu_);
  auto* c = newestOpen();
  if (!c) return false;
  // The login page stops asking once it sees this state, so a new code needs another load of the
  // page.
  c->state = QR::expired;
  return true;
}

bool SubstituteConsole::cancelQR() {
  std::lock_guard lk(mu_);
  auto* c = newestOpen();
  if (!c) return false;
  c->state = QR::cancelled;
  return true;
}

int SubstituteConsole::qrIssued() const {
  std::lock_guard lk(mu_);
  // Counts the codes of the console's whole life, closed ones included, and so equals the number
  // of login pages served.
  return static_cast<int>(codes_.size());
}

// Reports the last code issued whatever its state, unlike newestOpen, so a test can see that it
// was confirmed or has expired.
std::optional<SubstituteConsole::QR> SubstituteConsole::newestQR() const {
  std::lock_guard lk(mu_);
  if (codes_.empty()) return std::nullopt;
  return codes_.back().state;
}

void SubstituteConsole::setSituation(const std::string& key, std::string value) {
  std::lock_guard lk(mu_);
  // Replaces the earlier value and acts from the next request that reads it. A page already in the
  // browser keeps what was written into it; an empty value works like one never set.
  situations_[key] = std::move(value);
}

std::string SubstituteConsole::situation(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = situations_.find(key);
  return it == situations_.end() ? std::string() : it->second;
}

// Ends the sessions that exist now, as a timeout would. Codes are left alone, so a new login works
// straight away.
void SubstituteConsole::expireSessions() {
  std::lock_guard lk(mu_);
  for (auto& [sid, s] : sessions_) s.alive = false;
}

std::optional<SubAccount> SubstituteConsole::accountOfToken(const std::string& token) const {
  std::lock_guard lk(mu_);
  // Knows only the present token of a live session: one replaced by a switch, or whose session has
  // ended, gives nullopt.
  for (auto& [sid, s] : sessions_)
    if (s.alive && s.token == token) return accounts_[s.account];
  return std::nullopt;
}

// The tokens issued so far in order, including those replaced or no longer valid, which lets a
// test search its output for any of them.
std::vector<std::string> SubstituteConsole::tokens() const {
  std::lock_guard lk(mu_);
  return tokens_;
}

int SubstituteConsole::hits(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = hits_.find(path);
  // Zero means either that the path was not requested or that it has no route, since requests
  // without a route are not counted.
  return it == hits_.end() ? 0 : it->second;
}

// Puts a console behind a real HTTP server and returns null when the server cannot be created. The
// handler holds its own reference to the console, so the console lives at least as long as the
// handler.
std::unique_ptr<SubstituteServer> SubstituteServer::start(std::shared_ptr<SubstituteConsole> console) {
  auto out = std::unique_ptr<SubstituteServer>(new SubstituteServer());
  out->console_ = console;
  auto srv = http::Server::create({}, [console](const http::Request& r) {
    if (auto resp = console->handle(r)) return std::move(*resp);
    return http::Response::text(404, "not found");
  });
  if (!srv) return nullptr;
  out->server_ = std::move(*srv);
  return out;
}

std::string SubstituteServer::origin() const { return server_->baseURL(); }

// Gives back an index and not the session, so nothing of the session map is used after the lock is
// released. The page handlers in other files check their requests with this.
std::optional<size_t> SubstituteConsole::accountOf(const http::Request& r, const std::string& token) {
  std::lock_guard lk(mu_);
  Session* s = sessionOf(r, token);
  if (!s) return std::nullopt;
  return s->account;
}

std::string SubstituteConsole::addMaterial(size_t account, SubMaterial m) {
  std::lock_guard lk(mu_);
  // An id set by the caller is kept, otherwise one is made from the shared counter: raised to 12
  // it gives "500012". The entry is stored as a copy because m.id is still needed for the return.
  if (m.id.empty()) m.id = std::to_string(500000 + ++counter_);
  materials_[account].push_back(m);
  return m.id;
}

// Returns a copy in the order of saving, oldest first, which callers can walk through without the
// lock. An account without materials gives an empty list.
std::vector<SubMaterial> SubstituteConsole::materials(size_t account) const {
  std::lock_guard lk(mu_);
  auto it = materials_.find(account);
  return it == materials_.end() ? std::vector<SubMaterial>{} : it->second;
}

std::optional<SubMaterial> SubstituteConsole::material(size_t account, const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = materials_.find(account);
  if (it == materials_.end()) return std::nullopt;
  // Searches one account only, so an id that belongs to another account is not found.
  for (const auto& m : it->second)
    if (m.id == id) return m;
  return std::nullopt;
}

void SubstituteConsole::addPublication(size_t account, SubPublication p) {
  std::lock_guard lk(mu_);
  // Appended in the order of the calls, and the account's list is created with its first entry.
  publications_[account].push_back(std::move(p));
}

std::vector<SubPublication> SubstituteConsole::publications(size_t account) const {
  std::lock_guard lk(mu_);
  auto it = publications_.find(account);
  return it == publications_.end() ? std::vector<SubPublication>{} : it->second;
}

}  // namespace lanwo::testing

/*
 * Provides what browser tests share: a small local web site, Chromium launches, and a look at
 * processes and sockets through /proc. The site starts on first use and serves fixed pages, each
 * built around one difficulty for clicking, reading or uploading; a handler set with setConsole is
 * asked first and may answer instead. A global test environment publishes the site's address as
 * the console origin before the first test, and at the end releases stalled requests and removes
 * the profile folders. The process helpers show whether a browser's process group has ended and
 * which TCP ports it listens on.
 */
#include "support/browser_env.h"

#include <unistd.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/crypto.h"

#include "support/wait.h"

namespace lanwo::testing {
namespace fs = std::filesystem;

namespace {

// The button lies 3000 pixels down, far outside the window, so a real click reaches it only after
// scrolling. The counter tells one click from two.
const char* kFold = R"HTML(<!doctype html><html><body style="margin:0">
<div style="height:3000px">top</div>
<button id="deep" onclick="window.deepClicks=(window.deepClicks||0)+1">底部按钮</button>
<div style="height:3000px">bottom</div></body></html>)HTML";

// The fixed layer covers the whole window above the button, so a mouse click at the button's place
// lands on the layer and okClicks stays unset.
const char* kMask = R"HTML(<!doctype html><html><body>
<button id="ok" onclick="window.okClicks=(window.okClicks||0)+1">确定</button>
<div class="dialog_mask shade" style="position:fixed;left:0;top:0;right:0;bottom:0;background:rgba(0,0,0,.3)"></div>
</body></html>)HTML";

// The button is visible and clickable but its only text is hidden, which separates finding it by
// rendered text from finding it by raw text content.
const char* kHiddenText = R"HTML(<!doctype html><html><body>
<button id="save" onclick="window.saved=(window.saved||0)+1" style="width:120px;height:40px"><span style="visibility:hidden">保存</span></button>
</body></html>)HTML";

// Two ways to look disabled: p1 has the attribute and the browser sends it no click, while c1 only
// carries a class and would still react. p2 shares its text with p1, so a search by text has to
// pass over the first match.
const char* kDisabled = R"HTML(<!doctype html><html><body>
<button id="p1" disabled onclick="window.hitP1=1">提交</button>
<button id="p2" onclick="window.hitP2=1">提交</button>
<button id="c1" class="weui-desktop-btn weui-desktop-btn_disabled" onclick="window.hitC1=1">发布</button>
</body></html>)HTML";

// A button that reacts only to real (trusted) input; script clicks show a notice instead.
const char* kTrusted = R"HTML(<!doctype html><html><body>
<div id="status">未发表</div>
<button id="pub" style="width:160px;height:48px">发表</button>
<div class="weui-desktop-toast" id="toast" style="display:none"></div>
<script>
window.trusted = 0; window.untrusted = 0;
document.getElementById('pub').addEventListener('click', (e) => {
  if (e.isTrusted) { window.trusted++; document.getElementById('status').textContent = '已发表'; }
  else { window.untrusted++; const t = document.getElementById('toast'); t.textContent = '请使用鼠标点击'; t.style.display = 'block'; }
});
</script></body></html>)HTML";

// A button that answers script clicks only: a real click on it passes unnoticed (as in a tab
// the page does not take real input in).
const char* kUntrusted = R"HTML(<!doctype html><html><body>
<div id="status">未发表</div>
<button id="pub" style="width:160px;height:48px">发表</button>
<script>
window.trusted = 0;
document.getElementById('pub').addEventListener('click', (e) => {
  if (e.isTrusted) window.trusted++; else document.getElementById('status').textContent = '已发表';
});
</script></body></html>)HTML";

// Cases for collecting notices: the same text twice, one not displayed, one with spaces around it,
// a very long one and an empty one.
const char* kToasts = R"HTML(<!doctype html><html><body>
<div class="weui-desktop-toast">保存成功</div>
<div class="my-toast-box">保存成功</div>
<div class="page_tips" style="display:none">看不见</div>
<div class="weui-desktop-tips">  网络不稳定  </div>
<div class="weui-desktop-msg">这是一段非常长的提示文字这是一段非常长的提示文字这是一段非常长的提示文字这是一段非常长的提示文字这是一段非常长的提示文字这是一段非常长的提示文字</div>
<div class="tips_global_x"></div>
</body></html>)HTML";

// On a choice the page notes name and size, so a file a.mp4 of 5 bytes reads "a.mp4:5". The text
// field is already filled, so typing must replace its value.
const char* kFile = R"HTML(<!doctype html><html><body>
<input type="file" id="f" onchange="window.picked=this.files[0].name+':'+this.files[0].size">
<input type="text" id="title" value="旧标题">
</body></html>)HTML";

const char* kNewTab = R"HTML(<!doctype html><html><body>
<a id="open" href="/tab2" target="_blank" style="font-size:30px">打开新页</a>
</body></html>)HTML";

const char* kTab2 = R"HTML(<!doctype html><html><head><title>tab2</title></head><body><p>第二个标签页</p></body></html>)HTML";

// The same fields occur in several objects with different values, one of them empty and one object
// null, so the result shows which source wins. Storage is cleared first because pages of one
// origin share it and would otherwise see each other's keys.
const char* kWx = R"HTML(<!doctype html><html><body><p>控制台</p><script>
window.wx = {
  data: { nick_name: '', user_name: 'gh_first', pass_ticket: 'pt-from-wx' },
  commonData: { nick_name: '小岚', user_name: 'gh_second', ticket: 'tk1', fp: 'fp-common' },
  cgiData: null,
  extra: { user_name: 'gh_extra', head_img_url: 'http://img/x.png', __biz: 'MzBiz==' },
};
localStorage.clear(); sessionStorage.clear();
localStorage.setItem('MyPassTicket', 'pt-from-storage');
sessionStorage.setItem('deviceFingerprint', 'fp-session');
</script></body></html>)HTML";

// There is no wx object here, so a ticket can come only from local storage, under a key in mixed
// case.
const char* kNoWx = R"HTML(<!doctype html><html><body><p>无全局</p><script>
localStorage.clear(); sessionStorage.clear();
localStorage.setItem('Some_TICKET_key', 'pt-storage-only');
</script></body></html>)HTML";

const char* kCookies = R"HTML(<!doctype html><html><body>cookies</body></html>)HTML";

// Requests to observe: a form sent as text, with empty and valueless pairs in it, a FormData body,
// and two without a body, the last on a path outside the console's.
const char* kForms = R"HTML(<!doctype html><html><body><script>
window.sendAll = async () => {
  await fetch('/cgi-bin/appmsg?action=list&token=123456&lang=zh_CN', {method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: 'filename=a.mp4&ticket=secret&&=x&flag'});
  const fd = new FormData(); fd.append('filename', 'b.mp4'); fd.append('token', 'zzz');
  await fetch('/cgi-bin/upload?t=1&ticket=abc', {method: 'POST', body: fd});
  await fetch('/mp/profile?token=9');
  await fetch('/other/path?token=9');
  return 'done';
};
</script></body></html>)HTML";

// State shared between the server's handler and the test thread. stopStalls is atomic, so the
// stall loop can read it without taking the lock.
struct Site {
  std::unique_ptr<http::Server> server;
  std::mutex mu;
  std::map<std::string, int> hits;  // guarded by mu
  ConsoleHandler console;           // guarded by mu
  std::atomic<bool> stopStalls{false};
};

Site& site() {
  // Created once and never deleted, so the handler's pointer to it stays valid until the process
  // ends.
  static Site* s = [] {
    auto* st = new Site();
    auto srv = http::Server::create({}, [st](const http::Request& r) {
      ConsoleHandler console;
      {
        // The lock covers only the count and the copy of the handler. The handler runs outside it,
        // so it may take its time or call hits() without a deadlock.
        std::lock_guard lk(st->mu);
        st->hits[r.path]++;
        console = st->console;
      }
      if (console) {
        // An empty answer means that the handler does not want this path, and the fixed pages
        // below get their turn.
        if (auto answer = console(r)) return std::move(*answer);
      }
      auto html = [](const char* body) { return http::Response::text(200, body, "text/html; charset=utf-8"); };
      if (r.path == "/blank") return html("<!doctype html><html><body>blank</body></html>");
      if (r.path == "/fold") return html(kFold);
      if (r.path == "/mask") return html(kMask);
      if (r.path == "/hidden-text") return html(kHiddenText);
      if (r.path == "/disabled") return html(kDisabled);
      if (r.path == "/trusted") return html(kTrusted);
      if (r.path == "/untrusted") return html(kUntrusted);
      if (r.path == "/toasts") return html(kToasts);
      if (r.path == "/file") return html(kFile);
      if (r.path == "/newtab") return html(kNewTab);
      if (r.path == "/tab2") return html(kTab2);
      if (r.path == "/wx") return html(kWx);
      if (r.path == "/nowx") return html(kNoWx);
      if (r.path == "/forms") return html(kForms);
      if (r.path == "/stall") {
        // Answers only after a minute and a half: a navigation that never ends by itself.
        for (int i = 0; i < 900 && !st->stopStalls; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return html("stalled");
      }
      if (r.path == "/slow") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return html("slow");
      }
      if (r.path == "/cookies") {
        auto resp = html(kCookies);
        // Without a Domain the first cookie belongs to this host alone; the second is set for the
        // parent domain and is sent to its other subdomains as well.
        resp.headers.add("Set-Cookie", "mine=1; Path=/; Max-Age=3600");
        resp.headers.add("Set-Cookie", "parent=2; Domain=lanwo.localhost; Path=/; Max-Age=3600");
        return resp;
      }
      if (r.path.rfind("/cgi-bin/", 0) == 0 || r.path.rfind("/mp/", 0) == 0 || r.path.rfind("/other/", 0) == 0) {
        return http::Response::text(200, "{\"base_resp\":{\"ret\":0}}", "application/json");
      }
      return http::Response::text(404, "not found");
    });
    // Nothing can be tested without the site, so the process stops here with the reason.
    if (!srv) {
      fprintf(stderr, "test site: %s\n", srv.error().message().c_str());
      abort();
    }
    st->server = std::move(*srv);
    return st;
  }();
  return *s;
}

std::vector<std::string>& profiles() {
  static auto* v = new std::vector<std::string>();
  return *v;
}

// Starts the site and points the console origin at it before anything reads it.
class SiteEnvironment : public ::testing::Environment {
 public:
  // The port is known only once the server runs, so the origin is built here. An origin already
  // set in the environment is replaced.
  void SetUp() override {
    std::string origin = "http://mp.lanwo.localhost:" + std::to_string(site().server->port());
    setenv("LANWO_CONSOLE_ORIGIN", origin.c_str(), 1);
  }
  void TearDown() override {
    // Ends the waits on /stall, which could otherwise go on for up to 900 × 100 ms = 90 seconds.
    site().stopStalls = true;
    std::error_code ec;
    for (auto& p : profiles()) fs::remove_all(p, ec);
  }
};
// Registered during static initialisation, before main runs the tests; GoogleTest owns the object
// and deletes it.
[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SiteEnvironment());

}  // namespace

std::string siteURL(const std::string& path) {
  return "http://mp.lanwo.localhost:" + std::to_string(site().server->port()) + path;
}

// An empty handler takes the console away again. Tests that set one should do this at their end,
// since the site outlives them.
void setConsole(ConsoleHandler h) {
  std::lock_guard lk(site().mu);
  site().console = std::move(h);
}

int hits(const std::string& path) {
  std::lock_guard lk(site().mu);
  return site().hits[path];
}

const std::string& chromiumPath() {
  static const std::string p = "/usr/bin/chromium";
  return p;
}

// Each call makes a new folder and notes it for removal at the end of the run, so browsers share
// no cookies or settings.
std::string freshProfile() {
  auto r = randomBytes(6);
  std::string dir = (fs::temp_directory_path() / ("lanwo-test-profile-" + hexEncode(r ? *r : "x"))).string();
  fs::create_directories(dir);
  profiles().push_back(dir);
  return dir;
}

// One browser for many tests, started on first use and again if a test has closed it. A failed
// start is recorded as a test failure and gives null, so the next call tries anew.
std::shared_ptr<cdp::Browser> sharedBrowser() {
  static std::mutex mu;
  static std::shared_ptr<cdp::Browser> b;
  std::lock_guard lk(mu);
  if (!b || b->Closed()) {
    auto r = cdp::Browser::Launch(Context::background(), chromiumPath(), freshProfile(), siteURL("/blank"), 1180, 820, "");
    if (!r) {
      ADD_FAILURE() << "launch: " << r.error().message();
      return nullptr;
    }
    b = *r;
  }
  return b;
}

std::shared_ptr<cdp::Browser> launchOwn(const std::string& startPath) {
  auto r = cdp::Browser::Launch(Context::background(), chromiumPath(), "", startPath.empty() ? "" : siteURL(startPath),
                               0, 0, "");
  if (!r) {
    ADD_FAILURE() << "launch: " << r.error().message();
    return nullptr;
  }
  return *r;
}

std::vector<ProcInfo> groupMembers(int pgid) {
  std::vector<ProcInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (auto* e = readdir(d)) {
    // Names that are not numbers give 0 and are passed over, which leaves the process folders.
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    // A process may end while it is read: then it is simply not listed.
    std::string s;
    try {
      std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
      s.assign(std::istreambuf_iterator<char>(f), {});
    } catch (const std::exception&) {
      continue;
    }
    // The program name stands in brackets and may itself hold spaces or brackets, so parsing
    // starts after the last one: "42 (a) b) S 1 42" gives state S, parent 1, group 42.
    auto rp = s.rfind(')');
    if (rp == std::string::npos) continue;
    std::istringstream in(s.substr(rp + 2));
    char state;
    int ppid, pgrp;
    if (!(in >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid) out.push_back({pid, state, ppid});
  }
  closedir(d);
  return out;
}

// A zombie counts as ended when its parent is another process, which has to collect it. A zombie
// child of this process does not: it shows that the browser was never waited for.
bool groupEnded(int pgid) {
  return waitUntil([pgid] {
    for (auto& p : groupMembers(pgid))
      if (p.state != 'Z' || p.ppid == getpid()) return false;
    return true;
  });
}

std::vector<std::string> listeningSocketsOfGroup(int pgid) {
  std::set<std::string> inodes;
  for (auto& p : groupMembers(pgid)) {
    // With an error code, a process that has gone or may not be read yields an empty listing
    // instead of an exception.
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(p.pid) + "/fd", ec)) {
      std::error_code ec2;
      auto t = fs::read_symlink(e.path(), ec2).string();
      // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so 14 - 9 = 5 are
      // taken from position 8, giving 12345.
      if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
    }
  }
  std::vector<std::string> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(file);
    std::string line;
    // The first line holds the column titles.
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string sl, local, remote, st, q, tm, retr, uid, timeout, inode;
      in >> sl >> local >> remote >> st >> q >> tm >> retr >> uid >> timeout >> inode;
      // 0A is the listening state in these tables. They list the sockets of all processes, so the
      // inode is what ties an entry to the group.
      if (st == "0A" && inodes.count(inode)) out.push_back(std::string(file) + " " + local);
    }
  }
  return out;
}

}  // namespace lanwo::testing

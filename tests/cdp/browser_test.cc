// Browser instances: launch, lifecycle, basic page operations, session snapshot, tabs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include <thread>

#include "support/browser_env.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace lanwo::cdp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
Ctx bg() { return Context::background(); }
}  // namespace

// A width or height of zero or below falls back to 1280,860, and an empty profile or owner leaves
// its switch out. The comparison covers order too, so adding, dropping or moving a switch means
// changing this list with it.
TEST(BrowserSwitches, ExactListWithDefaultsAndOptionalSwitches) {
  auto a = cdp::browserSwitches("", 0, -5, "");
  std::vector<std::string> want = {
      "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
      "--enable-features=NetworkService,NetworkServiceInProcess", "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows", "--disable-breakpad", "--disable-client-side-phishing-detection",
      "--disable-default-apps", "--disable-dev-shm-usage", "--disable-features=Translate,BlinkGenPropertyTrees,SpareRendererForSitePerProcess",
      "--disable-hang-monitor", "--disable-ipc-flooding-protection", "--disable-popup-blocking",
      "--disable-prompt-on-repost", "--disable-renderer-backgrounding", "--disable-sync",
      "--force-color-profile=srgb", "--metrics-recording-only", "--safebrowsing-disable-auto-update",
      "--password-store=basic", "--use-mock-keychain", "--start-maximized",
      "--disable-blink-features=AutomationControlled", "--disable-component-update", "--window-size=1280,860"};
  EXPECT_EQ(a, want);
  auto b = cdp::browserSwitches("/p/x", 1180, 820, "abc123");
  // The two optional switches follow the fixed ones, so index want.size() - 1 is still the window
  // size, the last fixed entry.
  ASSERT_EQ(b.size(), want.size() + 2);
  EXPECT_EQ(b[want.size() - 1], "--window-size=1180,820");
  EXPECT_EQ(b[want.size()], "--user-data-dir=/p/x");
  EXPECT_EQ(b[want.size() + 1], "--lw-owner=abc123");
  // The search is by substring, so "remote-debugging-port" also catches
  // "--remote-debugging-port=0" and any longer switch containing it.
  for (const char* never : {"headless", "hide-scrollbars", "mute-audio", "enable-automation", "disable-extensions",
                            "disable-gpu", "remote-debugging-port"})
    for (auto& s : b) EXPECT_EQ(s.find(never), std::string::npos) << s;
}

TEST(BrowserLaunch, EmptyPathAndMissingProgram) {
  auto r = cdp::Browser::Launch(bg(), "", "", "", 0, 0, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "浏览器路径为空");
  auto r2 = cdp::Browser::Launch(bg(), "/nonexistent/chromium", "", "", 0, 0, "");
  ASSERT_FALSE(r2);
  // Only the start of the message is compared; what follows the prefix is left open.
  EXPECT_EQ(r2.error().message().rfind("启动浏览器失败: ", 0), 0u) << r2.error().message();
  // A program that is no browser: the pipe ends at once.
  auto r3 = cdp::Browser::Launch(bg(), "/bin/true", "", "", 0, 0, "");
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().message(), "启动浏览器失败: 浏览器已关闭");
}

TEST(BrowserLaunch, CommandLineReachesTheBrowserAndNoTcpPort) {
  std::string prof = freshProfile();
  auto r = cdp::Browser::Launch(bg(), chromiumPath(), prof, siteURL("/blank"), 1180, 820, "acc0001");
  ASSERT_TRUE(r) << r.error().message();
  auto b = *r;
  int pid = b->pid();
  ASSERT_GT(pid, 0);
  // The browser's own command line (through the launcher script) carries our switches.
  bool sawOwner = false, sawPipe = false, sawProfile = false, sawPort = false;
  // The pid may belong to the launcher script, so the whole process group is searched. In /proc
  // the arguments are separated by NUL bytes; std::string(1, '\0') builds that one-byte separator,
  // whereas std::string("\0") would be empty.
  for (auto& p : groupMembers(pid)) {
    std::ifstream f("/proc/" + std::to_string(p.pid) + "/cmdline");
    std::string cl((std::istreambuf_iterator<char>(f)), {});
    for (auto& arg : split(cl, std::string(1, '\0'))) {
      if (arg == "--lw-owner=acc0001") sawOwner = true;
      if (arg == "--remote-debugging-pipe") sawPipe = true;
      if (arg == "--user-data-dir=" + prof) sawProfile = true;
      if (arg.rfind("--remote-debugging-port", 0) == 0) sawPort = true;
    }
  }
  EXPECT_TRUE(sawOwner);
  EXPECT_TRUE(sawPipe);
  EXPECT_TRUE(sawProfile);
  EXPECT_FALSE(sawPort);
  // The address is read without waiting: Launch returns only after its first navigation has
  // worked.
  auto url = b->CurrentURL(bg());
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, siteURL("/blank"));
  EXPECT_TRUE(listeningSocketsOfGroup(pid).empty()) << listeningSocketsOfGroup(pid)[0];
  b->Close();
  EXPECT_TRUE(b->Closed());
  // The process is reaped and nothing of its group keeps running.
  EXPECT_TRUE(groupEnded(pid));
  EXPECT_TRUE(fs::exists(prof));  // the given profile stays
}

// Processes (not yet ended) whose command line carries the argument.
std::vector<int> processesWithArg(const std::string& arg) {
  std::vector<int> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    // Names that are not numbers, such as "self", become 0 and are skipped. A process that ends
    // between the listing and the reads gives empty strings and so matches nothing.
    int pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream f(e.path() / "cmdline");
    std::string cl((std::istreambuf_iterator<char>(f)), {});
    std::ifstream st(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(st)), {});
    // The state letter stands two places after the last ')'. Searching from the end matters
    // because the command name may itself hold brackets: in "12 (a) b) S" the first ')' would lead
    // to the wrong letter. Z marks a process that has ended but is not yet reaped.
    auto rp = stat.rfind(')');
    bool zombie = rp != std::string::npos && rp + 2 < stat.size() && stat[rp + 2] == 'Z';
    for (auto& a : split(cl, std::string(1, '\0')))
      if (a == arg && !zombie) out.push_back(pid);
  }
  return out;
}

TEST(BrowserLaunch, FirstNavigationFailsAndNothingStays) {
  // A failed Launch hands back no browser and so no pid to ask about. The owner switch is the way
  // to find leftovers, and the test's own pid keeps the tag apart from other test runs.
  std::string tag = "navfail" + std::to_string(getpid());
  int port = 0;
  {
    // Starting a server and stopping it yields a port that was in use a moment ago and is now
    // free, so the connection is refused.
    auto srv = http::Server::create({}, [](const http::Request&) { return http::Response::text(200, ""); });
    ASSERT_TRUE(srv);
    port = (*srv)->port();
  }  // stopped: nothing listens there any more
  auto r = cdp::Browser::Launch(bg(), chromiumPath(), "", "http://127.0.0.1:" + std::to_string(port) + "/", 0, 0, tag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "启动浏览器失败: net::ERR_CONNECTION_REFUSED");
  EXPECT_TRUE(processesWithArg("--lw-owner=" + tag).empty());
}

TEST(BrowserLaunch, CancelledLaunchContextEndsBrowserAndTemporaryProfile) {
  // Only Launch gets the cancellable context. The calls below pass bg(), so the error after
  // cancel() comes from the browser having ended and not from the call's own context.
  auto [ctx, cancel] = Context::withCancel(bg());
  auto r = cdp::Browser::Launch(ctx, chromiumPath(), "", "", 0, 0, "");
  ASSERT_TRUE(r) << r.error().message();
  auto b = *r;
  std::string tmp;
  // With no profile given, the test learns the temporary folder from the command line, and must do
  // so while the processes still run. 16 is the length of "--user-data-dir=".
  for (auto& p : groupMembers(b->pid())) {
    std::ifstream f("/proc/" + std::to_string(p.pid) + "/cmdline");
    std::string cl((std::istreambuf_iterator<char>(f)), {});
    for (auto& arg : split(cl, std::string(1, '\0')))
      if (arg.rfind("--user-data-dir=", 0) == 0) tmp = arg.substr(16);
  }
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(fs::exists(tmp));
  auto u = b->CurrentURL(bg());
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, "about:blank");  // no start address: the blank page stays
  cancel();
  // Closed() is already true when cancel() returns. The folder and the processes may take longer,
  // so they are checked only after Close().
  EXPECT_TRUE(b->Closed());
  auto e = b->Eval(bg(), "1");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "浏览器已关闭");
  // The process ends by itself; Close() then only waits for the cleanup.
  b->Close();
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(groupEnded(b->pid()));
}

TEST(BrowserBasics, EvalNavigateTextAndErrors) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/toasts")));
  // Results arrive as text: strings without quotes, objects as compact JSON, and both undefined
  // and null as "". A caller therefore cannot tell null from an empty string.
  auto cases = std::vector<std::pair<std::string, std::string>>{
      {"1+1", "2"}, {"'中文'", "中文"}, {"undefined", ""}, {"null", ""}, {"({a:1})", "{\"a\":1}"}, {"true", "true"}};
  for (auto& [script, want] : cases) {
    auto r = b->Eval(bg(), script);
    ASSERT_TRUE(r) << script << ": " << r.error().message();
    EXPECT_EQ(*r, want) << script;
  }
  auto ex = b->Eval(bg(), "throw new Error('boom')");
  ASSERT_FALSE(ex);
  EXPECT_NE(ex.error().message().find("boom"), std::string::npos) << ex.error().message();
  // The error type lets a caller tell a throwing script from a browser that is gone.
  EXPECT_TRUE(ex.error().is<cdp::ScriptException>());
  auto text = b->PageText(bg());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("网络不稳定"), std::string::npos);
  EXPECT_EQ(text->find("看不见"), std::string::npos);
  // A failed navigation is an error of that call alone; the shared browser must stay usable for
  // the tests that follow.
  auto nav = b->Navigate(bg(), "http://127.0.0.1:1/nothing");
  EXPECT_FALSE(nav);
  EXPECT_TRUE(b->Alive());
}

TEST(BrowserBasics, AliveCachedProbesAtMostOncePerTwoSeconds) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/blank")));
  EXPECT_TRUE(b->AliveCached());
  // Make the page unable to answer: a second probe within 2 s must not run.
  auto busy = std::thread([&] { (void)b->Eval(bg(), "const t = Date.now(); while (Date.now() - t < 3000) {} 1"); });
  // Long enough for the script to start, yet well inside both the cache's 2 s and the script's 3
  // s.
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  EXPECT_TRUE(b->AliveCached());  // cached, although the page is busy
  EXPECT_LT(Clock::now() - t0, 2s);  // an uncached probe of the busy page takes 4 s
  // The checks above are EXPECT because an ASSERT would return before this join, and destroying a
  // joinable thread ends the program. Joining also leaves the page free for the next test.
  busy.join();
}

TEST(BrowserCookies, ByAddress) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/cookies")));
  // Both cookies the page set apply to its own address; none to another site.
  auto cs = b->Cookies(bg(), {siteURL("/")});
  ASSERT_TRUE(cs) << cs.error().message();
  EXPECT_EQ(cs->size(), 2u);
  auto other = b->Cookies(bg(), {"http://elsewhere.localhost/"});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST(BrowserTabs, NewTabFoundAttachedAndReleased) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/newtab")));
  // The known ids must be taken before the click, since WaitNewPage reports a page that is not
  // among them. The 700 ms wait before the click shows the other outcome: second is false when
  // nothing new appears.
  auto known = b->pageTargetIDs();
  ASSERT_FALSE(known.empty());
  auto none = b->WaitNewPage(bg(), known, 700ms);
  EXPECT_FALSE(none.second);
  ASSERT_TRUE(b->ClickTextReal(bg(), {"a"}, "打开新页"));
  auto [id, found] = b->WaitNewPage(bg(), known, 15s);
  ASSERT_TRUE(found);
  auto tab = b->AttachTab(bg(), id);
  ASSERT_TRUE(tab) << tab.error().message();
  auto& [t, release] = *tab;
  ASSERT_TRUE(t->WaitJS(bg(), "document.readyState === 'complete'", 10s));
  auto url = t->CurrentURL(bg());
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, siteURL("/tab2"));
  EXPECT_TRUE(t->HasText(bg(), "", "第二个标签页"));
  // Both Close() and release() may be called twice. Afterwards the tab answers with the same
  // message as a closed browser, although its parent runs on.
  t->Close();
  t->Close();
  EXPECT_TRUE(t->Closed());
  auto e = t->Eval(bg(), "1");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "浏览器已关闭");
  release();
  release();
  EXPECT_TRUE(b->Alive());  // the parent is unaffected
  auto bad = b->AttachTab(bg(), "NO-SUCH-TARGET");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("接管新标签页失败: ", 0), 0u);
  // Close the extra tab again.
  (void)b->browserCall(bg(), "Target.closeTarget", Json{{"targetId", id}}, 10s);
}

// Entering the console and switching accounts, in Chromium against the substitute console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "console/entry.h"
#include "console/page.h"
#include "console/substitute.h"
#include "console/switch.h"
#include "mp/origin.h"
#include "support/browser_env.h"
#include "support/console_login.h"
#include "support/lines.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;

namespace {

Ctx bg() { return Context::background(); }


// Gives each test its own substitute console and its own browser, because these tests change
// sessions, routes and situations that would spill over into one another in a shared browser. A
// test normally starts a call into the console code, plays the phone if a scan is needed, and then
// compares the browser's state with what the substitute console recorded.
class ConsoleEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns before anything is created. TearDown still runs after it, which is why it
    // checks browser_ first.
    if (!canRunBrowser()) GTEST_SKIP() << "needs a display and Chromium";
    served_ = std::make_unique<ServedConsole>();
    console_ = served_->console;
    auto b = launchConsoleBrowser();
    ASSERT_TRUE(b) << b.error().message();
    browser_ = *b;
  }
  void TearDown() override {
    // The browser is closed before the console it talks to is taken down.
    if (browser_) browser_->Close();
    served_.reset();
  }

  // Plays the phone: waits for a QR code the browser shows, scans and confirms it.
  void scanAndConfirm(size_t account, int issuedBefore = 0) {
    // The qualified name is needed: the member function of the same name hides the helper.
    auto st = lanwo::testing::scanAndConfirm(*console_, *browser_, account, issuedBefore, 20s);
    ASSERT_TRUE(st) << st.error().message();
  }

  // Logs the browser in as the account and leaves it on the home page.
  std::string logIn(size_t account) {
    // A function that returns a value cannot use ASSERT, so a failed login is recorded and
    // answered as an empty string; callers check for that before going on.
    auto tok = logInBrowser(*console_, *browser_, account);
    EXPECT_TRUE(tok) << tok.error().message();
    return tok ? *tok : "";
  }

  std::unique_ptr<ServedConsole> served_;
  std::shared_ptr<SubstituteConsole> console_;
  std::shared_ptr<cdp::Browser> browser_;
};

TEST_F(ConsoleEntry, EnterBackendWaitsForTheScanThenAnswersTheToken) {
  Lines log;
  // EnterBackend blocks until the scan is confirmed, so it runs on another thread while this one
  // plays the phone. fut.get() then joins it, and the log is complete when it is compared.
  auto fut = std::async(std::launch::async, [&] { return console::EnterBackend(*browser_, bg(), 120s, log.sink()); });
  scanAndConfirm(0);
  auto tok = fut.get();
  ASSERT_TRUE(tok) << tok.error().message();
  ASSERT_FALSE(console_->tokens().empty());
  // The answer has to be the token the console issued last, and must belong to account 0, the one
  // that scanned.
  EXPECT_EQ(*tok, console_->tokens().back());
  EXPECT_EQ(console_->accountOfToken(*tok)->nickName, "岚沃一号");
  EXPECT_EQ(log.get(), (std::vector<std::string>{"后台跳到了登录页，需要扫码",
                                                  "请用手机微信扫描浏览器里的二维码（最多等 2 分 0 秒）…"}));
  EXPECT_EQ(console::pageKind(*browser_, bg()), "home");

  // Logged in: the root leads home at once, nothing is logged, no new QR code.
  Lines again;
  // Taken before the second call, so an unchanged count proves that no login page with a new code
  // was opened.
  int issued = console_->qrIssued();
  auto tok2 = console::EnterBackend(*browser_, bg(), 120s, again.sink());
  ASSERT_TRUE(tok2) << tok2.error().message();
  EXPECT_EQ(*tok2, *tok);
  EXPECT_TRUE(again.get().empty());
  EXPECT_EQ(console_->qrIssued(), issued);
}

TEST_F(ConsoleEntry, RelogInPageIsLeftThroughItsVisibleLoginLink) {
  // Makes the root answer with the "log in again" page, which also counts as kind "login" though
  // it shows no code yet.
  console_->setSituation("root", "relogin");
  ASSERT_TRUE(browser_->Navigate(bg(), mp::ConsoleRoot()));
  EXPECT_TRUE(console::IsReloginPage(*browser_, bg()));
  EXPECT_EQ(console::pageKind(*browser_, bg()), "login");
  Lines log;
  auto fut = std::async(std::launch::async, [&] { return console::EnsureLoggedIn(*browser_, bg(), 60s, log.sink()); });
  scanAndConfirm(1);
  auto st = fut.get();
  ASSERT_TRUE(st) << st.error().message();
  // The page has two 登录 links, and the hidden one leads to the trap address; zero hits there shows
  // that the visible one was clicked.
  EXPECT_EQ(console_->hits("/cgi-bin/trap"), 0) << "the hidden 登录 link was followed";
  ASSERT_GE(log.get().size(), 2u);
  EXPECT_EQ(log.get()[0], "页面停在「请重新登录」，已点「登录」进入扫码页");
  EXPECT_EQ(log.get()[1], "请用手机微信扫描浏览器里的二维码（最多等 1 分 0 秒）…");
  EXPECT_FALSE(console::CgiToken(*browser_, bg()).empty());
  EXPECT_EQ(console_->accountOfToken(console::CgiToken(*browser_, bg()))->nickName, "岚沃二号");
}

TEST_F(ConsoleEntry, EnsureLoggedInWaitsAndEnds) {
  ASSERT_TRUE(browser_->Navigate(bg(), mp::ConsoleRoot()));
  // Not logged in: times out with the wait in its message.
  Lines log;
  // The wait appears in both texts, and below a minute it is written without a minutes part: 2s
  // gives 2 秒, while 60s above gave 1 分 0 秒.
  auto st = console::EnsureLoggedIn(*browser_, bg(), 2s, log.sink());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "等待扫码登录超时（2 秒）");
  EXPECT_EQ(log.get(), std::vector<std::string>{"请用手机微信扫描浏览器里的二维码（最多等 2 秒）…"});

  // A wait of 0 means 180 s; the caller's context ends it.
  auto [ctx, cancel] = Context::withCancel(bg());
  Lines log0;
  // The context is copied in as c because a structured binding cannot be captured directly before
  // C++20.
  auto fut = std::async(std::launch::async, [&, c = ctx] { return console::EnsureLoggedIn(*browser_, c, 0s, log0.sink()); });
  // Cancelling only after the first line is logged makes sure the call is already waiting for the
  // scan, so the test covers a wait cut short and not one that never began.
  ASSERT_TRUE(waitUntil([&] { return !log0.get().empty(); }));
  cancel();
  auto st0 = fut.get();
  ASSERT_FALSE(st0);
  // canceled() lets a caller tell its own cancel from the timeout above.
  EXPECT_TRUE(st0.error().canceled()) << st0.error().message();
  EXPECT_EQ(log0.get()[0], "请用手机微信扫描浏览器里的二维码（最多等 3 分 0 秒）…");

  // Logged in: returns at once and logs nothing.
  std::string tok = logIn(0);
  ASSERT_FALSE(tok.empty());
  Lines none;
  ASSERT_TRUE(console::EnsureLoggedIn(*browser_, bg(), 1s, none.sink()));
  EXPECT_TRUE(none.get().empty());
}

TEST_F(ConsoleEntry, PageKindsAndTokens) {
  struct Case {
    std::string path;
    std::string kind;
    std::string cgiToken;
    std::string currentToken;
  };
  std::string tok = logIn(0);
  ASSERT_FALSE(tok.empty());
  // CgiToken and currentToken differ on purpose. In the last two rows the address carries a token
  // but the page has no live session: currentToken still answers it, CgiToken is empty. So only
  // CgiToken can serve as a sign of being logged in. The third row also shows that kind "home"
  // alone does not prove a login.
  std::vector<Case> cases = {
      {"/cgi-bin/home?t=home/index&lang=zh_CN&token=" + tok, "home", tok, tok},
      {"/cgi-bin/loginpage", "login", "", ""},
      {"/cgi-bin/home?t=home/index&token=1", "home", "", "1"},  // dead token: the relogin page
      {"/blank?token=4242&x=1", "", "", "4242"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(browser_->Navigate(bg(), siteURL(c.path)));
    EXPECT_EQ(console::pageKind(*browser_, bg()), c.kind);
    EXPECT_EQ(console::CgiToken(*browser_, bg()), c.cgiToken);
    EXPECT_EQ(console::currentToken(*browser_, bg()), c.currentToken);
  }
  // A page without any 登录 control.
  ASSERT_TRUE(browser_->Navigate(bg(), siteURL("/blank")));
  auto st = console::ClickRelogin(*browser_, bg());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "页面上没找到「登录」按钮");
  EXPECT_FALSE(console::IsReloginPage(*browser_, bg()));
}

TEST_F(ConsoleEntry, EnterBackendWithoutAConsoleAnswersWithoutError) {
  // The root is nothing the console knows: no page kind for 25 s, then the (empty) token.
  console_->route("/", [](const http::Request&) {
    return http::Response::text(200, "<html><body>维护中</body></html>", "text/html; charset=utf-8");
  });
  // The result is a success holding an empty token, so a caller has to look at the string as well.
  // The null log must be accepted too.
  auto tok = console::EnterBackend(*browser_, bg(), 5s, nullptr);
  ASSERT_TRUE(tok) << tok.error().message();
  EXPECT_EQ(*tok, "");
}

TEST_F(ConsoleEntry, SwitchDialogListsTheAccountsOfTheLogin) {
  std::string tok = logIn(0);
  ASSERT_FALSE(tok.empty());
  auto list = console::SwitchableAccounts(*browser_, bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // The whole JSON is compared, which fixes member names and order. userName is empty in both
  // entries, so the nickname is what identifies an account here, as it does for SwitchToAccount.
  EXPECT_EQ(console::switchOptionJSON((*list)[0]).dump(),
            R"({"nickName":"岚沃一号","userName":"","headImg":"/static/avatar1.png","current":true})");
  EXPECT_EQ(console::switchOptionJSON((*list)[1]).dump(),
            R"({"nickName":"岚沃二号","userName":"","headImg":"/static/avatar2.png","current":false})");

  // The dialog is open now: a second read does not touch the account menu.
  auto again = console::SwitchableAccounts(*browser_, bg());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 2u);
  // The menu is still closed after the second read, so the list came from the dialog already open.
  auto menu = browser_->Eval(bg(), "document.getElementById('acount_menu').style.display");
  ASSERT_TRUE(menu);
  EXPECT_EQ(*menu, "none");
}

TEST_F(ConsoleEntry, SwitchChangesTheSessionAndTheOldTokenDies) {
  std::string tok = logIn(0);
  ASSERT_FALSE(tok.empty());
  struct Refusal {
    std::string nick, message;
  };
  // Both refusals run in the same session, one for the current account and one for a name not in
  // the list. The token count afterwards must still be 1, the one from logIn.
  for (auto& r : std::vector<Refusal>{{"岚沃一号", "「岚沃一号」就是当前登录的公众号"}, {"别的号", "列表里没有「别的号」"}}) {
    auto st = console::SwitchToAccount(*browser_, bg(), r.nick);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), r.message);
  }
  EXPECT_EQ(console_->tokens().size(), 1u) << "a refused switch changed the session";

  ASSERT_TRUE(console::SwitchToAccount(*browser_, bg(), "岚沃二号"));
  // A switch issues a new token, so any token kept from before has to be read again; the console
  // no longer knows an account for the old one.
  std::string now = console::currentToken(*browser_, bg());
  EXPECT_NE(now, tok);
  ASSERT_TRUE(console_->accountOfToken(now));
  EXPECT_EQ(console_->accountOfToken(now)->userName, "gh_lanwo00002");
  EXPECT_FALSE(console_->accountOfToken(tok)) << "the old token still works";
  // Snapshot is read from the page the switch left open, which shows that the browser itself has
  // moved to the second account and not only the console's records.
  auto snap = console::Snapshot(*browser_, bg());
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(snap->Token, now);
  EXPECT_EQ(snap->NickName, "岚沃二号");
  EXPECT_EQ(snap->UserName, "gh_lanwo00002");
  // The old token's home page is the relogin page now.
  ASSERT_TRUE(browser_->Navigate(bg(), siteURL("/cgi-bin/home?t=home/index&lang=zh_CN&token=" + tok)));
  EXPECT_TRUE(console::IsReloginPage(*browser_, bg()));
}

}  // namespace

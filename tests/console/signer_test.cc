// The browser side of the client with a real Chromium: session refresh from the page and
// the fallbacks of the account list and the account switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/protocol.h"
#include "cdp/browser.h"
#include "console/signer.h"
#include "mp/client.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

const char* kChromium = "/usr/bin/chromium";

// A console imitation: its pages carry the session the way the console's pages do, its
// protocol endpoints refuse (expired session) so the client falls back on the browser.
http::Response console(const http::Request& r) {
  if (r.path == "/console") {
    return http::Response::text(200, R"(<html><body>console<script>
      window.wx = {cgiData: {nick_name: "页面里的号", user_name: "gh_page", ticket: "tkt", fingerprint: "fp1",
                             pass_ticket: "pt1",
                             account_list: [{nick_name: "浏览器号", user_name: "gh_b", head_img: "h", token: 42},
                                            {nickname: "昵称二", username: "gh_c"}]}};
    </script></body></html>)",
                                "text/html; charset=utf-8");
  }
  if (r.path == "/cgi-bin/home" && !r.query("user_name").empty()) {
    // Switching in the page: the console answers with the new account's session.
    return http::Response::redirect(302, "/cgi-bin/home?t=home/index&token=5550001&lang=zh_CN");
  }
  if (r.path == "/cgi-bin/home") return http::Response::text(200, "<html>home</html>", "text/html; charset=utf-8");
  return jsonAnswer(R"({"base_resp":{"ret":200003,"err_msg":"invalid session"}})");
}

class SignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || access(kChromium, X_OK) != 0) GTEST_SKIP() << "needs a display and Chromium";
    srv_ = std::make_unique<Recorder>(console);
    auto b = cdp::Browser::Launch(bg(), kChromium, "", srv_->base() + "/console?token=7770001", 1000, 700, "");
    ASSERT_TRUE(b) << b.error().message();
    browser_ = *b;
  }
  void TearDown() override {
    if (browser_) browser_->Close();
  }
  std::unique_ptr<Recorder> srv_;
  std::shared_ptr<cdp::Browser> browser_;
};

}  // namespace

TEST_F(SignerTest, RefreshListAndSwitchThroughTheBrowser) {
  mp::Client c = localClient(srv_->base(), "old");
  c.Cookies = {mp::Cookie{"keep", "1", "", "", 0, false, false}};
  std::vector<std::string> logs;
  c.OnLog = [&](const std::string& l) { logs.push_back(l); };
  c.Signer = console::signerFor(browser_);
  ASSERT_TRUE(c.Signer);
  EXPECT_EQ(console::signerFor(nullptr), nullptr);

  ASSERT_TRUE(c.RefreshFromBrowser(bg()));
  EXPECT_EQ(c.Token, "7770001");
  EXPECT_EQ(c.Ticket, "tkt");
  EXPECT_EQ(c.Fingerprint, "fp1");
  EXPECT_EQ(c.PassTicket, "pt1");
  ASSERT_TRUE(c.LastSnap);
  EXPECT_EQ(c.LastSnap->NickName, "页面里的号");
  ASSERT_EQ(c.Cookies.size(), 1u);  // the page is not on the console's cookie domain: kept
  EXPECT_EQ(logs, std::vector<std::string>{"token 已从浏览器刷新：777000…"});

  auto list = c.ListSwitchable(bg());
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->source, "browser");
  ASSERT_EQ(list->accounts.size(), 2u);
  EXPECT_EQ(list->accounts[0].NickName, "浏览器号");
  EXPECT_EQ(list->accounts[0].UserName, "gh_b");
  EXPECT_EQ(list->accounts[0].HeadImg, "h");
  EXPECT_EQ(list->accounts[0].Token, "42");
  EXPECT_EQ(list->accounts[1].NickName, "昵称二");
  EXPECT_EQ(list->accounts[1].UserName, "gh_c");

  auto tok = c.SwitchTo(bg(), "gh_b");
  ASSERT_TRUE(tok) << tok.error().message();
  EXPECT_EQ(*tok, "5550001");
  bool sawSwitchPage = false;
  for (const auto& r : srv_->requests())
    if (r.path == "/cgi-bin/home" && r.query("user_name") == "gh_b" && r.query("token") == "7770001")
      sawSwitchPage = true;
  EXPECT_TRUE(sawSwitchPage);

  // A closed browser: the protocol's own error comes back.
  browser_->Close();
  auto dead = c.ListSwitchable(bg());
  ASSERT_FALSE(dead);
  EXPECT_TRUE(mp::invalidSession(dead.error()));
  auto refresh = c.RefreshFromBrowser(bg());
  ASSERT_FALSE(refresh);
  EXPECT_EQ(refresh.error().message(), "签名浏览器未运行");
}

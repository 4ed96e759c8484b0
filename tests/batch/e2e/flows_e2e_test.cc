// The program's flows one after another in one program and one browser, as a user runs them:
// the console (the substitute) acts on real clicks only in the tab in front, like the
// platform's, so a flow that leaves another tab in front breaks every flow after it.
#include <gtest/gtest.h>

#include "support/console_app.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

// Publish (directly, through the editor tab), switch to the other account of the login, resend
// a material of that account's library, publish again (to the first account, which the
// publish switches back to) and check the login: each succeeds, all in the one browser of the
// login's profile, and after each the console's tab is the only tab and the one in front.
TEST(FlowsE2E, PublishSwitchResendPublishVerifyInOneBrowser) {
  if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
  ConsoleApp w;
  const std::vector<std::string> ids = w.storeAccounts();
  ASSERT_EQ(ids.size(), 2u);
  w.startPhone(0);
  for (int i = 1; i <= 2; i++) w.writeVideo("第" + std::to_string(i) + "集.mp4", 200 * 1024, static_cast<unsigned>(i));
  SubMaterial old;
  old.title = "上周的视频";
  old.fileName = "上周的视频.mp4";
  old.size = 1024;
  const std::string material = w.console->addMaterial(1, old);

  std::shared_ptr<cdp::Browser> browser;
  // The browser of the login has one tab, the console's, and it is in front.
  auto consoleTabOnly = [&](const std::string& after) {
    SCOPED_TRACE(after);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->pageTargetIDs().size(), 1u) << "a tab of the flow is still open";
    auto front = browser->EvalBool(Context::background(), "document.visibilityState === 'visible'");
    EXPECT_TRUE(front && *front) << "the console's tab is not in front";
  };

  // 1. A direct publish through the editor tab.
  Json t = w.run("/api/video/publish", Json{{"accountId", ids[0]}, {"path", "第1集"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "已发表");
  ASSERT_EQ(w.console->publications(0).size(), 1u);
  EXPECT_EQ(w.console->publications(0)[0].title, "第1集");
  browser = w.app().logins().Browser(ids[0]);
  consoleTabOnly("publish");

  // 2. The switch to the other account, in the console page of that browser.
  const std::string tokenBefore = w.console->tokens().back();
  t = w.run("/api/account/switch", Json{{"id", ids[0]}, {"userName", ""}, {"nickName", "岚沃二号"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), ids[1]);
  EXPECT_FALSE(w.console->accountOfToken(tokenBefore)) << "the page did not really switch";
  auto now = w.console->accountOfToken(w.console->tokens().back());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->nickName, "岚沃二号");
  consoleTabOnly("switch");

  // 3. The resend of a material already in the second account's library.
  t = w.run("/api/video/resend", Json{{"accountId", ids[1]}, {"materialId", material}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "发表成功");
  ASSERT_EQ(w.console->publications(1).size(), 1u);
  EXPECT_EQ(w.console->publications(1)[0].materialId, material);
  EXPECT_EQ(w.app().logins().Browser(ids[1]), browser) << "the second account got a browser of its own";
  consoleTabOnly("resend");

  // 4. A publish to the first account again: the page holds the second, so it switches back.
  t = w.run("/api/video/publish", Json{{"accountId", ids[0]}, {"path", "第2集"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "已发表");
  ASSERT_EQ(w.console->publications(0).size(), 2u);
  EXPECT_EQ(w.console->publications(0)[1].title, "第2集");
  EXPECT_EQ(w.console->publications(1).size(), 1u) << "nothing more reached the second account";
  EXPECT_EQ(w.app().logins().Browser(ids[0]), browser);
  consoleTabOnly("second publish");

  // 5. The login check of the first account, with the session the browser holds.
  t = w.run("/api/account/verify", Json{{"id", ids[0]}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "登录态有效（岚沃一号）");
  EXPECT_EQ(w.app().logins().Browser(ids[0]), browser);
  consoleTabOnly("verify");
  // One QR login, the switch and the publish's switch back made every session there was.
  EXPECT_EQ(w.console->tokens().size(), 3u);
}

}  // namespace

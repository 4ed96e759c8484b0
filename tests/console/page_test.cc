// What the system knows of the console's pages, read out of real pages in Chromium.
#include <gtest/gtest.h>

#include "console/page.h"
#include "mp/origin.h"
#include "support/browser_env.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;

namespace {

Ctx bg() { return Context::background(); }

TEST(ConsolePage, OriginPointsAtTheTestSite) { EXPECT_EQ(mp::ConsoleRoot(), siteURL("/")); }

TEST(ConsolePage, OnlyCookiesOfTheConsoleDomain) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/cookies")));
  auto cs = console::ConsoleCookies(*b, bg());
  ASSERT_TRUE(cs) << cs.error().message();
  ASSERT_EQ(cs->size(), 1u);
  EXPECT_EQ((*cs)[0].name, "mine");
  EXPECT_EQ((*cs)[0].value, "1");
  EXPECT_EQ((*cs)[0].domain, "mp.lanwo.localhost");
  EXPECT_EQ((*cs)[0].path, "/");
  EXPECT_GT((*cs)[0].expires, 1e9);
  // The parent-domain cookie exists in the browser, it is just not ours.
  auto all = b->pageCall(bg(), "Network.getCookies", Json{{"urls", Json::array({siteURL("/")})}}, 10s);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["cookies"].size(), 2u);
}

TEST(ConsolePage, PageGlobalsAndStorage) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/wx?lang=zh&token=98765")));
  auto s = console::Snapshot(*b, bg());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Token, "98765");
  EXPECT_EQ(s->NickName, "小岚");          // wx.data's empty nick_name does not count
  EXPECT_EQ(s->UserName, "gh_first");     // first value wins
  EXPECT_EQ(s->Ticket, "tk1");
  EXPECT_EQ(s->Fingerprint, "fp-common"); // page objects before storage
  EXPECT_EQ(s->PassTicket, "pt-from-wx");  // storage only when the page gave none
  EXPECT_EQ(s->HeadImg, "http://img/x.png");
  EXPECT_EQ(s->Biz, "MzBiz==");
  EXPECT_EQ(s->URL, siteURL("/wx?lang=zh&token=98765"));
}

TEST(ConsolePage, NoGlobalsTokenFromAddressOnly) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/nowx#/home?x=1&token=4242")));
  auto s = console::Snapshot(*b, bg());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Token, "4242");  // not a query parameter: found by the digits rule
  EXPECT_EQ(s->NickName, "");
  EXPECT_EQ(s->UserName, "");
  EXPECT_EQ(s->Fingerprint, "");
  EXPECT_EQ(s->PassTicket, "pt-storage-only");
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/nowx?token=abc")));
  s = console::Snapshot(*b, bg());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Token, "abc");
}

TEST(ConsolePage, ToastsListedOnce) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/toasts")));
  EXPECT_EQ(console::ToastText(*b, bg()), "保存成功 | 网络不稳定");
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/blank")));
  EXPECT_EQ(console::ToastText(*b, bg()), "");
}

TEST(ConsolePage, DisabledClassOfTheConsole) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  b->setDisabledClass("");
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/disabled")));
  console::prepare(*b);
  auto st = b->ClickSelector(bg(), "#c1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "元素当前是禁用状态");
}

}  // namespace

// The main flows against the substitute console after a redesign of its pages (each variant:
// class names, ids or form field names renamed throughout; buttons in wrappers and the bottom
// bar reordered): the QR login, a save, a direct publish, the switch, a resend and the login
// check all succeed, each video goes out once, and where a control was found only by what a
// person sees, the task says so and the state view counts it.
#include <gtest/gtest.h>

#include <string>

#include "support/console_app.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;

namespace {

std::string logText(const Json& task) {
  std::string out;
  for (const auto& l : task.value("logs", Json::array())) out += l.value("text", "") + "\n";
  return out;
}

class RedesignE2E : public ::testing::TestWithParam<std::string> {};

TEST_P(RedesignE2E, MainFlowsSucceedOnceEach) {
  if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
  const std::string variant = GetParam();
  ConsoleApp w;
  w.console->setSituation("redesign", variant);
  w.startPhone(0);
  std::string all;  // every task's log

  // 1. The QR login.
  auto start = w.served->post("/api/login/start", "");
  ASSERT_EQ(start.status, 200) << start.body;
  const std::string sid = start.json().value("sessionId", "");
  Json poll;
  ASSERT_TRUE(waitUntil(
      [&] {
        poll = w.served->get("/api/login/poll?id=" + sid).json();
        const std::string st = poll.value("status", "");
        return st == "success" || st == "failed" || st == "cancelled";
      },
      180s));
  ASSERT_EQ(poll.value("status", ""), "success") << poll.dump();
  w.stopPhone();
  const std::string first = poll.value("accountId", "");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(w.app().store().SetVideoDir(first, w.videoDir()));
  // The login's other account, in the same browser profile.
  mp::Account second;
  second.id = mp::newID();
  second.nickName = w.console->accounts()[1].nickName;
  second.userName = w.console->accounts()[1].userName;
  second.profileDir = w.app().store().Get(first)->profileDir;
  second.valid = true;
  second.loginAt = Time::now();
  ASSERT_TRUE(w.app().store().Upsert(second));

  // 2. A save into the library.
  w.writeVideo("改版保存.mp4", 200 * 1024, 1);
  Json t = w.run("/api/video/publish", Json{{"accountId", first}, {"path", "改版保存"}, {"directPublish", false}});
  all += logText(t);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  ASSERT_EQ(w.console->materials(0).size(), 1u);
  EXPECT_EQ(w.console->materials(0)[0].title, "改版保存");
  EXPECT_TRUE(w.console->publications(0).empty()) << "a save publishes nothing";

  // 3. A direct publish through the editor tab.
  w.writeVideo("改版发表.mp4", 200 * 1024, 2);
  t = w.run("/api/video/publish", Json{{"accountId", first}, {"path", "改版发表"}});
  all += logText(t);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "已发表");
  ASSERT_EQ(w.console->publications(0).size(), 1u) << "published once";
  EXPECT_EQ(w.console->publications(0)[0].title, "改版发表");

  // 4. The switch to the login's other account.
  t = w.run("/api/account/switch", Json{{"id", first}, {"userName", ""}, {"nickName", second.nickName}});
  all += logText(t);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  auto now = w.console->accountOfToken(w.console->tokens().back());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->nickName, second.nickName);

  // 5. The resend of a material of that account's library.
  SubMaterial old;
  old.title = "改版前的视频";
  old.fileName = "改版前的视频.mp4";
  old.size = 1024;
  const std::string material = w.console->addMaterial(1, old);
  t = w.run("/api/video/resend", Json{{"accountId", second.id}, {"materialId", material}});
  all += logText(t);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  ASSERT_EQ(w.console->publications(1).size(), 1u) << "resent once";
  EXPECT_EQ(w.console->publications(1)[0].materialId, material);

  // 6. The login check of the account the page holds now.
  t = w.run("/api/account/verify", Json{{"id", second.id}});
  all += logText(t);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(w.console->publications(0).size(), 1u);

  // Said where the fall-back was needed, and counted in the state view.
  Json finds = w.served->get("/api/state").json()["fallbackFinds"];
  if (variant == "ids") {
    // The flows need no id the console renamed: nothing is found otherwise.
    EXPECT_EQ(all.find("页面可能改版"), std::string::npos) << all;
  } else if (variant != "layout") {
    EXPECT_NE(all.find("页面可能改版"), std::string::npos) << all;
    EXPECT_TRUE(finds.is_object() && !finds.empty()) << finds.dump();
  }
  if (variant == "classes") {
    EXPECT_NE(all.find("「保存」按钮按文字「保存」找到（页面可能改版）"), std::string::npos) << all;
    EXPECT_NE(all.find("左下角账号菜单按账号名找到（页面可能改版）"), std::string::npos) << all;
    EXPECT_GE(finds.value("「发表」按钮", 0), 1) << finds.dump();
  }
  if (variant == "fields") {
    EXPECT_NE(all.find("上传控件按类型（文件上传）找到（页面可能改版）"), std::string::npos) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, RedesignE2E, ::testing::Values("classes", "ids", "fields", "layout", "all"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

// Single publishes and batches end to end: the App served on 127.0.0.1, its console origin the
// substitute console, the page flows in Chromium under a display. Three official accounts of
// one platform login share one browser profile; the phone is played through the console's
// control plane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "publish/video.h"
#include "support/console_app.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class PublishE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
    world_ = std::make_unique<ConsoleApp>(std::vector<SubAccount>{
        {"岚沃一号", "gh_one", ""}, {"岚沃二号", "gh_two", ""}, {"岚沃三号", "gh_three", ""}});
    console_ = world_->console;
    served_ = world_->served.get();
    ids_ = world_->storeAccounts();
    ASSERT_EQ(ids_.size(), 3u);
    // The phone logs in as the first account.
    world_->startPhone(0);
  }
  void TearDown() override { world_.reset(); }

  app::App& app() { return *served_->app; }
  void videos(int n) {
    for (int i = 1; i <= n; i++) world_->writeVideo("第" + std::to_string(i) + "集.mp4", 200 * 1024, static_cast<unsigned>(i));
  }
  Json run(const std::string& path, const Json& body) { return served_->runTask(path, body, 600s); }
  std::vector<std::string> ledgerAccounts() {
    auto items = *mp::ScanVideoDir(served_->dir / "videos");
    std::vector<std::string> out;
    for (auto& it : items) {
      auto e = app().store().PublishedInfo(publish::publishKey(it));
      out.push_back(e ? e->accountId : "");
    }
    return out;
  }

  std::unique_ptr<ConsoleApp> world_;
  std::shared_ptr<SubstituteConsole> console_;
  apptest::Served* served_ = nullptr;
  std::vector<std::string> ids_;
};

// In one browser shared by the accounts of a login, each publish to another account switches
// the console page first.
TEST_F(PublishE2E, SinglePublishWithAndWithoutAutomaticSwitch) {
  videos(2);
  ASSERT_TRUE(app().store().SetQuota(ids_[1], 1));
  Json t = run("/api/video/publish", Json{{"accountId", ids_[1]}, {"path", "第1集"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "已发表");
  EXPECT_EQ(console_->publications(1).size(), 1u);
  EXPECT_EQ(app().store().Get(ids_[1])->published, 1);
  // Full now; with automatic switching the next publish goes to the third account.
  ASSERT_TRUE(app().store().UpdateSettings([](mp::Settings& s) { s.autoSwitch = true; }));
  t = run("/api/video/publish", Json{{"accountId", ids_[1]}, {"path", "第2集"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(console_->publications(2).size(), 1u);
  EXPECT_EQ(ledgerAccounts(), (std::vector<std::string>{ids_[1], ids_[2]}));
}

TEST_F(PublishE2E, BatchOfSixRotatesOverThreeAccounts) {
  videos(6);
  auto plan = served_->post("/api/video/batch/plan", "{}").json();
  Json t = run("/api/video/batch", Json::object());
  ASSERT_EQ(t.value("result", ""), "完成：成功 6 条，失败 0 条") << t.dump(2);
  EXPECT_EQ(ledgerAccounts(),
            (std::vector<std::string>{ids_[0], ids_[1], ids_[2], ids_[0], ids_[1], ids_[2]}));
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(console_->publications(i).size(), 2u) << i;
  ASSERT_EQ(plan["jobs"].size(), 6u);
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(plan["jobs"][i].value("accountId", ""), ledgerAccounts()[i]) << i;
}

TEST_F(PublishE2E, DryRunBatchWritesNothing) {
  videos(2);
  Json t = run("/api/video/batch", Json{{"dryRun", true}});
  ASSERT_EQ(t.value("result", ""), "完成：成功 2 条，失败 0 条") << t.dump(2);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_TRUE(console_->publications(i).empty());
    EXPECT_TRUE(console_->materials(i).empty());
  }
  EXPECT_TRUE(app().store().PublishedList().empty());
  EXPECT_FALSE(fs::exists(app().dataDir + "/batch_queue.json"));
}

}  // namespace

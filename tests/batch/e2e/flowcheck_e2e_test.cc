// The flow check ("巡检") end to end: the App in this process against the substitute console,
// its flow in Chromium with the program's own sample video. On a good console every step up to
// the save is reached and nothing is saved or published; when the console hides the upload
// control, the check names that step, keeps its screenshot, and says so in an alert.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/api_publish.h"
#include "publish/pipeline.h"
#include "support/console_app.h"
#include "support/files.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class FlowCheckE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
    batch::Seams seams;
    seams.publish = ConsoleApp::shortWaitPublish([this]() -> app::App& { return world_->app(); });
    world_ = std::make_unique<ConsoleApp>(std::vector<SubAccount>{{"岚沃一号", "gh_one", ""}}, std::move(seams));
    ids_ = world_->storeAccounts();
    ASSERT_EQ(ids_.size(), 1u);
    world_->startPhone(0);
  }
  void TearDown() override { world_.reset(); }

  app::App& app() { return world_->app(); }
  Json check() { return world_->run("/api/check", Json{{"accountIds", Json::array({ids_[0]})}}, 300s); }
  Json record() { return world_->served->get("/api/state").json()["checks"][ids_[0]]; }

  std::unique_ptr<ConsoleApp> world_;
  std::vector<std::string> ids_;
};

TEST_F(FlowCheckE2E, AGoodConsolePassesEveryStepAndNothingIsSaved) {
  Json t = check();
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "巡检完成：通过 1 个，没通过 0 个") << t.dump(2);
  Json r = record();
  ASSERT_TRUE(r.is_object()) << world_->served->get("/api/state").body;
  EXPECT_TRUE(r.value("ok", false)) << r.dump(2);
  EXPECT_EQ(r.value("step", ""), "07-agreed");
  EXPECT_EQ(r.value("error", "x"), "");
  // Every step's screenshot is kept; the last one is served to the page.
  const std::string dir = app().dataDir + "/" + r.value("dir", "");
  for (const char* step : {"01-ready", "02-file-selected", "03-uploaded", "07-agreed"})
    EXPECT_TRUE(fs::exists(dir + "/" + step + ".png")) << step;
  auto shot = world_->served->get("/files/" + r.value("shot", ""));
  EXPECT_EQ(shot.status, 200);
  EXPECT_TRUE(shot.body.starts_with("\x89PNG"));
  // The console received the sample, and kept nothing: no material, no publication.
  EXPECT_TRUE(world_->console->materials(0).empty());
  EXPECT_TRUE(world_->console->publications(0).empty());
  EXPECT_TRUE(app().store().PublishedList().empty());
  EXPECT_TRUE(app().attention().list().empty()) << "a passed check is no news";
}

TEST_F(FlowCheckE2E, AHiddenUploadControlIsTheFailedStepWithItsScreenshot) {
  world_->console->setSituation("video_page", "noupload");
  Json t = check();
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "巡检完成：通过 0 个，没通过 1 个") << t.dump(2);
  Json r = record();
  ASSERT_TRUE(r.is_object());
  EXPECT_FALSE(r.value("ok", true));
  EXPECT_EQ(r.value("step", ""), "01-no-upload-control");
  EXPECT_EQ(r.value("stepText", ""), "打开视频发布页");
  EXPECT_NE(r.value("error", "").find("上传控件"), std::string::npos) << r.dump(2);
  EXPECT_TRUE(fs::exists(app().dataDir + "/" + r.value("shot", ""))) << r.dump(2);
  bool told = false;
  for (const auto& a : app().attention().list())
    if (a.kind == "check" && a.account == "岚沃一号" && a.text.find("卡在「打开视频发布页」") != std::string::npos) told = true;
  EXPECT_TRUE(told);
  // The record survives the program: it is read back from the data folder.
  app::FlowChecks again(app().dataDir);
  ASSERT_EQ(again.last().count(ids_[0]), 1u);
  EXPECT_EQ(again.last().at(ids_[0]).step, "01-no-upload-control");
}

}  // namespace

// Publishing end to end when things go wrong or wait: failures with retries and the stop after
// three failed videos, a start time in the future reached through the runner's clock, and the
// resend of a library material confirmed by the publish records. The App runs in this process
// against the substitute console, its page flows in Chromium under a display; the runner's
// clock and pauses and the page flow's bounded waits are shortened through their seams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/api_publish.h"
#include "publish/pipeline.h"
#include "publish/video.h"
#include "support/console_app.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class FaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
    batch::Seams seams;
    seams.publish = ConsoleApp::shortWaitPublish([this]() -> app::App& { return app(); });
    // The runner's pauses pass no real time: they advance its clock and are noted.
    seams.now = [this] { return Time::fromUnix(Time::now().unix() + skew_.load()); };
    seams.sleep = [this](const Ctx& ctx, Duration d) -> Status {
      LW_CHECK(ctx->check());
      std::lock_guard lk(mu_);
      pauses_.push_back({d, publications()});
      if (onPause_) onPause_();
      skew_ += std::chrono::duration_cast<std::chrono::seconds>(d).count();
      return Ok();
    };
    world_ = std::make_unique<ConsoleApp>(std::vector<SubAccount>{{"岚沃一号", "gh_one", ""}}, std::move(seams));
    console_ = world_->console;
    served_ = world_->served.get();
    auto ids = world_->storeAccounts();
    ASSERT_EQ(ids.size(), 1u);
    id_ = ids[0];
    // The phone: scans and confirms every QR code the console issues.
    world_->startPhone(0);
  }
  void TearDown() override { world_.reset(); }

  app::App& app() { return *served_->app; }
  size_t publications() const { return console_->publications(0).size(); }
  void videos(int n) {
    for (int i = 1; i <= n; i++)
      writeFile(served_->dir / ("videos/第" + std::to_string(i) + "集.mp4"), std::string(32 * 1024 + i, 'v'));
  }
  Json run(const std::string& path, const Json& body) { return served_->runTask(path, body, 300s); }
  static int linesWith(const Json& task, const std::string& part) {
    int n = 0;
    for (const auto& l : task.value("logs", Json::array()))
      if (l.value("text", "").find(part) != std::string::npos) n++;
    return n;
  }

  struct Pause {
    Duration d;
    size_t publishedBefore;
  };
  std::unique_ptr<ConsoleApp> world_;
  std::shared_ptr<SubstituteConsole> console_;
  apptest::Served* served_ = nullptr;
  std::string id_;
  std::atomic<int64_t> skew_{0};
  std::mutex mu_;
  std::vector<Pause> pauses_;     // guarded by mu_
  std::function<void()> onPause_; // guarded by mu_
};

const std::string kNoUpload = "视频发布页没有加载出上传控件（微信可能改版，或该公众号没有视频权限）";

// Every attempt fails: each video is retried once, and the run stops after the third failed
// video; the fourth is left in the queue untouched.
TEST_F(FaultsE2E, ThreeFailedVideosStopTheRunAfterTheirRetries) {
  videos(4);
  console_->setSituation("video_page", "noupload");
  Json t = run("/api/video/batch", Json{{"retry", 1}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "完成：成功 0 条，失败 3 条") << t.dump(2);
  EXPECT_EQ(linesWith(t, "⚠ 失败：" + kNoUpload + "；5 秒后重试（第 1/1 次）"), 3) << t.dump(2);
  EXPECT_EQ(linesWith(t, "⚠ 这条最终失败：" + kNoUpload), 3) << t.dump(2);
  EXPECT_EQ(linesWith(t, "连续失败 3 条，先停下来检查"), 1) << t.dump(2);
  EXPECT_EQ(linesWith(t, "《第4集》"), 0) << t.dump(2);
  {
    std::lock_guard lk(mu_);
    ASSERT_EQ(pauses_.size(), 3u);
    for (auto& p : pauses_) EXPECT_EQ(p.d, 5s);
  }
  EXPECT_TRUE(console_->materials(0).empty());
  EXPECT_EQ(publications(), 0u);
  Json pending = served_->get("/api/batch/pending").json();
  EXPECT_EQ(pending.value("remaining", -1), 4) << pending.dump();
}

// The first attempt fails; the retry, made after the console recovered, publishes the video.
TEST_F(FaultsE2E, ARetryPublishesAfterAFailedAttempt) {
  videos(1);
  console_->setSituation("video_page", "noupload");
  {
    std::lock_guard lk(mu_);
    onPause_ = [this] { console_->setSituation("video_page", ""); };
  }
  Json t = run("/api/video/batch", Json{{"retry", 2}});
  EXPECT_EQ(t.value("result", ""), "完成：成功 1 条，失败 0 条") << t.dump(2);
  EXPECT_EQ(linesWith(t, "⚠ 失败：" + kNoUpload + "；5 秒后重试（第 1/2 次）"), 1) << t.dump(2);
  EXPECT_EQ(linesWith(t, "重试（第 2/2 次）"), 0) << t.dump(2);
  ASSERT_EQ(publications(), 1u);
  EXPECT_EQ(console_->publications(0)[0].title, "第1集");
  EXPECT_TRUE(app().store().IsPublished(publish::publishKey(*mp::ScanVideoDir(served_->dir / "videos")->begin())));
  EXPECT_EQ(served_->get("/api/batch/pending").json(), (Json{{"exists", false}}));
}

// A start time ten minutes ahead: the runner waits on its clock and publishes only once that
// time has come.
TEST_F(FaultsE2E, AFutureStartTimeIsWaitedForOnTheRunnersClock) {
  videos(1);
  const std::time_t at = std::time(nullptr) + 10 * 60;
  std::tm tm{};
  localtime_r(&at, &tm);
  char startAt[32];
  std::strftime(startAt, sizeof startAt, "%Y-%m-%d %H:%M", &tm);
  Json t = run("/api/video/batch", Json{{"startAt", startAt}});
  EXPECT_EQ(t.value("result", ""), "完成：成功 1 条，失败 0 条") << t.dump(2);
  EXPECT_EQ(linesWith(t, "下一条排在"), 1) << t.dump(2);
  EXPECT_EQ(publications(), 1u);
  std::lock_guard lk(mu_);
  ASSERT_FALSE(pauses_.empty());
  Duration waited{};
  for (auto& p : pauses_) {
    waited += p.d;
    EXPECT_EQ(p.publishedBefore, 0u) << "published before the start time";
  }
  // The start minute is between nine and ten minutes ahead of the moment the batch began.
  EXPECT_GE(waited, 9min - 5s);
  EXPECT_LE(waited, 10min + 5s);
}

// The resend of a material already in the library: confirmed by the publish records, counted,
// and noted in the ledger under the material.
TEST_F(FaultsE2E, AResendIsConfirmedByThePublishRecords) {
  SubMaterial m;
  m.title = "上周的视频";
  m.fileName = "上周的视频.mp4";
  m.size = 1024;
  const std::string mid = console_->addMaterial(0, m);
  Json t = run("/api/video/resend", Json{{"accountId", id_}, {"materialId", mid}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "发表成功");
  ASSERT_EQ(publications(), 1u);
  EXPECT_EQ(console_->publications(0)[0].materialId, mid);
  EXPECT_EQ(console_->publications(0)[0].title, "上周的视频");
  EXPECT_TRUE(app().store().IsPublished("material:" + mid));
  EXPECT_EQ(app().store().Get(id_)->published, 1);
}

}  // namespace

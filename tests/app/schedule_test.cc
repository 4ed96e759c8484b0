// The daily run on the App's clock seam (a fake wall clock the test moves), with the page flow
// replaced: it starts once when due, waits for a live batch, and a run due while the program
// was closed is reported at the next start, never run late.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/schedule.h"
#include "app/util.h"
#include "batch/plan.h"
#include "support/wait.h"

using namespace lanwo;
using namespace std::chrono_literals;
using lanwo::testing::waitUntil;

namespace {

Time localAt(int y, int mo, int d, int h, int mi) { return Time::fromUnix(*batch::localUnix(y, mo, d, h, mi)).local(); }

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    batch::Seams s;
    s.publish = [this](const Ctx& ctx, const publish::PublishCall& call, const Logger&, const mp::Account&,
                       const mp::VideoItem&) -> Status {
      std::unique_lock lk(mu_);
      published_++;
      if (call.dryRun) dryRuns_++;
      // A held flow waits until the test lets it go (or the run is stopped).
      while (hold_ && !ctx->done()) cv_.wait_for(lk, 20ms);
      return ctx->check();
    };
    s.now = [this] {
      std::lock_guard lk(mu_);
      return now_;
    };
    s.sleep = [](const Ctx& ctx, Duration) { return ctx->check(); };
    served_ = std::make_unique<apptest::Served>(false, std::move(s));
  }
  // A second program on the same data folder, once the first has gone (not served: the
  // scheduler and the store are what is looked at).
  void restart() {
    const std::string data = app().dataDir;
    served_->server->stop();
    served_->app->Shutdown();
    served_->app.reset();
    batch::Seams s;
    s.publish = [](const Ctx&, const publish::PublishCall&, const Logger&, const mp::Account&,
                   const mp::VideoItem&) -> Status { return Ok(); };
    s.now = [this] {
      std::lock_guard lk(mu_);
      return now_;
    };
    auto a = app::App::create(served_->dir.path(), data, false, std::move(s));
    ASSERT_TRUE(a) << a.error().message();
    served_->app = std::move(*a);
  }
  app::App& app() { return *served_->app; }
  void setNow(Time t) {
    std::lock_guard lk(mu_);
    now_ = t;
  }
  void hold(bool on) {
    std::lock_guard lk(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  int published() {
    std::lock_guard lk(mu_);
    return published_;
  }
  void accountWithVideos(int n) { served_->accountWithVideos("岚沃一号", n); }
  std::vector<Json> batches() {
    std::vector<Json> out;
    for (const auto& t : served_->get("/api/tasks").json())
      if (t.value("kind", "") == "batch") out.push_back(t);
    return out;
  }
  // Lets the scheduler look at the clock a few more times.
  void letItLook() {
    const uint64_t from = app().scheduler()->looks();
    ASSERT_TRUE(waitUntil([&] { return app().scheduler()->looks() >= from + 3; }, 30s));
  }
  Json alertOf(const std::string& kind) {
    for (const auto& a : app().attention().list())
      if (a.kind == kind) return app::alertJSON(a);
    return Json();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Time now_ = localAt(2030, 3, 14, 8, 58);  // guarded by mu_
  bool hold_ = false;                       // guarded by mu_
  int published_ = 0;                       // guarded by mu_
  int dryRuns_ = 0;                         // guarded by mu_
  std::unique_ptr<apptest::Served> served_;
};

TEST_F(Schedule, ADueRunStartsOnceAndASecondDueWaitsForTheLiveBatch) {
  accountWithVideos(2);
  auto r = served_->post("/api/schedule", Json{{"on", true}, {"time", "09:00"}, {"retry", 1}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().value("next", ""), "2030-03-14 09:00");
  app().startScheduler();
  letItLook();
  EXPECT_TRUE(batches().empty()) << "started before its time";

  setNow(localAt(2030, 3, 14, 9, 0));
  ASSERT_TRUE(waitUntil([&] { return batches().size() == 1 && batches()[0].value("status", "") != "running"; }, 60s));
  EXPECT_EQ(batches()[0].value("result", ""), "完成：成功 2 条，失败 0 条");
  EXPECT_EQ(published(), 2);
  // The same day again, later: nothing more.
  setNow(localAt(2030, 3, 14, 9, 30));
  letItLook();
  EXPECT_EQ(batches().size(), 1u);
  Json view = served_->get("/api/schedule").json();
  EXPECT_EQ(view.value("lastDate", ""), "2030-03-14");
  EXPECT_EQ(view.value("lastResult", ""), "完成：成功 2 条，失败 0 条");
  EXPECT_EQ(view.value("next", ""), "2030-03-15 09:00");

  // The next day a batch started by hand is live when the run is due: the run says so, waits,
  // and starts once the other has ended.
  for (int i = 3; i <= 6; i++) lanwo::testing::writeFile(served_->dir / ("videos/v" + std::to_string(i) + ".mp4"), "v");
  hold(true);
  setNow(localAt(2030, 3, 15, 8, 0));
  auto manual = served_->post("/api/video/batch", Json{{"max", 2}}.dump());
  ASSERT_EQ(manual.status, 200) << manual.body;
  ASSERT_TRUE(waitUntil([&] { return published() == 3; }, 30s));
  setNow(localAt(2030, 3, 15, 9, 1));
  ASSERT_TRUE(waitUntil([&] { return app().scheduler()->waiting(); }, 30s));
  Json note = alertOf("schedule");
  ASSERT_TRUE(note.is_object());
  EXPECT_NE(note.value("text", "").find("已有批量任务在运行"), std::string::npos) << note.dump();
  EXPECT_TRUE(served_->get("/api/state").json()["schedule"].value("waiting", false));
  letItLook();
  EXPECT_EQ(batches().size(), 2u) << "a second batch beside the live one";
  hold(false);
  ASSERT_TRUE(waitUntil(
      [&] {
        auto b = batches();
        return b.size() == 3 && b[0].value("status", "") != "running" && b[1].value("status", "") != "running" &&
               b[2].value("status", "") != "running";
      },
      60s));
  EXPECT_FALSE(app().scheduler()->waiting());
  // Each of the six videos once: two by the first day's run, two by hand, two by the run that waited.
  EXPECT_EQ(published(), 6) << "a video went out twice";
  ASSERT_TRUE(waitUntil([&] { return app().store().Settings().schedule.lastResult == "完成：成功 2 条，失败 0 条"; }, 30s))
      << app().store().Settings().schedule.lastResult;
}

TEST_F(Schedule, ARunMissedWhileClosedIsReportedAtTheNextStartAndNotRun) {
  accountWithVideos(1);
  auto r = served_->post("/api/schedule", Json{{"on", true}, {"time", "09:00"}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // Saved before 09:00: today's run is still to come.
  EXPECT_EQ(app().store().Settings().schedule.lastDate, "2030-03-13");
  // The program is closed over 09:00 and opened at 10:30.
  setNow(localAt(2030, 3, 14, 10, 30));
  restart();
  app().startScheduler();
  Json note = alertOf("schedule");
  ASSERT_TRUE(note.is_object());
  EXPECT_NE(note.value("text", "").find("2030-03-14 09:00 的定时发布没有运行"), std::string::npos) << note.dump();
  const mp::Schedule s = app().store().Settings().schedule;
  EXPECT_EQ(s.lastDate, "2030-03-14");
  EXPECT_EQ(s.lastResult, "错过了（程序没开着），没有补发");
  letItLook();
  for (const auto& t : app().tasks().RecentJSON()) EXPECT_EQ(t->find("\"batch\""), std::string::npos) << *t;
  // Reported once: a later start the same day says nothing more.
  setNow(localAt(2030, 3, 14, 11, 0));
  restart();
  app().startScheduler();
  EXPECT_TRUE(alertOf("schedule").is_null());
}

// The daily flow check of the chosen accounts: once at its time, as a dry run.
TEST_F(Schedule, TheDailyCheckRunsOnceAtItsTimeAsADryRun) {
  accountWithVideos(1);
  const std::string id = app().store().Accounts().front().id;
  for (const auto& [body, part] : std::vector<std::pair<Json, std::string>>{
           {Json{{"on", true}, {"time", "9"}, {"accountIds", Json::array({id})}}, "07:30"},
           {Json{{"on", true}, {"time", "09:00"}, {"accountIds", Json::array()}}, "勾选"},
           {Json{{"on", true}, {"time", "09:00"}, {"accountIds", Json::array({"nobody"})}}, "账号不存在"}}) {
    auto bad = served_->post("/api/check/daily", body.dump());
    EXPECT_EQ(bad.status, 400) << body.dump();
    EXPECT_NE(bad.body.find(part), std::string::npos) << bad.body;
  }
  auto r = served_->post("/api/check/daily", Json{{"on", true}, {"time", "09:00"}, {"accountIds", Json::array({id})}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  app().startScheduler();
  letItLook();
  EXPECT_TRUE(app().checks().last().empty()) << "checked before its time";
  setNow(localAt(2030, 3, 14, 9, 0));
  ASSERT_TRUE(waitUntil([&] { return app().checks().last().count(id) == 1; }, 60s));
  EXPECT_TRUE(app().checks().last().at(id).ok);
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(published_, 1);
    EXPECT_EQ(dryRuns_, 1) << "a check that is not a dry run";
  }
  EXPECT_TRUE(app().store().PublishedList().empty());
  setNow(localAt(2030, 3, 14, 9, 30));
  letItLook();
  int checks = 0;
  for (const auto& t : served_->get("/api/tasks").json())
    if (t.value("kind", "") == "check") checks++;
  EXPECT_EQ(checks, 1);
}

TEST_F(Schedule, ABadTimeOrCapIsRefused) {
  struct Case {
    Json body;
    std::string part;
  };
  for (const auto& c : std::vector<Case>{{Json{{"on", true}, {"time", "9点"}}, "09:30"},
                                        {Json{{"on", true}, {"time", "24:00"}}, "09:30"},
                                        {Json{{"on", true}, {"time", "09:00"}, {"dayCap", -1}}, "0 到 1000"},
                                        {Json{{"on", true}, {"time", "09:00"}, {"retry", 9}}, "0 到 5"}}) {
    auto r = served_->post("/api/schedule", c.body.dump());
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_NE(r.body.find(c.part), std::string::npos) << r.body;
  }
  EXPECT_FALSE(app().store().Settings().schedule.on);
}

}  // namespace

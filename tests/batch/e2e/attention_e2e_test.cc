// When a person is needed during a run, the program says so where they are: a banner on the
// page with the QR code to scan, the desktop's notification (a session bus of the test's own
// with a recording notification service) and a message to the robot address (a local server).
// The App runs in this process against the substitute console, its flows in Chromium.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/api_publish.h"
#include "publish/pipeline.h"
#include "support/console_app.h"
#include "support/notify_bus.h"
#include "support/robot_server.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;

namespace {

class AttentionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
    if (!NotifyBus::canRun()) GTEST_SKIP() << "needs dbus-daemon";
    // First: it points this process's session bus address at its own bus.
    bus_ = std::make_unique<NotifyBus>();
    batch::Seams seams;
    // The pause between two videos passes no real time; the test's hook runs in it.
    seams.now = [this] { return Time::fromUnix(Time::now().unix() + skew_.load()); };
    seams.sleep = [this](const Ctx& ctx, Duration d) -> Status {
      LW_CHECK(ctx->check());
      skew_ += std::chrono::duration_cast<std::chrono::seconds>(d).count();
      std::function<void()> hook;
      {
        std::lock_guard lk(mu_);
        hook = std::exchange(betweenVideos_, nullptr);
      }
      if (hook) hook();
      return Ok();
    };
    world_ = std::make_unique<ConsoleApp>(std::vector<SubAccount>{{"岚沃一号", "gh_one", ""}}, std::move(seams));
    ids_ = world_->storeAccounts();
    ASSERT_EQ(ids_.size(), 1u);
    app().useDesktopNotifications();
    mp::Settings s = app().store().Settings();
    s.robotUrl = robot_.address();
    s.robotKind = "wecom";
    ASSERT_TRUE(app().store().SetSettings(s));
    for (int i = 1; i <= 2; i++) world_->writeVideo("第" + std::to_string(i) + "集.mp4", 64 * 1024, static_cast<unsigned>(i));
  }
  void TearDown() override {
    world_.reset();
    bus_.reset();
  }

  app::App& app() { return world_->app(); }
  Json state() { return world_->served->get("/api/state").json(); }
  // The first alert of the state view of this kind (and for this video, when one is named);
  // null JSON when none.
  Json alert(const std::string& kind, const std::string& video = "") {
    for (const auto& a : state().value("alerts", Json::array()))
      if (a.value("kind", "") == kind && (video.empty() || a.value("video", "") == video)) return a;
    return Json();
  }
  bool robotGot(const std::string& part) {
    for (const auto& t : robot_.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  bool desktopGot(const std::string& summary, const std::string& part) {
    for (const auto& n : bus_->notes())
      if (n.summary == summary && n.body.find(part) != std::string::npos) return true;
    return false;
  }
  // The banner's picture is a PNG (of this size in CSS pixels, when one is given: the code's
  // own box, not the page).
  void expectPicture(const Json& a, int width = 0, int height = 0) {
    ASSERT_GT(a.value("imageVersion", 0), 0) << a.dump();
    auto r = world_->served->get("/api/alert/image?id=" + std::to_string(a.value("id", 0)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "image/png");
    ASSERT_TRUE(r.body.starts_with("\x89PNG") && r.body.size() > 24) << r.body.substr(0, 16);
    auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<uint8_t>(r.body[at + i]);
      return static_cast<int>(v);
    };
    if (width) {
      EXPECT_EQ(be32(16), width);
      EXPECT_EQ(be32(20), height);
    }
  }

  std::unique_ptr<NotifyBus> bus_;
  RobotServer robot_;
  std::unique_ptr<ConsoleApp> world_;
  std::vector<std::string> ids_;
  std::atomic<int64_t> skew_{0};
  std::mutex mu_;
  std::function<void()> betweenVideos_;  // guarded by mu_
};

// The session ends between the two videos of a batch and nobody scans: the page shows a banner
// with the console's QR code, the desktop and the robot are told whose login it is; once the
// phone scans, the banner goes and the batch publishes the second video, then says it finished.
TEST_F(AttentionE2E, ASessionThatExpiresMidBatchAsksForAScanEverywhereAndTheRunGoesOn) {
  world_->startPhone(0);
  {
    std::lock_guard lk(mu_);
    betweenVideos_ = [this] {
      world_->stopPhone();
      world_->console->expireSessions();
    };
  }
  auto start = world_->served->post("/api/video/batch", Json{{"intervalMin", 1}}.dump());
  ASSERT_EQ(start.status, 200) << start.body;
  const std::string tid = start.json().value("taskId", "");

  // (The first video logs the new profile in: the phone scans that code at once.)
  Json wait;
  ASSERT_TRUE(waitUntil(
      [&] {
        wait = alert("login", "第2集");
        return wait.is_object() && wait.value("imageVersion", 0) > 0;
      },
      180s))
      << state().dump(2);
  EXPECT_TRUE(wait.value("waiting", false));
  EXPECT_EQ(wait.value("account", ""), "岚沃一号");
  // The substitute's code is a box of 160 × 160.
  expectPicture(wait, 160, 160);
  EXPECT_EQ(world_->console->publications(0).size(), 1u) << "the second video went out without a login";
  ASSERT_TRUE(waitUntil([&] { return robotGot("需要扫码登录") && robotGot("岚沃一号"); }, 30s));
  ASSERT_TRUE(waitUntil([&] { return desktopGot("需要扫码登录", "岚沃一号"); }, 30s));
  // The robot got the WeCom shape.
  EXPECT_EQ(robot_.messages().front().body.value("msgtype", ""), "text");

  world_->startPhone(0);
  Json t = world_->served->taskEnd(tid, 300s);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "完成：成功 2 条，失败 0 条") << t.dump(2);
  EXPECT_EQ(world_->console->publications(0).size(), 2u);
  EXPECT_TRUE(alert("login").is_null()) << "the wait is over, its banner stays";
  Json done = alert("finished");
  ASSERT_TRUE(done.is_object()) << state().dump(2);
  EXPECT_FALSE(done.value("waiting", true));
  EXPECT_NE(done.value("text", "").find("成功 2 条"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return robotGot("批量发布完成"); }, 30s));
  ASSERT_TRUE(waitUntil([&] { return desktopGot("批量发布完成", "成功 2 条"); }, 30s));
  // A note stays until the user closes it.
  auto closed = world_->served->post("/api/alert/dismiss", Json{{"id", done.value("id", 0)}}.dump());
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_TRUE(alert("finished").is_null());
}

// A "微信验证" layer after the send: the banner shows the layer with its code while the send
// waits, the desktop and the robot are told, and the banner goes once the layer clears.
TEST_F(AttentionE2E, AVerificationDuringASendShowsItsCodeUntilItClears) {
  world_->startPhone(0);
  world_->console->setSituation("editor.layers", "verify,notify");
  world_->console->setSituation("editor.verifyMs", "15000");
  auto start = world_->served->post("/api/video/publish", Json{{"accountId", ids_[0]}, {"path", "第1集"}}.dump());
  ASSERT_EQ(start.status, 200) << start.body;
  const std::string tid = start.json().value("taskId", "");
  Json wait;
  ASSERT_TRUE(waitUntil(
      [&] {
        wait = alert("verify");
        return wait.is_object() && wait.value("imageVersion", 0) > 0;
      },
      180s))
      << state().dump(2);
  EXPECT_TRUE(wait.value("waiting", false));
  EXPECT_EQ(wait.value("video", ""), "第1集");
  expectPicture(wait);
  ASSERT_TRUE(waitUntil([&] { return robotGot("需要扫码验证") && desktopGot("需要扫码验证", "第1集"); }, 30s));
  Json t = world_->served->taskEnd(tid, 300s);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_TRUE(alert("verify").is_null());
}

}  // namespace

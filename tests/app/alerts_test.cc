// Alerts without a browser: the robot address (which robot, what is refused, how it is shown,
// what is sent, what a failure says), the alerts' lifetimes, and the App's robot channel with
// its secret kept out of the log, the state view and the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/attention.h"
#include "app/robot.h"
#include "app/util.h"
#include "http/server.h"
#include "mp/store.h"
#include "support/robot_server.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::app;
using namespace std::chrono_literals;
using lanwo::testing::RobotServer;
using lanwo::testing::waitUntil;

namespace {

TEST(RobotAddress, KindProblemAndMask) {
  struct Case {
    std::string address, named;
    RobotKind kind;
    std::string problemPart;  // "" : usable
  };
  const std::vector<Case> cases = {
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=abc", "", RobotKind::wecom, ""},
      {"https://oapi.dingtalk.com/robot/send?access_token=abc", "", RobotKind::dingtalk, ""},
      {"https://open.feishu.cn/open-apis/bot/v2/hook/abc", "", RobotKind::feishu, ""},
      {"https://open.larksuite.com/open-apis/bot/v2/hook/abc", "", RobotKind::feishu, ""},
      {"https://QYAPI.weixin.qq.com/x?key=1", "", RobotKind::wecom, ""},
      // A look-alike host says nothing.
      {"https://qyapi.weixin.qq.com.evil.example/x?key=1", "", RobotKind::none, "认不出"},
      {"https://evildingtalk.com/robot/send", "", RobotKind::none, "认不出"},
      {"https://robots.example.com/hook/abc", "feishu", RobotKind::feishu, ""},
      // The key would travel in the clear.
      {"http://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=abc", "", RobotKind::wecom, "https://"},
      {"http://127.0.0.1:8080/hook?key=abc", "wecom", RobotKind::wecom, ""},
      {"ftp://qyapi.weixin.qq.com/x", "", RobotKind::wecom, "网址"},
      {"qyapi.weixin.qq.com/x", "", RobotKind::none, "网址"},
      {"https://open.feishu.cn/hook", "slack", RobotKind::feishu, "类型"},
      {"", "", RobotKind::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " / " + c.named);
    if (c.named != "slack") {
      EXPECT_EQ(robotKind(c.address, c.named), c.kind);
    }
    const std::string p = robotAddressProblem(c.address, c.named);
    if (c.problemPart.empty())
      EXPECT_EQ(p, "");
    else
      EXPECT_NE(p.find(c.problemPart), std::string::npos) << p;
  }
  EXPECT_EQ(maskRobotAddress("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=0123456789abcdef"),
            "https://qyapi.weixin.qq.com/…cdef");
  EXPECT_EQ(maskRobotAddress(""), "");
}

TEST(RobotSend, EachRobotGetsItsShapeAndFailuresNeverNameTheAddress) {
  RobotServer robot;
  for (auto kind : {RobotKind::wecom, RobotKind::dingtalk}) {
    ASSERT_TRUE(sendRobot(Context::background(), robot.address(), kind, "需要扫码：岚沃一号"));
    Json b = robot.messages().back().body;
    EXPECT_EQ(b.value("msgtype", ""), "text");
    EXPECT_EQ(b["text"].value("content", ""), "需要扫码：岚沃一号");
  }
  ASSERT_TRUE(sendRobot(Context::background(), robot.address(), RobotKind::feishu, "完成"));
  Json f = robot.messages().back().body;
  EXPECT_EQ(f.value("msg_type", ""), "text");
  EXPECT_EQ(f["content"].value("text", ""), "完成");
  EXPECT_NE(robot.messages().back().target.find(RobotServer::kKey), std::string::npos);

  struct Fail {
    int status;
    std::string body, part;
  };
  for (const auto& c : std::vector<Fail>{{500, "oops", "HTTP 500"},
                                        {200, R"({"errcode":93000,"errmsg":"invalid webhook url"})", "93000"},
                                        {200, R"({"code":19001,"msg":"param invalid"})", "19001"}}) {
    robot.answer(c.status, c.body);
    auto st = sendRobot(Context::background(), robot.address(), RobotKind::wecom, "x");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find(c.part), std::string::npos) << st.error().message();
    EXPECT_EQ(st.error().message().find(RobotServer::kKey), std::string::npos) << st.error().message();
  }
  // Nobody listens there.
  std::string gone;
  {
    RobotServer closed;
    gone = closed.address();
  }
  auto st = sendRobot(Context::background(), gone, RobotKind::wecom, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find(RobotServer::kKey), std::string::npos) << st.error().message();
  EXPECT_EQ(st.error().message().find("127.0.0.1"), std::string::npos) << st.error().message();
}

TEST(Attention, WaitsGoWithTheirWaitNotesWithTheUser) {
  // What the channel is told outlives the Attention, whose sender may still be telling.
  std::mutex mu;
  std::vector<std::string> told;
  Attention at;
  at.addChannel([&](const Ctx&, const Alert& a) {
    std::lock_guard lk(mu);
    told.push_back(a.kind + ":" + alertMessage(a));
  });
  Asker ask = at.asker();
  auto wait = ask(Need{"login", "请扫码", "岚沃一号", "第1集"});
  ASSERT_TRUE(wait);
  ASSERT_EQ(at.list().size(), 1u);
  const Alert w = at.list()[0];
  EXPECT_TRUE(w.waiting);
  EXPECT_EQ(w.title, "需要扫码登录");
  EXPECT_EQ(w.imageVersion, 0u);
  EXPECT_FALSE(at.dismiss(w.id)) << "a wait is closed by its end, not by the user";
  wait->image("\x89PNG one");
  wait->image("\x89PNG two");
  EXPECT_EQ(at.list()[0].imageVersion, 2u);
  EXPECT_EQ(at.image(w.id).value_or(""), "\x89PNG two");
  // An avatar need is a note: it stays after the flow is done with it.
  EXPECT_EQ(ask(Need{"avatar", "先设头像", "岚沃二号", ""}), nullptr);
  wait.reset();
  ASSERT_EQ(at.list().size(), 1u);
  EXPECT_EQ(at.list()[0].kind, "avatar");
  EXPECT_FALSE(at.image(w.id));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lk(mu);
    return told.size() == 2;
  }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(told[0], "login:岚沃公众号上传 · 需要扫码登录：「岚沃一号」《第1集》：请扫码");
    EXPECT_EQ(told[1], "avatar:岚沃公众号上传 · 需要设置公众号头像：「岚沃二号」：先设头像");
  }
  EXPECT_TRUE(at.dismiss(at.list()[0].id));
  EXPECT_TRUE(at.list().empty());
  // Notes are kept up to a bound, the oldest going first.
  for (size_t i = 0; i < Attention::kMaxNotes + 5; i++) at.note("finished", "第" + std::to_string(i) + "批");
  auto all = at.list();
  ASSERT_EQ(all.size(), Attention::kMaxNotes);
  EXPECT_EQ(all.front().text, "第5批");
}

// A channel that hangs does not hold up the alerts: they are on the page at once, and the
// sender thread ends with the Attention.
TEST(Attention, AChannelThatHangsHoldsNothingUp) {
  std::atomic<bool> entered{false};
  {
    Attention at;
    at.addChannel([&](const Ctx& ctx, const Alert&) {
      entered = true;
      (void)sleepFor(ctx, std::chrono::hours(1));
    });
    at.note("stopped", "一");
    at.note("stopped", "二");
    EXPECT_EQ(at.list().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
  }  // the destructor ends the wait of the channel
}

class RobotChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    batch::Seams s;
    s.publish = [](const Ctx&, const publish::PublishCall&, const Logger&, const mp::Account&,
                   const mp::VideoItem&) -> Status { return Ok(); };
    served_ = std::make_unique<apptest::Served>(false, std::move(s));
  }
  app::App& app() { return *served_->app; }
  void setRobot(const std::string& address, const std::string& kind) {
    mp::Settings s = app().store().Settings();
    s.robotUrl = address;
    s.robotKind = kind;
    ASSERT_TRUE(app().store().SetSettings(s));
  }
  int logLinesWith(const std::string& part) {
    int n = 0;
    for (const auto& l : app().Logs())
      if (l.text.find(part) != std::string::npos) n++;
    return n;
  }
  std::unique_ptr<apptest::Served> served_;
};

// A robot that fails is logged once (never with its key), the run it reports on goes on, and
// the banner stays on the page; once it answers again, that is said once too.
TEST_F(RobotChannel, AFailingRobotIsLoggedOnceWithoutItsKeyAndStopsNothing) {
  RobotServer robot;
  robot.answer(500, "down");
  setRobot(robot.address(), "wecom");
  served_->accountWithVideos("岚沃一号", 2);

  Json t = served_->runTask("/api/video/batch", Json::object(), 60s);
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_EQ(t.value("result", ""), "完成：成功 2 条，失败 0 条");
  app().attention().note("stopped", "再来一条");
  ASSERT_TRUE(waitUntil([&] { return robot.messages().size() >= 2; }, 30s));
  ASSERT_TRUE(waitUntil([&] { return logLinesWith("手机提醒") >= 1; }, 30s));
  EXPECT_EQ(logLinesWith("没发出去"), 1);
  EXPECT_EQ(logLinesWith("HTTP 500"), 1);
  // The banners are there whatever the robot did.
  Json st = served_->get("/api/state").json();
  ASSERT_EQ(st["alerts"].size(), 2u) << st.dump(2);

  robot.answer(200, R"({"errcode":0})");
  app().attention().note("stopped", "好了");
  ASSERT_TRUE(waitUntil([&] { return logLinesWith("又能发出了") == 1; }, 30s));

  // The key is nowhere but in the stored settings.
  for (const auto& l : app().Logs()) EXPECT_EQ(l.text.find(RobotServer::kKey), std::string::npos) << l.text;
  const std::string view = served_->get("/api/state").body;
  EXPECT_EQ(view.find(RobotServer::kKey), std::string::npos);
  EXPECT_EQ(served_->get("/api/settings").body.find(RobotServer::kKey), std::string::npos);
  EXPECT_EQ(app().store().Settings().robotUrl, robot.address());
}

// The settings dialog gets the address masked and sends it back so: the stored one stays; a
// new address is checked before it is kept.
TEST_F(RobotChannel, TheSettingsKeepAMaskedAddressAndRefuseAPlainOne) {
  RobotServer robot;
  setRobot(robot.address(), "wecom");
  Json shown = served_->get("/api/settings").json();
  const std::string masked = shown.value("robotUrl", "");
  EXPECT_EQ(masked, maskRobotAddress(robot.address()));
  shown["timeoutSec"] = 45;
  auto r = served_->post("/api/settings", shown.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(app().store().Settings().robotUrl, robot.address());
  EXPECT_EQ(app().store().Settings().timeoutSec, 45);

  shown["robotUrl"] = "http://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=plain";
  shown["robotKind"] = "";
  r = served_->post("/api/settings", shown.dump());
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("https://"), std::string::npos) << r.body;
  EXPECT_EQ(app().store().Settings().robotUrl, robot.address());

  shown["robotUrl"] = "";
  r = served_->post("/api/settings", shown.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(app().store().Settings().robotUrl, "");
}

}  // namespace

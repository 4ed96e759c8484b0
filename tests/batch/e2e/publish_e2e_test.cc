// Single publishes and batches end to end: the App served on 127.0.0.1, its console origin the
// substitute console, the page flows in Chromium under a display. Three official accounts of
// one platform login share one browser profile; the phone is played through the console's
// control plane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/api_publish.h"
#include "console/switch.h"
#include "publish/pipeline.h"
#include "publish/sent.h"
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
    // The product's page flow, unless a test sets its own variant (between runs).
    batch::Seams seams;
    seams.publish = [this](const Ctx& ctx, const publish::PublishCall& call, const Logger& log,
                           const mp::Account& acc, const mp::VideoItem& item) {
      if (publish_) return publish_(ctx, call, log, acc, item);
      return publish::publishOne(ctx, call, log, acc, item, app::publishEnv(app()));
    };
    world_ = std::make_unique<ConsoleApp>(
        std::vector<SubAccount>{{"岚沃一号", "gh_one", ""}, {"岚沃二号", "gh_two", ""}, {"岚沃三号", "gh_three", ""}},
        std::move(seams));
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

  // The page flow with short waits for the outcome of a send and for the publish records, so
  // that a send the page never confirms is given up in seconds.
  void shortSendWaits(Duration result, Duration records) {
    publish_ = [this, result, records](const Ctx& ctx, const publish::PublishCall& call, const Logger& log,
                                       const mp::Account& acc, const mp::VideoItem& item) {
      publish::PublishEnv env = app::publishEnv(app());
      env.waits.editor.result = result;
      env.waits.editor.records = records;
      return publish::publishOne(ctx, call, log, acc, item, env);
    };
  }
  int sends() {
    const std::string n = console_->situation("editor.sends");
    return n.empty() ? 0 : std::stoi(n);
  }
  size_t publications() {
    size_t n = 0;
    for (size_t i = 0; i < console_->accounts().size(); i++) n += console_->publications(i).size();
    return n;
  }
  Json video(const std::string& accountId, const std::string& title) {
    const Json list = served_->get("/api/videos?id=" + accountId).json();
    for (const auto& v : list["items"])
      if (v.value("title", "") == title) return v;
    return Json();
  }
  Json taskEnd(const std::string& id) { return served_->taskEnd(id, 600s); }

  std::unique_ptr<ConsoleApp> world_;
  std::shared_ptr<SubstituteConsole> console_;
  apptest::Served* served_ = nullptr;
  std::vector<std::string> ids_;
  // A test's own publish flow; set only while no run is under way.
  std::function<Status(const Ctx&, const publish::PublishCall&, const Logger&, const mp::Account&,
                       const mp::VideoItem&)>
      publish_;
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

// The session a publish takes from the page is stored only when the page is the account's.
// Renamed on the platform (same user name, new nick name): taken, the new name with it.
// Another account of the shared browser (the page switched between the flow's identity check
// and its session refresh): not stored under the publishing account, and nothing is published.
TEST_F(PublishE2E, OnlyTheAccountsOwnPageLandsInTheStore) {
  videos(2);
  ASSERT_TRUE(app().store().UpdateAccount(ids_[0], [](mp::Account& a) { a.nickName = "改名前的名字"; }));
  Json t = run("/api/video/publish", Json{{"accountId", ids_[0]}, {"path", "第1集"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  auto renamed = app().store().Get(ids_[0]);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->nickName, "岚沃一号");
  ASSERT_TRUE(console_->accountOfToken(renamed->token));
  EXPECT_EQ(console_->accountOfToken(renamed->token)->nickName, "岚沃一号");

  // The page turns to 岚沃二号 right before the refresh.
  publish_ = [this](const Ctx& ctx, const publish::PublishCall& call, const Logger& log, const mp::Account& acc,
                    const mp::VideoItem& item) {
    publish::PublishEnv env = app::publishEnv(app());
    auto clientFor = env.clientFor;
    env.clientFor = [this, clientFor, ctx](const mp::Account& a) {
      if (auto b = app().logins().Browser(a.id)) {
        auto st = console::SwitchToAccount(*b, ctx, "岚沃二号");
        EXPECT_TRUE(st) << st.error().message();
      }
      return clientFor(a);
    };
    return publish::publishOne(ctx, call, log, acc, item, env);
  };
  const auto before = *app().store().Get(ids_[0]);
  t = run("/api/video/publish", Json{{"accountId", ids_[0]}, {"path", "第2集"}});
  ASSERT_TRUE(t.is_object()) << "the publish did not end";
  // Nothing goes to the account the page now shows.
  EXPECT_EQ(t.value("status", ""), "failed") << t.dump(2);
  EXPECT_EQ(t.value("error", ""), "浏览器当前登录的不是「岚沃一号」，没有发布") << t.dump(2);
  EXPECT_NE(t.dump().find("浏览器当前登录的是「岚沃二号」，不是「岚沃一号」，不取浏览器里的登录态"), std::string::npos)
      << t.dump(2);
  EXPECT_TRUE(console_->publications(1).empty());
  EXPECT_EQ(console_->publications(0).size(), 1u);
  auto after = app().store().Get(ids_[0]);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->token, before.token) << "another account's session was stored";
  EXPECT_EQ(after->nickName, "岚沃一号");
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

// A send whose success the page never shows and the records never list, in a batch with
// retries: it goes out once, is reported unconfirmed, and is settled by the user's word; a
// second one by "重新发表", asked for explicitly.
TEST_F(PublishE2E, ASendThePageNeverConfirmsGoesOutOnceAndWaitsForTheUser) {
  videos(1);
  console_->setSituation("editor.outcome", "silent");
  console_->setSituation("editor.lateMs", "never");
  shortSendWaits(4s, 4s);
  Json t = run("/api/video/batch", Json{{"retry", 2}});
  ASSERT_EQ(t.value("result", ""), "完成：成功 0 条，失败 0 条，待确认 1 条") << t.dump(2);
  EXPECT_EQ(sends(), 1);
  Json v = video(ids_[0], "第1集");
  EXPECT_TRUE(v.value("unconfirmed", false)) << v.dump();
  EXPECT_FALSE(v.value("published", true));
  EXPECT_EQ(served_->get("/api/batch/pending").json().value("remaining", 0), 1);
  // Nothing sends it again without the user's word: a plain publish and a resume do not.
  EXPECT_EQ(served_->post("/api/video/publish", Json{{"accountId", ids_[0]}, {"path", "第1集"}}.dump()).status, 409);
  t = run("/api/batch/resume", Json::object());
  EXPECT_EQ(t.value("result", ""), "完成：成功 0 条，失败 0 条") << t.dump(2);
  EXPECT_EQ(sends(), 1);
  // "后台已发出".
  EXPECT_EQ(served_->post("/api/video/confirm", Json{{"accountId", v.value("unconfirmedBy", "")}, {"path", "第1集"}}.dump())
                .status,
            200);
  EXPECT_TRUE(video(ids_[0], "第1集").value("published", false));
  EXPECT_EQ(app().store().Get(ids_[0])->published, 1);

  // A single publish of another video, unconfirmed too, then "重新发表".
  videos(2);
  t = run("/api/video/publish", Json{{"accountId", ids_[0]}, {"path", "第2集"}});
  EXPECT_TRUE(t.value("error", "").starts_with(publish::kSentUnconfirmedPrefix)) << t.dump(2);
  EXPECT_EQ(sends(), 2);
  EXPECT_TRUE(video(ids_[0], "第2集").value("unconfirmed", false));
  console_->setSituation("editor.outcome", "");
  t = run("/api/video/publish", Json{{"accountId", ids_[0]}, {"path", "第2集"}, {"again", true}});
  EXPECT_EQ(t.value("result", ""), "已发表") << t.dump(2);
  EXPECT_EQ(sends(), 3);
  EXPECT_EQ(publications(), 1u);
  EXPECT_TRUE(video(ids_[0], "第2集").value("published", false));
}

// A stop while the result of a send is awaited: the first lets the video finish (the records
// confirm it late), the run stops after it, and the resume sends only the rest; two stops end
// the video unconfirmed, and the resume finds it in the records instead of sending it again.
class StopWhileAwaited : public PublishE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(StopWhileAwaited, ThenAResumeSendsEachVideoOnce) {
  const bool twice = GetParam();
  {
    videos(2);
    const int sent0 = sends();
    const size_t pub0 = publications();
    console_->setSituation("editor.outcome", "silent");
    console_->setSituation("editor.lateMs", "hold");
    console_->setSituation("editor.release", "");
    shortSendWaits(twice ? 60s : 2s, 120s);
    auto r = served_->post("/api/video/batch", Json::object().dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.json().value("taskId", "");
    ASSERT_TRUE(lanwo::testing::waitUntil([&] { return sends() == sent0 + 1; }, 300s));
    EXPECT_TRUE(served_->post("/api/task/stop", Json{{"id", id}}.dump()).json().value("gentle", false));
    if (twice) {
      // The second stop stops the task itself, with the answer of any task's stop.
      EXPECT_EQ(served_->post("/api/task/stop", Json{{"id", id}}.dump()).json(), (Json{{"stopping", true}}));
    }
    // The publication reaches the records only now: after one stop, while the run still asks
    // them; after two, once the run has ended.
    if (!twice) console_->setSituation("editor.release", "yes");
    Json t = taskEnd(id);
    EXPECT_EQ(t.value("result", ""), twice ? "已停止：成功 0 条，失败 0 条，待确认 1 条" : "已停止：成功 1 条，失败 0 条")
        << t.dump(2);
    EXPECT_EQ(served_->get("/api/batch/pending").json().value("remaining", 0), twice ? 2 : 1);
    // The late record arrives; the resume settles by it and sends only the other video.
    console_->setSituation("editor.release", "yes");
    console_->setSituation("editor.outcome", "");
    t = run("/api/batch/resume", Json::object());
    EXPECT_EQ(t.value("result", ""), "完成：成功 1 条，失败 0 条") << t.dump(2);
    EXPECT_EQ(sends(), sent0 + 2);
    EXPECT_EQ(publications(), pub0 + 2);
    for (const char* title : {"第1集", "第2集"}) EXPECT_TRUE(video(ids_[0], title).value("published", false)) << title;
    EXPECT_FALSE(served_->get("/api/batch/pending").json().value("exists", true));
  }
}
INSTANTIATE_TEST_SUITE_P(OneOrTwoStops, StopWhileAwaited, ::testing::Bool());

// Two batch starts at the same moment: one runs, the other is refused; each video goes out once.
TEST_F(PublishE2E, TwoBatchStartsAtTheSameMomentPublishEachVideoOnce) {
  videos(2);
  apptest::Reply replies[2];
  {
    std::thread a([&] { replies[0] = served_->post("/api/video/batch", "{}"); });
    std::thread b([&] { replies[1] = served_->post("/api/video/batch", "{}"); });
    a.join();
    b.join();
  }
  ASSERT_EQ(replies[0].status + replies[1].status, 200 + 409) << replies[0].body << replies[1].body;
  const apptest::Reply& won = replies[0].status == 200 ? replies[0] : replies[1];
  Json t = taskEnd(won.json().value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), "完成：成功 2 条，失败 0 条") << t.dump(2);
  EXPECT_EQ(sends(), 2);
  EXPECT_EQ(publications(), 2u);
}

}  // namespace

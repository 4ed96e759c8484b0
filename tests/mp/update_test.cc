// Read-modify-write of the settings and of an account as one step: concurrent changes to
// different members of the same record all survive, in memory and in the file.
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "mp/origin.h"
#include "mp/store.h"
#include "support/files.h"

namespace lanwo::mp {
namespace {

using lanwo::testing::TempDir;

// Edits settings and accounts through callbacks on a store in a fresh temporary directory, first
// from several threads at once and then one call at a time. Worker threads wait at a latch so that
// their changes overlap, and are joined before anything is compared. Results are checked in the
// store that made the changes and, in most tests, again in a second store opened on the same
// directory. A failed open is recorded as a test failure and gives null.
std::unique_ptr<Store> open(const std::string& dir) {
  auto s = Store::OpenStore(dir);
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

TEST(StoreUpdate, SettingsChangesOfManyThreadsAllSurvive) {
  TempDir tmp;
  auto st = open(tmp.path());
  constexpr int kThreads = 6;
  constexpr int kSteps = 25;
  // The count must equal the number of threads that arrive; one more and they would all wait for
  // ever.
  std::latch go(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 1; i <= kSteps; ++i) {
        // Each thread owns one endpoint name; thread 0 also counts in timeoutSec.
        auto r = st->UpdateSettings([&](Settings& s) {
          // Counting upwards makes a lost write visible: a thread that saved a stale copy of the
          // settings would put another thread's endpoint back to an earlier number.
          s.endpoints["t" + std::to_string(t)] = std::to_string(i);
          if (t == 0) s.timeoutSec += 1;
        });
        // A failed assertion in here returns from the thread's lambda only, so the joins below
        // still finish.
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->endpoints.at("t" + std::to_string(t)), std::to_string(i));
      }
    });
  for (auto& t : ts) t.join();
  Settings got = st->Settings();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got.endpoints["t" + std::to_string(t)], std::to_string(kSteps)) << t;
  // The default of 30 plus one for each of thread 0's 25 steps gives 55.
  EXPECT_EQ(got.timeoutSec, 30 + kSteps);
  auto re = open(tmp.path());
  EXPECT_EQ(settingsJSON(re->Settings()), settingsJSON(got));
}

TEST(StoreUpdate, SettingsGetTheDefaultsAndAChangeThatThrowsChangesNothing) {
  TempDir tmp;
  auto st = open(tmp.path());
  auto r = st->UpdateSettings([](Settings& s) {
    s.loginUrl.clear();
    s.timeoutSec = 0;
    s.endpoints["home"] = " ";
    s.endpoints.erase("publish");
    s.browserPath = "/opt/b";
  });
  ASSERT_TRUE(r) << r.error().message();
  // Cleared, zero, blank and erased members come back as defaults, while browserPath, set in the
  // same change, is kept.
  EXPECT_EQ(r->loginUrl, ConsoleRoot());
  EXPECT_EQ(r->timeoutSec, 30);
  EXPECT_EQ(r->endpoints, defaultEndpoints());
  EXPECT_EQ(r->browserPath, "/opt/b");
  EXPECT_EQ(settingsJSON(st->Settings()), settingsJSON(*r));

  EXPECT_THROW((void)st->UpdateSettings([](Settings& s) {
    s.browserPath = "/half";
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  // The callback had already set "/half" when it threw, so the edit must not have touched the live
  // settings.
  EXPECT_EQ(st->Settings().browserPath, "/opt/b");
  EXPECT_EQ(open(tmp.path())->Settings().browserPath, "/opt/b");
}

TEST(StoreUpdate, AccountChangesOfManyThreadsAllSurvive) {
  TempDir tmp;
  auto st = open(tmp.path());
  Account a;
  a.userName = "gh_a";
  a.token = "t";
  auto up = st->Upsert(a);
  ASSERT_TRUE(up);
  const std::string id = up->id;
  constexpr int kSteps = 30;
  std::latch go(3);
  std::thread counter([&] {
    go.arrive_and_wait();
    for (int i = 0; i < kSteps; ++i) ASSERT_TRUE(st->UpdateAccount(id, [](Account& x) { x.published++; }));
  });
  std::thread noter([&] {
    go.arrive_and_wait();
    for (int i = 1; i <= kSteps; ++i)
      ASSERT_TRUE(st->UpdateAccount(id, [&](Account& x) { x.note = "n" + std::to_string(i); }));
  });
  std::thread setters([&] {
    go.arrive_and_wait();
    for (int i = 1; i <= kSteps; ++i) {
      ASSERT_TRUE(st->SetQuota(id, i));
      ASSERT_TRUE(st->SetVideoDir(id, "/v" + std::to_string(i)));
      ASSERT_TRUE(st->IncPublished(id));
    }
  });
  counter.join();
  noter.join();
  setters.join();
  auto got = st->Get(id);
  ASSERT_TRUE(got);
  // Two threads raise the same counter, one by callback and one through IncPublished: 30 + 30 =
  // 60.
  EXPECT_EQ(got->published, 2 * kSteps);
  EXPECT_EQ(got->note, "n" + std::to_string(kSteps));
  EXPECT_EQ(got->publishLimit, kSteps);
  EXPECT_EQ(got->videoDir, "/v" + std::to_string(kSteps));
  EXPECT_EQ(open(tmp.path())->Get(id), got);
}

TEST(StoreUpdate, AccountUpdateKeepsTheIdAndAnswersTheSavedAccount) {
  TempDir tmp;
  auto st = open(tmp.path());
  Account a;
  a.userName = "gh_b";
  auto up = st->Upsert(a);
  ASSERT_TRUE(up);
  auto r = st->UpdateAccount(up->id, [](Account& x) {
    x.id = "other";
    x.group = "组";
  });
  ASSERT_TRUE(r) << r.error().message();
  // The callback's new id is dropped, but its group change in the same call is saved.
  EXPECT_EQ(r->id, up->id);
  EXPECT_EQ(r->group, "组");
  EXPECT_EQ(st->Get(up->id), r.value());
  EXPECT_FALSE(st->Get("other"));

  auto missing = st->UpdateAccount("nope", [](Account& x) { x.note = "x"; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "账号不存在: nope");
}

}  // namespace
}  // namespace lanwo::mp

/*
 * Checks how a publishing account is chosen, against real stores in temporary directories.
 * makeStore writes small account tables to disk in display order, and the selection functions then
 * read them back through the store. Single picks and the search for the next account work from an
 * account id, while batch picks work from a run list and a position that the caller carries from
 * one video to the next. Picking does not use up quota: runBatch calls IncPublished after each
 * pick, and the next pick depends on that count.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "publish/rotation.h"
#include "mp/store.h"
#include "support/video.h"

namespace lanwo::publish {
namespace {

using lanwo::testing::TempDir;

// One account row of a test table. The texts are plain pointers, so they must be literals or
// outlive the row.
struct Acc {
  const char* id;
  bool valid;
  // Zero or less means no limit, as the Quota table shows.
  int64_t limit;
  int64_t published;
  // Defaults to no folder, which in a batch means that the account takes any video.
  const char* dir = "";
};

// A real store on disk holding the accounts in the given display order.
std::unique_ptr<mp::Store> makeStore(const TempDir& d, const std::vector<Acc>& accs, const std::string& active = "") {
  auto s = mp::Store::OpenStore(d.path());
  // Setup errors are thrown: the helper returns a value, so ASSERT can't be used, and GoogleTest
  // reports the exception as a failure of the running test.
  if (!s) throw std::runtime_error(s.error().message());
  int64_t sort = 0;
  for (const auto& a : accs) {
    mp::Account r;
    r.id = a.id;
    r.userName = std::string("user-") + a.id;
    r.nickName = std::string("号") + a.id;
    r.valid = a.valid;
    r.publishLimit = a.limit;
    r.published = a.published;
    r.videoDir = a.dir;
    // Ascending numbers fix the display order to the order of the table, and the tests of "next"
    // and "wraps" rely on it.
    r.sort = sort++;
    auto up = (*s)->Upsert(r);
    if (!up) throw std::runtime_error(up.error().message());
  }
  if (!active.empty()) {
    auto st = (*s)->SetActive(active);
    if (!st) throw std::runtime_error(st.error().message());
  }
  return std::move(*s);
}

// quotaLeft gives -1 for unlimited and never drops below 0 otherwise: 5/4 leaves 1, while 5/9
// leaves 0 and not -4. A caller must therefore not read -1 as "nothing left"; hasQuota and isFull
// make that distinction.
TEST(Quota, Table) {
  struct Case {
    int64_t limit, published, left;
    bool has, full;
  };
  const Case cases[] = {
      {0, 0, -1, true, false},   {0, 99, -1, true, false}, {-3, 5, -1, true, false}, {5, 0, 5, true, false},
      {5, 4, 1, true, false},    {5, 5, 0, false, true},   {5, 9, 0, false, true},   {1, 1, 0, false, true},
  };
  for (const auto& c : cases) {
    mp::Account a;
    a.publishLimit = c.limit;
    a.published = c.published;
    EXPECT_EQ(quotaLeft(a), c.left) << c.limit << "/" << c.published;
    EXPECT_EQ(hasQuota(a), c.has) << c.limit << "/" << c.published;
    EXPECT_EQ(isFull(a), c.full) << c.limit << "/" << c.published;
  }
}

// The kind of the error travels with it through wrap, so callers should test is<NoQuota>() and not
// compare messages.
TEST(NoQuotaError, RecognisedThroughWraps) {
  Error e = errNoQuota();
  EXPECT_EQ(e.message(), "没有可用配额");
  EXPECT_TRUE(e.is<NoQuota>());
  Error wrapped = e.wrap("批量发布: ");
  EXPECT_TRUE(wrapped.is<NoQuota>());
  EXPECT_FALSE(Error("没有可用配额").is<NoQuota>());  // the same text alone is not it
}

// Folders are compared as text: outer spaces, trailing separators and letter case are ignored.
// Nothing is resolved, so "D:\v" and "D:/v" differ, and so do "/v/./a" and "/v/a".
TEST(SamePath, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"D:\\Videos\\", "d:\\videos", true}, {"D:\\v", "D:/v", false},  {" /v/a/ ", "/v/a", true},
      {"/v/a//\\", "/V/A", true},          {"/v/a", "/v/ab", false},   {"", "", true},
      {"/v/./a", "/v/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameFolderText(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// With auto switch, the search starts at the named account and goes round in display order,
// passing over invalid and full ones: from b (2 of 2 used) it skips the invalid c and reaches d.
// An empty id starts at the active account, but an unknown one at the first. Without auto switch,
// the named account is taken as it is, and both an empty and an unknown id fall back to the active
// account.
TEST(PickPublishAccount, Table) {
  // Display order a, b, c, d. b is full, c is invalid, d is unlimited.
  const std::vector<Acc> accs = {
      {"a", true, 3, 1}, {"b", true, 2, 2}, {"c", false, 0, 0}, {"d", true, 0, 50},
  };
  struct Case {
    const char* name;
    std::string id;
    bool autoSwitch;
    std::string active;
    std::string want;  // account id, or the error text
    bool isErr = false;
  };
  const Case cases[] = {
      {"auto: named account with quota", "a", true, "a", "a"},
      {"auto: named full account goes to the next valid one with quota", "b", true, "a", "d"},
      {"auto: invalid named account is never chosen", "c", true, "a", "d"},
      {"auto: wraps to the start", "d", true, "a", "d"},
      {"auto: empty id starts at the active account", "", true, "b", "d"},
      {"auto: unknown id starts at the first account", "zzz", true, "b", "a"},
      {"manual: full named account is still used", "b", false, "a", "b"},
      {"manual: invalid named account is used", "c", false, "a", "c"},
      {"manual: unknown id uses the active account", "zzz", false, "d", "d"},
      {"manual: empty id uses the active account", "", false, "b", "b"},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto store = makeStore(d, accs, c.active);
    auto r = PickPublishAccount(*store, c.id, c.autoSwitch);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->id, c.want) << c.name;
  }
}

// Both b and c have used 1 of 1, so the search runs off the end and comes back to a.
TEST(PickPublishAccount, WrapsPastTheEnd) {
  TempDir d;
  auto store = makeStore(d, {{"a", true, 5, 0}, {"b", true, 1, 1}, {"c", true, 1, 1}});
  auto r = PickPublishAccount(*store, "b", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a");
}

TEST(PickPublishAccount, Failures) {
  {
    TempDir d;
    auto store = makeStore(d, {});
    // An empty store gives the same message in both modes, before quota plays a part.
    for (bool autoSwitch : {true, false}) {
      auto r = PickPublishAccount(*store, "x", autoSwitch);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "还没有登录任何公众号");
    }
  }
  {
    TempDir d;
    // No account qualifies: a has used 1 of 1, b is invalid, and c is past its limit with 3 of 2.
    auto store = makeStore(d, {{"a", true, 1, 1}, {"b", false, 0, 0}, {"c", true, 2, 3}});
    auto r = PickPublishAccount(*store, "a", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "所有公众号都已达到发布数量上限，请调整配额或把已发数清零");
    // Without auto switch, neither quota nor validity counts.
    auto m = PickPublishAccount(*store, "a", false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, "a");
  }
}

// The search begins after the current account, so a itself is passed over although it is
// unlimited. Full and invalid accounts are skipped as well.
TEST(NextAccountWithQuota, Table) {
  const std::vector<Acc> accs = {
      {"a", true, 0, 0}, {"b", true, 1, 1}, {"c", false, 0, 0}, {"d", true, 5, 2},
  };
  struct Case {
    const char* current;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {"a", "d"},    // b is full, c invalid
      {"d", "a"},    // wraps
      {"b", "d"},
      {"zzz", "a"},  // unknown: from the first account
  };
  TempDir d;
  auto store = makeStore(d, accs);
  for (const auto& c : cases) {
    auto r = NextAccountWithQuota(*store, c.current);
    if (*c.want) {
      ASSERT_TRUE(r) << c.current;
      EXPECT_EQ(r->id, c.want) << c.current;
    } else {
      EXPECT_FALSE(r) << c.current;
    }
  }
}

TEST(NextAccountWithQuota, NeverTheStartingAccount) {
  TempDir d;
  auto store = makeStore(d, {{"a", true, 0, 0}, {"b", true, 1, 1}, {"c", false, 0, 0}});
  EXPECT_FALSE(NextAccountWithQuota(*store, "a"));  // a has quota, but it is where we start
  TempDir d2;
  auto alone = makeStore(d2, {{"a", true, 0, 0}});
  EXPECT_FALSE(NextAccountWithQuota(*alone, "a"));
}

// Runs a batch of videos through the rotation the way the batch runner does: the index
// carries over from video to video, and every chosen account publishes once.
std::vector<std::string> runBatch(mp::Store& store, const std::vector<mp::Account>& run,
                                  const std::vector<std::string>& videoDirs, bool* stoppedByQuota = nullptr) {
  std::vector<std::string> got;
  // Position in the run list where the next search starts, not a count of videos.
  size_t r = 0;
  for (const auto& dir : videoDirs) {
    auto pick = pickBatchAccount(store, run, r, dir);
    if (!pick) {
      // Reports the kind of the failure, so the caller can tell a run stopped by quota from one
      // that failed for another reason.
      if (stoppedByQuota) *stoppedByQuota = pick.error().is<NoQuota>();
      got.push_back("-");
      break;
    }
    got.push_back(pick->account.id);
    // Continuing after the chosen account is what makes the accounts take turns; a fixed start
    // would give every video to the first match.
    r = pick->next;
    // Without this count a limited account would never fill up. With limits of 2 for a and 1 for
    // b, four videos give a, b, a and then a stop.
    auto inc = store.IncPublished(pick->account.id);
    if (!inc) throw std::runtime_error(inc.error().message());
  }
  return got;
}

// A video goes to the next account in turn whose folder matches, and an empty folder on either
// side matches anything. In the third case b has no folder: "/w" goes to b, "/v" to a, the next
// "/v" to b, and the last "/w" passes over a and goes to b again.
TEST(PickBatchAccount, RotationTable) {
  struct Case {
    const char* name;
    std::vector<Acc> accs;
    std::vector<std::string> videoDirs;
    std::vector<std::string> want;  // "-" marks errNoQuota
  };
  const Case cases[] = {
      {"three accounts share a folder, no limits",
       {{"a", true, 0, 0, "/v"}, {"b", true, 0, 0, "/v"}, {"c", true, 0, 0, "/v"}},
       {"/v", "/v", "/v", "/v", "/v", "/v"},
       {"a", "b", "c", "a", "b", "c"}},
      {"an account with its own folder publishes exactly that folder",
       {{"a", true, 0, 0, "/v"}, {"b", true, 0, 0, "/w"}, {"c", true, 0, 0, "/v"}},
       {"/v", "/w", "/v", "/v", "/w"},
       {"a", "b", "c", "a", "b"}},
      {"an account without a folder takes any video",
       {{"a", true, 0, 0, "/v"}, {"b", true, 0, 0, ""}},
       {"/w", "/v", "/v", "/w"},
       {"b", "a", "b", "b"}},
      {"a video without a folder matches any account",
       {{"a", true, 0, 0, "/v"}, {"b", true, 0, 0, "/w"}},
       {"", "", ""},
       {"a", "b", "a"}},
      {"folder texts compare as stored text",
       {{"a", true, 0, 0, "D:\\Videos\\"}, {"b", true, 0, 0, "D:/Videos"}},
       {"d:\\videos", "d:\\videos"},
       {"a", "a"}},
      {"quota runs out, then the run stops",
       {{"a", true, 2, 0, "/v"}, {"b", true, 1, 0, "/v"}},
       {"/v", "/v", "/v", "/v"},
       {"a", "b", "a", "-"}},
      {"full accounts of the folder stop it although other folders have quota",
       {{"a", true, 1, 1, "/v"}, {"b", true, 0, 0, "/w"}},
       {"/v"},
       {"-"}},
      {"validity is not looked at during a run",
       {{"a", false, 0, 0, "/v"}, {"b", false, 0, 0, "/v"}},
       {"/v", "/v"},
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto store = makeStore(d, c.accs);
    // Taken once, before the first video, as a batch does. Later changes in the store don't alter
    // this list.
    std::vector<mp::Account> run = store->Accounts();
    bool byQuota = false;
    auto got = runBatch(*store, run, c.videoDirs, &byQuota);
    EXPECT_EQ(got, c.want) << c.name;
    // A "-" only shows that the run stopped, so the cause is checked separately.
    if (!c.want.empty() && c.want.back() == "-") {
      EXPECT_TRUE(byQuota) << c.name;
    }
  }
}

// Shows which facts come from where during a run: order and folder from the run list, existence
// and quota from the store.
TEST(PickBatchAccount, FreshRecordsAndRemovedAccounts) {
  TempDir d;
  auto store = makeStore(d, {{"a", true, 0, 0, "/v"}, {"b", true, 0, 0, "/v"}, {"c", true, 0, 0, "/v"}});
  std::vector<mp::Account> run = store->Accounts();
  // b leaves the store and a's quota is used up after the run started.
  ASSERT_TRUE(store->Remove("b"));
  ASSERT_TRUE(store->SetQuota("a", 1));
  ASSERT_TRUE(store->IncPublished("a"));
  // From position 0, a is full in the store (1 of 1) and b no longer exists there, which leaves c
  // at position 2.
  auto p = pickBatchAccount(*store, run, 0, "/v");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->account.id, "c");
  EXPECT_EQ(p->next, 0u);  // after the last position comes the first
  // The record handed back is the store's, not the run list's copy.
  ASSERT_TRUE(store->SetQuota("c", 7));
  // The run list was copied before SetQuota and still holds c's old limit, so a limit of 7 can
  // only come from the store.
  auto q = pickBatchAccount(*store, run, 2, "/v");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->account.publishLimit, 7);
  // The folder recorded in the run list decides, not the fresh one.
  ASSERT_TRUE(store->SetVideoDir("c", "/elsewhere"));
  // c still matches "/v" although the store now says "/elsewhere": changing a folder in the middle
  // of a run doesn't redirect the videos already planned.
  auto s = pickBatchAccount(*store, run, 0, "/v");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->account.id, "c");
}

}  // namespace
}  // namespace lanwo::publish

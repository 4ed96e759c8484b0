// What the runner saves per published video: the ledger entry and the account's count go to
// store.json together, in one save.
#include <gtest/gtest.h>

#include "batch/fixture.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "batch/runner.h"
#include "publish/video.h"

using namespace lanwo;
using namespace lanwo::batchtest;

namespace {

TEST(RunnerSaves, EachPublishedVideoIsOneStoreSaveWithEntryAndCount) {
  World w;
  auto a = w.account("A", "f");
  w.videos("f", 4);
  auto items = *mp::ScanVideoDir(w.folderPath("f"));
  auto setup = batch::setupBatch(*w.store, {}, w.clock.now(), false);
  ASSERT_TRUE(setup);
  batch::BatchOpts o = batch::runOptions(*setup);
  o.Queue = batch::newQueue(w.clock.now(), o.Interval, o.Original, o.Jobs, o.Accts);
  o.QueuePath = batch::queuePath(w.store->dataDir());
  ASSERT_TRUE(batch::saveQueue(o.QueuePath, *o.Queue));

  // At each page flow: the store's version (every save moves it on by one), what the file
  // holds of the videos before, and the count it holds.
  struct Seen {
    uint64_t version;
    int64_t published;
    size_t entries;
  };
  std::vector<Seen> seen;
  w.outcome = [&](const Ctx&, const mp::Account&, const mp::VideoItem&) -> Status {
    auto re = mp::Store::OpenStore(w.store->dataDir());
    EXPECT_TRUE(re);
    if (re) seen.push_back({w.store->Version(), (*re)->Get(a.id)->published, (*re)->PublishedList().size()});
    return Ok();
  };
  EXPECT_EQ(batch::runBatch(Context::background(), w.logger(), std::move(o), *w.store, w.seams()),
            "完成：成功 4 条，失败 0 条");
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].published, static_cast<int64_t>(i));
    EXPECT_EQ(seen[i].entries, i);
    if (i) {
      EXPECT_EQ(seen[i].version, seen[i - 1].version + 1);
    }
  }
  EXPECT_EQ(w.store->Get(a.id)->published, 4);
  for (const auto& it : items) EXPECT_TRUE(w.store->IsPublished(publish::publishKey(it)));
}

}  // namespace

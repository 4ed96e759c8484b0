// The queue file, the start time rule, the duration text and the set-up of a run.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "support/ledger.h"
#include "base/text.h"
#include "batch/fixture.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "batch/runner.h"
#include "publish/pipeline.h"
#include "publish/video.h"

using namespace lanwo;
using namespace lanwo::batchtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds a queue of two videos whose values are picked to be hard to write and read back: a
// fraction of a second, a zone other than UTC, characters that JSON text may escape, and an
// interval and flags that differ between the queue and its items. Tests that need a variant change
// their own copy.
batch::BatchQueue sampleQueue() {
  batch::BatchQueue q;
  // 1800000000 is 2027-01-15 08:00:00 UTC. With the offset of 8 hours and 123456000 ns it is
  // written as 2027-01-15T16:00:00.123456+08:00, the text the round-trip test looks for.
  q.createdAt = Time::fromUnix(1800000000, 123456000, 8 * 3600);
  q.intervalMin = 7;
  q.original = false;
  q.total = 2;
  q.accountIds = {"aaaaaaaaaaaa", "bbbbbbbbbbbb"};
  for (int i = 0; i < 2; i++) {
    batch::BatchJob j;
    j.item.Path = "/v/第" + std::to_string(i + 1) + "集.mp4";
    j.item.Title = "第" + std::to_string(i + 1) + "集 <&>";
    j.item.SizeBytes = 1000 + i;
    j.item.ModTime = Time::fromUnix(1700000000 + i, 0, 8 * 3600);
    j.item.OriginalSet = true;
    j.dir = "/v";
    q.items.push_back(j);
  }
  return q;
}

// Looks at the raw text as well as the round trip, because a writer and a reader that changed
// format together would still agree with each other, while queue files already on disk would stop
// loading.
TEST(Queue, SavedAndLoadedBackTheSame) {
  TempDir d;
  const std::string p = batch::queuePath(d.path());
  auto q = sampleQueue();
  ASSERT_TRUE(batch::saveQueue(p, q));
  const std::string text = lanwo::testing::readFile(p);
  EXPECT_NE(text.find("\n  \"createdAt\": \"2027-01-15T16:00:00.123456+08:00\""), std::string::npos) << text;
  EXPECT_NE(text.find("\\u003c\\u0026\\u003e"), std::string::npos);
  std::vector<std::string> logged;
  auto back = batch::loadQueue(p, [&](const std::string& l) { logged.push_back(l); });
  ASSERT_TRUE(back);
  // Compared as JSON text, so a member that batchQueueJSON does not write would not be noticed
  // here.
  EXPECT_EQ(toJSON(batch::batchQueueJSON(*back)), toJSON(batch::batchQueueJSON(q)));
  EXPECT_TRUE(logged.empty());
  // Saving must leave no temporary file in the folder next to the queue.
  EXPECT_EQ(lanwo::testing::tempLeftovers(d.path()), std::vector<std::string>{});
}

// Two ordinary states give no queue and no log line: no file at all, and a well-formed file with
// an empty list. The second file also stays where it is, unlike a broken one, which is moved
// aside.
TEST(Queue, AbsentOrEmptyIsNoQueueWithoutComplaint) {
  TempDir d;
  const std::string p = batch::queuePath(d.path());
  std::vector<std::string> logged;
  Logger log = [&](const std::string& l) { logged.push_back(l); };
  EXPECT_FALSE(batch::loadQueue(p, log));
  auto q = sampleQueue();
  q.items.clear();
  ASSERT_TRUE(batch::saveQueue(p, q));
  EXPECT_FALSE(batch::loadQueue(p, log));
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(fs::exists(p));
}

// Covers text that is not JSON, JSON of the wrong shape, and members of the wrong type. The
// outcome is the same for each: no queue, one log line naming the fault, and the file renamed with
// its content untouched.
TEST(Queue, ABrokenFileIsReportedAndKeptAside) {
  const std::string good = toJSONIndent(batch::batchQueueJSON(sampleQueue()));
  struct Case {
    const char* name;
    std::string text;
    const char* fault;  // part of the log line
  };
  // A file of zero length counts as broken, not as an empty queue. The bad time comes with one
  // item in the list, so the result cannot be put down to a queue without videos.
  const Case cases[] = {
      {"half written", good.substr(0, good.size() / 2), "parse"},
      {"empty", "", "parse"},
      {"not an object", "[1,2]", "不是 JSON 对象"},
      {"items of the wrong type", R"({"items": 5})", "items"},
      {"an item of the wrong type", R"({"items": [{"item": {"sizeBytes": "x"}}]})", "sizeBytes"},
      {"bad time", R"({"createdAt": "yesterday", "items": [{}]})", "createdAt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so that the count of files kept aside below is exactly this case's
    // one.
    TempDir d;
    const std::string p = batch::queuePath(d.path());
    lanwo::testing::writeFile(p, c.text);
    std::vector<std::string> logged;
    EXPECT_FALSE(batch::loadQueue(p, [&](const std::string& l) { logged.push_back(l); }));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("⚠ 批量任务队列文件读不出来（")) << logged[0];
    EXPECT_NE(logged[0].find(c.fault), std::string::npos) << logged[0];
    // The bad file must be gone from its own path, or the next load would report it again.
    EXPECT_FALSE(fs::exists(p));
    // The bad file is kept aside, unchanged, and named in the log line.
    std::vector<std::string> aside;
    for (auto& e : fs::directory_iterator(lanwo::testing::fsPath(d.path())))
      if (e.path().filename().string().starts_with("batch_queue.json.bad-")) aside.push_back(lanwo::testing::utf8Path(e.path()));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(lanwo::testing::readFile(aside[0]), c.text);
    EXPECT_NE(logged[0].find(aside[0]), std::string::npos);
    // Asked again: nothing to report any more.
    logged.clear();
    EXPECT_FALSE(batch::loadQueue(p, [&](const std::string& l) { logged.push_back(l); }));
    EXPECT_TRUE(logged.empty());
  }
}

// The total is read as at least the number of videos the file still lists.
TEST(Queue, TotalBelowTheItemsIsCorrectedOnReading) {
  // The total is held as JSON text so that the ends of the 64-bit range and an absent member can
  // be put into the file exactly as listed.
  struct Case {
    const char* name;
    std::string total;  // the member's JSON text, "" for absent
    int items;
    int64_t want;
  };
  const Case cases[] = {
      {"negative", "-5", 2, 2},
      {"most negative", "-9223372036854775808", 3, 3},
      {"zero", "0", 2, 2},
      {"below the items", "1", 2, 2},
      {"absent", "", 2, 2},
      {"equal", "2", 2, 2},
      {"above: videos done already", "10", 2, 10},
      {"largest", "9223372036854775807", 1, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string items;
    for (int i = 0; i < c.items; i++) {
      if (i) items += ",";
      items += R"({"item": {"path": "/v/)" + std::to_string(i) + R"(.mp4"}, "dir": "/v"})";
    }
    std::string text = R"({"createdAt": "2026-01-01T00:00:00Z", )";
    // The first character of an empty string is its terminating zero, so the member is left out
    // for the absent case and written for the others.
    if (*c.total.c_str()) text += R"("total": )" + c.total + ", ";
    text += R"("items": [)" + items + "]}";
    const std::string p = batch::queuePath(d.path());
    lanwo::testing::writeFile(p, text);
    std::vector<std::string> logged;
    auto q = batch::loadQueue(p, [&](const std::string& l) { logged.push_back(l); });
    ASSERT_TRUE(q);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(q->items.size(), static_cast<size_t>(c.items));
    // With two items a total of 1 is read as 2, while 10 stays 10, since eight videos may be done
    // and removed already.
    EXPECT_EQ(q->total, c.want);
    // The correction belongs to readBatchQueue itself, so a caller that parses the JSON without
    // loadQueue gets the same total.
    batch::BatchQueue direct;
    ASSERT_TRUE(batch::readBatchQueue(parseJSON(text).value(), direct));
    EXPECT_EQ(direct.total, c.want);
  }
}

// The path given differs from the stored /v/第1集.mp4 in outer spaces and in letter case, and still
// removes that video alone. A path the queue does not hold changes nothing. The test does not
// save, so the file name is a mere placeholder.
TEST(Queue, MarkDoneComparesTrimmedPathsIgnoringCase) {
  batch::QueueFile f("unused", sampleQueue());
  f.markDone("  /V/第1集.MP4 ");
  const auto& q = f.queue();
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_EQ(q.items[0].item.Path, "/v/第2集.mp4");
  f.markDone("/v/other.mp4");
  EXPECT_EQ(q.items.size(), 1u);
}

// 150 s is two and a half minutes and is stored as 2, not rounded to 3. The total starts as the
// number of jobs, and the account ids come from the accounts handed in.
TEST(Queue, NewQueueTruncatesTheInterval) {
  World w;
  auto a = w.account("A", "f");
  auto q = batch::newQueue(w.clock.now(), 150s, true, {batch::BatchJob{}}, {a});
  EXPECT_EQ(q.intervalMin, 2);
  EXPECT_EQ(q.total, 1);
  EXPECT_EQ(q.accountIds, std::vector<std::string>{a.id});
}

// The local instant of a calendar time.
Time local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime find out whether summer time applies on that date. The zero from the initialiser
  // would claim that it does not and could shift the result by an hour in some zones.
  tm.tm_isdst = -1;
  return Time::fromUnix(std::mktime(&tm)).local();
}

// The clock stands at 10:00:30. A time without a date means its next occurrence: 10:05 is today,
// while 9:30 and 10:00 go to tomorrow. A time with a date is not moved, so a past one is an error.
// Blank text gives the zero Time.
TEST(FirstSendAt, Table) {
  const Time now = local(2030, 5, 10, 10, 0, 30);
  struct Case {
    std::string text;
    std::optional<Time> want;  // nullopt: an error
    std::string err;
  };
  // The hour may have one digit, the minutes need two. A date the calendar lacks, such as 30
  // February, is refused and not carried over into March.
  const Case cases[] = {
      {"", Time(), ""},
      {"   ", Time(), ""},
      {"10:05", local(2030, 5, 10, 10, 5), ""},
      {"9:30", local(2030, 5, 11, 9, 30), ""},
      {"10:00", local(2030, 5, 11, 10, 0), ""},  // this minute's 0 seconds are past
      {" 2030-05-10 11:00 ", local(2030, 5, 10, 11, 0), ""},
      {"2030-12-31 9:05", local(2030, 12, 31, 9, 5), ""},
      {"2030-05-10 09:59", std::nullopt, "开始时间 2030-05-10 09:59 已经过去了"},
      {"9.30", std::nullopt, "看不懂的开始时间：9.30（用 09:30 或 2026-11-18 09:30）"},
      {"24:00", std::nullopt, "看不懂的开始时间：24:00（用 09:30 或 2026-11-18 09:30）"},
      {"9:3", std::nullopt, "看不懂的开始时间：9:3（用 09:30 或 2026-11-18 09:30）"},
      {"2031-02-30 09:30", std::nullopt, "看不懂的开始时间：2031-02-30 09:30（用 09:30 或 2026-11-18 09:30）"},
      {"2031/01/01 09:30", std::nullopt, "看不懂的开始时间：2031/01/01 09:30（用 09:30 或 2026-11-18 09:30）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = batch::firstSendAt(c.text, now);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      // The RFC 3339 text holds the zone offset too, so a right instant in the wrong zone fails as
      // well.
      EXPECT_EQ(got->rfc3339(), c.want->rfc3339());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// Seconds and minutes are cut, not rounded: 59.9 s gives 59 秒 and 3599 s gives 59 分钟. From one
// hour on there is one decimal, and 26 hours stay hours instead of turning into days.
TEST(RoundDur, Table) {
  const std::pair<Duration, std::string> cases[] = {
      {0s, "0 秒"},       {59900ms, "59 秒"}, {60s, "1 分钟"},      {3599s, "59 分钟"},
      {3600s, "1.0 小时"}, {90min, "1.5 小时"}, {26h, "26.0 小时"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(batch::pauseText(d), want);
}

// Retries are held between 0 and 5; a value outside goes to the nearer end without an error.
TEST(ClampRetry, Table) {
  EXPECT_EQ(batch::clampRetry(-1), 0);
  EXPECT_EQ(batch::clampRetry(0), 0);
  EXPECT_EQ(batch::clampRetry(3), 3);
  EXPECT_EQ(batch::clampRetry(9), 5);
}

// Five accounts, of which one is disabled, one not logged in and one in a group. The default
// request takes the three usable ones, grouped or not, and the videos of the other two are listed
// as left out with the reason.
TEST(Setup, ParticipantsAndJobs) {
  World w;
  auto a = w.account("A", "fa");
  auto b = w.account("B", "fb");
  auto off = w.account("Off", "foff");
  auto out = w.account("Out", "fout");
  auto g = w.account("G", "fg");
  ASSERT_TRUE(w.store->SetAccountOptions(off.id, true, std::nullopt, std::nullopt));
  ASSERT_TRUE(w.store->UpdateAccount(out.id, [](mp::Account& x) { x.valid = false; }));
  ASSERT_TRUE(w.store->SetAccountOptions(g.id, std::nullopt, std::string("g1"), std::nullopt));
  w.videos("fa", 2, "a");
  w.videos("fb", 2, "b");
  w.videos("foff", 1, "off");
  w.videos("fout", 1, "out");
  w.videos("fg", 1, "g");
  auto itemsA = *mp::ScanVideoDir(w.folderPath("fa"));
  // The first video lies in A's folder but is recorded as published by B. It must be left out all
  // the same, and the reason then names B, the account that published it, not A.
  ASSERT_TRUE(lanwo::testing::markPublishedElsewhere(*w.store, b, itemsA[0], Time::now()));

  auto s = batch::setupBatch(*w.store, {}, w.clock.now(), true);
  ASSERT_TRUE(s);
  std::vector<std::string> ids;
  for (auto& x : s->accounts) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<std::string>{a.id, b.id, g.id}));
  // Two videos of A less the published one, two of B and one of G make four.
  ASSERT_EQ(s->jobs.size(), 4u);  // a02, b01, b02, g01
  EXPECT_EQ(s->jobs[0].item.Path, itemsA[1].Path);
  EXPECT_EQ(s->jobs[0].dir, w.folderPath("fa"));
  // Keyed by file name, so the order of the left-out list does not matter to the check.
  std::map<std::string, std::string> reasons;
  for (auto& l : s->leftOut) reasons[fs::path(l.item.Path).filename().string()] = l.reason + "/" + l.nickName;
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {"a01.mp4", "已发布过/B"}, {"off01.mp4", "账号已停用/Off"}, {"out01.mp4", "账号未登录/Out"}}));

  batch::BatchRequest grp;
  grp.group = "g1";
  s = batch::setupBatch(*w.store, grp, w.clock.now(), false);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->accounts.size(), 1u);
  EXPECT_EQ(s->accounts[0].id, g.id);
  batch::BatchRequest ungrouped;
  ungrouped.onlyUngrouped = true;
  s = batch::setupBatch(*w.store, ungrouped, w.clock.now(), false);
  ASSERT_TRUE(s);
  // A and B. The disabled and the logged-out account have no group either, but stay out here too.
  EXPECT_EQ(s->accounts.size(), 2u);
  batch::BatchRequest none;
  none.group = "nobody";
  s = batch::setupBatch(*w.store, none, w.clock.now(), false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "没有被勾选参与发布的公众号（或该分组下没有可用账号）");
}

// A folder that cannot be read does not fail the set-up by itself; its error is added to the
// message that nothing is left to publish. The expected text takes the error from a direct scan,
// so the system's own wording is not fixed here.
TEST(Setup, NoJobsNamesTheScanFailures) {
  World w;
  auto a = w.account("A", "/nonexistent-lanwo-folder");
  auto s = batch::setupBatch(*w.store, {}, w.clock.now(), false);
  ASSERT_FALSE(s);
  auto scan = mp::ScanVideoDir("/nonexistent-lanwo-folder");
  ASSERT_FALSE(scan);
  EXPECT_EQ(s.error().message(),
            "没有待发布的素材（素材都已发过，或素材目录为空）；扫描失败：A: " + scan.error().message());
}

// Checks both sides of the limits for the interval and the start, and values so large that
// arithmetic in 64-bit nanoseconds would overflow. Those must end in the same message as a value
// just over the limit.
TEST(Setup, StartAndIntervalMustFitTheRunsClock) {
  World w;
  w.account("A", "f");
  w.videos("f", 2);
  const Time now = w.clock.now();
  // The text has minutes only. The fake clock starts on a whole minute, so no seconds are lost and
  // each stamp is exactly as far ahead as asked.
  auto stamp = [&](int64_t secondsAhead) { return localMinuteStamp(now.unix() + secondsAhead); };
  const int64_t day = 24 * 3600;
  const std::string tooLong = "分钟太长了（最多 10080 分钟，即 7 天）";
  struct Case {
    std::string startAt;
    int64_t intervalMin;
    std::string err;  // empty: taken
    Duration wantInterval;
  };
  // Intervals below zero count as 0. 153722868 minutes is the first whole minute count beyond what
  // 64-bit nanoseconds hold, and the year 2263 lies past the last instant they can count from
  // 1970. The starts two minutes either side of 366 days enclose the limit.
  const Case cases[] = {
      {"", 0, "", 0min},
      {"", -5, "", 0min},
      {"", 30, "", 30min},
      {"", batch::kMaxIntervalMin, "", std::chrono::minutes(batch::kMaxIntervalMin)},
      {stamp(365 * day), 1, "", 1min},
      {stamp(366 * day - 120), 1, "", 1min},
      {"", batch::kMaxIntervalMin + 1, "每条间隔 10081 " + tooLong, {}},
      {"", 153722868, "每条间隔 153722868 " + tooLong, {}},
      {"", INT64_MAX, "每条间隔 9223372036854775807 " + tooLong, {}},
      {stamp(366 * day + 120), 1, "开始时间 " + stamp(366 * day + 120) + " 太远了（最多排到一年以内）", {}},
      {"2263-01-01 00:00", 0, "开始时间 2263-01-01 00:00 太远了（最多排到一年以内）", {}},
      {"3026-11-18 09:30", 0, "开始时间 3026-11-18 09:30 太远了（最多排到一年以内）", {}},
      {" 9999-12-31 23:59 ", 0, "开始时间 9999-12-31 23:59 太远了（最多排到一年以内）", {}},
      // A start in the past is still reported as such.
      {"2020-01-01 09:30", 0, "开始时间 2020-01-01 09:30 已经过去了", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startAt + " / " + std::to_string(c.intervalMin));
    batch::BatchRequest req;
    req.startAt = c.startAt;
    req.intervalMin = c.intervalMin;
    // Asking for the left-out list must not change what is accepted or which error comes back.
    for (bool withLeftOut : {false, true}) {
      auto s = batch::setupBatch(*w.store, req, now, withLeftOut);
      if (c.err.empty()) {
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(s->interval, c.wantInterval);
        // The plan the preview shows: the start asked for, then one interval per video.
        auto plan = batch::planRun(*s, [&](const std::string& id) { return w.store->Get(id); }, now);
        ASSERT_EQ(plan.jobs.size(), 2u);
        if (!c.startAt.empty()) {
          EXPECT_EQ(localMinuteStamp(plan.startAt.unix()), trimSpace(c.startAt));
        }
        EXPECT_GE(plan.jobs[0].at.unix(), now.unix());
        // An interval of 30 minutes puts the second video 1800 s after the first; an interval of 0
        // gives both the same second.
        EXPECT_EQ(plan.jobs[1].at.unix() - plan.jobs[0].at.unix(),
                  std::chrono::duration_cast<std::chrono::seconds>(c.wantInterval).count());
      } else {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.err);
      }
    }
  }
}

// Both accounts scan the same three files, which could make six jobs. Three must come out, or the
// same video would be published once by each account.
TEST(Setup, SameFolderUnderTwoAccountsGivesEachVideoOnce) {
  World w;
  w.account("A", "f");
  w.account("B", "f");
  w.videos("f", 3);
  auto s = batch::setupBatch(*w.store, {}, w.clock.now(), false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->jobs.size(), 3u);
}

}  // namespace

namespace {

// The run's cached queue file writes exactly what the one writer writes, after any removals.
TEST(QueueFile, WritesWhatSaveQueueWrites) {
  TempDir d;
  auto q = sampleQueue();
  // Adds four videos to the two of the sample, enough to remove from the middle, the front and the
  // end of the list. Their descriptions hold a line break and quotes, which JSON has to escape.
  for (int i = 3; i <= 6; i++) {
    batch::BatchJob j = q.items[0];
    j.item.Path = "/v/" + std::to_string(i) + ".mp4";
    j.item.Desc = "一行\n两行 \"引号\"";
    q.items.push_back(j);
  }
  q.total = static_cast<int64_t>(q.items.size());  // a total below the items is corrected on reading
  batch::QueueFile f(batch::queuePath(d.path()), q);
  EXPECT_EQ(f.text(), toJSONIndent(batch::batchQueueJSON(q)));
  // In turn a middle item, the first one (in other letter case), the last one, and a path that is
  // not in the queue. The commas between items must come out right each time.
  for (const char* p : {"/v/4.mp4", "/V/第1集.MP4", "/v/6.mp4", "/v/none.mp4"}) {
    SCOPED_TRACE(p);
    f.markDone(p);
    // Makes the same removal in a plain copy. The copy's total stays at 6, so the match below also
    // shows that markDone leaves the total alone.
    std::erase_if(q.items, [&](const batch::BatchJob& j) { return batch::sameFileText(j.item.Path, p); });
    EXPECT_EQ(f.text(), toJSONIndent(batch::batchQueueJSON(q)));
    ASSERT_TRUE(f.save());
    // Loaded without a logger, which is fine for a file that reads well.
    auto back = batch::loadQueue(f.path(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(toJSON(batch::batchQueueJSON(*back)), toJSON(batch::batchQueueJSON(q)));
  }
  // Removes the last three, to reach the empty list, which has to be written just as the one
  // writer writes it.
  for (const char* p : {"/v/3.mp4", "/v/5.mp4", "/v/第2集.mp4"}) f.markDone(p);
  EXPECT_TRUE(f.queue().items.empty());
  EXPECT_EQ(f.text(), toJSONIndent(batch::batchQueueJSON(f.queue())));
}

}  // namespace

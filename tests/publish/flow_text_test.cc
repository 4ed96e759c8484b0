// The video page flow's text helpers: upload percentages read from the page, durations.
#include <gtest/gtest.h>

#include "console/entry.h"
#include "publish/flow.h"

using namespace lanwo;
using namespace std::chrono_literals;

// The number counts only after "已上传" and a colon, full-width or ASCII, with spaces allowed around
// it. Fractions are cut, so 12.5% gives 12. A match without digits doesn't end the search:
// "已上传：abc 已上传：64%" still gives 64. Without any usable match the result is -1, which keeps
// "unknown" apart from a real 0%.
TEST(UploadPercent, ReadsThePageText) {
  struct Case {
    std::string text;
    int want;
  };
  for (const auto& c : std::vector<Case>{
           {"已上传：37%", 37},
           {"已上传: 37 %", 37},
           {"视频 已上传 ： 5% 剩余时间 00:10", 5},
           {"已上传:100%", 100},
           {"已上传：12.5%", 12},
           {"已上传 37%", -1},
           {"已上传：%", -1},
           {"剩余时间 00:10", -1},
           {"", -1},
           {"已上传：abc 已上传：64%", 64},
       }) {
    EXPECT_EQ(publish::uploadPercent(c.text), c.want) << c.text;
  }
}

// Partial seconds are dropped, not rounded: 59900 ms stays "59 秒" and does not become a minute.
// From 60 s on, the seconds are written even when they are 0.
TEST(RoundDur, SecondsThenMinutes) {
  EXPECT_EQ(console::waitText(0s), "0 秒");
  EXPECT_EQ(console::waitText(59900ms), "59 秒");
  EXPECT_EQ(console::waitText(60s), "1 分 0 秒");
  EXPECT_EQ(console::waitText(20min), "20 分 0 秒");
  EXPECT_EQ(console::waitText(90500ms), "1 分 30 秒");
}

// Whole titles are compared after trimming both sides, so neither a longer nor a shorter record
// counts.
TEST(LatestRecordsHold, FirstThreeTitlesTrimmed) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::string title;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"newest", {"岚沃视频", "旧的"}, "岚沃视频", true},
           {"third", {"a", "b", "岚沃视频"}, "岚沃视频", true},
           {"fourth is too old", {"a", "b", "c", "岚沃视频"}, "岚沃视频", false},
           {"both trimmed", {" 岚沃视频\t", "b"}, "\n岚沃视频 ", true},
           {"a prefix is not the title", {"岚沃视频 第二集"}, "岚沃视频", false},
           {"the title inside a record is not it", {"岚沃"}, "岚沃视频", false},
           {"no records", {}, "岚沃视频", false},
       }) {
    EXPECT_EQ(publish::latestRecordsHold(c.records, c.title), c.want) << c.name;
  }
}

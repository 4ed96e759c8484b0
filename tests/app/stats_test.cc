/*
 * Checks the publishing statistics that statsView builds from ledger entries, accounts and a given
 * instant. Each test passes a fixed local time instead of reading the clock, so the expected day
 * labels and counts do not depend on when the test runs. The helpers build that instant and the
 * entries, then pull the seven-day series out of the resulting JSON as plain vectors, oldest day
 * first, for comparison as a whole.
 */
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/api_stats.h"

namespace lanwo::app {
namespace {

// Seconds since 1970 of a local wall-clock time.
int64_t localInstant(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so May 2026 becomes 126 and 4.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could shift a
  // summer time by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

mp::LedgerEntry entry(const std::string& acc, const std::string& nick, const std::string& title, const std::string& at) {
  return mp::LedgerEntry{acc, nick, title, "", at};
}

std::vector<std::string> dayDates(const Json& j) {
  std::vector<std::string> out;
  for (const auto& d : j["days"]) out.push_back(d["date"]);
  return out;
}
std::vector<int64_t> dayCounts(const Json& j) {
  std::vector<int64_t> out;
  for (const auto& d : j["days"]) out.push_back(d["count"]);
  return out;
}

TEST(Stats, EmptyLedger) {
  Json j = statsView({}, {}, localInstant(2026, 5, 20, 12, 0, 0));
  // Comparing the whole text also pins the key order and shows that days without entries are still
  // listed with zero.
  EXPECT_EQ(toJSON(j),
            "{\"total\":0,\"today\":0,\"days\":[{\"date\":\"05-14\",\"count\":0},{\"date\":\"05-15\",\"count\":0},"
            "{\"date\":\"05-16\",\"count\":0},{\"date\":\"05-17\",\"count\":0},{\"date\":\"05-18\",\"count\":0},"
            "{\"date\":\"05-19\",\"count\":0},{\"date\":\"05-20\",\"count\":0}],\"accounts\":[],\"recent\":[],"
            "\"enabled\":0,\"accCount\":0}");
}

TEST(Stats, JustAfterMidnight) {
  const std::vector<mp::LedgerEntry> entries = {
      entry("a", "甲", "昨晚", "2026-03-01 23:59"),
      entry("a", "甲", "前天", "2026-02-28 10:00"),
  };
  // One minute before midnight the late entry is today's.
  Json before = statsView(entries, {}, localInstant(2026, 3, 1, 23, 59, 30));
  EXPECT_EQ(before["today"], 1);
  EXPECT_EQ(dayCounts(before), (std::vector<int64_t>{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(before["accounts"][0]["today"], 1);
  // Thirty seconds after midnight it is yesterday's: the sixth day, and nothing today.
  Json after = statsView(entries, {}, localInstant(2026, 3, 2, 0, 0, 30));
  EXPECT_EQ(after["today"], 0);
  EXPECT_EQ(dayDates(after),
            (std::vector<std::string>{"02-24", "02-25", "02-26", "02-27", "02-28", "03-01", "03-02"}));
  // The window moved by one day, so 02-28 slides from slot 5 to slot 4 and 03-01 from slot 6 to
  // slot 5.
  EXPECT_EQ(dayCounts(after), (std::vector<int64_t>{0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(after["accounts"][0]["today"], 0);
  EXPECT_EQ(after["accounts"][0]["count"], 2);
}

TEST(Stats, CalendarDaysAcrossMonthAndYearEnds) {
  struct Case {
    int y, m, d;
    std::vector<std::string> dates;
  };
  const Case cases[] = {
      {2027, 1, 2, {"12-27", "12-28", "12-29", "12-30", "12-31", "01-01", "01-02"}},
      {2024, 3, 1, {"02-24", "02-25", "02-26", "02-27", "02-28", "02-29", "03-01"}},  // leap year
      {2026, 3, 3, {"02-25", "02-26", "02-27", "02-28", "03-01", "03-02", "03-03"}},
  };
  for (const auto& c : cases) {
    Json j = statsView({}, {}, localInstant(c.y, c.m, c.d, 0, 0, 1));
    EXPECT_EQ(dayDates(j), c.dates) << c.y << "-" << c.m << "-" << c.d;
  }
  // The year counts: the same month and day of last year is not one of the seven days.
  Json j = statsView({entry("a", "甲", "去年", "2025-03-03 09:00")}, {}, localInstant(2026, 3, 3, 12, 0, 0));
  // The labels carry only month and day, so matching entries by label alone would wrongly count
  // this one under 03-03.
  EXPECT_EQ(j["today"], 0);
  // The parentheses matter: they make seven zeros, while braces would make the two elements 7 and
  // 0.
  EXPECT_EQ(dayCounts(j), (std::vector<int64_t>(7, 0)));
}

TEST(Stats, GroupingShortDatesAndRecent) {
  std::vector<mp::LedgerEntry> entries = {
      entry("a", "甲", "t1", "2026-05-20 08:00"),
      entry("", "无号", "t2", "2026-05-19 08:00"),
      entry("", "无号", "t3", "2026-05-20 09:00"),
      entry("b", "乙", "t4", "bad"),  // too short for a day
      entry("a", "甲改名", "t5", "2026-05-18 07:00"),
  };
  std::vector<mp::Account> accounts(3);
  accounts[1].disabled = true;
  Json j = statsView(entries, accounts, localInstant(2026, 5, 20, 12, 0, 0));
  EXPECT_EQ(j["total"], 5);
  EXPECT_EQ(j["today"], 2);
  // These add up to 4 while the total is 5, because the entry dated "bad" belongs to no day.
  EXPECT_EQ(dayCounts(j), (std::vector<int64_t>{0, 0, 0, 0, 1, 1, 2}));
  EXPECT_EQ(j["enabled"], 2);
  EXPECT_EQ(j["accCount"], 3);
  // Largest count first; the first entry of a key names it.
  ASSERT_EQ(j["accounts"].size(), 3u);
  // Both leading groups have count 2; "a" comes first as in the ledger, though the empty id would
  // sort before it by text.
  EXPECT_EQ(j["accounts"][0], Json({{"accountId", "a"}, {"nickName", "甲"}, {"count", 2}, {"today", 1}}));
  EXPECT_EQ(j["accounts"][1], Json({{"accountId", ""}, {"nickName", "无号"}, {"count", 2}, {"today", 1}}));
  EXPECT_EQ(j["accounts"][2], Json({{"accountId", "b"}, {"nickName", "乙"}, {"count", 1}, {"today", 0}}));
  // Newest first by the text of at; the short one counts too.
  std::vector<std::string> titles;
  for (const auto& r : j["recent"]) titles.push_back(r["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"t4", "t3", "t1", "t2", "t5"}));  // "bad" sorts above digits
  EXPECT_EQ(j["recent"][1], Json({{"title", "t3"}, {"nickName", "无号"}, {"at", "2026-05-20 09:00"}}));
}

TEST(Stats, RecentKeepsTheFiftyNewest) {
  std::vector<mp::LedgerEntry> entries;
  for (int i = 0; i < 60; i++) {
    char at[32];
    // Zero padding makes text order equal time order; i = 59 gives "2026-05-03 11:00".
    std::snprintf(at, sizeof at, "2026-05-%02d %02d:00", 1 + i / 24, i % 24);
    entries.push_back(entry("a", "甲", "t" + std::to_string(i), at));
  }
  std::swap(entries[0], entries[59]);  // no order is assumed
  Json j = statsView(entries, {}, localInstant(2026, 5, 3, 23, 0, 0));
  ASSERT_EQ(j["recent"].size(), 50u);
  EXPECT_EQ(j["recent"][0]["title"], "t59");
  // Of t0 to t59 the ten oldest, t0 to t9, drop out, yet the total below still counts them.
  EXPECT_EQ(j["recent"][49]["title"], "t10");
  EXPECT_EQ(j["total"], 60);
  EXPECT_EQ(j["today"], 12);  // 2026-05-03 00:00 .. 11:00
}

}  // namespace
}  // namespace lanwo::app

// Local calendar time to an instant and back, through the system's time zone: near dates
// and far ones (Windows' runtime stops at the year 3000; the program goes on past it).
#include "base/localtime.h"

#include <gtest/gtest.h>

namespace lanwo::sys {
namespace {

TEST(LocalTime, CalendarTimeRoundTrips) {
  struct Case {
    int year, month, day, hour, minute;
  } cases[] = {
      {2026, 11, 18, 9, 30}, {1999, 12, 31, 23, 59}, {2263, 1, 1, 0, 0}, {3000, 12, 31, 12, 0},
      {3026, 11, 18, 9, 30}, {9999, 12, 31, 23, 59},
  };
  int64_t previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    int64_t t = 0;
    ASSERT_TRUE(localToUnix(tm, t));
    std::tm back{};
    ASSERT_TRUE(localTm(t, back));
    EXPECT_EQ(back.tm_year + 1900, c.year);
    EXPECT_EQ(back.tm_mon + 1, c.month);
    EXPECT_EQ(back.tm_mday, c.day);
    EXPECT_EQ(back.tm_hour, c.hour);
    EXPECT_EQ(back.tm_min, c.minute);
    if (c.year > 2026) {
      EXPECT_GT(t, previous);
    }
    previous = t;
  }
}

}  // namespace
}  // namespace lanwo::sys

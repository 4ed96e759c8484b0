// Times: RFC 3339 text both ways, local stamps and Go's duration notation.
#include "base/timeutil.h"

#include <stdlib.h>
#include <time.h>

#include <regex>

#include <gtest/gtest.h>

namespace lanwo {
namespace {

using namespace std::chrono_literals;

// Sets the process's zone for one test (a zone text "NAME-8" that both the C library of
// Linux and Windows' read, no zone files needed).
void setZone(const char* tz) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so null and an empty text have the same effect
  // here.
  _putenv_s("TZ", tz ? tz : "");
  _tzset();
#else
  if (tz) setenv("TZ", tz, 1);
  else unsetenv("TZ");
  // The C library keeps the zone it has already read. Without this call a changed TZ might not
  // reach later local time conversions.
  tzset();
#endif
}

// Holds a zone for as long as the object lives and then puts the old one back, even when a failed
// ASSERT leaves the test early. TZ belongs to the whole process, so guards must not overlap across
// threads.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The text is copied before setZone runs, because getenv returns a pointer into the
    // environment that the change may overwrite.
    if (const char* old = getenv("TZ")) old_ = old;
    setZone(tz);
  }
  // An empty old_ means TZ was not set at all; passing null then removes it instead of leaving an
  // empty value behind.
  ~ZoneGuard() { setZone(old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::string> old_;
};

TEST(Time, RFC3339Text) {
  struct Case {
    Time t;
    std::string want;
  };
  // Trailing zeros of the fraction are dropped, so 10000000 nanoseconds read as .01. A negative
  // nanosecond count borrows from the seconds: 0 s and -1 ns become 23:59:59.999999999 on the day
  // before.
  const std::vector<Case> cases = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::fromUnix(0), "1970-01-01T00:00:00Z"},
      {Time::fromUnix(0, 500000000), "1970-01-01T00:00:00.5Z"},
      {Time::fromUnix(0, 100), "1970-01-01T00:00:00.0000001Z"},
      {Time::fromUnix(0, 123456789, 3600), "1970-01-01T01:00:00.123456789+01:00"},
      {Time::fromUnix(1700000000, 0, -(9 * 3600 + 30 * 60)), "2023-11-14T12:43:20-09:30"},
      {Time::fromUnix(1700000000, 10000000, 8 * 3600), "2023-11-15T06:13:20.01+08:00"},
      {Time::fromUnix(951782400), "2000-02-29T00:00:00Z"},
      {Time::fromUnix(-1), "1969-12-31T23:59:59Z"},
      {Time::fromUnix(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {Time::fromUnix(253402300799), "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.rfc3339(), c.want);
    auto back = Time::parseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->rfc3339(), c.want);
    EXPECT_EQ(*back, c.t);
    // Equality of times looks at the instant alone, so the offset needs its own check.
    EXPECT_EQ(back->offset(), c.t.offset());
  }
  EXPECT_TRUE(Time().isZero());
  EXPECT_TRUE(Time::parseRFC3339("0001-01-01T00:00:00Z")->isZero());
}

TEST(Time, ParseRFC3339) {
  struct Case {
    std::string in;
    std::optional<int64_t> unixSec;
    int32_t nanos = 0;
  };
  // Rows without a third value expect zero nanoseconds. The rejected rows show that fields need
  // exact widths and plain digits: a letter O or a plus sign in the year fails, though a looser
  // number reader might accept the sign.
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05Z", 1704164645},
      {"2024-01-02T11:04:05+08:00", 1704164645},
      {"2024-01-01T22:04:05-05:00", 1704164645},
      {"2024-01-02T03:04:05.5Z", 1704164645, 500000000},
      {"2024-01-02T03:04:05.000000001Z", 1704164645, 1},
      {"2024-01-02T03:04:05.1234567899Z", 1704164645, 123456789},  // past nine digits: cut
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2024-01-01T10:00:00,5Z", 1704103200, 500000000},                 // decimal comma
      {"2024-01-02T11:04:05,000000001+08:00", 1704164645, 1},
      {"2024-01-02T03:04:05,1234567899Z", 1704164645, 123456789},
      {"2024-01-02T03:04:05,Z", std::nullopt},
      {"2024-01-02T03:04:05,,5Z", std::nullopt},
      {"2024-01-02T03:04:05.5,5Z", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"2024-01-02", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},         // no zone
      {"2024-01-02 03:04:05Z", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02T03:04:05+0800", std::nullopt},
      {"2024-01-02T03:04:05+08", std::nullopt},
      {"2024-01-02T03:04:05Zjunk", std::nullopt},
      {"2024-13-02T03:04:05Z", std::nullopt},
      {"2024-00-02T03:04:05Z", std::nullopt},
      {"2024-01-32T03:04:05Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},       // not a leap year
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:60:00Z", std::nullopt},
      {"2024-01-02T03:04:60Z", std::nullopt},
      {"2024-01-02T03:04:05+24:00", std::nullopt},
      {"2024-01-02T03:04:05+08:60", std::nullopt},
      {"2O24-01-02T03:04:05Z", std::nullopt},
      {"+024-01-02T03:04:05Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Time::parseRFC3339(c.in);
    ASSERT_EQ(t.has_value(), c.unixSec.has_value());
    // A rejected text has no time to look at, and unixSec is empty as well.
    if (!t) continue;
    EXPECT_EQ(t->unix(), *c.unixSec);
    EXPECT_EQ(t->nanos(), c.nanos);
  }
}

TEST(Time, CompareIgnoresOffset) {
  auto a = Time::parseRFC3339("2024-01-02T11:04:05+08:00");
  auto b = Time::parseRFC3339("2024-01-02T03:04:05Z");
  EXPECT_EQ(*a, *b);
  EXPECT_NE(a->rfc3339(), b->rfc3339());
  EXPECT_LT(*Time::parseRFC3339("2024-01-02T03:04:05Z"), *Time::parseRFC3339("2024-01-02T03:04:05.1Z"));
  EXPECT_LT(Time(), Time::fromUnix(0));
}

TEST(Time, LocalZone) {
  // In this notation the sign counts hours west of UTC, so -8 means east, the reverse of the
  // +08:00 in RFC 3339 text.
  ZoneGuard z("XST-8");  // eight hours east of UTC
  EXPECT_EQ(localMinuteStamp(0), "1970-01-01 08:00");
  EXPECT_EQ(localMinuteStamp(1704164645), "2024-01-02 11:04");
  // 1704038400 is 16:00 UTC on 31 December, which is local midnight. One second earlier still
  // belongs to the old day, so the date must be taken after the shift to local time.
  EXPECT_EQ(localMinuteStamp(1704038400), "2024-01-01 00:00");
  EXPECT_EQ(localDate(1704038399), "2023-12-31");
  EXPECT_EQ(Time::fromUnix(0).local().rfc3339(), "1970-01-01T08:00:00+08:00");
  EXPECT_TRUE(Time().local().isZero());
  auto now = Time::now();
  EXPECT_EQ(now.offset(), 8 * 3600);
  auto p = localParts(1704164645);
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 2);
  EXPECT_EQ(p.hour, 11);
  EXPECT_EQ(p.minute, 4);
  EXPECT_EQ(p.second, 5);
  EXPECT_EQ(p.weekday, 2);  // Tuesday
}

TEST(Time, ClockStamp) {
  ZoneGuard z("XST-8");
  // The clock may pass into a new second between the readings. The stamp is judged only when the
  // readings before and after it agree, as it must then show that same second; otherwise the loop
  // tries again, up to three times.
  for (int i = 0; i < 3; i++) {
    auto before = localParts(Time::now().unix());
    std::string s = clockStamp();
    auto after = localParts(Time::now().unix());
    ASSERT_TRUE(std::regex_match(s, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << s;
    auto fmt2 = [](const LocalParts& p) {
      char buf[16];
      snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
      return std::string(buf);
    };
    if (fmt2(before) == fmt2(after)) {
      EXPECT_EQ(s, fmt2(before));
      // Returning here skips the FAIL below, which is reached when all three tries crossed a
      // second.
      return;
    }
  }
  FAIL() << "clock kept moving across the second";
}

TEST(Time, DurationTextIsGoNotation) {
  struct Case {
    Duration d;
    std::string want;
  };
  // From one minute up, the smaller units are written even when zero, as in 2h0m0s. Below a second
  // the unit changes with the size, so 1500ns is 1.5µs. Duration::min() is the hard case: its
  // magnitude is one more than the largest count, so negating it in the same type would overflow.
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1500ns, "1.5µs"},
      {250ms, "250ms"},
      {1ms + 1ns, "1.000001ms"},
      {1500ms, "1.5s"},
      {1s, "1s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {60500ms, "1m0.5s"},
      {2h, "2h0m0s"},
      {3661s, "1h1m1s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {Duration::max(), "2562047h47m16.854775807s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace lanwo

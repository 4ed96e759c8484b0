#include "base/localtime.h"

#include <time.h>

#include <chrono>

namespace lanwo::sys {

namespace {

// The C runtime's 64-bit time functions stop at 3000-12-31 23:59:59 UTC. Beyond it the
// offset of that last second stands (no time zone's rules are known that far ahead), and
// the calendar is counted here.
constexpr int64_t kLastRuntimeSecond = 32535215999;

bool civilTm(int64_t sec, std::tm& out) {
  using namespace std::chrono;
  const int64_t days = sec >= 0 ? sec / 86400 : (sec - 86399) / 86400;
  const int64_t rest = sec - days * 86400;
  const sys_days d{std::chrono::days{days}};
  const year_month_day ymd{d};
  if (!ymd.ok()) return false;
  out = std::tm{};
  out.tm_year = static_cast<int>(ymd.year()) - 1900;
  out.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  out.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_min = static_cast<int>(rest % 3600 / 60);
  out.tm_sec = static_cast<int>(rest % 60);
  out.tm_wday = static_cast<int>(weekday{d}.c_encoding());
  out.tm_yday = static_cast<int>((d - sys_days{ymd.year() / January / 1}).count());
  return true;
}

}  // namespace

bool localTm(int64_t unixSec, std::tm& out) {
  if (unixSec > kLastRuntimeSecond) return civilTm(unixSec + utcOffsetAt(kLastRuntimeSecond), out);
  __time64_t t = unixSec;
  return _localtime64_s(&out, &t) == 0;
}

int32_t utcOffsetAt(int64_t unixSec) {
  if (unixSec > kLastRuntimeSecond) unixSec = kLastRuntimeSecond;
  // The local wall clock read back as if it were UTC, minus the instant itself.
  std::tm tm{};
  __time64_t t = unixSec;
  if (_localtime64_s(&tm, &t) != 0) return 0;
  __time64_t asUtc = _mkgmtime64(&tm);
  if (asUtc == -1) return 0;
  return static_cast<int32_t>(asUtc - unixSec);
}

bool localToUnix(const std::tm& local, int64_t& out) {
  std::tm tm = local;
  tm.tm_isdst = -1;
  __time64_t t = _mktime64(&tm);
  if (t != -1) {
    out = static_cast<int64_t>(t);
    return true;
  }
  // Beyond the runtime's range: the wall clock as UTC, less the last known offset.
  using namespace std::chrono;
  const year_month_day ymd{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                           day{static_cast<unsigned>(local.tm_mday)}};
  if (!ymd.ok()) return false;
  const int64_t asUtc = sys_seconds{sys_days{ymd}}.time_since_epoch().count() + local.tm_hour * 3600LL +
                        local.tm_min * 60LL + local.tm_sec;
  if (asUtc <= kLastRuntimeSecond) return false;
  out = asUtc - utcOffsetAt(kLastRuntimeSecond);
  return true;
}

}  // namespace lanwo::sys

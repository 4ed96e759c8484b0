/*
 * Converts Unix seconds to local time and back through the C library's time zone rules.
 */
#include "base/localtime.h"

namespace lanwo::sys {

bool localTm(int64_t unixSec, std::tm& out) {
  time_t t = static_cast<time_t>(unixSec);
  return localtime_r(&t, &out) != nullptr;
}

int32_t utcOffsetAt(int64_t unixSec) {
  std::tm tm{};
  if (!localTm(unixSec, tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

bool localToUnix(const std::tm& local, int64_t& out) {
  std::tm tm = local;
  // Has mktime work out daylight saving itself; a stale caller's flag could shift the result.
  tm.tm_isdst = -1;
  time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  out = static_cast<int64_t>(t);
  return true;
}

}  // namespace lanwo::sys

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

}  // namespace lanwo::sys

#include "base/localtime.h"

#include <time.h>

namespace lanwo::sys {

bool localTm(int64_t unixSec, std::tm& out) {
  __time64_t t = unixSec;
  return _localtime64_s(&out, &t) == 0;
}

int32_t utcOffsetAt(int64_t unixSec) {
  // The local wall clock read back as if it were UTC, minus the instant itself.
  std::tm tm{};
  if (!localTm(unixSec, tm)) return 0;
  __time64_t asUtc = _mkgmtime64(&tm);
  if (asUtc == -1) return 0;
  return static_cast<int32_t>(asUtc - unixSec);
}

}  // namespace lanwo::sys

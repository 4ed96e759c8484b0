// Local time from the system (the time zone's rules): base's one system seam besides the
// digests. localtime_linux.cc and localtime_windows.cc implement it; the build picks one.
#pragma once

#include <cstdint>
#include <ctime>

namespace lanwo::sys {

// The local broken-down time of a Unix second; false when the system cannot convert it.
bool localTm(int64_t unixSec, std::tm& out);
// The local time's offset from UTC at that second, in seconds east (0 when unknown).
int32_t utcOffsetAt(int64_t unixSec);
// The instant of a local calendar time (tm's year, month, day, hour, minute, second; the
// system's rule for a time that a clock change skips or repeats); false when the system
// cannot convert it.
bool localToUnix(const std::tm& local, int64_t& out);

}  // namespace lanwo::sys

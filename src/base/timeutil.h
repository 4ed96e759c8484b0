// Wall-clock times as the system stores and prints them.
//
// Time is an instant with the zone offset it was taken or read in, so a time read from a
// file prints back exactly. The default value is the unset time (0001-01-01T00:00:00Z).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace lanwo {

class Time {
 public:
  Time() = default;  // the unset time
  // Seconds and nanoseconds since 1970-01-01 UTC, printed in the given offset (seconds east).
  static Time fromUnix(int64_t sec, int32_t nsec = 0, int32_t offsetSec = 0);
  // Now, in the machine's local zone.
  static Time now();
  // Same instant, printed in the machine's local zone.
  Time local() const;

  bool isZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t unix() const { return sec_; }
  int32_t nanos() const { return nsec_; }
  int64_t unixNano() const { return sec_ * 1000000000LL + nsec_; }
  int32_t offset() const { return off_; }

  // RFC 3339 with up to nine fractional digits, trailing zeros dropped, "Z" for offset 0.
  std::string rfc3339() const;
  // Reads RFC 3339; the fraction of a second may follow a comma instead of a point, and
  // digits past the ninth are ignored.
  static std::optional<Time> parseRFC3339(std::string_view s);

  // Instants compare equal regardless of the offset.
  bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  auto operator<=>(const Time& o) const {
    if (sec_ != o.sec_) return sec_ <=> o.sec_;
    return nsec_ <=> o.nsec_;
  }

  static constexpr int64_t kZeroSec = -62135596800LL;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t off_ = 0;
};

// Broken-down local time of an instant, through the machine's zone.
struct LocalParts {
  int year, month, day, hour, minute, second, weekday;
};
LocalParts localParts(int64_t unixSec);

// "15:04:05" of now in the local zone: the stamp of every log line.
std::string clockStamp();
// "2006-01-02 15:04" of the instant in the local zone (ledger entries).
std::string localMinuteStamp(int64_t unixSec);
// "2006-01-02" of the instant in the local zone.
std::string localDate(int64_t unixSec);

// Go's Duration.String: "1m30s", "1.5s", "250ms", "0s", "2h0m0s".
std::string durationText(Duration d);

}  // namespace lanwo

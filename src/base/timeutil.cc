/*
 * Builds, prints and reads wall-clock times, and formats durations. Instants pass through
 * Time::fromUnix, which brings the nanoseconds into range, so comparing and printing can rely on
 * that. The offset only affects how an instant is printed: rfc3339 adds it to the seconds, and
 * parseRFC3339 subtracts it again and keeps it for printing. The local stamps ignore that offset
 * and ask the machine's zone through localParts.
 */
#include "base/timeutil.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/localtime.h"

namespace lanwo {

namespace {

// Rounds towards minus infinity where plain division rounds towards zero: -1 by 1000000000 gives
// -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int32_t localOffset(int64_t sec) { return sys::utcOffsetAt(sec); }

}  // namespace

// Accepts nanoseconds outside one second, negative ones too, and carries them into sec: (10, -1)
// is stored as 9 s and 999999999 ns. nsec_ therefore stays within 0 to 999999999.
Time Time::fromUnix(int64_t sec, int32_t nsec, int32_t offsetSec) {
  Time t;
  sec += floorDiv(nsec, 1000000000);
  nsec = static_cast<int32_t>(nsec - floorDiv(nsec, 1000000000) * 1000000000);
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.off_ = offsetSec;
  return t;
}

Time Time::now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  int64_t sec = floorDiv(ns, 1000000000);
  return fromUnix(sec, static_cast<int32_t>(ns - sec * 1000000000), localOffset(sec));
}

Time Time::local() const {
  // The unset time is returned untouched, so taking it to local time does not change how it
  // prints.
  if (isZero()) return *this;
  return fromUnix(sec_, nsec_, localOffset(sec_));
}

std::string Time::rfc3339() const {
  using namespace std::chrono;
  // With the offset added, the wall-clock reading can be taken apart as if it were UTC. The floor
  // to days keeps the time of day non-negative before 1970.
  const sys_seconds at{seconds{sec_ + off_}};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nsec_ != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes "005000000" and, once
    // stripped, ".005".
    std::string frac = fmt::format("{:09}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (off_ == 0) {
    out += "Z";
  } else {
    int o = off_ < 0 ? -off_ : off_;
    out += fmt::format("{}{:02}:{:02}", off_ < 0 ? '-' : '+', o / 3600, o / 60 % 60);
  }
  return out;
}

std::optional<Time> Time::parseRFC3339(std::string_view s) {
  auto num = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, se;
  // num checks its own bounds, but the single characters are indexed directly, so the length test
  // has to precede them.
  if (!num(0, 4, y) || s.size() < 19 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // Refuses dates the calendar lacks, such as February 30, and also a leap second written as :60.
  if (!date.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t p = 19;
  int32_t nsec = 0;
  if (p < s.size() && (s[p] == '.' || s[p] == ',')) {  // a decimal comma is read as a point
    p++;
    size_t start = p;
    // The weight of the next digit in nanoseconds: ".25" adds 2 * 100000000 and 5 * 10000000.
    // After nine digits it reaches 0, and further digits add nothing.
    int64_t scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      if (scale > 0) nsec += static_cast<int32_t>((s[p] - '0') * scale);
      scale /= 10;
      p++;
    }
    if (p == start) return std::nullopt;
  }
  int32_t off = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    p++;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!num(p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !num(p + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    off = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // Local reading minus offset gives UTC: 09:00 at +08:00 is 01:00Z.
  int64_t sec = std::chrono::sys_seconds{std::chrono::sys_days{date}}.time_since_epoch().count() + h * 3600 +
                mi * 60 + se - off;
  return fromUnix(sec, nsec, off);
}

LocalParts localParts(int64_t unixSec) {
  std::tm tm{};
  sys::localTm(unixSec, tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

std::string clockStamp() {
  auto p = localParts(Time::now().unix());
  return fmt::format("{:02}:{:02}:{:02}", p.hour, p.minute, p.second);
}

std::string localMinuteStamp(int64_t unixSec) {
  auto p = localParts(unixSec);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute);
}

std::string localDate(int64_t unixSec) {
  auto p = localParts(unixSec);
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

namespace {
// Writes v/10^prec with trailing zeros (and the point) dropped.
std::string fracText(uint64_t v, int prec) {
  // With v = 1005 and prec = 3 the whole part is 1 and the rest 5, padded to "005", which gives
  // "1.005".
  std::string whole = std::to_string(v / static_cast<uint64_t>(std::pow(10, prec)));
  uint64_t f = v % static_cast<uint64_t>(std::pow(10, prec));
  if (f == 0) return whole;
  std::string fs = fmt::format("{:0{}}", f, prec);
  while (!fs.empty() && fs.back() == '0') fs.pop_back();
  return whole + "." + fs;
}
}  // namespace

std::string durationText(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Adding one before negating avoids overflow for the lowest int64 value, which has no positive
  // counterpart.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000) out = std::to_string(u) + "ns";
    else if (u < 1000000) out = fracText(u, 3) + "µs";
    else out = fracText(u, 6) + "ms";
  } else {
    // 90 s splits into 1 minute and 30 s, giving "1m30s". Once a larger unit appears the smaller
    // ones stay even at zero, as in "2h0m0s".
    uint64_t secNs = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    out = fracText(secNs, 9) + "s";
    if (mins > 0) {
      uint64_t h = mins / 60;
      out = std::to_string(mins % 60) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace lanwo

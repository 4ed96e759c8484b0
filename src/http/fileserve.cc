/*
 * Turns a request and a source, an opened file or bytes in memory, into a Response. Both entry
 * points pass the size and modification time to prepare, which decides the status, sets the
 * headers and picks the byte range; the caller then attaches just that range, or nothing more when
 * prepare answers false. If-Modified-Since is checked before Range, so a 304 wins over a partial
 * answer. httpDate writes the Last-Modified value that a client sends back for parseHTTPDate to
 * read.
 */
#include "http/fileserve.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>

#include <fmt/format.h>

#include "platform/files.h"

namespace lanwo::http {

namespace {

const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes decimal digits only, so a sign or an inner space fails. A number too large for 64 bits
// fails too, through the error code of from_chars.
bool parseU64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Conditional and range handling shared by both sources. Sets status and headers; answers
// false when no body is to be sent (304, 416), else the range to send in out.
bool prepare(const Request& req, Response& r, std::string_view name, uint64_t size, int64_t modUnix,
             const std::string& contentType, ByteRange& out) {
  std::string ct = contentType.empty() ? contentTypeFor(name) : contentType;
  if (ct.empty()) ct = "application/octet-stream";
  // A time of 0 counts as unknown, like a negative one: no Last-Modified and no 304.
  if (modUnix > 0) {
    r.headers.set("Last-Modified", httpDate(modUnix));
    std::string ims = req.header("If-Modified-Since");
    if (!ims.empty() && (req.method == "GET" || req.method == "HEAD")) {
      int64_t t = parseHTTPDate(ims);
      // t is -1 for a date that did not parse, and that must not count as a match: the full answer
      // follows. Equal times count as unchanged.
      if (t >= 0 && modUnix <= t) {
        r.status = 304;
        return false;
      }
    }
  }
  r.headers.set("Accept-Ranges", "bytes");
  r.headers.set("Content-Type", ct);
  // The whole body is the default; the switch below replaces it just for RangeResult::One.
  out = ByteRange{0, size};
  r.status = 200;
  std::string rh = req.header("Range");
  if (rh.empty() || (req.method != "GET" && req.method != "HEAD")) return true;
  ByteRange br;
  switch (parseRange(rh, size, br)) {
    case RangeResult::None:
      return true;
    case RangeResult::Unsatisfiable:
      r.status = 416;
      r.headers.set("Content-Range", fmt::format("bytes */{}", size));
      r.headers.set("Content-Type", "text/plain; charset=utf-8");
      r.body = "invalid range: failed to overlap\n";
      return false;
    case RangeResult::One:
      r.status = 206;
      // The end is inclusive: start 100 and length 50 of 200 bytes give "bytes 100-149/200". A
      // parsed range has a length of at least 1, so the subtraction cannot wrap.
      r.headers.set("Content-Range", fmt::format("bytes {}-{}/{}", br.start, br.start + br.length - 1, size));
      out = br;
      return true;
  }
  return true;
}

}  // namespace

std::string httpDate(int64_t unixSec) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unixSec}};
  // Rounds down before 1970 as well, so the time of day is never negative. 784111777 is day 9075
  // plus 31777 seconds: "Sun, 06 Nov 1994 08:49:37 GMT".
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  // c_encoding counts from Sunday as 0, which is the order of kDays.
  const unsigned wday = weekday{day}.c_encoding();
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[wday], static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

int64_t parseHTTPDate(std::string_view s) {
  // Only the preferred form of RFC 9110: "Sun, 06 Nov 1994 08:49:37 GMT".
  char wd[4] = {}, mon[4] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  // sscanf needs a terminating NUL, which a string_view does not promise.
  std::string str(s);
  if (std::sscanf(str.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", wd, &day, mon, &year, &hh, &mm, &ss) != 7) return -1;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(mon, kMonths[i]) == 0) m = i;
  // Second 60 lets a leap second through; it counts as the first second of the next minute.
  if (m < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970) return -1;
  using namespace std::chrono;
  // Day 31 of a short month counts on into the next, as the C library's timegm does.
  const sys_days date = sys_days{year_month_day{std::chrono::year{year}, month{static_cast<unsigned>(m + 1)}, std::chrono::day{1}}} +
                        days{day - 1};
  return date.time_since_epoch().count() * 86400 + hh * 3600 + mm * 60 + ss;
}

RangeResult parseRange(std::string_view h, uint64_t size, ByteRange& out) {
  h = trimOWS(h);
  if (h.substr(0, 6) != "bytes=") return RangeResult::None;
  std::string_view spec = trimOWS(h.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeResult::None;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::None;
  std::string_view a = trimOWS(spec.substr(0, dash)), b = trimOWS(spec.substr(dash + 1));
  uint64_t first = 0, last = 0;
  if (a.empty()) {
    // Suffix range: the last b bytes.
    if (!parseU64(b, last)) return RangeResult::None;
    if (last == 0 || size == 0) return RangeResult::Unsatisfiable;
    // "bytes=-500" of a 200-byte body asks for more than there is and gives start 0, length 200.
    if (last > size) last = size;
    out = ByteRange{size - last, last};
    return RangeResult::One;
  }
  if (!parseU64(a, first)) return RangeResult::None;
  // This also refuses any start in an empty body, so size - 1 below cannot wrap.
  if (first >= size) return RangeResult::Unsatisfiable;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!parseU64(b, last) || last < first) return RangeResult::None;
    // Clamping before the length is computed keeps last - first + 1 from overflowing when last is
    // the largest 64-bit value.
    if (last >= size) last = size - 1;
  }
  out = ByteRange{first, last - first + 1};
  return RangeResult::One;
}

Response serveFile(const Request& req, const std::string& path, std::string contentType) {
  // Anything but a readable regular file is "not found" (a folder, a FIFO that would wait for
  // a writer); a file the system will not let us read is "forbidden".
  auto f = platform::InFile::open(path);
  if (!f) {
    if (f.error().is<platform::AccessDenied>()) return Response::text(403, "403 Forbidden\n");
    return Response::text(404, "404 page not found\n");
  }
  auto info = f->info();
  if (!info) return Response::text(404, "404 page not found\n");
  Response r;
  ByteRange br;
  if (!prepare(req, r, path, static_cast<uint64_t>(info->size), info->mtimeSec, contentType, br)) return r;
  // A length of 0 means an empty file: fd stays -1 and the 200 goes out with an empty body.
  if (br.length == 0) return r;
  r.fd = f->release();
  r.fdOffset = br.start;
  r.fdLength = br.length;
  return r;
}

Response serveBytes(const Request& req, std::string_view name, std::string_view data, int64_t modUnix,
                    std::string contentType) {
  Response r;
  ByteRange br;
  if (!prepare(req, r, name, data.size(), modUnix, contentType, br)) return r;
  r.body.assign(data.substr(br.start, br.length));
  return r;
}

}  // namespace lanwo::http

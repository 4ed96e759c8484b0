#include "http/fileserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace lanwo::http {

namespace {

const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
  if (modUnix > 0) {
    r.headers.set("Last-Modified", httpDate(modUnix));
    std::string ims = req.header("If-Modified-Since");
    if (!ims.empty() && (req.method == "GET" || req.method == "HEAD")) {
      int64_t t = parseHTTPDate(ims);
      if (t >= 0 && modUnix <= t) {
        r.status = 304;
        return false;
      }
    }
  }
  r.headers.set("Accept-Ranges", "bytes");
  r.headers.set("Content-Type", ct);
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
      r.headers.set("Content-Range", fmt::format("bytes {}-{}/{}", br.start, br.start + br.length - 1, size));
      out = br;
      return true;
  }
  return true;
}

}  // namespace

std::string httpDate(int64_t unixSec) {
  time_t t = static_cast<time_t>(unixSec);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int64_t parseHTTPDate(std::string_view s) {
  // Only the preferred form of RFC 9110: "Sun, 06 Nov 1994 08:49:37 GMT".
  char wd[4] = {}, mon[4] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  std::string str(s);
  if (std::sscanf(str.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", wd, &day, mon, &year, &hh, &mm, &ss) != 7) return -1;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(mon, kMonths[i]) == 0) m = i;
  if (m < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970) return -1;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return static_cast<int64_t>(timegm(&tm));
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
    if (last > size) last = size;
    out = ByteRange{size - last, last};
    return RangeResult::One;
  }
  if (!parseU64(a, first)) return RangeResult::None;
  if (first >= size) return RangeResult::Unsatisfiable;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!parseU64(b, last) || last < first) return RangeResult::None;
    if (last >= size) last = size - 1;
  }
  out = ByteRange{first, last - first + 1};
  return RangeResult::One;
}

Response serveFile(const Request& req, const std::string& path, std::string contentType) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Response::text(404, "404 page not found\n");
    return Response::text(403, "403 Forbidden\n");
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Response::text(404, "404 page not found\n");
  }
  Response r;
  ByteRange br;
  if (!prepare(req, r, path, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, contentType, br)) {
    ::close(fd);
    return r;
  }
  if (br.length == 0) {
    ::close(fd);
    return r;
  }
  r.fd = fd;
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

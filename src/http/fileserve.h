// Serving files to HTTP clients: content type by extension, Last-Modified with
// If-Modified-Since (304), and single byte ranges (206, 416), for files on disk and for
// bytes held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace lanwo::http {

// Serves the regular file at path (opened once; the answer streams from its descriptor).
// A missing file gives 404 "404 page not found"; a folder or another non-regular file 404
// too; a file that cannot be opened 403 "403 Forbidden". contentType overrides the type
// taken from the name.
Response serveFile(const Request& req, const std::string& path, std::string contentType = "");

// Serves bytes that stay alive for the life of the program (embedded files). modUnix < 0:
// no modification time is known (no Last-Modified, no 304).
Response serveBytes(const Request& req, std::string_view name, std::string_view data, int64_t modUnix = -1,
                    std::string contentType = "");

// "Mon, 02 Jan 2006 15:04:05 GMT" of seconds since 1970; and back (-1 when malformed).
std::string httpDate(int64_t unixSec);
int64_t parseHTTPDate(std::string_view s);

// A parsed "Range: bytes=..." header for a body of the given size.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
enum class RangeResult { None, One, Unsatisfiable };
// None also for forms we do not serve partially (several ranges, other units, malformed):
// the whole body is sent then.
RangeResult parseRange(std::string_view header, uint64_t size, ByteRange& out);

}  // namespace lanwo::http

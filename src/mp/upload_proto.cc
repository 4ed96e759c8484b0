/*
 * Uploads a video file to the console over HTTP and reads the few facts the console wants to know
 * about it from the MP4 boxes. walkBoxes steps through one level of boxes, and the two searches
 * for picture size and duration build on it by calling it again on container bodies. MP4Meta runs
 * both on the start of the file. UploadVideoFile announces these values, sends the file in
 * numbered, hashed parts under the vid it was given, and then closes the upload.
 */
#include "mp/upload_proto.h"

#include <chrono>
#include <future>
#include <optional>

#include "base/crypto.h"
#include "base/text.h"
#include "http/message.h"
#include "mp/client.h"
#include "platform/files.h"

namespace lanwo::mp {
namespace {

// Reads four bytes, highest first: 00 00 01 00 gives 256. The caller must make sure that at + 4
// lies within b. The step through unsigned char matters where char is signed, as a byte such as FF
// would otherwise spread ones over the upper bits.
uint32_t be32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
uint64_t be64(std::string_view b, size_t at) { return (static_cast<uint64_t>(be32(b, at)) << 32) | be32(b, at + 4); }

}  // namespace

// A box starts with a four-byte size, which counts the header too, and a four-byte type. When
// visit answers true the walk stops and the data after that box is returned; otherwise the result
// is the tail that could not be read as a box, empty if all fitted. The views point into data, so
// they live only as long as its buffer.
std::string_view walkBoxes(std::string_view data, const BoxVisitor& visit) {
  while (data.size() >= 8) {
    uint64_t size = be32(data, 0);
    std::string_view type = data.substr(4, 4);
    uint64_t header = 8;
    // Size 1 means that the real size follows the type as 64 bits, which makes the header 16 bytes
    // long.
    if (size == 1) {
      if (data.size() < 16) break;
      size = be64(data, 8);
      header = 16;
    } else if (size == 0) {
      // Size 0 means that the box runs to the end of the data.
      size = data.size();
    }
    // A size below the header would make the body length wrap around. A size beyond the data is a
    // damaged box or one cut off by a partial read; its body is not visited, and nothing after it
    // can be located.
    if (size < header || size > data.size()) break;
    std::string_view body = data.substr(header, size - header);
    std::string_view rest = data.substr(size);
    if (visit(type, body)) return rest;
    data = rest;
  }
  return data;
}

// Takes the first track with a plausible picture size, looking at trak boxes both at the top level
// and inside moov. Tracks without a picture, such as sound with 0 x 0, are passed over.
TrackSize findTkhdSize(std::string_view head) {
  TrackSize out;
  auto readTrak = [&](std::string_view trak) {
    walkBoxes(trak, [&](std::string_view type, std::string_view body) {
      if (type != "tkhd" || body.size() < 8) return false;
      // Width and height are the last eight bytes of the box, so counting from the end works for
      // both header versions. They are 16.16 fixed point: 0x07800000 shifted right by 16 is 1920.
      uint32_t w = be32(body, body.size() - 8) >> 16;
      uint32_t h = be32(body, body.size() - 4) >> 16;
      if (w >= 1 && w <= 8191 && h >= 1 && h <= 8191) {
        out = {w, h, true};
        return true;
      }
      return false;
    });
    return out.found;
  };
  walkBoxes(head, [&](std::string_view type, std::string_view body) {
    if (type == "trak") return readTrak(body);
    if (type != "moov") return false;
    walkBoxes(body, [&](std::string_view t, std::string_view b) { return t == "trak" && readTrak(b); });
    return out.found;
  });
  return out;
}

namespace {

// How many container boxes deep the movie header search goes. Real files keep the movie
// header right inside moov and nest moov/trak/mdia a few levels; a file nested deeper is
// crafted or broken, and following it would recurse once per level.
constexpr int kMaxBoxDepth = 16;

// Searches data, which lies inside depth container boxes. False when the boxes nest deeper
// than kMaxBoxDepth: the search then ends without a value.
bool searchMvhd(std::string_view data, int depth, MovieDuration& out) {
  // The visitor's answer can only stop the walk, so exceeding the depth is carried out through
  // this flag, level by level, to findMvhdDuration.
  bool withinDepth = true;
  walkBoxes(data, [&](std::string_view type, std::string_view body) {
    if (type == "moov" || type == "trak" || type == "mdia") {
      // The top level has depth 0, so sixteen containers inside each other are followed and a
      // seventeenth ends the search.
      if (depth >= kMaxBoxDepth || !searchMvhd(body, depth + 1, out)) {
        withinDepth = false;
        return true;
      }
      return out.found;
    }
    // Twenty bytes reach just to the end of the duration in the short layout, the least that the
    // reads below need.
    if (type != "mvhd" || body.size() < 20) return false;
    uint64_t timescale, duration;
    // The first byte is the version. Version 1 stores its two times and the duration in 64 bits,
    // which moves the timescale from offset 12 to 20 and the duration from 16 to 24.
    if (body[0] == 1 && body.size() >= 32) {
      timescale = be32(body, 20);
      duration = be64(body, 24);
    } else {
      timescale = be32(body, 12);
      duration = be32(body, 16);
    }
    // A zero timescale would divide by zero, and a zero duration says nothing, so both leave
    // out.found false. Otherwise the result is whole seconds, rounded down: 90500 units at 1000
    // per second give 90.
    if (timescale != 0 && duration != 0) {
      uint64_t s = duration / timescale;
      out = {static_cast<int64_t>(s > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : s), true};
    }
    return true;  // the first full movie header ends this level either way
  });
  return withinDepth;
}

}  // namespace

MovieDuration findMvhdDuration(std::string_view head) {
  MovieDuration out;
  // A file nested too deeply is read as having no duration at all.
  if (!searchMvhd(head, 0, out)) return MovieDuration{};
  return out;
}

// Only a file that cannot be opened or measured is an error. At most kMP4HeadBytes are searched,
// so when the movie header lies further back, width, height and duration keep the defaults of
// MP4Info.
Result<MP4Info> MP4Meta(const std::string& path) {
  LW_TRY(platform::InFile f, platform::InFile::open(path));
  LW_TRY(int64_t size, f.size());
  MP4Info info;
  info.size = size;
  std::string head(static_cast<size_t>(std::min<int64_t>(size, kMP4HeadBytes)), '\0');
  // A read error leaves what was read; the defaults cover the rest.
  if (auto got = f.readFull(head.data(), head.size())) head.resize(*got);
  else head.clear();
  if (TrackSize ts = findTkhdSize(head); ts.found) {
    info.width = ts.width;
    info.height = ts.height;
  }
  if (MovieDuration d = findMvhdDuration(head); d.found && d.seconds > 0) info.durationSec = d.seconds;
  return info;
}

// A body that is no JSON object gives an InitUpload without a vid, which UploadVideoFile takes as
// a failed announcement.
InitUpload parseInitUpload(std::string_view body) {
  InitUpload out;
  auto obj = decodeObject(body);
  if (!obj) return out;
  auto positive = [](const Json* v) -> std::optional<int64_t> {
    if (!v || !v->is_number()) return std::nullopt;
    int64_t n = toInt(v);
    if (n <= 0) return std::nullopt;
    return n;
  };
  for (auto k : {"vid", "video_id", "fileid"}) {
    const Json* v = member(*obj, k);
    if (v && v->is_string() && !v->get<std::string>().empty()) {
      out.vid = v->get<std::string>();
      break;
    }
  }
  if (auto n = positive(member(*obj, "max_part_size"))) out.partSize = *n;
  // Read after max_part_size so that it wins when both are present and positive.
  if (auto n = positive(member(*obj, "part_size"))) out.partSize = *n;
  if (out.vid.empty()) {
    if (const Json* d = member(*obj, "data"); d && d->is_object()) {
      if (const Json* v = member(*d, "vid"); v && v->is_string()) out.vid = v->get<std::string>();
      // This size is taken even when it is zero or negative; UploadVideoFile falls back to
      // kDefaultPartSize for values below 1.
      if (const Json* n = member(*d, "max_part_size"); n && n->is_number()) out.partSize = toInt(n);
    }
  }
  return out;
}

namespace {

// "0.250000": the fraction of the current second.
std::string secondFraction() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // The padding to six digits keeps the value right: 42 microseconds become 0.000042, not 0.42.
  return fmt::format("0.{:06d}", us % 1000000);
}

// One piece of the file and its SHA-1 in hex. Empty data, with an empty sha, marks the end of the
// file.
struct Part {
  std::string data;
  std::string sha;
};

}  // namespace

// Runs announcement, parts and finish in that order, and the first failure ends the upload with an
// error that names the step or part. On success the result is the vid under which the console
// knows the video.
Result<std::string> Client::UploadVideoFile(const Ctx& ctx, const std::string& path) const {
  auto meta = MP4Meta(path);
  if (!meta) return Err(meta.error().wrap("读取视频信息失败: "));
  int64_t fileSize;
  {
    LW_TRY(platform::InFile f, platform::InFile::open(path));
    LW_TRY(int64_t s, f.size());
    fileSize = s;
  }
  const std::string name = platform::baseName(path);
  Values announce{{"ajax", "1"},
                  {"f", "json"},
                  {"filename", name},
                  {"filesize", std::to_string(fileSize)},
                  {"fingerprint", Fingerprint},
                  {"height", std::to_string(meta->height)},
                  {"lang", "zh_CN"},
                  {"max_part_size", std::to_string(kDefaultPartSize)},
                  {"token", Token},
                  {"video_duration", std::to_string(meta->durationSec * 1000)},
                  {"width", std::to_string(meta->width)}};
  auto init = request(ctx, "POST", Base + "/cgi-bin/videoupload?action=init_upload", http::encodeForm(announce),
                      "application/x-www-form-urlencoded; charset=UTF-8");
  if (!init) return Err(init.error().wrap("init_upload 失败: "));
  InitUpload iu = parseInitUpload(*init);
  if (iu.vid.empty()) return Err(fmt::format("init_upload 没返回 vid：{}", cutText(*init, 200)));
  const int64_t partSize = iu.partSize >= 1 ? iu.partSize : kDefaultPartSize;
  logf("协议上传：vid={}，分片大小={}", iu.vid, partSize);

  LW_TRY(platform::InFile f, platform::InFile::open(path));
  // A part never holds more than the file, whatever size the console asks for.
  const size_t bufSize = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(partSize, fileSize)));
  // The lambda shares f and its read position, so two reads must never overlap. The loop keeps to
  // this by collecting one result with get() before it starts the next read.
  auto readPart = [&f, bufSize]() -> Result<Part> {
    Part p;
    p.data.resize(bufSize);
    LW_TRY(size_t got, f.readFull(p.data.data(), p.data.size()));
    p.data.resize(got);
    if (got > 0) p.sha = sha1Hex(p.data);
    return p;
  };
  // The next part is read and hashed while the current one is on the wire: at most two
  // parts are in memory.
  std::future<Result<Part>> next = std::async(std::launch::async, readPart);
  for (int64_t num = 1;; num++) {
    Result<Part> cur = next.get();
    if (!cur) return Err(cur.error());
    if (cur->data.empty()) break;
    // A part shorter than partSize is the last one. With a part size of 4, a file of 10 goes out
    // as 4, 4 and 2; a file of 8 goes out as 4 and 4, and the empty read after them ends the loop
    // above.
    const bool full = static_cast<int64_t>(cur->data.size()) == partSize;
    if (full) next = std::async(std::launch::async, readPart);
    Values q{{"action", "upload_block"}, {"ajax", "1"},     {"f", "json"},       {"lang", "zh_CN"},
             {"part_num", std::to_string(num)}, {"part_sha", cur->sha}, {"t", secondFraction()},
             {"token", Token},                  {"vid", iu.vid}};
    auto sent = request(ctx, "POST", Base + "/cgi-bin/videoupload?" + http::encodeForm(q), cur->data,
                        "application/octet-stream");
    if (!sent) {
      if (next.valid()) next.wait();  // the reader uses f: let it finish before f closes
      return Err(sent.error().wrap(fmt::format("上传第 {} 片失败: ", num)));
    }
    logf("协议上传：第 {} 片完成（{} KB）", num, cur->data.size() / 1024);
    // No further read was started after a short part, so next holds nothing and another get() on
    // it would be invalid.
    if (!full) break;
  }
  // Sent only once every part has been accepted; an empty file comes here without having sent any.
  Values fin{{"action", "upload_finish"}, {"ajax", "1"}, {"f", "json"},     {"lang", "zh_CN"},
             {"screen_shot_type", "1"},   {"t", secondFraction()}, {"token", Token}, {"vid", iu.vid}};
  auto done = request(ctx, "POST", Base + "/cgi-bin/videoupload?" + http::encodeForm(fin));
  if (!done) return Err(done.error().wrap("upload_finish 失败: "));
  return iu.vid;
}

}  // namespace lanwo::mp

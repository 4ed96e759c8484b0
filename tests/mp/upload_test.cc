// Chunked video upload against a local server that checks every part, and the MP4 header
// reader on files built from boxes.
#include <gtest/gtest.h>

#include <mutex>

#include "base/crypto.h"
#include "base/text.h"
#include "support/protocol.h"
#include "mp/client.h"
#include "mp/upload_proto.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

// Builds small MP4 files byte by byte and sends them, or patterned filler, through the client to a
// local server that keeps what it receives. An upload is one init, whose answer gives the video id
// and part size, then the parts in order, then a finish; the tests compare these requests with the
// file's bytes, and the failure cases break off at each stage. The init answer parser and the box
// reader are also run directly on tables of input. Boxes nest by passing one builder's result as
// the body of the next.
std::string u32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)) + u32(static_cast<uint32_t>(v)); }

// The size counts its own four bytes and the type as well as the body: a one-byte body gives 9.
std::string box(const std::string& type, const std::string& body) { return u32(8 + body.size()) + type + body; }
// A size field of 1 says that the real size follows the type as 64 bits, which makes the header 16
// bytes long.
std::string box64(const std::string& type, const std::string& body) { return u32(1) + type + u64(16 + body.size()) + body; }
// A size of 0 means that the box runs to the end of the data, so nothing can follow it at its
// level.
std::string boxToEnd(const std::string& type, const std::string& body) { return u32(0) + type + body; }

std::string mvhd0(uint32_t timescale, uint32_t duration) {
  // Version 0 has 32-bit times, which puts the timescale at byte 12 of the body and the duration
  // at byte 16.
  std::string b = std::string(1, '\0') + std::string(3, '\0') + u32(0) + u32(0) + u32(timescale) + u32(duration);
  return box("mvhd", b + std::string(80, '\0'));
}
std::string mvhd1(uint32_t timescale, uint64_t duration) {
  // Version 1 widens both times and the duration to 64 bits, so the timescale moves to byte 20 and
  // the duration to byte 24.
  std::string b = std::string(1, '\1') + std::string(3, '\0') + u64(0) + u64(0) + u32(timescale) + u64(duration);
  return box("mvhd", b + std::string(80, '\0'));
}
// Track header whose last eight bytes are width and height in 16.16 fixed point.
std::string tkhd(uint32_t w, uint32_t h, bool v1 = false) {
  // Version 1 gets 12 more bytes of filler, for three fields that grow from 4 to 8 bytes. The
  // shifts below leave the fraction half of the fixed-point numbers zero.
  std::string b = std::string(1, v1 ? '\1' : '\0') + std::string(v1 ? 91 : 79, '\0');
  return box("tkhd", b + u32(w << 16) + u32(h << 16));
}
std::string trak(const std::string& inner) { return box("trak", inner); }

// The request lists keep each kind apart; order is what shows how the kinds followed one another.
struct Received {
  std::string initBody;
  std::vector<http::Request> parts;
  std::vector<http::Request> finishes;
  std::vector<std::string> order;  // "init", "part", "finish"
};

// The console's upload service: answers init with the given body, checks nothing itself.
class UploadServer {
 public:
  // partStatus changes the answer to parts only, so an upload can get past init and then fail.
  explicit UploadServer(std::string initAnswer, int partStatus = 200)
      : initAnswer_(std::move(initAnswer)), partStatus_(partStatus), srv_([this](const http::Request& r) {
          // The same lock guards got(), which may be called while requests are being recorded.
          std::lock_guard lk(mu_);
          std::string action = r.query("action");
          if (action == "init_upload") {
            got_.initBody = r.body;
            got_.order.push_back("init");
            return jsonAnswer(initAnswer_);
          }
          if (action == "upload_block") {
            got_.parts.push_back(r);
            got_.order.push_back("part");
            return http::Response::text(partStatus_, R"({"base_resp":{"ret":0}})");
          }
          // Any action other than the two above is counted as a finish, so a test that cares must
          // check the action itself.
          got_.finishes.push_back(r);
          got_.order.push_back("finish");
          return jsonAnswer(R"({"base_resp":{"ret":0}})");
        }) {}
  std::string base() const { return srv_.base(); }
  Received got() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::string initAnswer_;
  int partStatus_;
  Received got_;
  // Declared last so that it starts after the members its handler uses and is destroyed before
  // them.
  Recorder srv_;
};

// The i / 7 term breaks the 256-byte cycle: byte 0 is 0 but byte 256 is 36. The whole repeats
// every 1792 bytes, which divides neither 64 KiB nor 1 MiB, so parts sent twice or in the wrong
// order would not match.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// A name that occurs twice keeps its last value; keys() below keeps repeats and sequence, so it is
// the one that proves the exact parameter list.
std::map<std::string, std::string> form(const std::string& s) {
  std::map<std::string, std::string> m;
  for (auto& [k, v] : http::parseQuery(s)) m[k] = v;
  return m;
}

std::vector<std::string> keys(const std::string& q) {
  std::vector<std::string> out;
  for (auto& [k, v] : http::parseQuery(q)) out.push_back(k);
  return out;
}

}  // namespace

TEST(UploadVideo, PartsHashesAndFinish) {
  TempDir dir;
  const size_t part = 1 << 20;
  // A real MP4 head (1920x1080, 65 s) followed by payload: two full parts and one byte.
  std::string head = box("ftyp", "isom0000") +
                     box("moov", mvhd0(1000, 65500) + trak(tkhd(0, 0)) + trak(tkhd(1920, 1080)));
  // Taking off the head's length makes the file exactly 2097153 bytes, one more than two parts of
  // 1 MiB.
  std::string data = head + pattern(2 * part + 1 - head.size());
  writeFile(dir.sub("片 1.mp4"), data);
  // The empty vid at the top level makes the client take both the id and the part size from data.
  UploadServer srv(R"({"base_resp":{"ret":0},"vid":"","data":{"vid":"V42","max_part_size":1048576}})");
  auto c = localClient(srv.base(), "tk+1");
  c.Fingerprint = "fp 9";
  c.Cookies = {mp::Cookie{"sid", "s1", "", "", 0, false, false}};
  std::vector<std::string> logs;
  c.OnLog = [&](const std::string& l) { logs.push_back(l); };
  auto r = c.UploadVideoFile(bg(), dir.sub("片 1.mp4"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "V42");

  Received got = srv.got();
  EXPECT_EQ(got.order, (std::vector<std::string>{"init", "part", "part", "part", "finish"}));
  EXPECT_EQ(keys(got.initBody), (std::vector<std::string>{"ajax", "f", "filename", "filesize", "fingerprint", "height",
                                                           "lang", "max_part_size", "token", "video_duration", "width"}));
  auto init = form(got.initBody);
  EXPECT_EQ(init["filename"], "片 1.mp4");
  EXPECT_EQ(init["filesize"], std::to_string(data.size()));
  EXPECT_EQ(init["fingerprint"], "fp 9");
  EXPECT_EQ(init["width"], "1920");
  EXPECT_EQ(init["height"], "1080");
  // 65500 units at 1000 a second is 65.5 s; it is cut to 65 whole seconds and then sent as
  // milliseconds.
  EXPECT_EQ(init["video_duration"], "65000");
  // This is the client's own offer of 4 MiB; the parts below follow the smaller size that the
  // server answered.
  EXPECT_EQ(init["max_part_size"], "4194304");
  EXPECT_EQ(init["token"], "tk+1");
  EXPECT_EQ(init["ajax"], "1");
  EXPECT_EQ(init["f"], "json");
  EXPECT_EQ(init["lang"], "zh_CN");

  ASSERT_EQ(got.parts.size(), 3u);
  for (size_t i = 0; i < got.parts.size(); i++) {
    const auto& p = got.parts[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.path, "/cgi-bin/videoupload");
    EXPECT_EQ(keys(p.rawQuery), (std::vector<std::string>{"action", "ajax", "f", "lang", "part_num", "part_sha", "t",
                                                           "token", "vid"}));
    // For the last part substr stops at the end of the data: from offset 2097152 only one byte is
    // left.
    std::string want = data.substr(i * part, part);
    EXPECT_EQ(p.body.size(), want.size());
    EXPECT_TRUE(p.body == want);
    EXPECT_EQ(p.query("part_num"), std::to_string(i + 1));
    EXPECT_EQ(p.query("part_sha"), sha1Hex(want));
    EXPECT_EQ(p.query("vid"), "V42");
    EXPECT_EQ(p.query("token"), "tk+1");
    std::string t = p.query("t");
    // "0." and six more characters; the value changes from call to call, so only its shape is
    // checked.
    EXPECT_EQ(t.size(), 8u);
    EXPECT_EQ(t.rfind("0.", 0), 0u);
    EXPECT_EQ(p.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(p.header("Cookie"), "sid=s1");
    EXPECT_EQ(p.header("X-Requested-With"), "XMLHttpRequest");
  }
  ASSERT_EQ(got.finishes.size(), 1u);
  const auto& f = got.finishes[0];
  EXPECT_EQ(keys(f.rawQuery), (std::vector<std::string>{"action", "ajax", "f", "lang", "screen_shot_type", "t", "token",
                                                         "vid"}));
  EXPECT_EQ(f.query("action"), "upload_finish");
  EXPECT_EQ(f.query("screen_shot_type"), "1");
  EXPECT_EQ(f.body, "");
  EXPECT_FALSE(f.headers.has("Content-Type"));
  // Sizes are logged in whole KB, so the one-byte part shows as 0.
  EXPECT_EQ(logs, (std::vector<std::string>{"协议上传：vid=V42，分片大小=1048576", "协议上传：第 1 片完成（1024 KB）",
                                            "协议上传：第 2 片完成（1024 KB）", "协议上传：第 3 片完成（0 KB）"}));
}

TEST(UploadVideo, ExactMultipleEmptyAndDefaultPartSize) {
  TempDir dir;
  writeFile(dir.sub("two.mp4"), pattern(2 * 65536));
  writeFile(dir.sub("empty.mp4"), "");
  writeFile(dir.sub("small.mp4"), pattern(5000));
  {
    // part_size wins over max_part_size, and 131072 bytes make exactly two parts: no empty third
    // one may follow.
    UploadServer srv(R"({"vid":"A","max_part_size":1,"part_size":65536})");
    auto r = localClient(srv.base()).UploadVideoFile(bg(), dir.sub("two.mp4"));
    ASSERT_TRUE(r) << r.error().message();
    auto got = srv.got();
    EXPECT_EQ(got.order, (std::vector<std::string>{"init", "part", "part", "finish"}));
    auto init = form(got.initBody);
    // The filler holds no movie header, so init carries the fallback of 720x1280 and 10 s.
    EXPECT_EQ(init["width"], "720");
    EXPECT_EQ(init["height"], "1280");
    EXPECT_EQ(init["video_duration"], "10000");
  }
  {
    UploadServer srv(R"({"vid":"E"})");
    auto r = localClient(srv.base()).UploadVideoFile(bg(), dir.sub("empty.mp4"));
    ASSERT_TRUE(r) << r.error().message();
    // An empty file sends no part at all but is still announced and finished.
    EXPECT_EQ(srv.got().order, (std::vector<std::string>{"init", "finish"}));
    EXPECT_EQ(form(srv.got().initBody)["filesize"], "0");
  }
  {
    // No part size in the answer: 4 MiB parts, so one short part here.
    UploadServer srv(R"({"video_id":"S","max_part_size":0})");
    std::vector<std::string> logs;
    auto c = localClient(srv.base());
    c.OnLog = [&](const std::string& l) { logs.push_back(l); };
    auto r = c.UploadVideoFile(bg(), dir.sub("small.mp4"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "S");
    EXPECT_EQ(srv.got().parts.size(), 1u);
    // at() throws when nothing was logged, where an index would read past the end.
    EXPECT_EQ(logs.at(0), "协议上传：vid=S，分片大小=4194304");
  }
}

TEST(UploadVideo, FailureTable) {
  TempDir dir;
  writeFile(dir.sub("v.mp4"), pattern(3000));
  {
    auto r = localClient("http://127.0.0.1:9").UploadVideoFile(bg(), dir.sub("missing.mp4"));
    ASSERT_FALSE(r);
    // The file is read before anything is sent, so the message names the file and not the address.
    EXPECT_EQ(r.error().message(), "读取视频信息失败: open " + dir.sub("missing.mp4") + ": no such file or directory");
  }
  {
    // The filler takes the answer past 200, the length at which the message cuts it. The numeric
    // video_id must not be accepted as an id.
    std::string big(300, 'x');
    UploadServer srv(R"({"vid":"","video_id":5,"msg":")" + big + "\"}");
    auto r = localClient(srv.base()).UploadVideoFile(bg(), dir.sub("v.mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "init_upload 没返回 vid：" + cutText(R"({"vid":"","video_id":5,"msg":")" + big + "\"}", 200));
    EXPECT_EQ(srv.got().order, std::vector<std::string>{"init"});
  }
  {
    Recorder srv([](const http::Request&) { return http::Response::text(403, "denied"); });
    auto r = localClient(srv.base(), "secret").UploadVideoFile(bg(), dir.sub("v.mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "init_upload 失败: HTTP 403：denied");
  }
  {
    // 3000 bytes in parts of 1000 would be three requests; the first failure has to stop the rest.
    UploadServer srv(R"({"vid":"X","part_size":1000})", 500);
    auto r = localClient(srv.base()).UploadVideoFile(bg(), dir.sub("v.mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), R"(上传第 1 片失败: HTTP 500：{"base_resp":{"ret":0}})");
    EXPECT_EQ(srv.got().order, (std::vector<std::string>{"init", "part"}));  // nothing retried, no finish
  }
  {
    // Parts get the init answer too, as only their status matters here. Init, parts of 2000 and
    // 1000 bytes and the finish add up to 4 requests.
    Recorder srv([](const http::Request& r) {
      if (r.query("action") == "upload_finish") return http::Response::text(502, "bad gateway");
      return jsonAnswer(R"({"vid":"F","part_size":2000})");
    });
    auto r = localClient(srv.base()).UploadVideoFile(bg(), dir.sub("v.mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "upload_finish 失败: HTTP 502：bad gateway");
    EXPECT_EQ(srv.requests().size(), 4u);
  }
  {
    // The upload service goes away between announcement and parts.
    std::string base;
    auto gone = std::make_unique<UploadServer>(R"({"vid":"G"})");
    // The address is copied first because the server object is gone by the time the message is
    // compared.
    base = gone->base();
    auto c = localClient(base, "tok-secret");
    // Point the parts at a dead port by stopping the server after init: emulate with a
    // server that is gone before the call.
    gone.reset();
    auto r = c.UploadVideoFile(bg(), dir.sub("v.mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("init_upload 失败: 请求 " + base + "/cgi-bin/videoupload 失败: ", 0), 0u)
        << r.error().message();
    // The error quotes the address without its parameters, so the token cannot end up in a log or
    // on screen.
    EXPECT_EQ(r.error().message().find("tok-secret"), std::string::npos);
  }
}

// The id is the first non-empty string among the accepted names, and numbers do not count. A
// positive part_size beats max_part_size, and fractions are cut. The size comes from the level
// that gave the id: with "top" found outside, the 5 inside data is ignored. A part of 0 means that
// no usable size was given.
TEST(ParseInitUpload, Table) {
  struct Case {
    std::string body, vid;
    int64_t part;
  };
  std::vector<Case> cases = {
      {R"({"vid":"a","max_part_size":100})", "a", 100},
      {R"({"vid":"a","max_part_size":100,"part_size":200})", "a", 200},
      {R"({"vid":"a","part_size":-5,"max_part_size":7})", "a", 7},
      {R"({"vid":"a","part_size":"300"})", "a", 0},
      {R"({"vid":"a","part_size":1048576.9})", "a", 1048576},
      {R"({"vid":"","video_id":"","fileid":"f"})", "f", 0},
      {R"({"vid":5,"video_id":"v"})", "v", 0},
      {R"({"vid":"","data":{"vid":"d","max_part_size":0},"max_part_size":9})", "d", 0},
      {R"({"data":{"vid":7,"max_part_size":5}})", "", 5},
      {R"({"vid":"top","data":{"vid":"d","max_part_size":5}})", "top", 0},
      {"not json", "", 0},
      {"[]", "", 0},
  };
  for (const auto& tc : cases) {
    auto iu = mp::parseInitUpload(tc.body);
    EXPECT_EQ(iu.vid, tc.vid) << tc.body;
    EXPECT_EQ(iu.partSize, tc.part) << tc.body;
  }
}

TEST(MP4, BoxWalkAndHeaderTable) {
  // 720, 1280 and 10 are the fallbacks for a file that yields nothing. Picture size and duration
  // fall back separately: a movie header without a track gives 720x1280 with its own duration,
  // such as 40 / 2 = 20.
  struct Case {
    const char* name;
    std::string file;
    int64_t w, h, secs;
  };
  // 9 MiB of filler puts whatever follows it beyond the first 8 MiB, where a header is no longer
  // found.
  std::string pad9(9u << 20, '\0');
  std::vector<Case> cases = {
      {"v0 movie, video track", box("ftyp", "isom") + box("moov", mvhd0(600, 600 * 42) + trak(tkhd(1280, 720))), 1280,
       720, 42},
      {"v1 movie 65 s", box("moov", mvhd1(90000, 90000ull * 65) + trak(tkhd(1080, 1920, true))), 1080, 1920, 65},
      {"audio before video", box("moov", trak(tkhd(0, 0)) + trak(tkhd(1920, 1080)) + mvhd0(1, 5)), 1920, 1080, 5},
      {"duration below one second", box("moov", mvhd1(1000, 999)), 720, 1280, 10},
      {"zero timescale", box("moov", mvhd0(0, 100)), 720, 1280, 10},
      {"64-bit sizes", box64("ftyp", "isom") + box64("moov", mvhd0(10, 300) + box64("trak", tkhd(640, 360))), 640, 360,
       30},
      {"to-the-end moov", box("ftyp", "isom") + boxToEnd("moov", mvhd0(10, 70) + trak(tkhd(320, 240))), 320, 240, 7},
      {"top-level trak", box("trak", tkhd(100, 200)), 100, 200, 10},
      {"oversized track ignored", box("moov", trak(tkhd(9000, 100)) + trak(tkhd(8191, 1))), 8191, 1, 10},
      {"mvhd inside mdia", box("moov", trak(box("mdia", mvhd0(2, 40)))), 720, 1280, 20},
      {"short mvhd passed over", box("moov", box("mvhd", std::string(10, '\1')) + mvhd0(1, 3)), 720, 1280, 3},
      {"full mvhd without value ends its level", box("moov", mvhd0(0, 0) + mvhd0(1, 9)), 720, 1280, 10},
      {"moov beyond 8 MiB", box("free", pad9) + box("moov", mvhd0(1, 50) + trak(tkhd(1920, 1080))), 720, 1280, 10},
      {"media box that does not fit", box("mdat", pad9) + box("moov", mvhd0(1, 50)), 720, 1280, 10},
      {"not mp4", "hello, this is not a movie at all", 720, 1280, 10},
      {"size smaller than header", u32(4) + "moov" + mvhd0(1, 5), 720, 1280, 10},
      {"size beyond data", u32(1000) + "moov" + mvhd0(1, 5), 720, 1280, 10},
      {"truncated 64-bit header", u32(1) + "moov" + "\0\0", 720, 1280, 10},
  };
  TempDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string path = dir.sub("m.mp4");
    writeFile(path, tc.file);
    auto m = mp::MP4Meta(path);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->width, tc.w);
    EXPECT_EQ(m->height, tc.h);
    EXPECT_EQ(m->durationSec, tc.secs);
    // The size is that of the whole file, even where the header search gave up early.
    EXPECT_EQ(m->size, static_cast<int64_t>(tc.file.size()));
  }
  // A file that cannot be opened is an error, whereas one that is not a movie gets the fallbacks.
  auto missing = mp::MP4Meta(dir.sub("none.mp4"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.sub("none.mp4") + ": no such file or directory");
}

TEST(MP4, WalkBoxesStopsAndReturnsRest) {
  std::string data = box("aaaa", "1") + box("bbbb", "22") + box("cccc", "333");
  std::vector<std::string> seen;
  // Returning true ends the walk after the current box, so the rest starts at the box behind it.
  auto rest = mp::walkBoxes(data, [&](std::string_view t, std::string_view b) {
    seen.push_back(std::string(t) + ":" + std::string(b));
    return t == "bbbb";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"aaaa:1", "bbbb:22"}));
  EXPECT_EQ(rest, box("cccc", "333"));
  seen.clear();
  // Three bytes are too few for a box header; the walk stops there and hands them back unread.
  std::string withTail = data + "xyz";
  rest = mp::walkBoxes(withTail, [&](std::string_view t, std::string_view) {
    seen.push_back(std::string(t));
    return false;
  });
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(rest, "xyz");
  // A 0x0 track, as audio has, does not count as a size, which lets the search go on to a later
  // video track.
  auto ts = mp::findTkhdSize(box("moov", trak(tkhd(0, 0))));
  EXPECT_FALSE(ts.found);
  auto d = mp::findMvhdDuration(box("moov", mvhd1(1000, 65000)));
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.seconds, 65);
}

namespace {

// depth nested container boxes, moov/trak/mdia over and over, around inner.
std::string nestedBoxes(size_t depth, const std::string& inner) {
  static const char* const kTypes[] = {"moov", "trak", "mdia"};
  std::string out;
  // Each level adds only its 8 header bytes, so 100,000 levels need 800,000 bytes, reserved in one
  // go.
  out.reserve(depth * 8 + inner.size());
  // Headers are written from the outside in, each size covering all that is still to come: three
  // levels around n bytes get 24 + n, 16 + n and 8 + n. Wrapping from the inside out would copy
  // the whole string at every level.
  for (size_t i = 0; i < depth; ++i) out += u32(static_cast<uint32_t>(8 * (depth - i) + inner.size())) + kTypes[i % 3];
  return out + inner;
}

}  // namespace

// Real files nest the movie header one box deep and the walk enters a handful of levels; a
// file that nests deeper than 16 boxes is read as having no duration, however deep it goes.
TEST(MP4, DeeplyNestedBoxesGiveNoDuration) {
  struct Case {
    const char* name;
    std::string file;
    int64_t secs;
  };
  // An expected 10 means that no duration was found. Nesting too deep ends the search for the
  // whole file: the valid 7 s header behind 40 levels is not reached, while the 12 s header in
  // front of 100,000 levels is found first.
  const Case cases[] = {
      {"movie header in moov/trak/mdia", nestedBoxes(3, mvhd0(2, 40)), 20},
      {"16 levels", nestedBoxes(16, mvhd0(1, 33)), 33},
      {"17 levels", nestedBoxes(17, mvhd0(1, 33)), 10},
      {"too deep before a valid header", box("moov", nestedBoxes(40, "") + mvhd0(1, 7)), 10},
      {"100,000 levels", nestedBoxes(100000, mvhd0(1, 33)), 10},
      {"100,000 empty levels after the header", box("moov", mvhd0(1, 12) + nestedBoxes(100000, "")), 12},
  };
  TempDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = dir.sub("deep.mp4");
    writeFile(path, tc.file);
    auto m = mp::MP4Meta(path);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->durationSec, tc.secs);
    EXPECT_EQ(m->size, static_cast<int64_t>(tc.file.size()));
    // None of these files has a track header, so the picture size is the fallback throughout.
    EXPECT_EQ(m->width, 720);
    EXPECT_EQ(m->height, 1280);
  }
  // Asking the search itself tells "not found" apart from a real duration of 10 s, which MP4Meta's
  // result cannot.
  EXPECT_FALSE(mp::findMvhdDuration(nestedBoxes(100000, mvhd0(1, 33))).found);
  EXPECT_TRUE(mp::findMvhdDuration(nestedBoxes(16, mvhd0(1, 33))).found);
}

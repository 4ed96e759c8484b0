// The video pane's endpoints over real HTTP: a real App on a temporary data folder, served by
// the program's own handler on 127.0.0.1.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/api_video.h"
#include "publish/video.h"
#include "app/app.h"
#include "app/server.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timeutil.h"
#include "http/client.h"
#include "http/server.h"
#include "mp/video.h"
#include "support/video.h"

namespace lanwo::app {
namespace {

using lanwo::testing::TempDir;
using lanwo::testing::writeFile;

// One reply, copied out of the client's result. json() parses the body afresh on each call and
// takes the value without checking it first, so it is meant for replies expected to be JSON. Plain
// text such as "404 page not found" has to be compared through body.
struct Answer {
  int status = 0;
  std::string body;
  http::Headers headers;
  Json json() const { return parseJSON(body).value(); }
};

// A real App with its handler on a real server.
class Served {
 public:
  // A failed setup throws because gtest's ASSERT macros cannot be used in a constructor; gtest
  // then reports the test as failed. The handler is built from *app, so the App has to exist
  // before the server.
  Served() {
    auto a = App::create(dir.path(), dir / "data", false);
    if (!a) throw std::runtime_error(a.error().message());
    app = std::move(*a);
    auto s = http::Server::create(http::ServerOptions{}, Handler(*app));
    if (!s) throw std::runtime_error(s.error().message());
    server = std::move(*s);
  }
  // Stops the server before the App is shut down, since the server's handler works on that App.
  ~Served() {
    server->stop();
    app->Shutdown();
  }

  // Sends one request and waits at most 30 seconds for it. A failed exchange throws, while an
  // error status such as 404 comes back as a normal Answer. The target is appended to the base URL
  // as it stands, so callers escape whatever needs it.
  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              http::Headers headers = {}) {
    http::ClientRequest req;
    req.method = method;
    req.url = server->baseURL() + target;
    req.body = body;
    req.headers = std::move(headers);
    req.timeout = std::chrono::seconds(30);
    auto r = http::fetch(Context::background(), req);
    if (!r) throw std::runtime_error(r.error().message());
    return Answer{r->status, r->body, r->headers};
  }
  Answer get(const std::string& target, http::Headers h = {}) { return call("GET", target, "", std::move(h)); }
  Answer post(const std::string& target, const std::string& body) { return call("POST", target, body); }

  // An account stored with a folder; returns its id.
  std::string addAccount(const std::string& name, const std::string& videoDir = "") {
    // No id is set here: the one to use in requests is read from the account that Upsert returns.
    mp::Account a;
    a.userName = "user-" + name;
    a.nickName = name;
    a.valid = true;
    a.videoDir = videoDir;
    auto r = app->store().Upsert(a);
    if (!r) throw std::runtime_error(r.error().message());
    return r->id;
  }

  // Compares whole log texts, so a caller must give the complete line and not just a part of it.
  bool logHas(const std::string& text) const {
    for (const auto& l : app->Logs())
      if (l.text == text) return true;
    return false;
  }

  // Members are destroyed from the bottom up: the server goes before the App its handler was built
  // from, and the data folder is removed last.
  TempDir dir;
  std::unique_ptr<App> app;
  std::unique_ptr<http::Server> server;
};

TEST(VideosEndpoint, UnknownAccount) {
  Served s;
  // A missing id, an empty one and an unknown one must be indistinguishable to the caller.
  for (const char* target : {"/api/videos", "/api/videos?id=", "/api/videos?id=nosuch"}) {
    auto r = s.get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "{\"error\":\"账号不存在\"}\n") << target;
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(VideosEndpoint, AccountWithoutFolder) {
  Served s;
  std::string id = s.addAccount("甲");
  auto r = s.get("/api/videos?id=" + id);
  EXPECT_EQ(r.status, 200);
  // Having no folder configured is not an error: the list and the error text are both empty.
  // Comparing the whole body also pins the order of the keys and the final newline.
  EXPECT_EQ(r.body, "{\"accountId\":\"" + id + "\",\"dir\":\"\",\"items\":[],\"error\":\"\"}\n");
}

TEST(VideosEndpoint, FolderErrorsAnswer200WithTheMessage) {
  Served s;
  TempDir d;
  writeFile(d / "file", "x");
  struct Case {
    std::string dir;
    std::string want;
  };
  const Case cases[] = {
      {d / "missing", "素材目录不存在或不是文件夹: " + d / "missing"},
      {d / "file", "素材目录不存在或不是文件夹: " + d / "file"},
  };
  for (const auto& c : cases) {
    // The folder is stored with two spaces on either side, yet "dir" and the message must show it
    // without them. Putting the folder into the name keeps the two accounts apart in the one
    // store.
    std::string id = s.addAccount("号" + c.dir, "  " + c.dir + "  ");
    auto r = s.get("/api/videos?id=" + id);
    EXPECT_EQ(r.status, 200);
    Json j = r.json();
    EXPECT_EQ(j["dir"], c.dir);
    EXPECT_EQ(j["error"], c.want);
    // The array check is needed beside the next one, because empty() is also true for a JSON null.
    EXPECT_TRUE(j["items"].is_array());
    EXPECT_TRUE(j["items"].empty());
  }
}

TEST(VideosEndpoint, FolderThatCannotBeRead) {
  Served s;
  TempDir d;
  std::string locked = d / "locked";
  ::mkdir(locked.c_str(), 0755);
  // The file has to be written before the folder's mode drops to 0, as nothing can be created in
  // it afterwards.
  writeFile(locked + "/a.mp4", "v");
  std::string id = s.addAccount("甲", locked);
  ::chmod(locked.c_str(), 0);
  // The program's own handler, called on a thread for which file permissions apply.
  http::Response r;
  // Built by hand, so no server splits the target: path, rawQuery and target must all be filled in
  // and agree with each other.
  http::Request req;
  req.method = "GET";
  req.path = "/api/videos";
  req.rawQuery = "id=" + id;
  req.target = req.path + "?" + req.rawQuery;
  bool ran = lanwo::testing::runWithFilePermissions(locked, [&] { r = Handler(*s.app)(req); });
  // When the callback did not run, r is still a default Response, and the checks below would say
  // nothing about the handler.
  if (!ran) GTEST_SKIP() << "file permissions do not apply to this process";
  EXPECT_EQ(r.status, 200);
  Json j = parseJSON(r.body).value();
  EXPECT_EQ(j["error"], "读取素材目录失败: open " + locked + ": permission denied");
  EXPECT_EQ(j["items"], Json::array());
}

TEST(VideosEndpoint, SidecarThatIsNotUTF8) {
  Served s;
  TempDir d;
  writeFile(d / "v.mp4", "v");
  writeFile(d / "v.txt", "\xC4\xE3\xBA\xC3\n\xB2\xE2\xCA\xD4");  // GBK text
  std::string id = s.addAccount("甲", d.path());
  auto r = s.get("/api/videos?id=" + id);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(isValidUTF8(r.body));
  Json item = r.json()["items"][0];
  // Bytes that are not UTF-8 must turn into the replacement character U+FFFD, which keeps the JSON
  // body valid. The sidecar is still used and reported as metaPath instead of being dropped.
  EXPECT_NE(item["title"].get<std::string>().find("\uFFFD"), std::string::npos) << item["title"];
  EXPECT_EQ(item["metaPath"], d / "v.txt");
}

TEST(VideosEndpoint, ListsVideosWithPublishState) {
  Served s;
  TempDir d;
  writeFile(d / "第10集.mp4", std::string(2048, 'v'));
  writeFile(d / "第2集.mp4", "v");
  writeFile(d / "第2集.png", "\x89PNG\r\n\x1A\npng");  // a cover starts like a PNG
  writeFile(d / "第2集.txt", "原创：否\n描述：第二集\n话题：#a");
  // A fixed time is needed because both the modTime text and the publish key below are derived
  // from it.
  lanwo::testing::setMTime(d / "第10集.mp4", 1700000000, 0);
  std::string id = s.addAccount("甲", d.path());

  auto r = s.get("/api/videos?id=" + id);
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["accountId"], id);
  EXPECT_EQ(j["dir"], d.path());
  EXPECT_EQ(j["error"], "");
  ASSERT_EQ(j["items"].size(), 2u);
  // Episode 2 is expected ahead of episode 10, although plain character order would put 第10集
  // first, '1' being smaller than '2'.
  Json v2 = j["items"][0];
  std::vector<std::string> keys;
  for (auto& [k, v] : v2.items()) keys.push_back(k);
  // Comparing vectors pins the order of the fields as well as their names, so adding, dropping or
  // moving a field in the reply means changing this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "fileName", "title", "sizeBytes", "coverPath", "coverName",
                                            "coverAuto", "modTime", "desc", "topics", "originalSet", "original",
                                            "metaPath", "published", "publishedTo", "publishedAt", "unconfirmed",
                                            "unconfirmedBy", "unconfirmedTo", "unconfirmedAt"}));
  EXPECT_EQ(v2["path"], d / "第2集.mp4");
  EXPECT_EQ(v2["fileName"], "第2集.mp4");
  EXPECT_EQ(v2["title"], "第2集");
  EXPECT_EQ(v2["coverPath"], d / "第2集.png");
  EXPECT_EQ(v2["coverName"], "第2集.png");
  // False because a cover file with the video's own base name lies beside it; episode 10 has no
  // such file and gets true with an empty coverPath.
  EXPECT_EQ(v2["coverAuto"], false);
  EXPECT_EQ(v2["desc"], "第二集");
  EXPECT_EQ(v2["topics"], "#a");
  // The sidecar says 原创：否, so the flag is set and its value is false. The two fields together tell
  // an explicit "no" from a sidecar that does not mention it.
  EXPECT_EQ(v2["originalSet"], true);
  EXPECT_EQ(v2["original"], false);
  EXPECT_EQ(v2["metaPath"], d / "第2集.txt");
  EXPECT_EQ(v2["published"], false);
  Json v10 = j["items"][1];
  EXPECT_EQ(v10["sizeBytes"], 2048);
  EXPECT_EQ(v10["coverPath"], "");
  EXPECT_EQ(v10["coverName"], "");
  EXPECT_EQ(v10["coverAuto"], true);
  // The expected text comes from the same local-time formatting, so the check holds in whatever
  // time zone the test runs.
  EXPECT_EQ(v10["modTime"], localMinuteStamp(1700000000));

  // Published by another account: the video shows as published for everybody.
  mp::VideoItem item;
  item.Path = d / "第10集.mp4";
  item.SizeBytes = 2048;
  item.ModTime = Time::fromUnix(1700000000);
  // The key is path, size and modification time in seconds, joined by bars, here ending in
  // "|2048|1700000000". The record is stored under this key, so it has to equal the one the
  // endpoint works out from the file on disk.
  EXPECT_EQ(publish::publishKey(item), d / "第10集.mp4" + "|2048|1700000000");
  ASSERT_TRUE(s.app->store().MarkPublished(publish::publishKey(item), "other", "乙", "第10集", "", "2026-01-02 03:04"));
  v10 = s.get("/api/videos?id=" + id).json()["items"][1];
  EXPECT_EQ(v10["published"], true);
  EXPECT_EQ(v10["publishedTo"], "乙");
  EXPECT_EQ(v10["publishedAt"], "2026-01-02 03:04");

  // Saved again: a new modification time makes it a new, unpublished video.
  lanwo::testing::setMTime(d / "第10集.mp4", 1700000060, 0);
  // The key now ends in 1700000060, for which no record exists, so the published fields fall back
  // to false and empty text.
  v10 = s.get("/api/videos?id=" + id).json()["items"][1];
  EXPECT_EQ(v10["published"], false);
  EXPECT_EQ(v10["publishedTo"], "");
  EXPECT_EQ(v10["publishedAt"], "");
}

TEST(FindVideoItem, ByPathOrTitle) {
  TempDir d;
  writeFile(d / "Clip.mp4", "v");
  writeFile(d / "b.mp4", "v");
  writeFile(d / "b.txt", "title: CLIP");  // equals Clip's title ignoring case, and sorts first
  mp::Account acc;
  acc.videoDir = d.path();
  struct Case {
    std::string path;
    std::string wantPath;  // empty: an error with wantErr
    std::string wantErr;
  };
  // Paths and titles are both matched without regard to letter case, so CLIP.MP4 finds Clip.mp4. A
  // blank string counts as no video named, and a miss reports just the file name, none.mp4,
  // without its folder.
  const Case cases[] = {
      {d / "Clip.mp4", d / "Clip.mp4", ""},
      {d / "CLIP.MP4", d / "Clip.mp4", ""},
      {"clip", d / "b.mp4", ""},  // two titles match: the first in scan order wins
      {"", "", "没有指定视频"},
      {"  ", "", "没有指定视频"},
      {d / "none.mp4", "", "素材目录里找不到这条视频：none.mp4"},
  };
  for (const auto& c : cases) {
    auto r = publish::findVideoItem(c.path, acc);
    if (c.wantPath.empty()) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.wantErr);
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message();
      EXPECT_EQ(r->Path, c.wantPath) << c.path;
    }
  }
  // A folder problem is reported as such and must not be hidden behind a "video not found"
  // message.
  mp::Account none;
  none.videoDir = d / "missing";
  auto r = publish::findVideoItem("x", none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "素材目录不存在或不是文件夹: " + d / "missing");
}

TEST(VideoDirEndpoint, CleansAndStoresTheFolder) {
  Served s;
  std::string id = s.addAccount("甲");
  struct Case {
    std::string sent;
    std::string stored;
  };
  // Outer spaces go first, then quotes, also nested ones, then trailing separators of either kind:
  // "'/v//'" inside double quotes ends as /v. A lone "/" loses its only character and is stored as
  // empty, the same as a blank entry, so the root cannot be set as a folder.
  const Case cases[] = {
      {"  \"/data/videos/\"  ", "/data/videos"},
      {"'C:\\Videos\\\\'", "C:\\Videos"},
      {"\"'/v//'\"", "/v"},
      {"/", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) {
    auto r = s.post("/api/account/videodir", Json{{"id", id}, {"dir", c.sent}}.dump());
    EXPECT_EQ(r.status, 200) << c.sent;
    EXPECT_EQ(r.json(), Json({{"dir", c.stored}})) << c.sent;
    // The reply, the store and the log line must all carry the same cleaned value. The log names
    // the account by its id, not by its nickname.
    EXPECT_EQ(s.app->store().Get(id)->videoDir, c.stored) << c.sent;
    EXPECT_TRUE(s.logHas("账号「" + id + "」的视频素材目录：" + c.stored)) << c.sent;
  }
  auto bad = s.post("/api/account/videodir", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"参数格式错误\"}\n");
  // Valid JSON with a field of the wrong type gets the same answer as text that is not JSON.
  auto wrongType = s.post("/api/account/videodir", "{\"id\":1}");
  EXPECT_EQ(wrongType.status, 400);
  EXPECT_EQ(wrongType.json()["error"], "参数格式错误");
  // An unknown account is a 400 here, unlike the 404 of the video list, and the message includes
  // the id that was sent.
  auto unknown = s.post("/api/account/videodir", "{\"id\":\"nosuch\",\"dir\":\"/v\"}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["error"], "账号不存在: nosuch");
}

TEST(QuotaEndpoint, StoresAndEchoes) {
  Served s;
  std::string id = s.addAccount("甲");
  auto r = s.post("/api/account/quota", Json{{"id", id}, {"limit", 5}}.dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"limit\":5}\n");
  // Read back from the store because the reply only repeats the request, as the negative limit
  // below shows.
  EXPECT_EQ(s.app->store().Get(id)->publishLimit, 5);
  // A negative limit is echoed as sent and stored as 0 (unlimited).
  r = s.post("/api/account/quota", Json{{"id", id}, {"limit", -5}}.dump());
  EXPECT_EQ(r.body, "{\"limit\":-5}\n");
  EXPECT_EQ(s.app->store().Get(id)->publishLimit, 0);

  // Nothing is converted: the text "5" and the fraction 1.5 are refused like an empty body or an
  // array. No account "x" exists, so getting the format message also shows that the body is judged
  // before the account is looked up.
  for (const char* body : {"", "[]", "{\"id\":\"x\",\"limit\":\"5\"}", "{\"id\":\"x\",\"limit\":1.5}"}) {
    auto b = s.post("/api/account/quota", body);
    EXPECT_EQ(b.status, 400) << body;
    EXPECT_EQ(b.json()["error"], "参数格式错误") << body;
  }
  auto unknown = s.post("/api/account/quota", "{\"id\":\"nosuch\",\"limit\":1}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["error"], "账号不存在: nosuch");
}

TEST(ResetPublishedEndpoint, OneOrAll) {
  Served s;
  std::string a = s.addAccount("甲"), b = s.addAccount("乙");
  // Raises both counters by one, so that each reset has something to clear. A failed ASSERT leaves
  // only this lambda, not the whole test.
  auto bump = [&] {
    for (const auto& id : {a, b}) ASSERT_TRUE(s.app->store().IncPublished(id));
  };
  bump();
  auto r = s.post("/api/account/resetpublished", Json{{"id", a}}.dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(s.app->store().Get(a)->published, 0);
  EXPECT_EQ(s.app->store().Get(b)->published, 1);
  EXPECT_TRUE(s.logHas("该公众号的已发数已清零"));

  // A body without a usable id resets every account and is not refused, even when it is not JSON
  // or the id is a number. Account b still has 1 from before, so the first round takes it from 2
  // to 0.
  for (const char* body : {"", "{}", "{\"id\":\"\"}", "garbage", "{\"id\":7}"}) {
    bump();
    r = s.post("/api/account/resetpublished", body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(s.app->store().Get(a)->published, 0) << body;
    EXPECT_EQ(s.app->store().Get(b)->published, 0) << body;
  }
  EXPECT_TRUE(s.logHas("全部公众号的已发数已清零"));
}

// A video folder /v and, beside it, files that must never be served through it.
class LocalImage : public ::testing::Test {
 protected:
  void SetUp() override {
    root = d.path();
    ::mkdir((root + "/v").c_str(), 0755);
    ::mkdir((root + "/ab").c_str(), 0755);
    ::mkdir((root + "/vx").c_str(), 0755);
    // The upper-case extension checks that image names are recognised in any letter case. The
    // content is 18 bytes long, which the range test relies on.
    writeFile(root + "/v/a.JPG", "JPEGDATA0123456789");
    writeFile(root + "/v/b.png", "PNGDATA");
    writeFile(root + "/v/note.txt", "text");
    // The files outside the folders start with SECRET, so a leak can be spotted by searching a
    // reply for that word.
    writeFile(root + "/secret.jpg", "SECRET-OUTSIDE");
    writeFile(root + "/vx/x.jpg", "SECRET-SIBLING");
    writeFile(root + "/ab/y.jpg", "SECRET-AB");
    ::symlink((root + "/secret.jpg").c_str(), (root + "/v/link.jpg").c_str());   // leads out
    ::symlink(root.c_str(), (root + "/v/up").c_str());                          // a folder link out
    ::symlink((root + "/v/b.png").c_str(), (root + "/v/inside.jpg").c_str());   // stays inside
    ::symlink((root + "/v/note.txt").c_str(), (root + "/v/text.jpg").c_str());  // an image name for text
    ::mkfifo((root + "/v/fifo.jpg").c_str(), 0644);
    s.addAccount("甲", root + "/v");
    s.addAccount("乙", root + "/a");  // /a must not admit /ab
    // An account without a folder must admit nothing: an empty folder taken as a prefix would
    // match every path.
    s.addAccount("丙");
  }

  // The path is escaped so that blanks and other special characters reach the endpoint unchanged
  // within the query string.
  Answer image(const std::string& path, http::Headers h = {}) {
    return s.get("/api/localimage?path=" + http::queryEscape(path), std::move(h));
  }

  // Declared before s, so the image folders are removed only after the server has been stopped.
  TempDir d;
  std::string root;
  Served s;
};

TEST_F(LocalImage, ServesImagesInsideAFolder) {
  auto r = image(root + "/v/a.JPG");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "JPEGDATA0123456789");
  // The type follows the file name: the content here is plain text with no JPEG signature.
  EXPECT_EQ(r.headers.get("Content-Type"), "image/jpeg");
  // Lexically cleaned first.
  r = image(root + "/v/../v/./b.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PNGDATA");
  EXPECT_EQ(r.headers.get("Content-Type"), "image/png");
  // A link that stays inside a folder is fine.
  r = image(root + "/v/inside.jpg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PNGDATA");
}

TEST_F(LocalImage, RangeAndConditionalRequests) {
  http::Headers range;
  // Both ends of a range are inclusive and count from 0, so 4-7 of JPEGDATA0123456789 is the four
  // bytes DATA.
  range.add("Range", "bytes=4-7");
  auto r = image(root + "/v/a.JPG", range);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "DATA");
  EXPECT_EQ(r.headers.get("Content-Range"), "bytes 4-7/18");

  auto full = image(root + "/v/a.JPG");
  std::string lm = full.headers.get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  http::Headers ims;
  // The server's own date is sent back unchanged, and an equal date counts as not modified, hence
  // 304 without a body.
  ims.add("If-Modified-Since", lm);
  auto nm = image(root + "/v/a.JPG", ims);
  EXPECT_EQ(nm.status, 304);
  EXPECT_EQ(nm.body, "");

  http::Headers bad;
  // The file ends at byte 17, so a range starting at 100 cannot be met and must give 416 rather
  // than the whole file.
  bad.add("Range", "bytes=100-");
  EXPECT_EQ(image(root + "/v/a.JPG", bad).status, 416);
}

TEST_F(LocalImage, RefusedAnswers) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::string outside = "{\"error\":\"该文件不在任何已配置的素材目录内\"}\n";
  const std::string notImage = "{\"error\":\"只支持图片文件\"}\n";
  // The order of the checks decides the status. A blank path comes first, then the extension:
  // /v.d/noext lies outside every folder but still gets 400. Next come the folder check, which
  // also applies to where links lead, and the kind of file a link points to. Only a path that
  // passes these can get 404. The FIFO belongs there too, since opening one that has no writer
  // would block.
  const Case cases[] = {
      {"", 400, "{\"error\":\"缺少 path\"}\n"},
      {"   ", 400, "{\"error\":\"缺少 path\"}\n"},
      {root + "/v/note.txt", 400, notImage},
      {root + "/v.d/noext", 400, notImage},
      {root + "/v/a.JPG.txt", 400, notImage},
      {root + "/v/../secret.jpg", 403, outside},
      {root + "/v/../../etc/x.png", 403, outside},
      {root + "/vx/x.jpg", 403, outside},         // sibling folder sharing the prefix
      {root + "/ab/y.jpg", 403, outside},         // folder /a does not admit /ab
      {root + "/V/a.JPG", 403, outside},          // letter case counts on this system
      {root + "/secret.jpg", 403, outside},
      {"relative/a.jpg", 403, outside},
      {root + "/v/link.jpg", 403, outside},       // a link inside that leads out
      {root + "/v/up/secret.jpg", 403, outside},  // through a folder link
      {root + "/v/up/vx/x.jpg", 403, outside},
      {root + "/v/text.jpg", 400, notImage},      // an image name for a text file
      {root + "/v/missing.jpg", 404, "404 page not found\n"},
      {root + "/v/fifo.jpg", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto r = image(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.path;
  }
}

TEST(StatsEndpoint, OverHTTP) {
  Served s;
  std::string a = s.addAccount("甲");
  s.addAccount("乙");
  // Turns on one of the two accounts, which is why "enabled" is 1 while accCount is 2.
  ASSERT_TRUE(s.app->store().SetAccountOptions(a, true, std::nullopt, std::nullopt));
  // Recorded "now": counted as today unless the day changes while the test runs.
  std::string before = localMinuteStamp(Time::now().unix());
  ASSERT_TRUE(s.app->store().MarkPublished("k1", a, "甲", "一", "", before));
  // The old record counts towards the total and the recent list but must stay out of today's
  // number.
  ASSERT_TRUE(s.app->store().MarkPublished("k2", a, "甲", "二", "", "2001-01-01 00:00"));
  auto r = s.get("/api/stats");
  std::string after = localMinuteStamp(Time::now().unix());
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["total"], 2);
  EXPECT_EQ(j["enabled"], 1);
  EXPECT_EQ(j["accCount"], 2);
  ASSERT_EQ(j["days"].size(), 7u);
  // The first ten characters are the date. If it changed between the two stamps, today's figures
  // are ambiguous and are left unchecked. The last of the seven days is today, labelled with month
  // and day: "2026-01-02 03:04" gives "01-02".
  if (before.substr(0, 10) == after.substr(0, 10)) {
    EXPECT_EQ(j["today"], 1);
    EXPECT_EQ(j["days"][6]["date"], before.substr(5, 5));
    EXPECT_EQ(j["days"][6]["count"], 1);
  }
  ASSERT_EQ(j["recent"].size(), 2u);
  // The newest record comes first, so today's video precedes the one from 2001.
  EXPECT_EQ(j["recent"][0]["title"], "一");
  EXPECT_EQ(j["accounts"][0]["count"], 2);
}

}  // namespace
}  // namespace lanwo::app

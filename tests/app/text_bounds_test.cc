// Texts a request may store are bounded, and so are application log lines: one request must
// not be able to inflate the store file and every later state view.
#include <sys/stat.h>

#include <functional>

#include "base/text.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

namespace {

// The names e0, e1 and so on are distinct, so n is the number of entries the request adds to the
// table.
std::string endpointsWith(size_t n) {
  Json ep = Json::object();
  for (size_t i = 0; i < n; ++i) ep["e" + std::to_string(i)] = "/p";
  return toJSON(Json{{"endpoints", ep}});
}

// The count is in copies, not bytes: 1400 copies of a three-byte character make 4200 bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

int64_t fileSize(const std::string& path) {
  // A failed stat gives -1, which keeps a missing file apart from an empty one.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

TEST(TextBounds, SettingsTextsAreRefusedAboveTheirBound) {
  Served s;
  const std::string path4096(4096, 'p');
  const std::string path4097(4097, 'p');
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // for 400
  };
  const Case cases[] = {
      {"path at the bound", toJSON(Json{{"browserPath", "/" + std::string(4095, 'b')}}), 200, ""},
      {"path above the bound", toJSON(Json{{"browserPath", "/" + path4096}}), 400,
       "参数格式错误: browserPath 过长（最多 4096 字节）"},
      {"path of 4 MiB", toJSON(Json{{"browserPath", std::string(4u << 20, 'x')}}), 400,
       "参数格式错误: browserPath 过长（最多 4096 字节）"},
      {"path counted in bytes", toJSON(Json{{"browserPath", repeat("浏", 1400)}}), 400,
       "参数格式错误: browserPath 过长（最多 4096 字节）"},
      {"download address at the bound", toJSON(Json{{"downloadUrl", "https://" + std::string(4088, 'd')}}), 200, ""},
      {"download address above the bound", toJSON(Json{{"downloadUrl", "https://" + path4096}}), 400,
       "参数格式错误: downloadUrl 过长（最多 4096 字节）"},
      {"login address above the bound", toJSON(Json{{"loginUrl", "https://" + path4096}}), 400,
       "参数格式错误: loginUrl 过长（最多 4096 字节）"},
      {"endpoint template at the bound", toJSON(Json{{"endpoints", {{"home", path4096}}}}), 200, ""},
      {"endpoint template above the bound", toJSON(Json{{"endpoints", {{"home", path4097}}}}), 400,
       "参数格式错误: endpoints.home 过长（最多 4096 字节）"},
      {"endpoint name at the bound", toJSON(Json{{"endpoints", {{std::string(256, 'n'), "/x"}}}}), 200, ""},
      {"endpoint name above the bound", toJSON(Json{{"endpoints", {{std::string(257, 'n'), "/x"}}}}), 400,
       "参数格式错误: endpoints 名称 过长（最多 256 字节）"},
      // The table always holds the 8 default names too.
      {"64 endpoints with the defaults", endpointsWith(56), 200, ""},
      {"65 endpoints with the defaults", endpointsWith(57), 400, "参数格式错误: endpoints 项数过多（最多 64 项）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because the accepted cases before it have changed the settings.
    const std::string before = toJSON(mp::settingsJSON(s.app->store().Settings()));
    Reply r = s.post("/api/settings", c.body);
    // Just the first 200 bytes of the reply go into the failure message, which keeps it readable
    // if a reply is very long.
    ASSERT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_EQ(r.json(), (Json{{"error", c.error}}));
      // A refused request must leave every setting as it was, not just the one that was too long.
      EXPECT_EQ(toJSON(mp::settingsJSON(s.app->store().Settings())), before);
    }
  }
  // 64 << 10 is 65536 bytes. The accepted values of about 4 KiB fit easily, while a single stored
  // value of 4 MiB would exceed it many times over.
  EXPECT_LT(fileSize(s.app->store().path()), 64 << 10);
}

TEST(TextBounds, VideoFolderIsRefusedAboveTheBound) {
  Served s;
  mp::Account a;
  a.userName = "gh_1";
  a.token = "t";
  auto acc = s.app->store().Upsert(a);
  ASSERT_TRUE(acc) << acc.error().message();
  // The account was given no id, so the requests use the one in the record that Upsert returns.
  const std::string id = acc->id;
  auto dirBody = [&](const std::string& dir) { return toJSON(Json{{"id", id}, {"dir", dir}}); };
  // An ordinary folder is accepted first, which shows that the refusals below come from the length
  // and not from the account or the shape of the body.
  ASSERT_EQ(s.post("/api/account/videodir", dirBody("/videos/a")).status, 200);

  struct Case {
    const char* name;
    std::string dir;
    int status;
  };
  // The leading "/" counts: with 4095 more bytes the value is exactly 4096, with 4096 more it is
  // 4097 and refused.
  const Case cases[] = {
      {"at the bound", "/" + std::string(4095, 'v'), 200},
      {"above the bound", "/" + std::string(4096, 'v'), 400},
      {"4 MiB", std::string(4u << 20, 'v'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is put back through the store before each case. Otherwise the 4096-byte value
    // accepted in the first case would still be there when the refused cases compare with
    // "/videos/a".
    ASSERT_TRUE(s.app->store().SetVideoDir(id, "/videos/a"));
    Reply r = s.post("/api/account/videodir", dirBody(c.dir));
    ASSERT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 200) {
      EXPECT_EQ(s.app->store().Get(id)->videoDir, c.dir);
    } else {
      // The message names the request's field, dir, not the store's videoDir.
      EXPECT_EQ(r.json(), (Json{{"error", "参数格式错误: dir 过长（最多 4096 字节）"}}));
      EXPECT_EQ(s.app->store().Get(id)->videoDir, "/videos/a");
    }
  }
  // Repeated oversized posts leave the file small.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.post("/api/account/videodir", dirBody(std::string(1u << 20, 'w'))).status, 400);
  EXPECT_LT(fileSize(s.app->store().path()), 64 << 10);
}

// Every endpoint that stores a text of the request: a value one byte over its bound (and a
// huge one) is refused with 400 naming it, and store.json is left as it was; a value at the
// bound is stored.
TEST(TextBounds, EveryStoredTextIsRefusedAboveItsBound) {
  Served s;
  mp::Account a;
  a.userName = "gh_1";
  a.nickName = "甲";
  a.token = "t";
  auto acc = s.app->store().Upsert(a);
  ASSERT_TRUE(acc) << acc.error().message();
  const std::string id = acc->id;
  // Group, note and folder get known values first, so the store file already holds texts that a
  // refused request could wrongly replace.
  ASSERT_TRUE(s.app->store().SetAccountOptions(id, std::nullopt, std::string("g0"), std::string("n0")));
  ASSERT_TRUE(s.app->store().SetVideoDir(id, "/videos/a"));

  const std::string over(4097, 'x'), at(4096, 'y'), huge(4u << 20, 'z');
  // 1366 characters of 3 bytes are 4098 bytes, the smallest count that passes the bound; 1365
  // would be 4095. A limit counted in characters would let this value through.
  const std::string wideOver = repeat("岚", 1366);  // 4098 bytes in fewer characters
  // Builds the expected message from the field's name and its bound, so err("note", 4096) gives
  // the text for a note longer than 4096 bytes.
  auto err = [](const std::string& name, size_t n) {
    return "参数格式错误: " + name + " 过长（最多 " + std::to_string(n) + " 字节）";
  };
  struct Case {
    const char* name;
    std::string path;
    Json body;
    std::string error;  // "" when the value fits and is stored
    // Null for the refused cases, which compare the store file instead and do not call it.
    std::function<bool()> stored;  // for a fitting value: the store holds it
  };
  // The row with a group too long beside a fitting note and a disabled flag checks that a request
  // is refused as a whole: none of its good values may be stored. The fitting cases come last and
  // read the value back from the store.
  const std::vector<Case> cases = {
      {"options note", "/api/account/options", Json{{"id", id}, {"note", over}}, err("note", 4096), nullptr},
      {"options note, huge", "/api/account/options", Json{{"id", id}, {"note", huge}}, err("note", 4096), nullptr},
      {"options note in bytes", "/api/account/options", Json{{"id", id}, {"note", wideOver}}, err("note", 4096),
       nullptr},
      {"options group", "/api/account/options", Json{{"id", id}, {"group", over}}, err("group", 4096), nullptr},
      {"options group beside a fitting note", "/api/account/options",
       Json{{"id", id}, {"group", over}, {"note", "fits"}, {"disabled", true}}, err("group", 4096), nullptr},
      {"bulk group", "/api/accounts/batch", Json{{"ids", {id}}, {"action", "group"}, {"value", over}},
       err("value", 4096), nullptr},
      {"bulk group, huge", "/api/accounts/batch", Json{{"ids", {id}}, {"action", "group"}, {"value", huge}},
       err("value", 4096), nullptr},
      {"video folder", "/api/account/videodir", Json{{"id", id}, {"dir", "/" + std::string(4096, 'v')}},
       err("dir", 4096), nullptr},
      {"settings browserPath", "/api/settings", Json{{"browserPath", over}}, err("browserPath", 4096), nullptr},
      {"settings downloadUrl", "/api/settings", Json{{"downloadUrl", over}}, err("downloadUrl", 4096), nullptr},
      {"settings loginUrl", "/api/settings", Json{{"loginUrl", over}}, err("loginUrl", 4096), nullptr},
      {"settings endpoint", "/api/settings", Json{{"endpoints", {{"home", over}}}}, err("endpoints.home", 4096),
       nullptr},
      {"settings endpoint name", "/api/settings", Json{{"endpoints", {{std::string(257, 'n'), "/x"}}}},
       err("endpoints 名称", 256), nullptr},
      {"switch nickName", "/api/account/switch", Json{{"id", id}, {"nickName", std::string(257, 'k')}},
       err("nickName", 256), nullptr},
      // At the bounds: stored.
      {"options note at the bound", "/api/account/options", Json{{"id", id}, {"note", at}}, "",
       [&] { return s.app->store().Get(id)->note == at; }},
      {"options group at the bound", "/api/account/options", Json{{"id", id}, {"group", at}}, "",
       [&] { return s.app->store().Get(id)->group == at; }},
      {"bulk group at the bound", "/api/accounts/batch",
       Json{{"ids", {id}}, {"action", "group"}, {"value", std::string(4096, 'w')}}, "",
       [&] { return s.app->store().Get(id)->group == std::string(4096, 'w'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file's bytes are compared, so a change to any stored field shows, even one the request
    // did not name. It is read again for each case because fitting values rewrite it.
    const std::string before = lanwo::testing::readFile(s.app->store().path());
    // Rules out an empty read, with which the comparison below could pass without showing
    // anything.
    ASSERT_FALSE(before.empty());
    Reply r = s.post(c.path, toJSON(c.body));
    if (c.error.empty()) {
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
      EXPECT_TRUE(c.stored());
      // A fitting value is meant to change the file, so the checks for refused requests are
      // skipped.
      continue;
    }
    ASSERT_EQ(r.status, 400) << r.body.substr(0, 200);
    EXPECT_EQ(r.json(), (Json{{"error", c.error}}));
    EXPECT_EQ(lanwo::testing::readFile(s.app->store().path()), before);
  }
  // Nothing was started on the way, and the file stayed small.
  EXPECT_TRUE(s.app->tasks().Recent().empty());
  EXPECT_LT(fileSize(s.app->store().path()), 64 << 10);
}

TEST(TextBounds, LogLinesAreCutAt4000Characters) {
  TempDir dir;
  auto a = app::App::create(dir.path(), dir / "data", false);
  ASSERT_TRUE(a) << a.error().message();
  // The first * opens the result and the second the owning pointer. The reference is valid as long
  // as a lives, which is to the end of the test.
  auto& app = **a;
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The ellipsis comes on top of the 4000 kept characters, so a cut line has 4001. A line of
  // exactly 4000 is kept whole, with no ellipsis.
  const Case cases[] = {
      {"short", "设置已更新", "设置已更新"},
      {"exactly 4000", std::string(4000, 'x'), std::string(4000, 'x')},
      {"4001 ASCII", std::string(4001, 'x'), std::string(4000, 'x') + "…"},
      {"4 MiB", std::string(4u << 20, 'y'), std::string(4000, 'y') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.log(c.text);
    // The line just written is the last one in the log, so earlier lines do not matter.
    EXPECT_EQ(app.Logs().back().text, c.want);
  }
  // Characters, not bytes: a cut never splits one.
  const std::string wide = repeat("岚", 4500);
  // The prefix is 3 characters, so the whole line has 4503. The cut keeps the prefix and 3997 of
  // the repeated characters, then adds the ellipsis.
  app.logf("目录：{}", wide);
  const std::string got = app.Logs().back().text;
  // 4001 characters are 12003 bytes here, since each one takes 3. A cut at 4000 bytes would fail
  // this count and would also end inside a character, because 4000 is not a multiple of 3.
  EXPECT_EQ(charCount(got), 4001u);
  EXPECT_TRUE(isValidUTF8(got));
  // The last character before the ellipsis must be a whole one.
  EXPECT_TRUE(endsWith(got, "岚…"));
  EXPECT_TRUE(startsWith(got, "目录：岚"));
}

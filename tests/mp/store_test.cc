// The account store against real files in a temporary folder.
#include "mp/store.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "mp/origin.h"
#include "mp/profiles.h"
#include "mp/store_fixtures.h"
#include "support/files.h"

namespace lanwo::mp {
namespace {

using lanwo::testing::readFile;
using lanwo::testing::TempDir;
using lanwo::testing::writeFile;

using fixtures::acc;
using fixtures::open;

// Reduces accounts to their ids in the order given, so one equality check covers both which
// accounts are there and how they are ordered.
std::vector<std::string> ids(const std::vector<Account>& v) {
  std::vector<std::string> out;
  for (const auto& a : v) out.push_back(a.id);
  return out;
}

// Yields member names in iteration order. The file checks below expect lists such as accounts,
// activeId, settings, published, which is not alphabetical, so they rely on the Json type keeping
// the order of the document.
std::vector<std::string> keysOf(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

using StoreTest = fixtures::StoreFolder;

// Opening a store only reads: a missing store.json means an empty account list and default
// settings, and the file appears with the first change. The nested path a/b/data does not exist
// beforehand, so the missing parent folders have to be created as well.
TEST_F(StoreTest, MissingFileOpensEmptyWithDefaultsAndFirstChangeCreatesIt) {
  std::string dir = tmp.sub("a/b/data");
  auto st = open(dir);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Accounts().empty());
  EXPECT_FALSE(st->Active());
  EXPECT_EQ(st->ActiveID(), "");
  EXPECT_TRUE(st->PublishedList().empty());
  auto s = st->Settings();
  auto d = defaultSettings();
  EXPECT_EQ(s.endpoints, d.endpoints);
  EXPECT_EQ(s.loginUrl, ConsoleRoot());
  EXPECT_TRUE(s.keepBrowser);
  EXPECT_EQ(s.timeoutSec, 30);
  EXPECT_EQ(s.maxBrowsers, kDefaultMaxBrowsers);
  EXPECT_FALSE(s.draftOnly || s.mockMode || s.autoSwitch);
  EXPECT_EQ(s.endpoints.size(), 8u);
  EXPECT_EQ(s.endpoints.at("base"), consoleOrigin());
  // Has to be checked before the Upsert below, which saves and so creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir + "/store.json"));

  ASSERT_TRUE(st->Upsert(acc("gh_1")));
  EXPECT_TRUE(std::filesystem::exists(dir + "/store.json"));
  // Looks for temporary files remaining beside store.json after a successful save; the list has to
  // be empty.
  EXPECT_EQ(lanwo::testing::tempLeftovers(dir), std::vector<std::string>{});
}

TEST_F(StoreTest, DataDirectoryThatCannotBeMadeIsReported) {
  // A regular file stands where the parent folder would have to be, so creating file/data beneath
  // it must fail whatever the user's permissions are.
  writeFile(tmp.sub("file"), "x");
  auto st = Store::OpenStore(tmp.sub("file/data"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("创建数据目录失败: ")) << st.error().message();
}

TEST_F(StoreTest, SettingsWithoutEndpointsAreIgnoredWhole) {
  // The settings object has no endpoints member, and that alone makes the loader drop it whole.
  // The 99 seconds, the browser path and keepBrowser=false all give way to defaults, which the
  // checks below read as 30, "" and true.
  writeFile(file(), R"({"accounts":null,"activeId":"","settings":{"browserPath":"/opt/b","timeoutSec":99,"keepBrowser":false}})");
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  auto s = st->Settings();
  EXPECT_EQ(s.browserPath, "");
  EXPECT_EQ(s.timeoutSec, 30);
  EXPECT_TRUE(s.keepBrowser);
  EXPECT_EQ(s.endpoints, defaultEndpoints());
}

TEST_F(StoreTest, MissingDefaultEndpointIsAddedAndEmptyOneStaysUntilSetSettings) {
  // Loading fills in default endpoints whose names are absent, but a name that is present with an
  // empty value stays empty. "home" and "publish" are among the 8 default names and "extra" is
  // not, so the merged map has 8 + 1 = 9 entries.
  writeFile(file(), R"({"accounts":[],"activeId":"","settings":{"browserPath":"/opt/b","timeoutSec":12,
    "endpoints":{"home":"","publish":"/custom","extra":"/x"}}})");
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  auto s = st->Settings();
  EXPECT_EQ(s.browserPath, "/opt/b");
  EXPECT_EQ(s.timeoutSec, 12);
  auto d = defaultEndpoints();
  EXPECT_EQ(s.endpoints.at("home"), "");
  EXPECT_EQ(s.endpoints.at("publish"), "/custom");
  EXPECT_EQ(s.endpoints.at("extra"), "/x");
  EXPECT_EQ(s.endpoints.at("createDraft"), d.at("createDraft"));
  EXPECT_EQ(s.endpoints.at("base"), d.at("base"));
  EXPECT_EQ(s.endpoints.size(), 9u);

  // Passing the loaded settings straight back is enough to change them: SetSettings replaces the
  // blank "home" with its default, which loading did not do. Values that are not blank, "extra"
  // included, go through unchanged.
  ASSERT_TRUE(st->SetSettings(s));
  s = st->Settings();
  EXPECT_EQ(s.endpoints.at("home"), d.at("home"));
  EXPECT_EQ(s.endpoints.at("publish"), "/custom");
  EXPECT_EQ(s.endpoints.at("extra"), "/x");
}

TEST_F(StoreTest, SetSettingsNormalises) {
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  // One row of input and the values expected after SetSettings. A timeout of zero or less becomes
  // 30, while 1 is kept, so no higher minimum applies. Only an empty login address gets the
  // default: the single space in the last row is stored as it is.
  struct Case {
    int64_t timeout;
    std::string loginUrl;
    int64_t wantTimeout;
    std::string wantLogin;
  };
  for (const Case& c : std::vector<Case>{{0, "", 30, ConsoleRoot()},
                                         {-4, "", 30, ConsoleRoot()},
                                         {45, "http://x/", 45, "http://x/"},
                                         {1, " ", 1, " "}}) {
    // Starts from a plain Settings and not from defaultSettings(), so the endpoint map holds just
    // the three names set below and SetSettings has to supply the others, such as "uploadImage".
    Settings s;
    s.timeoutSec = c.timeout;
    s.loginUrl = c.loginUrl;
    s.keepBrowser = false;
    s.browserPath = "D:\\tools";
    s.autoSwitch = true;
    // For a default name, whitespace alone counts as blank, so "home" falls back to its default.
    // This differs from the login address, where a space is taken as a value.
    s.endpoints = {{"home", "  \t"}, {"videoList", "/v"}, {"mine", ""}};
    ASSERT_TRUE(st->SetSettings(s));
    auto got = st->Settings();
    EXPECT_EQ(got.timeoutSec, c.wantTimeout);
    EXPECT_EQ(got.loginUrl, c.wantLogin);
    EXPECT_FALSE(got.keepBrowser);
    EXPECT_TRUE(got.autoSwitch);
    EXPECT_EQ(got.browserPath, "D:\\tools");
    EXPECT_EQ(got.endpoints.at("home"), defaultEndpoints().at("home"));
    EXPECT_EQ(got.endpoints.at("videoList"), "/v");
    EXPECT_EQ(got.endpoints.at("mine"), "");  // names outside the defaults are taken as given
    EXPECT_EQ(got.endpoints.at("uploadImage"), defaultEndpoints().at("uploadImage"));
    // And the file says the same.
    auto again = open(tmp.path());
    // The second store has nothing but the file to go by, so equal endpoints show that the
    // normalised map was saved, not the one passed in.
    auto fs = again->Settings();
    EXPECT_EQ(fs.timeoutSec, c.wantTimeout);
    EXPECT_EQ(fs.endpoints, got.endpoints);
  }
}

// An Upsert that finds an existing account takes over the session data (token, cookies, source,
// validity, times) and leaves what the user set locally alone: note, group, disabled flag, quota,
// published count, video folder and sort.
TEST_F(StoreTest, UpsertByUserNameUpdatesInPlaceAndKeepsLocalOptions) {
  auto st = open(tmp.path());
  auto first = st->Upsert(acc("gh_a", "A"));
  auto second = st->Upsert(acc("gh_b", "B"));
  ASSERT_TRUE(first && second);
  // These calls give the local fields values that differ from those in the update below, so an
  // overwrite would show: for example the limit is 7 here and 99 there, and disabled is true here
  // and false there.
  ASSERT_TRUE(st->SetAccountOptions(second->id, true, "grp", "note"));
  ASSERT_TRUE(st->SetQuota(second->id, 7));
  ASSERT_TRUE(st->IncPublished(second->id));
  ASSERT_TRUE(st->SetVideoDir(second->id, "/videos"));
  ASSERT_TRUE(st->MoveAccount(second->id, -1));  // gives both a sort value
  int64_t sortBefore = st->Get(second->id)->sort;

  // The record carries no profile folder, and its user name is padded with spaces. It can match
  // the stored "gh_b" only if the name is trimmed before the comparison; otherwise a third account
  // would be added.
  Account upd = acc("  gh_b ", "", "");
  upd.token = "new-token";
  upd.cookies = std::vector<Cookie>{{"n", "v", "d", "/", 12.5, true, false}};
  upd.source = "同登录态切换";
  upd.valid = true;
  upd.headImg = "http://img";
  upd.loginAt = Time::fromUnix(1800000000);
  upd.lastCheck = Time::fromUnix(1800000001);
  upd.note = "ignored";
  upd.group = "ignored";
  upd.publishLimit = 99;
  upd.disabled = false;
  auto got = st->Upsert(upd);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->id, second->id);
  auto stored = st->Get(second->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, "new-token");
  ASSERT_TRUE(stored->cookies);
  ASSERT_EQ(stored->cookies->size(), 1u);
  EXPECT_EQ((*stored->cookies)[0].value, "v");
  EXPECT_EQ(stored->source, "同登录态切换");
  EXPECT_TRUE(stored->valid);
  EXPECT_EQ(stored->loginAt, Time::fromUnix(1800000000));
  EXPECT_EQ(stored->lastCheck, Time::fromUnix(1800000001));
  EXPECT_EQ(stored->nickName, "B");  // empty in the record: kept
  EXPECT_EQ(stored->headImg, "http://img");
  EXPECT_EQ(stored->userName, "gh_b");
  EXPECT_EQ(stored->note, "note");
  EXPECT_EQ(stored->group, "grp");
  EXPECT_TRUE(stored->disabled);
  EXPECT_EQ(stored->publishLimit, 7);
  EXPECT_EQ(stored->published, 1);
  EXPECT_EQ(stored->videoDir, "/videos");
  EXPECT_EQ(stored->sort, sortBefore);
  // Upsert returns the merged account, local fields included, and not the record it was handed.
  // Callers can use the result without a second Get.
  EXPECT_EQ(*got, *stored);
  // Same position in stored order: still two accounts, reloaded order unchanged.
  auto re = open(tmp.path());
  EXPECT_EQ(re->Accounts().size(), 2u);
  EXPECT_EQ(ids(re->Accounts()), ids(st->Accounts()));
}

// The profile folder is the second way to find an existing account. It counts only while the
// stored account has no user name; a user name in the incoming record does not prevent the match,
// so an account first saved without a name can receive one later.
TEST_F(StoreTest, UpsertMatchingByProfileDir) {
  struct Case {
    std::string name;
    std::string storedUser;
    std::string recordUser;
    std::string recordProfile;
    bool updates;
  };
  const std::vector<Case> cases = {
      {"both user names empty, same profile", "", "", "/d/profiles/p1", true},
      {"stored has a user name", "gh_s", "", "/d/profiles/p1", false},
      {"record has another user name", "", "gh_r", "/d/profiles/p1", true},
      {"different profile", "", "", "/d/profiles/p2", false},
      {"empty profile never matches", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps accounts of earlier rows from matching later ones, as most
    // rows use the same profile path.
    TempDir d;
    auto st = open(d.path());
    // In the last row the stored profile is emptied too. Both sides are then equal but empty, and
    // that must still add a second account, or accounts without a profile would merge into each
    // other.
    Account s = acc(c.storedUser, "stored", c.name == "empty profile never matches" ? "" : "/d/profiles/p1");
    auto stored = st->Upsert(s);
    ASSERT_TRUE(stored);
    auto got = st->Upsert(acc(c.recordUser, "rec", c.recordProfile));
    ASSERT_TRUE(got);
    EXPECT_EQ(st->Accounts().size(), c.updates ? 1u : 2u);
    // An update keeps the stored id and an added account gets its own, so the ids are equal
    // exactly when the row expects an update.
    EXPECT_EQ(got->id == stored->id, c.updates);
  }
}

// User name and nickname lose surrounding spaces, tabs and newlines. An account without an id gets
// a generated one, while an id that comes with the record is used as given. The first account
// becomes active and later ones do not take that over.
TEST_F(StoreTest, UpsertTrimsGivesIdsAndFirstBecomesActive) {
  auto st = open(tmp.path());
  Account a = acc(" gh_x\n", "\t昵称 ");
  auto got = st->Upsert(a);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->userName, "gh_x");
  EXPECT_EQ(got->nickName, "昵称");
  EXPECT_TRUE(std::regex_match(got->id, std::regex("[0-9a-f]{12}"))) << got->id;
  EXPECT_EQ(st->ActiveID(), got->id);
  auto second = st->Upsert(acc("gh_y"));
  ASSERT_TRUE(second);
  EXPECT_EQ(st->ActiveID(), got->id);
  Account withId = acc("gh_z");
  withId.id = "given";
  EXPECT_EQ(st->Upsert(withId)->id, "given");
}

TEST_F(StoreTest, NewIDIsTwelveHexDigitsAndUnique) {
  // The set drops repeats, so a size of 200 after 200 inserts proves that none occurred. Twelve
  // hex digits give 48 bits, which makes a chance repeat among 200 random ids negligible.
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string id = newID();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(StoreTest, RemoveMovesActiveToFirstRemaining) {
  auto st = open(tmp.path());
  auto a = st->Upsert(acc("a"));
  auto b = st->Upsert(acc("b"));
  auto c = st->Upsert(acc("c"));
  // The middle account is made active so that both cases can follow: removing "a" leaves the
  // active id alone, and removing "b" must pass it to "c", the first one remaining.
  ASSERT_TRUE(st->SetActive(b->id));
  ASSERT_TRUE(st->Remove(a->id));  // not active: active stays
  EXPECT_EQ(st->ActiveID(), b->id);
  ASSERT_TRUE(st->Remove(b->id));
  EXPECT_EQ(st->ActiveID(), c->id);
  // With no account left to take over, the active id is cleared to an empty string, and Active()
  // then has nothing to return.
  ASSERT_TRUE(st->Remove(c->id));
  EXPECT_EQ(st->ActiveID(), "");
  EXPECT_FALSE(st->Active());
  auto re = open(tmp.path());
  EXPECT_TRUE(re->Accounts().empty());
  EXPECT_EQ(re->ActiveID(), "");
}

TEST_F(StoreTest, ActiveFallsBackToFirstStoredAndActiveIdIsKept) {
  // The active id names no stored account. ActiveID() still returns it as stored, while Active()
  // falls back to the first account, so the two can disagree. The sort values 5 and 0 make display
  // order the reverse of stored order, which shows which of them the fallback uses.
  writeFile(file(), R"({"accounts":[{"id":"x1","sort":5},{"id":"x2","sort":0}],"activeId":"gone"})");
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ActiveID(), "gone");
  ASSERT_TRUE(st->Active());
  EXPECT_EQ(st->Active()->id, "x1");  // stored order, not display order
  ASSERT_TRUE(st->SetActive("x2"));
  EXPECT_EQ(st->Active()->id, "x2");
}

// A folder moved aside whose deletion did not finish (the program ended meanwhile) goes at
// the next start's orphan clean-up; the accounts' own folders stay.
TEST_F(StoreTest, LeftoverRemovedFolderGoesAtTheNextCleanup) {
  const std::string data = tmp.sub("data");
  std::filesystem::create_directories(data + "/profiles/.removed-p1-0a1b2c3d4e5f/Default");
  writeFile(data + "/profiles/.removed-p1-0a1b2c3d4e5f/Default/Cookies", "x");
  std::filesystem::create_directories(data + "/profiles/p2/Default");
  auto st = open(data);
  // The clean-up decides by the accounts' profile folders, so p2 needs an account that points to
  // it; without one it would count as an orphan too.
  ASSERT_TRUE(st->Upsert(acc("b", "", data + "/profiles/p2")));
  // The result is the number of folders removed: 1 for the moved-aside folder, while p2 is not
  // counted.
  EXPECT_EQ(CleanupOrphanProfiles(data, st->Accounts()), 1);
  EXPECT_FALSE(std::filesystem::exists(data + "/profiles/.removed-p1-0a1b2c3d4e5f"));
  EXPECT_TRUE(std::filesystem::exists(data + "/profiles/p2/Default"));
}

// Operations that take an account id share one error text, which includes the id. One real account
// is stored so that the failures come from the unknown id and not from an empty store.
TEST_F(StoreTest, MissingAccountIsReportedByEveryOperation) {
  auto st = open(tmp.path());
  ASSERT_TRUE(st->Upsert(acc("a")));
  std::string before = readFile(file());
  // The calls are wrapped to a common Status signature so that one loop can check them.
  // ResetPublished is not in the list because it accepts an unknown id.
  const std::vector<std::pair<std::string, std::function<Status()>>> ops = {
      {"SetActive", [&] { return st->SetActive("nope"); }},
      {"Remove", [&] { return st->Remove("nope"); }},
      {"UpdateToken", [&] { return st->UpdateToken("nope", "t", std::nullopt, std::nullopt); }},
      {"SetVideoDir", [&] { return st->SetVideoDir("nope", "/v"); }},
      {"SetQuota", [&] { return st->SetQuota("nope", 1); }},
      {"IncPublished", [&] { return st->IncPublished("nope"); }},
      {"SetAccountOptions", [&] { return st->SetAccountOptions("nope", true, std::nullopt, std::nullopt); }},
      {"MoveAccount", [&] { return st->MoveAccount("nope", 1); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto s = op();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "账号不存在: nope");
  }
  // Compares the whole file, so an operation that fails must leave the saved state byte for byte
  // as it was.
  EXPECT_EQ(readFile(file()), before);
}

TEST_F(StoreTest, DisplayOrderSortThenNewestLogin) {
  // Sort goes upwards, then the later login comes first. new0's 08:00:01 at +08:00 is 00:00:01
  // UTC, one second after old0, so it goes ahead of it. s1 and same1 tie on both values and keep
  // their stored order, which needs a stable sort.
  writeFile(file(), R"({"accounts":[
    {"id":"old0","sort":0,"loginAt":"2024-01-01T00:00:00Z"},
    {"id":"s1","sort":1,"loginAt":"2030-01-01T00:00:00Z"},
    {"id":"new0","sort":0,"loginAt":"2024-01-01T08:00:01+08:00"},
    {"id":"neg","sort":-1},
    {"id":"same1","sort":1,"loginAt":"2030-01-01T00:00:00Z"}
  ]})");
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  EXPECT_EQ(ids(st->Accounts()), (std::vector<std::string>{"neg", "new0", "old0", "s1", "same1"}));
  // The stored order is left alone.
  EXPECT_EQ(st->Active()->id, "old0");
}

TEST_F(StoreTest, MoveAccount) {
  // a and b share sort 0, so b with the newer login is shown first, and c with 9 comes last. The
  // display order b, a, c therefore differs from the stored order a, b, c.
  writeFile(file(), R"({"accounts":[
    {"id":"a","sort":0,"loginAt":"2024-01-01T00:00:00Z"},
    {"id":"b","sort":0,"loginAt":"2024-01-02T00:00:00Z"},
    {"id":"c","sort":9}
  ],"activeId":"a"})");
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  ASSERT_EQ(ids(st->Accounts()), (std::vector<std::string>{"b", "a", "c"}));

  // A step past either end changes nothing and writes nothing.
  std::filesystem::remove(file());
  // With the file deleted, any save would bring it back, so its absence afterwards proves that
  // nothing was written. c keeping its 9 also shows that a move past the end does not renumber.
  ASSERT_TRUE(st->MoveAccount("b", -1));
  ASSERT_TRUE(st->MoveAccount("c", 1));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(st->Get("c")->sort, 9);

  // The move works on the display order: b, a, c becomes b, c, a, and the accounts are then
  // numbered 0, 1, 2 by position. Without the renumbering, a and b would stay tied at 0 and login
  // time would still decide between them.
  ASSERT_TRUE(st->MoveAccount("c", -1));
  EXPECT_EQ(ids(st->Accounts()), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(st->Get("b")->sort, 0);
  EXPECT_EQ(st->Get("c")->sort, 1);
  EXPECT_EQ(st->Get("a")->sort, 2);
  // Stored order became the display order before the move.
  EXPECT_EQ(st->Active()->id, "a");
  // A fresh store must show the same order from the saved sort values. The move after it then
  // starts from distinct numbers, and swapping b with its neighbour gives c, b, a.
  auto re = open(tmp.path());
  EXPECT_EQ(ids(re->Accounts()), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(re->Active()->id, "a");
  ASSERT_TRUE(re->MoveAccount("b", 1));
  EXPECT_EQ(ids(re->Accounts()), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(StoreTest, QuotaAndPublishedCounts) {
  auto st = open(tmp.path());
  auto a = st->Upsert(acc("a"));
  auto b = st->Upsert(acc("b"));
  // Pairs of the limit passed in and the limit stored: a negative one is raised to 0, others are
  // kept.
  const std::vector<std::pair<int64_t, int64_t>> quotas = {{-5, 0}, {0, 0}, {3, 3}};
  for (auto [in, want] : quotas) {
    ASSERT_TRUE(st->SetQuota(a->id, in));
    EXPECT_EQ(st->Get(a->id)->publishLimit, want) << in;
  }
  for (int i = 0; i < 3; i++) ASSERT_TRUE(st->IncPublished(a->id));
  ASSERT_TRUE(st->IncPublished(b->id));
  // Reads through a new store, so the count of 3 has to come from the file: each increment is
  // saved, not just held in memory.
  EXPECT_EQ(open(tmp.path())->Get(a->id)->published, 3);

  std::filesystem::remove(file());
  ASSERT_TRUE(st->ResetPublished("unknown"));  // no error, file saved anyway
  EXPECT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(st->Get(a->id)->published, 3);
  ASSERT_TRUE(st->ResetPublished(b->id));
  EXPECT_EQ(st->Get(a->id)->published, 3);
  EXPECT_EQ(st->Get(b->id)->published, 0);
  // Raises b from 0 to 1 again, so that both accounts have a count above zero when the reset with
  // an empty id follows. That reset clears all accounts, whereas an id resets one.
  ASSERT_TRUE(st->IncPublished(b->id));
  ASSERT_TRUE(st->ResetPublished(""));
  auto re = open(tmp.path());
  EXPECT_EQ(re->Get(a->id)->published, 0);
  EXPECT_EQ(re->Get(b->id)->published, 0);
}

TEST_F(StoreTest, UpdateToken) {
  auto st = open(tmp.path());
  Account a = acc("gh_a", "Old");
  a.token = "T0";
  a.valid = true;
  a.cookies = std::vector<Cookie>{{"c", "1", "d", "/", -1, false, true}};
  auto stored = st->Upsert(a);
  ASSERT_TRUE(stored);

  Time before = Time::now();
  // An empty token records a failed check: the account becomes invalid and its check time moves
  // on, but the old token and cookies stay. The times taken before and after the call bracket
  // lastCheck, so no fixed clock is needed.
  ASSERT_TRUE(st->UpdateToken(stored->id, "", std::nullopt, std::nullopt));
  auto got = st->Get(stored->id);
  EXPECT_FALSE(got->valid);
  EXPECT_EQ(got->token, "T0");
  ASSERT_TRUE(got->cookies);
  EXPECT_EQ(got->cookies->size(), 1u);
  EXPECT_GE(got->lastCheck, before);
  EXPECT_LE(got->lastCheck, Time::now());

  // The token argument is what gets stored; the snapshot's own Token is not used. From the
  // snapshot come the nickname, trimmed, the picture and the user name, and an empty value leaves
  // the stored one in place.
  SessionSnapshot snap;
  snap.Token = "ignored";
  snap.NickName = "  New ";
  snap.HeadImg = "http://h";
  snap.UserName = "";  // empty: kept
  // An empty cookie list is a value and replaces the stored cookies, unlike std::nullopt, which
  // keeps them. The account ends up with a list that is present but has no entries.
  ASSERT_TRUE(st->UpdateToken(stored->id, "T1", std::vector<Cookie>{}, snap));
  got = open(tmp.path())->Get(stored->id);
  EXPECT_TRUE(got->valid);
  EXPECT_EQ(got->token, "T1");
  ASSERT_TRUE(got->cookies);
  EXPECT_TRUE(got->cookies->empty());
  EXPECT_EQ(got->nickName, "New");
  EXPECT_EQ(got->headImg, "http://h");
  EXPECT_EQ(got->userName, "gh_a");

  // Clears the snapshot first, so only UserName is filled in. Nickname "New" and the empty cookie
  // list from the previous call must then survive.
  snap = {};
  snap.UserName = "gh_b";
  ASSERT_TRUE(st->UpdateToken(stored->id, "T2", std::nullopt, snap));
  got = st->Get(stored->id);
  EXPECT_EQ(got->userName, "gh_b");
  EXPECT_EQ(got->nickName, "New");
  EXPECT_TRUE(got->cookies && got->cookies->empty());
}

TEST_F(StoreTest, AccountOptionsSetOnlyWhatIsGiven) {
  auto st = open(tmp.path());
  auto a = st->Upsert(acc("a"));
  // Each option is optional: std::nullopt leaves the field alone, while a given empty string
  // clears it, as the group shows further down. Group and note are trimmed.
  ASSERT_TRUE(st->SetAccountOptions(a->id, true, " g1 ", " n1 "));
  ASSERT_TRUE(st->SetAccountOptions(a->id, std::nullopt, std::nullopt, " x "));
  auto got = open(tmp.path())->Get(a->id);
  EXPECT_TRUE(got->disabled);
  EXPECT_EQ(got->group, "g1");
  EXPECT_EQ(got->note, "x");
  ASSERT_TRUE(st->SetAccountOptions(a->id, false, "", std::nullopt));
  got = st->Get(a->id);
  EXPECT_FALSE(got->disabled);
  EXPECT_EQ(got->group, "");
  EXPECT_EQ(got->note, "x");
  // Unlike group and note, the folder is not trimmed, since spaces can be a real part of a path.
  ASSERT_TRUE(st->SetVideoDir(a->id, "  /v d "));
  EXPECT_EQ(st->Get(a->id)->videoDir, "  /v d ");
}

TEST_F(StoreTest, Ledger) {
  auto st = open(tmp.path());
  EXPECT_FALSE(st->IsPublished("k"));
  EXPECT_FALSE(st->PublishedInfo("k"));
  ASSERT_TRUE(st->MarkPublished("/v/a.mp4|10|20", "id1", "N", "T", "", "2026-01-02 03:04"));
  ASSERT_TRUE(st->MarkPublished("material:9", "id1", "N", "T2", "9", "2026-01-02 03:05"));
  // Marks the first key again with another account and title. The later entry replaces the earlier
  // one, so three calls leave two entries.
  ASSERT_TRUE(st->MarkPublished("/v/a.mp4|10|20", "id2", "M", "T3", "", "2026-01-02 03:06"));
  auto re = open(tmp.path());
  EXPECT_TRUE(re->IsPublished("/v/a.mp4|10|20"));
  auto e = re->PublishedInfo("/v/a.mp4|10|20");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->accountId, "id2");
  EXPECT_EQ(e->title, "T3");
  EXPECT_EQ(re->PublishedList().size(), 2u);
  auto text = readFile(file());
  // Accounts have a "published" member of their own, so this text search identifies the ledger
  // only because this test stores no account. The same goes for the check after ClearPublished,
  // which must leave the member out and not write an empty object.
  EXPECT_NE(text.find("\"published\""), std::string::npos);
  ASSERT_TRUE(st->ClearPublished());
  EXPECT_TRUE(st->PublishedList().empty());
  EXPECT_EQ(readFile(file()).find("\"published\""), std::string::npos);
  EXPECT_TRUE(open(tmp.path())->PublishedList().empty());
}

// Unconfirmed sends: kept across a reopen under their own member (absent when there are none,
// so older files and older readers see the file they know), settled by the ledger entry.
TEST_F(StoreTest, UnconfirmedSendsAreKeptUntilTheLedgerSettlesThem) {
  auto st = open(tmp.path());
  // Saves one confirmed entry first, so there is a file to read and the absence of "unconfirmed"
  // is tested on a ledger in use.
  ASSERT_TRUE(st->MarkPublished("/v/old.mp4|1|2", "id1", "N", "old", "", "2026-01-02 03:04"));
  const std::string before = readFile(file());
  EXPECT_EQ(before.find("\"unconfirmed\""), std::string::npos);
  const LedgerEntry sent{"id1", "N", "T", "", "2026-01-02 03:05"};
  // An unconfirmed send is kept apart from the ledger, so IsPublished stays false for its key
  // until the publish is recorded.
  ASSERT_TRUE(st->MarkUnconfirmed("/v/a.mp4|10|20", sent));
  EXPECT_FALSE(st->IsPublished("/v/a.mp4|10|20"));
  auto re = open(tmp.path());
  ASSERT_TRUE(re->UnconfirmedInfo("/v/a.mp4|10|20"));
  EXPECT_EQ(*re->UnconfirmedInfo("/v/a.mp4|10|20"), sent);
  EXPECT_TRUE(re->IsPublished("/v/old.mp4|1|2"));
  auto root = parseJSON(readFile(file()));
  ASSERT_TRUE(root);
  EXPECT_EQ(keysOf(*root), (std::vector<std::string>{"accounts", "activeId", "settings", "unconfirmed", "published"}));
  // Recording the publish does two things for the key: it adds the ledger entry and drops the
  // unconfirmed one. The remaining checks use re and the file, because st is a separate store that
  // does not take part in this change.
  ASSERT_TRUE(re->RecordPublish("/v/a.mp4|10|20", sent, "id1"));
  EXPECT_FALSE(re->UnconfirmedInfo("/v/a.mp4|10|20"));
  EXPECT_TRUE(re->IsPublished("/v/a.mp4|10|20"));
  EXPECT_EQ(readFile(file()).find("\"unconfirmed\""), std::string::npos);
  EXPECT_TRUE(open(tmp.path())->UnconfirmedList().empty());
}

// Pins the exact form of the file: indentation, escapes, member names and their order, and how
// missing values are written. Adding, renaming or moving a stored member means changing these
// lists too.
TEST_F(StoreTest, FileForm) {
  auto st = open(tmp.path());
  Account a = acc("gh_a", "a<b>&c");
  a.cookies = std::vector<Cookie>{{"n", "v", ".weixin.qq.com", "/", 1700000000.25, true, true}};
  auto stored = st->Upsert(a);
  ASSERT_TRUE(stored);
  // Cookies are left unset here and must be written as null, which keeps them distinct from an
  // empty list after a reload.
  Account noCookies = acc("gh_b");
  ASSERT_TRUE(st->Upsert(noCookies));
  // The ledger keys are marked as z and then a, so finding a before z further down shows that they
  // are written sorted and not in the order of marking.
  ASSERT_TRUE(st->MarkPublished("z|1|2", "x", "n", "t", "", "2026-01-01 00:00"));
  ASSERT_TRUE(st->MarkPublished("a|1|2", "x", "n", "t", "", "2026-01-01 00:00"));
  std::string text = readFile(file());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("{\n  \"accounts\": [\n    {\n      \"id\": ")) << text.substr(0, 60);
  EXPECT_EQ(text.find_first_of("<>&"), std::string::npos);
  EXPECT_NE(text.find(R"("nickName": "a\u003cb\u003e\u0026c")"), std::string::npos);
  EXPECT_NE(text.find(R"("loginAt": "2023-11-14T22:13:20Z")"), std::string::npos);
  // A time that was never set is written as year 1, not as null or an empty string.
  EXPECT_NE(text.find(R"("lastCheck": "0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("cookies": null)"), std::string::npos);

  auto root = parseJSON(text);
  ASSERT_TRUE(root);
  EXPECT_EQ(keysOf(*root), (std::vector<std::string>{"accounts", "activeId", "settings", "published"}));
  EXPECT_EQ(keysOf((*root)["accounts"][0]),
            (std::vector<std::string>{"id", "nickName", "userName", "headImg", "token", "cookies", "profileDir",
                                      "source", "loginAt", "lastCheck", "valid", "note", "videoDir",
                                      "publishLimit", "published", "disabled", "group", "sort"}));
  EXPECT_EQ(keysOf((*root)["accounts"][0]["cookies"][0]),
            (std::vector<std::string>{"name", "value", "domain", "path", "expires", "httpOnly", "secure"}));
  EXPECT_EQ(keysOf((*root)["settings"]),
            (std::vector<std::string>{"browserPath", "downloadUrl", "keepBrowser", "loginUrl", "draftOnly",
                                      "timeoutSec", "endpoints", "mockMode", "autoSwitch", "maxBrowsers",
                                      "robotUrl", "robotKind", "schedule"}));
  EXPECT_EQ(keysOf((*root)["settings"]["schedule"]),
            (std::vector<std::string>{"on", "time", "group", "onlyUngrouped", "original", "intervalMin", "retry",
                                      "dayCap", "lastDate", "lastAt", "lastResult", "checkOn", "checkTime", "checkIds",
                                      "checkLastDate"}));
  EXPECT_EQ(keysOf((*root)["settings"]["endpoints"]),
            (std::vector<std::string>{"accountList", "accountSwitch", "base", "createDraft", "home", "publish",
                                      "uploadImage", "videoList"}));
  EXPECT_EQ(keysOf((*root)["published"]), (std::vector<std::string>{"a|1|2", "z|1|2"}));
  EXPECT_EQ(keysOf((*root)["published"]["a|1|2"]),
            (std::vector<std::string>{"accountId", "nickName", "title", "materialId", "at"}));
  // .25 is exact in binary, so the fraction can be compared with plain equality.
  EXPECT_EQ((*root)["accounts"][0]["cookies"][0]["expires"].get<double>(), 1700000000.25);
  // The indented form is exactly the two-space form of the same value.
  EXPECT_EQ(text, toJSONIndent(*root));

  // An empty store's file: the ledger member is left out.
  TempDir d2;
  auto empty = open(d2.path());
  // Saves without any change, since opening alone does not create the file.
  ASSERT_TRUE(empty->Save());
  auto e = parseJSON(readFile(d2.sub("store.json")));
  ASSERT_TRUE(e);
  EXPECT_EQ(keysOf(*e), (std::vector<std::string>{"accounts", "activeId", "settings"}));
}

TEST_F(StoreTest, AccountsNullOrEmptyListLoad) {
  // Each text has to load as an empty store with default endpoints, even a bare null at the top
  // level. The last one adds a member the store does not know, which must be skipped and not
  // reported as an error.
  for (std::string text : {R"({"accounts":null})", R"({"accounts":[]})", "{}", "null",
                           R"({"accounts":[],"published":null,"settings":null,"unknown":[1,{"x":2}]})"}) {
    SCOPED_TRACE(text);
    writeFile(file(), text);
    auto st = open(tmp.path());
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Accounts().empty());
    EXPECT_EQ(st->Settings().endpoints, defaultEndpoints());
  }
}

// Fills the members with awkward values, such as markup characters, control characters, time
// offsets, negative numbers and broken UTF-8, then compares a reopened store with them field by
// field.
TEST_F(StoreTest, RoundTripKeepsEveryMember) {
  auto st = open(tmp.path());
  std::vector<Account> want;
  {
    Account a;
    a.id = "0123456789ab";
    a.nickName = "名字<b>&\"q\"";
    a.userName = "gh_1";
    a.headImg = "http://h/1?a=1&b=2";
    a.token = "12345";
    a.cookies = std::vector<Cookie>{{"slave_sid", "v=1&x<y>", ".weixin.qq.com", "/", 1767225600.123456, true, true},
                                    {"s", "", "mp.weixin.qq.com", "/cgi", -1, false, false}};
    a.profileDir = "/data/profiles/p 1";
    a.source = "浏览器扫码";
    // The arguments are seconds, nanoseconds and the offset in seconds. 1767225600 is midnight UTC
    // on 2026-01-01, so +08:00 reads 08:00:00.123456789. The next line, one second and a half
    // later at -05:30, falls on 2025-12-31 at 18:30:01.5.
    a.loginAt = Time::fromUnix(1767225600, 123456789, 8 * 3600);
    a.lastCheck = Time::fromUnix(1767225601, 500000000, -(5 * 3600 + 30 * 60));
    a.valid = true;
    a.note = "备注\n第二行\t\\";
    a.videoDir = "/视频/目录";
    a.publishLimit = 5;
    a.published = 3;
    a.disabled = true;
    a.group = "组A";
    a.sort = 4;
    want.push_back(a);
  }
  {
    Account b;
    b.id = "ffffffffffff";
    // The explicit length is the full 3 + 2 + 3 bytes: "bad", two bytes that cannot occur in
    // UTF-8, and one three-byte character.
    b.nickName = std::string("bad\xff\xfe名", 8);
    b.userName = "gh_2";
    b.loginAt = Time::fromUnix(0, 1);  // 1970 with one nanosecond
    // An empty list, while the third account leaves its cookies unset. Both states have to come
    // back as they were, which the has_value() comparison below checks.
    b.cookies = std::vector<Cookie>{};
    b.sort = -2;
    want.push_back(b);
  }
  {
    Account c;
    c.id = "aaaaaaaaaaaa";
    c.userName = "gh_3";
    c.nickName = "\xe5\x90";  // cut in the middle of a character
    c.lastCheck = Time::fromUnix(1700000000, 0, 14 * 3600);
    want.push_back(c);
  }
  // The ids and user names all differ and no profile folder is shared, so each call adds an
  // account and none merges into an earlier one.
  for (const auto& a : want) ASSERT_TRUE(st->Upsert(a));
  ASSERT_TRUE(st->SetActive("ffffffffffff"));
  Settings s = defaultSettings();
  s.browserPath = "C:\\b <x>";
  s.downloadUrl = "https://d/x.7z?a=1&b=2";
  s.keepBrowser = false;
  s.loginUrl = "https://login/";
  s.draftOnly = true;
  s.timeoutSec = 77;
  s.endpoints["zzz"] = "/z";
  s.mockMode = true;
  s.autoSwitch = true;
  ASSERT_TRUE(st->SetSettings(s));
  ASSERT_TRUE(st->MarkPublished("/v/视频 1.mp4|123|1700000000", "0123456789ab", "名字", "标题<&>", "", "2026-01-02 03:04"));
  ASSERT_TRUE(st->MarkPublished("material:m9", "ffffffffffff", "n", "t", "m9", "2026-12-31 23:59"));

  auto re = open(tmp.path());
  ASSERT_TRUE(re);
  // Invalid UTF-8 comes back replaced, one U+FFFD for each byte.
  want[1].nickName = "bad\xef\xbf\xbd\xef\xbf\xbd名";
  want[2].nickName = "\xef\xbf\xbd\xef\xbf\xbd";
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    auto g = re->Get(w.id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->nickName, w.nickName);
    EXPECT_EQ(g->userName, w.userName);
    EXPECT_EQ(g->headImg, w.headImg);
    EXPECT_EQ(g->token, w.token);
    ASSERT_EQ(g->cookies.has_value(), w.cookies.has_value());
    if (w.cookies) {
      ASSERT_EQ(g->cookies->size(), w.cookies->size());
      for (size_t i = 0; i < w.cookies->size(); i++) {
        const Cookie &x = (*g->cookies)[i], &y = (*w.cookies)[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.value, y.value);
        EXPECT_EQ(x.domain, y.domain);
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.expires, y.expires);
        EXPECT_EQ(x.httpOnly, y.httpOnly);
        EXPECT_EQ(x.secure, y.secure);
      }
    }
    EXPECT_EQ(g->profileDir, w.profileDir);
    EXPECT_EQ(g->source, w.source);
    // Comparing the text and not the instant also checks that the offset and the fraction of a
    // second are kept.
    EXPECT_EQ(g->loginAt.rfc3339(), w.loginAt.rfc3339());
    EXPECT_EQ(g->lastCheck.rfc3339(), w.lastCheck.rfc3339());
    EXPECT_EQ(g->valid, w.valid);
    EXPECT_EQ(g->note, w.note);
    EXPECT_EQ(g->videoDir, w.videoDir);
    EXPECT_EQ(g->publishLimit, w.publishLimit);
    EXPECT_EQ(g->published, w.published);
    EXPECT_EQ(g->disabled, w.disabled);
    EXPECT_EQ(g->group, w.group);
    EXPECT_EQ(g->sort, w.sort);
  }
  EXPECT_EQ(re->Get("0123456789ab")->loginAt.rfc3339(), "2026-01-01T08:00:00.123456789+08:00");
  EXPECT_EQ(re->Get("0123456789ab")->lastCheck.rfc3339(), "2025-12-31T18:30:01.5-05:30");
  EXPECT_EQ(re->Get("ffffffffffff")->loginAt.rfc3339(), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(re->ActiveID(), "ffffffffffff");
  EXPECT_EQ(ids(re->Accounts()), ids(st->Accounts()));
  auto rs = re->Settings();
  EXPECT_EQ(rs.browserPath, s.browserPath);
  EXPECT_EQ(rs.downloadUrl, s.downloadUrl);
  EXPECT_EQ(rs.keepBrowser, s.keepBrowser);
  EXPECT_EQ(rs.loginUrl, s.loginUrl);
  EXPECT_EQ(rs.draftOnly, s.draftOnly);
  EXPECT_EQ(rs.timeoutSec, s.timeoutSec);
  EXPECT_EQ(rs.endpoints, s.endpoints);
  EXPECT_EQ(rs.mockMode, s.mockMode);
  EXPECT_EQ(rs.autoSwitch, s.autoSwitch);
  auto e = re->PublishedInfo("/v/视频 1.mp4|123|1700000000");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->accountId, "0123456789ab");
  EXPECT_EQ(e->nickName, "名字");
  EXPECT_EQ(e->title, "标题<&>");
  EXPECT_EQ(e->materialId, "");
  EXPECT_EQ(e->at, "2026-01-02 03:04");
  e = re->PublishedInfo("material:m9");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->materialId, "m9");
  EXPECT_EQ(e->at, "2026-12-31 23:59");
  EXPECT_EQ(re->PublishedList().size(), 2u);

  // Writing what was read gives the same file, except that the bytes which were not UTF-8,
  // written as \ufffd escapes, came back as U+FFFD itself, which is written as it is.
  std::string first = readFile(file());
  std::string same = first;
  int escapes = 0;
  // Each escape is six characters and becomes the three bytes of U+FFFD. The replacement holds no
  // backslash, so the loop ends. The count is 4: two bad bytes in the second nickname and two in
  // the third.
  for (size_t p; (p = same.find("\\ufffd")) != std::string::npos; escapes++) same.replace(p, 6, "\xef\xbf\xbd");
  EXPECT_EQ(escapes, 4);
  ASSERT_TRUE(re->Save());
  EXPECT_EQ(readFile(file()), same);
  // A second save must change nothing further: after one load the written form is stable.
  ASSERT_TRUE(re->Save());
  EXPECT_EQ(readFile(file()), same);
}

// What another tool or a hand edit may leave and the format's reference reader accepts:
// bytes that are not UTF-8, lone surrogate escapes, a decimal comma in a time, and a member
// repeated under another letter case (the last one counts).
TEST_F(StoreTest, LenientlyReadFileOpens) {
  writeFile(file(), "{\"accounts\":[{\"id\":\"a1\",\"nickName\":\"x\xff\",\"note\":\"\\ud800y\","
                   "\"loginAt\":\"2024-01-01T10:00:00,5Z\",\"cookies\":[{\"name\":\"s\",\"expires\":-1}],"
                   "\"sort\":1,\"Sort\":2}],\"activeId\":\"a1\"}");
  auto st = open(tmp.path());
  ASSERT_TRUE(st);
  auto a = st->Get("a1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nickName, "x\xef\xbf\xbd");
  EXPECT_EQ(a->note, "\xef\xbf\xbdy");
  EXPECT_EQ(a->loginAt.rfc3339(), "2024-01-01T10:00:00.5Z");
  EXPECT_EQ(a->sort, 2);
  // Saving writes the cleaned values: the replacement character itself, a point and not a comma in
  // the time, and -1 without a decimal part.
  ASSERT_TRUE(st->Save());
  std::string text = readFile(file());
  EXPECT_NE(text.find("\"nickName\": \"x\xef\xbf\xbd\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"loginAt\": \"2024-01-01T10:00:00.5Z\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"expires\": -1,"), std::string::npos) << text;
}

TEST_F(StoreTest, BadFileIsReportedAndLeftUntouched) {
  struct Case {
    std::string name;
    std::string text;
  };
  // An empty file counts as damaged, not as missing, so it does not open as an empty store. The
  // 5000 nested brackets are balanced, so they test depth: they must give the ordinary error and
  // not exhaust the stack.
  const std::vector<Case> cases = {
      {"truncated", R"({"accounts":[{"id":"x")"},
      {"not json", "hello"},
      {"empty file", ""},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']')},
      {"accounts not a list", R"({"accounts":5})"},
      {"member of the wrong type", R"({"accounts":[{"id":"x","sort":"1"}]})"},
      {"bad time", R"({"accounts":[{"id":"x","loginAt":"yesterday"}]})"},
      {"settings of the wrong type", R"({"settings":{"endpoints":{},"timeoutSec":true}})"},
      {"ledger not an object", R"({"published":[1]})"},
      {"top level list", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(), c.text);
    auto st = Store::OpenStore(tmp.path());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("store.json 格式错误: ")) << st.error().message();
    // The message has to be longer than its prefix, so it also carries some detail about what was
    // wrong.
    EXPECT_GT(st.error().message().size(), std::string("store.json 格式错误: ").size());
    EXPECT_EQ(readFile(file()), c.text);
    EXPECT_EQ(lanwo::testing::tempLeftovers(tmp.path()), std::vector<std::string>{});
  }
}

TEST_F(StoreTest, UnreadableFileIsReported) {
  // Makes store.json a folder: it exists but cannot be read as a file. This must be reported as a
  // read error and not be taken for a missing file, which would open as an empty store.
  std::filesystem::create_directories(file() + "/inner");
  auto st = Store::OpenStore(tmp.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("读取 store.json 失败: ")) << st.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(file() + "/inner"));
}

TEST_F(StoreTest, ReadersSeeWholeChangesWhileWritersRun) {
  auto st = open(tmp.path());
  auto a = st->Upsert(acc("a"));
  ASSERT_TRUE(a);
  std::atomic<bool> stop{false};
  // Reads settings and accounts without pause while the writers run; each call must return one
  // consistent state.
  std::thread reader([&] {
    while (!stop) {
      auto s = st->Settings();
      // Writers set browserPath and timeoutSec together.
      EXPECT_EQ(s.browserPath, s.timeoutSec == 30 ? "" : std::to_string(s.timeoutSec));
      (void)st->Accounts();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; w++)
    writers.emplace_back([&, w] {
      for (int i = 1; i <= 20; i++) {
        Settings s = defaultSettings();
        s.timeoutSec = 100 * (w + 1) + i;
        s.browserPath = std::to_string(s.timeoutSec);
        // A failed ASSERT in a thread returns from this lambda only, so the other writer and the
        // joins below still run.
        ASSERT_TRUE(st->SetSettings(s));
        ASSERT_TRUE(st->IncPublished(a->id));
      }
    });
  for (auto& t : writers) t.join();
  // Set only after the writers have finished, so the reader runs alongside all of their changes.
  stop = true;
  reader.join();
  // Two writers with 20 increments each give 40; a lost update would leave fewer.
  EXPECT_EQ(st->Get(a->id)->published, 40);
  auto re = open(tmp.path());
  EXPECT_EQ(re->Get(a->id)->published, 40);
  // Which writer finishes last is open, so the file is compared with memory and not with a fixed
  // number. They agree only if the last save holds the last change.
  EXPECT_EQ(re->Settings().timeoutSec, st->Settings().timeoutSec);
}

TEST(AccountDisplay, NickThenUserThenId) {
  struct Case {
    std::string nick, user, id, want;
  };
  // Each row empties one more field, so the shown name falls from nickname to user name and then
  // to id.
  for (const auto& c : std::vector<Case>{{"N", "U", "I", "N"}, {"", "U", "I", "U"}, {"", "", "I", "I"}}) {
    Account a;
    a.nickName = c.nick;
    a.userName = c.user;
    a.id = c.id;
    EXPECT_EQ(a.Display(), c.want);
  }
}

}  // namespace
}  // namespace lanwo::mp

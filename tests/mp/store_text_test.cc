// store.json's bytes: the file joined from kept ledger texts is exactly the two-space
// indented form of the whole store encoded as one value, after every kind of change.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "mp/store.h"
#include "support/files.h"

namespace lanwo::mp {
namespace {

using lanwo::testing::readFile;
using lanwo::testing::TempDir;

// The store's content as the test knows it: the ledger it marked, by key.
struct Model {
  std::map<std::string, LedgerEntry> ledger;
};

// The file as a single encoding of the whole store makes it: accounts in stored order (the
// tests give every account its place in sort, so the display order is the stored one), the
// active id, the settings, and the ledger last, left out when empty.
std::string wholeEncoding(const Store& st, const Model& m) {
  Json root = Json::object();
  Json accounts = Json::array();
  for (const auto& a : st.Accounts()) accounts.push_back(accountJSON(a));
  root["accounts"] = std::move(accounts);
  root["activeId"] = st.ActiveID();
  root["settings"] = settingsJSON(st.Settings());
  if (!m.ledger.empty()) {
    Json pub = Json::object();
    for (const auto& [k, e] : m.ledger) pub[k] = ledgerJSON(e);
    root["published"] = std::move(pub);
  }
  return toJSONIndent(root);
}

LedgerEntry entry(std::string accountId, std::string nick, std::string title, std::string materialId = "",
                  std::string at = "2026-01-02 03:04") {
  return LedgerEntry{std::move(accountId), std::move(nick), std::move(title), std::move(materialId), std::move(at)};
}

void mark(Store& st, Model& m, const std::string& key, const LedgerEntry& e) {
  ASSERT_TRUE(st.MarkPublished(key, e.accountId, e.nickName, e.title, e.materialId, e.at));
  m.ledger[key] = e;
}

Account fullAccount(int64_t sort) {
  Account a;
  a.id = "acc" + std::to_string(sort);
  a.nickName = "岚沃 \"号\" \\ <b>&";
  a.userName = "gh_full" + std::to_string(sort);
  a.headImg = "https://example.invalid/head.png?a=1&b=2";
  a.token = "12345678";
  a.cookies = std::vector<Cookie>{{"slave_sid", "v=1;\"x\"", ".qq.com", "/", 1700000000.25, true, true},
                                  {"s", "😀\t", "", "/cgi", -1, false, false}};
  a.profileDir = "/data/profiles/é";
  a.source = "login";
  a.loginAt = Time::fromUnix(1700000000);
  a.lastCheck = Time::fromUnix(1700000100);
  a.valid = true;
  a.note = "line1\nline2\u2028\x01";
  a.videoDir = "/videos/第1集";
  a.publishLimit = 10;
  a.published = 3;
  a.disabled = true;
  a.group = "组A";
  a.sort = sort;
  return a;
}

const std::vector<std::string> kOddKeys = {
    "",  "a|10|2", "a|2|1", "A|1|1", "a", "aa", "a\x7f", "/v/第1集.mp4|1|2", "/v/第10集.mp4|1|2",
    "😀.mp4|0|0", "é|1|1", "e|1|1", "quote\"key", "back\\slash", "tab\tkey", "ctl\x01\x1f", "material:42",
    "<tag>&amp", "line\u2028sep",
};

struct Case {
  const char* name;
  // Changes the store (and the model alongside); the file is checked after each step.
  std::vector<std::function<void(Store&, Model&)>> steps;
  bool reload = true;  // also read the file back, save and change again
};

TEST(StoreText, JoinedFileIsTheWholeEncodingByteForByte) {
  const std::vector<Case> cases = {
      {"empty store", {[](Store& st, Model&) { ASSERT_TRUE(st.Save()); }}},
      {"one entry", {[](Store& st, Model& m) { mark(st, m, "/v/a.mp4|10|20", entry("id1", "N", "T")); }}},
      {"many keys in interesting orders",
       {[](Store& st, Model& m) {
          int i = 0;
          for (const auto& k : kOddKeys) mark(st, m, k, entry("id" + std::to_string(i++), "n", "t"));
        }}},
      {"awkward texts",
       {[](Store& st, Model& m) {
          mark(st, m, "k1", entry("id\"1\"", "back\\slash", "quote \" and \\ and /", "9", "2026-12-31 23:59"));
          mark(st, m, "k2", entry("id", "ctl \x01\x02\x1f\b\f\n\r\t end", "中文标题《第1集》", "", ""));
          mark(st, m, "k3", entry("", "😀🎬 emoji", "<script>&amp;</script>", "\u2028\u2029", "\x7f"));
        }}},
      // Read back, such bytes become U+FFFD and are written as that character: no reload.
      {"bytes that are not UTF-8",
       {[](Store& st, Model& m) {
          mark(st, m, "bad\xff" "key", entry("id", "bad \xc3\x28 utf8", "\xe4\xb8", "\xff", "\x80"));
          mark(st, m, "bad\xfe" "key", entry("id", "n", "t"));
        }},
       false},
      {"account with every member set",
       {[](Store& st, Model& m) {
          ASSERT_TRUE(st.Upsert(fullAccount(0)));
          ASSERT_TRUE(st.Upsert(fullAccount(1)));
          ASSERT_TRUE(st.SetActive("acc1"));
          ASSERT_TRUE(st.UpdateSettings([](Settings& s) {
            s.browserPath = "/usr/bin/chromium \"x\"";
            s.autoSwitch = true;
            s.endpoints["extra"] = "/cgi-bin/é?a=1&b=2";
          }));
          mark(st, m, "k", entry("acc1", "岚沃", "标题"));
        }}},
      {"re-marking a key with new values",
       {[](Store& st, Model& m) {
          mark(st, m, "a", entry("id1", "N", "first"));
          mark(st, m, "b", entry("id1", "N", "other"));
        },
        [](Store& st, Model& m) { mark(st, m, "a", entry("id2", "M", "second, longer title", "7", "2026-02-03 04:05")); },
        [](Store& st, Model& m) { mark(st, m, "a", entry("id2", "M", "x")); }}},
      {"clear then mark again",
       {[](Store& st, Model& m) {
          mark(st, m, "a", entry("id1", "N", "before"));
          mark(st, m, "b", entry("id1", "N", "before"));
        },
        [](Store& st, Model& m) {
          ASSERT_TRUE(st.ClearPublished());
          m.ledger.clear();
        },
        [](Store& st, Model& m) { mark(st, m, "b", entry("id9", "Z", "after")); }}},
      {"one save for entry and count",
       {[](Store& st, Model&) { ASSERT_TRUE(st.Upsert(fullAccount(0))); },
        [](Store& st, Model& m) {
          const LedgerEntry e = entry("acc0", "岚沃", "t1");
          auto r = st.RecordPublish("k1", e, "acc0");
          ASSERT_TRUE(r);
          m.ledger["k1"] = e;
        },
        [](Store& st, Model& m) {
          const LedgerEntry e = entry("acc0", "岚沃", "t1 again");
          ASSERT_TRUE(st.RecordPublish("k1", e, "acc0"));
          m.ledger["k1"] = e;
        },
        [](Store& st, Model&) { ASSERT_TRUE(st.IncPublished("acc0")); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto opened = Store::OpenStore(tmp.path());
    ASSERT_TRUE(opened);
    Store& st = **opened;
    Model m;
    for (size_t i = 0; i < c.steps.size(); i++) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      c.steps[i](st, m);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_EQ(readFile(tmp.sub("store.json")), wholeEncoding(st, m));
    }
    if (!c.reload) continue;
    // The same store read back and saved again: the kept texts are made afresh from the
    // entries read, and the bytes do not move.
    const std::string before = readFile(tmp.sub("store.json"));
    auto re = Store::OpenStore(tmp.path());
    ASSERT_TRUE(re);
    ASSERT_TRUE((*re)->Save());
    EXPECT_EQ(readFile(tmp.sub("store.json")), before);
    EXPECT_EQ(readFile(tmp.sub("store.json")), wholeEncoding(**re, m));
    // A change after the reload joins the texts made at the reload's save with a new one.
    const LedgerEntry late = entry("late", "后来", "after reload");
    ASSERT_TRUE((*re)->MarkPublished("zz-late", late.accountId, late.nickName, late.title, late.materialId, late.at));
    m.ledger["zz-late"] = late;
    EXPECT_EQ(readFile(tmp.sub("store.json")), wholeEncoding(**re, m));
  }
}

TEST(StoreText, RecordPublishIsOneChangeAndOneSave) {
  TempDir tmp;
  auto opened = Store::OpenStore(tmp.path());
  ASSERT_TRUE(opened);
  Store& st = **opened;
  Account a = fullAccount(0);
  a.published = 4;
  ASSERT_TRUE(st.Upsert(a));
  const LedgerEntry e = entry("acc0", "岚沃", "标题");

  const uint64_t v0 = st.Version();
  auto r = st.RecordPublish("/v/a.mp4|1|2", e, "acc0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(st.Version(), v0 + 1);  // one save
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->published, 5);
  EXPECT_EQ(st.Get("acc0")->published, 5);
  EXPECT_EQ(st.PublishedInfo("/v/a.mp4|1|2"), e);

  // Both reach the file together.
  auto re = Store::OpenStore(tmp.path());
  ASSERT_TRUE(re);
  EXPECT_EQ((*re)->Get("acc0")->published, 5);
  EXPECT_EQ((*re)->PublishedInfo("/v/a.mp4|1|2"), e);

  // An account removed meanwhile: the video is out all the same, so its entry is kept.
  auto gone = st.RecordPublish("/v/b.mp4|1|2", entry("nobody", "N", "T"), "nobody");
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(st.IsPublished("/v/b.mp4|1|2"));
  EXPECT_EQ(st.Get("acc0")->published, 5);
  auto re2 = Store::OpenStore(tmp.path());
  ASSERT_TRUE(re2);
  EXPECT_TRUE((*re2)->IsPublished("/v/b.mp4|1|2"));
}

}  // namespace
}  // namespace lanwo::mp

// JSON decoding with the depth limit (base/json), the record readers (base/record, mp/types,
// mp/video) and the store file reader (mp/store). The first byte picks the reader; the rest
// is the document.
//
// Properties: nothing escapes as an exception; what parses is no deeper than the limit,
// writes as valid UTF-8 and reads back as the same value; a record that reads writes out as
// JSON that reads back as the same record; a store file that opens saves and opens again to
// the same accounts, settings and ledger.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "check.h"
#include "mp/store.h"
#include "mp/types.h"
#include "mp/video.h"

namespace {

using namespace lanwo;

int depthOf(const Json& v) {
  int d = 0;
  if (v.is_array() || v.is_object())
    for (const auto& e : v) d = std::max(d, depthOf(e));
  return (v.is_array() || v.is_object()) ? d + 1 : 0;
}

// Read r1 from v; when that works, write it and read the writing back into r2: the same.
template <class R, class Read, class Write>
void roundTrip(const Json& v, Read read, Write write) {
  R r1{};
  if (!read(v, r1)) return;
  Json w = write(r1);
  std::string text = toJSON(w);
  FUZZ_CHECK(isValidUTF8(text));
  auto back = parseJSON(text);
  FUZZ_CHECK(back.has_value());
  R r2{};
  FUZZ_CHECK(read(*back, r2));
  // Equal, but for a negative zero written as "-0" that reads back as 0 (see above).
  std::string text2 = toJSON(write(r2));
  FUZZ_CHECK(text2 == text || text.find("-0") != std::string::npos);
  R r3{};
  FUZZ_CHECK(read(*parseJSON(text2), r3));
  FUZZ_CHECK(toJSON(write(r3)) == text2);
}

void records(const Json& v) {
  roundTrip<mp::Cookie>(
      v, [](const Json& j, mp::Cookie& c) { return static_cast<bool>(mp::readCookie(j, c)); }, mp::cookieJSON);
  roundTrip<mp::Account>(
      v, [](const Json& j, mp::Account& a) { return static_cast<bool>(mp::readAccount(j, a)); }, mp::accountJSON);
  roundTrip<mp::Settings>(
      v, [](const Json& j, mp::Settings& s) { return static_cast<bool>(mp::readSettings(j, s)); }, mp::settingsJSON);
  roundTrip<mp::LedgerEntry>(
      v, [](const Json& j, mp::LedgerEntry& e) { return static_cast<bool>(mp::readLedgerEntry(j, e)); },
      mp::ledgerJSON);
  roundTrip<mp::VideoItem>(
      v, [](const Json& j, mp::VideoItem& e) { return static_cast<bool>(mp::readVideoItem(j, e)); },
      mp::videoItemJSON);
  // Request decoding reads the members of an object by name, ignoring case.
  ObjectReader r(v, "req");
  std::string s;
  int64_t n = 0;
  bool b = false;
  double d = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> m;
  std::optional<Time> t;
  r.field("id", s);
  r.field("n", n);
  r.field("on", b);
  r.field("x", d);
  r.field("ids", list);
  r.field("map", m);
  r.field("at", t);
  (void)r.status();
}

// A folder of its own for the store file, made once per process and removed at its end.
struct StoreDir {
  std::string path;
  StoreDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lanwo-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
    path = tmpl;
  }
  ~StoreDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& storeDir() {
  static const StoreDir dir;
  return dir.path;
}

void storeFile(std::string_view text) {
  const std::string& dir = storeDir();
  {
    std::ofstream f(dir + "/store.json", std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(f.good());
  }
  auto st = mp::Store::OpenStore(dir);
  if (!st) return;
  FUZZ_CHECK((*st)->Save().has_value());
  auto again = mp::Store::OpenStore(dir);
  FUZZ_CHECK(again.has_value());
  auto accountsText = [](const mp::Store& s) {
    Json a = Json::array();
    for (const auto& x : s.Accounts()) a.push_back(mp::accountJSON(x));
    for (const auto& e : s.PublishedList()) a.push_back(mp::ledgerJSON(e));
    a.push_back(mp::settingsJSON(s.Settings()));
    a.push_back(s.ActiveID());
    return toJSON(a);
  };
  FUZZ_CHECK(accountsText(**st) == accountsText(**again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text = lanwo::fuzz::asText(data + 1, size - 1);
  const uint8_t choice = data[0] % 4;
  if (choice == 3) {
    storeFile(text);
    return 0;
  }
  auto v = parseJSON(text, choice == 1 ? InvalidUTF8::replace : InvalidUTF8::fail);
  if (!v) {
    FUZZ_CHECK(!v.error().message().empty());
    return 0;
  }
  // A raw NUL byte is never JSON (the parser underneath takes it for the end of the input).
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  FUZZ_CHECK(depthOf(*v) <= kMaxJSONDepth);
  std::string out = toJSON(*v);
  FUZZ_CHECK(isValidUTF8(out));
  auto back = parseJSON(out);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *v);
  // The text is stable, except that "-0" reads back as the integer 0 and then writes as "0":
  // from the second writing on it does not change.
  std::string again = toJSON(*back);
  FUZZ_CHECK(again == out || out.find("-0") != std::string::npos);
  auto third = parseJSON(again);
  FUZZ_CHECK(third.has_value() && toJSON(*third) == again);
  auto indented = parseJSON(toJSONIndent(*v));
  FUZZ_CHECK(indented.has_value() && *indented == *v);
  if (choice == 2) records(*v);
  return 0;
}

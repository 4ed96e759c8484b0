/*
 * Turns the stored records into JSON and back, and supplies the default settings and endpoints.
 * Each record has one member table, and its writer and reader both walk that table, so the two
 * directions cannot drift apart. Cookies, endpoints and the schedule need rules of their own and
 * are hooked into the tables as custom members with separate write and read functions. Reading
 * errors inside those members are handed to the enclosing ObjectReader, which carries them on to
 * the result of the whole read.
 */
#include "mp/types.h"

#include "mp/origin.h"

namespace lanwo::mp {

std::string Account::Display() const {
  if (!nickName.empty()) return nickName;
  if (!userName.empty()) return userName;
  return id;
}

// The keys are the names callers pass to callJSON, such as accountList and accountSwitch in the
// account switch, so renaming one here means renaming it there and in stored settings. The {token}
// part is a placeholder for the session's token. "base" is an origin, not a path.
Endpoints defaultEndpoints() {
  return {
      {"base", consoleOrigin()},
      {"home", "/cgi-bin/home?t=home/index&lang=zh_CN&token={token}"},
      {"uploadImage", "/cgi-bin/filetransfer?action=upload_material&f=json&scene=8&type=image&token={token}&lang=zh_CN"},
      {"createDraft", "/cgi-bin/operate_appmsg?t=ajax-response&sub=create&type=77&token={token}&lang=zh_CN"},
      {"publish", "/cgi-bin/freepublish/submit?token={token}&lang=zh_CN"},
      {"accountList", "/cgi-bin/switchaccount?action=list&token={token}&lang=zh_CN"},
      {"accountSwitch", "/cgi-bin/switchaccount?action=switch&token={token}&lang=zh_CN"},
      {"videoList", "/cgi-bin/appmsg?action=list_video&type=15&begin=0&count=20&token={token}&lang=zh_CN&f=json"},
  };
}

// Only the values that must be computed are set here; the others, such as the 30 second timeout,
// come from the initializers in Settings.
Settings defaultSettings() {
  Settings s;
  s.loginUrl = ConsoleRoot();
  s.endpoints = defaultEndpoints();
  return s;
}

// The table is a function-local static: it is built on the first call, which the language makes
// thread-safe, and the returned reference stays valid afterwards. The other member tables work the
// same way.
const Members<Cookie>& cookieMembers() {
  static const Members<Cookie> m = {
      member("name", &Cookie::name),         member("value", &Cookie::value),       member("domain", &Cookie::domain),
      member("path", &Cookie::path),         member("expires", &Cookie::expires),   member("httpOnly", &Cookie::httpOnly),
      member("secure", &Cookie::secure),
  };
  return m;
}

namespace {

// The cookie list: null when the account has none recorded.
Json cookiesJSON(const Account& a) {
  // Null and an empty array are different answers: null means that no cookies were recorded, []
  // that a list was recorded and held none. readCookies keeps the two apart.
  if (!a.cookies) return nullptr;
  Json list = Json::array();
  for (const auto& c : *a.cookies) list.push_back(cookieJSON(c));
  return list;
}

// An absent or null member leaves a.cookies as it was, which is nullopt for a fresh Account.
void readCookies(ObjectReader& r, Account& a) {
  const Json* c = r.find("cookies");
  if (!c || c->is_null()) return;
  if (!c->is_array()) {
    r.setError("json: cannot unmarshal " + jsonKind(*c) + " into field cookies of type []Cookie");
    return;
  }
  // The list is built aside and moved in at the end, so a bad cookie in the middle sets the error
  // without leaving half a list in the account.
  std::vector<Cookie> list;
  for (const auto& e : *c) {
    Cookie ck;
    if (auto s = readCookie(e, ck); !s) {
      r.setError(s.error().message());
      return;
    }
    list.push_back(std::move(ck));
  }
  a.cookies = std::move(list);
}

// Endpoints replace the defaults as a whole when present.
void readEndpoints(ObjectReader& r, Settings& s) {
  // Reading into a fresh map keeps stored keys from being merged with the defaults. With a stored
  // table that holds only "base", the result has that one entry and the other default paths are
  // gone. An absent member, or a reader already in error, leaves s.endpoints alone.
  if (!r.has("endpoints")) return;
  std::map<std::string, std::string> ep;
  r.field("endpoints", ep);
  if (r.ok()) s.endpoints = std::move(ep);
}

// Reads into the schedule already in s, so members the object does not carry keep their values,
// for instance original stays true in fresh settings.
void readSchedule(ObjectReader& r, Settings& s) {
  const Json* v = r.find("schedule");
  if (!v || v->is_null()) return;
  if (auto st = readRecord(*v, s.schedule, scheduleMembers(), "Schedule"); !st) r.setError(st.error().message());
}

}  // namespace

// Used for the "schedule" object nested in the settings, for both writing and reading.
const Members<Schedule>& scheduleMembers() {
  static const Members<Schedule> m = {
      member("on", &Schedule::on),
      member("time", &Schedule::time),
      member("group", &Schedule::group),
      member("onlyUngrouped", &Schedule::onlyUngrouped),
      member("original", &Schedule::original),
      member("intervalMin", &Schedule::intervalMin),
      member("retry", &Schedule::retry),
      member("dayCap", &Schedule::dayCap),
      member("lastDate", &Schedule::lastDate),
      member("lastAt", &Schedule::lastAt),
      member("lastResult", &Schedule::lastResult),
      member("checkOn", &Schedule::checkOn),
      member("checkTime", &Schedule::checkTime),
      member("checkIds", &Schedule::checkIds),
      member("checkLastDate", &Schedule::checkLastDate),
  };
  return m;
}

// A field of Account that is not listed here would still count in operator== but would be neither
// saved nor read back. The strings are the names in the stored file, so changing one makes the
// reader pass over values saved under the old name.
const Members<Account>& accountMembers() {
  static const Members<Account> m = {
      member("id", &Account::id),
      member("nickName", &Account::nickName),
      member("userName", &Account::userName),
      member("headImg", &Account::headImg),
      member("token", &Account::token),
      customMember<Account>("cookies", cookiesJSON, readCookies),
      member("profileDir", &Account::profileDir),
      member("source", &Account::source),
      member("loginAt", &Account::loginAt),
      member("lastCheck", &Account::lastCheck),
      member("valid", &Account::valid),
      member("note", &Account::note),
      member("videoDir", &Account::videoDir),
      member("publishLimit", &Account::publishLimit),
      member("published", &Account::published),
      member("disabled", &Account::disabled),
      member("group", &Account::group),
      member("sort", &Account::sort),
  };
  return m;
}

// Two members are custom: endpoints is written like a plain map but read as a whole replacement,
// and schedule is a nested record with its own table.
const Members<Settings>& settingsMembers() {
  static const Members<Settings> m = {
      member("browserPath", &Settings::browserPath),
      member("downloadUrl", &Settings::downloadUrl),
      member("keepBrowser", &Settings::keepBrowser),
      member("loginUrl", &Settings::loginUrl),
      member("draftOnly", &Settings::draftOnly),
      member("timeoutSec", &Settings::timeoutSec),
      customMember<Settings>("endpoints", [](const Settings& s) { return memberJSON(s.endpoints); }, readEndpoints),
      member("mockMode", &Settings::mockMode),
      member("autoSwitch", &Settings::autoSwitch),
      member("maxBrowsers", &Settings::maxBrowsers),
      member("robotUrl", &Settings::robotUrl),
      member("robotKind", &Settings::robotKind),
      customMember<Settings>(
          "schedule", [](const Settings& s) { return writeRecord(s.schedule, scheduleMembers()); }, readSchedule),
  };
  return m;
}

// The publish key is not among the members, because the store keeps it as the key of the map that
// holds the entry.
const Members<LedgerEntry>& ledgerMembers() {
  static const Members<LedgerEntry> m = {
      member("accountId", &LedgerEntry::accountId), member("nickName", &LedgerEntry::nickName),
      member("title", &LedgerEntry::title),         member("materialId", &LedgerEntry::materialId),
      member("at", &LedgerEntry::at),
  };
  return m;
}

Json cookieJSON(const Cookie& c) { return writeRecord(c, cookieMembers()); }
Json accountJSON(const Account& a) { return writeRecord(a, accountMembers()); }
Json settingsJSON(const Settings& s) { return writeRecord(s, settingsMembers()); }
Json ledgerJSON(const LedgerEntry& e) { return writeRecord(e, ledgerMembers()); }

Status readCookie(const Json& v, Cookie& out) { return readRecord(v, out, cookieMembers(), "Cookie"); }
Status readAccount(const Json& v, Account& out) { return readRecord(v, out, accountMembers(), "Account"); }
Status readLedgerEntry(const Json& v, LedgerEntry& out) { return readRecord(v, out, ledgerMembers(), "LedgerEntry"); }

// The presence of endpoints is looked up separately because the filled record cannot show it: out
// holds a table either way if the caller started from the defaults. The flag is set before the
// read, so it is filled in even when the read fails.
Status readSettings(const Json& v, Settings& out, bool* hasEndpoints) {
  if (hasEndpoints) *hasEndpoints = ObjectReader(v).has("endpoints");
  return readRecord(v, out, settingsMembers(), "Settings");
}

// These forms print tokens, cookie values and robotUrl in full, so they do not belong in a log.
std::ostream& operator<<(std::ostream& os, const Cookie& c) { return os << toJSON(cookieJSON(c)); }
std::ostream& operator<<(std::ostream& os, const Account& a) { return os << toJSON(accountJSON(a)); }
std::ostream& operator<<(std::ostream& os, const Settings& s) { return os << toJSON(settingsJSON(s)); }
std::ostream& operator<<(std::ostream& os, const LedgerEntry& e) { return os << toJSON(ledgerJSON(e)); }

}  // namespace lanwo::mp

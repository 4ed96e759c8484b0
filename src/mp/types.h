// Records the store keeps: accounts with their session, settings, ledger entries; and the
// session snapshot read out of a console page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <ostream>

#include "base/json.h"
#include "base/record.h"
#include "base/timeutil.h"

namespace lanwo::mp {

struct Cookie {
  std::string name, value, domain, path;
  double expires = 0;  // seconds since 1970 UTC with fraction; -1 for a session cookie
  bool httpOnly = false;
  bool secure = false;

  bool operator==(const Cookie&) const = default;
};

struct Account {
  std::string id;
  std::string nickName;
  std::string userName;
  std::string headImg;
  std::string token;
  std::optional<std::vector<Cookie>> cookies;  // nullopt is written as null
  std::string profileDir;
  std::string source;
  Time loginAt;
  Time lastCheck;
  bool valid = false;
  std::string note;
  std::string videoDir;
  int64_t publishLimit = 0;
  int64_t published = 0;
  bool disabled = false;
  std::string group;
  int64_t sort = 0;

  // Nick name, else user name, else id.
  std::string Display() const;
  // Member by member; times compare as instants.
  bool operator==(const Account&) const = default;
};

// Endpoint name -> path template; iteration in ascending key order.
using Endpoints = std::map<std::string, std::string>;

inline constexpr int64_t kDefaultMaxBrowsers = 3;

// The daily run ("每天定时发布"): a batch with these options, started each day at time. The
// last members say what became of the newest due run.
struct Schedule {
  bool on = false;
  std::string time;             // "HH:MM", local
  std::string group;            // as a batch's: only accounts of this group; empty: any
  bool onlyUngrouped = false;
  bool original = true;
  int64_t intervalMin = 0;
  int64_t retry = 0;
  int64_t dayCap = 0;           // per account and day, counted in the ledger; 0: none
  std::string lastDate;         // "2006-01-02" of the newest due run dealt with (started, or reported missed)
  std::string lastAt;           // "2006-01-02 15:04" when it was dealt with
  std::string lastResult;       // what became of it
  // The daily flow check of these accounts at checkTime; checkLastDate: the newest day dealt with.
  bool checkOn = false;
  std::string checkTime;
  std::vector<std::string> checkIds;
  std::string checkLastDate;

  bool operator==(const Schedule&) const = default;
};

struct Settings {
  std::string browserPath;
  std::string downloadUrl;
  bool keepBrowser = true;
  std::string loginUrl;  // default: ConsoleRoot()
  bool draftOnly = false;
  int64_t timeoutSec = 30;
  Endpoints endpoints;   // default: defaultEndpoints()
  bool mockMode = false;
  bool autoSwitch = false;
  // The most account and login browsers open at once; below 1 means the default.
  int64_t maxBrowsers = kDefaultMaxBrowsers;
  // The group robot (webhook) that tells the user's phone when a person is needed: a secret,
  // never logged nor shown in full. robotKind: "wecom", "dingtalk", "feishu", or "" (from the
  // address's host).
  std::string robotUrl;
  std::string robotKind;
  Schedule schedule;
};

struct LedgerEntry {
  std::string accountId;
  std::string nickName;
  std::string title;
  std::string materialId;
  std::string at;  // "2006-01-02 15:04", local time

  bool operator==(const LedgerEntry&) const = default;
};

// The login state read out of a console page; logged in when Token is non-empty.
struct SessionSnapshot {
  std::string Token, NickName, UserName, HeadImg, Ticket, Fingerprint, PassTicket, Biz, URL;
};

// The default endpoints table ("base" is the console origin).
Endpoints defaultEndpoints();
// Settings of a new store.
Settings defaultSettings();

// Each record's JSON members, in their documented order: the one list behind the writers,
// the readers and the printed form below.
const Members<Cookie>& cookieMembers();
const Members<Account>& accountMembers();
const Members<Settings>& settingsMembers();
const Members<Schedule>& scheduleMembers();
const Members<LedgerEntry>& ledgerMembers();

// JSON forms, members in their documented order.
Json cookieJSON(const Cookie& c);
Json accountJSON(const Account& a);
Json settingsJSON(const Settings& s);
Json ledgerJSON(const LedgerEntry& e);

// Readers: the first wrong type is an error; absent members keep the record's defaults.
Status readCookie(const Json& v, Cookie& out);
Status readAccount(const Json& v, Account& out);
Status readLedgerEntry(const Json& v, LedgerEntry& out);
// Reads a settings object; sets hasEndpoints when the object carries an endpoints member.
Status readSettings(const Json& v, Settings& out, bool* hasEndpoints = nullptr);

// The compact JSON form (what a failing test prints).
std::ostream& operator<<(std::ostream& os, const Cookie& c);
std::ostream& operator<<(std::ostream& os, const Account& a);
std::ostream& operator<<(std::ostream& os, const Settings& s);
std::ostream& operator<<(std::ostream& os, const LedgerEntry& e);

}  // namespace lanwo::mp

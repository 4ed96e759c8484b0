#include "mp/store.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "mp/origin.h"
#include "mp/profiles.h"
#include "platform/files.h"

namespace lanwo::mp {
namespace {

constexpr const char* kFileName = "store.json";

Error notFound(const std::string& id) { return Error(fmt::format("账号不存在: {}", id)); }

// A store far beyond any real one is not read into memory.
constexpr int64_t kMaxStoreBytes = int64_t{1} << 30;

// Decodes the whole file. Members this format does not list are ignored.
Status decodeStoreFile(const Json& root, std::vector<Account>& accounts, std::string& activeId,
                       Settings& settings, std::map<std::string, LedgerEntry>& ledger,
                       std::map<std::string, LedgerEntry>& unconfirmed) {
  ObjectReader r(root, "storeFile");
  LW_CHECK(r.status());
  if (const Json* a = r.find("accounts"); a && !a->is_null()) {
    if (!a->is_array()) return Err("json: cannot unmarshal " + jsonKind(*a) + " into field accounts of type []Account");
    for (const auto& e : *a) {
      Account acc;
      LW_CHECK(readAccount(e, acc));
      accounts.push_back(std::move(acc));
    }
  }
  r.field("activeId", activeId);
  LW_CHECK(r.status());
  if (const Json* s = r.find("settings"); s && !s->is_null()) {
    // Absent members of a stored settings record keep the defaults; a record without an
    // endpoints table is an old or foreign one and is ignored as a whole.
    Settings fileSettings = defaultSettings();
    bool hasEndpoints = false;
    LW_CHECK(readSettings(*s, fileSettings, &hasEndpoints));
    if (hasEndpoints) {
      for (const auto& [name, path] : defaultEndpoints()) fileSettings.endpoints.try_emplace(name, path);
      settings = std::move(fileSettings);
    }
  }
  for (auto [name, out] : {std::pair{"published", &ledger}, std::pair{"unconfirmed", &unconfirmed}}) {
    const Json* p = r.find(name);
    if (!p || p->is_null()) continue;
    if (!p->is_object())
      return Err("json: cannot unmarshal " + jsonKind(*p) + " into field " + name +
                 " of type map[string]LedgerEntry");
    for (auto it = p->begin(); it != p->end(); ++it) {
      LedgerEntry le;
      LW_CHECK(readLedgerEntry(it.value(), le));
      (*out)[it.key()] = std::move(le);
    }
  }
  return {};
}

}  // namespace

std::string newID() {
  if (auto b = randomBytes(6)) return hexEncode(*b);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "acc" + std::to_string(ns);
}

Result<std::unique_ptr<Store>> Store::OpenStore(const std::string& dataDir) {
  if (auto s = platform::makeDirs(dataDir); !s) return Err(s.error().wrap("创建数据目录失败: "));
  std::unique_ptr<Store> st(new Store(dataDir));
  st->settings_ = defaultSettings();
  auto text = platform::readSmallFile(st->path(), kMaxStoreBytes);
  if (!text && text.error().is<platform::FileMissing>()) return st;
  if (!text) return Err(text.error().wrap("读取 store.json 失败: "));
  // Read as leniently as the format's reference reader: another tool or a hand edit may have
  // left bytes that are not UTF-8 inside strings.
  auto root = parseJSON(*text, InvalidUTF8::replace);
  if (!root) return Err(root.error().wrap("store.json 格式错误: "));
  std::map<std::string, LedgerEntry> ledger;
  if (auto s = decodeStoreFile(*root, st->accounts_, st->activeId_, st->settings_, ledger, st->unconfirmed_); !s)
    return Err(s.error().wrap("store.json 格式错误: "));
  for (auto& [key, e] : ledger) st->ledger_.emplace(key, LedgerSlot{std::move(e), {}});
  return st;
}

std::string Store::path() const { return dir_.empty() ? kFileName : dir_ + "/" + kFileName; }

std::string Store::fileTextLocked() {
  Json root = Json::object();
  Json accounts = Json::array();
  for (const auto& a : accounts_) accounts.push_back(accountJSON(a));
  root["accounts"] = std::move(accounts);
  root["activeId"] = activeId_;
  root["settings"] = settingsJSON(settings_);
  if (!unconfirmed_.empty()) {
    Json u = Json::object();
    for (const auto& [key, e] : unconfirmed_) u[key] = ledgerJSON(e);
    root["unconfirmed"] = std::move(u);
  }
  std::string text = toJSONIndent(root);
  if (ledger_.empty()) return text;
  // The ledger is the last member, an object keyed in ascending order (std::map): each
  // entry's text is made once, at the depth it sits in the file, and the file is joined from
  // the kept texts instead of encoding the whole ledger again on every save.
  constexpr std::string_view kOpen = ",\n  \"published\": {\n";
  constexpr std::string_view kClose = "\n  }\n}";
  text.resize(text.size() - 2);  // the root's closing "\n}"
  size_t n = text.size() + kOpen.size() + kClose.size();
  for (auto& [key, slot] : ledger_) {
    if (slot.text.empty()) {
      slot.text = "    " + toJSON(Json(key)) + ": " +
                  replaceAll(toJSONIndent(ledgerJSON(slot.entry)), "\n", "\n    ");
    }
    n += slot.text.size() + 2;
  }
  text.reserve(n);
  text += kOpen;
  bool first = true;
  for (const auto& [key, slot] : ledger_) {
    if (!first) text += ",\n";
    first = false;
    text += slot.text;
  }
  text += kClose;
  return text;
}

Status Store::saveLocked() {
  // Every change reaches here after it is made, still under the lock, saved or not.
  version_.fetch_add(1, std::memory_order_release);
  auto saved = platform::saveFile(path(), fileTextLocked(), platform::FileMode::OwnerOnly);
  if (!saved) return Err(saved.error().wrap("写 store.json 失败: "));
  return {};
}

Status Store::Save() {
  std::unique_lock lk(mu_);
  return saveLocked();
}

Account* Store::findLocked(const std::string& id) {
  for (auto& a : accounts_)
    if (a.id == id) return &a;
  return nullptr;
}

std::vector<Account> Store::displayOrderLocked() const {
  std::vector<Account> out = accounts_;
  std::stable_sort(out.begin(), out.end(), [](const Account& a, const Account& b) {
    if (a.sort != b.sort) return a.sort < b.sort;
    return a.loginAt > b.loginAt;
  });
  return out;
}

std::vector<Account> Store::Accounts() const {
  std::shared_lock lk(mu_);
  return displayOrderLocked();
}

std::optional<Account> Store::Get(const std::string& id) const {
  std::shared_lock lk(mu_);
  for (const auto& a : accounts_)
    if (a.id == id) return a;
  return std::nullopt;
}

std::optional<Account> Store::Active() const {
  std::shared_lock lk(mu_);
  for (const auto& a : accounts_)
    if (a.id == activeId_) return a;
  if (!accounts_.empty()) return accounts_.front();
  return std::nullopt;
}

std::string Store::ActiveID() const {
  std::shared_lock lk(mu_);
  return activeId_;
}

Status Store::SetActive(const std::string& id) {
  std::unique_lock lk(mu_);
  if (!findLocked(id)) return Err(notFound(id));
  activeId_ = id;
  return saveLocked();
}

Result<Account> Store::Upsert(Account a) {
  a.nickName = trimSpace(a.nickName);
  a.userName = trimSpace(a.userName);
  if (a.id.empty()) a.id = newID();
  std::unique_lock lk(mu_);
  Account* match = nullptr;
  for (auto& s : accounts_) {
    if ((!a.userName.empty() && a.userName == s.userName) ||
        (!a.profileDir.empty() && a.profileDir == s.profileDir && s.userName.empty())) {
      match = &s;
      break;
    }
  }
  if (match) {
    match->token = a.token;
    match->cookies = a.cookies;
    match->source = a.source;
    match->loginAt = a.loginAt;
    match->lastCheck = a.lastCheck;
    match->valid = a.valid;
    if (!a.nickName.empty()) match->nickName = a.nickName;
    if (!a.userName.empty()) match->userName = a.userName;
    if (!a.headImg.empty()) match->headImg = a.headImg;
    if (!a.profileDir.empty()) match->profileDir = a.profileDir;
  } else {
    accounts_.push_back(std::move(a));
    match = &accounts_.back();
  }
  if (activeId_.empty()) activeId_ = match->id;
  Account out = *match;
  if (auto s = saveLocked(); !s) return Err(s.error());
  return out;
}

Status Store::Remove(const std::string& id) {
  std::string aside;  // the profile folder, renamed, to delete once the lock is released
  {
    std::unique_lock lk(mu_);
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == id; });
    if (it == accounts_.end()) return Err(notFound(id));
    Account gone = std::move(*it);
    accounts_.erase(it);
    if (activeId_ == id) activeId_ = accounts_.empty() ? std::string() : accounts_.front().id;
    LW_CHECK(saveLocked());
    // Only a real folder directly inside <data>/profiles is deleted: the stored path may name
    // any folder. Accounts reached by switching share the profile of the account they came
    // from: the folder holds their session too, so it stays while any remaining account names
    // it (as text or resolved).
    const std::string real = deletableProfileFolder(dir_, gone.profileDir);
    if (real.empty()) return {};
    for (const auto& a : accounts_)
      if (!a.profileDir.empty() && (a.profileDir == gone.profileDir || platform::realPath(a.profileDir) == real))
        return {};
    // Deleting thousands of files takes long: under the lock the folder is only renamed aside
    // (it is gone from the account's name at once), the files go after the lock is released.
    // A failed rename leaves the folder for the orphan clean-up at the next start.
    if (auto moved = moveProfileAside(dir_, gone.profileDir)) aside = std::move(*moved);
  }
  removeFolder(aside);
  return {};
}

Status Store::UpdateToken(const std::string& id, const std::string& token,
                          const std::optional<std::vector<Cookie>>& cookies,
                          const std::optional<SessionSnapshot>& snap) {
  std::unique_lock lk(mu_);
  Account* a = findLocked(id);
  if (!a) return Err(notFound(id));
  if (!token.empty()) a->token = token;
  if (cookies) a->cookies = *cookies;
  if (snap) {
    if (auto nick = trimSpace(snap->NickName); !nick.empty()) a->nickName = nick;
    if (!snap->HeadImg.empty()) a->headImg = snap->HeadImg;
    if (auto user = trimSpace(snap->UserName); !user.empty()) a->userName = user;
  }
  a->lastCheck = Time::now();
  a->valid = !token.empty();
  return saveLocked();
}

Result<Account> Store::UpdateAccount(const std::string& id, const std::function<void(Account&)>& change) {
  std::unique_lock lk(mu_);
  Account* a = findLocked(id);
  if (!a) return Err(notFound(id));
  // The change is made on a copy, so one that throws leaves the account as it was.
  Account changed = *a;
  change(changed);
  changed.id = a->id;
  *a = changed;
  LW_CHECK(saveLocked());
  return changed;
}

Status Store::SetVideoDir(const std::string& id, const std::string& dir) {
  LW_CHECK(UpdateAccount(id, [&](Account& a) { a.videoDir = dir; }));
  return {};
}

Status Store::SetQuota(const std::string& id, int64_t limit) {
  LW_CHECK(UpdateAccount(id, [&](Account& a) { a.publishLimit = limit < 0 ? 0 : limit; }));
  return {};
}

Status Store::IncPublished(const std::string& id) {
  LW_CHECK(UpdateAccount(id, [](Account& a) { a.published++; }));
  return {};
}

Status Store::ResetPublished(const std::string& id) {
  std::unique_lock lk(mu_);
  for (auto& a : accounts_)
    if (id.empty() || a.id == id) a.published = 0;
  return saveLocked();
}

Status Store::SetAccountOptions(const std::string& id, std::optional<bool> disabled,
                                std::optional<std::string> group, std::optional<std::string> note) {
  LW_CHECK(UpdateAccount(id, [&](Account& a) {
    if (disabled) a.disabled = *disabled;
    if (group) a.group = trimSpace(*group);
    if (note) a.note = trimSpace(*note);
  }));
  return {};
}

Status Store::MoveAccount(const std::string& id, int step) {
  std::unique_lock lk(mu_);
  std::vector<Account> order = displayOrderLocked();
  auto it = std::find_if(order.begin(), order.end(), [&](const Account& a) { return a.id == id; });
  if (it == order.end()) return Err(notFound(id));
  const int64_t i = it - order.begin();
  const int64_t j = i + step;
  if (j < 0 || j >= static_cast<int64_t>(order.size())) return {};
  for (size_t k = 0; k < order.size(); k++) order[k].sort = static_cast<int64_t>(k);
  order[i].sort = j;
  order[j].sort = i;
  accounts_ = std::move(order);
  return saveLocked();
}

bool Store::IsPublished(const std::string& key) const {
  std::shared_lock lk(mu_);
  return ledger_.contains(key);
}

Status Store::MarkPublished(const std::string& key, const std::string& accountId, const std::string& nickName,
                            const std::string& title, const std::string& materialId, const std::string& at) {
  std::unique_lock lk(mu_);
  ledger_[key] = LedgerSlot{LedgerEntry{accountId, nickName, title, materialId, at}, {}};
  unconfirmed_.erase(key);
  return saveLocked();
}

Result<std::optional<Account>> Store::RecordPublish(const std::string& key, const LedgerEntry& entry,
                                                    const std::string& accountId) {
  std::unique_lock lk(mu_);
  ledger_[key] = LedgerSlot{entry, {}};
  unconfirmed_.erase(key);
  std::optional<Account> out;
  if (Account* a = findLocked(accountId)) {
    a->published++;
    out = *a;
  }
  LW_CHECK(saveLocked());
  return out;
}

std::optional<LedgerEntry> Store::PublishedInfo(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = ledger_.find(key);
  if (it == ledger_.end()) return std::nullopt;
  return it->second.entry;
}

std::vector<LedgerEntry> Store::PublishedList() const {
  std::shared_lock lk(mu_);
  std::vector<LedgerEntry> out;
  out.reserve(ledger_.size());
  for (const auto& [k, slot] : ledger_) out.push_back(slot.entry);
  return out;
}

Status Store::ClearPublished(bool counts) {
  std::unique_lock lk(mu_);
  ledger_.clear();
  if (counts)
    for (auto& a : accounts_) a.published = 0;
  return saveLocked();
}

Status Store::MarkUnconfirmed(const std::string& key, const LedgerEntry& entry) {
  std::unique_lock lk(mu_);
  unconfirmed_[key] = entry;
  return saveLocked();
}

std::optional<LedgerEntry> Store::UnconfirmedInfo(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = unconfirmed_.find(key);
  if (it == unconfirmed_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, LedgerEntry> Store::UnconfirmedList() const {
  std::shared_lock lk(mu_);
  return unconfirmed_;
}

mp::Settings Store::Settings() const {
  std::shared_lock lk(mu_);
  return settings_;
}

Status Store::SetSettings(mp::Settings s) {
  LW_CHECK(UpdateSettings([&](mp::Settings& stored) { stored = std::move(s); }));
  return {};
}

Result<mp::Settings> Store::UpdateSettings(const std::function<void(mp::Settings&)>& change) {
  const auto defaults = defaultEndpoints();
  const std::string loginUrl = ConsoleRoot();
  std::unique_lock lk(mu_);
  // The change is made on a copy, so one that throws leaves the settings as they were.
  mp::Settings s = settings_;
  change(s);
  for (const auto& [name, path] : defaults) {
    auto it = s.endpoints.find(name);
    if (it == s.endpoints.end() || trimSpace(it->second).empty()) s.endpoints[name] = path;
  }
  if (s.loginUrl.empty()) s.loginUrl = loginUrl;
  if (s.timeoutSec <= 0) s.timeoutSec = 30;
  if (s.maxBrowsers <= 0) s.maxBrowsers = kDefaultMaxBrowsers;
  settings_ = s;
  LW_CHECK(saveLocked());
  return s;
}

}  // namespace lanwo::mp

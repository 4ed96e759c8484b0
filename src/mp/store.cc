#include "mp/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "mp/console.h"

namespace lanwo::mp {
namespace {

constexpr const char* kFileName = "store.json";

std::string sysErr(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

Error notFound(const std::string& id) { return Error(fmt::format("账号不存在: {}", id)); }

// mkdir -p with mode 0755 for every folder it makes.
Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::string path;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    path = dir.substr(0, next);
    pos = next + 1;
    if (path.empty() || path == "." || path == "..") continue;
    if (::mkdir(path.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Err(sysErr("mkdir", path, e == EEXIST ? ENOTDIR : e));
  }
  return {};
}

// Reads a whole file. ENOENT is reported through *missing.
Result<std::string> readFile(const std::string& path, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      *missing = true;
      return std::string();
    }
    return Err(sysErr("open", path, e));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err(sysErr("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Writes text to path+".tmp" (0600), flushes it to disk, renames it over path and flushes
// the folder, so a crash at any moment leaves either the old or the new file.
Status writeFileAtomic(const std::string& dir, const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp";
  auto fail = [&](std::string_view op, int e, int fd) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Err(sysErr(op, tmp, e).insert(0, "写 store.json 失败: "));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open", errno, -1);
  // A leftover temporary file keeps its old mode through O_CREAT; the session tokens inside
  // must stay readable by the owner only.
  if (::fchmod(fd, 0600) != 0) return fail("chmod", errno, fd);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno, fd);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno, fd);
  if (::close(fd) != 0) return fail("close", errno, -1);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Err(fmt::format("rename {} {}: {}", tmp, path, std::strerror(e)));
  }
  // The rename itself is durable only once the folder is flushed.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Err(sysErr("open", dir, errno).insert(0, "写 store.json 失败: "));
  int rc = ::fsync(dfd);
  int e = errno;
  ::close(dfd);
  if (rc != 0) return Err(sysErr("sync", dir, e).insert(0, "写 store.json 失败: "));
  return {};
}

// Decodes the whole file. Members this format does not list are ignored.
Status decodeStoreFile(const Json& root, std::vector<Account>& accounts, std::string& activeId,
                       Settings& settings, std::map<std::string, LedgerEntry>& ledger) {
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
  if (const Json* p = r.find("published"); p && !p->is_null()) {
    if (!p->is_object())
      return Err("json: cannot unmarshal " + jsonKind(*p) + " into field published of type map[string]LedgerEntry");
    for (auto it = p->begin(); it != p->end(); ++it) {
      LedgerEntry le;
      LW_CHECK(readLedgerEntry(it.value(), le));
      ledger[it.key()] = std::move(le);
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
  if (auto s = makeDirs(dataDir); !s) return Err(s.error().wrap("创建数据目录失败: "));
  std::unique_ptr<Store> st(new Store(dataDir));
  st->settings_ = defaultSettings();
  bool missing = false;
  auto text = readFile(st->path(), &missing);
  if (!text) return Err(text.error().wrap("读取 store.json 失败: "));
  if (missing) return st;
  // Read as leniently as the format's reference reader: another tool or a hand edit may have
  // left bytes that are not UTF-8 inside strings.
  auto root = parseJSON(*text, InvalidUTF8::replace);
  if (!root) return Err(root.error().wrap("store.json 格式错误: "));
  if (auto s = decodeStoreFile(*root, st->accounts_, st->activeId_, st->settings_, st->ledger_); !s)
    return Err(s.error().wrap("store.json 格式错误: "));
  return st;
}

std::string Store::path() const { return dir_.empty() ? kFileName : dir_ + "/" + kFileName; }

Status Store::saveLocked() {
  Json accounts = Json::array();
  for (const auto& a : accounts_) accounts.push_back(accountJSON(a));
  Json root = Json::object();
  root["accounts"] = std::move(accounts);
  root["activeId"] = activeId_;
  root["settings"] = settingsJSON(settings_);
  if (!ledger_.empty()) {
    Json pub = Json::object();
    for (const auto& [k, e] : ledger_) pub[k] = ledgerJSON(e);  // std::map: ascending keys
    root["published"] = std::move(pub);
  }
  return writeFileAtomic(dir_, path(), toJSONIndent(root));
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
  std::unique_lock lk(mu_);
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == id; });
  if (it == accounts_.end()) return Err(notFound(id));
  Account gone = std::move(*it);
  accounts_.erase(it);
  if (activeId_ == id) activeId_ = accounts_.empty() ? std::string() : accounts_.front().id;
  LW_CHECK(saveLocked());
  if (gone.profileDir.empty() || !contains(gone.profileDir, "profiles")) return {};
  // Accounts reached by switching share the profile of the account they came from: the
  // folder holds their session too, so it stays while any remaining account names it.
  for (const auto& a : accounts_)
    if (a.profileDir == gone.profileDir) return {};
  std::error_code ec;
  std::filesystem::remove_all(gone.profileDir, ec);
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

Status Store::SetVideoDir(const std::string& id, const std::string& dir) {
  std::unique_lock lk(mu_);
  Account* a = findLocked(id);
  if (!a) return Err(notFound(id));
  a->videoDir = dir;
  return saveLocked();
}

Status Store::SetQuota(const std::string& id, int64_t limit) {
  std::unique_lock lk(mu_);
  Account* a = findLocked(id);
  if (!a) return Err(notFound(id));
  a->publishLimit = limit < 0 ? 0 : limit;
  return saveLocked();
}

Status Store::IncPublished(const std::string& id) {
  std::unique_lock lk(mu_);
  Account* a = findLocked(id);
  if (!a) return Err(notFound(id));
  a->published++;
  return saveLocked();
}

Status Store::ResetPublished(const std::string& id) {
  std::unique_lock lk(mu_);
  for (auto& a : accounts_)
    if (id.empty() || a.id == id) a.published = 0;
  return saveLocked();
}

Status Store::SetAccountOptions(const std::string& id, std::optional<bool> disabled,
                                std::optional<std::string> group, std::optional<std::string> note) {
  std::unique_lock lk(mu_);
  Account* a = findLocked(id);
  if (!a) return Err(notFound(id));
  if (disabled) a->disabled = *disabled;
  if (group) a->group = trimSpace(*group);
  if (note) a->note = trimSpace(*note);
  return saveLocked();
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
  ledger_[key] = LedgerEntry{accountId, nickName, title, materialId, at};
  return saveLocked();
}

std::optional<LedgerEntry> Store::PublishedInfo(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = ledger_.find(key);
  if (it == ledger_.end()) return std::nullopt;
  return it->second;
}

std::vector<LedgerEntry> Store::PublishedList() const {
  std::shared_lock lk(mu_);
  std::vector<LedgerEntry> out;
  out.reserve(ledger_.size());
  for (const auto& [k, e] : ledger_) out.push_back(e);
  return out;
}

Status Store::ClearPublished() {
  std::unique_lock lk(mu_);
  ledger_.clear();
  return saveLocked();
}

mp::Settings Store::Settings() const {
  std::shared_lock lk(mu_);
  return settings_;
}

Status Store::SetSettings(mp::Settings s) {
  for (const auto& [name, path] : defaultEndpoints()) {
    auto it = s.endpoints.find(name);
    if (it == s.endpoints.end() || trimSpace(it->second).empty()) s.endpoints[name] = path;
  }
  if (s.loginUrl.empty()) s.loginUrl = ConsoleRoot();
  if (s.timeoutSec <= 0) s.timeoutSec = 30;
  std::unique_lock lk(mu_);
  settings_ = std::move(s);
  return saveLocked();
}

}  // namespace lanwo::mp

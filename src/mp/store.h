// Store: everything the system remembers between runs, in one file, store.json, in the data
// directory: the accounts with their sessions and options, the active id, the settings and
// the publish ledger, and the sends whose result is not known.
//
// Thread-safety: every method may be called from any thread. One reader-writer lock guards
// all members; readers get copies, never references. Every change is saved before the
// method returns (the lock is held across the whole save), and the save's error is the
// method's result. A failed save leaves the change in memory and the old file in place.
// A change that depends on the stored record (read, modify, write back) goes through
// UpdateSettings or UpdateAccount, which make the three steps one: a Get followed by a
// Set would lose whatever another thread stored in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mp/types.h"
#include "platform/shared_mutex.h"

namespace lanwo::mp {

class Store {
 public:
  // Creates the directory (with parents) and loads store.json; a missing file is an empty
  // store with default settings.
  static Result<std::unique_ptr<Store>> OpenStore(const std::string& dataDir);

  Status Save();
  // All accounts in display order (sort ascending, then later loginAt first).
  std::vector<Account> Accounts() const;
  std::optional<Account> Get(const std::string& id) const;
  // The active account, else the first stored one; none only when empty.
  std::optional<Account> Active() const;
  std::string ActiveID() const;
  Status SetActive(const std::string& id);
  Result<Account> Upsert(Account a);
  // Removes the account and saves. Its browser profile folder is deleted too when no other
  // account names it and it is a real folder directly inside <data>/profiles (see
  // mp/profiles.h); under the lock it is only renamed aside, its files are deleted after the
  // lock is released, so readers are not held up by a large profile.
  Status Remove(const std::string& id);
  Status UpdateToken(const std::string& id, const std::string& token,
                     const std::optional<std::vector<Cookie>>& cookies,
                     const std::optional<SessionSnapshot>& snap);
  Status SetVideoDir(const std::string& id, const std::string& dir);
  Status SetQuota(const std::string& id, int64_t limit);
  Status IncPublished(const std::string& id);
  Status ResetPublished(const std::string& id);
  // Applies change to the stored account and saves, as one step under the lock; answers the
  // account as saved. change runs with the lock held: it must not call the store or take
  // another lock, and must leave the id alone.
  Result<Account> UpdateAccount(const std::string& id, const std::function<void(Account&)>& change);
  Status SetAccountOptions(const std::string& id, std::optional<bool> disabled,
                           std::optional<std::string> group, std::optional<std::string> note);
  Status MoveAccount(const std::string& id, int step);
  bool IsPublished(const std::string& key) const;
  Status MarkPublished(const std::string& key, const std::string& accountId, const std::string& nickName,
                       const std::string& title, const std::string& materialId, const std::string& at);
  // A published video's bookkeeping as one change and one save: the ledger entry under key
  // (an unconfirmed send under key is settled by it) and one more in the published count of
  // the account accountId. Answers the account as saved, none when it is gone (the entry is
  // recorded all the same: the video is out).
  Result<std::optional<Account>> RecordPublish(const std::string& key, const LedgerEntry& entry,
                                               const std::string& accountId);
  std::optional<LedgerEntry> PublishedInfo(const std::string& key) const;
  std::vector<LedgerEntry> PublishedList() const;
  // Forgets every ledger entry; with counts as well, every account's published count goes to 0
  // in the same save (all or nothing).
  Status ClearPublished(bool counts = false);
  // Sends whose result is not known (the send button was clicked, nothing confirmed it): kept
  // under the publish key, with the account that sent and the time, until the user settles
  // them (RecordPublish when it went out, or a new publish). Saved in store.json's member
  // "unconfirmed", written only when there are any.
  Status MarkUnconfirmed(const std::string& key, const LedgerEntry& entry);
  std::optional<LedgerEntry> UnconfirmedInfo(const std::string& key) const;
  std::map<std::string, LedgerEntry> UnconfirmedList() const;
  mp::Settings Settings() const;
  // Replaces all settings, filling the defaults (endpoints table, login address, timeout).
  Status SetSettings(mp::Settings s);
  // Applies change to the stored settings, fills the defaults as SetSettings does and saves,
  // as one step under the lock; answers the settings as saved. change runs with the lock
  // held: it must not call the store or take another lock.
  Result<mp::Settings> UpdateSettings(const std::function<void(mp::Settings&)>& change);

  // A number that changes with every change of what the store holds (every change is saved,
  // and every save moves it on), for callers that keep a view of it.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

  const std::string& dataDir() const { return dir_; }
  // The file: <dataDir>/store.json.
  std::string path() const;

 private:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  // Writes the file: a temporary file of its own (store.json.tmp-XXXXXX, 0600), flushed,
  // renamed over store.json, folder flushed. Requires mu_ held exclusively.
  Status saveLocked();
  Account* findLocked(const std::string& id);       // requires mu_ held exclusively
  std::vector<Account> displayOrderLocked() const;  // requires mu_ held
  // The file's text. Requires mu_ held exclusively (it fills the ledger's kept texts).
  std::string fileTextLocked();

  // One ledger entry and its member's text as the file holds it ("    \"key\": {…}"), made
  // at the first save after the entry was set; every change of the entry replaces the slot,
  // so a kept text always belongs to the entry beside it.
  struct LedgerSlot {
    LedgerEntry entry;
    std::string text;  // empty: not made yet
  };

  const std::string dir_;
  mutable platform::SharedMutex mu_;
  std::vector<Account> accounts_;              // guarded by mu_, stored order
  std::string activeId_;                       // guarded by mu_
  mp::Settings settings_;                      // guarded by mu_
  std::map<std::string, LedgerSlot> ledger_;   // guarded by mu_, ascending keys
  std::map<std::string, LedgerEntry> unconfirmed_;  // guarded by mu_
  std::atomic<uint64_t> version_{0};            // moved on with mu_ held exclusively
};

// 12 lowercase hex digits from the system's random source ("acc" + nanoseconds if it fails).
std::string newID();

}  // namespace lanwo::mp

// Account rotation by quota: which account publishes next.
//
// Every account may carry a publishing quota (publishLimit; 0 or less is unlimited) and
// counts what it has published since the count was last cleared. The rules below read the
// accounts through the store, in its display order (which the user changes with up/down),
// and change nothing themselves.
//
// Thread-safety: the store locks itself; these functions keep no state of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mp/store.h"
#include "mp/types.h"

namespace lanwo::publish {

// Detail of errNoQuota: tells "no account can take this video" apart from other failures
// through any number of wraps (err.as<NoQuota>()).
struct NoQuota : ErrorDetail {};

// "没有可用配额", carrying the NoQuota detail. Ends a batch run; never shown as such.
Error errNoQuota();

// Remaining quota: publishLimit - published, never below 0; -1 (unlimited) when the limit
// is 0 or less.
int64_t quotaLeft(const mp::Account& a);
// Has quota: quotaLeft is not 0 (an unlimited account always has).
inline bool hasQuota(const mp::Account& a) { return quotaLeft(a) != 0; }
// Full: a limit of 1 or more and nothing left.
inline bool isFull(const mp::Account& a) { return a.publishLimit >= 1 && quotaLeft(a) == 0; }

// The account for a single publish.
// autoSwitch on: from the given account (the active one when id is empty; the first when it
// names none) onwards, wrapping, the first valid account with quota.
// autoSwitch off: the named account, else the active one; validity and quota do not count.
Result<mp::Account> PickPublishAccount(const mp::Store& store, const std::string& id, bool autoSwitch);

// The account that takes over when currentId has just become full: the first valid account
// with quota after it (wrapping), never currentId itself.
std::optional<mp::Account> NextAccountWithQuota(const mp::Store& store, const std::string& currentId);

// Same folder as stored text: surrounding white space and trailing slashes and backslashes
// removed, letter case ignored; nothing else (D:\v and D:/v differ).
bool sameFolderText(std::string_view a, std::string_view b);

// One step of a batch run's rotation.
struct BatchPick {
  mp::Account account;  // the fresh record from the store
  size_t next = 0;      // rotation index for the next video
};
// Takes the run's accounts in turn from index r, skipping those whose folder differs from
// the video's folder (an empty folder on either side matches any), that the store no longer
// holds, or that have no quota left. errNoQuota when none can take the video.
// runAccounts must not be empty.
Result<BatchPick> pickBatchAccount(const mp::Store& store, const std::vector<mp::Account>& runAccounts, size_t r,
                                   std::string_view videoDir);
// The same rule over any source of fresh records (the store, or a plan's simulated counts):
// fresh answers the current record of an id, nullopt when it is gone.
using AccountLookup = std::function<std::optional<mp::Account>(const std::string& id)>;
Result<BatchPick> pickBatchAccount(const AccountLookup& fresh, const std::vector<mp::Account>& runAccounts, size_t r,
                                   std::string_view videoDir);

}  // namespace lanwo::publish

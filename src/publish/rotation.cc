/*
 * Picks the next account to publish by scanning a list at most once round, with a modulo index,
 * and taking the first entry that passes. Single publishes and the hand-over from a full account
 * scan a copy of the store's list. A batch scans its run's list but judges quota on a freshly
 * looked-up record, and its caller passes the returned index into the next call.
 */
#include "publish/rotation.h"

#include "base/text.h"
#include "mp/video.h"

namespace lanwo::publish {

Error errNoQuota() { return Error::withDetail("没有可用配额", NoQuota{}); }

int64_t quotaLeft(const mp::Account& a) {
  if (a.publishLimit <= 0) return -1;
  int64_t left = a.publishLimit - a.published;
  // The count can pass the limit: 6 published of 5 gives -1, which unclamped would read as
  // unlimited.
  return left < 0 ? 0 : left;
}

namespace {
std::optional<size_t> indexOf(const std::vector<mp::Account>& list, const std::string& id) {
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].id == id) return i;
  return std::nullopt;
}
}  // namespace

Result<mp::Account> PickPublishAccount(const mp::Store& store, const std::string& id, bool autoSwitch) {
  if (!autoSwitch) {
    if (!id.empty())
      if (auto a = store.Get(id)) return *a;
    if (auto a = store.Active()) return *a;
    return Err("还没有登录任何公众号");
  }
  std::vector<mp::Account> list = store.Accounts();
  if (list.empty()) return Err("还没有登录任何公众号");
  std::string startId = id.empty() ? store.ActiveID() : id;
  size_t start = indexOf(list, startId).value_or(0);
  for (size_t m = 0; m < list.size(); m++) {
    const mp::Account& a = list[(start + m) % list.size()];
    if (a.valid && hasQuota(a)) return a;
  }
  return Err("所有公众号都已达到发布数量上限，请调整配额或把已发数清零");
}

std::optional<mp::Account> NextAccountWithQuota(const mp::Store& store, const std::string& currentId) {
  std::vector<mp::Account> list = store.Accounts();
  if (list.empty()) return std::nullopt;
  auto pos = indexOf(list, currentId);
  // May equal the list size; the modulo below wraps it. With three accounts and the last one
  // current, the scan visits 0, 1, then 2, the current one again, hence the id test.
  size_t start = pos ? *pos + 1 : 0;
  for (size_t m = 0; m < list.size(); m++) {
    const mp::Account& a = list[(start + m) % list.size()];
    if (a.id == currentId || !a.valid) continue;
    if (hasQuota(a)) return a;
  }
  return std::nullopt;
}

namespace {
std::string folderKey(std::string_view p) {
  // Trimmed first, so that slashes followed by blanks are also reached.
  std::string s = trimSpace(p);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return mp::lowerText(s);
}
}  // namespace

bool sameFolderText(std::string_view a, std::string_view b) { return folderKey(a) == folderKey(b); }

Result<BatchPick> pickBatchAccount(const mp::Store& store, const std::vector<mp::Account>& runAccounts, size_t r,
                                   std::string_view videoDir) {
  return pickBatchAccount([&store](const std::string& id) { return store.Get(id); }, runAccounts, r, videoDir);
}

Result<BatchPick> pickBatchAccount(const AccountLookup& freshOf, const std::vector<mp::Account>& runAccounts, size_t r,
                                   std::string_view videoDir) {
  const size_t n = runAccounts.size();
  for (size_t m = 0; m < n; m++) {
    const mp::Account& run = runAccounts[(r + m) % n];
    if (!run.videoDir.empty() && !videoDir.empty() && !sameFolderText(run.videoDir, videoDir)) continue;
    auto fresh = freshOf(run.id);
    if (!fresh || quotaLeft(*fresh) == 0) continue;
    // With three accounts, r = 2 and that one skipped, m = 1 picks index 0 and next is 1.
    return BatchPick{std::move(*fresh), (r + m + 1) % n};
  }
  return Err(errNoQuota());
}

}  // namespace lanwo::publish

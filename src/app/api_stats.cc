/*
 * Turns the publish ledger into the JSON of the statistics board. The handler fetches the entries,
 * the accounts and the current time; the counting works from these arguments alone and does not
 * touch the store. One pass over the ledger fills the day, today and per-account counts, then the
 * accounts and entries are sorted and the entries cut to the newest.
 */
#include "app/api_stats.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "base/timeutil.h"

namespace lanwo::app {

namespace {

// Tally of the entries that share one key; id and nickname come from the first such entry in the
// ledger.
struct AccCount {
  std::string accountId, nickName;
  int64_t count = 0, today = 0;
};

}  // namespace

Json statsView(const std::vector<mp::LedgerEntry>& entries, const std::vector<mp::Account>& accounts,
               int64_t nowUnix) {
  const LocalParts now = localParts(nowUnix);
  const std::string today = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
  // Stepping back over sys_days gets month ends and leap days right: from 2024-03-02, n = 6 gives
  // 2024-02-25.
  const std::chrono::sys_days todayDays{std::chrono::year{now.year} / now.month / now.day};

  // The last seven calendar days, oldest first.
  std::vector<std::string> dates;
  std::vector<int64_t> dayCounts(7, 0);
  for (int n = 6; n >= 0; n--) {
    const std::chrono::year_month_day ymd{todayDays - std::chrono::days{n}};
    dates.push_back(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day())));
  }

  int64_t todayCount = 0;
  std::vector<AccCount> accs;
  std::map<std::string, size_t> accIndex;
  std::vector<const mp::LedgerEntry*> recent;
  recent.reserve(entries.size());
  for (const auto& e : entries) {
    // An entry whose time has fewer than ten characters falls on no day, but still counts in the
    // total and for its account.
    const std::string day = e.at.size() >= 10 ? e.at.substr(0, 10) : std::string();
    const bool isToday = !day.empty() && day == today;
    if (isToday) todayCount++;
    if (!day.empty())
      for (size_t i = 0; i < dates.size(); i++)
        if (dates[i] == day) dayCounts[i]++;
    // Entries without an account id are grouped by nickname instead.
    const std::string& key = e.accountId.empty() ? e.nickName : e.accountId;
    // The map holds positions in accs, which keeps first-seen order; emplace leaves a known key's
    // position alone.
    auto [it, fresh] = accIndex.emplace(key, accs.size());
    if (fresh) accs.push_back(AccCount{e.accountId, e.nickName, 0, 0});
    AccCount& a = accs[it->second];
    a.count++;
    if (isToday) a.today++;
    recent.push_back(&e);
  }
  std::stable_sort(accs.begin(), accs.end(), [](const AccCount& a, const AccCount& b) { return a.count > b.count; });
  // Times are compared as text, newest first; equal ones keep their ledger order.
  std::stable_sort(recent.begin(), recent.end(),
                   [](const mp::LedgerEntry* a, const mp::LedgerEntry* b) { return a->at > b->at; });
  if (recent.size() > 50) recent.resize(50);

  int64_t enabled = 0;
  for (const auto& a : accounts)
    if (!a.disabled) enabled++;

  Json out = Json::object();
  out["total"] = static_cast<int64_t>(entries.size());
  out["today"] = todayCount;
  Json days = Json::array();
  // Drops the year: 2024-03-02 is sent as 03-02.
  for (size_t i = 0; i < dates.size(); i++) days.push_back(Json{{"date", dates[i].substr(5)}, {"count", dayCounts[i]}});
  out["days"] = std::move(days);
  Json accJ = Json::array();
  for (const auto& a : accs)
    accJ.push_back(Json{{"accountId", a.accountId}, {"nickName", a.nickName}, {"count", a.count}, {"today", a.today}});
  out["accounts"] = std::move(accJ);
  Json rec = Json::array();
  for (const auto* e : recent) rec.push_back(Json{{"title", e->title}, {"nickName", e->nickName}, {"at", e->at}});
  out["recent"] = std::move(rec);
  out["enabled"] = enabled;
  out["accCount"] = static_cast<int64_t>(accounts.size());
  return out;
}

http::Response handleStats(App& app, const http::Request&) {
  return writeJSON(200, statsView(app.store().PublishedList(), app.store().Accounts(), Time::now().unix()));
}

}  // namespace lanwo::app

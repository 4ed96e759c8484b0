#include "app/api_stats.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "base/timeutil.h"

namespace lanwo::app {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

struct AccCount {
  std::string accountId, nickName;
  int64_t count = 0, today = 0;
};

}  // namespace

Json statsView(const std::vector<mp::LedgerEntry>& entries, const std::vector<mp::Account>& accounts,
               int64_t nowUnix) {
  const LocalParts now = localParts(nowUnix);
  const std::string today = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
  const int64_t todayNum = daysFromCivil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));

  // The last seven calendar days, oldest first.
  std::vector<std::string> dates;
  std::vector<int64_t> dayCounts(7, 0);
  for (int n = 6; n >= 0; n--) {
    int64_t y;
    unsigned m, d;
    civilFromDays(todayNum - n, y, m, d);
    dates.push_back(fmt::format("{:04}-{:02}-{:02}", y, m, d));
  }

  int64_t todayCount = 0;
  std::vector<AccCount> accs;
  std::map<std::string, size_t> accIndex;
  std::vector<const mp::LedgerEntry*> recent;
  recent.reserve(entries.size());
  for (const auto& e : entries) {
    const std::string day = e.at.size() >= 10 ? e.at.substr(0, 10) : std::string();
    const bool isToday = !day.empty() && day == today;
    if (isToday) todayCount++;
    if (!day.empty())
      for (size_t i = 0; i < dates.size(); i++)
        if (dates[i] == day) dayCounts[i]++;
    const std::string& key = e.accountId.empty() ? e.nickName : e.accountId;
    auto [it, fresh] = accIndex.emplace(key, accs.size());
    if (fresh) accs.push_back(AccCount{e.accountId, e.nickName, 0, 0});
    AccCount& a = accs[it->second];
    a.count++;
    if (isToday) a.today++;
    recent.push_back(&e);
  }
  std::stable_sort(accs.begin(), accs.end(), [](const AccCount& a, const AccCount& b) { return a.count > b.count; });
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

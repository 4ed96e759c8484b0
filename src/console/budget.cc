// The browser budget of the login manager: leases on the browsers it hands out, and the
// closing of idle ones (all of them when browsers are not kept, else the least recently used
// beyond the limit), by the janitor thread and before every start.
#include "console/login.h"
#include "console/login_parts.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace lanwo::console {

using namespace detail;
using namespace std::chrono_literals;

namespace {

// Holds a browser for as long as a lease lives; gives the use back when it goes.
struct Lease {
  std::shared_ptr<cdp::Browser> browser;
  std::shared_ptr<void> uses;  // LoginManager::Uses, kept alive by the lease
  std::function<void()> giveBack;
  ~Lease() { giveBack(); }
};

// A setting of zero or less falls back to the default, and the result is clamped to 1..1000, so
// 5000 becomes 1000.
int limitOf(const mp::Settings& s) {
  return static_cast<int>(std::clamp<int64_t>(s.maxBrowsers > 0 ? s.maxBrowsers : mp::kDefaultMaxBrowsers, 1, 1000));
}

}  // namespace

// The caller holds mu_; uses_->mu is taken inside it, the same order trim and tallyLocked use.
std::shared_ptr<cdp::Browser> LoginManager::leaseLocked(const std::shared_ptr<cdp::Browser>& b) {
  if (!b) return b;
  const cdp::Browser* key = b.get();
  {
    std::lock_guard lk(uses_->mu);
    uses_->count[key]++;
    uses_->last[key] = Clock::now();
  }
  auto lease = std::make_shared<Lease>();
  lease->browser = b;
  lease->uses = uses_;
  // The raw Uses pointer stays valid because the lease holds uses_ itself, and members are
  // destroyed only after the destructor body has run giveBack.
  lease->giveBack = [u = uses_.get(), key] {
    {
      std::lock_guard lk(u->mu);
      // The entry goes away at zero, so mere presence in count means "in use", which is what
      // tallyLocked tests.
      if (auto it = u->count.find(key); it != u->count.end() && --it->second <= 0) u->count.erase(it);
      u->last[key] = Clock::now();
      u->changes++;
    }
    u->cv.notify_all();
  };
  // The aliasing constructor yields a browser pointer that owns the lease: copies share one use,
  // given back when the last copy goes.
  return std::shared_ptr<cdp::Browser>(lease, lease->browser.get());
}

// Needs mu_ held. Sets are keyed by browser address, so one browser shared by three accounts
// counts once. Starting and login browsers count as busy without a lease, which keeps trim from
// closing them.
LoginManager::Tally LoginManager::tallyLocked(const std::vector<std::shared_ptr<cdp::Browser>>& logins) {
  Tally t;
  for (auto& [id, b] : browsers_) {
    if (b->Closed()) continue;
    t.all.insert(b.get());
    t.accounts.emplace(b.get(), b);
  }
  for (auto& [dir, b] : starting_) {
    t.all.insert(b.get());
    t.busy.insert(b.get());
  }
  for (auto& b : logins) {
    if (b->Closed()) continue;
    t.all.insert(b.get());
    t.busy.insert(b.get());
  }
  std::lock_guard ul(uses_->mu);
  for (auto* b : t.all)
    if (uses_->count.count(b)) t.busy.insert(b);
  return t;
}

// room is the number of browsers about to start. Victims are chosen and unregistered under mu_,
// but closed after it is released.
LoginManager::BrowserCount LoginManager::trim(int room) {
  const mp::Settings settings = store_.Settings();
  BrowserCount out;
  out.limit = limitOf(settings);
  if (stopping()) return out;
  const auto logins = loginBrowsers(true);
  struct Closing {
    std::shared_ptr<cdp::Browser> browser;
    std::vector<std::string> accounts;
  };
  std::vector<Closing> closing;
  const int limit = out.limit;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return out;
    Tally t = tallyLocked(logins);
    std::vector<std::pair<Clock::time_point, std::shared_ptr<cdp::Browser>>> idle;
    {
      std::lock_guard ul(uses_->mu);
      const auto now = Clock::now();
      for (auto& [key, b] : t.accounts) {
        if (t.busy.count(key)) continue;
        if (auto k = uses_->keepUntil.find(key); k != uses_->keepUntil.end() && k->second > now) continue;
        auto at = uses_->last.find(key);
        // A browser with no recorded use gets the clock's epoch and so sorts as the oldest.
        idle.emplace_back(at == uses_->last.end() ? Clock::time_point{} : at->second, b);
      }
    }
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With limit 3, three open and room 1, the excess is 3 + 1 - 3 = 1, so one idle browser
    // closes; with room 0 none does.
    int excess = settings.keepBrowser ? static_cast<int>(t.all.size()) + room - limit : static_cast<int>(idle.size());
    for (size_t i = 0; i < idle.size() && excess > 0; ++i, --excess) closing.push_back({idle[i].second, {}});
    for (auto& c : closing) {
      // Every account sharing the browser is unregistered, so none can be handed one that is about
      // to close.
      for (auto it = browsers_.begin(); it != browsers_.end();) {
        if (it->second == c.browser) {
          c.accounts.push_back(it->first);
          profileOwner_.erase(it->first);
          it = browsers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    out.open = static_cast<int>(t.all.size() - closing.size());
    out.inUse = static_cast<int>(t.busy.size());
    // Until each has ended, a start on its profile waits (it still holds the profile).
    for (auto& c : closing) closingOn_[c.browser->profileDir()]++;
    std::lock_guard ul(uses_->mu);
    for (auto& c : closing) {
      // The keys are addresses, which a later browser may reuse; stale entries would pass to it.
      uses_->last.erase(c.browser.get());
      uses_->keepUntil.erase(c.browser.get());
    }
  }
  for (auto& c : closing) {
    std::string names;
    for (auto& id : c.accounts) {
      auto a = store_.Get(id);
      names += (names.empty() ? "" : "、") + ("「" + (a ? a->Display() : id) + "」");
    }
    if (settings.keepBrowser)
      log(fmt::format("关闭{}的浏览器（同时打开的浏览器上限 {} 个，它最久没用；下次用时自动重开）", names, limit));
    else
      log(fmt::format("关闭{}的浏览器（设置为不保留浏览器）", names));
    c.browser->Close();
    std::lock_guard lk(mu_);
    // Dropped only after Close returns, since EnsureBrowser polls this entry before starting on
    // the profile.
    if (auto it = closingOn_.find(c.browser->profileDir()); it != closingOn_.end() && --it->second <= 0)
      closingOn_.erase(it);
  }
  return out;
}

// The limit is soft: when all browsers are busy, this only logs and the start goes ahead.
void LoginManager::makeRoom() {
  if (auto n = trim(1); n.open + 1 > n.limit && !stopping())
    log(fmt::format("同时打开的浏览器已达上限 {} 个且都在使用中，这次多开一个（用完后关掉）", n.limit));
}

void LoginManager::janitor() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lk(uses_->mu);
      // The five-second timeout also catches changes that signal nothing, such as a KeepOpen
      // period running out.
      uses_->cv.wait_for(lk, 5s, [&] { return uses_->stop || uses_->changes != seen; });
      if (uses_->stop) return;
      // Recorded before trimming, so a lease returned during trim triggers another pass at once.
      seen = uses_->changes;
    }
    trim(0);
  }
}

void LoginManager::Trim() { trim(0); }

void LoginManager::KeepOpen(const std::shared_ptr<cdp::Browser>& b, Duration d) {
  if (!b) return;
  std::lock_guard lk(uses_->mu);
  auto& until = uses_->keepUntil[b.get()];
  // A new entry starts at the epoch, and max means a shorter request never cuts an earlier one.
  until = std::max(until, Clock::now() + d);
}

LoginManager::BrowserCount LoginManager::CountBrowsers() {
  BrowserCount n;
  n.limit = limitOf(store_.Settings());
  const auto logins = loginBrowsers(true);
  std::lock_guard lk(mu_);
  Tally t = tallyLocked(logins);
  n.open = static_cast<int>(t.all.size());
  n.inUse = static_cast<int>(t.busy.size());
  return n;
}

}  // namespace lanwo::console

// A store on a temporary folder with accounts and video folders on disk, a fake wall clock,
// and a page flow stand-in that records what it was asked to publish.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/timeutil.h"
#include "batch/runner.h"
#include "mp/store.h"
#include "publish/pipeline.h"
#include "support/files.h"

namespace lanwo::batchtest {

using testing::TempDir;

// A wall clock that only moves when the run sleeps (or the test moves it).
class FakeClock {
 public:
  explicit FakeClock(Time start) : t_(start) {}
  Time now() const {
    std::lock_guard lk(mu_);
    return t_;
  }
  void advance(Duration d) {
    std::lock_guard lk(mu_);
    const int64_t ns = t_.unixNano() + d.count();
    t_ = Time::fromUnix(ns / 1000000000LL, static_cast<int32_t>(ns % 1000000000LL), t_.offset());
    slept_ += d;
  }
  Duration slept() const {
    std::lock_guard lk(mu_);
    return slept_;
  }

 private:
  mutable std::mutex mu_;
  Time t_;
  Duration slept_{};
};

struct Publish {
  std::string accountId;
  std::string path;
};

class World {
 public:
  World() : clock(Time::fromUnix(1800000000).local()) {
    auto s = mp::Store::OpenStore(dir / "data");
    if (!s) throw std::runtime_error(s.error().message());
    store = std::move(*s);
  }

  // A stored, valid account with the folder (made on disk, relative to the temp dir when it
  // does not start with "/"), and the quota.
  mp::Account account(const std::string& nick, const std::string& folder, int64_t limit = 0) {
    mp::Account a;
    a.id = mp::newID();
    a.nickName = nick;
    a.userName = "gh_" + nick;
    a.valid = true;
    a.loginAt = Time::fromUnix(1700000000 - static_cast<int64_t>(accounts.size()));  // keep insertion order
    auto r = store->Upsert(a);
    EXPECT_TRUE(r);
    if (!folder.empty()) {
      EXPECT_TRUE(store->SetVideoDir(a.id, folderPath(folder)));
    }
    if (limit) {
      EXPECT_TRUE(store->SetQuota(a.id, limit));
    }
    accounts.push_back(a.id);
    return *store->Get(a.id);
  }
  std::string folderPath(const std::string& folder) const { return folder.starts_with("/") ? folder : dir / folder; }
  // Video files named "<prefix>01.mp4" … in the folder.
  std::vector<std::string> videos(const std::string& folder, int n, const std::string& prefix = "v") {
    std::vector<std::string> out;
    for (int i = 1; i <= n; i++) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%02d.mp4", prefix.c_str(), i);
      std::string p = folderPath(folder) + "/" + name;
      testing::writeFile(p, std::string(100 + i, 'x'));
      out.push_back(p);
    }
    return out;
  }

  // The seams: the recording page flow, the fake clock.
  batch::Seams seams() {
    batch::Seams s;
    s.publish = [this](const Ctx& ctx, const publish::PublishCall& call, const Logger&, const mp::Account& acc,
                       const mp::VideoItem& item) -> Status {
      std::function<Status(const Ctx&, const mp::Account&, const mp::VideoItem&)> out;
      {
        std::lock_guard lk(mu);
        calls.push_back({acc.id, item.Path});
        lastCall = call;
        out = outcome;
      }
      return out ? out(ctx, acc, item) : Status();
    };
    s.now = [this] { return clock.now(); };
    s.sleep = [this](const Ctx& ctx, Duration d) -> Status {
      LW_CHECK(ctx->check());
      clock.advance(d);
      return ctx->check();
    };
    return s;
  }
  std::vector<Publish> published() {
    std::lock_guard lk(mu);
    return calls;
  }
  std::vector<std::string> log;
  Logger logger() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu);
      log.push_back(l);
    };
  }
  bool logged(const std::string& line) {
    std::lock_guard lk(mu);
    for (auto& l : log)
      if (l == line) return true;
    return false;
  }

  TempDir dir;
  std::unique_ptr<mp::Store> store;
  FakeClock clock;
  std::vector<std::string> accounts;
  std::mutex mu;
  std::vector<Publish> calls;  // guarded by mu
  publish::PublishCall lastCall;  // guarded by mu: what the latest publish was handed
  // The page flow's answer; success when unset.
  std::function<Status(const Ctx&, const mp::Account&, const mp::VideoItem&)> outcome;  // guarded by mu
};

}  // namespace lanwo::batchtest

#include "console/leftover.h"

#include <fmt/format.h>

namespace lanwo::console {

using namespace std::chrono_literals;
using platform::EndSignal;
using platform::Lineage;
using platform::ProfileHolder;

namespace {

// Scans and endings per start: a leftover's helpers that outlive it show up on the next scan.
constexpr int kRounds = 3;

// The holder or one of its helpers still runs.
bool running(const ProfileHolder& h) {
  if (platform::processRunning(h.pid)) return true;
  for (int pid : h.helpers)
    if (platform::processRunning(pid)) return true;
  return false;
}

// Waits until the holder and its helpers have gone, ctx ends or the bound passes; true when
// they have gone.
bool waitGone(const Ctx& ctx, const ProfileHolder& h, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (running(h)) {
    if (Clock::now() >= until || !sleepFor(ctx, 50ms)) return !running(h);
  }
  return true;
}

// SIGTERM, then SIGKILL after the grace, to the holder and its helpers.
Status endHolder(const Ctx& ctx, const ProfileHolder& h, const std::string& profileDir, const Logger& log,
                 const ClearOptions& opts) {
  // The scan and the signal are apart in time: the pid must still be the same browser.
  if (!platform::processUsesProfile(h.pid, profileDir)) return {};
  say(log, fmt::format("结束上次遗留的浏览器进程（pid {}），它还占着数据目录 {}", h.pid, profileDir));
  auto failed = [&](const std::string& why) {
    return Err(fmt::format("无法结束上次遗留的浏览器进程（pid {}）: {}，请手动结束它后再试", h.pid, why));
  };
  if (auto st = platform::signalProcess(h, profileDir, EndSignal::Ask); !st) return failed(st.error().message());
  if (waitGone(ctx, h, opts.grace)) return {};
  if (ctx->done()) return std::unexpected(*ctx->err());
  if (auto st = platform::signalProcess(h, profileDir, EndSignal::Force); !st) return failed(st.error().message());
  if (waitGone(ctx, h, opts.killWait)) return {};
  if (ctx->done()) return std::unexpected(*ctx->err());
  return failed("进程没有退出");
}

}  // namespace

HolderAction decideHolder(const ProfileHolder& h, const std::set<int>& ownPids) {
  if (ownPids.count(h.pid)) return HolderAction::Keep;
  switch (h.lineage) {
    case Lineage::ThisProcess:
      return HolderAction::Keep;
    case Lineage::OtherInstance:
      return HolderAction::Refuse;
    case Lineage::Orphan:
      break;
  }
  return HolderAction::End;
}

Status ClearProfile(const Ctx& ctx, const std::string& profileDir, const std::set<int>& ownPids, const Logger& log,
                    ClearOptions opts) {
  for (int round = 0;; round++) {
    std::vector<ProfileHolder> doomed;
    for (const auto& h : platform::profileHolders(profileDir)) {
      switch (decideHolder(h, ownPids)) {
        case HolderAction::Refuse:
          return Err(fmt::format("数据目录 {} 正被另一个运行中的本程序使用（浏览器进程 pid {}），请先退出那个程序再试",
                                 profileDir, h.pid));
        case HolderAction::End:
          doomed.push_back(h);
          break;
        case HolderAction::Keep:
          break;
      }
    }
    if (doomed.empty()) break;
    if (round == kRounds)
      return Err(fmt::format("无法结束上次遗留的浏览器进程（pid {}）: 它一再出现，请手动结束它后再试", doomed[0].pid));
    for (const auto& h : doomed) LW_CHECK(endHolder(ctx, h, profileDir, log, opts));
  }

  // The lock of a browser that is gone (or whose pid now belongs to an unrelated process).
  // A lock written on another machine (a profile on a shared folder) is left to its owner.
  auto lock = platform::readProfileLock(profileDir);
  if (lock.present && lock.thisHost && lock.pid > 0 && !platform::processUsesProfile(lock.pid, profileDir)) {
    if (auto st = platform::removeProfileLock(profileDir); !st)
      return Err("清除浏览器数据目录的旧锁失败: " + st.error().message());
    say(log, fmt::format("已清除浏览器数据目录 {} 里遗留的锁（记下的进程 pid {} 已不在用它）", profileDir, lock.pid));
  }
  return {};
}

}  // namespace lanwo::console

// Provisioner: the browser executable found, or downloaded and unpacked, on first need, with
// the status the user sees.
//
// Single flight: one resolution runs, every other caller waits for it or for its own
// context; a caller that wakes after a failed resolution starts the next one.
//
// Thread-safety: every member may be called from any thread. mu_ guards the status and the
// running resolution; it is held only for short copies, never while resolving or logging.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "lbrowser/resolve.h"
#include "lbrowser/status.h"

namespace lanwo::lbrowser {

class Provisioner {
 public:
  // configure sets up the resolver of one resolution (from the settings of that moment);
  // log receives the provisioning's log lines.
  Provisioner(std::function<void(Resolver&)> configure, Logger log);
  ~Provisioner();
  Provisioner(const Provisioner&) = delete;
  Provisioner& operator=(const Provisioner&) = delete;

  // The browser executable's path.
  Result<std::string> EnsureBrowser(const Ctx& ctx);
  // The work of a background preparation, to be run on a thread of the caller's with its
  // own deadline; empty when a resolution is running already. Claims the resolution at
  // once, so the status reads "resolving" from this call on.
  std::function<void(const Ctx&)> PrepareJob();

  BrowserStatus Status() const;
  // A number that changes with every change of the status.
  uint64_t StatusVersion() const { return version_.load(std::memory_order_acquire); }
  // The configured browser path changed: a found executable outside it no longer counts
  // (the status returns to "unknown" and the next EnsureBrowser resolves again).
  void BrowserPathChanged(const std::string& browserPath);

 private:
  struct Wait;
  std::shared_ptr<Wait> claimLocked();
  Result<std::string> run(const Ctx& ctx, const std::shared_ptr<Wait>& w);
  Result<std::string> resolve(const Ctx& ctx);

  const std::function<void(Resolver&)> configure_;
  const Logger log_;
  mutable std::mutex mu_;
  BrowserStatus status_;         // guarded by mu_; each change ends with changedLocked()
  std::atomic<uint64_t> version_{0};
  void changedLocked() { version_.fetch_add(1, std::memory_order_release); }
  std::shared_ptr<Wait> wait_;   // guarded by mu_; present while a resolution runs
};

}  // namespace lanwo::lbrowser

// Browser: one Chromium-family browser process the system started and drives over the
// DevTools Protocol (pipe transport, never a TCP port). A Browser is the Page of the tab it
// opened with, plus the process and its targets; other tabs are attached as Pages.
//
// Ownership: a Browser owns its process (in its own process group), the DevTools connection,
// and the temporary profile made when no profile directory was given. Close() ends the
// session, then the process (Browser.close, SIGTERM, SIGKILL after a short grace), reaps it
// and removes the temporary profile. Destruction closes.
//
// Thread-safety: as Page.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cdp/page.h"
#include "platform/process.h"

namespace lanwo::cdp {

class Connection;

// A browser process started with its DevTools pipe, and the connection over that pipe.
struct PipeLaunch {
  platform::Process process;
  std::shared_ptr<Connection> conn;
};
// Starts exe with the switches, the pipe's own switches after them (the browser reads
// commands on its descriptor 3 and writes on 4; on Windows it is told their handles' values)
// and then url when not empty: in a process group of its own, its output to the null device.
// A connection that cannot be made ends the process again.
Result<PipeLaunch> launchOverPipe(const std::string& exe, const std::vector<std::string>& switches,
                                  const std::string& url);

// The switches of the system's own choosing, in order ("--name" or "--name=value").
// The DevTools client adds its connection switches and the initial blank page to these.
std::vector<std::string> browserSwitches(const std::string& profileDir, int width, int height,
                                         const std::string& ownerTag);

class Browser : public Page {
 public:
  // How long the start waits for startURL to load.
  static constexpr Duration kStartPageLoad = std::chrono::seconds(60);
  // Starts the browser visibly and loads startURL (when non-empty) in its page. It ends when
  // the page has loaded, on failure ("启动浏览器失败: %w"; a page that has not loaded within
  // kStartPageLoad is one), or when ctx ends. The process lives until Close() or until ctx
  // is cancelled.
  static Result<std::shared_ptr<Browser>> Launch(const Ctx& ctx, const std::string& execPath,
                                                 const std::string& profileDir, const std::string& startURL,
                                                 int width, int height, const std::string& ownerTag);
  ~Browser() override;

  // Idempotent; returns once the process is reaped (except when called from a DevTools event
  // listener, which must not wait for the connection it runs on). Not to be called from a
  // Context wake-up callback (it may wait up to a few seconds for the process).
  void Close() override;

  const std::string& execPath() const { return execPath_; }
  const std::string& profileDir() const { return profileDir_; }
  const std::string& instanceTag() const { return instanceTag_; }
  // The browser process id (its process group), 0 after start failed.
  int pid() const;

  // ---- tabs ----
  std::set<std::string> pageTargetIDs();
  // Polls the page targets every 600 ms until one not in `known` appears (found true), the
  // timeout passes, ctx ends or the browser closes (found false).
  std::pair<std::string, bool> WaitNewPage(const Ctx& ctx, const std::set<std::string>& known, Duration timeout);
  // A Page for another tab of this browser, and the function that detaches from it. The
  // Page's Close() only marks it closed; the tab stays open.
  Result<std::pair<std::shared_ptr<Page>, std::function<void()>>> AttachTab(const Ctx& ctx,
                                                                           const std::string& targetId);

  // Closes a tab of this browser (Target.closeTarget) and returns once it has gone (bounded).
  // A tab that is already gone is no failure.
  Status CloseTab(const Ctx& ctx, const std::string& targetId);

  // A DevTools command on the browser itself (not a page) under the given deadline.
  Result<Json> browserCall(const Ctx& ctx, const std::string& method, Json params, Duration deadline);

 private:
  struct Proc;  // the launched process and its shutdown thread
  Browser() = default;

  Status start(const std::string& startURL, int width, int height);

  // Set before the record is shared, then constant.
  Ctx allocCtx_;
  CancelFn allocCancel_;
  std::string execPath_, profileDir_, instanceTag_;
  std::shared_ptr<Proc> proc_;
};

}  // namespace lanwo::cdp

// App: the application object that ties the parts together. One per process, built once by
// create() and never rebuilt; it lives for the whole process.
//
// Owns the store, the task manager, the optional mock platform server, the browser
// provisioner and the in-memory application log, and gives the HTTP handlers the effective
// settings and logging.
//
// Thread-safety: every method may be called from any thread. mu_ guards the application log,
// the mock server's record and the capture folder; it is held only for short copies and
// appends, and nothing is called while it is held. The store, the task manager and the
// provisioner carry their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/attention.h"
#include "app/background.h"
#include "app/flowcheck.h"
#include "app/live_batch.h"
#include "app/schedule.h"
#include "app/task.h"
#include "base/error.h"
#include "base/log.h"
#include "batch/runner.h"
#include "console/login.h"
#include "lbrowser/provisioner.h"
#include "mockmp/mock.h"
#include "mp/store.h"
#include "platform/folder_lock.h"

namespace lanwo::app {

// The message for a data folder that another running program holds.
std::string dataDirInUseText(const std::string& dataDir);

class App {
 public:
  static constexpr size_t kMaxLogLines = 500;
  // Longer log lines are cut to this many characters and "…".
  static constexpr size_t kMaxLogChars = 4000;

  // NewApp: makes dataDir and takes its lock (held for the App's life; a FolderInUse error
  // naming the folder when another program holds it, before anything in the folder is read
  // or written), opens the store on dataDir (its error is returned unchanged), starts the mock
  // platform server when mock is set, and removes browser profile folders that no stored
  // account uses.
  //
  // seams: the boundaries of publishing runs (batches, and the publish of a single publish).
  // Unset members take the product's (the page flow through publishOne, the wall clock,
  // interruptible sleeps); test programs and benchmarks set their own here, once.
  static Result<std::unique_ptr<App>> create(std::string workDir, std::string dataDir, bool mock,
                                             batch::Seams seams = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string workDir;
  const std::string dataDir;
  // Made at start (random): tells this run's view versions from those of an earlier run.
  const std::string runId;

  mp::Store& store() { return *store_; }
  TaskManager& tasks() { return *tasks_; }

  // The effective settings: the stored ones, with the "base" endpoint pointing at the mock
  // server whenever one runs; starts the mock server on first need when mockMode is stored
  // on. The stored settings are never changed by this.
  mp::Settings settings();

  // Appends one line to the application log (the newest 500 lines are kept), cut to
  // kMaxLogChars characters.
  void log(std::string text);
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) {
    log(fmt::format(f, std::forward<A>(args)...));
  }
  // A number that changes whenever the application log or the mock server's address
  // changes (what the App itself keeps for the state view).
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }
  // A log sink that appends each message unchanged to the application log.
  Logger logger();
  std::vector<LogLine> Logs() const;
  void ClearLogs();

  // Browser provisioning status (a copy).
  lbrowser::BrowserStatus browserStatus() const { return provisioner_->Status(); }
  lbrowser::Provisioner& provisioner() { return *provisioner_; }

  // The browser executable's path, found (or downloaded and unpacked) on first need.
  // Single flight: one resolution runs, every other caller waits for it or for its own
  // context; a caller that wakes after a failed resolution starts the next one.
  Result<std::string> EnsureBrowser(const Ctx& ctx) { return provisioner_->EnsureBrowser(ctx); }
  // The browser preparation of /api/browser/prepare: false when a resolution is running;
  // otherwise EnsureBrowser runs on a background thread with a 30-minute deadline (failures
  // go to the application log) and the answer is true.
  bool PrepareBrowser();

  // Runs fn on a background thread with a context that ends at the timeout or when the App
  // goes; fn must not throw.
  void runInBackground(Duration timeout, std::function<void(const Ctx&)> fn) { bg_.spawn(timeout, std::move(fn)); }

  // Base address of the running mock server; empty when none runs.
  std::string mockBase() const;
  bool mockRunning() const { return !mockBase().empty(); }

  // QR-code logins and the controlled browsers of the accounts.
  console::LoginManager& logins() { return *logins_; }

  // Removes an account: its browser is closed first (it holds the profile), then the store
  // forgets it and deletes its profile folder when no other account uses it.
  Status RemoveAccount(const std::string& id);

  // True when the login manager has a live controlled browser for the account (probe cached
  // for 2 s). The one place the state view asks.
  bool sessionAlive(const std::string& accountId);

  // Folder for network captures (-capture); empty when off. Handed to the login manager:
  // browsers it starts from then on are captured.
  void setCaptureDir(std::string dir);
  std::string captureDir() const;

  // Ends when the App begins to close (Shutdown): the parent of every task's context, and
  // of the contexts of requests that wait on something.
  const Ctx& closing() const { return closing_; }

  // Ends the closing context (every task, request wait and background thread is asked to
  // stop), closes every controlled browser (those still starting too), waits a few seconds
  // for the tasks to end, stops the mock server, saves the store. Errors are ignored.
  void Shutdown();

  // From -debug: save a screenshot and the page per publish step under data/debug.
  std::atomic<bool> debugArtifacts{false};

  // The one live batch, and the videos being published at this moment.
  LiveBatch& liveBatch() { return liveBatch_; }
  PublishClaims& claims() { return claims_; }

  // The seams given to create().
  const batch::Seams& seams() const { return seams_; }
  // The wall clock as the runs see it: the seams' clock when one was given.
  Time now() const { return seams_.now ? seams_.now() : Time::now(); }

  // What the person at the machine is needed for: the page's banners, and the channels that
  // tell it elsewhere (the robot address of the settings always; the desktop's notifications
  // once useDesktopNotifications was called).
  Attention& attention() { return *attention_; }
  // Adds the desktop's own notifications to the channels (the desktop window does; so may a
  // test with a session bus of its own).
  void useDesktopNotifications();
  // Each account's last flow check, and the one check run at a time.
  FlowChecks& checks() { return *checks_; }

  // Starts the daily run's scheduler (the program does at start; tests when they need it).
  void startScheduler();
  // The scheduler, once started (else null).
  Scheduler* scheduler() { return scheduler_.get(); }

  // Whether the desktop's notifications are among the channels (else the page shows its own).
  bool desktopNotifications() const { return desktopNotify_.load(); }

 private:
  App(std::string workDir, std::string dataDir);
  // Starts the mock server unless one runs; its base address. Called without mu_ held.
  Result<std::string> startMock();

  // The data folder's lock, taken first and released last: one program per data folder.
  std::optional<platform::FolderLock> dataLock_;
  batch::Seams seams_;
  Ctx closing_;
  CancelFn close_;
  LiveBatch liveBatch_;
  PublishClaims claims_;
  // Outlives the tasks (a flow's wait holds on to it); its sender thread, whose channels use
  // the store and the log, is stopped first thing in Shutdown and in the destructor.
  std::unique_ptr<Attention> attention_;
  std::atomic<bool> desktopNotify_{false};
  // Stopped first thing in Shutdown and in the destructor: it starts runs.
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<FlowChecks> checks_;
  std::unique_ptr<mp::Store> store_;
  std::unique_ptr<TaskManager> tasks_;
  std::unique_ptr<lbrowser::Provisioner> provisioner_;
  std::unique_ptr<console::LoginManager> logins_;  // uses the store and the provisioner
  std::mutex mockStart_;                      // one mock start at a time; taken before mu_
  mutable std::mutex mu_;
  std::vector<LogLine> blog_;                 // guarded by mu_, oldest first
  std::unique_ptr<mockmp::Server> mock_;      // guarded by mu_
  std::string mockBase_;                      // guarded by mu_
  std::string captureDir_;                    // guarded by mu_
  std::atomic<uint64_t> version_{0};          // moved on under mu_ after a change of blog_ or mockBase_
  void changedLocked() { version_.fetch_add(1, std::memory_order_release); }

  // Background threads (browser preparation). Declared last: stopped before anything else goes.
  BackgroundThreads bg_;
};

}  // namespace lanwo::app

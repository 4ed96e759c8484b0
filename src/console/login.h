// LoginManager: owns every controlled browser of the system. It runs QR-code logins (a
// browser on a fresh profile showing the console's login page, watched until the user has
// scanned and confirmed, then the account stored with the page's session), keeps the login's
// browser as the account's browser, starts a browser on an account's profile when one is
// needed later (EnsureBrowser), lets accounts of one platform login share one browser, and
// closes browsers when accounts go or the application ends.
//
// The browser budget: every browser the manager hands out (EnsureBrowser, Browser) is a
// lease, in use until the last copy of the pointer is gone. A browser nobody uses is idle.
// With the setting keepBrowser off, an idle account browser is closed; with it on, idle
// browsers beyond the setting maxBrowsers (account browsers, logins and starts counted once
// each) are closed, least recently used first. A browser in use, one still starting, and the
// browser of a login under way are never closed by the budget; when all are in use a start
// goes over the limit and says so. A closed account browser is started again from its
// profile at its next use, with the account's stored console cookies put back where the
// profile lost them (a session cookie does not outlive its browser). A thread of the manager
// (the janitor) closes idle browsers when uses end and every few seconds.
//
// Thread-safety: every method may be called from any thread. mu_ guards the tables
// (sessions, browsers, profile owners, capture folder); each login session has its own
// lock for its state. The two are never held together. mu_ is held while a browser's own
// lock is taken (Closed), never the other way round; browsers are closed outside mu_. A
// profile's start gate (held across one browser start on that profile) is taken before mu_,
// never while holding it. The leases' counts have a lock of their own, taken after mu_ when
// both are held, and alone when a lease ends.
// Each login runs its watch loop on a thread of its own; ended ones are joined at the next
// login's start, the rest by the destructor. Every browser and login lives under the
// manager's own context, which Shutdown ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/timeutil.h"
#include "cdp/browser.h"
#include "console/leftover.h"
#include "console/profile_gate.h"
#include "mp/store.h"
#include "mp/types.h"

namespace lanwo::console {

// The state of one QR-code login, as the login poll answers it.
struct LoginState {
  std::string id;
  std::string status;  // starting, waiting, scanned, success, failed, cancelled
  std::string message;
  std::string accountId;
  std::string nickName;
  std::string headImg;
  bool browserAlive = false;
  Time startedAt;
};
Json loginStateJSON(const LoginState& s);

class LoginManager {
 public:
  // The browser executable, found or provisioned (App::EnsureBrowser).
  using Resolve = std::function<Result<std::string>(const Ctx&)>;
  // The configured login address; empty for the console root.
  using LoginAt = std::function<std::string()>;

  // The limits of a login's watch loop. The defaults are the product's; tests shorten them.
  struct Options {
    Duration limit = std::chrono::minutes(5);          // a login gives up after this
    Duration tick = std::chrono::milliseconds(1200);   // one look at the page per tick
    Duration nameWait = std::chrono::milliseconds(800);
    int nameTries = 10;                                // waits for the account's name
    ClearOptions leftovers;                            // ending browsers a killed run left
    // A browser start (process, then the console or login page) fails after this.
    Duration startLimit = std::chrono::seconds(60);
    // A finished login's state is answered this long after it ended, then forgotten.
    Duration keepFinished = std::chrono::minutes(10);
  };

  // store outlives the manager; its directory is the data directory. loginAt and onLog may
  // be null.
  LoginManager(mp::Store& store, Resolve resolve, LoginAt loginAt, Logger onLog);
  LoginManager(mp::Store& store, Resolve resolve, LoginAt loginAt, Logger onLog, Options opts);
  // Ends every login, joins their threads and closes every browser.
  ~LoginManager();
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;

  // Starts a QR-code login and answers its id; every failure is reported through the
  // login's state, never as an error. ctx bounds the browser resolution and the start of the
  // login's browser (with startLimit); the login itself runs on until it ends, is cancelled,
  // or the manager shuts down.
  Result<std::string> Start(const Ctx& ctx);
  // The login's state (browserAlive freshly probed); nullopt for an id never issued.
  std::optional<LoginState> Poll(const std::string& id);
  // Ends the login (and its browser); an unknown id, or a login that has already ended
  // (succeeded, failed, cancelled), is left as it is.
  void Cancel(const std::string& id);
  // The login's browser; null before it started or for an id never issued.
  std::shared_ptr<cdp::Browser> LoginBrowser(const std::string& id);

  // The account's running browser (a lease), or null.
  std::shared_ptr<cdp::Browser> Browser(const std::string& accountId);
  // The account has a browser that answers (probe cached for 2 s).
  bool SessionAlive(const std::string& accountId);
  // The account's browser, started on its profile when none runs. A browser of ours that
  // already runs on the account's profile (one EnsureBrowser started for another account, or
  // the browser a login on that profile kept) is shared instead: Chromium hands a second
  // start on a profile in use to the running process and exits, so at most one browser is
  // ever started on a profile, and starts on one profile wait for each other. Before a start,
  // browsers that a killed run of the program left on the profile are ended (ClearProfile);
  // one of another running instance makes the start fail. The start waits under ctx: for
  // the profile's start gate, for the process, and for the console page (at most
  // startLimit); a browser that is still starting is closed by Shutdown.
  Result<std::shared_ptr<cdp::Browser>> EnsureBrowser(const Ctx& ctx, const mp::Account& account);
  // Forgets the account's browser and closes it unless another account still uses it.
  void CloseAccountBrowser(const std::string& accountId);
  // Closes every account browser and every login's browser.
  void CloseAll();
  // The application ends: every browser start from now on is refused with "程序正在退出",
  // a start already under way closes the browser it gets and fails the same way, and every
  // browser is closed (CloseAll).
  void Shutdown();
  // Captures the console requests of browsers EnsureBrowser starts from now on; "" for off.
  void SetCaptureDir(std::string dir);

  // The browsers open now (each counted once), those of them in use, and the limit.
  struct BrowserCount {
    int open = 0;
    int inUse = 0;
    int limit = 0;
  };
  BrowserCount CountBrowsers();
  // Applies the budget now (the janitor does it too, within seconds).
  void Trim();
  // Keeps the browser out of the budget's reach for a while, as if in use: one opened for the
  // user to look at or to scan a QR code in.
  void KeepOpen(const std::shared_ptr<cdp::Browser>& b, Duration d);

 private:
  struct Session;
  struct Watcher;
  struct Uses;

  void watch(const std::shared_ptr<Session>& s, Ctx ctx);
  void finishLogin(const std::shared_ptr<Session>& s, const mp::SessionSnapshot& snap,
                   const std::vector<mp::Cookie>& cookies);
  void setState(const std::shared_ptr<Session>& s, const std::string& status, const std::string& message);
  std::string loginURL() const;
  // A running browser of ours on the profile, registered for the account (a lease); null when
  // none.
  std::shared_ptr<cdp::Browser> shareRunning(const std::string& accountId, const std::string& profileDir);
  // The browsers of the login sessions; with underWayOnly, of those not yet ended.
  std::vector<std::shared_ptr<cdp::Browser>> loginBrowsers(bool underWayOnly = false);
  // The process ids of every browser this manager holds (account and login browsers).
  std::set<int> ownPids();
  // Ends the browsers of ours on the profile whose page is gone (their process may linger).
  void endStale(const std::string& profileDir);
  // Launches a browser on profileDir on a blank page, living under the manager's context;
  // the launch itself ends when ctx does.
  Result<std::shared_ptr<cdp::Browser>> launch(const Ctx& ctx, const std::string& exe, const std::string& profileDir,
                                               const std::string& ownerTag);
  // Opens url in a browser that has just started, within startLimit and ctx.
  Status openStartPage(const Ctx& ctx, cdp::Browser& b, const std::string& url);
  // The account's browser, unleased (for probes); null when none runs.
  std::shared_ptr<cdp::Browser> running(const std::string& accountId);
  // A lease on b, counted at once. Requires mu_ held (a browser found in the tables is
  // counted before the budget can pick it).
  std::shared_ptr<cdp::Browser> leaseLocked(const std::shared_ptr<cdp::Browser>& b);
  // The browsers open now, each once: all of them, those in use (starting, a login's under
  // way, leased), and which of them are account browsers.
  struct Tally {
    std::set<const cdp::Browser*> all, busy;
    std::map<const cdp::Browser*, std::shared_ptr<cdp::Browser>> accounts;
  };
  // Requires mu_ held; logins is loginBrowsers(true), taken before.
  Tally tallyLocked(const std::vector<std::shared_ptr<cdp::Browser>>& logins);
  // Closes idle browsers as the settings ask, leaving room for `room` more; answers the
  // browsers still open and the limit. Never called with mu_ held.
  BrowserCount trim(int room);
  // Before a start: room for one more, or a line saying the limit is passed.
  void makeRoom();
  // The janitor thread's loop.
  void janitor();
  // Joins the watch threads that have ended and forgets logins that ended long ago.
  void reap();
  void log(const std::string& line) const;
  bool stopping() const;

  mp::Store& store_;
  const Resolve resolve_;
  const LoginAt loginAt_;
  const Logger onLog_;
  const Options opts_;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;               // guarded by mu_
  std::map<std::string, std::shared_ptr<cdp::Browser>> browsers_;          // guarded by mu_
  std::string captureDir_;                                                 // guarded by mu_
  std::map<std::string, std::string> profileOwner_;                        // guarded by mu_
  std::vector<std::shared_ptr<Watcher>> watchers_;                         // guarded by mu_
  std::map<std::string, std::shared_ptr<cdp::Browser>> starting_;          // guarded by mu_, by profile
  ProfileGates gates_;                                                     // keeps starts on one profile apart
  std::map<std::string, int> closingOn_;  // guarded by mu_: browsers the budget is closing, by profile
  const std::shared_ptr<Uses> uses_;  // the leases' counts; shared with the leases, which may outlive the manager
  std::thread janitor_;
  // Every browser and login lives under this; cancelled by Shutdown and the destructor.
  Ctx life_;
  CancelFn endLife_;
  bool stopping_ = false;  // Shutdown or the destructor has begun; guarded by mu_
};

}  // namespace lanwo::console

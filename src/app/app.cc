#include "app/app.h"


#include <chrono>
#include <tuple>
#include <cstdint>

#include "app/robot.h"
#include "app/version.h"
#include "base/text.h"
#include "desktop/notify.h"
#include "mp/profiles.h"
#include "platform/files.h"
#include "platform/system.h"

namespace lanwo::app {

namespace {

// 16 hex digits from the system's random source. Not through the crypto library: its
// generator would be set up at start for this alone, which costs some 2 MB of memory.
std::string makeRunId() { return fmt::format("{:016x}", platform::quickRandom()); }

}  // namespace

std::string dataDirInUseText(const std::string& dataDir) {
  return fmt::format("数据目录 {} 已被另一个正在运行的{}占用，请先关闭它（同一个数据目录只能开一个程序）", dataDir,
                     kTitle);
}

App::App(std::string work, std::string data)
    : workDir(std::move(work)), dataDir(std::move(data)), runId(makeRunId()) {
  std::tie(closing_, close_) = Context::withCancel(Context::background());
}

App::~App() {
  if (scheduler_) scheduler_->stop();
  // The alerts' channels use the store and the log.
  if (attention_) attention_->stop();
  // The browser preparation uses the store and the log: it ends first.
  bg_.stop();
  // Tasks may still use the store or the mock server: stop them first.
  tasks_.reset();
  // The logins' watch loops use the store and the provisioner: ended and joined here.
  logins_.reset();
}

namespace {

// A channel that logs its first failure in a row, and nothing more until it gets through again
// (a channel that fails is never a reason to stop anything).
Attention::Channel loggedOnce(App* app, std::function<Status(const Ctx&, const Alert&, std::string& what)> send) {
  auto failing = std::make_shared<std::atomic<bool>>(false);
  return [app, send = std::move(send), failing](const Ctx& ctx, const Alert& a) {
    std::string what;
    Status st = send(ctx, a, what);
    if (st) {
      if (!what.empty() && failing->exchange(false)) app->logf("{}又能发出了", what);
      return;
    }
    if (!failing->exchange(true)) app->logf("⚠ {}没发出去：{}（再失败不再逐条记录）", what, st.error().message());
  };
}

// The robot of the settings: the address is read at each alert (a change applies at once).
Attention::Channel robotChannel(App* app) {
  return loggedOnce(app, [app](const Ctx& ctx, const Alert& a, std::string& what) -> Status {
    const mp::Settings s = app->store().Settings();
    if (s.robotUrl.empty()) return Ok();
    const RobotKind kind = robotKind(s.robotUrl, s.robotKind);
    what = fmt::format("手机提醒（{}）", maskRobotAddress(s.robotUrl));
    if (kind == RobotKind::none) return Err("认不出机器人类型");
    return sendRobot(ctx, s.robotUrl, kind, alertMessage(a));
  });
}

}  // namespace

void App::startScheduler() {
  if (scheduler_) return;
  scheduler_ = std::make_unique<Scheduler>(*this);
  scheduler_->start();
}

void App::useDesktopNotifications() {
  desktopNotify_ = true;
  attention_->addChannel(loggedOnce(this, [](const Ctx&, const Alert& a, std::string& what) {
    what = "桌面通知";
    return desktop::notify(a.title, alertMessage(a));
  }));
}

Result<std::unique_ptr<App>> App::create(std::string workDir, std::string dataDir, bool mock, batch::Seams seams) {
  std::unique_ptr<App> a(new App(std::move(workDir), std::move(dataDir)));
  a->seams_ = std::move(seams);
  // One program per data folder: a second one would save the store from its own memory over
  // the first one's changes and remove browser profiles the first one uses.
  LW_CHECK_WRAP(platform::makeDirs(a->dataDir), "创建数据目录失败: ");
  auto lock = platform::FolderLock::acquire(a->dataDir);
  if (!lock) {
    if (lock.error().is<platform::FolderInUse>())
      return Err(Error::withDetail(dataDirInUseText(a->dataDir), platform::FolderInUse{}));
    return Err(lock.error().wrap("锁定数据目录失败: "));
  }
  a->dataLock_ = std::move(*lock);
  a->tasks_ = std::make_unique<TaskManager>(a->closing_);
  LW_TRY(a->store_, mp::Store::OpenStore(a->dataDir));
  App* app = a.get();
  a->provisioner_ = std::make_unique<lbrowser::Provisioner>(
      [app](lbrowser::Resolver& r) {
        mp::Settings s = app->settings();
        r.workDir = app->workDir;
        r.override = s.browserPath;
        r.urlOverride = s.downloadUrl;
        // No remote configuration service is used: urlFromServer stays unset.
      },
      a->logger());
  if (mock) LW_CHECK(a->startMock());
  a->logins_ = std::make_unique<console::LoginManager>(
      *a->store_, [app](const Ctx& ctx) { return app->EnsureBrowser(ctx); },
      [app] { return app->settings().loginUrl; }, a->logger());
  a->attention_ = std::make_unique<Attention>();
  a->checks_ = std::make_unique<FlowChecks>(a->dataDir);
  a->attention_->addChannel(robotChannel(app));
  int n = mp::CleanupOrphanProfiles(a->dataDir, a->store_->Accounts());
  if (n > 0) a->logf("清理了 {} 个无用的浏览器数据目录", n);
  return a;
}

Result<std::string> App::startMock() {
  std::lock_guard start(mockStart_);
  {
    std::lock_guard lk(mu_);
    if (mock_) return mockBase_;
  }
  // Started outside mu_: the log and the state view stay answerable meanwhile.
  LW_TRY(auto srv, mockmp::Server::create());
  std::lock_guard lk(mu_);
  mockBase_ = srv->base();
  mock_ = std::move(srv);
  changedLocked();
  return mockBase_;
}

mp::Settings App::settings() {
  mp::Settings s = store_->Settings();
  std::string base = mockBase();
  if (!base.empty()) {
    s.endpoints["base"] = base;
  } else if (s.mockMode) {
    // A failed start leaves the settings as stored; the next call tries again.
    if (auto started = startMock()) s.endpoints["base"] = *started;
  }
  return s;
}

bool App::PrepareBrowser() {
  auto job = provisioner_->PrepareJob();
  if (!job) return false;
  bg_.spawn(std::chrono::minutes(30), std::move(job));
  return true;
}

void App::log(std::string text) {
  // A line holds at most as many characters as bytes: only a longer one can need the cut.
  if (text.size() > kMaxLogChars) text = cutText(text, kMaxLogChars);
  std::lock_guard lk(mu_);
  blog_.push_back(LogLine{clockStamp(), std::move(text), false});
  if (blog_.size() > kMaxLogLines) blog_.erase(blog_.begin(), blog_.begin() + (blog_.size() - kMaxLogLines));
  changedLocked();
}

Logger App::logger() {
  return [this](const std::string& line) { log(line); };
}

std::vector<LogLine> App::Logs() const {
  std::lock_guard lk(mu_);
  return blog_;
}

void App::ClearLogs() {
  std::lock_guard lk(mu_);
  blog_.clear();
  changedLocked();
}

std::string App::mockBase() const {
  std::lock_guard lk(mu_);
  return mockBase_;
}

bool App::sessionAlive(const std::string& accountId) { return logins_->SessionAlive(accountId); }

void App::setCaptureDir(std::string dir) {
  logins_->SetCaptureDir(dir);
  std::lock_guard lk(mu_);
  captureDir_ = std::move(dir);
}

std::string App::captureDir() const {
  std::lock_guard lk(mu_);
  return captureDir_;
}

Status App::RemoveAccount(const std::string& id) {
  logins_->CloseAccountBrowser(id);
  return store_->Remove(id);
}

void App::Shutdown() {
  close_();
  if (scheduler_) scheduler_->stop();
  if (attention_) attention_->stop();
  bg_.cancel();
  logins_->Shutdown();
  // A task ends soon once asked (its waits and browsers are gone); one that does not is left
  // to the destructor rather than holding the window's close.
  if (!tasks_->StopAll(std::chrono::seconds(10))) log("退出时仍有任务没有结束");
  std::unique_ptr<mockmp::Server> m;
  {
    std::lock_guard start(mockStart_);
    std::lock_guard lk(mu_);
    m = std::move(mock_);
    mockBase_.clear();
    changedLocked();
  }
  if (m) m->stop();
  // Every change was saved when it was made; this last save only repeats them. Its failure
  // goes to standard error, the one place left to say it.
  if (auto st = store_->Save(); !st) std::fprintf(stderr, "%s\n", st.error().message().c_str());
}

}  // namespace lanwo::app

#include "app/app.h"

#include "base/text.h"
#include "mp/profiles.h"

namespace lanwo::app {

App::App(std::string work, std::string data) : workDir(std::move(work)), dataDir(std::move(data)) {}

App::~App() {
  // The browser preparation uses the store and the log: it ends first.
  bg_.stop();
  // Tasks may still use the store or the mock server: stop them first.
  tasks_.reset();
}

Result<std::unique_ptr<App>> App::create(std::string workDir, std::string dataDir, bool mock) {
  std::unique_ptr<App> a(new App(std::move(workDir), std::move(dataDir)));
  a->tasks_ = std::make_unique<TaskManager>();
  LW_TRY(a->store_, mp::Store::OpenStore(a->dataDir));
  if (mock) {
    std::lock_guard lk(a->bmu);
    LW_CHECK(a->startMockLocked());
  }
  // The login manager (QR-code logins, account browsers) plugs in here once it exists: it is
  // given the store, EnsureBrowser as its browser lookup, logger() as its log sink and the
  // effective loginUrl as its login address.
  {
    std::lock_guard lk(a->bmu);
    a->bstat = lbrowser::BrowserStatus{};
    a->bstat.status = "unknown";
    a->bstat.message = "尚未检查";
  }
  int n = mp::CleanupOrphanProfiles(a->dataDir, a->store_->Accounts());
  if (n > 0) a->logf("清理了 {} 个无用的浏览器数据目录", n);
  return a;
}

Status App::startMockLocked() {
  if (mock_) return Ok();
  LW_TRY(auto srv, mockmp::Server::create());
  mockBase_ = srv->base();
  mock_ = std::move(srv);
  return Ok();
}

mp::Settings App::settings() {
  mp::Settings s = store_->Settings();
  std::lock_guard lk(bmu);
  if (!mockBase_.empty()) {
    s.endpoints["base"] = mockBase_;
  } else if (s.mockMode) {
    // A failed start leaves the settings as stored; the next call tries again.
    if (startMockLocked()) s.endpoints["base"] = mockBase_;
  }
  return s;
}

void App::log(std::string text) {
  // A line holds at most as many characters as bytes: only a longer one can need the cut.
  if (text.size() > kMaxLogChars) text = cutText(text, kMaxLogChars);
  std::lock_guard lk(bmu);
  blog_.push_back(LogLine{clockStamp(), std::move(text), false});
  if (blog_.size() > kMaxLogLines) blog_.erase(blog_.begin(), blog_.begin() + (blog_.size() - kMaxLogLines));
}

Logger App::logger() {
  return [this](const std::string& line) { log(line); };
}

std::vector<LogLine> App::Logs() const {
  std::lock_guard lk(bmu);
  return blog_;
}

void App::ClearLogs() {
  std::lock_guard lk(bmu);
  blog_.clear();
}

lbrowser::BrowserStatus App::browserStatus() const {
  std::lock_guard lk(bmu);
  return bstat;
}

void App::setBrowserStatus(lbrowser::BrowserStatus s) {
  std::lock_guard lk(bmu);
  bstat = std::move(s);
}

std::string App::mockBase() const {
  std::lock_guard lk(bmu);
  return mockBase_;
}

bool App::sessionAlive(const std::string& /*accountId*/) { return false; }

void App::setCaptureDir(std::string dir) {
  std::lock_guard lk(bmu);
  captureDir_ = std::move(dir);
}

std::string App::captureDir() const {
  std::lock_guard lk(bmu);
  return captureDir_;
}

void App::Shutdown() {
  // Controlled browsers are closed here once the login manager exists.
  std::unique_ptr<mockmp::Server> m;
  {
    std::lock_guard lk(bmu);
    m = std::move(mock_);
    mockBase_.clear();
  }
  if (m) m->stop();
  (void)store_->Save();
}

}  // namespace lanwo::app

// Many platform logins on one machine, against the substitute console in Chromium: N profiles
// (10 by default) logged in by QR code, then one batch that publishes one small video to each
// account. Prints:
//   - the memory (summed PSS) of all our browser processes: its peak and its end while the N
//     logins are made with no budget, and the same during the batch with the default budget
//     of 3 open browsers;
//   - the time per video of the batch beyond the upload, and where the last video's time went
//     (the substitute console's own delays are in it: its editor fills the title about 0.6 s
//     and enables the send button 0.5 s after it shows);
//   - the cost of reopening a closed account browser (start to console page ready).
//
// Needs a display and Chromium:  xvfb-run -a build/bench/accounts [N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/api_publish.h"
#include "app/app.h"
#include "app/server.h"
#include "base/text.h"
#include "console/substitute.h"
#include "support/browser_procs.h"
#include "http/client.h"
#include "http_call.h"
#include "platform/process.h"
#include "publish/pipeline.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using bench::call;

bool waitFor(const std::function<bool()>& cond, Duration bound) {
  auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Samples the browsers' memory until stopped; the peak of a phase is read and reset.
class Sampler {
 public:
  explicit Sampler(std::string root) : root_(std::move(root)) {
    t_ = std::thread([this] {
      while (!stop_) {
        auto [kib, open] = browserMemory(root_);
        {
          std::lock_guard lk(mu_);
          peak_ = std::max(peak_, kib);
          mostOpen_ = std::max(mostOpen_, open);
        }
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~Sampler() {
    stop_ = true;
    t_.join();
  }
  // The phase's peak PSS (KiB) and most browsers open; starts the next phase.
  std::pair<int64_t, int> phase() {
    std::lock_guard lk(mu_);
    auto out = std::make_pair(peak_, mostOpen_);
    peak_ = 0;
    mostOpen_ = 0;
    return out;
  }

 private:
  std::string root_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  int64_t peak_ = 0;
  int mostOpen_ = 0;
  std::thread t_;
};

double mib(int64_t kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
    return 2;
  }
  std::string chromium = platform::findInPath("chromium");
  if (chromium.empty()) chromium = "/usr/bin/chromium";

  std::vector<SubAccount> accounts;
  for (int i = 0; i < n; i++) accounts.push_back({"号" + std::to_string(i + 1), "gh_bench" + std::to_string(i), "", i});
  auto console = std::make_shared<SubstituteConsole>(accounts);
  auto site = SubstituteServer::start(console);
  if (!site) {
    std::fprintf(stderr, "substitute console did not start\n");
    return 1;
  }
  setenv("LANWO_CONSOLE_ORIGIN", site->origin().c_str(), 1);

  char tmpl[] = "/tmp/lanwo-bench-accounts-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{root};

  // The page flow of each video, timed: the whole publish and its upload.
  std::mutex timesMu;
  std::vector<double> totals, uploads, readies;
  // Where one video's time went: each log line of the last publish with the seconds since the
  // line before it.
  std::vector<std::pair<double, std::string>> steps;
  app::App* appPtr = nullptr;
  batch::Seams seams;
  seams.publish = [&](const Ctx& ctx, const publish::PublishCall& pc, const Logger& log, const mp::Account& acc,
                      const mp::VideoItem& item) {
    Clock::time_point up{}, start = Clock::now(), last = start;
    double upload = 0, ready = 0;
    std::vector<std::pair<double, std::string>> mine;
    Logger timed = [&](const std::string& line) {
      mine.emplace_back(secondsSince(last), line);
      // The account's console page is ready (its browser reopened if the budget had closed it,
      // and the page checked to be the account's) when the session is taken from it.
      if (startsWith(line, "当前 token") && ready == 0) ready = secondsSince(start);
      last = Clock::now();
      if (startsWith(line, "等待上传")) up = Clock::now();
      if (startsWith(line, "视频上传完成") && up != Clock::time_point{}) upload = secondsSince(up);
      if (log) log(line);
    };
    Status st = publish::publishOne(ctx, pc, timed, acc, item, app::publishEnv(*appPtr));
    std::lock_guard lk(timesMu);
    totals.push_back(secondsSince(start));
    uploads.push_back(upload);
    readies.push_back(ready);
    mine.emplace_back(secondsSince(last), "(end of the publish)");
    steps = std::move(mine);
    return st;
  };
  auto created = app::App::create(root, root + "/data", false, std::move(seams));
  if (!created) {
    std::fprintf(stderr, "App: %s\n", created.error().message().c_str());
    return 1;
  }
  auto& app = **created;
  appPtr = &app;
  (void)app.store().UpdateSettings([&](mp::Settings& s) {
    s.browserPath = fs::path(chromium).parent_path().string();
    s.maxBrowsers = 1000;  // no budget while logging in
    s.keepBrowser = true;
  });
  auto server = app::serveTCP(app, "127.0.0.1:0");
  if (!server) return 1;
  const std::string base = (*server)->baseURL();
  const std::string profiles = root + "/data/profiles";
  Sampler sampler(profiles);

  // The phone confirms each QR code as the account whose turn it is.
  std::atomic<int> turn{0};
  std::atomic<bool> stop{false};
  std::thread phone([&] {
    int seen = 0;
    while (!stop) {
      if (console->qrIssued() > seen && console->scan()) {
        std::this_thread::sleep_for(300ms);
        if (console->confirm(static_cast<size_t>(turn.load()))) seen = console->qrIssued();
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joiner() {
      stop = true;
      t.join();
    }
  } joiner{stop, phone};

  std::printf("%d logins through the substitute console at %s\n", n, site->origin().c_str());
  auto t0 = Clock::now();
  std::vector<std::string> ids;
  for (int i = 0; i < n; i++) {
    turn = i;
    Json start = call("POST", base + "/api/login/start");
    const std::string id = start.value("sessionId", "");
    Json st;
    if (!waitFor(
            [&] {
              st = call("GET", base + "/api/login/poll?id=" + id);
              return st.value("status", "") == "success" || st.value("status", "") == "failed";
            },
            120s) ||
        st.value("status", "") != "success") {
      std::fprintf(stderr, "login %d did not succeed: %s\n", i + 1, st.dump().c_str());
      return 1;
    }
    ids.push_back(st.value("accountId", ""));
  }
  const double loginTime = secondsSince(t0);
  std::this_thread::sleep_for(2s);
  auto [loginPeak, loginOpen] = sampler.phase();
  const auto loginEnd = browserMemory(profiles);
  std::printf("no budget: %d logins in %.1f s; browsers open at most %d; PSS peak %.0f MiB, end %.0f MiB (%d open, %.0f MiB each)\n",
              n, loginTime, loginOpen, mib(loginPeak), mib(loginEnd.first), loginEnd.second,
              loginEnd.second ? mib(loginEnd.first) / loginEnd.second : 0.0);

  // The default budget, then one video to each account in one batch.
  (void)app.store().UpdateSettings([](mp::Settings& s) { s.maxBrowsers = mp::kDefaultMaxBrowsers; });
  app.logins().Trim();
  waitFor([&] { return app.logins().CountBrowsers().open <= mp::kDefaultMaxBrowsers; }, 60s);
  // The closed browsers' helper processes take a moment to go: the batch's figures start after.
  waitFor([&] { return browserMemory(profiles).second <= mp::kDefaultMaxBrowsers; }, 60s);
  const std::string videos = root + "/videos";
  fs::create_directories(videos);
  for (int i = 0; i < n; i++) {
    std::ofstream f(videos + "/第" + std::to_string(i + 1) + "集.mp4", std::ios::binary);
    f << std::string(100 * 1024, static_cast<char>('a' + i % 26));
  }
  for (const auto& id : ids) (void)app.store().SetVideoDir(id, videos);
  sampler.phase();
  t0 = Clock::now();
  Json started = call("POST", base + "/api/video/batch", "{}");
  const std::string task = started.value("taskId", "");
  Json t;
  waitFor(
      [&] {
        t = call("GET", base + "/api/task?id=" + task);
        return t.is_object() && t.value("status", "") != "running";
      },
      std::chrono::minutes(10 + 2 * n));
  const double batchTime = secondsSince(t0);
  auto [batchPeak, batchOpen] = sampler.phase();
  const auto batchEnd = browserMemory(profiles);
  std::printf("batch with a budget of %lld: %s in %.1f s; browsers open at most %d; PSS peak %.0f MiB, end %.0f MiB\n",
              static_cast<long long>(mp::kDefaultMaxBrowsers), t.value("result", std::string("(no result)")).c_str(),
              batchTime, batchOpen, mib(batchPeak), mib(batchEnd.first));
  {
    std::lock_guard lk(timesMu);
    double sum = 0, up = 0, ready = 0;
    for (size_t i = 0; i < totals.size(); i++) sum += totals[i], up += uploads[i], ready += readies[i];
    if (!totals.empty()) {
      const double k = static_cast<double>(totals.size());
      std::printf("per video: %.2f s in all, %.2f s of it the upload, %.2f s beyond the upload\n", sum / k, up / k,
                  (sum - up) / k);
      std::printf("  of which %.2f s until the account's console page was ready (browser reopened, identity checked);"
                  " %.2f s beyond the upload from there on\n",
                  ready / k, (sum - up - ready) / k);
    }
    std::printf("the last video's steps (seconds before each log line):\n");
    for (const auto& [gap, line] : steps) std::printf("  %6.2f  %s\n", gap, cutText(line, 70).c_str());
  }

  // Reopening: an account whose browser the budget closed, started again to its console page.
  std::vector<double> reopen;
  for (const auto& id : ids) {
    if (app.logins().SessionAlive(id)) continue;
    auto acc = app.store().Get(id);
    if (!acc) continue;
    auto r0 = Clock::now();
    auto b = app.logins().EnsureBrowser(Context::background(), *acc);
    if (!b) {
      std::fprintf(stderr, "reopen failed: %s\n", b.error().message().c_str());
      continue;
    }
    reopen.push_back(secondsSince(r0));
    if (reopen.size() >= 5) break;
  }
  std::sort(reopen.begin(), reopen.end());
  if (!reopen.empty())
    std::printf("reopen (start to console page ready): median %.2f s of %zu\n", reopen[reopen.size() / 2], reopen.size());
  app.Shutdown();
  return 0;
}

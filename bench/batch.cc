// A batch of 1,000 small videos over 20 accounts (50 in each account's folder), no interval,
// the page flow replaced through the runner's seam by an instant success, so this measures
// the runner itself: the start request (folder scans, ledger look-ups, first queue save) and,
// per video, rotation, the ledger entry, the published count, the queue save. A client polls
// /api/state the whole time, as the page does (here every 20 ms, a hundred times the page's rate).
// Prints the time per video (goal: under 5 ms), the queue file's size at 1,000 jobs and the
// median time of saving it (goal: under 1 ms), split into making the text and the disk's
// flushes (which no encoding can make faster: the save is crash-safe by design), and how
// many times store.json is saved per video and what one such save costs at the end.
// Usage: batch [folder]: the run's files go into a new folder inside folder (default /tmp);
// a folder on tmpfs (/dev/shm) leaves out the disk and shows what the processor does.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/server.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "http/client.h"
#include "http_call.h"
#include "platform/files.h"

using namespace lanwo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::call;

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = std::string(argc > 1 ? argv[1] : "/tmp") + "/lanwo-bench-batch-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string root = tmpl;
  constexpr int kAccounts = 20, kPerAccount = 50;
  {
    std::atomic<int> published{0};
    batch::Seams seams;
    seams.publish = [&](const Ctx&, const publish::PublishCall&, const Logger&, const mp::Account&,
                        const mp::VideoItem&) {
      published++;
      return Status();
    };
    auto created = app::App::create(root, root + "/data", false, std::move(seams));
    if (!created) {
      std::fprintf(stderr, "App: %s\n", created.error().message().c_str());
      return 1;
    }
    auto& app = **created;
    for (int a = 0; a < kAccounts; a++) {
      mp::Account acc;
      acc.id = mp::newID();
      acc.nickName = "号" + std::to_string(a + 1);
      acc.userName = "gh_bench" + std::to_string(a);
      acc.valid = true;
      acc.loginAt = Time::fromUnix(1700000000 - a);
      (void)app.store().Upsert(acc);
      const std::string dir = root + "/videos/" + std::to_string(a);
      fs::create_directories(dir);
      for (int v = 0; v < kPerAccount; v++) {
        FILE* f = std::fopen((dir + "/第" + std::to_string(v + 1) + "集.mp4").c_str(), "wb");
        std::fputs("small video", f);
        std::fclose(f);
      }
      (void)app.store().SetVideoDir(acc.id, dir);
    }

    // The queue at 1,000 jobs: its size and the median of 51 saves.
    auto setup = batch::setupBatch(app.store(), {}, Time::now(), false);
    if (!setup) {
      std::fprintf(stderr, "setup: %s\n", setup.error().message().c_str());
      return 1;
    }
    const auto q = batch::newQueue(Time::now(), {}, true, setup->jobs, setup->accounts);
    const std::string qpath = root + "/queue-probe.json";
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    // What the runner saves after each publish: the cached texts of the jobs left.
    batch::QueueFile qf(qpath, q);
    std::vector<double> saves, texts, plain, floor;
    for (int i = 0; i < 51; i++) {
      auto t0 = Clock::now();
      (void)qf.save();
      saves.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      std::string text = qf.text();
      texts.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      text = toJSONIndent(batch::batchQueueJSON(q));
      plain.push_back(ms(Clock::now() - t0));
      // The disk's part: a crash-safe save of a few bytes (two flushes and a rename).
      t0 = Clock::now();
      (void)platform::saveFile(root + "/tiny.json", "{}", platform::FileMode::Shared);
      floor.push_back(ms(Clock::now() - t0));
    }
    const auto qsize = fs::file_size(qpath);
    auto server = app::serveTCP(app, "127.0.0.1:0");
    if (!server) return 1;
    const std::string base = (*server)->baseURL();
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
      while (!stop) {
        call("GET", base + "/api/state");
        polls++;
        std::this_thread::sleep_for(20ms);
      }
    });

    const uint64_t storeSavesBefore = app.store().Version();
    auto t0 = Clock::now();
    Json started = call("POST", base + "/api/video/batch", "{}");
    auto tStarted = Clock::now();
    const std::string id = started.value("taskId", "");
    std::string result;
    for (;;) {
      Json t = call("GET", base + "/api/task?id=" + id);
      if (t.value("status", "running") != "running") {
        result = t.value("result", "");
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    auto t1 = Clock::now();
    stop = true;
    poller.join();
    (*server)->stop();

    const int n = published.load();
    std::printf("batch: %d videos over %d accounts, result \"%s\"\n", n, kAccounts, result.c_str());
    std::printf("start request (scan %d folders, ledger look-ups, first queue save): %.1f ms\n", kAccounts,
                ms(tStarted - t0));
    std::printf("time per video in the runner: %.3f ms (goal < 5 ms), %d state polls meanwhile\n",
                n ? ms(t1 - t0) / n : 0.0, polls.load());
    std::printf("queue file at %zu jobs: %ju bytes; crash-safe save median %.3f ms (goal < 1 ms), of which "
                "making the text %.3f ms (encoding every job again: %.3f ms) and the disk's flushes, as a "
                "crash-safe save of 2 bytes takes, %.3f ms\n",
                q.items.size(), static_cast<uintmax_t>(qsize), median(saves), median(texts), median(plain),
                median(floor));
    const uint64_t storeSaves = app.store().Version() - storeSavesBefore;
    // store.json with the whole ledger: what one save of it costs now.
    std::vector<double> storeSave;
    for (int i = 0; i < 51; i++) {
      const auto s0 = Clock::now();
      (void)app.store().Save();
      storeSave.push_back(ms(Clock::now() - s0));
    }
    std::printf("store.json after the run: %ju bytes, saved %.2f times per video; one save median %.3f ms "
                "(the disk's part as above)\n",
                static_cast<uintmax_t>(fs::file_size(app.store().path())),
                n ? static_cast<double>(storeSaves) / n : 0.0, median(storeSave));
    app.Shutdown();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

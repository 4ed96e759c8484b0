// The state view the page polls every few seconds, at its largest: 50 finished tasks of 2000
// log lines each and 500 application log lines, every line about 40 Chinese characters.
// Prints the median time of GET /api/state over loopback against the time to copy the same
// number of bytes (goal: at most 3 times), and the resident memory of a freshly started
// program in plain HTTP mode (goal: under 10 MB).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/handlers.h"
#include "app/server.h"
#include "http/client.h"
#include "platform/process.h"

using namespace lanwo;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string line40(int i) {
  // 40 characters: a fixed Chinese text with a number worked in.
  std::string s = "第" + std::to_string(i) + "行：正在上传视频到公众号后台，请稍候片刻再检查发布结果与素材库状态。";
  return s;
}

long rssKB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string k;
  while (f >> k) {
    if (k == "VmRSS:") {
      long v = 0;
      f >> v;
      return v;
    }
    std::getline(f, k);
  }
  return -1;
}

void residentAfterStart(const std::string& dir) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path lanwo = exe.parent_path().parent_path() / "lanwo";
  if (!fs::exists(lanwo)) {
    std::printf("resident memory: %s not found, skipped\n", lanwo.c_str());
    return;
  }
  auto pipe = platform::makePipe();
  if (!pipe) return;
  platform::SpawnOptions so;
  so.argv = {lanwo.string(), "-data", dir + "/rss-data", "-devserver", "127.0.0.1:0"};
  so.stdoutFd = pipe->second.get();
  auto proc = platform::Process::spawn(so);
  if (!proc) {
    std::printf("resident memory: cannot start %s: %s\n", lanwo.c_str(), proc.error().message().c_str());
    return;
  }
  pipe->second.reset();
  std::string out;
  auto until = Clock::now() + std::chrono::seconds(20);
  while (out.find('\n') == std::string::npos && Clock::now() < until) {
    pollfd p{pipe->first.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(pipe->first.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long kb = rssKB(proc->pid());
  std::printf("resident memory right after start (%s -devserver): %.1f MB (goal < 10 MB)\n", lanwo.filename().c_str(),
              kb / 1024.0);
  proc->terminate(std::chrono::seconds(2));
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/lanwo-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  {
    auto created = app::App::create(dir, dir + "/data", false);
    if (!created) {
      std::fprintf(stderr, "App: %s\n", created.error().message().c_str());
      return 1;
    }
    app::App& a = **created;
    for (int t = 0; t < 50; ++t) {
      a.tasks().Start("batch", "批量发布 " + std::to_string(t), [](const Ctx&, const Logger& log) -> Result<std::string> {
        for (int i = 0; i < 2000; ++i) log(line40(i));
        return std::string("完成");
      });
    }
    a.tasks().WaitIdle(Clock::now() + std::chrono::minutes(5));
    for (int i = 0; i < 500; ++i) a.log(line40(i));

    auto srv = app::serveTCP(a, "127.0.0.1:0");
    if (!srv) {
      std::fprintf(stderr, "serve: %s\n", srv.error().message().c_str());
      return 1;
    }
    http::ClientRequest req;
    req.url = (*srv)->baseURL() + "/api/state";
    size_t bytes = 0;
    std::vector<double> getMs, buildMs, copyMs;
    for (int i = 0; i < 21; ++i) {
      auto t0 = Clock::now();
      auto r = http::fetch(Context::background(), req);
      auto t1 = Clock::now();
      if (!r || r->status != 200) {
        std::fprintf(stderr, "GET /api/state failed\n");
        return 1;
      }
      bytes = r->body.size();
      if (i > 0) getMs.push_back(ms(t1 - t0));  // the first request makes the kept task texts
    }
    for (int i = 0; i < 21; ++i) {
      auto t0 = Clock::now();
      std::string s = app::stateViewText(a);
      buildMs.push_back(ms(Clock::now() - t0));
    }
    std::vector<char> src(bytes, 'x'), dst(bytes);
    for (int i = 0; i < 21; ++i) {
      src[i] = static_cast<char>(i);
      auto t0 = Clock::now();
      std::memcpy(dst.data(), src.data(), bytes);
      auto t1 = Clock::now();
      if (dst[i] != src[i]) return 1;
      copyMs.push_back(ms(t1 - t0));
    }
    double g = median(getMs), b = median(buildMs), c = median(copyMs);
    std::printf("state view: %zu bytes (%.1f MB)\n", bytes, bytes / 1048576.0);
    std::printf("GET /api/state over loopback, median of 20: %.2f ms\n", g);
    std::printf("building the view alone, median of 21:      %.2f ms\n", b);
    std::printf("memcpy of the same bytes, median of 21:     %.3f ms\n", c);
    std::printf("ratio GET / memcpy: %.1f (goal <= 3)\n", g / c);
    std::printf("ratio build / memcpy: %.1f\n", b / c);
    (*srv)->stop();
  }
  residentAfterStart(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

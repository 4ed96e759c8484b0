// Download speed: the browser-archive downloader against `curl -o` for the same 512 MiB file
// from the same local server (served straight from the file). Prints the median wall time of
// each and their ratio (goal: ours / curl <= 1.05), plus the fastest run of each, since wall
// time on a shared machine is noisy.
//
// Usage: download [MiB] [runs]   (defaults 512 and 7)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "http/server.h"
#include "lbrowser/download.h"
#include "platform/process.h"

using namespace lanwo;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  long mibs = argc > 1 ? std::atol(argv[1]) : 512;
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (mibs <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [MiB] [runs]\n", argv[0]);
    return 2;
  }
  if (platform::findInPath("curl").empty()) {
    std::fprintf(stderr, "curl is not installed\n");
    return 1;
  }
  char tmpl[] = "/tmp/lanwo-bench-download-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string src = dir + "/src.7z";
  uint64_t size = static_cast<uint64_t>(mibs) << 20;
  {
    // Random-looking content so nothing along the way can shortcut it.
    int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<uint64_t> block((1 << 20) / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (long i = 0; i < mibs; i++) {
      for (auto& w : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      if (::write(fd, block.data(), 1 << 20) != (1 << 20)) return 1;
    }
    ::close(fd);
  }

  auto srv = http::Server::create({}, [&](const http::Request&) {
    http::Response r;
    r.fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    r.fdLength = size;
    r.headers.set("Content-Type", "application/octet-stream");
    return r;
  });
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().message().c_str());
    return 1;
  }
  std::string url = (*srv)->baseURL() + "/down/Chrome/zaduvovevezu146.7z";
  std::string dest = dir + "/out.7z";

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs + 1; i++) {
    // Alternate the order so page-cache and CPU warm-up favour neither; run 0 is a warm-up.
    for (int which = 0; which < 2; which++) {
      bool oursFirst = i % 2 == 0;
      bool runOurs = (which == 0) == oursFirst;
      fs::remove(dest);
      auto t0 = Clock::now();
      if (runOurs) {
        lbrowser::Downloader d;
        d.userAgent = "lanwo-updater/1.0";
        int last = -1;
        d.onPct = [&](int p) { last = p; };
        auto got = d.Fetch(Context::background(), url, dest);
        if (!got || last != 100) {
          std::fprintf(stderr, "download failed: %s\n", got ? "no final progress" : got.error().message().c_str());
          return 1;
        }
      } else {
        auto r = platform::run(Context::background(), {"curl", "-s", "-S", "-f", "-o", dest, url});
        if (!r || r->exitCode != 0) {
          std::fprintf(stderr, "curl failed: %s\n", r ? r->output.c_str() : r.error().message().c_str());
          return 1;
        }
      }
      double s = seconds(t0, Clock::now());
      if (fs::file_size(dest) != size) {
        std::fprintf(stderr, "wrong size\n");
        return 1;
      }
      if (i > 0) (runOurs ? ours : theirs).push_back(s);
    }
  }
  fs::remove_all(dir);

  double mo = median(ours), mc = median(theirs);
  double fo = *std::min_element(ours.begin(), ours.end()), fc = *std::min_element(theirs.begin(), theirs.end());
  std::printf("download of %ld MiB from 127.0.0.1, %d runs each\n", mibs, runs);
  std::printf("  lanwo downloader: median %.3f s (%.0f MiB/s), fastest %.3f s\n", mo, static_cast<double>(mibs) / mo, fo);
  std::printf("  curl -o:          median %.3f s (%.0f MiB/s), fastest %.3f s\n", mc, static_cast<double>(mibs) / mc, fc);
  std::printf("  ratio ours/curl:  median %.3f, fastest %.3f  (goal <= 1.05)\n", mo / mc, fo / fc);
  return 0;
}

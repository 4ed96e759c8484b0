// Scans a folder of 10,000 videos, each with a cover and a sidecar, and compares the time
// with `find DIR -maxdepth 1 -printf '%s %T@ %p\n'` over the same folder (its output goes to
// /dev/null). Prints the median times and their ratio; the goal is a ratio of 2 or less.
//
// Usage: scan [videos] [rounds]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mp/video.h"
#include "platform/process.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void writeFile(const std::string& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

}  // namespace

int main(int argc, char** argv) {
  int videos = argc > 1 ? std::atoi(argv[1]) : 10000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (videos <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: scan [videos] [rounds]\n");
    return 2;
  }
  char tmpl[] = "/tmp/lanwo-bench-scan-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  for (int i = 1; i <= videos; i++) {
    std::string base = fmt::format("{}/第{}集", dir, i);
    writeFile(base + ".mp4", std::string(256, 'v'));
    writeFile(base + ".jpg", "\xFF\xD8\xFF\xE0" + std::string(124, 'j'));  // a cover starts like a JPEG
    writeFile(base + ".txt", fmt::format("标题：第{}集 测试视频\n简介：这是第{}条视频的简介\n话题：#测试 #视频\n原创：是\n", i, i));
  }

  std::string findPath = lanwo::platform::findInPath("find");
  if (findPath.empty()) {
    std::fprintf(stderr, "find not found on PATH\n");
    return 1;
  }
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  // One warm-up of each, so both read a warm cache.
  size_t items = 0;
  std::vector<double> scanMs, findMs;
  for (int r = -1; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = lanwo::mp::ScanVideoDir(dir);
    auto t1 = std::chrono::steady_clock::now();
    if (!res) {
      std::fprintf(stderr, "scan failed: %s\n", res.error().message().c_str());
      return 1;
    }
    items = res->size();

    lanwo::platform::SpawnOptions so;
    so.argv = {findPath, dir, "-maxdepth", "1", "-printf", "%s %T@ %p\n"};
    so.stdoutFd = devnull;
    auto t2 = std::chrono::steady_clock::now();
    auto p = lanwo::platform::Process::spawn(so);
    if (!p) {
      std::fprintf(stderr, "find: %s\n", p.error().message().c_str());
      return 1;
    }
    int code = p->wait();
    auto t3 = std::chrono::steady_clock::now();
    if (code != 0) {
      std::fprintf(stderr, "find exited with %d\n", code);
      return 1;
    }
    if (r < 0) continue;
    scanMs.push_back(Ms(t1 - t0).count());
    findMs.push_back(Ms(t3 - t2).count());
  }
  ::close(devnull);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  double s = median(scanMs), f = median(findMs);
  std::printf("videos: %d (with covers and sidecars, %d files), items found: %zu, rounds: %d\n", videos, videos * 3,
              items, rounds);
  std::printf("ScanVideoDir median: %.2f ms\n", s);
  std::printf("find -printf median: %.2f ms\n", f);
  std::printf("ratio scan/find: %.2f (goal <= 2)\n", s / f);
  return items == static_cast<size_t>(videos) ? 0 : 1;
}

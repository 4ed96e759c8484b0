// DevTools client figures: time from Launch to the first answered Eval, and the median round
// trip of Eval("1") over 1000 calls. Needs a display (run under xvfb-run without one).
//   build/bench/cdp [/path/to/chromium]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cdp/browser.h"

using namespace lanwo;
using Ms = std::chrono::duration<double, std::milli>;

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : "/usr/bin/chromium";
  auto t0 = Clock::now();
  auto b = cdp::Browser::Launch(Context::background(), exe, "", "", 0, 0, "");
  if (!b) {
    std::fprintf(stderr, "launch failed: %s\n", b.error().message().c_str());
    return 1;
  }
  auto first = (*b)->Eval(Context::background(), "1");
  auto t1 = Clock::now();
  if (!first) {
    std::fprintf(stderr, "first Eval failed: %s\n", first.error().message().c_str());
    return 1;
  }
  std::printf("launch to first Eval: %.1f ms\n", Ms(t1 - t0).count());
  std::vector<double> rtt;
  rtt.reserve(1000);
  for (int i = 0; i < 1000; i++) {
    auto s = Clock::now();
    auto r = (*b)->Eval(Context::background(), "1");
    auto e = Clock::now();
    if (!r) {
      std::fprintf(stderr, "Eval %d failed: %s\n", i, r.error().message().c_str());
      return 1;
    }
    rtt.push_back(Ms(e - s).count());
  }
  std::sort(rtt.begin(), rtt.end());
  std::printf("Eval(\"1\") round trip over %zu calls: median %.3f ms, p90 %.3f ms, max %.3f ms\n", rtt.size(),
              rtt[rtt.size() / 2], rtt[rtt.size() * 9 / 10], rtt.back());
  auto c0 = Clock::now();
  (*b)->Close();
  std::printf("Close: %.1f ms\n", Ms(Clock::now() - c0).count());
  return 0;
}

// DevTools client figures: time from Launch to the first answered Eval, and the median round
// trip of Eval("1") over 1000 calls; and, in the same run, rounds of our launch against
// Playwright's launch of the same Chromium (bench/playwright_launch.mjs, when node and the page
// tests' modules are there). Needs a display (run under xvfb-run without one).
//   build/bench/cdp [/path/to/chromium]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cdp/browser.h"
#include "platform/process.h"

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

  // Our launch and Playwright's, in turns, so that both meet the same machine.
  const std::string script = LANWO_SOURCE_DIR "/bench/playwright_launch.mjs";
  const std::string node = platform::findInPath("node");
  if (node.empty() || !std::filesystem::exists(LANWO_SOURCE_DIR "/tests/ui/node_modules/playwright-core")) {
    std::printf("launch against Playwright: skipped (needs node and tests/ui/node_modules)\n");
    return 0;
  }
  constexpr int kRounds = 5;
  std::vector<double> ours, theirs;
  for (int i = 0; i < kRounds; i++) {
    auto s = Clock::now();
    auto o = cdp::Browser::Launch(Context::background(), exe, "", "", 0, 0, "");
    if (!o || !(*o)->Eval(Context::background(), "1")) {
      std::fprintf(stderr, "launch failed\n");
      return 1;
    }
    ours.push_back(Ms(Clock::now() - s).count());
    (*o)->Close();
    auto r = platform::run(Context::background(), {node, script, exe}, nullptr, "");
    double ms = 0;
    if (r && r->exitCode == 0) {
      // The figure is the last line (warnings may come before it).
      std::string out = r->output;
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      auto nl = out.rfind('\n');
      ms = std::atof(out.c_str() + (nl == std::string::npos ? 0 : nl + 1));
    }
    if (ms <= 0) {
      std::fprintf(stderr, "Playwright's launch failed: %s\n", r ? r->output.c_str() : r.error().message().c_str());
      return 1;
    }
    theirs.push_back(ms);
  }
  auto text = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return fmt::format("median {:.0f} ms (least {:.0f}, most {:.0f})", v[v.size() / 2], v.front(), v.back());
  };
  std::printf("launch to first answer, %d rounds in turns: ours %s; Playwright's %s\n", kRounds, text(ours).c_str(),
              text(theirs).c_str());
  return 0;
}

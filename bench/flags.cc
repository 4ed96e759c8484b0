// What each switch kept for a lighter browser saves: one Chromium with all of our switches on
// the substitute console's page, then one without that switch, in turns; the summed PSS of its
// processes once it has settled, the median of the rounds.
//
// Needs a display and Chromium:  xvfb-run -a build/bench/flags [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "cdp/browser.h"
#include "cdp/connection.h"
#include "console/substitute.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/browser_procs.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A switch set: our own, with one switch (or one feature of --disable-features) taken out.
struct Variant {
  std::string name;
  std::string dropSwitch;   // a whole switch, by its name
  std::string dropFeature;  // one name out of --disable-features
};

std::vector<std::string> switchesOf(const Variant& v, const std::string& profile) {
  std::vector<std::string> out;
  for (auto s : cdp::browserSwitches(profile, 1280, 860, "")) {
    if (!v.dropSwitch.empty() && (s == v.dropSwitch || startsWith(s, v.dropSwitch + "="))) continue;
    if (!v.dropFeature.empty() && startsWith(s, "--disable-features=")) {
      std::string list;
      for (const auto& f : split(s.substr(19), ","))
        if (f != v.dropFeature) list += (list.empty() ? "" : ",") + f;
      s = "--disable-features=" + list;
    }
    out.push_back(s);
  }
  if (platform::runningAsRoot()) out.push_back("--no-sandbox");
  return out;
}

// One browser with the variant's switches on url: its settled PSS (KiB) and process count.
std::pair<int64_t, int> measure(const std::string& exe, const Variant& v, const std::string& url,
                                const std::string& root) {
  const std::string profile = root + "/p";
  fs::remove_all(profile);
  auto launched = cdp::launchOverPipe(exe, switchesOf(v, profile), url);
  if (!launched) {
    std::fprintf(stderr, "launch failed: %s\n", launched.error().message().c_str());
    std::exit(1);
  }
  // Settled: the page loaded and the start-up work of the browser over.
  std::this_thread::sleep_for(8s);
  auto procs = browserProcs(root, true);
  int64_t kib = 0;
  for (const auto& p : procs) kib += p.pssKiB;
  launched->process.terminate(2s);
  launched->conn->close();
  return {kib, static_cast<int>(procs.size())};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
    return 2;
  }
  std::string exe = platform::findInPath("chromium");
  if (exe.empty()) exe = "/usr/bin/chromium";
  auto console = std::make_shared<SubstituteConsole>(std::vector<SubAccount>{{"岚沃", "gh_flags", "", 0}});
  auto site = SubstituteServer::start(console);
  if (!site) return 1;
  const std::string url = site->origin() + "/";

  char tmpl[] = "/tmp/lanwo-bench-flags-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;

  const std::vector<Variant> variants = {
      {"all of our switches", "", ""},
      {"without SpareRendererForSitePerProcess off", "", "SpareRendererForSitePerProcess"},
      {"without --disable-component-update", "--disable-component-update", ""},
      {"without --disable-background-networking", "--disable-background-networking", ""},
  };
  std::vector<std::vector<int64_t>> pss(variants.size());
  std::vector<int> procs(variants.size());
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < variants.size(); i++) {
      auto [kib, n] = measure(exe, variants[i], url, root);
      pss[i].push_back(kib);
      procs[i] = n;
    }
  }
  fs::remove_all(root);
  std::printf("one browser on %s, PSS once settled, median of %d rounds:\n", url.c_str(), rounds);
  int64_t base = 0;
  for (size_t i = 0; i < variants.size(); i++) {
    auto v = pss[i];
    std::sort(v.begin(), v.end());
    const int64_t median = v[v.size() / 2];
    if (i == 0) base = median;
    std::printf("  %-44s %6.0f MiB (%d processes)", variants[i].name.c_str(), static_cast<double>(median) / 1024.0,
                procs[i]);
    if (i > 0) std::printf("  %+.0f MiB against all", static_cast<double>(median - base) / 1024.0);
    std::printf("\n");
  }
  return 0;
}

// Desktop window figures: time from process start to the first painted page (the page reports
// it through the handler once two animation frames have passed), and the memory of the
// program with its window open; compared, in the same run, with the same page opened by
// Debian's Chromium in app mode (--app=) from the program's plain HTTP mode.
// Needs a display (run under xvfb-run without one).
//   build/bench/desktop [path/to/lanwo] [path/to/chromium] [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

using namespace lanwo;
namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// The page reports through the program under test: it posts a settings change that the program
// writes to store.json, and painted() looks there for the same word, so the two literals must stay
// equal. The inner callback runs one frame after the outer, when the first frame has been
// produced. The measured time therefore also holds the request and the saving of the store.
const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body{margin:0;background:#f6f7fa;font:16px sans-serif}</style></head><body><h1>岚沃公众号上传</h1>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch('/api/settings', {method: 'POST', headers: {'Content-Type': 'application/json'},
                          body: JSON.stringify({downloadUrl: 'painted'})});
}));
</script></body></html>)";

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A store that is missing, doesn't parse or has no settings yet counts as not painted, so waitFor
// simply asks again.
bool painted(const std::string& dataDir) {
  auto v = parseJSON(slurp(dataDir + "/store.json"));
  return v && v->contains("settings") && (*v)["settings"].value("downloadUrl", "") == "painted";
}

// The process and every descendant.
std::vector<int> tree(int root) {
  // Parent pid to child pids, built from one pass over /proc.
  std::map<int, std::vector<int>> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.empty() || !isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = slurp(e.path().string() + "/stat");
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last one. For "812 (a) b) S 640 1" the rest is "S 640 1", which gives state S and
    // parent 640.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    kids[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out{root};
  // The list grows while it is walked, so each child found is later searched for its own children.
  // The index stays valid when push_back moves the storage, which an iterator would not.
  for (size_t i = 0; i < out.size(); ++i)
    for (int k : kids[out[i]]) out.push_back(k);
  return out;
}

// kB of a "Name:   123 kB" line.
long field(const std::string& text, const std::string& name) {
  // The colon keeps "Pss" from matching "Pss_Anon:", and the first hit comes before "SwapPss:". An
  // absent field gives 0, so a process that has just ended adds no memory.
  auto at = text.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::atol(text.c_str() + at + name.size() + 1);
}

// Summed RSS counts a page shared by several processes once for each of them; PSS splits it among
// them. selfRssKB is the root process alone.
struct Mem {
  long rssKB = 0, pssKB = 0, selfRssKB = 0;
  size_t processes = 0;
};
Mem memory(int root) {
  Mem m;
  for (int pid : tree(root)) {
    std::string p = "/proc/" + std::to_string(pid);
    long rss = field(slurp(p + "/status"), "VmRSS");
    m.rssKB += rss;
    m.pssKB += field(slurp(p + "/smaps_rollup"), "Pss");
    if (pid == root) m.selfRssKB = rss;
    m.processes++;
  }
  return m;
}

// The 2 ms pause bounds how late a paint is noticed, apart from the time the condition itself
// takes.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds bound) {
  auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Only chromiumRun fills server; in a desktop run it stays zero.
struct Run {
  double ms = 0;
  Mem mem, server;
};

std::string tempDir() {
  char t[] = "/tmp/lanwo-bench-XXXXXX";
  if (!::mkdtemp(t)) return "";
  return t;
}

// Each run has a fresh data folder, because a store left from an earlier run would already hold
// the painted mark.
std::optional<Run> desktopRun(const std::string& lanwo, const std::string& www) {
  std::string tmp = tempDir();
  platform::SpawnOptions o;
  o.argv = {lanwo, "-mock", "-workdir", tmp, "-data", tmp + "/data", "-www", www};
  o.extraEnv = {"LANWO_UPDATE_BASE=http://127.0.0.1:9"};
  auto t0 = Clock::now();
  auto p = platform::Process::spawn(o);
  if (!p) return std::nullopt;
  std::optional<Run> r;
  if (waitFor([&] { return painted(tmp + "/data"); }, std::chrono::seconds(60))) {
    // The time is taken before the pause below, so settling isn't counted in it.
    Run run;
    run.ms = Ms(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let start-up work settle
    run.mem = memory(p->pid());
    r = run;
  }
  p->terminate(std::chrono::seconds(5));
  fs::remove_all(tmp);
  return r;
}

std::optional<Run> chromiumRun(const std::string& lanwo, const std::string& chromium, const std::string& www) {
  std::string tmp = tempDir();
  auto pipe = platform::makePipe();
  if (!pipe) return std::nullopt;
  platform::SpawnOptions so;
  // Port 0 lets the system pick a free port, so the address is known only from the line the server
  // prints.
  so.argv = {lanwo, "-mock", "-workdir", tmp, "-data", tmp + "/data", "-www", www, "-devserver", "127.0.0.1:0"};
  so.stdoutFd = pipe->second.get();
  auto server = platform::Process::spawn(so);
  // Our copy of the write end must go, or the read below would never see end of file if the server
  // exits without printing a line.
  pipe->second.reset();
  if (!server) return std::nullopt;
  std::string line;
  char c;
  while (::read(pipe->first.get(), &c, 1) == 1 && c != '\n') line += c;
  auto at = line.find("http://");
  if (at == std::string::npos) return std::nullopt;
  std::string url = line.substr(at);

  platform::SpawnOptions co;
  // With a profile of its own Chromium can't hand the page to an instance already running and
  // exit, so the spawned pid is the root of the tree that gets measured.
  co.argv = {chromium, "--app=" + url, "--user-data-dir=" + tmp + "/chromium", "--no-first-run",
             "--no-default-browser-check", "--window-size=1200,840"};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) co.argv.push_back("--no-sandbox");
  co.stderrFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The server is already up here, so this time covers the browser's start and not the program's.
  auto t0 = Clock::now();
  auto b = platform::Process::spawn(co);
  ::close(co.stderrFd);
  if (!b) return std::nullopt;
  std::optional<Run> r;
  if (waitFor([&] { return painted(tmp + "/data"); }, std::chrono::seconds(60))) {
    Run run;
    run.ms = Ms(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.mem = memory(b->pid());
    run.server = memory(server->pid());
    r = run;
  }
  b->terminate(std::chrono::seconds(5));
  server->terminate(std::chrono::seconds(5));
  fs::remove_all(tmp);
  return r;
}

// For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
  std::string lanwo = argc > 1 ? argv[1] : self + "/../lanwo";
  std::string chromium = argc > 2 ? argv[2] : "/usr/bin/chromium";
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run -a\n");
    return 1;
  }
  std::string www = tempDir();
  // The temporary stream closes at the end of this statement, so the page is complete on disk
  // before the first launch.
  std::ofstream(www + "/index.html") << kPage;

  std::vector<double> dt, ct;
  std::vector<Mem> dm, cm, cs;
  // The two launches take turns, so a change in the machine's load touches both.
  for (int i = 0; i < runs; ++i) {
    auto d = desktopRun(lanwo, www);
    auto c = chromiumRun(lanwo, chromium, www);
    if (!d || !c) {
      std::fprintf(stderr, "run %d failed (%s)\n", i + 1, !d ? "desktop window" : "chromium --app");
      fs::remove_all(www);
      return 1;
    }
    dt.push_back(d->ms);
    ct.push_back(c->ms);
    dm.push_back(d->mem);
    cm.push_back(c->mem);
    cs.push_back(c->server);
  }
  fs::remove_all(www);
  // The member pointer picks which kB figure to take; 2048 kB becomes 2.0 MiB.
  auto med = [](const std::vector<Mem>& v, long Mem::*f) {
    std::vector<double> x;
    for (const auto& m : v) x.push_back(static_cast<double>(m.*f) / 1024.0);
    return median(x);
  };
  std::printf("start to first painted page (median of %d):\n", runs);
  std::printf("  desktop window (WebKitGTK, in-process handler): %8.1f ms\n", median(dt));
  std::printf("  chromium --app= on the plain HTTP mode:        %8.1f ms\n", median(ct));
  std::printf("memory with the page shown (median, MiB):\n");
  // The process counts here and below come from the last run, not from a median.
  std::printf("  desktop window: program %.1f RSS; with its web processes %.1f RSS, %.1f PSS (%zu processes)\n",
              med(dm, &Mem::selfRssKB), med(dm, &Mem::rssKB), med(dm, &Mem::pssKB), dm.back().processes);
  std::printf("  chromium --app: browser %.1f RSS, %.1f PSS (%zu processes); plus the HTTP-mode program %.1f RSS\n",
              med(cm, &Mem::rssKB), med(cm, &Mem::pssKB), cm.back().processes, med(cs, &Mem::rssKB));
  return 0;
}

// The video page flow through the substitute console in Chromium: one dry run and one save of a
// large video (200 MiB by default). Prints, for each run, the time from the start to the end
// ("saved" for the save: the material list shows the new material), the time the page's upload
// alone took (from the file being chosen to the upload-done text), and what remains beyond the
// upload and the flow's fixed pauses; then the same file sent by curl, in the page's 4 MiB
// chunks, to the same upload endpoint.
//
// Needs a display and Chromium:  xvfb-run -a build/bench/publish [size-MiB]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "cdp/browser.h"
#include "console/entry.h"
#include "console/page.h"
#include "console/substitute.h"
#include "http/client.h"
#include "mp/client.h"
#include "mp/origin.h"
#include "platform/process.h"
#include "publish/flow.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Times the publishing flow by its own log lines: Timed stamps each line on arrival with this
// steady-clock reading in seconds, and main later looks up the stamps by text prefix and subtracts
// them. The steps build on each other: the substitute server gives the origin, the simulated QR
// login yields the token, and that browser session supplies the cookies for the material list and
// the curl comparison. Changing the wording of a log line in the flow therefore breaks the figures
// here.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Log lines with the time they arrived.
struct Timed {
  std::mutex mu;
  std::vector<std::pair<double, std::string>> lines;
  // The returned logger keeps a bare pointer to this object, so the Timed must outlive every use
  // of the sink. The lock lets lines arrive from any thread.
  Logger sink() {
    return [this](const std::string& s) {
      std::lock_guard lk(mu);
      lines.emplace_back(now(), s);
    };
  }
  // Returns the arrival time of the first line starting with prefix, or -1 when none does. Later
  // lines with the same prefix are ignored.
  double at(const std::string& prefix) {
    std::lock_guard lk(mu);
    for (const auto& [t, l] : lines)
      if (startsWith(l, prefix)) return t;
    return -1;
  }
  void dump() {
    std::lock_guard lk(mu);
    for (const auto& [t, l] : lines) std::fprintf(stderr, "  %s\n", l.c_str());
  }
};

// Polls cond until it holds or the bound has passed. The bound is checked only between calls, so a
// slow cond can overrun it, and a zero bound never calls cond at all.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

constexpr size_t kChunk = 4u << 20;  // the page's chunk size

}  // namespace

int main(int argc, char** argv) {
  const int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 200;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
    return 2;
  }
  std::string chromium = platform::findInPath("chromium");
  if (chromium.empty()) chromium = "/usr/bin/chromium";

  auto console = std::make_shared<SubstituteConsole>();
  auto server = SubstituteServer::start(console);
  if (!server) {
    std::fprintf(stderr, "substitute console did not start\n");
    return 1;
  }
  setenv("LANWO_CONSOLE_ORIGIN", server->origin().c_str(), 1);

  char tmpl[] = "/tmp/lanwo-bench-publish-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // Declared before the browser, so it is destroyed after the browser handles on every return from
  // main. The error_code overload keeps a failed removal from throwing out of the destructor.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  // The video: sizeMiB of varied bytes.
  const std::string video = dir + "/bench.mp4";
  {
    std::ofstream f(video, std::ios::binary);
    std::string block(1u << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int64_t m = 0; m < sizeMiB; m++) {
      // The block length is a multiple of 8, so each pass overwrites all of it. The generator
      // state x carries over from one block to the next, so the file is not one repeated MiB.
      for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", video.c_str());
      return 1;
    }
  }
  const int64_t size = sizeMiB << 20;

  // Log in as a person would: the QR page, scanned and confirmed.
  auto ctx = Context::background();
  auto launched = cdp::Browser::Launch(ctx, chromium, dir + "/profile", "", 1180, 900, "");
  if (!launched) {
    std::fprintf(stderr, "%s\n", launched.error().message().c_str());
    return 1;
  }
  auto browser = *launched;
  console::prepare(*browser);
  // Login blocks until the code is confirmed, so it runs on its own thread while this one plays
  // the phone. On an early return, the future's destructor still waits for that thread to finish.
  auto entered = std::async(std::launch::async, [&] { return console::EnterBackend(*browser, ctx, 120s, nullptr); });
  // The short-circuit order matters: a code must exist before the scan, and the page must show the
  // scan before the confirmation. Account 0 is confirmed here, and materials(0) reads the same
  // account later.
  if (!waitFor([&] { return console->qrIssued() > 0; }, 60s) || !console->scan() ||
      !waitFor([&] { return browser->HasText(ctx, "body", "扫描成功"); }, 60s) || !console->confirm(0)) {
    std::fprintf(stderr, "login did not happen\n");
    return 1;
  }
  auto token = entered.get();
  if (!token || token->empty()) {
    std::fprintf(stderr, "no token after login\n");
    return 1;
  }

  // Maps material ID to title. It captures token and browser by reference, so both must stay alive
  // while the flow runs, and it reads the cookies afresh on each call.
  auto listMaterials = [&](const Ctx& c) -> Result<std::map<std::string, std::string>> {
    mp::Client client;
    client.Base = mp::consoleOrigin();
    client.Token = *token;
    client.Endpoints = mp::defaultEndpoints();
    LW_TRY(client.Cookies, console::ConsoleCookies(*browser, c));
    LW_TRY(auto list, client.ListVideoMaterials(c));
    std::map<std::string, std::string> out;
    for (const auto& m : list) out[m.ID] = m.Title;
    return out;
  };

  mp::VideoItem item;
  item.Path = video;
  item.Title = "岚沃基准视频";
  item.SizeBytes = size;
  std::printf("video: %lld MiB through the substitute console at %s\n", static_cast<long long>(sizeMiB),
              server->origin().c_str());

  // The flow's fixed pauses on this page: the top tip (0.4 s) and the recommended cover (1.2 s).
  const double fixedPauses = 1.6;
  for (bool save : {false, true}) {
    publish::PublishOptions o;
    o.DryRun = !save;
    o.UploadTimeout = 30min;
    o.ListMaterials = listMaterials;
    // A fresh log for each run, so the lookups below cannot match lines from the previous one.
    Timed log;
    double t0 = now();
    auto st = publish::PublishVideo(ctx, browser.get(), *token, log.sink(), item, o);
    double t1 = now();
    if (!st) {
      std::fprintf(stderr, "%s failed: %s\n", save ? "save" : "dry run", st.error().message().c_str());
      log.dump();
      return 1;
    }
    double upStart = log.at("等待上传"), upEnd = log.at("视频上传完成");
    // A save ends at the log line confirming the material, so work after that line is not counted;
    // a dry run ends when the call returns.
    double end = save ? log.at("已确认素材入库") : t1;
    double upload = upEnd - upStart;
    // For example, 200 MiB with a run of 9.0 s and an upload of 4.0 s gives 50.0 MiB/s and 9.0 -
    // 4.0 - 1.6 = 3.4 s beyond.
    std::printf("%-8s start to %s: %.3f s; upload alone: %.3f s (%.1f MiB/s); beyond upload and fixed pauses: %.3f s\n",
                save ? "save" : "dry run", save ? "saved" : "done", end - t0, upload,
                static_cast<double>(sizeMiB) / upload, end - t0 - upload - fixedPauses);
    if (save) {
      // Only a prefix, so the bracket is left open on purpose. Without a second click the lookup
      // gives -1 and the detail is not printed.
      double clicked = log.at("点击「保存」（第 2 次");
      if (clicked > 0)
        std::printf("         (of which the refused script click on 保存 and its 15 s check: %.3f s)\n",
                    clicked - log.at("素材库当前"));
    }
  }
  auto saved = console->materials(0);
  if (saved.empty() || saved.back().size != size) {
    std::fprintf(stderr, "the console did not record the whole video\n");
    return 1;
  }

  // curl: the same bytes in the same chunks to the same endpoint, with the same session.
  std::string curl = platform::findInPath("curl");
  if (curl.empty()) {
    std::printf("curl: not found, skipped\n");
    return 0;
  }
  auto cookies = console::ConsoleCookies(*browser, ctx);
  std::string cookieHeader;
  for (const auto& c : cookies ? *cookies : std::vector<mp::Cookie>{})
    cookieHeader += (cookieHeader.empty() ? "" : "; ") + c.name + "=" + c.value;
  std::vector<std::string> parts;
  {
    std::ifstream in(video, std::ios::binary);
    std::string buf(kChunk, '\0');
    // A short last read sets the stream's fail state, yet gcount still holds its bytes, so they
    // are written before the loop ends. With 200 MiB, 50 parts are written and the 51st read
    // yields 0 and breaks.
    for (int i = 0; in; i++) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      auto n = in.gcount();
      if (n <= 0) break;
      std::string p = dir + "/part" + std::to_string(i);
      // The temporary stream closes at the end of the statement, so the part is flushed to disk
      // before curl reads it.
      std::ofstream(p, std::ios::binary).write(buf.data(), n);
      parts.push_back(p);
    }
  }
  const std::string base = server->origin() + "/cgi-bin/sub_vupload?token=" + *token;
  auto post = [&](const std::string& url) -> std::string {
    http::ClientRequest r;
    r.method = "POST";
    r.url = url;
    r.headers.add("Cookie", cookieHeader);
    auto resp = http::fetch(ctx, r);
    return resp ? resp->body : std::string();
  };
  // The clock starts after the parts are written, so splitting is not counted, while the begin and
  // finish requests are.
  double c0 = now();
  auto begun = parseJSON(post(base + "&action=begin&name=bench.mp4&size=" + std::to_string(size)));
  std::string upid = begun && begun->is_object() ? begun->value("upid", "") : "";
  if (upid.empty()) {
    std::fprintf(stderr, "curl: begin refused\n");
    return 1;
  }
  std::vector<std::string> args = {curl, "-s", "-S", "-o", "/dev/null", "-H", "Cookie: " + cookieHeader};
  for (size_t i = 0; i < parts.size(); i++) {
    // In curl, --next resets the options of the previous transfer, so they are repeated for each
    // part. One process sends all parts in order.
    if (i > 0) args.insert(args.end(), {"--next", "-s", "-S", "-o", "/dev/null", "-H", "Cookie: " + cookieHeader});
    // Every part but the last is exactly kChunk long, so part 3 starts at 3 * 4194304 = 12582912.
    args.insert(args.end(), {"--data-binary", "@" + parts[i],
                             base + "&action=chunk&upid=" + upid + "&offset=" + std::to_string(i * kChunk)});
  }
  auto ran = platform::run(ctx, args);
  auto finished = parseJSON(post(base + "&action=finish&upid=" + upid));
  double c1 = now();
  // The exit code covers only the transfers, so the finish answer must also report ok.
  if (!ran || ran->exitCode != 0 || !finished || !finished->is_object() || !finished->value("ok", false)) {
    std::fprintf(stderr, "curl upload failed\n");
    return 1;
  }
  std::printf("curl     same file, same 4 MiB chunks, same endpoint: %.3f s (%.1f MiB/s)\n", c1 - c0,
              static_cast<double>(sizeMiB) / (c1 - c0));
  browser->Close();
  return 0;
}

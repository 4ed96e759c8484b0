// The main flows against a console whose pages were redesigned: the substitute console as it is,
// then under each of its redesign variants (class names, ids or form field names renamed
// throughout its pages; buttons in wrappers and the bottom bar reordered). For each variant,
// in a program of its own (new data folder, new browser profile): the QR login, a save, a
// direct publish, the switch to the login's other account, the resend of a material and the
// login check, one after another. Prints each flow's result and time, the share of flows that
// succeeded per variant, the controls found by the fall-back (by what a person sees) in each,
// and each flow's time against the same flow on the console as it is.
//
// Needs a display and Chromium:  xvfb-run -a build/bench/redesign [variant ...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/server.h"
#include "base/text.h"
#include "console/controls.h"
#include "console/substitute.h"
#include "http_call.h"
#include "platform/files.h"
#include "platform/process.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using bench::call;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Outcome {
  bool ok = false;
  double seconds = 0;
  std::string why;  // what went wrong
};

// One program against the console: its data folder, the App served on a loopback port.
class Program {
 public:
  Program(const std::string& root, const std::string& chromium) : root_(root) {
    auto created = app::App::create(root, root + "/data", false, {});
    if (!created) {
      std::fprintf(stderr, "App: %s\n", created.error().message().c_str());
      return;
    }
    app_ = std::move(*created);
    (void)app_->store().UpdateSettings([&](mp::Settings& s) {
      s.browserPath = fs::path(chromium).parent_path().string();
      s.keepBrowser = true;
    });
    auto server = app::serveTCP(*app_, "127.0.0.1:0");
    if (server) server_ = std::move(*server);
  }
  ~Program() {
    if (server_) server_->stop();
    if (app_) app_->Shutdown();
  }
  bool ok() const { return app_ && server_; }
  app::App& app() { return *app_; }
  std::string url(const std::string& path) const { return server_->baseURL() + path; }

  // Starts a task and waits for its end (bounded); the outcome with the task's error.
  Outcome task(const std::string& path, const Json& body, const std::string& wantResult = "") {
    auto t0 = Clock::now();
    Json started = call("POST", url(path), body.dump());
    const std::string id = started.value("taskId", "");
    if (id.empty()) return {false, secondsSince(t0), "not started: " + started.dump()};
    Json t;
    while (secondsSince(t0) < 600) {
      t = call("GET", url("/api/task?id=" + id));
      if (t.is_object() && t.value("status", "") != "running") break;
      std::this_thread::sleep_for(100ms);
    }
    Outcome o{t.value("status", "") == "success", secondsSince(t0), t.value("error", "")};
    if (o.ok && !wantResult.empty() && t.value("result", "") != wantResult) {
      o.ok = false;
      o.why = "result " + t.value("result", "");
    }
    if (!o.ok && o.why.empty()) o.why = t.is_object() ? t.value("status", "?") : "no answer";
    return o;
  }

 private:
  std::string root_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<http::Server> server_;
};

const std::vector<std::string> kFlows = {"扫码登录", "保存", "直接发表", "切换账号", "重发素材", "校验登录"};

// The flows one after another under one variant; a flow that needs an earlier one's result
// fails when that one failed.
std::map<std::string, Outcome> runVariant(SubstituteConsole& console, const std::string& variant,
                                          const std::string& chromium) {
  std::map<std::string, Outcome> out;
  console.setSituation("redesign", variant);
  char tmpl[] = "/tmp/lanwo-bench-redesign-XXXXXX";
  if (!::mkdtemp(tmpl)) return out;
  const std::string root = tmpl;
  {
    Program p(root, chromium);
    if (!p.ok()) return out;
    const std::string videos = root + "/videos";
    fs::create_directories(videos);
    for (const char* name : {"改版保存.mp4", "改版发表.mp4"}) {
      std::string bytes(256 * 1024, '\0');
      for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
      (void)platform::saveFile(videos + "/" + name, bytes, platform::FileMode::Shared);
    }

    // The phone scans and confirms every code as the console's first account.
    std::atomic<bool> stop{false};
    std::thread phone([&] {
      int seen = 0;
      while (!stop) {
        if (console.qrIssued() > seen && console.scan()) {
          std::this_thread::sleep_for(300ms);
          if (console.confirm(0)) seen = console.qrIssued();
        }
        std::this_thread::sleep_for(50ms);
      }
    });

    // 1. The QR login.
    std::string first;
    {
      auto t0 = Clock::now();
      Json s = call("POST", p.url("/api/login/start"), "");
      const std::string sid = s.value("sessionId", "");
      Json poll;
      while (!sid.empty() && secondsSince(t0) < 300) {
        poll = call("GET", p.url("/api/login/poll?id=" + sid));
        const std::string st = poll.value("status", "");
        if (st == "success" || st == "failed" || st == "cancelled") break;
        std::this_thread::sleep_for(200ms);
      }
      first = poll.value("accountId", "");
      out["扫码登录"] = {poll.value("status", "") == "success" && !first.empty(), secondsSince(t0),
                      poll.value("status", "no answer") + " " + poll.value("message", "")};
    }
    stop = true;
    phone.join();

    std::string second;
    if (!first.empty()) {
      (void)p.app().store().SetVideoDir(first, videos);
      // The login's other account, stored as a login that manages two accounts stores it.
      auto a = p.app().store().Get(first);
      mp::Account b;
      b.id = mp::newID();
      b.nickName = console.accounts()[1].nickName;
      b.userName = console.accounts()[1].userName;
      b.profileDir = a ? a->profileDir : "";
      b.valid = true;
      b.loginAt = Time::now();
      if (p.app().store().Upsert(b)) second = b.id;
    }
    auto needs = [&](const std::string& id, const std::string& flow, const std::function<Outcome()>& f) {
      out[flow] = id.empty() ? Outcome{false, 0, "no account (the login failed)"} : f();
    };
    needs(first, "保存", [&] {
      return p.task("/api/video/publish", Json{{"accountId", first}, {"path", "改版保存"}, {"directPublish", false}});
    });
    needs(first, "直接发表", [&] {
      return p.task("/api/video/publish", Json{{"accountId", first}, {"path", "改版发表"}}, "已发表");
    });
    needs(second, "切换账号", [&] {
      return p.task("/api/account/switch",
                    Json{{"id", first}, {"userName", ""}, {"nickName", console.accounts()[1].nickName}});
    });
    SubMaterial m;
    m.title = "改版前的视频";
    m.fileName = "改版前的视频.mp4";
    m.size = 1024;
    const std::string material = console.addMaterial(1, m);
    needs(second, "重发素材", [&] {
      return p.task("/api/video/resend", Json{{"accountId", second}, {"materialId", material}}, "发表成功");
    });
    // The check of the account the page holds after the switch and the resend.
    needs(second, "校验登录", [&] { return p.task("/api/account/verify", Json{{"id", second}}); });
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
    return 2;
  }
  std::string chromium = platform::findInPath("chromium");
  if (chromium.empty()) chromium = "/usr/bin/chromium";
  std::vector<std::string> variants = {""};
  if (argc > 1)
    for (int i = 1; i < argc; i++) variants.push_back(argv[i]);
  else
    for (const auto& v : redesignVariants()) variants.push_back(v);

  auto console = std::make_shared<SubstituteConsole>();
  auto site = SubstituteServer::start(console);
  if (!site) {
    std::fprintf(stderr, "substitute console did not start\n");
    return 1;
  }
  setenv("LANWO_CONSOLE_ORIGIN", site->origin().c_str(), 1);

  std::map<std::string, std::map<std::string, Outcome>> all;
  for (const auto& v : variants) {
    const std::string name = v.empty() ? "as it is" : v;
    std::printf("== %s\n", name.c_str());
    std::fflush(stdout);
    const auto before = console::FallbackCounts();
    all[v] = runVariant(*console, v, chromium);
    int ok = 0;
    for (const auto& f : kFlows) {
      const Outcome& o = all[v][f];
      ok += o.ok;
      std::printf("  %-12s %-4s %6.1f s%s%s\n", f.c_str(), o.ok ? "ok" : "FAIL", o.seconds, o.ok ? "" : "  ",
                  o.ok ? "" : o.why.substr(0, 160).c_str());
    }
    std::printf("  flows that succeeded: %d of %zu (%.0f%%)\n", ok, kFlows.size(), 100.0 * ok / kFlows.size());
    std::string found;
    for (const auto& [name, n] : console::FallbackCounts()) {
      const int more = n - (before.count(name) ? before.at(name) : 0);
      if (more > 0) found += (found.empty() ? "" : ", ") + name + " x" + std::to_string(more);
    }
    std::printf("  found by what a person sees: %s\n", found.empty() ? "none" : found.c_str());
    std::fflush(stdout);
  }
  std::printf("\ntime of each flow that succeeded, against the console as it is (goal: within +10%%)\n");
  for (const auto& v : variants) {
    if (v.empty()) continue;
    std::printf("  %-8s", v.c_str());
    for (const auto& f : kFlows) {
      const Outcome& base = all[""][f];
      const Outcome& o = all[v][f];
      if (o.ok && base.ok && base.seconds > 0)
        std::printf("  %s %+.0f%%", f.c_str(), 100.0 * (o.seconds - base.seconds) / base.seconds);
      else
        std::printf("  %s -", f.c_str());
    }
    std::printf("\n");
  }
  return 0;
}

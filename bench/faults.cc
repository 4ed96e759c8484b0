// How long each browser fault takes to reach every caller waiting on the browser: a polling
// WaitJS, a ClickUntil between its polls, an Eval stuck in a busy page and a Navigate to a page
// that never finishes loading. Each fault runs on a fresh browser; the figure is the time from
// the fault to each waiter's return. Goal: under 200 ms each. Needs a display (run under
// xvfb-run without one).
//   build/bench/faults [/path/to/chromium]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "cdp/browser.h"
#include "http/server.h"

using namespace lanwo;
using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

struct Waiter {
  std::string name;
  std::future<Clock::time_point> done;
};

// Starts the waiters on b, all under ctx; returns once each is waiting.
std::vector<Waiter> startWaiters(const std::shared_ptr<cdp::Browser>& b, const Ctx& ctx) {
  std::vector<Waiter> ws;
  auto run = [](std::function<void()> f) {
    return std::async(std::launch::async, [f] {
      f();
      return Clock::now();
    });
  };
  ws.push_back({"WaitJS", run([b, ctx] { (void)b->WaitJS(ctx, "window.never === true", 120s); })});
  ws.push_back({"ClickUntil", run([b, ctx] {
                  (void)b->ClickUntil(ctx, {"button"}, "发表", [] { return std::pair<bool, std::string>{false, ""}; },
                                      {}, 5, 60s);
                })});
  // Let both reach their pauses between polls before the page is made busy.
  std::this_thread::sleep_for(2s);
  ws.push_back({"Eval (busy page)", run([b, ctx] { (void)b->Eval(ctx, "while (true) {}"); })});
  std::this_thread::sleep_for(500ms);
  return ws;
}

struct Fault {
  std::string name;
  // Injects the fault; ctxCancel cancels the waiters' context.
  std::function<void(const std::shared_ptr<cdp::Browser>&, const CancelFn& ctxCancel)> inject;
};

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : "/usr/bin/chromium";
  // A page with the button, and an address that never answers.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto srv = http::Server::create(http::ServerOptions{}, [stop](const http::Request& r) {
    if (r.path == "/slow") {
      for (int i = 0; i < 600 && !*stop; i++) std::this_thread::sleep_for(100ms);
      return http::Response::text(200, "late", "text/plain");
    }
    return http::Response::text(200, "<html><body><button>发表</button></body></html>", "text/html; charset=utf-8");
  });
  if (!srv) {
    std::fprintf(stderr, "server: %s\n", srv.error().message().c_str());
    return 1;
  }
  std::string base = (*srv)->baseURL();

  std::vector<Fault> faults = {
      {"process group killed", [](auto& b, auto&) { ::kill(-b->pid(), SIGKILL); }},
      {"main process killed", [](auto& b, auto&) { ::kill(b->pid(), SIGKILL); }},
      {"browser closed itself", [](auto& b, auto&) { (void)b->browserCall(Context::background(), "Browser.close", Json::object(), 5s); }},
      {"Close()", [](auto& b, auto&) { std::thread([b] { b->Close(); }).detach(); }},
      {"caller stopped", [](auto&, auto& cancel) { cancel(); }},
  };

  bool allMet = true;
  for (auto& f : faults) {
    auto launched = cdp::Browser::Launch(Context::background(), exe, "", base + "/", 1000, 700, "");
    if (!launched) {
      std::fprintf(stderr, "launch failed: %s\n", launched.error().message().c_str());
      return 1;
    }
    auto b = *launched;
    auto [ctx, cancel] = Context::withCancel(Context::background());
    // The slow navigation runs in a second tab, so the busy main page does not hold it up.
    auto known = b->pageTargetIDs();
    (void)b->Eval(Context::background(), "window.open('about:blank'); 1");
    auto [tabId, found] = b->WaitNewPage(Context::background(), known, 15s);
    std::vector<Waiter> ws;
    std::shared_ptr<cdp::Page> tab;
    std::function<void()> release;
    if (found) {
      auto t = b->AttachTab(Context::background(), tabId);
      if (t) {
        tab = t->first;
        release = t->second;
        std::string slow = base + "/slow";
        ws.push_back({"Navigate (tab, never loads)", std::async(std::launch::async, [tab, ctx = ctx, slow] {
                        (void)tab->Navigate(ctx, slow);
                        return Clock::now();
                      })});
      }
    }
    for (auto& w : startWaiters(b, ctx)) ws.push_back(std::move(w));
    auto at = Clock::now();
    f.inject(b, cancel);
    for (auto& w : ws) {
      auto end = w.done.get();
      double ms = Ms(end - at).count();
      bool met = ms < 200;
      allMet = allMet && met;
      std::printf("%-24s -> %-28s %8.1f ms  %s\n", f.name.c_str(), w.name.c_str(), ms, met ? "(goal < 200 ms met)" : "(goal < 200 ms NOT met)");
    }
    if (release) release();
    b->Close();
  }
  *stop = true;
  (*srv)->stop();
  std::printf("all faults reached every waiter within 200 ms: %s\n", allMet ? "yes" : "no");
  return 0;
}
